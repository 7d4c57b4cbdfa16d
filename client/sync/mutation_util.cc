// Applying mutation requests to items: the item that a validated MutateItemRequest produces, with
// the merges of parents, workspaces, folder features and local-only properties, the optimistic
// items of creates, and the change record of a mutation's answer.

#include "client/sync/mutation_util.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <string>

#include "absl/time/clock.h"
#include "client/base/logging.h"
#include "client/common/item_util.h"
#include "client/common/metrics_delegate.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::Item;

// A view of the request fields that name parents, for ids and stable ids alike.
template <typename List>
struct ParentLists {
  const List& full;
  const List& to_add;
  const List& to_remove;
};

template <typename T>
struct ParentTraits;
template <>
struct ParentTraits<std::string> {
  using List = google::protobuf::RepeatedPtrField<std::string>;
  static ParentLists<List> Of(const MutateItemRequest& r) {
    return {r.parent(), r.parents_to_add(), r.parents_to_remove()};
  }
};
template <>
struct ParentTraits<int64_t> {
  using List = google::protobuf::RepeatedField<int64_t>;
  static ParentLists<List> Of(const MutateItemRequest& r) {
    return {r.parent_stable_id(), r.parent_stable_ids_to_add(), r.parent_stable_ids_to_remove()};
  }
};

template <typename T>
bool MergeParentList(const MutateItemRequest& request, const ParentMergeOptions& options,
                     MetricsDelegate* metrics_delegate, typename ParentTraits<T>::List* parents) {
  const ParentLists<typename ParentTraits<T>::List> lists = ParentTraits<T>::Of(request);
  const bool has_changes = !lists.to_add.empty() || !lists.to_remove.empty();
  const int previous_count = parents->size();
  if (!lists.full.empty()) {
    if (has_changes) return false;
    *parents = lists.full;
    TrimParents(previous_count, options, metrics_delegate, absl::flat_hash_set<T>(), parents);
    return true;
  }
  if (!has_changes) return true;
  absl::flat_hash_set<T> present(parents->begin(), parents->end());
  for (const T& parent : lists.to_add) {
    if (present.insert(parent).second) *parents->Add() = parent;
  }
  absl::flat_hash_set<T> removed;
  for (const T& parent : lists.to_remove) {
    if (present.contains(parent)) removed.insert(parent);
  }
  TrimParents(previous_count, options, metrics_delegate, removed, parents);
  return true;
}

// How many of the oldest parents a merge drops: none unless it raised the number of parents
// (`count` after removals) past `previous_count` and the options ask to keep the count. An item
// keeps at least one parent, also when it had none before.
int ParentsToTrim(int previous_count, int count, const ParentMergeOptions& options,
                  MetricsDelegate* metrics_delegate) {
  if (count <= previous_count || count < 2) return 0;
  if (metrics_delegate != nullptr) {
    if (options.keep_parent_count) {
      metrics_delegate->RecordMultiParentMergeTrimmed(options.source);
    } else {
      metrics_delegate->RecordMultiParentMergeKept(options.source);
    }
  }
  if (!options.keep_parent_count) return 0;
  return count - std::max(previous_count, 1);
}

template <typename T, typename List>
void TrimParentList(int previous_count, const ParentMergeOptions& options,
                    MetricsDelegate* metrics_delegate, const absl::flat_hash_set<T>& removed,
                    List* parents) {
  int count = 0;
  for (const T& parent : *parents) count += !removed.contains(parent);
  int to_trim = ParentsToTrim(previous_count, count, options, metrics_delegate);
  List kept;
  for (const T& parent : *parents) {
    // Parents being removed anyway do not count towards the trimmed ones.
    if (removed.contains(parent)) continue;
    if (to_trim > 0) {
      --to_trim;
      OMBREL_LOG(INFO) << "Parent " << parent << " removed during merge.";
      continue;
    }
    *kept.Add() = parent;
  }
  *parents = std::move(kept);
}

// Whether the request is about this item: by stable id when both carry one, else by id.
bool NamesItem(const MutateItemRequest& request, const Item& item) {
  if (item.has_stable_id() && request.has_stable_id()) {
    return item.stable_id() == request.stable_id();
  }
  return item.id() == request.id();
}

void SetModifiedByMe(int64_t modified, Item* item) {
  item->set_modified_by_me_date_millis(modified);
  constexpr int64_t kRecentViewMillis = 15000;
  const bool has_recency = item->has_recency_date_millis() && item->has_recency_date_reason();
  const int64_t recency = item->recency_date_millis();
  const bool viewed_just_before =
      item->recency_date_reason() == plenko::ds::VIEWED_BY_ME &&
      (modified > std::numeric_limits<int64_t>::max() - kRecentViewMillis ||
       recency <= modified + kRecentViewMillis);
  if (!has_recency || viewed_just_before || recency < modified) {
    item->set_recency_date_millis(modified);
    item->set_recency_date_reason(plenko::ds::MODIFIED_BY_ME);
  } else if (item->recency_date_reason() != plenko::ds::CREATED_BY_ME && recency == modified) {
    item->set_recency_date_reason(plenko::ds::MODIFIED_BY_ME);
  }
}

// Copies request field `from` into item field `to` when the request carries it.
#define OMBREL_APPLY_IF_PRESENT(from, to) \
  if (request.has_##from()) item->set_##to(request.from())

void ApplyPlainFields(const MutateItemRequest& request, Item* item) {
  OMBREL_APPLY_IF_PRESENT(title, title);
  OMBREL_APPLY_IF_PRESENT(description, description);
  OMBREL_APPLY_IF_PRESENT(mime_type, mime_type);
  OMBREL_APPLY_IF_PRESENT(etag, etag);
  OMBREL_APPLY_IF_PRESENT(starred, starred);
  OMBREL_APPLY_IF_PRESENT(trashed, trashed);
  OMBREL_APPLY_IF_PRESENT(explicitly_trashed, explicitly_trashed);
  OMBREL_APPLY_IF_PRESENT(subscribed, subscribed);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  OMBREL_APPLY_IF_PRESENT(editable, editable);
#pragma GCC diagnostic pop
  OMBREL_APPLY_IF_PRESENT(modified_date_millis, modified_date_millis);
  OMBREL_APPLY_IF_PRESENT(last_viewed_by_me_date_millis, last_viewed_by_me_date_millis);
  OMBREL_APPLY_IF_PRESENT(file_size, file_size);
  OMBREL_APPLY_IF_PRESENT(content_modified_millis, content_modified_millis);
  OMBREL_APPLY_IF_PRESENT(version, version);
  OMBREL_APPLY_IF_PRESENT(folder_color, folder_color);
  OMBREL_APPLY_IF_PRESENT(folder_color_rgb, folder_color_rgb);
  OMBREL_APPLY_IF_PRESENT(store_tombstone, is_tombstone);
  if (request.has_modified_by_me_date_millis()) {
    SetModifiedByMe(request.modified_by_me_date_millis(), item);
  }
}

void ApplyRestrictions(const MutateItemRequest& request, Item* item) {
  const bool any = request.has_copy_requires_writer_permission() ||
                   request.has_disallow_plenko_desk() || request.has_domain_users_only() ||
                   request.has_team_members_only();
  if (!any) return;
  plenko::ds::Restrictions* restrictions = item->mutable_restrictions();
  if (request.has_copy_requires_writer_permission()) {
    restrictions->set_copy_requires_writer_permission(request.copy_requires_writer_permission());
  }
  if (request.has_disallow_plenko_desk()) {
    restrictions->set_disallow_plenko_desk(request.disallow_plenko_desk());
  }
  if (request.has_domain_users_only()) {
    restrictions->set_domain_users_only(request.domain_users_only());
  }
  if (request.has_team_members_only()) {
    restrictions->set_team_members_only(request.team_members_only());
  }
}

#undef OMBREL_APPLY_IF_PRESENT

void ApplyWorkspaces(const MutateItemRequest& request, Item* item) {
  std::set<std::string> ids(item->workspace_id().begin(), item->workspace_id().end());
  MergeWorkspaceIds(request, &ids);
  item->clear_workspace_id();
  for (const std::string& id : ids) item->add_workspace_id(id);
  std::set<int64_t> stable_ids(item->workspace_stable_id().begin(),
                               item->workspace_stable_id().end());
  MergeWorkspaceStableIds(request, &stable_ids);
  item->clear_workspace_stable_id();
  for (int64_t id : stable_ids) item->add_workspace_stable_id(id);
}

void ApplyFolderFeatures(const MutateItemRequest& request, Item* item) {
  if (request.folder_features_size() == 0) return;
  std::set<std::string> features(item->folder_features().begin(), item->folder_features().end());
  MergeFolderFeaturesMutateRequest(request, &features);
  item->clear_folder_features();
  for (const std::string& feature : features) item->add_folder_features(feature);
}

// What every item created on this client starts with: default capabilities and restrictions,
// editable, subscribed, not trashed, starred or hidden, in the user's own space.
void SetNewItemDefaults(Item* item) {
  SetDefaultCapabilities(item);
  SetDefaultRestrictions(item);
  SetDefaultRestrictionsOverride(item);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  item->set_editable(true);
#pragma GCC diagnostic pop
  item->set_subscribed(true);
  item->set_trashed(false);
  item->set_starred(false);
  item->set_hidden(false);
  item->add_spaces()->set_space(plenko::ds::SpaceSpec::PLENKO);
}

// The first reason a create request cannot give an item, or null.
const char* CheckCreateRequest(const MutateItemRequest& request) {
  if (request.mime_type().empty()) return "Create request has no mime type.";
  if (request.title().empty()) return "Create request has no title.";
  const auto& features = request.folder_features();
  if (request.parent_size() == 0 &&
      std::find(features.begin(), features.end(), kMachineRoot) == features.end()) {
    return "Create request has no parents.";
  }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (request.do_not_upload()) return "Unsupported field do_not_upload set on mutate request.";
#pragma GCC diagnostic pop
  return nullptr;
}

}  // namespace

void ApplyLocalPropertyChanges(const MutateItemRequest& request, plenko::ds::Item* item) {
  const std::string pinned_key = GetLocalPropertyKeyName(LocalPropertyKey::PINNED);
  // Ordered by key; the first entry of a key wins, as the stored form has one per key.
  std::map<std::string, plenko::ds::LocalOnlyProperty> properties;
  for (const plenko::ds::LocalOnlyProperty& property : item->property()) {
    properties.emplace(property.key(), property);
  }
  for (const plenko::ds::LocalOnlyProperty& property : request.property_to_set()) {
    properties[property.key()] = property;
  }
  for (const std::string& key : request.property_to_remove()) {
    properties.erase(key);
    if (key == pinned_key) item->mutable_offline_data()->set_available_offline(false);
  }
  item->clear_property();
  for (auto& [key, property] : properties) {
    if (key == pinned_key) {
      // Mirrors the pin: an unpin written as "pinned" false must not leave the item offline.
      item->mutable_offline_data()->set_available_offline(property.bool_value());
    }
    *item->add_property() = std::move(property);
  }
}

bool ApplyMutateRequestToItem(const MutateItemRequest& request, const ParentMergeOptions& options,
                              MetricsDelegate* metrics_delegate, Item* item) {
  if (!NamesItem(request, *item)) return false;
  if (IsTeamPlenkoRoot(*item)) {
    if (request.has_theme_image_id()) {
      item->mutable_team_plenko_root_data()->set_theme_image_id(request.theme_image_id());
    }
    if (request.has_tp_hidden()) {
      item->mutable_team_plenko_root_data()->set_hidden(request.tp_hidden());
    }
  }
  google::protobuf::RepeatedPtrField<std::string> parents = item->parent();
  if (!MergeParents(request, options, metrics_delegate, &parents)) return false;
  *item->mutable_parent() = std::move(parents);
  google::protobuf::RepeatedField<int64_t> stable_parents = item->parent_stable_id();
  if (!MergeParentStableIds(request, options, metrics_delegate, &stable_parents)) return false;
  *item->mutable_parent_stable_id() = std::move(stable_parents);

  ApplyPlainFields(request, item);
  ApplyRestrictions(request, item);
  if (request.spaces_size() > 0) *item->mutable_spaces() = request.spaces();
  ApplyWorkspaces(request, item);
  ApplyFolderFeatures(request, item);
  if (request.has_tp_hidden()) {
    item->mutable_team_plenko_root_data()->set_hidden(request.tp_hidden());
  }
  ApplyLocalPropertyChanges(request, item);
  if (request.content_restrictions_size() > 0) {
    *item->mutable_content_restrictions() = request.content_restrictions();
  }
  return true;
}

bool MergeParents(const MutateItemRequest& request, const ParentMergeOptions& options,
                  MetricsDelegate* metrics_delegate,
                  google::protobuf::RepeatedPtrField<std::string>* parents) {
  return MergeParentList<std::string>(request, options, metrics_delegate, parents);
}

bool MergeParentStableIds(const MutateItemRequest& request, const ParentMergeOptions& options,
                          MetricsDelegate* metrics_delegate,
                          google::protobuf::RepeatedField<int64_t>* parents) {
  return MergeParentList<int64_t>(request, options, metrics_delegate, parents);
}

void TrimParents(int previous_count, const ParentMergeOptions& options,
                 MetricsDelegate* metrics_delegate, const absl::flat_hash_set<std::string>& removed,
                 google::protobuf::RepeatedPtrField<std::string>* parents) {
  TrimParentList<std::string>(previous_count, options, metrics_delegate, removed, parents);
}

void TrimParents(int previous_count, const ParentMergeOptions& options,
                 MetricsDelegate* metrics_delegate, const absl::flat_hash_set<int64_t>& removed,
                 google::protobuf::RepeatedField<int64_t>* parents) {
  TrimParentList<int64_t>(previous_count, options, metrics_delegate, removed, parents);
}

bool MergeWorkspaceIds(const MutateItemRequest& request, std::set<std::string>* workspaces) {
  workspaces->insert(request.workspace_to_add().begin(), request.workspace_to_add().end());
  for (const std::string& id : request.workspace_to_remove()) workspaces->erase(id);
  return true;
}

bool MergeWorkspaceStableIds(const MutateItemRequest& request, std::set<int64_t>* workspaces) {
  workspaces->insert(request.workspace_to_add_stable_id().begin(),
                     request.workspace_to_add_stable_id().end());
  for (int64_t id : request.workspace_to_remove_stable_id()) workspaces->erase(id);
  return true;
}

bool MergeFolderFeaturesMutateRequest(const MutateItemRequest& request,
                                      std::set<std::string>* features) {
  features->insert(request.folder_features().begin(), request.folder_features().end());
  if (request.folder_features_size() > 0 &&
      static_cast<size_t>(request.folder_features_size()) < features->size()) {
    OMBREL_LOG(ERROR) << "Specifying fewer folder features (or different) than existing.";
  }
  return true;
}

bool ItemFromMutateItemRequest(const MutateItemRequest& request, const std::string& item_id,
                               bool in_team_plenko, Item* item) {
  if (const char* error = CheckCreateRequest(request)) {
    OMBREL_LOG(ERROR) << error;
    return false;
  }
  item->Clear();
  item->set_id(item_id);
  item->set_mime_type(request.mime_type());
  item->set_title(request.title());
  *item->mutable_parent() = request.parent();
  if (request.has_shortcut_target_id()) {
    item->mutable_shortcut_details()->set_target_id(request.shortcut_target_id());
  }
  SetNewItemDefaults(item);
  item->set_owned_by_me(!in_team_plenko);

  const int64_t now = absl::ToUnixMillis(absl::Now());
  const int64_t created = request.has_create_date_millis() ? request.create_date_millis() : now;
  const int64_t modified =
      request.has_modified_date_millis() ? request.modified_date_millis() : now;
  const int64_t viewed =
      request.has_last_viewed_by_me_date_millis() ? request.last_viewed_by_me_date_millis() : now;
  item->set_create_date_millis(created);
  item->set_modified_date_millis(modified);
  item->set_modified_by_me_date_millis(modified);
  item->set_last_viewed_by_me_date_millis(viewed);
  item->set_last_viewed_by_me_or_created_date_millis(std::max(created, viewed));
  item->set_recency_date_millis(now);
  item->set_recency_date_reason(plenko::ds::CREATED_BY_ME);

  *item->mutable_folder_features() = request.folder_features();
  if (request.property_to_set_size() > 0) ApplyLocalPropertyChanges(request, item);
  return true;
}

Item TeamPlenkoRootFromMutateItemRequest(const MutateItemRequest& request,
                                         const std::string& item_id) {
  Item item;
  // The ids first: the defaults below treat a shared-store root apart.
  item.set_id(item_id);
  item.set_team_plenko_id(item_id);
  if (request.has_title()) item.set_title(request.title());
  item.set_mime_type(request.mime_type());
  SetNewItemDefaults(&item);
  const int64_t now = absl::ToUnixMillis(absl::Now());
  item.set_create_date_millis(now);
  item.set_modified_date_millis(now);
  item.set_modified_by_me_date_millis(now);
  item.set_last_viewed_by_me_date_millis(now);
  item.set_last_viewed_by_me_or_created_date_millis(now);
  item.set_recency_date_millis(now);
  item.set_recency_date_reason(plenko::ds::CREATED_BY_ME);
  item.set_owned_by_me(false);
  item.mutable_team_plenko_root_data()->set_hidden(request.tp_hidden());
  return item;
}

void ItemChangeFromMutateItemResponse(const plenko::ds::MutateItemResponse& response,
                                      plenko::ds::ItemChange* change) {
  change->Clear();
  if (response.has_item()) {
    *change->mutable_item() = response.item();
  } else {
    change->set_deleted(true);
  }
  if (response.has_swapped_stable_id_one()) {
    change->set_swapped_stable_id_one(response.swapped_stable_id_one());
  }
  if (response.has_swapped_stable_id_two()) {
    change->set_swapped_stable_id_two(response.swapped_stable_id_two());
  }
  if (IsTeamPlenkoRoot(response.item())) {
    change->set_team_plenko_id(response.item_id());
  } else {
    change->set_item_id(response.item_id());
  }
}

void SetLocalContentWriteProperties(int64_t content_size, absl::Time modification_time,
                                    Item* item) {
  const int64_t millis = absl::ToUnixMillis(modification_time);
  SetInt64LocalOnlyProperty(GetLocalPropertyKeyName(LocalPropertyKey::LOCAL_CONTENT_MODIFIED_DATE),
                            millis, item);
  SetInt64LocalOnlyProperty(GetLocalPropertyKeyName(LocalPropertyKey::MODIFIED_DATE), millis, item);
  SetInt64LocalOnlyProperty(GetLocalPropertyKeyName(LocalPropertyKey::LOCAL_CONTENT_SIZE),
                            content_size, item);
}

void CopyItemPropertiesToMutateRequest(const Item& item, MutateItemRequest* request) {
  request->set_stable_id(item.stable_id());
  for (const plenko::ds::LocalOnlyProperty& property : item.property()) {
    *request->add_property_to_set() = property;
  }
}

}  // namespace sync
}  // namespace ombrel
