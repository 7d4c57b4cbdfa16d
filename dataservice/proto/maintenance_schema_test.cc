// Contract of dataservice/proto/reset_cache.proto and dataservice/proto/local_property.proto: the
// requests and answers of a cache reset and of the one-time migration of local-property keys.

#include <string>

#include <gtest/gtest.h>

#include "apps/jspb/jspb.pb.h"
#include "dataservice/proto/local_property.pb.h"
#include "dataservice/proto/reset_cache.pb.h"
#include "dataservice/proto/schema_contract_testing.h"

namespace plenko::ds {
namespace {

using schema_testing::DescribeFile;
using schema_testing::ParseHex;
using schema_testing::WireHex;

TEST(MaintenanceSchemaContractTest, FilesAndFields) {
  EXPECT_EQ(DescribeFile(*ResetCacheRequest::descriptor()->file()),
            "package plenko.ds\n"
            "import dataservice/proto/status.proto\n"
            "import apps/jspb/jspb.proto\n"
            "messages: ResetCacheRequest ResetCacheResponse\n"
            "enums:\n");
  EXPECT_EQ(DescribeFile(*LocalPropertyMigrateRequest::descriptor()->file()),
            "package plenko.ds\n"
            "import dataservice/proto/status.proto\n"
            "import apps/jspb/jspb.proto\n"
            "messages: LocalPropertyMigrateRequest LocalPropertyMigrateResponse\n"
            "enums:\n");
  for (const auto* file : {ResetCacheRequest::descriptor()->file(),
                           LocalPropertyMigrateRequest::descriptor()->file()}) {
    EXPECT_EQ(file->options().GetExtension(jspb::js_namespace), "plenko.ds");
  }
  schema_testing::ExpectContracts({
      {ResetCacheRequest::descriptor(), "1 skip_poll_for_changes optional bool =false\n"},
      {ResetCacheResponse::descriptor(),
       "1 status optional plenko.ds.Status\n"
       "2 error_message optional string\n"},
      {LocalPropertyMigrateRequest::descriptor(),
       "1 corpus_property optional string\n"
       "2 prefix optional string\n"
       "3 remove repeated string\n"},
      {LocalPropertyMigrateResponse::descriptor(), "1 status optional plenko.ds.Status\n"},
  });
}

TEST(MaintenanceSchemaTest, ResetCacheRequestAndResponse) {
  ResetCacheRequest request;
  EXPECT_EQ(WireHex(request), "");
  EXPECT_FALSE(request.skip_poll_for_changes());
  request.set_skip_poll_for_changes(false);
  EXPECT_TRUE(request.has_skip_poll_for_changes());
  EXPECT_EQ(WireHex(request), "08 00");
  ASSERT_TRUE(ParseHex("08 05", &request));
  EXPECT_TRUE(request.skip_poll_for_changes());

  ResetCacheResponse response;
  EXPECT_TRUE(response.IsInitialized());
  response.set_error_message("e");
  response.set_status(GENERIC_ERROR);
  EXPECT_EQ(WireHex(response), "08 03 12 01 65");
  response.Clear();
  EXPECT_EQ(response.status(), SUCCESS);
  EXPECT_FALSE(response.has_status());
  EXPECT_EQ(response.error_message(), "");
}

TEST(MaintenanceSchemaTest, LocalPropertyMigration) {
  LocalPropertyMigrateRequest request;
  request.set_prefix("");
  EXPECT_EQ(WireHex(request), "12 00") << "a set empty string is still written";
  request.set_corpus_property("c");
  request.set_prefix("p");
  request.add_remove("a%");
  request.add_remove("b");
  EXPECT_EQ(WireHex(request), "0A 01 63 12 01 70 1A 02 61 25 1A 01 62");

  LocalPropertyMigrateResponse response;
  ASSERT_TRUE(ParseHex("08 00", &response));
  EXPECT_FALSE(response.has_status());
  EXPECT_EQ(response.status(), SUCCESS);
  EXPECT_EQ(WireHex(response), "08 00");
  response.set_status(NO_OP);
  EXPECT_EQ(WireHex(response), "08 18 08 00") << "the unknown 0 follows the known field";
}

}  // namespace
}  // namespace plenko::ds
