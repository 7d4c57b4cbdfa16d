// Contract of dataservice/proto/mutate.proto and dataservice/proto/revision.proto: the descriptor
// of every message, and the wire bytes and completeness rules that builders and stores rely on.
// Many builders leave a required `id` unset and name the item by stable id alone, so these
// messages are written and read with the partial forms throughout.

#include <string>

#include <gtest/gtest.h>

#include "apps/jspb/jspb.pb.h"
#include "dataservice/proto/mutate.pb.h"
#include "dataservice/proto/revision.pb.h"
#include "dataservice/proto/schema_contract_testing.h"

namespace plenko::ds {
namespace {

using schema_testing::DescribeFile;
using schema_testing::ParseHex;
using schema_testing::UnknownVarints;
using schema_testing::WireHex;

TEST(MutationSchemaContractTest, FileLevel) {
  const auto& mutate = *MutateItemResponse::descriptor()->file();
  EXPECT_EQ(mutate.name(), "dataservice/proto/mutate.proto");
  EXPECT_EQ(mutate.options().GetExtension(jspb::js_namespace), "plenko.ds");
  EXPECT_EQ(DescribeFile(mutate),
            "package plenko.ds\n"
            "import dataservice/proto/dataservice_request_descriptor.proto\n"
            "import dataservice/proto/item.proto\n"
            "import dataservice/proto/revision.proto\n"
            "import dataservice/proto/status.proto\n"
            "import dataservice/proto/upload_type.proto\n"
            "import storage/api/authorized_item_id.proto\n"
            "import apps/jspb/jspb.proto\n"
            "messages: MutateItemResponse AdminMigrateToTeamPlenkoRequest CopyItemRequest "
            "CreateItemRequest CreateItemRequestDebugInfo DeleteItemRequest ReparentItemRequest "
            "UpdateItemRequest RemoveItemRequest RestoreItemRequest UpdateRevisionRequest "
            "DeleteRevisionRequest CreateTeamPlenkoRequest UpdateTeamPlenkoRequest "
            "DeleteTeamPlenkoRequest BackgroundImageFile BulkChangeSecurityUpdateEnabledRequest "
            "EmptyTrashRequest CreateMachineRootRequest CreateArbitrarySyncFolderRequest "
            "AccessRequest\n"
            "enums:\n");

  const auto& revision = *Revision::descriptor()->file();
  EXPECT_EQ(revision.options().GetExtension(jspb::js_namespace), "plenko.ds");
  EXPECT_EQ(DescribeFile(revision),
            "package plenko.ds\n"
            "import dataservice/proto/dataservice_request_descriptor.proto\n"
            "import dataservice/proto/item.proto\n"
            "import dataservice/proto/permission.proto\n"
            "import dataservice/proto/status.proto\n"
            "import apps/jspb/jspb.proto\n"
            "messages: ListRevisionsRequest ListRevisionsResponse GetRevisionRequest "
            "GetRevisionResponse Revision\n"
            "enums:\n");
}

// Transcribed from the field tables of the schema's documentation (format: DescribeMessage).
TEST(MutationSchemaContractTest, EveryMessageMatchesItsFieldTable) {
  schema_testing::ExpectContracts({
      {MutateItemResponse::descriptor(),
       "reserved 13\n"
       "1 status required plenko.ds.Status\n"
       "2 item optional plenko.ds.Item\n"
       "3 error_message optional string\n"
       "4 revision optional plenko.ds.Revision\n"
       "5 item_id optional string\n"
       "7 trunda_upload_id optional string\n"
       "8 request_timestamp_ms optional int64\n"
       "9 num_retries optional int32\n"
       "10 upload_type optional plenko.ds.UploadType\n"
       "11 deprecated_swapped_item_id_one optional string deprecated\n"
       "12 deprecated_swapped_item_id_two optional string deprecated\n"
       "16 vispel_trace_url optional string\n"
       "17 stable_id optional int64\n"
       "18 is_team_plenko optional bool =false\n"
       "19 swapped_stable_id_one optional int64\n"
       "20 swapped_stable_id_two optional int64\n"
       "21 extended_status optional plenko.ds.ExtendedStatus\n"},
      {AdminMigrateToTeamPlenkoRequest::descriptor(),
       "1 id required string\n"
       "2 parent_id required string\n"},
      {CopyItemRequest::descriptor(),
       "1 id required string\n"
       "2 title optional string\n"
       "3 parent repeated string\n"
       "4 convert optional bool =false\n"
       "5 request_descriptor optional plenko.ds.DataserviceRequestDescriptor\n"
       "6 stable_id optional int64\n"
       "7 parent_stable_id repeated int64\n"},
      {CreateItemRequest::descriptor(),
       "reserved 27\n"
       "1 mime_type required string\n"
       "2 title optional string\n"
       "3 parent repeated string\n"
       "4 parent_local_id repeated string\n"
       "5 local_id optional string\n"
       "6 existing_item_id optional string\n"
       "7 request_descriptor optional plenko.ds.DataserviceRequestDescriptor\n"
       "8 convert optional bool\n"
       "9 request_id optional string\n"
       "10 parent_request_id repeated string\n"
       "11 do_not_upload optional bool deprecated\n"
       "12 revision_item_id optional string\n"
       "13 pinned optional bool =false\n"
       "14 team_plenko_id optional string deprecated\n"
       "15 debug_info optional plenko.ds.CreateItemRequestDebugInfo\n"
       "16 embedding_parent optional string\n"
       "17 shared optional bool =false\n"
       "18 property_to_set repeated plenko.ds.LocalOnlyProperty\n"
       "19 parent_stable_id repeated int64\n"
       "20 create_content_cache_entry optional bool =true\n"
       "21 shortcut_target_id optional string\n"
       "22 shortcut_target_stable_id optional int64\n"
       "23 item_id optional string\n"
       "24 jwt optional string\n"
       "25 kacls_id optional int64\n"
       "26 modified_date_millis optional int64\n"
       "28 authorized_item_id repeated plenko_storage.AuthorizedItemId\n"
       "29 creation_date_millis optional int64\n"
       "30 last_viewed_by_me_date_millis optional int64\n"},
      {CreateItemRequestDebugInfo::descriptor(), "1 file_size optional int64\n"},
      {DeleteItemRequest::descriptor(),
       "1 id required string\n"
       "2 store_tombstone optional bool\n"
       "3 request_descriptor optional plenko.ds.DataserviceRequestDescriptor\n"
       "4 stable_id optional int64\n"},
      {ReparentItemRequest::descriptor(),
       "reserved 7\n"
       "1 id required string\n"
       "2 parents_to_add repeated string\n"
       "3 parents_to_remove repeated string\n"
       "4 request_descriptor optional plenko.ds.DataserviceRequestDescriptor\n"
       "5 team_plenko_id optional string deprecated\n"
       "6 skip_enforce_single_parent_check optional bool\n"
       "8 authorized_item_id repeated plenko_storage.AuthorizedItemId\n"},
      {UpdateItemRequest::descriptor(),
       "reserved 37\n"
       "1 id required string\n"
       "2 title optional string\n"
       "3 description optional string\n"
       "4 starred optional bool\n"
       "5 trashed optional bool\n"
       "6 mime_type optional string\n"
       "7 modified_date_millis optional int64\n"
       "8 parent repeated string\n"
       "9 parents_to_add repeated string\n"
       "10 parents_to_remove repeated string\n"
       "11 restricted optional bool\n"
       "12 folder_color optional int64\n"
       "13 property_to_set repeated plenko.ds.LocalOnlyProperty\n"
       "14 property_to_remove repeated string\n"
       "15 update_last_viewed_by_me_date_millis optional bool\n"
       "16 subscribed optional bool\n"
       "17 request_descriptor optional plenko.ds.DataserviceRequestDescriptor\n"
       "18 available_offline optional bool\n"
       "19 etag optional string\n"
       "20 version optional int64\n"
       "21 team_plenko_id optional string deprecated\n"
       "22 folder_color_rgb optional int64\n"
       "23 shared_root_stable_id optional int64\n"
       "24 confirmed optional bool\n"
       "25 content_restriction optional plenko.ds.ContentRestriction\n"
       "26 stable_id optional int64\n"
       "27 parent_stable_id repeated int64\n"
       "28 parent_to_add_stable_id repeated int64\n"
       "29 parent_to_remove_stable_id repeated int64\n"
       "31 workspace_to_add repeated string\n"
       "32 workspace_to_remove repeated string\n"
       "33 workspace_to_add_stable_id repeated int64\n"
       "34 workspace_to_remove_stable_id repeated int64\n"
       "35 unpin_ancestors optional bool\n"
       "36 skip_enforce_single_parent_check optional bool\n"
       "38 authorized_item_id repeated plenko_storage.AuthorizedItemId\n"
       "39 last_viewed_by_me_date_millis optional int64\n"},
      {RemoveItemRequest::descriptor(),
       "1 id required string\n"
       "2 parent optional string\n"
       "3 request_descriptor optional plenko.ds.DataserviceRequestDescriptor\n"
       "4 shared_root_stable_id optional int64\n"
       "5 stable_id optional int64\n"
       "6 parent_stable_id optional int64\n"},
      {RestoreItemRequest::descriptor(),
       "1 id required string\n"
       "2 parent optional string\n"
       "3 request_descriptor optional plenko.ds.DataserviceRequestDescriptor\n"},
      {UpdateRevisionRequest::descriptor(),
       "1 item_id required string\n"
       "2 revision_id required string\n"
       "3 pinned optional bool\n"
       "4 request_descriptor optional plenko.ds.DataserviceRequestDescriptor\n"},
      {DeleteRevisionRequest::descriptor(),
       "1 item_id required string\n"
       "2 revision_id required string\n"
       "3 request_descriptor optional plenko.ds.DataserviceRequestDescriptor\n"},
      {CreateTeamPlenkoRequest::descriptor(),
       "1 title optional string\n"
       "2 request_descriptor optional plenko.ds.DataserviceRequestDescriptor\n"
       "3 theme_image_url optional string deprecated\n"
       "4 theme_color optional int64 deprecated\n"},
      {UpdateTeamPlenkoRequest::descriptor(),
       "1 id required string\n"
       "2 title optional string\n"
       "3 theme_image_id optional string\n"
       "4 request_descriptor optional plenko.ds.DataserviceRequestDescriptor\n"
       "5 theme_image_url optional string deprecated\n"
       "6 theme_color optional int64 deprecated\n"
       "7 property_to_set repeated plenko.ds.LocalOnlyProperty\n"
       "8 property_to_remove repeated string\n"
       "9 background_image_file optional plenko.ds.BackgroundImageFile\n"
       "10 copy_requires_writer_permission optional bool\n"
       "11 disallow_plenko_desk optional bool\n"
       "12 domain_users_only optional bool\n"
       "13 team_members_only optional bool\n"
       "14 stable_id optional int64\n"
       "15 hidden optional bool\n"},
      {DeleteTeamPlenkoRequest::descriptor(),
       "1 id required string\n"
       "2 request_descriptor optional plenko.ds.DataserviceRequestDescriptor\n"
       "3 stable_id optional int64\n"},
      {BackgroundImageFile::descriptor(),
       "1 id optional string\n"
       "2 x_coordinate optional int32\n"
       "3 y_coordinate optional int32\n"
       "4 width optional int32\n"},
      {BulkChangeSecurityUpdateEnabledRequest::descriptor(),
       "1 shared_plenko_id optional string\n"
       "2 enable_security_update optional bool =false\n"
       "3 request_descriptor optional plenko.ds.DataserviceRequestDescriptor\n"},
      {EmptyTrashRequest::descriptor(),
       "1 request_descriptor optional plenko.ds.DataserviceRequestDescriptor\n"},
      {CreateMachineRootRequest::descriptor(),
       "1 title optional string\n"
       "2 is_pvo optional bool =false\n"
       "3 request_descriptor optional plenko.ds.DataserviceRequestDescriptor\n"
       "4 local_title optional string\n"},
      {CreateArbitrarySyncFolderRequest::descriptor(),
       "1 title optional string\n"
       "2 machine_root_id optional string\n"
       "3 request_descriptor optional plenko.ds.DataserviceRequestDescriptor\n"
       "4 machine_root_stable_id optional int64\n"
       "5 local_title optional string\n"},
      {AccessRequest::descriptor(), "1 item_id optional string\n"},
      {ListRevisionsRequest::descriptor(),
       "1 item_id required string\n"
       "2 request_descriptor optional plenko.ds.DataserviceRequestDescriptor\n"
       "3 limit optional int32 =1000\n"},
      {ListRevisionsResponse::descriptor(),
       "1 status required plenko.ds.Status\n"
       "2 revision repeated plenko.ds.Revision\n"
       "3 error_message optional string\n"},
      {GetRevisionRequest::descriptor(),
       "1 item_id required string\n"
       "2 revision_id required string\n"
       "3 request_descriptor optional plenko.ds.DataserviceRequestDescriptor\n"},
      {GetRevisionResponse::descriptor(),
       "1 status required plenko.ds.Status\n"
       "2 revision optional plenko.ds.Revision\n"
       "3 error_message optional string\n"},
      {Revision::descriptor(),
       "1 id required string\n"
       "2 mime_type required string\n"
       "3 modified_date_millis required int64\n"
       "4 pinned optional bool\n"
       "5 download_url optional string\n"
       "7 original_item_name optional string\n"
       "8 file_size optional int64\n"
       "9 last_modifying_user required plenko.ds.Permission\n"
       "10 decryption_metadata optional plenko.ds.ClientEncryptionDetails.DecryptionMetadata\n"},
  });
}

// --- The mutation response ---------------------------------------------------------------------

TEST(MutateItemResponseSchemaTest, UnsetStatusReadsSuccessButIsIncomplete) {
  MutateItemResponse response;
  EXPECT_FALSE(response.has_status());
  EXPECT_EQ(response.status(), SUCCESS);
  EXPECT_FALSE(response.IsInitialized());
  EXPECT_EQ(WireHex(response), "");

  response.set_status(INVALID_ARGUMENT);
  EXPECT_TRUE(response.IsInitialized());
  response.mutable_item();
  EXPECT_FALSE(response.IsInitialized()) << "item without id";
  response.mutable_item()->set_id("i");
  EXPECT_TRUE(response.IsInitialized());
  response.mutable_revision()->set_id("r");
  EXPECT_FALSE(response.IsInitialized()) << "revision without its other required fields";

  response.Clear();
  EXPECT_FALSE(response.has_status());
  EXPECT_EQ(response.status(), SUCCESS);
}

TEST(MutateItemResponseSchemaTest, WireBytes) {
  MutateItemResponse response;
  response.set_vispel_trace_url("u");
  EXPECT_EQ(WireHex(response), "82 01 01 75") << "field 16 takes two tag bytes";

  MutateItemResponse team;
  EXPECT_FALSE(team.is_team_plenko());
  team.set_is_team_plenko(false);
  EXPECT_EQ(WireHex(team), "90 01 00");

  MutateItemResponse swapped;
  swapped.set_status(SUCCESS);
  swapped.set_swapped_stable_id_two(4);
  EXPECT_EQ(WireHex(swapped), "08 01 A0 01 04") << "each swapped id has its own presence";

  struct Case {
    const char* input;
    const char* unknown;
  };
  const Case out_of_range[] = {
      {"08 00", "1=0"},    // 0 is not a status
      {"50 04", "10=4"},   // 4 is not an upload type
      {"68 01", "13=1"},   // reserved number
  };
  for (const auto& c : out_of_range) {
    SCOPED_TRACE(c.input);
    MutateItemResponse parsed;
    ASSERT_TRUE(ParseHex(c.input, &parsed));
    EXPECT_FALSE(parsed.has_status());
    EXPECT_FALSE(parsed.has_upload_type());
    EXPECT_EQ(parsed.upload_type(), DEFAULT_UPLOAD_TYPE);
    EXPECT_EQ(UnknownVarints(parsed), c.unknown);
    EXPECT_EQ(WireHex(parsed), c.input);
    EXPECT_FALSE(parsed.IsInitialized());
  }
}

// --- Creation and update -----------------------------------------------------------------------

TEST(CreateItemRequestSchemaTest, DeclaredDefaultsAndPresence) {
  CreateItemRequest request;
  EXPECT_TRUE(request.create_content_cache_entry());
  EXPECT_FALSE(request.has_create_content_cache_entry());
  request.set_create_content_cache_entry(false);
  request.Clear();
  EXPECT_TRUE(request.create_content_cache_entry());
  EXPECT_FALSE(request.has_create_content_cache_entry());

  EXPECT_FALSE(request.pinned());
  EXPECT_FALSE(request.shared());
  request.set_pinned(false);
  request.set_shared(false);
  EXPECT_EQ(WireHex(request), "68 00 88 01 00");
}

TEST(CreateItemRequestSchemaTest, CompletenessAndRepeatedStableIds) {
  CreateItemRequest request;
  EXPECT_FALSE(request.IsInitialized());
  request.set_mime_type("m");
  EXPECT_TRUE(request.IsInitialized());
  request.add_property_to_set()->set_bool_value(true);
  EXPECT_FALSE(request.IsInitialized()) << "property without key";
  request.mutable_property_to_set(0)->set_key("attr-mask");
  EXPECT_TRUE(request.IsInitialized());

  CreateItemRequest parents;
  parents.add_parent_stable_id(1);
  parents.add_parent_stable_id(2);
  parents.add_parent_stable_id(3);
  EXPECT_EQ(WireHex(parents), "98 01 01 98 01 02 98 01 03");
  CreateItemRequest packed;
  ASSERT_TRUE(ParseHex("9A 01 03 01 02 03", &packed));
  EXPECT_EQ(WireHex(packed), WireHex(parents));

  CreateItemRequest debug;
  debug.mutable_debug_info();
  EXPECT_TRUE(debug.debug_info().IsInitialized());
  EXPECT_EQ(WireHex(debug), "7A 00");
}

TEST(UpdateItemRequestSchemaTest, StableIdAloneIsIncompleteAndUnusedNumbersStayUnknown) {
  UpdateItemRequest update;
  update.set_stable_id(12);
  update.set_title("t");
  EXPECT_FALSE(update.IsInitialized());
  EXPECT_EQ(WireHex(update), "12 01 74 D0 01 0C");
  update.set_id("a");
  EXPECT_TRUE(update.IsInitialized());
  update.add_property_to_set();
  EXPECT_FALSE(update.IsInitialized());

  UpdateItemRequest parsed;
  ASSERT_TRUE(ParseHex("A8 02 01 0A 01 61 F0 01 01", &parsed));  // fields 37 and 30
  EXPECT_EQ(UnknownVarints(parsed), "37=1 30=1");
  EXPECT_EQ(WireHex(parsed), "0A 01 61 A8 02 01 F0 01 01");
}

// --- Other item mutations ----------------------------------------------------------------------

TEST(ItemMutationSchemaTest, EmptyMessagesWriteNothingAndCheckTheirRequiredIds) {
  struct Case {
    google::protobuf::Message* message;
    bool initialized_when_empty;
  };
  AdminMigrateToTeamPlenkoRequest migrate;
  CopyItemRequest copy;
  DeleteItemRequest del;
  ReparentItemRequest reparent;
  RemoveItemRequest remove;
  RestoreItemRequest restore;
  EmptyTrashRequest empty_trash;
  AccessRequest access;
  const Case cases[] = {{&migrate, false}, {&copy, false},   {&del, false},
                        {&reparent, false}, {&remove, false}, {&restore, false},
                        {&empty_trash, true}, {&access, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message->GetTypeName());
    EXPECT_EQ(WireHex(*c.message), "");
    EXPECT_EQ(c.message->IsInitialized(), c.initialized_when_empty);
  }

  migrate.set_id("a");
  EXPECT_FALSE(migrate.IsInitialized());
  migrate.set_parent_id("p");
  EXPECT_TRUE(migrate.IsInitialized());

  del.set_stable_id(9);
  EXPECT_EQ(WireHex(del), "20 09");
  EXPECT_FALSE(del.IsInitialized()) << "empty-trash deletions carry no id";
  del.set_id("a");
  EXPECT_TRUE(del.IsInitialized());

  remove.set_stable_id(3);
  remove.set_parent_stable_id(4);
  EXPECT_EQ(WireHex(remove), "28 03 30 04");
  EXPECT_FALSE(remove.IsInitialized());
}

TEST(ItemMutationSchemaTest, CopyAndReparentWireBytes) {
  CopyItemRequest copy;
  copy.set_id("a");
  copy.add_parent_stable_id(5);
  copy.add_parent_stable_id(300);
  EXPECT_EQ(WireHex(copy), "0A 01 61 38 05 38 AC 02");
  CopyItemRequest packed;
  ASSERT_TRUE(ParseHex("0A 01 61 3A 03 05 AC 02", &packed));
  EXPECT_EQ(WireHex(packed), WireHex(copy));

  CopyItemRequest convert;
  convert.set_id("a");
  convert.add_parent("p");
  convert.mutable_request_descriptor();
  EXPECT_EQ(WireHex(convert), "0A 01 61 1A 01 70 2A 00");
  convert.set_convert(false);
  EXPECT_EQ(WireHex(convert), "0A 01 61 1A 01 70 20 00 2A 00");

  ReparentItemRequest reparent;
  ASSERT_TRUE(ParseHex("0A 01 61 38 01", &reparent));
  EXPECT_EQ(reparent.id(), "a");
  EXPECT_EQ(UnknownVarints(reparent), "7=1");
  EXPECT_TRUE(reparent.IsInitialized());
  EXPECT_EQ(WireHex(reparent), "0A 01 61 38 01");

  ReparentItemRequest authorized;
  authorized.set_skip_enforce_single_parent_check(true);
  authorized.add_authorized_item_id();
  EXPECT_EQ(WireHex(authorized), "30 01 42 00");
}

// --- Shared stores, machine roots, sync folders -------------------------------------------------

TEST(SharedStoreMutationSchemaTest, RenameByStableIdAndWireBytes) {
  UpdateTeamPlenkoRequest rename;
  rename.set_stable_id(8);
  rename.set_title("T");
  EXPECT_FALSE(rename.IsInitialized());
  rename.set_id("td");
  EXPECT_TRUE(rename.IsInitialized());
  rename.add_property_to_set();
  EXPECT_FALSE(rename.IsInitialized());

  UpdateTeamPlenkoRequest background;
  background.add_property_to_remove("k");
  background.mutable_background_image_file();
  background.set_copy_requires_writer_permission(true);
  EXPECT_EQ(WireHex(background), "42 01 6B 4A 00 50 01");

  DeleteTeamPlenkoRequest del;
  del.set_stable_id(8);
  EXPECT_FALSE(del.IsInitialized());

  BulkChangeSecurityUpdateEnabledRequest bulk;
  EXPECT_FALSE(bulk.enable_security_update());
  EXPECT_FALSE(bulk.has_enable_security_update());
  bulk.set_enable_security_update(false);
  EXPECT_EQ(WireHex(bulk), "10 00");
}

TEST(SharedStoreMutationSchemaTest, MachineRootAndSyncFolderCreation) {
  CreateMachineRootRequest root;
  root.set_title("M");
  root.set_is_pvo(false);
  EXPECT_EQ(WireHex(root), "0A 01 4D 10 00");
  root.set_local_title("M");
  EXPECT_EQ(WireHex(root), "0A 01 4D 10 00 22 01 4D");

  CreateArbitrarySyncFolderRequest folder;
  folder.set_title("D");
  folder.set_machine_root_stable_id(3);
  folder.set_local_title("D");
  EXPECT_EQ(WireHex(folder), "0A 01 44 20 03 2A 01 44");
  EXPECT_TRUE(folder.IsInitialized());
}

// --- Revisions ---------------------------------------------------------------------------------

TEST(RevisionSchemaTest, ListRequestLimitAndEmptyResponses) {
  ListRevisionsRequest list;
  EXPECT_EQ(WireHex(list), "");
  EXPECT_EQ(list.limit(), 1000);
  list.set_item_id("f");
  EXPECT_EQ(WireHex(list), "0A 01 66");
  list.set_limit(1000);
  EXPECT_EQ(WireHex(list), "0A 01 66 18 E8 07");
  list.Clear();
  EXPECT_EQ(list.limit(), 1000);
  EXPECT_FALSE(list.has_limit());

  ListRevisionsResponse list_response;
  GetRevisionResponse get_response;
  for (google::protobuf::Message* m :
       std::initializer_list<google::protobuf::Message*>{&list_response, &get_response}) {
    EXPECT_EQ(WireHex(*m), "");
    EXPECT_FALSE(m->IsInitialized());
  }
  EXPECT_EQ(list_response.status(), SUCCESS);
  EXPECT_FALSE(get_response.has_status());

  ListRevisionsResponse zero;
  ASSERT_TRUE(ParseHex("08 00", &zero));
  EXPECT_FALSE(zero.has_status());
  EXPECT_FALSE(zero.IsInitialized());
  EXPECT_EQ(WireHex(zero), "08 00");
}

TEST(RevisionSchemaTest, RevisionBytesAndCompleteness) {
  Revision revision;
  revision.set_id("a");
  revision.set_mime_type("b");
  revision.set_modified_date_millis(1);
  revision.set_pinned(true);
  EXPECT_FALSE(revision.IsInitialized()) << "last_modifying_user missing";
  revision.mutable_last_modifying_user();
  EXPECT_TRUE(revision.IsInitialized()) << "an empty user that was set counts as present";
  const std::string revision_hex = "0A 01 61 12 01 62 18 01 20 01 4A 00";
  EXPECT_EQ(WireHex(revision), revision_hex);

  GetRevisionResponse response;
  response.set_status(SUCCESS);
  *response.mutable_revision() = revision;
  EXPECT_EQ(WireHex(response), "08 01 12 0C " + revision_hex);
  EXPECT_TRUE(response.IsInitialized());
  response.mutable_revision()->clear_mime_type();
  EXPECT_FALSE(response.IsInitialized());

  Revision with_six;
  ASSERT_TRUE(ParseHex("30 05 52 00 20 02", &with_six));
  EXPECT_TRUE(with_six.pinned()) << "any non-zero varint reads true";
  EXPECT_EQ(UnknownVarints(with_six), "6=5");
  EXPECT_EQ(WireHex(with_six), "20 01 52 00 30 05");
}

TEST(RevisionSchemaTest, RevisionMutationsRequireBothIds) {
  UpdateRevisionRequest update;
  update.set_item_id("a");
  update.set_pinned(false);
  EXPECT_FALSE(update.IsInitialized());
  update.set_revision_id("b");
  EXPECT_TRUE(update.IsInitialized());
  EXPECT_EQ(WireHex(update), "0A 01 61 12 01 62 18 00");

  DeleteRevisionRequest del;
  del.set_revision_id("b");
  EXPECT_FALSE(del.IsInitialized());
  del.set_item_id("a");
  EXPECT_TRUE(del.IsInitialized());
}

}  // namespace
}  // namespace plenko::ds
