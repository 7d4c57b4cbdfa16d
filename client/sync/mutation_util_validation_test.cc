#include <string>
#include <vector>

#include "client/base/log_capture_for_test.h"
#include "client/base/logging.h"
#include "client/sync/mutation_util.h"
#include "client/sync/text_proto_for_test.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::MutateItemResponse;
using plenko::ds::MutateWorkspaceResponse;
using testing_support::ParseTextProto;

MutateItemRequest RequestToValidate(const std::string& text) {
  return ParseTextProto<MutateItemRequest>(text);
}

constexpr const char* kMultipleWays =
    "Parents specified multiple ways. Specify parents as a single list or as a list of parents to "
    "remove and/or a list of parents to add.";
constexpr const char* kPropertyValue = "Properties must have a value.";
constexpr const char* kDss =
    "Create and update requests cannot specify DSS-only fields and DSS-incompatible fields "
    "simultaneously.";
constexpr const char* kContentRestrictions =
    "Update requests cannot modify both content restrictions and other fields. Content "
    "restrictions can only be modified on the cloud while other fields follow an optimistic "
    "mutation model.";

TEST(ValidateMutateRequestTest, RulesInOrderWithTheirMessages) {
  struct Case {
    const char* name;
    const char* request;
    const char* error;  // empty: valid
  };
  const std::vector<Case> cases = {
      {"parent with parents to add", "type: UPDATE_ITEM parent: 'a' parents_to_add: 'b'",
       kMultipleWays},
      {"parent with parents to remove", "type: UPDATE_ITEM parent: 'a' parents_to_remove: 'b'",
       kMultipleWays},
      {"ids and stable ids of the other kind do not mix",
       "type: UPDATE_ITEM parent: 'a' parent_stable_ids_to_add: 2", ""},
      {"stable parents given two ways",
       "type: UPDATE_ITEM parent_stable_id: 1 parent_stable_ids_to_remove: 2", kMultipleWays},
      {"unpin ancestors present but false with a move",
       "type: UPDATE_ITEM unpin_ancestors: false parents_to_add: 'b'", ""},
      {"unpin ancestors with a move", "type: UPDATE_ITEM unpin_ancestors: true parents_to_add: 'b'",
       "Update requests cannot unpin parent folders and move item between folders at the same "
       "time."},
      {"unpin ancestors with a stable-id move",
       "type: UPDATE_ITEM unpin_ancestors: true parent_stable_ids_to_add: 2", ""},
      {"create without title", "type: CREATE_ITEM mime_type: 'text/plain' parent: 'p'",
       "Create requests must specify a non-empty item title."},
      {"create with empty title", "type: CREATE_ITEM title: ''",
       "Create requests must specify a non-empty item title."},
      {"update without title", "type: UPDATE_ITEM id: 'x'", ""},
      {"update to an empty title", "type: UPDATE_ITEM id: 'x' title: ''",
       "Update requests cannot modify item title to be empty."},
      {"copy without title", "type: COPY_ITEM source_id: 'x'", ""},
      {"property with two values",
       "type: UPDATE_ITEM property_to_set { key: 'k' bool_value: true int64_value: 1 }",
       kPropertyValue},
      {"property without value", "type: UPDATE_ITEM property_to_set { key: 'k' }", kPropertyValue},
      {"same key set twice",
       "type: UPDATE_ITEM property_to_set { key: 'k' bool_value: true } "
       "property_to_set { key: 'k' bool_value: false }",
       ""},
      {"key set and removed",
       "type: UPDATE_ITEM property_to_set { key: 'k' bool_value: true } property_to_remove: 'k'",
       "Mutations and deletions of properties can't happen on a same key."},
      {"workspace change with a title", "type: UPDATE_ITEM workspace_to_add: 'w' title: 't'", kDss},
      {"workspace change with unpin ancestors present",
       "type: UPDATE_ITEM workspace_to_remove_stable_id: 3 unpin_ancestors: false", kDss},
      {"workspace change alone", "type: UPDATE_ITEM workspace_to_add: 'w' id: 'x'", ""},
      {"delete with workspaces and a title", "type: DELETE_ITEM workspace_to_add: 'w' title: 't'",
       ""},
      {"content restrictions with another field",
       "type: UPDATE_ITEM id: 'x' starred: true content_restrictions { read_only: true }",
       kContentRestrictions},
      {"content restrictions alone with the naming fields",
       "type: UPDATE_ITEM id: 'x' stable_id: 5 is_team_plenko: false "
       "request_descriptor { } content_restrictions { read_only: true }",
       ""},
      {"content restrictions on a create",
       "type: CREATE_ITEM id: 'x' title: 't' content_restrictions { read_only: true }",
       kContentRestrictions},
      {"content restrictions without an id",
       "type: UPDATE_ITEM content_restrictions { read_only: true }", kContentRestrictions},
  };
  for (const Case& c : cases) {
    const MutateItemRequest request = RequestToValidate(c.request);
    const MutateItemResponse response = ValidateMutateRequest(request);
    if (*c.error == '\0') {
      EXPECT_EQ(response.status(), plenko::ds::SUCCESS)
          << c.name << ": " << response.error_message();
      EXPECT_FALSE(response.has_error_message()) << c.name;
    } else {
      EXPECT_EQ(response.status(), plenko::ds::OPERATION_VALIDATION_ERROR) << c.name;
      EXPECT_EQ(response.error_message(), c.error) << c.name;
    }
  }
}

TEST(ValidateMutateRequestTest, InternalKeysAreLoggedButNotRefused) {
  auto capture = LogCapture::Install();
  SetGlobalLogLevel(static_cast<int>(LogLevel::INFO));
  const MutateItemRequest request = RequestToValidate(
      "type: UPDATE_ITEM id: 'x' "
      "property_to_set { key: 'atime' int64_value: 1 } "
      "property_to_set { key: 'pinned' bool_value: true } "
      "property_to_set { key: 'delay-upload' bool_value: true } "
      "property_to_remove: 'content-entry'");
  EXPECT_EQ(ValidateMutateRequest(request).status(), plenko::ds::SUCCESS);
  // "atime" is routine (FINE, below the threshold); "delay-upload" is not internal.
  EXPECT_EQ(capture->Count("Setting internal local property key: atime"), 0);
  EXPECT_EQ(capture->Count("Setting internal local property key: pinned"), 1);
  EXPECT_EQ(capture->Count("delay-upload"), 0);
  EXPECT_EQ(capture->Count("Removing internal local property key: content-entry"), 1);
}

TEST(CheckClientLocalPropertyKeysTest, OutsideRequestsMayNotNameInternalKeys) {
  struct Case {
    const char* name;
    plenko::ds::MutateItemResponse response;
    const char* refused_key;  // empty: allowed
  };
  const std::vector<Case> cases = {
      {"update setting delay-upload and pinning through available_offline",
       CheckClientLocalPropertyKeys(ParseTextProto<plenko::ds::UpdateItemRequest>(
           "id: 'x' available_offline: true "
           "property_to_set { key: 'delay-upload' bool_value: true }")),
       ""},
      {"update setting another file's cache entry",
       CheckClientLocalPropertyKeys(ParseTextProto<plenko::ds::UpdateItemRequest>(
           "id: 'x' property_to_set { key: 'content-entry' binary_value: 'x' }")),
       "content-entry"},
      {"update pinning through the property",
       CheckClientLocalPropertyKeys(ParseTextProto<plenko::ds::UpdateItemRequest>(
           "id: 'x' property_to_set { key: 'pinned' bool_value: true }")),
       "pinned"},
      {"update removing do-not-upload",
       CheckClientLocalPropertyKeys(ParseTextProto<plenko::ds::UpdateItemRequest>(
           "id: 'x' property_to_remove: 'do-not-upload'")),
       "do-not-upload"},
      {"create with a local title",
       CheckClientLocalPropertyKeys(ParseTextProto<plenko::ds::CreateItemRequest>(
           "mime_type: 'text/plain' property_to_set { key: 'local-title' string_value: 'a' }")),
       "local-title"},
      {"create with a key of its own",
       CheckClientLocalPropertyKeys(ParseTextProto<plenko::ds::CreateItemRequest>(
           "mime_type: 'text/plain' property_to_set { key: 'app-key' string_value: 'a' }")),
       ""},
      {"shared store changing its change id",
       CheckClientLocalPropertyKeys(ParseTextProto<plenko::ds::UpdateTeamPlenkoRequest>(
           "id: 'tp' property_to_set { key: 'tp-change-id' int64_value: 9 }")),
       "tp-change-id"},
  };
  for (const Case& c : cases) {
    if (*c.refused_key == '\0') {
      EXPECT_EQ(c.response.status(), plenko::ds::SUCCESS) << c.name;
      continue;
    }
    EXPECT_EQ(c.response.status(), plenko::ds::OPERATION_VALIDATION_ERROR) << c.name;
    EXPECT_THAT(c.response.error_message(), ::testing::HasSubstr(c.refused_key)) << c.name;
  }
}

TEST(IsLocalPropertyOnlyUpdateTest, OnlyUpdatesOfPropertiesAndNamingFields) {
  const std::string properties =
      "id: 'x' stable_id: 4 property_to_set { key: 'k' bool_value: true } ";
  EXPECT_TRUE(IsLocalPropertyOnlyUpdate(RequestToValidate("type: UPDATE_ITEM " + properties)));
  EXPECT_TRUE(IsLocalPropertyOnlyUpdate(
      RequestToValidate("type: UPDATE_ITEM property_to_remove: 'k' request_descriptor { } " + properties)));
  EXPECT_FALSE(IsLocalPropertyOnlyUpdate(RequestToValidate("type: UPDATE_ITEM title: 't' " + properties)));
  EXPECT_FALSE(IsLocalPropertyOnlyUpdate(RequestToValidate("type: CREATE_ITEM " + properties)));
  // A field set to its default value still counts as a change.
  EXPECT_FALSE(
      IsLocalPropertyOnlyUpdate(RequestToValidate("type: UPDATE_ITEM starred: false " + properties)));
}

TEST(ValidateMutateWorkspaceRequestTest, RulesAndMessages) {
  struct Case {
    const char* name;
    const char* request;
    plenko::ds::Status status;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"no type", "title: 't'", plenko::ds::OPERATION_VALIDATION_ERROR, ""},
      {"update without id", "type: UPDATE_WORKSPACE title: 't'",
       plenko::ds::OPERATION_VALIDATION_ERROR,
       "Update and delete requests must specify a workspace ID."},
      {"delete by stable id", "type: DELETE_WORKSPACE stable_id: 3", plenko::ds::SUCCESS, ""},
      {"create without title", "type: CREATE_WORKSPACE", plenko::ds::OPERATION_VALIDATION_ERROR,
       "Create requests cannot specify an empty workspace title."},
      {"id and stable id pass with a note", "type: DELETE_WORKSPACE id: '' stable_id: 3",
       plenko::ds::SUCCESS,
       "Workspace mutation requests cannot specify both id and stable_id fields "
       "simultaneously."},
      {"update to an empty title", "type: UPDATE_WORKSPACE id: 'w' title: ''",
       plenko::ds::OPERATION_VALIDATION_ERROR,
       "Update requests cannot modify workspace title to be empty."},
      {"update to an unknown state", "type: UPDATE_WORKSPACE id: 'w' state: STATE_UNKNOWN",
       plenko::ds::OPERATION_VALIDATION_ERROR,
       "Update requests cannot modify workspace state to be empty."},
      {"update to an active state", "type: UPDATE_WORKSPACE id: 'w' state: ACTIVE",
       plenko::ds::SUCCESS, ""},
  };
  for (const Case& c : cases) {
    const MutateWorkspaceResponse response =
        ValidateMutateWorkspaceRequest(ParseTextProto<MutateWorkspaceRequest>(c.request));
    EXPECT_EQ(response.status(), c.status) << c.name;
    EXPECT_EQ(response.extended_status().status(), c.status) << c.name;
    EXPECT_EQ(response.extended_status().message(), c.message) << c.name;
  }
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
