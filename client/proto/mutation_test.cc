#include "client/proto/mutation.pb.h"

#include <gtest/gtest.h>

#include <string>

#include "dataservice/proto/schema_contract_testing.h"

namespace ombrel {
namespace {

using plenko::ds::schema_testing::Bytes;
using plenko::ds::schema_testing::ExpectEnumValues;
using plenko::ds::schema_testing::ExpectFields;
using plenko::ds::schema_testing::Hex;
using plenko::ds::schema_testing::LogCapture;

// Requests are written into structured log files: the numbers are a file format.
TEST(MutationTest, SchemaContract) {
  ExpectEnumValues(MutateItemRequest::Type_descriptor(), {{"COPY_ITEM", 1},
                                                          {"CREATE_ITEM", 2},
                                                          {"DELETE_ITEM", 3},
                                                          {"UPDATE_ITEM", 4},
                                                          {"REMOVE_ITEM", 5}});
  ExpectFields(
      MutateItemRequest::descriptor(),
      {
          {1, "type", "ombrel.MutateItemRequest.Type", "required"},
          {2, "id", "string", "optional"},
          {3, "title", "string", "optional"},
          {4, "description", "string", "optional"},
          {5, "starred", "bool", "optional"},
          {6, "trashed", "bool", "optional"},
          {7, "mime_type", "string", "optional"},
          {8, "modified_date_millis", "int64", "optional"},
          {9, "parent", "string", "repeated"},
          {10, "parents_to_add", "string", "repeated"},
          {11, "parents_to_remove", "string", "repeated"},
          {12, "restricted", "bool", "optional"},
          {13, "revision_id", "string", "optional"},
          {14, "pinned", "bool", "optional"},
          {15, "source_id", "string", "optional"},
          {16, "folder_color", "int64", "optional"},
          {17, "subscribed", "bool", "optional"},
          {18, "property_to_set", "plenko.ds.LocalOnlyProperty", "repeated"},
          {19, "property_to_remove", "string", "repeated"},
          {20, "store_tombstone", "bool", "optional"},
          {22, "spaces", "plenko.ds.SpaceSpec", "repeated"},
          {25, "update_last_viewed_by_me_date_millis", "bool", "optional"},
          {27, "file_size", "int64", "optional"},
          {28, "content_modified_millis", "int64", "optional"},
          {29, "etag", "string", "optional"},
          {30, "modified_by_me_date_millis", "int64", "optional"},
          {32, "existing_item_id", "string", "optional"},
          {33, "do_not_upload", "bool", "optional"},
          {34, "request_descriptor", "plenko.ds.DataserviceRequestDescriptor", "optional"},
          {35, "version", "int64", "optional"},
          {36, "explicitly_trashed", "bool", "optional"},
          {37, "editable", "bool", "optional"},
          {39, "stable_id", "int64", "optional"},
          {40, "folder_color_rgb", "int64", "optional"},
          {41, "parent_stable_id", "int64", "repeated"},
          {42, "parent_stable_ids_to_add", "int64", "repeated"},
          {43, "parent_stable_ids_to_remove", "int64", "repeated"},
          {44, "is_team_plenko", "bool", "optional"},
          {45, "create_date_millis", "int64", "optional"},
          {46, "source_stable_id", "int64", "optional"},
          {47, "theme_image_id", "string", "optional"},
          {48, "shared_root_stable_id", "int64", "optional"},
          {49, "shared", "bool", "optional"},
          {50, "confirmed", "bool", "optional"},
          {51, "copy_requires_writer_permission", "bool", "optional"},
          {52, "disallow_plenko_desk", "bool", "optional"},
          {53, "domain_users_only", "bool", "optional"},
          {54, "team_members_only", "bool", "optional"},
          {56, "workspace_to_add", "string", "repeated"},
          {57, "workspace_to_remove", "string", "repeated"},
          {58, "folder_features", "string", "repeated"},
          {59, "create_content_cache_entry", "bool", "optional"},
          {60, "tp_hidden", "bool", "optional"},
          {61, "unpin_ancestors", "bool", "optional"},
          {63, "workspace_to_add_stable_id", "int64", "repeated"},
          {64, "workspace_to_remove_stable_id", "int64", "repeated"},
          {65, "shortcut_target_id", "string", "optional"},
          {66, "shortcut_target_stable_id", "int64", "optional"},
          {67, "content_restrictions", "plenko.ds.ContentRestriction", "repeated"},
          {68, "authorized_item_id", "plenko_storage.AuthorizedItemId", "repeated"},
          {69, "last_viewed_by_me_date_millis", "int64", "optional"},
      });
  EXPECT_TRUE(MutateItemRequest::descriptor()->FindFieldByName("do_not_upload")->options().deprecated());
  for (const char* name : {"parent_stable_id", "parent_stable_ids_to_add",
                           "parent_stable_ids_to_remove", "workspace_to_add_stable_id",
                           "workspace_to_remove_stable_id"}) {
    EXPECT_FALSE(MutateItemRequest::descriptor()->FindFieldByName(name)->is_packed()) << name;
  }

  ExpectEnumValues(MutateWorkspaceRequest::Type_descriptor(), {{"UNSPECIFIED", 0},
                                                               {"CREATE_WORKSPACE", 1},
                                                               {"UPDATE_WORKSPACE", 2},
                                                               {"DELETE_WORKSPACE", 3}});
  ExpectFields(MutateWorkspaceRequest::descriptor(),
               {
                   {1, "type", "ombrel.MutateWorkspaceRequest.Type", "optional", "UNSPECIFIED"},
                   {2, "stable_id", "int64", "optional"},
                   {3, "id", "string", "optional"},
                   {4, "request_descriptor", "plenko.ds.DataserviceRequestDescriptor", "optional"},
                   {5, "title", "string", "optional"},
                   {7, "state", "plenko.ds.Workspace.State", "optional", "STATE_UNKNOWN"},
               });
}

TEST(MutationTest, RequestIsInitialisedOnceTypeAndPropertyKeysArePresent) {
  MutateItemRequest request;
  EXPECT_EQ(request.type(), MutateItemRequest::COPY_ITEM);
  EXPECT_FALSE(request.has_type());
  EXPECT_FALSE(request.IsInitialized());

  request.set_type(MutateItemRequest::COPY_ITEM);
  EXPECT_TRUE(request.IsInitialized());
  EXPECT_EQ(Hex(request.SerializePartialAsString()), "08 01");

  plenko::ds::LocalOnlyProperty* property = request.add_property_to_set();
  property->set_bool_value(true);
  EXPECT_FALSE(request.IsInitialized());  // property without its key
  property->set_key("pinned");
  EXPECT_TRUE(request.IsInitialized());

  // Without `type` the checking parser refuses the bytes.
  LogCapture quiet;
  MutateItemRequest read;
  EXPECT_FALSE(read.ParseFromString(Bytes({0x12, 0x01, 0x61})));
  // An undeclared type number is kept aside and leaves the request without its type.
  EXPECT_FALSE(read.ParseFromString(Bytes({0x08, 0x06})));
  ASSERT_TRUE(read.ParsePartialFromString(Bytes({0x08, 0x06})));
  EXPECT_FALSE(read.has_type());
  EXPECT_EQ(Hex(read.SerializePartialAsString()), "08 06");
}

TEST(MutationTest, StableIdListsAreReadPackedAndWrittenUnpacked) {
  // type UPDATE_ITEM; parent_stable_id (41) packed 3, 300; workspace_to_add_stable_id (63) 9.
  const std::string packed = Bytes({0x08, 0x04, 0xCA, 0x02, 0x03, 0x03, 0xAC, 0x02,  //
                                    0xF8, 0x03, 0x09});
  MutateItemRequest request;
  ASSERT_TRUE(request.ParseFromString(packed));
  ASSERT_EQ(request.parent_stable_id_size(), 2);
  EXPECT_EQ(request.parent_stable_id(1), 300);
  EXPECT_EQ(Hex(request.SerializePartialAsString()),
            "08 04 C8 02 03 C8 02 AC 02 F8 03 09");
}

TEST(MutationTest, UpdateRequestWireFormKeepsTwinsAndDatesTogether) {
  MutateItemRequest request;
  request.set_type(MutateItemRequest::UPDATE_ITEM);
  request.set_id("abc");
  request.set_stable_id(42);
  request.set_trashed(true);
  request.set_explicitly_trashed(true);
  EXPECT_EQ(Hex(request.SerializePartialAsString()),
            "08 04 12 03 61 62 63 30 01 A0 02 01 B8 02 2A");

  MutateItemRequest read;
  ASSERT_TRUE(read.ParseFromString(request.SerializePartialAsString()));
  EXPECT_TRUE(read.has_stable_id());
  EXPECT_FALSE(read.has_modified_date_millis());
}

TEST(MutationTest, WorkspaceRequestDefaults) {
  const MutateWorkspaceRequest request;
  EXPECT_EQ(request.type(), MutateWorkspaceRequest::UNSPECIFIED);
  EXPECT_EQ(request.state(), plenko::ds::Workspace::STATE_UNKNOWN);
  EXPECT_TRUE(request.IsInitialized());
  EXPECT_EQ(request.SerializePartialAsString(), "");

  MutateWorkspaceRequest del;
  del.set_type(MutateWorkspaceRequest::DELETE_WORKSPACE);
  del.set_id("");
  del.set_stable_id(5);
  EXPECT_EQ(Hex(del.SerializePartialAsString()), "08 03 10 05 1A 00");
}

}  // namespace
}  // namespace ombrel
