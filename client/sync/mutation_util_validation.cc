// Checking mutation requests: the rules an item or workspace mutation must satisfy before it is
// committed or sent, and the refusal of internal local-property keys in outside requests.

#include <string>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_cat.h"
#include "client/base/logging.h"
#include "client/common/item_util.h"
#include "client/sync/mutation_util.h"
#include "google/protobuf/io/coded_stream.h"
#include "google/protobuf/io/zero_copy_stream_impl_lite.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::MutateItemResponse;
using plenko::ds::MutateWorkspaceResponse;

constexpr const char* kParentsMultipleWays =
    "Parents specified multiple ways. Specify parents as a single list or as a list of parents to "
    "remove and/or a list of parents to add.";

// The message's bytes with map entries and unknown fields in a fixed order, so that two messages
// with the same fields set compare equal byte for byte. Partial: a request may lack required
// fields of nested messages.
std::string DeterministicBytes(const google::protobuf::MessageLite& message) {
  std::string bytes;
  {
    google::protobuf::io::StringOutputStream stream(&bytes);
    google::protobuf::io::CodedOutputStream coded(&stream);
    coded.SetSerializationDeterministic(true);
    message.SerializePartialToCodedStream(&coded);
  }
  return bytes;
}

// The request reduced to an update of `id` (always present) that carries, beside the naming
// fields, only what `keep` copies into it.
template <typename Keep>
bool IsUpdateOnly(const MutateItemRequest& request, Keep keep) {
  MutateItemRequest projection;
  projection.set_id(request.id());
  if (request.has_stable_id()) projection.set_stable_id(request.stable_id());
  projection.set_type(MutateItemRequest::UPDATE_ITEM);
  keep(request, &projection);
  if (request.has_request_descriptor()) {
    *projection.mutable_request_descriptor() = request.request_descriptor();
  }
  if (request.has_is_team_plenko()) projection.set_is_team_plenko(request.is_team_plenko());
  return DeterministicBytes(request) == DeterministicBytes(projection);
}

bool HasParentsGivenTwoWays(const MutateItemRequest& request) {
  return request.parent_size() > 0 &&
         (request.parents_to_add_size() > 0 || request.parents_to_remove_size() > 0);
}

bool HasStableParentsGivenTwoWays(const MutateItemRequest& request) {
  return request.parent_stable_id_size() > 0 && (request.parent_stable_ids_to_add_size() > 0 ||
                                                 request.parent_stable_ids_to_remove_size() > 0);
}

const char* CheckTitle(const MutateItemRequest& request) {
  if (request.type() == MutateItemRequest::UPDATE_ITEM && request.has_title() &&
      request.title().empty()) {
    return "Update requests cannot modify item title to be empty.";
  }
  if (request.type() == MutateItemRequest::CREATE_ITEM && request.title().empty()) {
    return "Create requests must specify a non-empty item title.";
  }
  return nullptr;
}

int ValueCount(const plenko::ds::LocalOnlyProperty& property) {
  return property.has_bool_value() + property.has_int64_value() + property.has_string_value() +
         property.has_binary_value();
}

// Internal keys that the file system sets routinely; their log line is only FINE.
bool IsRoutineInternalKey(const std::string& key) {
  static const auto* const kRoutine = new absl::flat_hash_set<std::string>{
      GetLocalPropertyKeyName(LocalPropertyKey::FOLDER_QUERIED),
      GetLocalPropertyKeyName(LocalPropertyKey::CRTIME),
      GetLocalPropertyKeyName(LocalPropertyKey::ATIME),
      GetLocalPropertyKeyName(LocalPropertyKey::ATTR_MASK),
      GetLocalPropertyKeyName(LocalPropertyKey::LOCAL_CONTENT_MODIFIED_DATE)};
  return kRoutine->contains(key);
}

bool HasWorkspaceChanges(const MutateItemRequest& r) {
  return r.workspace_to_add_size() > 0 || r.workspace_to_remove_size() > 0 ||
         r.workspace_to_add_stable_id_size() > 0 || r.workspace_to_remove_stable_id_size() > 0;
}

// Fields the workspace service cannot take together with a workspace change.
bool HasWorkspaceIncompatibleFields(const MutateItemRequest& r) {
  return r.has_title() || r.has_description() || r.has_mime_type() ||
         r.has_modified_date_millis() || r.has_starred() || r.has_trashed() ||
         r.has_explicitly_trashed() || r.has_modified_by_me_date_millis() || r.has_folder_color() ||
         r.has_restricted() || r.has_subscribed() || r.has_update_last_viewed_by_me_date_millis() ||
         r.has_folder_color_rgb() || r.has_last_viewed_by_me_date_millis() || r.has_confirmed() ||
         r.has_unpin_ancestors() || r.parent_size() > 0 || r.parents_to_add_size() > 0 ||
         r.parents_to_remove_size() > 0 || r.parent_stable_id_size() > 0 ||
         r.parent_stable_ids_to_add_size() > 0 || r.parent_stable_ids_to_remove_size() > 0 ||
         r.folder_features_size() > 0 || r.content_restrictions_size() > 0;
}

MutateItemResponse ValidationError(const std::string& message) {
  MutateItemResponse response;
  response.set_status(plenko::ds::OPERATION_VALIDATION_ERROR);
  response.set_error_message(message);
  return response;
}

MutateItemResponse Valid() {
  MutateItemResponse response;
  response.set_status(plenko::ds::SUCCESS);
  return response;
}

// The first key of the lists that only the library may name, or null.
const std::string* FindInternalKey(
    const google::protobuf::RepeatedPtrField<plenko::ds::LocalOnlyProperty>& to_set,
    const google::protobuf::RepeatedPtrField<std::string>& to_remove) {
  for (const plenko::ds::LocalOnlyProperty& property : to_set) {
    if (IsInternalLocalPropertyKey(property.key())) return &property.key();
  }
  for (const std::string& key : to_remove) {
    if (IsInternalLocalPropertyKey(key)) return &key;
  }
  return nullptr;
}

MutateItemResponse CheckClientKeys(
    const google::protobuf::RepeatedPtrField<plenko::ds::LocalOnlyProperty>& to_set,
    const google::protobuf::RepeatedPtrField<std::string>& to_remove) {
  const std::string* key = FindInternalKey(to_set, to_remove);
  if (key == nullptr) return Valid();
  return ValidationError(
      absl::StrCat("Requests cannot set or remove the internal local property key: ", *key));
}

void SetWorkspaceFailure(const std::string& message, MutateWorkspaceResponse* response) {
  response->mutable_extended_status()->set_message(message);
}

}  // namespace

MutateItemResponse ValidateMutateRequest(const MutateItemRequest& request) {
  if (HasParentsGivenTwoWays(request)) return ValidationError(kParentsMultipleWays);
  if (request.unpin_ancestors() &&
      (request.parents_to_add_size() > 0 || request.parents_to_remove_size() > 0)) {
    return ValidationError(
        "Update requests cannot unpin parent folders and move item between folders at the same "
        "time.");
  }
  if (HasStableParentsGivenTwoWays(request)) return ValidationError(kParentsMultipleWays);
  if (const char* title_error = CheckTitle(request)) return ValidationError(title_error);

  absl::flat_hash_set<std::string> keys_set;
  for (const plenko::ds::LocalOnlyProperty& property : request.property_to_set()) {
    if (IsInternalLocalPropertyKey(property.key())) {
      if (IsRoutineInternalKey(property.key())) {
        OMBREL_LOG(FINE) << "Setting internal local property key: " << property.key();
      } else {
        OMBREL_LOG(ERROR) << "Setting internal local property key: " << property.key();
      }
    }
    keys_set.insert(property.key());
    if (ValueCount(property) != 1) return ValidationError("Properties must have a value.");
  }
  for (const std::string& key : request.property_to_remove()) {
    if (IsInternalLocalPropertyKey(key)) {
      OMBREL_LOG(ERROR) << "Removing internal local property key: " << key;
    }
    if (keys_set.contains(key)) {
      return ValidationError("Mutations and deletions of properties can't happen on a same key.");
    }
  }

  const bool create_or_update = request.type() == MutateItemRequest::CREATE_ITEM ||
                                request.type() == MutateItemRequest::UPDATE_ITEM;
  if (create_or_update && HasWorkspaceChanges(request) && HasWorkspaceIncompatibleFields(request)) {
    return ValidationError(
        "Create and update requests cannot specify DSS-only fields and DSS-incompatible fields "
        "simultaneously.");
  }
  if (request.content_restrictions_size() > 0 &&
      !IsUpdateOnly(request, [](const MutateItemRequest& from, MutateItemRequest* to) {
        *to->mutable_content_restrictions() = from.content_restrictions();
      })) {
    return ValidationError(
        "Update requests cannot modify both content restrictions and other fields. Content "
        "restrictions can only be modified on the cloud while other fields follow an optimistic "
        "mutation model.");
  }
  return Valid();
}

bool IsLocalPropertyOnlyUpdate(const MutateItemRequest& request) {
  return IsUpdateOnly(request, [](const MutateItemRequest& from, MutateItemRequest* to) {
    *to->mutable_property_to_set() = from.property_to_set();
    *to->mutable_property_to_remove() = from.property_to_remove();
  });
}

MutateWorkspaceResponse ValidateMutateWorkspaceRequest(const MutateWorkspaceRequest& request) {
  MutateWorkspaceResponse response;
  response.set_status(plenko::ds::OPERATION_VALIDATION_ERROR);
  response.mutable_extended_status()->set_status(plenko::ds::OPERATION_VALIDATION_ERROR);
  const MutateWorkspaceRequest::Type type = request.type();
  if (type == MutateWorkspaceRequest::UNSPECIFIED) return response;
  if ((type == MutateWorkspaceRequest::UPDATE_WORKSPACE ||
       type == MutateWorkspaceRequest::DELETE_WORKSPACE) &&
      request.id().empty() && !request.has_stable_id()) {
    SetWorkspaceFailure("Update and delete requests must specify a workspace ID.", &response);
    return response;
  }
  if (type == MutateWorkspaceRequest::CREATE_WORKSPACE && request.title().empty()) {
    SetWorkspaceFailure("Create requests cannot specify an empty workspace title.", &response);
    return response;
  }
  if (request.has_id() && request.has_stable_id()) {
    // Only a note: the conversions always write an id, also beside a stable id.
    SetWorkspaceFailure(
        "Workspace mutation requests cannot specify both id and stable_id fields "
        "simultaneously.",
        &response);
  }
  if (request.has_title() && request.title().empty()) {
    SetWorkspaceFailure("Update requests cannot modify workspace title to be empty.", &response);
    return response;
  }
  if (request.has_state() && request.state() == plenko::ds::Workspace::STATE_UNKNOWN) {
    SetWorkspaceFailure("Update requests cannot modify workspace state to be empty.", &response);
    return response;
  }
  response.set_status(plenko::ds::SUCCESS);
  response.mutable_extended_status()->set_status(plenko::ds::SUCCESS);
  return response;
}

MutateItemResponse CheckClientLocalPropertyKeys(const plenko::ds::CreateItemRequest& request) {
  return CheckClientKeys(request.property_to_set(), {});
}

MutateItemResponse CheckClientLocalPropertyKeys(const plenko::ds::UpdateItemRequest& request) {
  return CheckClientKeys(request.property_to_set(), request.property_to_remove());
}

MutateItemResponse CheckClientLocalPropertyKeys(
    const plenko::ds::UpdateTeamPlenkoRequest& request) {
  return CheckClientKeys(request.property_to_set(), request.property_to_remove());
}

}  // namespace sync
}  // namespace ombrel
