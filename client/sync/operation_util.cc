#include "client/sync/operation_util.h"

#include <algorithm>
#include <string>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "client/base/logging.h"
#include "client/common/item_util.h"
#include "client/common/metrics_delegate.h"
#include "client/sync/operation_text.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::Item;

// Fixed codes of the failed checks of this file.
constexpr uint32_t kInvalidOperationCode = 1705311242;
constexpr uint32_t kRequestFromInvalidOperationCode = 2869032705;
constexpr uint32_t kCopyWithoutSourceStableIdCode = 3320714091;
constexpr uint32_t kCopyWithoutSourceItemIdCode = 1027453856;
constexpr uint32_t kUtilMissingSuccessorCode = 2466203117;

// The distinct values of `to` that `from` lacks, in the order of `to`.
template <typename T, typename List>
void AppendMissing(const List& from, const List& to,
                   google::protobuf::RepeatedField<T>* out) {
  absl::flat_hash_set<T> seen(from.begin(), from.end());
  for (const T& value : to) {
    if (seen.insert(value).second) out->Add(value);
  }
}
template <typename List>
void AppendMissing(const List& from, const List& to,
                   google::protobuf::RepeatedPtrField<std::string>* out) {
  absl::flat_hash_set<std::string> seen(from.begin(), from.end());
  for (const std::string& value : to) {
    if (seen.insert(value).second) *out->Add() = value;
  }
}

// Logs `message` and reports the failed check of an invalid operation.
bool RejectOperation(MetricsDelegate* metrics_delegate, const char* message) {
  OMBREL_LOG(ERROR) << message;
  ReportFailedCheck(metrics_delegate, kInvalidOperationCode, "false", OMBREL_FROM_HERE);
  return false;
}

bool HasNoId(const Item& item) { return !item.has_id() || item.id().empty(); }

bool HasRepeats(const google::protobuf::RepeatedField<int64_t>& values) {
  absl::flat_hash_set<int64_t> seen;
  for (int64_t value : values) {
    if (!seen.insert(value).second) return true;
  }
  return false;
}

// Fills the request fields that follow an item field: set when `final_item` carries the field and
// `base` does not, or when the two values differ.
template <typename Has, typename Get, typename Set>
void FillChanged(const Item& base, const Item& final_item, Has has, Get get, Set set) {
  if (((final_item.*has)() && !(base.*has)()) || (final_item.*get)() != (base.*get)()) {
    set((final_item.*get)());
  }
}

void FillItemFields(const Item& base, const Item& f, MutateItemRequest* request) {
  if (!base.shortcut_details().has_target_id() && f.shortcut_details().has_target_id()) {
    request->set_shortcut_target_id(f.shortcut_details().target_id());
  }
  FillChanged(base, f, &Item::has_title, &Item::title,
              [&](const std::string& v) { request->set_title(v); });
  FillChanged(base, f, &Item::has_description, &Item::description,
              [&](const std::string& v) { request->set_description(v); });
  FillChanged(base, f, &Item::has_starred, &Item::starred,
              [&](bool v) { request->set_starred(v); });
  FillChanged(base, f, &Item::has_trashed, &Item::trashed,
              [&](bool v) { request->set_trashed(v); });
  FillChanged(base, f, &Item::has_explicitly_trashed, &Item::explicitly_trashed,
              [&](bool v) { request->set_explicitly_trashed(v); });
  FillChanged(base, f, &Item::has_mime_type, &Item::mime_type,
              [&](const std::string& v) { request->set_mime_type(v); });
  FillChanged(base, f, &Item::has_create_date_millis, &Item::create_date_millis,
              [&](int64_t v) { request->set_create_date_millis(v); });
  FillChanged(base, f, &Item::has_modified_date_millis, &Item::modified_date_millis,
              [&](int64_t v) { request->set_modified_date_millis(v); });
  FillChanged(base, f, &Item::has_modified_by_me_date_millis, &Item::modified_by_me_date_millis,
              [&](int64_t v) { request->set_modified_by_me_date_millis(v); });
  FillChanged(base, f, &Item::has_last_viewed_by_me_date_millis,
              &Item::last_viewed_by_me_date_millis,
              [&](int64_t v) { request->set_last_viewed_by_me_date_millis(v); });
  FillChanged(base, f, &Item::has_restricted, &Item::restricted,
              [&](bool v) { request->set_restricted(v); });
  FillChanged(base, f, &Item::has_folder_color, &Item::folder_color,
              [&](int64_t v) { request->set_folder_color(v); });
  FillChanged(base, f, &Item::has_subscribed, &Item::subscribed,
              [&](bool v) { request->set_subscribed(v); });
  FillChanged(base, f, &Item::has_is_tombstone, &Item::is_tombstone,
              [&](bool v) { request->set_store_tombstone(v); });
  FillChanged(base, f, &Item::has_version, &Item::version,
              [&](int64_t v) { request->set_version(v); });
  // `editable` is deprecated in the schema but still carried by the service's requests.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  FillChanged(base, f, &Item::has_editable, &Item::editable,
              [&](bool v) { request->set_editable(v); });
#pragma GCC diagnostic pop
  FillChanged(base, f, &Item::has_folder_color_rgb, &Item::folder_color_rgb,
              [&](int64_t v) { request->set_folder_color_rgb(v); });

  const plenko::ds::TeamPlenkoRootData& base_root = base.team_plenko_root_data();
  const plenko::ds::TeamPlenkoRootData& final_root = f.team_plenko_root_data();
  if (base_root.theme_image_id() != final_root.theme_image_id()) {
    request->set_theme_image_id(final_root.theme_image_id());
  }
  if (base_root.has_hidden() != final_root.has_hidden() ||
      base_root.hidden() != final_root.hidden()) {
    request->set_tp_hidden(final_root.hidden());
  }

  if (f.has_restrictions()) {
    using R = plenko::ds::Restrictions;
    const R& to = f.restrictions();
    const R& from = base.restrictions();
    const bool base_has = base.has_restrictions();
    // An item that had no restrictions sends only those that are now on.
    auto fill = [&](bool (R::*has)() const, bool (R::*get)() const, auto set) {
      if (!base_has) {
        if ((to.*get)()) set(true);
      } else if (((to.*has)() && !(from.*has)()) || (to.*get)() != (from.*get)()) {
        set((to.*get)());
      }
    };
    fill(&R::has_copy_requires_writer_permission, &R::copy_requires_writer_permission,
         [&](bool v) { request->set_copy_requires_writer_permission(v); });
    fill(&R::has_disallow_plenko_desk, &R::disallow_plenko_desk,
         [&](bool v) { request->set_disallow_plenko_desk(v); });
    fill(&R::has_domain_users_only, &R::domain_users_only,
         [&](bool v) { request->set_domain_users_only(v); });
    fill(&R::has_team_members_only, &R::team_members_only,
         [&](bool v) { request->set_team_members_only(v); });
  }

  for (const plenko::ds::SpaceSpec& space : f.spaces()) *request->add_spaces() = space;
}

}  // namespace

OpType GetOperationType(const Operation& operation) {
  if (operation.content_upload().has_content_entry()) return CONTENT_UPDATE;
  if (!operation.has_final_item()) return METADATA_DELETE;
  if (operation.has_initial_item()) return METADATA_UPDATE;
  return METADATA_CREATE_OR_COPY;
}

bool IsMoveOperation(const Operation& operation) {
  if (GetOperationType(operation) != METADATA_UPDATE) return false;
  const auto& before = operation.initial_item().parent_stable_id();
  const auto& after = operation.final_item().parent_stable_id();
  return absl::flat_hash_set<int64_t>(before.begin(), before.end()) !=
         absl::flat_hash_set<int64_t>(after.begin(), after.end());
}

bool ValidateOperation(const Operation& operation, MetricsDelegate* metrics_delegate) {
  const bool has_initial = operation.has_initial_item();
  const bool has_final = operation.has_final_item();
  const Item& initial = operation.initial_item();
  const Item& final_item = operation.final_item();
  if (!has_initial && !has_final) {
    return RejectOperation(metrics_delegate,
                           "Operation has neither an initial item state nor a final item state.");
  }
  const OpType type = GetOperationType(operation);
  if (type == METADATA_CREATE_OR_COPY && !final_item.has_mime_type()) {
    return RejectOperation(metrics_delegate, "Mime type unspecified for a create operation.");
  }
  if (!operation.has_stable_id()) {
    return RejectOperation(metrics_delegate, "Operation missing stable id.");
  }
  if (!operation.has_item_id()) {
    return RejectOperation(metrics_delegate, "Operation missing item id.");
  }
  if (has_initial && HasNoId(initial)) {
    return RejectOperation(metrics_delegate, "Operation initial item missing item id.");
  }
  if (has_initial && !initial.has_stable_id()) {
    return RejectOperation(metrics_delegate, "Operation initial item missing stable id.");
  }
  if (has_final && HasNoId(final_item)) {
    return RejectOperation(metrics_delegate, "Operation final item missing item id.");
  }
  if (has_final && !final_item.has_stable_id()) {
    return RejectOperation(metrics_delegate, "Operation final item missing stable id.");
  }
  const std::string& initial_target = initial.shortcut_details().target_id();
  const std::string& final_target = final_item.shortcut_details().target_id();
  if (!initial_target.empty() && !final_target.empty() && initial_target != final_target) {
    return RejectOperation(
        metrics_delegate,
        "Operation's initial item and final item have different shortcut target IDs");
  }
  if (has_initial && has_final && initial.stable_id() != final_item.stable_id()) {
    return RejectOperation(metrics_delegate,
                           "Operation's initial item and final item have different stable ids.");
  }
  const int64_t item_stable_id = has_final ? final_item.stable_id() : initial.stable_id();
  if (operation.stable_id() != item_stable_id) {
    return RejectOperation(metrics_delegate, "Stable id on operation does not match id from item.");
  }
  return true;
}

plenko::ds::Status FillMutateRequestFromOperation(const Operation& op,
                                                  MetricsDelegate* metrics_delegate,
                                                  MutateItemRequest* request) {
  if (!ValidateOperation(op, metrics_delegate)) {
    ReportFailedCheck(metrics_delegate, kRequestFromInvalidOperationCode, "false",
                      OMBREL_FROM_HERE);
    return plenko::ds::OPERATION_VALIDATION_ERROR;
  }
  const bool is_create = op.has_final_item() && !op.has_initial_item();
  // A copy that names no source would go out without a request type or a source to copy.
  if (is_create && op.has_source_stable_id() &&
      (!OMBREL_CHECK_WITH_CODE(metrics_delegate, op.source_stable_id() > 0,
                               kCopyWithoutSourceStableIdCode) ||
       !OMBREL_CHECK_WITH_CODE(metrics_delegate, !op.source_item_id().empty(),
                               kCopyWithoutSourceItemIdCode))) {
    return plenko::ds::OPERATION_VALIDATION_ERROR;
  }

  request->Clear();
  request->set_stable_id(op.stable_id());
  request->set_id(op.item_id());

  if (!op.has_final_item()) {
    request->set_type(MutateItemRequest::DELETE_ITEM);
    if (op.initial_item().id() == op.initial_item().team_plenko_id()) {
      request->set_is_team_plenko(true);
    }
    return plenko::ds::SUCCESS;
  }

  const Item& f = op.final_item();
  const Item empty_item;
  const Item& initial = is_create ? empty_item : op.initial_item();
  if (!is_create) {
    request->set_type(MutateItemRequest::UPDATE_ITEM);
  } else if (op.has_source_stable_id()) {
    request->set_type(MutateItemRequest::COPY_ITEM);
    request->clear_id();
    request->set_source_stable_id(op.source_stable_id());
    request->set_source_id(op.source_item_id());
  } else {
    request->set_type(MutateItemRequest::CREATE_ITEM);
    request->set_existing_item_id(op.item_id());
  }

  if (is_create) {
    AppendMissing(initial.parent(), f.parent(), request->mutable_parent());
    AppendMissing(initial.parent_stable_id(), f.parent_stable_id(),
                  request->mutable_parent_stable_id());
  } else {
    AppendMissing(initial.parent(), f.parent(), request->mutable_parents_to_add());
    AppendMissing(f.parent(), initial.parent(), request->mutable_parents_to_remove());
    AppendMissing(initial.parent_stable_id(), f.parent_stable_id(),
                  request->mutable_parent_stable_ids_to_add());
    AppendMissing(f.parent_stable_id(), initial.parent_stable_id(),
                  request->mutable_parent_stable_ids_to_remove());
  }
  AppendMissing(initial.workspace_id(), f.workspace_id(), request->mutable_workspace_to_add());
  AppendMissing(f.workspace_id(), initial.workspace_id(), request->mutable_workspace_to_remove());
  AppendMissing(initial.workspace_stable_id(), f.workspace_stable_id(),
                request->mutable_workspace_to_add_stable_id());
  AppendMissing(f.workspace_stable_id(), initial.workspace_stable_id(),
                request->mutable_workspace_to_remove_stable_id());
  *request->mutable_folder_features() = f.folder_features();

  Item base = initial;
  if (op.update_all_metadata()) {
    // Every field is sent as for a create, except a version that did not change.
    base.Clear();
    if (initial.has_version()) base.set_version(initial.version());
  }
  if (f.id() == f.team_plenko_id()) request->set_is_team_plenko(true);
  FillItemFields(base, f, request);

  if (op.has_update_last_viewed_by_me_date_millis()) {
    request->set_update_last_viewed_by_me_date_millis(op.update_last_viewed_by_me_date_millis());
  }
  if (op.has_request_descriptor()) *request->mutable_request_descriptor() = op.request_descriptor();
  if (op.has_confirmed()) request->set_confirmed(op.confirmed());
  if (op.authorized_item_id_size() > 0) {
    *request->mutable_authorized_item_id() = op.authorized_item_id();
  }
  return plenko::ds::SUCCESS;
}

bool CheckOperationConsistency(const Operation& operation) {
  const char* failure = nullptr;
  const int64_t id = operation.id();
  const auto below_id = [id](int64_t link) { return link < id; };
  const auto above_id = [id](int64_t link) { return link > id; };
  const Item& initial = operation.initial_item();
  const Item& final_item = operation.final_item();
  const bool both_items = operation.has_initial_item() && operation.has_final_item();
  if (!operation.has_id()) {
    failure = "Missing ID on operation: ";
  } else if (HasRepeats(operation.successor())) {
    failure = "Found duplicates in successor: ";
  } else if (HasRepeats(operation.predecessor())) {
    failure = "Found duplicates in predecessor: ";
  } else if (!std::all_of(operation.predecessor().begin(), operation.predecessor().end(),
                          below_id)) {
    failure = "Invalid predecessor in operation: ";
  } else if (!std::all_of(operation.successor().begin(), operation.successor().end(),
                          above_id)) {
    failure = "Invalid successor in operation: ";
  } else if (both_items && (initial.has_etag() != final_item.has_etag() ||
                            initial.etag() != final_item.etag())) {
    failure = "Invalid Etag fields in operation: ";
  } else if (both_items && (initial.has_version() != final_item.has_version() ||
                            initial.version() != final_item.version())) {
    failure = "Invalid version fields in operation: ";
  }
  if (failure == nullptr) return true;
  OMBREL_LOG(ERROR) << failure << OperationToLogText(operation);
  return false;
}

bool OperationChangesDSSOnlyFields(const Operation& operation) {
  if (GetOperationType(operation) != METADATA_UPDATE) return false;
  const auto& before = operation.initial_item().workspace_id();
  const auto& after = operation.final_item().workspace_id();
  if (before.empty() && after.empty()) return false;
  if (std::equal(before.begin(), before.end(), after.begin(), after.end())) return false;
  if (absl::flat_hash_set<std::string>(before.begin(), before.end()) !=
      absl::flat_hash_set<std::string>(after.begin(), after.end())) {
    return true;
  }
  OMBREL_LOG(INFO) << "Detected workspace_id reordering in an operation.";
  return false;
}

void SymmetricDifferenceOfStrings(const absl::flat_hash_set<std::string>& a,
                                  const absl::flat_hash_set<std::string>& b,
                                  absl::flat_hash_set<std::string>* added,
                                  absl::flat_hash_set<std::string>* removed) {
  for (const std::string& value : b) {
    if (!a.contains(value)) added->insert(value);
  }
  for (const std::string& value : a) {
    if (!b.contains(value)) removed->insert(value);
  }
}

void SymmetricDifferenceOfStableIds(const absl::flat_hash_set<int64_t>& a,
                                    const absl::flat_hash_set<int64_t>& b,
                                    absl::flat_hash_set<int64_t>* added,
                                    absl::flat_hash_set<int64_t>* removed) {
  for (int64_t value : b) {
    if (!a.contains(value)) added->insert(value);
  }
  for (int64_t value : a) {
    if (!b.contains(value)) removed->insert(value);
  }
}

bool HasChildSuccessor(const Operation& operation, const OperationQueue& queue,
                       MetricsDelegate* metrics_delegate) {
  if (operation.final_item().mime_type() != kFolderMimeType) return false;
  for (int64_t successor_id : operation.successor()) {
    const OperationQueueIterator it = queue.Find(successor_id);
    if (it == queue.end()) {
      OMBREL_LOG(ERROR) << "Failed to find successor operation with id " << successor_id;
      ReportFailedCheck(metrics_delegate, kUtilMissingSuccessorCode, "false", OMBREL_FROM_HERE);
      continue;
    }
    if (!it->has_final_item()) continue;
    const auto& parents = it->final_item().parent_stable_id();
    if (std::find(parents.begin(), parents.end(), operation.stable_id()) != parents.end()) {
      return true;
    }
  }
  return false;
}

void StripItemIdsFromOperation(Operation* operation) {
  for (Item* item : {operation->has_initial_item() ? operation->mutable_initial_item() : nullptr,
                     operation->has_final_item() ? operation->mutable_final_item() : nullptr}) {
    if (item == nullptr) continue;
    item->clear_property();
    item->set_id("");
    item->clear_parent();
    item->clear_workspace_id();
    item->clear_team_plenko_id();
  }
  operation->clear_item_id();
  operation->clear_source_item_id();
}

void GetItemStateBeforeOperation(const Operation& operation, const plenko::ds::Item& stored_item,
                                 const OperationQueue& queue, plenko::ds::Item* item) {
  const Operation* candidate = nullptr;
  for (OperationQueueIterator it : queue.GetOperationsForStableId(operation.stable_id())) {
    if (it->id() >= operation.id()) break;
    if (GetOperationType(*it) != CONTENT_UPDATE) candidate = &*it;
  }
  *item = candidate != nullptr && candidate->has_final_item() ? candidate->final_item()
                                                              : stored_item;
}

bool HasQueuedContentUpload(int64_t stable_id, int64_t content_cache_id,
                            const OperationQueue& queue) {
  for (OperationQueueIterator it : queue.GetOperationsForStableId(stable_id)) {
    if (GetOperationType(*it) == CONTENT_UPDATE && it->state() == Operation::QUEUED &&
        it->content_upload().content_entry().id() == content_cache_id) {
      return true;
    }
  }
  return false;
}

plenko::ds::Status CollectQueuedStableIds(const OperationQueue& queue, LocalStore* /*local_store*/,
                                          absl::flat_hash_set<int64_t>* stable_ids,
                                          ExecutionContext* /*context*/) {
  stable_ids->reserve(stable_ids->size() + queue.size());
  for (const Operation& operation : queue) stable_ids->insert(operation.stable_id());
  return plenko::ds::SUCCESS;
}

}  // namespace sync
}  // namespace ombrel
