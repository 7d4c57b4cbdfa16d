// Putting the cloud ids of the items an operation names back into it before it is sent.

#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "client/base/execution_context_util.h"
#include "client/base/logging.h"
#include "client/sync/local_store.h"
#include "client/sync/operation_util.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::Item;

// Every stable id that the operation's item ids are derived from.
std::vector<int64_t> NamedStableIds(const Operation& operation) {
  absl::flat_hash_set<int64_t> ids = {operation.stable_id()};
  for (const Item* item : {operation.has_initial_item() ? &operation.initial_item() : nullptr,
                           operation.has_final_item() ? &operation.final_item() : nullptr}) {
    if (item == nullptr) continue;
    ids.insert(item->stable_id());
    ids.insert(item->parent_stable_id().begin(), item->parent_stable_id().end());
    if (item->team_plenko_stable_id() > 0) ids.insert(item->team_plenko_stable_id());
    ids.insert(item->workspace_stable_id().begin(), item->workspace_stable_id().end());
  }
  if (operation.has_source_stable_id()) ids.insert(operation.source_stable_id());
  return std::vector<int64_t>(ids.begin(), ids.end());
}

}  // namespace

plenko::ds::Status FillItemIdsFromStableIds(LocalStore* local_store, Operation* operation,
                                            ExecutionContext* context) {
  absl::flat_hash_map<int64_t, std::string> item_ids;
  const plenko::ds::Status status = CallSync(&LocalStore::GetItemIds, local_store, context,
                                             &item_ids, NamedStableIds(*operation));
  if (status != plenko::ds::SUCCESS) return status;

  bool all_found = true;
  auto lookup = [&](int64_t stable_id) -> std::string {
    auto found = item_ids.find(stable_id);
    if (found != item_ids.end()) return found->second;
    OMBREL_LOG(ERROR) << "Failed to lookup item ID for stable ID " << stable_id;
    all_found = false;
    return std::string();
  };
  Operation filled = *operation;
  for (Item* item : {filled.has_initial_item() ? filled.mutable_initial_item() : nullptr,
                     filled.has_final_item() ? filled.mutable_final_item() : nullptr}) {
    if (item == nullptr) continue;
    item->set_id(lookup(item->stable_id()));
    for (int64_t parent : item->parent_stable_id()) item->add_parent(lookup(parent));
    if (item->team_plenko_stable_id() > 0) {
      item->set_team_plenko_id(lookup(item->team_plenko_stable_id()));
    }
    for (int64_t workspace : item->workspace_stable_id()) item->add_workspace_id(lookup(workspace));
  }
  filled.set_item_id(lookup(filled.stable_id()));
  if (filled.has_source_stable_id()) filled.set_source_item_id(lookup(filled.source_stable_id()));
  if (!all_found) return plenko::ds::ITEM_ID_LOOKUP_ERROR;
  *operation = std::move(filled);
  return plenko::ds::SUCCESS;
}

}  // namespace sync
}  // namespace ombrel
