// Converting the facade's item and workspace requests into the library's own MutateItemRequest
// and MutateWorkspaceRequest, field by field. Optional fields are copied only when present.

#include <algorithm>
#include <string>

#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "client/base/logging.h"
#include "client/common/item_util.h"
#include "client/sync/mutation_util.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::Status;

template <typename List, typename Out>
void AppendAll(const List& from, Out* to) {
  for (const auto& value : from) *to->Add() = value;
}

template <typename From, typename To>
void CopyRequestDescriptor(const From& from, To* to) {
  if (from.has_request_descriptor()) *to->mutable_request_descriptor() = from.request_descriptor();
}

std::string PinnedKey() { return GetLocalPropertyKeyName(LocalPropertyKey::PINNED); }

// Expresses `available_offline` through the "pinned" local-only property: whatever the request
// said about "pinned" otherwise is replaced.
void ApplyAvailableOffline(bool available_offline, MutateItemRequest* request) {
  const std::string pinned = PinnedKey();
  auto* to_set = request->mutable_property_to_set();
  to_set->erase(std::remove_if(to_set->begin(), to_set->end(),
                               [&](const plenko::ds::LocalOnlyProperty& property) {
                                 return property.key() == pinned;
                               }),
                to_set->end());
  auto* to_remove = request->mutable_property_to_remove();
  to_remove->erase(std::remove(to_remove->begin(), to_remove->end(), pinned), to_remove->end());
  if (available_offline) {
    plenko::ds::LocalOnlyProperty* property = request->add_property_to_set();
    property->set_key(pinned);
    property->set_bool_value(true);
  } else {
    request->add_property_to_remove(pinned);
  }
}

void AddLocalTitle(const std::string& local_title, MutateItemRequest* request) {
  plenko::ds::LocalOnlyProperty* property = request->add_property_to_set();
  property->set_key(GetLocalPropertyKeyName(LocalPropertyKey::LOCAL_TITLE));
  property->set_string_value(local_title);
}

// The create of a folder with a special feature (a machine root, an arbitrary sync folder), named
// by its title and, in the local file system, by its local title.
template <typename Request>
MutateItemRequest NewSpecialFolder(const Request& request, const char* feature) {
  MutateItemRequest out;
  out.add_folder_features(feature);
  out.set_mime_type(kFolderMimeType);
  out.set_type(MutateItemRequest::CREATE_ITEM);
  if (request.has_title()) out.set_title(request.title());
  if (request.has_local_title()) AddLocalTitle(request.local_title(), &out);
  CopyRequestDescriptor(request, &out);
  return out;
}

// The start of an update or delete of a workspace: its ids (the id always written).
template <typename Request>
void NameWorkspace(const Request& request, MutateWorkspaceRequest::Type type,
                   MutateWorkspaceRequest* out) {
  out->Clear();
  out->set_id(request.id());
  out->set_type(type);
  if (request.has_stable_id()) out->set_stable_id(request.stable_id());
  CopyRequestDescriptor(request, out);
}

bool HasParentIds(const plenko::ds::UpdateItemRequest& r) {
  return r.parent_size() > 0 || r.parents_to_add_size() > 0 || r.parents_to_remove_size() > 0;
}

bool HasParentStableIds(const plenko::ds::UpdateItemRequest& r) {
  return r.parent_stable_id_size() > 0 || r.parent_to_add_stable_id_size() > 0 ||
         r.parent_to_remove_stable_id_size() > 0;
}

void ConvertUpdateDates(const plenko::ds::UpdateItemRequest& request, MutateItemRequest* out) {
  int64_t modified = 0;
  if (request.has_modified_date_millis()) {
    modified = request.modified_date_millis();
  } else if (request.has_title() || request.has_description() || request.has_version()) {
    // A change the user made now: the service needs a modification time to order it.
    modified = absl::ToUnixMillis(absl::Now());
  } else {
    return;
  }
  out->set_modified_date_millis(modified);
  out->set_modified_by_me_date_millis(modified);
}

void ConvertUpdateFlags(const plenko::ds::UpdateItemRequest& request, MutateItemRequest* out) {
  if (request.has_restricted()) out->set_restricted(request.restricted());
  if (request.has_folder_color()) out->set_folder_color(request.folder_color());
  if (request.has_subscribed()) out->set_subscribed(request.subscribed());
  if (request.has_update_last_viewed_by_me_date_millis()) {
    out->set_update_last_viewed_by_me_date_millis(request.update_last_viewed_by_me_date_millis());
  }
  if (request.has_last_viewed_by_me_date_millis()) {
    out->set_last_viewed_by_me_date_millis(request.last_viewed_by_me_date_millis());
  }
  if (request.has_etag()) out->set_etag(request.etag());
}

void ConvertUpdateProperties(const plenko::ds::UpdateItemRequest& request, MutateItemRequest* out) {
  *out->mutable_property_to_set() = request.property_to_set();
  *out->mutable_property_to_remove() = request.property_to_remove();
  if (request.has_available_offline()) ApplyAvailableOffline(request.available_offline(), out);
}

void ConvertUpdateNaming(const plenko::ds::UpdateItemRequest& request, MutateItemRequest* out) {
  CopyRequestDescriptor(request, out);
  if (request.has_version()) out->set_version(request.version());
  if (request.has_folder_color_rgb()) out->set_folder_color_rgb(request.folder_color_rgb());
  if (request.has_shared_root_stable_id()) {
    out->set_shared_root_stable_id(request.shared_root_stable_id());
  }
  if (request.has_confirmed()) out->set_confirmed(request.confirmed());
  if (request.has_unpin_ancestors()) out->set_unpin_ancestors(request.unpin_ancestors());
  if (request.has_stable_id()) out->set_stable_id(request.stable_id());
}

void ConvertUpdateLists(const plenko::ds::UpdateItemRequest& request, MutateItemRequest* out) {
  AppendAll(request.parent_stable_id(), out->mutable_parent_stable_id());
  AppendAll(request.parent_to_add_stable_id(), out->mutable_parent_stable_ids_to_add());
  AppendAll(request.parent_to_remove_stable_id(), out->mutable_parent_stable_ids_to_remove());
  AppendAll(request.workspace_to_add(), out->mutable_workspace_to_add());
  AppendAll(request.workspace_to_remove(), out->mutable_workspace_to_remove());
  AppendAll(request.workspace_to_add_stable_id(), out->mutable_workspace_to_add_stable_id());
  AppendAll(request.workspace_to_remove_stable_id(), out->mutable_workspace_to_remove_stable_id());
  if (request.has_content_restriction()) {
    *out->add_content_restrictions() = request.content_restriction();
  }
  if (request.authorized_item_id_size() > 0) {
    *out->mutable_authorized_item_id() = request.authorized_item_id();
  }
}

}  // namespace

MutateItemRequest ConvertCreateToMutateRequest(const plenko::ds::CreateItemRequest& request) {
  MutateItemRequest out;
  out.set_type(MutateItemRequest::CREATE_ITEM);
  out.set_mime_type(request.mime_type());
  if (request.has_title()) out.set_title(request.title());
  AppendAll(request.parent_stable_id(), out.mutable_parent_stable_id());
  AppendAll(request.parent(), out.mutable_parent());
  if (request.has_shortcut_target_id()) out.set_shortcut_target_id(request.shortcut_target_id());
  if (request.has_shortcut_target_stable_id()) {
    out.set_shortcut_target_stable_id(request.shortcut_target_stable_id());
  }
  if (request.has_existing_item_id()) out.set_existing_item_id(request.existing_item_id());
  CopyRequestDescriptor(request, &out);
  *out.mutable_property_to_set() = request.property_to_set();
  out.set_subscribed(true);
  out.set_create_content_cache_entry(request.create_content_cache_entry());
  if (request.has_creation_date_millis()) {
    out.set_create_date_millis(request.creation_date_millis());
  }
  if (request.has_modified_date_millis()) {
    out.set_modified_date_millis(request.modified_date_millis());
    out.set_modified_by_me_date_millis(request.modified_date_millis());
  }
  if (request.has_last_viewed_by_me_date_millis()) {
    out.set_last_viewed_by_me_date_millis(request.last_viewed_by_me_date_millis());
  }
  *out.mutable_authorized_item_id() = request.authorized_item_id();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (request.do_not_upload()) {
    OMBREL_LOG(ERROR) << "Unsupported field do_not_upload set on create request.";
  }
#pragma GCC diagnostic pop
  return out;
}

Status ConvertUpdateToMutateRequest(const plenko::ds::UpdateItemRequest& request,
                                    MutateItemRequest* out) {
  if (HasParentIds(request) && HasParentStableIds(request)) {
    OMBREL_LOG(ERROR) << "An UpdateItemRequest cannot specify both item ids and stable ids for "
                         "parents.";
    return plenko::ds::INVALID_ARGUMENT;
  }
  out->Clear();
  out->set_id(request.id());
  out->set_type(MutateItemRequest::UPDATE_ITEM);
  if (request.has_title()) out->set_title(request.title());
  if (request.has_description()) out->set_description(request.description());
  if (request.has_starred()) out->set_starred(request.starred());
  if (request.has_trashed()) {
    out->set_trashed(request.trashed());
    out->set_explicitly_trashed(request.trashed());
  }
  if (request.has_mime_type()) {
    if (request.mime_type() == kShortcutMimeType) {
      OMBREL_LOG(ERROR) << "An UpdateItemRequest cannot specify shortcut mime type";
      return plenko::ds::INVALID_ARGUMENT;
    }
    out->set_mime_type(request.mime_type());
  }
  ConvertUpdateDates(request, out);
  AppendAll(request.parent(), out->mutable_parent());
  AppendAll(request.parents_to_add(), out->mutable_parents_to_add());
  AppendAll(request.parents_to_remove(), out->mutable_parents_to_remove());
  ConvertUpdateFlags(request, out);
  ConvertUpdateProperties(request, out);
  ConvertUpdateNaming(request, out);
  ConvertUpdateLists(request, out);
  return plenko::ds::SUCCESS;
}

Status ConvertCopyToMutateRequest(const plenko::ds::CopyItemRequest& request,
                                  MutateItemRequest* out) {
  if (request.parent_size() > 0 && request.parent_stable_id_size() > 0) {
    OMBREL_LOG(ERROR) << "A CopyItemRequest cannot specify both item ids and stable ids for "
                         "parents.";
    return plenko::ds::INVALID_ARGUMENT;
  }
  out->Clear();
  if (!request.id().empty()) out->set_source_id(request.id());
  if (request.has_stable_id()) out->set_source_stable_id(request.stable_id());
  out->set_type(MutateItemRequest::COPY_ITEM);
  if (request.has_title()) out->set_title(request.title());
  AppendAll(request.parent(), out->mutable_parent());
  AppendAll(request.parent_stable_id(), out->mutable_parent_stable_id());
  CopyRequestDescriptor(request, out);
  out->set_subscribed(true);
  return plenko::ds::SUCCESS;
}

MutateItemRequest ConvertDeleteToMutateRequest(const plenko::ds::DeleteItemRequest& request) {
  MutateItemRequest out;
  out.set_id(request.id());
  if (request.has_stable_id()) out.set_stable_id(request.stable_id());
  out.set_type(MutateItemRequest::DELETE_ITEM);
  if (request.has_store_tombstone()) out.set_store_tombstone(request.store_tombstone());
  CopyRequestDescriptor(request, &out);
  return out;
}

MutateItemRequest ConvertCreateTeamPlenkoToMutateRequest(
    const plenko::ds::CreateTeamPlenkoRequest& request) {
  MutateItemRequest out;
  out.set_is_team_plenko(true);
  out.set_mime_type(kFolderMimeType);
  out.set_type(MutateItemRequest::CREATE_ITEM);
  out.set_tp_hidden(false);
  if (request.has_title()) out.set_title(request.title());
  CopyRequestDescriptor(request, &out);
  return out;
}

MutateItemRequest ConvertUpdateTeamPlenkoToMutateRequest(
    const plenko::ds::UpdateTeamPlenkoRequest& request) {
  MutateItemRequest out;
  out.set_id(request.id());
  if (request.has_stable_id()) out.set_stable_id(request.stable_id());
  out.set_theme_image_id(request.theme_image_id());
  out.set_is_team_plenko(true);
  out.set_type(MutateItemRequest::UPDATE_ITEM);
  if (request.has_title()) out.set_title(request.title());
  if (request.has_copy_requires_writer_permission()) {
    out.set_copy_requires_writer_permission(request.copy_requires_writer_permission());
  }
  if (request.has_disallow_plenko_desk()) {
    out.set_disallow_plenko_desk(request.disallow_plenko_desk());
  }
  if (request.has_domain_users_only()) out.set_domain_users_only(request.domain_users_only());
  if (request.has_team_members_only()) out.set_team_members_only(request.team_members_only());
  if (request.has_hidden()) out.set_tp_hidden(request.hidden());
  CopyRequestDescriptor(request, &out);
  *out.mutable_property_to_set() = request.property_to_set();
  *out.mutable_property_to_remove() = request.property_to_remove();
  return out;
}

MutateItemRequest ConvertDeleteTeamPlenkoToMutateRequest(
    const plenko::ds::DeleteTeamPlenkoRequest& request) {
  MutateItemRequest out;
  out.set_is_team_plenko(true);
  out.set_id(request.id());
  if (request.has_stable_id()) out.set_stable_id(request.stable_id());
  out.set_type(MutateItemRequest::DELETE_ITEM);
  CopyRequestDescriptor(request, &out);
  return out;
}

MutateItemRequest ConvertCreateMachineRootToMutateRequest(
    const plenko::ds::CreateMachineRootRequest& request) {
  MutateItemRequest out = NewSpecialFolder(request, kMachineRoot);
  if (request.is_pvo()) out.add_folder_features(kPhotosAndVideosOnly);
  return out;
}

MutateItemRequest ConvertCreateArbitrarySyncFolderToMutateRequest(
    const plenko::ds::CreateArbitrarySyncFolderRequest& request) {
  MutateItemRequest out = NewSpecialFolder(request, kArbitrarySync);
  plenko::ds::LocalOnlyProperty* queried = out.add_property_to_set();
  queried->set_key(GetLocalPropertyKeyName(LocalPropertyKey::FOLDER_QUERIED));
  queried->set_bool_value(true);
  if (request.has_machine_root_id()) out.add_parent(request.machine_root_id());
  if (request.has_machine_root_stable_id()) {
    out.add_parent_stable_id(request.machine_root_stable_id());
  }
  return out;
}

Status ConvertCreateWorkspaceToMutateRequest(const plenko::ds::CreateWorkspaceRequest& request,
                                             MutateWorkspaceRequest* out) {
  out->Clear();
  out->set_type(MutateWorkspaceRequest::CREATE_WORKSPACE);
  if (request.has_title()) out->set_title(request.title());
  CopyRequestDescriptor(request, out);
  return plenko::ds::SUCCESS;
}

Status ConvertUpdateWorkspaceToMutateRequest(const plenko::ds::UpdateWorkspaceRequest& request,
                                             MutateWorkspaceRequest* out) {
  NameWorkspace(request, MutateWorkspaceRequest::UPDATE_WORKSPACE, out);
  if (request.has_title()) out->set_title(request.title());
  if (request.has_state()) out->set_state(request.state());
  return plenko::ds::SUCCESS;
}

Status ConvertDeleteWorkspaceToMutateRequest(const plenko::ds::DeleteWorkspaceRequest& request,
                                             MutateWorkspaceRequest* out) {
  NameWorkspace(request, MutateWorkspaceRequest::DELETE_WORKSPACE, out);
  return plenko::ds::SUCCESS;
}

}  // namespace sync
}  // namespace ombrel
