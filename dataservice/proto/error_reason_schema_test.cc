// Contract tests of the three one-enumeration files (service error reasons, client error reasons,
// upload types) and of the action-item record that item records carry.

#include <set>

#include <gtest/gtest.h>

#include "dataservice/proto/action_item.pb.h"
#include "dataservice/proto/client_error_reason.pb.h"
#include "dataservice/proto/combra_error_reason.pb.h"
#include "dataservice/proto/schema_contract_testing.h"
#include "dataservice/proto/upload_type.pb.h"
#include "logs/proto/logs_annotations/logs_annotations.pb.h"

namespace plenko::ds {
namespace {

using schema_testing::DescribeEnumWithReserved;
using schema_testing::DescribeFile;
using schema_testing::ExpectContracts;
using schema_testing::ParseHex;
using schema_testing::WireHex;

TEST(ErrorReasonSchemaTest, EnumerationFilesContract) {
  const google::protobuf::EnumDescriptor* enums[] = {CombraErrorReason_descriptor(),
                                                     ClientErrorReason_descriptor(),
                                                     UploadType_descriptor()};
  for (const auto* e : enums) {
    SCOPED_TRACE(e->full_name());
    EXPECT_EQ(DescribeFile(*e->file()),
              "package plenko.ds\n"
              "import apps/jspb/jspb.proto\n"
              "import logs/proto/logs_annotations/logs_annotations.proto\n"
              "messages:\n"
              "enums: " + e->name() + "\n");
    EXPECT_TRUE(e->file()->options().GetExtension(logs_proto::file_not_used_for_logging_except_enums));
  }

  EXPECT_EQ(DescribeEnumWithReserved(*UploadType_descriptor()),
            "DEFAULT_UPLOAD_TYPE=0 NO_CONTENT_BATCH=1 MULTIPART_BATCH=2 RESUMABLE=3");
  EXPECT_EQ(DescribeEnumWithReserved(*CombraErrorReason_descriptor()),
            "DEFAULT_REASON=0 MISSING_REASON=1 UNRECOGNIZED_REASON=2 INTERNAL_SERVER_ERROR=3 "
            "RESOURCE_NOT_FOUND=4 RESPONSE_TOO_LARGE=5 USER_QUOTA_EXCEEDED=6 "
            "USER_RATE_LIMIT_EXCEEDED=7 CONFLICT=8 BACKEND_ERROR=9 FORBIDDEN=10 "
            "BAD_REQUEST=11 INVALID=12 TRANSIENT=13 BAD_CONTENT=14 COMBRA_AUTH_ERROR=15 "
            "CONVERSION_INPUT_CORRUPT=16 CONVERSION_MIMETYPE_MISMATCH=17 "
            "CONVERSION_INPUT_TOO_LARGE=18 CONVERSION_INVALID_REQUEST=19 "
            "CONVERSION_INVALID_LANGUAGE=20 CONVERSION_PASSWORD_PROTECTED=21 "
            "CONVERSION_OUTPUT_TOO_LARGE=22 CONVERSION_USER_RATE_QUOTA_EXCEEDED=23 "
            "CONVERSION_TIMEOUT=24 CONVERSION_TOO_MANY_CHARTS=25 "
            "CONVERSION_TOO_MANY_DRAWINGS=26 CONVERSION_TOO_MANY_IMAGES=27 "
            "CONVERSION_OUTPUT_TYPE_UNSUPPORTED=28 CONVERSION_LANGUAGE_UNSUPPORTED=29 "
            "CONVERSION_INPUT_TYPE_UNSUPPORTED=30 DEADLINE_EXCEEDED=31 LOGIN_REQUIRED=32 "
            "MISSING_AUTH_COOKIE=33 RESPONSE_PREPARATION_FAILURE=34 "
            "UPLOAD_BROKEN_CONNECTION=35 TEAM_PLENKOS_FOLDER_MOVE_IN_NOT_SUPPORTED=36 "
            "TEAM_PLENKOS_FOLDER_MOVE_OUT_NOT_SUPPORTED=37 "
            "TEAM_PLENKOS_SHORTCUT_FILE_NOT_SUPPORTED=38 "
            "TEAM_PLENKOS_FILE_TYPE_NOT_SUPPORTED=39 TEAM_PLENKO_FILE_LIMIT_EXCEEDED=40 "
            "TEAM_PLENKOS_PARENT_LIMIT=41 FILE_OWNER_NOT_MEMBER_OF_TEAM_PLENKO=42 "
            "FILE_OWNER_NOT_MEMBER_OF_TEAM_PLENKO_DOMAIN=43 TEAM_PLENKO_NAME_REQUIRED=59 "
            "TEAM_PLENKO_NAME_TOO_LONG=44 CANNOT_MOVE_TRASHED_ITEM_INTO_TEAM_PLENKO=45 "
            "FILE_WRITER_TEAM_PLENKO_MOVE_IN_DISABLED=46 "
            "FILE_OWNER_NOT_MEMBER_OF_WRITER_DOMAIN=47 TEAM_PLENKO_MEMBERSHIP_REQUIRED=48 "
            "TEAM_PLENKO_HIERARCHY_TOO_DEEP=49 SHARING_DLP_NO_SHARE_OUTSIDE_DOMAIN=50 "
            "USER_CANNOT_CREATE_FILE_FOR_MIME_TYPE=51 "
            "TEAM_PLENKO_CROSS_DOMAIN_MOVE_RESTRICTED=52 TOO_MANY_FILES=53 "
            "TOO_MANY_UNMOVABLE_FILES=54 RICH_CONTENT_LIMIT_EXCEEDED=55 "
            "NUM_CHILDREN_LIMIT_EXCEEDED=56 SHORTCUT_LIMIT_EXCEEDED=57 "
            "SHORTCUT_PER_CREATOR_LIMIT_EXCEEDED=58 MIME_TYPE_LENGTH_LIMIT_EXCEEDED=60 "
            "ONLY_CRITICAL_WRITES_ALLOWED=61 WRAPPED_KEY_EXCEEDED_LIMIT=62 "
            "CANNOT_ADD_PARENT=63 APPLIED_CATEGORY_LIMIT_EXCEEDED=64");
  EXPECT_EQ(DescribeEnumWithReserved(*ClientErrorReason_descriptor()),
            "DEFAULT_CLIENT_REASON=0 UNKNOWN_CLIENT_REASON=1 NETWORK=2 BUILDING_REQUEST=4 "
            "READING_FILE=5 XHR_EXCEPTION=7 PARSING_RESPONSE_NOT_OBJECT=8 "
            "PARSING_RESPONSE_WRONG_KIND=9 PARSING_RESPONSE_NO_UPLOAD_URI=10 "
            "PARSING_RESPONSE_NOT_VALID_JSON=11 BATCH_NO_BOUNDARY_SPECIFIED=14 "
            "BATCH_NO_BOUNDARY_USED=15 BATCH_NO_STATUS=16 BATCH_TOO_FEW_PARTS=17 "
            "NO_QUEUE_FOR_REQUEST=18 PARSING_RESPONSE_NO_KIND=21 FORBIDDEN_REQUEST=22 "
            "DUMPSTORAGE_LENGTH_ERROR=23 HTTP_ERROR=24 FS_UNKNOWN=25 FS_ABORT=26 "
            "FS_ENCODING=27 FS_INVALID_MODIFICATION=28 FS_INVALID_STATE=29 FS_NOT_FOUND=30 "
            "FS_NOT_READABLE=31 FS_NO_MODIFICATION_ALLOWED=32 FS_PATH_EXISTS=33 "
            "FS_QUOTA_EXCEEDED=34 FS_SECURITY=35 FS_SYNTAX=36 FS_TYPE_MISMATCH=37 "
            "FS_NO_ERROR_ON_READ_TEST=38 EMAIL_MISMATCH=200 MANUAL_LOGIN_REQUIRED=201 "
            "POPUP_CLOSED=202 UNAVAILABLE_DISCOVERY_CONTENT=203 "
            "INVALID_DISCOVERY_CONTENT=204 UNAVAILABLE_CSE_CONFIGURATION_CONTENT=205 "
            "INVALID_CSE_CONFIGURATION_CONTENT=206 INVALID_ID_TOKEN=207 "
            "INVALID_OIDC_SETUP=208 UNAVAILABLE_IDP=209 AUTH_CODE_EXCHANGE_ERROR=210 "
            "WRAP_ERROR=230 UNWRAP_ERROR=231 UNWRAP_VEXLO_ERROR=232 "
            "INVALID_AUTHORIZATION_TOKEN_ERROR=233 CRYPTO_INPUT_ERROR=260 "
            "CRYPTO_INTERNAL_ERROR=261 CRYPTO_INVALID_OPERATION_ERROR=262 "
            "INVALID_CONFIG_ERROR=290 INTERNAL=291 reserved 3 6 12 13 19 20");
}

// The validity checks accept exactly the declared numbers: the reserved numbers and the other gaps
// of ClientErrorReason are invalid, so a parse keeps them among the unknown fields.
TEST(ErrorReasonSchemaTest, ValidityChecksAcceptExactlyTheDeclaredNumbers) {
  std::set<int> client_valid = {0, 1, 2, 4, 5, 290, 291};
  for (int n = 7; n <= 11; ++n) client_valid.insert(n);
  for (int n = 14; n <= 18; ++n) client_valid.insert(n);
  for (int n = 21; n <= 38; ++n) client_valid.insert(n);
  for (int n = 200; n <= 210; ++n) client_valid.insert(n);
  for (int n = 230; n <= 233; ++n) client_valid.insert(n);
  for (int n = 260; n <= 262; ++n) client_valid.insert(n);
  for (int n = -2; n <= 300; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(ClientErrorReason_IsValid(n), client_valid.count(n) == 1);
    EXPECT_EQ(CombraErrorReason_IsValid(n), n >= 0 && n <= 64);
    EXPECT_EQ(UploadType_IsValid(n), n >= 0 && n <= 3);
    EXPECT_EQ(ActionItem_Type_IsValid(n), n >= 0 && n <= 2);
  }
}

TEST(ErrorReasonSchemaTest, ActionItemContractAndBytes) {
  ExpectContracts({
      {ActionItem::descriptor(),
       "enum Type: MENTION=0 SUGGESTION=1 ASSIGNMENT=2\n"
       "1 id optional string\n"
       "2 type optional plenko.ds.ActionItem.Type\n"},
  });
  EXPECT_EQ(DescribeFile(*ActionItem::descriptor()->file()),
            "package plenko.ds\nimport apps/jspb/jspb.proto\nmessages: ActionItem\nenums:\n");

  ActionItem item;
  EXPECT_EQ(item.type(), ActionItem::MENTION);
  item.set_type(ActionItem::MENTION);
  EXPECT_EQ(WireHex(item), "10 00");
  item.set_id("x");
  item.set_type(ActionItem::ASSIGNMENT);
  EXPECT_EQ(WireHex(item), "0A 01 78 10 02");

  ActionItem parsed;
  ASSERT_TRUE(ParseHex("10 03 0A 01 78", &parsed));
  EXPECT_FALSE(parsed.has_type());
  EXPECT_EQ(WireHex(parsed), "0A 01 78 10 03");

  // Merging copies a type that is set, MENTION included.
  ActionItem source;
  source.set_type(ActionItem::MENTION);
  item.MergeFrom(source);
  EXPECT_EQ(item.type(), ActionItem::MENTION);
  EXPECT_EQ(item.id(), "x");
}

}  // namespace
}  // namespace plenko::ds
