#include <string>

#include "absl/time/clock.h"
#include "client/base/log_capture_for_test.h"
#include "client/sync/mutation_util.h"
#include "client/sync/text_proto_for_test.h"
#include "gmock/gmock.h"
#include "google/protobuf/util/message_differencer.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace {

using testing_support::ParseTextProto;
// Whether `actual` holds exactly the fields of `expected_text` (presence included).
template <typename Message>
::testing::AssertionResult Holds(const Message& actual, const std::string& expected_text) {
  const Message expected = ParseTextProto<Message>(expected_text);
  if (google::protobuf::util::MessageDifferencer::Equals(expected, actual)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "got: " << actual.ShortDebugString() << "\nwant: " << expected.ShortDebugString();
}

TEST(ConvertItemRequestTest, CreateCopiesWhatIsPresentAndDropsTheRest) {
  auto capture = LogCapture::Install();
  const MutateItemRequest request =
      ConvertCreateToMutateRequest(ParseTextProto<plenko::ds::CreateItemRequest>(
          "mime_type: 'text/plain' title: 'a' parent: 'p' parent_stable_id: 4 "
          "shortcut_target_stable_id: 9 existing_item_id: 'reserved' creation_date_millis: 1 "
          "modified_date_millis: 2 local_id: 'dropped' pinned: true do_not_upload: true "
          "property_to_set { key: 'delay-upload' bool_value: true }"));
  EXPECT_TRUE(Holds(request,
                    "type: CREATE_ITEM mime_type: 'text/plain' title: 'a' parent: 'p' "
                    "parent_stable_id: 4 shortcut_target_stable_id: 9 existing_item_id: 'reserved' "
                    "subscribed: true create_content_cache_entry: true create_date_millis: 1 "
                    "modified_date_millis: 2 modified_by_me_date_millis: 2 "
                    "property_to_set { key: 'delay-upload' bool_value: true }"));
  EXPECT_EQ(capture->Count("Unsupported field do_not_upload set on create request."), 1);
}

TEST(ConvertItemRequestTest, UpdateFieldsPinningAndDates) {
  MutateItemRequest request;
  ASSERT_EQ(ConvertUpdateToMutateRequest(
                ParseTextProto<plenko::ds::UpdateItemRequest>(
                    "id: 'x' trashed: false modified_date_millis: 5 title: 't' "
                    "available_offline: false stable_id: 3 parent_to_add_stable_id: 7 "
                    "property_to_set { key: 'pinned' bool_value: true } "
                    "property_to_set { key: 'delay-upload' bool_value: true } "
                    "content_restriction { read_only: true } team_plenko_id: 'dropped'"),
                &request),
            plenko::ds::SUCCESS);
  EXPECT_TRUE(Holds(request,
                    "id: 'x' type: UPDATE_ITEM title: 't' trashed: false "
                    "explicitly_trashed: false modified_date_millis: 5 "
                    "modified_by_me_date_millis: 5 "
                    "property_to_set { key: 'delay-upload' bool_value: true } "
                    "property_to_remove: 'pinned' stable_id: 3 parent_stable_ids_to_add: 7 "
                    "content_restrictions { read_only: true }"));

  ASSERT_EQ(ConvertUpdateToMutateRequest(
                ParseTextProto<plenko::ds::UpdateItemRequest>("id: 'x' available_offline: true "
                                                              "property_to_remove: 'pinned'"),
                &request),
            plenko::ds::SUCCESS);
  EXPECT_TRUE(Holds(
      request, "id: 'x' type: UPDATE_ITEM property_to_set { key: 'pinned' bool_value: true }"));
}

TEST(ConvertItemRequestTest, UpdateWithoutModificationTimeTakesNowForUserChanges) {
  for (const char* text :
       {"id: 'x' title: 't'", "id: 'x' description: 'd'", "id: 'x' version: 2"}) {
    const int64_t before = absl::ToUnixMillis(absl::Now());
    MutateItemRequest request;
    ASSERT_EQ(
        ConvertUpdateToMutateRequest(ParseTextProto<plenko::ds::UpdateItemRequest>(text), &request),
        plenko::ds::SUCCESS);
    EXPECT_GE(request.modified_date_millis(), before) << text;
    EXPECT_LE(request.modified_date_millis(), absl::ToUnixMillis(absl::Now())) << text;
    EXPECT_EQ(request.modified_by_me_date_millis(), request.modified_date_millis()) << text;
  }
  MutateItemRequest request;
  ASSERT_EQ(ConvertUpdateToMutateRequest(
                ParseTextProto<plenko::ds::UpdateItemRequest>("id: 'x' starred: true"), &request),
            plenko::ds::SUCCESS);
  EXPECT_FALSE(request.has_modified_date_millis());
}

TEST(ConvertItemRequestTest, RefusedConversions) {
  auto capture = LogCapture::Install();
  MutateItemRequest request;
  request.set_title("untouched");
  EXPECT_EQ(ConvertUpdateToMutateRequest(
                ParseTextProto<plenko::ds::UpdateItemRequest>("id: 'x' parents_to_add: 'p' "
                                                              "parent_to_remove_stable_id: 4"),
                &request),
            plenko::ds::INVALID_ARGUMENT);
  EXPECT_EQ(request.title(), "untouched");
  EXPECT_EQ(capture->Count("An UpdateItemRequest cannot specify both item ids and stable ids for "
                           "parents."),
            1);
  EXPECT_EQ(ConvertUpdateToMutateRequest(ParseTextProto<plenko::ds::UpdateItemRequest>(
                                             "id: 'x' mime_type: "
                                             "'application/vnd.zarnok-apps.shortcut'"),
                                         &request),
            plenko::ds::INVALID_ARGUMENT);
  EXPECT_EQ(capture->Count("An UpdateItemRequest cannot specify shortcut mime type"), 1);
  request.set_title("untouched");
  EXPECT_EQ(ConvertCopyToMutateRequest(ParseTextProto<plenko::ds::CopyItemRequest>(
                                           "id: 'x' parent: 'p' parent_stable_id: 4"),
                                       &request),
            plenko::ds::INVALID_ARGUMENT);
  EXPECT_EQ(request.title(), "untouched");
  EXPECT_EQ(capture->Count("A CopyItemRequest cannot specify both item ids and stable ids for "
                           "parents."),
            1);
}

TEST(ConvertItemRequestTest, CopyDeleteAndRootRequests) {
  MutateItemRequest request;
  ASSERT_EQ(ConvertCopyToMutateRequest(ParseTextProto<plenko::ds::CopyItemRequest>(
                                           "id: '' stable_id: 5 title: 'c' parent_stable_id: 2 "
                                           "convert: true"),
                                       &request),
            plenko::ds::SUCCESS);
  EXPECT_TRUE(Holds(request,
                    "source_stable_id: 5 type: COPY_ITEM title: 'c' parent_stable_id: 2 "
                    "subscribed: true"));
  EXPECT_TRUE(Holds(ConvertDeleteToMutateRequest(ParseTextProto<plenko::ds::DeleteItemRequest>(
                        "id: 'x' store_tombstone: false")),
                    "id: 'x' type: DELETE_ITEM store_tombstone: false"));
  EXPECT_TRUE(
      Holds(ConvertCreateTeamPlenkoToMutateRequest(
                ParseTextProto<plenko::ds::CreateTeamPlenkoRequest>("title: 'T' theme_color: 3")),
            "is_team_plenko: true mime_type: 'application/vnd.zarnok-apps.folder' "
            "type: CREATE_ITEM tp_hidden: false title: 'T'"));
  EXPECT_TRUE(Holds(
      ConvertUpdateTeamPlenkoToMutateRequest(ParseTextProto<plenko::ds::UpdateTeamPlenkoRequest>(
          "id: 'tp' hidden: true team_members_only: false "
          "property_to_remove: 'k'")),
      "id: 'tp' theme_image_id: '' is_team_plenko: true type: UPDATE_ITEM "
      "tp_hidden: true team_members_only: false property_to_remove: 'k'"));
  EXPECT_TRUE(
      Holds(ConvertDeleteTeamPlenkoToMutateRequest(
                ParseTextProto<plenko::ds::DeleteTeamPlenkoRequest>("id: 'tp' stable_id: 4")),
            "is_team_plenko: true id: 'tp' stable_id: 4 type: DELETE_ITEM"));
  EXPECT_TRUE(Holds(
      ConvertCreateMachineRootToMutateRequest(ParseTextProto<plenko::ds::CreateMachineRootRequest>(
          "title: 'Mac' local_title: 'My Mac' is_pvo: true")),
      "folder_features: 'machineRoot' folder_features: 'photosAndVideosOnly' "
      "mime_type: 'application/vnd.zarnok-apps.folder' type: CREATE_ITEM "
      "title: 'Mac' property_to_set { key: 'local-title' string_value: 'My Mac' }"));
  EXPECT_TRUE(Holds(ConvertCreateArbitrarySyncFolderToMutateRequest(
                        ParseTextProto<plenko::ds::CreateArbitrarySyncFolderRequest>(
                            "title: 'Docs' machine_root_id: 'm' machine_root_stable_id: 6")),
                    "folder_features: 'arbitrarySyncFolder' "
                    "mime_type: 'application/vnd.zarnok-apps.folder' type: CREATE_ITEM "
                    "title: 'Docs' property_to_set { key: 'folder_queried' bool_value: true } "
                    "parent: 'm' parent_stable_id: 6"));
}

TEST(ConvertWorkspaceRequestTest, ConversionsAndTheirValidation) {
  MutateWorkspaceRequest request;
  ASSERT_EQ(ConvertDeleteWorkspaceToMutateRequest(
                ParseTextProto<plenko::ds::DeleteWorkspaceRequest>("stable_id: 3"), &request),
            plenko::ds::SUCCESS);
  EXPECT_TRUE(Holds(request, "id: '' type: DELETE_WORKSPACE stable_id: 3"));
  // Both ids present: valid, with the note left in the message.
  const plenko::ds::MutateWorkspaceResponse response = ValidateMutateWorkspaceRequest(request);
  EXPECT_EQ(response.status(), plenko::ds::SUCCESS);
  EXPECT_FALSE(response.extended_status().message().empty());

  ASSERT_EQ(
      ConvertUpdateWorkspaceToMutateRequest(
          ParseTextProto<plenko::ds::UpdateWorkspaceRequest>("id: 'w' state: ARCHIVED"), &request),
      plenko::ds::SUCCESS);
  EXPECT_TRUE(Holds(request, "id: 'w' type: UPDATE_WORKSPACE state: ARCHIVED"));
  ASSERT_EQ(
      ConvertCreateWorkspaceToMutateRequest(
          ParseTextProto<plenko::ds::CreateWorkspaceRequest>("title: 'W' workspace_token: 'x'"),
          &request),
      plenko::ds::SUCCESS);
  EXPECT_TRUE(Holds(request, "type: CREATE_WORKSPACE title: 'W'"));
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
