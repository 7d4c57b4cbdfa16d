// The capability propagation flows (see capability_propagation_flow.h).

#include "client/sync/capability_propagation_flow.h"

#include <deque>
#include <memory>
#include <string>
#include <utility>

#include "absl/strings/match.h"
#include "client/base/execution_context.h"
#include "client/base/execution_context_util.h"
#include "client/base/location.h"
#include "client/base/logging.h"
#include "client/common/item_util.h"
#include "client/common/local_data_source.h"
#include "client/common/metrics_delegate.h"
#include "client/sync/local_store.h"
#include "client/sync/sync_engine_task_factory.h"

namespace ombrel {
namespace sync {

namespace {

using plenko::ds::Item;
using plenko::ds::ItemChange;
using plenko::ds::Status;

constexpr char kPropagationFile[] = "capability_propagation_flow";

constexpr uint32_t kCheckTeamPlenkoStableId = 36121268u;
constexpr uint32_t kCheckCurrentResponse = 639050451u;
constexpr uint32_t kCheckContinuationToken = 1826610137u;
constexpr uint32_t kCheckSubfolderStableId = 572696839u;
constexpr uint32_t kCheckSubfolderNotDeleted = 3776663875u;
constexpr uint32_t kCheckSubfolderHasItem = 1243665325u;
constexpr uint32_t kCheckSubfolderOwnPermissions = 3667937760u;
constexpr uint32_t kCheckSubfolderIsFolder = 1112317504u;
constexpr uint32_t kCheckChildNotLocal = 789054094u;

// Reports a failed check at `function` of this file when `condition` is false; answers it.
bool CheckPropagation(MetricsDelegate* metrics, bool condition, uint32_t code,
                      const char* expression, const char* function) {
  if (!condition)
    ReportFailedCheck(metrics, code, expression, Location{function, kPropagationFile, 0});
  return condition;
}

std::string StatusText(Status status) { return "Status::" + plenko::ds::Status_Name(status); }

bool IsPageAnswer(Status status) {
  return status == plenko::ds::SUCCESS || status == plenko::ds::PARTIAL_RESULTS;
}

bool IsFolderItem(const Item& item) { return item.mime_type() == kFolderMimeType; }

LocalStore::PersistOptions PropagationPersistOptions() {
  LocalStore::PersistOptions options;
  options.generate_local_title = true;
  options.file_name_uniqueness = true;
  options.send_notifications = true;
  return options;
}

// The store's items without the shared-store fence, in an order that cannot repeat or skip items
// across pages. `page_size` 0 for a continuation page.
LocalQueryOptions PropagationQueryOptions(int64_t page_size) {
  LocalQueryOptions options;
  options.page_size = static_cast<int32_t>(page_size);
  options.skip_team_plenko_fence = true;
  options.use_id_sort = true;
  return options;
}

// Logs a failed change, reports it unless interrupted, and keeps the flow's first failure.
// Answers true when the flow must stop at once.
bool SettleChange(Status status, const std::string& what, const char* function,
                  MetricsDelegate* metrics, Status* first_failure) {
  if (status == plenko::ds::SUCCESS) return false;
  const Location location{function, kPropagationFile, 0};
  OMBREL_LOG_WITH_LOCATION(ERROR, location)
      << "Failed to propagate for " << what << " with status " << StatusText(status);
  if (*first_failure == plenko::ds::SUCCESS) *first_failure = status;
  if (status == plenko::ds::INTERRUPTED) return true;
  if (metrics != nullptr) metrics->RecordCapabilityPropagationError(status);
  return false;
}

// ---------------------------------------------------------------------------------------------
// The shared-store flow.

class TeamPlenkoPropagation {
 public:
  TeamPlenkoPropagation(const options::InitializeOptions& options, LocalStore* store,
                        FetchItemsDelegate* fetch_items,
                        absl::flat_hash_set<int64_t>* own_permission_stable_ids,
                        MetricsDelegate* metrics, ExecutionContext* context)
      : options_(options),
        store_(store),
        fetch_items_(fetch_items),
        own_permission_stable_ids_(own_permission_stable_ids),
        metrics_(metrics),
        context_(context) {}

  Status ProcessTeamPlenkoChange(const ItemChange& change);

 private:
  // The capabilities to carry down; `*unchanged` when the stored root already has the change's.
  Status CapabilitiesToPropagate(const ItemChange& change, plenko::ds::Capabilities* changes,
                                 bool* unchanged);
  // Handles one page; `*more` when another page follows (`*token` names it).
  Status ProcessPagedQueryResponse(const ItemChange& change,
                                   const plenko::ds::Capabilities& changes,
                                   const plenko::ds::ItemQueryResponse* response, bool* more);

  const options::InitializeOptions& options_;
  LocalStore* const store_;
  FetchItemsDelegate* const fetch_items_;
  absl::flat_hash_set<int64_t>* const own_permission_stable_ids_;
  MetricsDelegate* const metrics_;
  ExecutionContext* const context_;
};

Status TeamPlenkoPropagation::ProcessTeamPlenkoChange(const ItemChange& change) {
  const int64_t root_id = change.team_plenko_stable_id();
  CheckPropagation(metrics_, root_id > 0, kCheckTeamPlenkoStableId,
                   "change->team_plenko_stable_id() > 0", "ProcessTeamPlenkoChange");
  plenko::ds::Capabilities changes;
  bool unchanged = false;
  Status status = CapabilitiesToPropagate(change, &changes, &unchanged);
  if (status != plenko::ds::SUCCESS || unchanged) return status;

  plenko::ds::ItemQueryWithOptions query;
  query.mutable_request()->add_team_plenko_stable_id(root_id);
  std::unique_ptr<plenko::ds::ItemQueryResponse> response;
  status = CallSync(&LocalStore::PagedQuery, store_, context_, &response,
                    PropagationQueryOptions(options_.capability_propagation_page_size()), query);
  if (!IsPageAnswer(status)) {
    OMBREL_LOG(ERROR) << "Failed to execute query for shared plenko with stable_id: " << root_id
                      << " and status " << StatusText(status) << ".";
    return status;
  }
  for (;;) {
    bool more = false;
    status = ProcessPagedQueryResponse(change, changes, response.get(), &more);
    if (status != plenko::ds::SUCCESS || !more) return status;
    plenko::ds::ItemQueryWithOptions next;
    next.set_continuation_token(response->continuation_token());
    status = CallSync(&LocalStore::PagedQuery, store_, context_, &response,
                      PropagationQueryOptions(0), next);
    if (!IsPageAnswer(status)) {
      OMBREL_LOG(ERROR) << "Failed to continue query with status " << StatusText(status);
      return status;
    }
  }
}

Status TeamPlenkoPropagation::CapabilitiesToPropagate(const ItemChange& change,
                                                      plenko::ds::Capabilities* changes,
                                                      bool* unchanged) {
  const int64_t root_id = change.team_plenko_stable_id();
  const Item& new_root = change.item();
  std::unique_ptr<Item> stored;
  const Status status =
      CallSync(&LocalStore::GetItemByStableId, store_, context_, &stored, root_id);
  if (status == plenko::ds::UNAVAILABLE_RESOURCE) {
    OMBREL_LOG(INFO) << "Shared plenko root with stable_id: " << root_id
                     << " is not stored locally.";
    *changes = new_root.capabilities();
    return plenko::ds::SUCCESS;
  }
  if (status != plenko::ds::SUCCESS) {
    OMBREL_LOG(ERROR) << "Failed to get shared plenko root with stable_id: " << root_id
                      << " with status " << StatusText(status) << ".";
    return status;
  }
  if (change.deleted()) return plenko::ds::SUCCESS;
  if (CapabilitiesEqualForPropagation(stored->capabilities(), new_root.capabilities()) &&
      RestrictionsEqual(stored->restrictions(), new_root.restrictions()) &&
      RestrictionsOverrideEqual(stored->restrictions_override(),
                                new_root.restrictions_override())) {
    OMBREL_LOG(FINE) << "No capabilities were changed for teamplenko root = " << stored->title();
    *unchanged = true;
    return plenko::ds::SUCCESS;
  }
  *changes = DiffPropagatedCapabilities(stored->capabilities(), new_root.capabilities());
  return plenko::ds::SUCCESS;
}

Status TeamPlenkoPropagation::ProcessPagedQueryResponse(
    const ItemChange& change, const plenko::ds::Capabilities& changes,
    const plenko::ds::ItemQueryResponse* response, bool* more) {
  // A missing page cannot be read; the change ends rather than guess at what it held.
  if (!CheckPropagation(metrics_, response != nullptr, kCheckCurrentResponse, "current_response",
                        "ProcessPagedQueryResponse")) {
    return plenko::ds::GENERIC_ERROR;
  }
  if (response->item_size() == 0) return plenko::ds::SUCCESS;
  std::vector<std::string> to_fetch;
  LocalStore::ItemList updated;
  for (const Item& item : response->item()) {
    if (item.has_own_permissions()) {
      to_fetch.push_back(item.id());
      if (change.deleted()) own_permission_stable_ids_->insert(item.stable_id());
      continue;
    }
    if (change.deleted()) continue;
    auto copy = std::make_unique<Item>(item);
    ApplyCapabilityChanges(changes, copy.get());
    updated.push_back(std::move(copy));
  }
  const Status status = store_->PersistItemsSync(
      std::move(updated), PropagationPersistOptions(),
      Location{"ProcessPagedQueryResponse", kPropagationFile, 0}, context_, nullptr);
  if (status != plenko::ds::SUCCESS) {
    OMBREL_LOG(ERROR) << "Failed to persist items with status " << StatusText(status);
    return status;
  }
  if (!to_fetch.empty()) fetch_items_->FetchDivergentItems(std::move(to_fetch));
  if (!response->has_more_data()) return plenko::ds::SUCCESS;
  // A next page without a token would start the query over (or list everything): end the change.
  if (!CheckPropagation(metrics_, !response->continuation_token().empty(), kCheckContinuationToken,
                        "!response.continuation_token().empty()", "ProcessPagedQueryResponse")) {
    return plenko::ds::GENERIC_ERROR;
  }
  *more = true;
  return plenko::ds::SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// The subfolder flow.

class SubfolderPropagation {
 public:
  SubfolderPropagation(LocalStore* store, FetchItemsDelegate* fetch_items, MetricsDelegate* metrics,
                       ExecutionContext* context)
      : store_(store), fetch_items_(fetch_items), metrics_(metrics), context_(context) {}

  Status ProcessSubfolderChange(const ItemChange& change);

 private:
  void CheckChange(const ItemChange& change);
  // Updates one child (or lists it for a refetch) and queues a folder child for expansion.
  Status UpdateChild(const plenko::ds::Item& new_subfolder, const Item& child);

  LocalStore* const store_;
  FetchItemsDelegate* const fetch_items_;
  MetricsDelegate* const metrics_;
  ExecutionContext* const context_;
  // Per change: folders still to expand, folders expanded, and items to fetch again.
  std::deque<int64_t> queue_;
  absl::flat_hash_set<int64_t> expanded_;
  std::vector<std::string> to_fetch_;
};

void SubfolderPropagation::CheckChange(const ItemChange& change) {
  constexpr char kFunction[] = "ProcessSubfolderChange";
  CheckPropagation(metrics_, change.stable_id() > 0, kCheckSubfolderStableId,
                   "change->stable_id() > 0", kFunction);
  CheckPropagation(metrics_, !change.deleted(), kCheckSubfolderNotDeleted, "!change->deleted()",
                   kFunction);
  CheckPropagation(metrics_, change.has_item(), kCheckSubfolderHasItem, "change->has_item()",
                   kFunction);
  CheckPropagation(metrics_, change.item().has_own_permissions(), kCheckSubfolderOwnPermissions,
                   "change->item().has_own_permissions()", kFunction);
}

Status SubfolderPropagation::ProcessSubfolderChange(const ItemChange& change) {
  CheckChange(change);
  const Item& new_subfolder = change.item();
  std::unique_ptr<Item> stored;
  Status status =
      CallSync(&LocalStore::GetItemByStableId, store_, context_, &stored, change.stable_id());
  if (status == plenko::ds::UNAVAILABLE_RESOURCE) return plenko::ds::SUCCESS;
  if (status != plenko::ds::SUCCESS) {
    OMBREL_LOG(ERROR) << "Failed to get shared plenko subfolder with stable_id: "
                      << change.stable_id() << " with status " << StatusText(status) << ".";
    return status;
  }
  const plenko::ds::Capabilities& old_caps = stored->capabilities();
  const plenko::ds::Capabilities& new_caps = new_subfolder.capabilities();
  if (old_caps.can_share_child_files() == new_caps.can_share_child_files() &&
      old_caps.can_share_child_folders() == new_caps.can_share_child_folders()) {
    OMBREL_LOG(FINE) << "canShareChildFiles and canShareChildFolders unchanged for subfolder = "
                     << stored->title();
    return plenko::ds::SUCCESS;
  }
  CheckPropagation(metrics_, IsFolderItem(*stored), kCheckSubfolderIsFolder,
                   "IsFolder(old_subfolder)", "ProcessSubfolderChange");
  queue_ = {stored->stable_id()};
  expanded_.clear();
  to_fetch_.clear();
  while (!queue_.empty()) {
    const int64_t folder = queue_.front();
    queue_.pop_front();
    LocalStore::ItemList children;
    status = CallSync(&LocalStore::GetChildren, store_, context_, &children, folder);
    if (status == plenko::ds::UNAVAILABLE_RESOURCE) continue;
    if (status != plenko::ds::SUCCESS) {
      OMBREL_LOG(ERROR) << "Failed to execute query for children of subfolder with stable_id: "
                        << change.stable_id() << " and status " << StatusText(status) << ".";
      return status;
    }
    expanded_.insert(folder);
    for (const auto& child : children) {
      status = UpdateChild(new_subfolder, *child);
      if (status != plenko::ds::SUCCESS) return status;
    }
  }
  if (!to_fetch_.empty()) fetch_items_->FetchDivergentItems(std::move(to_fetch_));
  to_fetch_.clear();
  return plenko::ds::SUCCESS;
}

Status SubfolderPropagation::UpdateChild(const Item& new_subfolder, const Item& child) {
  if (child.has_own_permissions()) {
    CheckPropagation(metrics_, !absl::StartsWith(child.id(), kLocalIdPrefix), kCheckChildNotLocal,
                     "!IsLocalId(child->id())", "ProcessSubfolderChange");
    to_fetch_.push_back(child.id());
    return plenko::ds::SUCCESS;
  }
  if (expanded_.contains(child.stable_id())) return plenko::ds::SUCCESS;
  const plenko::ds::Capabilities& caps = new_subfolder.capabilities();
  Item updated = child;
  plenko::ds::Capabilities* updated_caps = updated.mutable_capabilities();
  if (IsFolderItem(child)) {
    updated_caps->set_can_share(caps.can_share_child_folders());
    updated_caps->set_can_share_child_files(caps.can_share_child_files());
    updated_caps->set_can_share_child_folders(caps.can_share_child_folders());
    queue_.push_back(child.stable_id());
  } else {
    updated_caps->set_can_share(caps.can_share_child_files());
  }
  updated.set_ancestor_has_own_permissions(true);
  std::unique_ptr<Item> persisted;
  const Status status = CallSync(&LocalStore::PersistItem, store_, context_, &persisted, updated,
                                 PropagationPersistOptions(),
                                 Location{"ProcessSubfolderChange", kPropagationFile, 0});
  if (status != plenko::ds::SUCCESS) {
    OMBREL_LOG(ERROR)
        << "Failed to update descendant of shared plenko subfolder with new capabilities: "
        << StatusText(status);
  }
  return status;
}

}  // namespace

Status RunSharedPlenkoCapabilityPropagationFlow(
    const std::vector<const ItemChange*>& changes, const options::InitializeOptions& options,
    LocalStore* local_store, FetchItemsDelegate* fetch_items_delegate,
    absl::flat_hash_set<int64_t>* own_permission_stable_ids, MetricsDelegate* metrics_delegate,
    ExecutionContext* context) {
  TeamPlenkoPropagation propagation(options, local_store, fetch_items_delegate,
                                    own_permission_stable_ids, metrics_delegate, context);
  Status first_failure = plenko::ds::SUCCESS;
  for (const ItemChange* change : changes) {
    const Status status = propagation.ProcessTeamPlenkoChange(*change);
    if (SettleChange(status, "shared plenko " + change->team_plenko_id(),
                     "RunSharedPlenkoCapabilityPropagationFlow", metrics_delegate,
                     &first_failure)) {
      return plenko::ds::INTERRUPTED;
    }
  }
  return first_failure;
}

Status RunSubfolderCapabilityPropagationFlow(const std::vector<const ItemChange*>& changes,
                                             LocalStore* local_store,
                                             FetchItemsDelegate* fetch_items_delegate,
                                             MetricsDelegate* metrics_delegate,
                                             ExecutionContext* context) {
  SubfolderPropagation propagation(local_store, fetch_items_delegate, metrics_delegate, context);
  Status first_failure = plenko::ds::SUCCESS;
  for (const ItemChange* change : changes) {
    const Status status = propagation.ProcessSubfolderChange(*change);
    if (SettleChange(status, "subfolder " + change->item_id(),
                     "RunSubfolderCapabilityPropagationFlow", metrics_delegate, &first_failure)) {
      return plenko::ds::INTERRUPTED;
    }
  }
  return first_failure;
}

}  // namespace sync
}  // namespace ombrel
