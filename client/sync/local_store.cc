#include "client/sync/local_store.h"

#include <cstdlib>
#include <utility>

#include "client/base/execution_context.h"
#include "client/base/execution_context_util.h"
#include "client/base/logging.h"
#include "client/base/task_executor.h"
#include "client/common/metrics_delegate.h"
#include "client/sync/local_store_post.h"
#include "client/sync/local_store_walks.h"
#include "client/sync/notification_helper.h"

namespace ombrel {
namespace sync {

using plenko::ds::Item;
using plenko::ds::Status;
using internal::Hold;
using internal::PostOnce;

LocalStore::Transaction::~Transaction() {
  if (ended_ || store_->shutting_down_) return;
  // An open data-source transaction that nobody can end blocks every later one: stop here, where
  // the owner that dropped it is still on the stack.
  OMBREL_LOG(ERROR) << "Transaction " << id_ << " destroyed without commit or rollback";
  std::abort();
}

Status LocalStore::Transaction::Commit(ExecutionContext* context) {
  ended_ = true;
  return store_->CommitTransaction(id_, context);
}

Status LocalStore::Transaction::Rollback(ExecutionContext* context) {
  ended_ = true;
  return store_->RollbackTransaction(id_, context);
}

LocalStore::LocalStore(Platform* platform, TaskExecutor* task_executor,
                       LocalDataSource* local_data_source, StructuredLogger* structured_logger,
                       MetricsDelegate* metrics_delegate)
    : OperationQueueHost(local_data_source, task_executor),
      platform_(platform),
      task_executor_(task_executor),
      local_data_source_(local_data_source),
      structured_logger_(structured_logger),
      metrics_delegate_(metrics_delegate) {}

LocalStore::~LocalStore() = default;

void LocalStore::Initialize(const options::InitializeOptions& options,
                            ItemChangedCallback item_changed) {
  if (metrics_delegate_ != nullptr) metrics_delegate_->NoteLocation(OMBREL_FROM_HERE);
  options_ = options;
  item_changed_callback_ = std::move(item_changed);
}

void LocalStore::DropCaches() {
  folder_parent_map_.reset();
  DropParkedOperationQueue();
}

// ---------------------------------------------------------------------------------------------
// Transactions.

void LocalStore::BeginTransaction(NotificationHelper* helper,
                                  const TransactionCallback& callback) {
  if (transaction_in_progress_) {
    pending_transactions_.push_back(PendingTransaction{helper, callback});
    return;
  }
  transaction_in_progress_ = true;
  std::weak_ptr<bool> alive = alive_;
  local_data_source_->BeginTransaction(
      [this, alive, helper, callback](Status status, int64_t transaction_id) {
        if (alive.expired()) return;
        OnTransactionBegun(helper, callback, status, transaction_id);
      });
}

void LocalStore::OnTransactionBegun(NotificationHelper* helper,
                                    const TransactionCallback& callback, Status status,
                                    int64_t transaction_id) {
  std::unique_ptr<Transaction> transaction;
  if (status == plenko::ds::SUCCESS) {
    notification_helper_ = helper;
    transaction.reset(new Transaction(this, transaction_id));
  } else {
    DropCaches();
  }
  callback(status, std::move(transaction));
  if (status != plenko::ds::SUCCESS) OnTransactionEnded();
}

Status LocalStore::CommitTransaction(int64_t transaction_id, ExecutionContext* context) {
  const Status status = CallSync0(&LocalDataSource::CommitTransaction, local_data_source_,
                                  context, transaction_id);
  if (status == plenko::ds::INTERRUPTED) return status;
  if (status == plenko::ds::SUCCESS) {
    if (notification_helper_ != nullptr) {
      NotificationHelper* helper = notification_helper_;
      // Observers run on the executor's own stack, not inside the committing task's context.
      context->CallOutsideContext(OMBREL_FROM_HERE, [helper] { helper->SendNotifications(); });
    }
  } else {
    DropCaches();
  }
  notification_helper_ = nullptr;
  OnTransactionEnded();
  return status;
}

Status LocalStore::RollbackTransaction(int64_t transaction_id, ExecutionContext* context) {
  const Status status = CallSync0(&LocalDataSource::RollbackTransaction, local_data_source_,
                                  context, transaction_id);
  if (status == plenko::ds::INTERRUPTED) return status;
  DropCaches();
  notification_helper_ = nullptr;
  OnTransactionEnded();
  return status;
}

void LocalStore::CancelPendingTransactions() {
  std::deque<PendingTransaction> pending = std::move(pending_transactions_);
  pending_transactions_.clear();
  for (PendingTransaction& request : pending) request.callback(plenko::ds::CANCELLED, nullptr);
}

void LocalStore::OnTransactionEnded() {
  if (pending_transactions_.empty()) {
    transaction_in_progress_ = false;
    return;
  }
  // The next request starts from a fresh task, never inside the commit or rollback that ended
  // this one; requests arriving meanwhile queue behind the waiting ones.
  std::weak_ptr<bool> alive = alive_;
  task_executor_->PostTask(OMBREL_FROM_HERE, [this, alive] {
    if (alive.expired()) return;
    transaction_in_progress_ = false;
    if (pending_transactions_.empty()) return;
    PendingTransaction next = std::move(pending_transactions_.front());
    pending_transactions_.pop_front();
    BeginTransaction(next.helper, next.callback);
  });
}

Status LocalStore::ScheduleWorkSync(const Location& location, ExecutionContext* context,
                                    const std::function<Status()>& work) {
  if (context->IsInterrupted()) return plenko::ds::INTERRUPTED;
  auto wait = std::make_shared<ombrel::internal::SyncWait>(context);
  auto resume = resume_functions::Resume0(wait);
  TaskExecutor* executor = task_executor_;
  local_data_source_->ScheduleWork(
      [work, resume, executor, location] {
        const Status status = work();
        executor->PostTask(location, [resume, status] { resume(status); });
      },
      location);
  return wait->Wait(location);
}

// ---------------------------------------------------------------------------------------------
// Resets and forwards.

void LocalStore::Reset(LocalDataSource::ResetOptions options, const StatusCallback& callback) {
  std::weak_ptr<bool> alive = alive_;
  local_data_source_->Reset(std::move(options), [this, alive, callback](Status status) {
    if (!alive.expired()) folder_parent_map_.reset();
    callback(status);
  });
}

void LocalStore::ResetSharedPlenkos(const LocalDataSource::SharedPlenkosResetOptions& options,
                                    StatusCallback callback) {
  std::weak_ptr<bool> alive = alive_;
  TaskExecutor* executor = task_executor_;
  const Location location = OMBREL_FROM_HERE;
  local_data_source_->ResetSharedPlenkos(
      options, [this, alive, executor, location, callback = std::move(callback)](
                   Status status,
                   std::vector<std::unique_ptr<plenko::ds::ItemChange>> changes) mutable {
        PostOnce(executor, location,
                 [this, alive, callback, status, changes = std::move(changes)]() mutable {
                   if (!alive.expired() && !changes.empty()) {
                     // Removed items must be announced: without a helper there is no one to
                     // tell, which is a caller's fault worth reporting rather than a crash.
                     if (OMBREL_CHECK_WITH_CODE(metrics_delegate_, notification_helper_,
                                                1148203577u)) {
                       notification_helper_->AddChanges(std::move(changes));
                     }
                   }
                   callback(status);
                 });
      });
}

void LocalStore::CreateIndexes(StatusCallback callback) {
  std::weak_ptr<bool> alive = alive_;
  local_data_source_->CreateIndexes([this, alive, callback](Status status) {
    if (!alive.expired() && status == plenko::ds::SUCCESS) indexes_present_ = true;
    callback(status);
  });
}

void LocalStore::DropIndexes(StatusCallback callback) {
  std::weak_ptr<bool> alive = alive_;
  local_data_source_->DropIndexes([this, alive, callback](Status status) {
    if (!alive.expired() && status == plenko::ds::SUCCESS) indexes_present_ = false;
    callback(status);
  });
}

void LocalStore::GetItemIds(
    std::vector<int64_t> stable_ids,
    std::function<void(Status, absl::flat_hash_map<int64_t, std::string>)> callback) {
  local_data_source_->GetItemIds(std::make_unique<std::vector<int64_t>>(std::move(stable_ids)),
                                 std::move(callback));
}

void LocalStore::GetMappedCloudId(int64_t stable_id,
                                  std::function<void(Status, std::string)> callback) {
  local_data_source_->GetMappedCloudId(stable_id, std::move(callback));
}

void LocalStore::StoreQuery(const plenko::ds::ItemQueryRequest& request, bool complete,
                            int32_t size, int32_t starting_reset_counter,
                            StatusCallback callback) {
  local_data_source_->StoreQuery(request, complete, size, starting_reset_counter,
                                 std::move(callback));
}

void LocalStore::SetCacheType(CachedCorpusType cache_type, StatusCallback callback) {
  local_data_source_->SetCacheType(cache_type, std::move(callback));
}

void LocalStore::MergeStableIds(std::vector<std::string> item_ids,
                                std::function<void(Status, std::vector<int64_t>)> callback) {
  local_data_source_->MergeStableIds(
      std::make_unique<std::vector<std::string>>(std::move(item_ids)), std::move(callback));
}

void LocalStore::IncrementLocalCounterByDelta(int64_t delta,
                                              std::function<void(Status, int64_t)> callback) {
  local_data_source_->IncrementLocalCounter(delta, std::move(callback));
}

void LocalStore::GetLargestChangeId(std::function<void(Status, int64_t)> callback) {
  local_data_source_->GetLargestChangeId(std::move(callback));
}

void LocalStore::SetLargestChangeId(int64_t change_id, StatusCallback callback) {
  local_data_source_->SetLargestChangeId(change_id, std::move(callback));
}

void LocalStore::MergeStableIdsIntoCloudChanges(
    LocalDataSource::ItemChanges changes,
    std::function<void(Status, LocalDataSource::ItemChanges)> callback) {
  local_data_source_->MergeStableIdsIntoCloudChanges(std::move(changes), std::move(callback));
}

void LocalStore::MergeStableIdsIntoWorkspaceCloudChanges(
    LocalDataSource::WorkspaceChanges changes,
    std::function<void(Status, LocalDataSource::WorkspaceChanges)> callback) {
  local_data_source_->MergeStableIdsIntoWorkspaceCloudChanges(std::move(changes),
                                                              std::move(callback));
}

void LocalStore::ListWorkspaces(
    const plenko::ds::WorkspaceQueryRequest& request,
    std::function<void(std::unique_ptr<plenko::ds::WorkspaceQueryResponse>)> callback) {
  local_data_source_->ListWorkspaces(request, std::move(callback));
}

void LocalStore::ListTeamPlenkos(const plenko::ds::TeamPlenkoQueryRequest& request,
                                 LocalDataSource::ItemQueryCallback callback) {
  local_data_source_->ListTeamPlenkos(request, std::move(callback));
}

void LocalStore::PagedQuery(const LocalQueryOptions& options,
                            const plenko::ds::ItemQueryWithOptions& request,
                            LocalDataSource::ItemQueryCallback callback) {
  local_data_source_->PagedQuery(options, request, std::move(callback));
}

void LocalStore::ListTeamPlenkoIdsByMostRecentlyUsed(
    size_t count,
    std::function<void(Status, std::vector<LocalDataSource::LastUsedTeamPlenko>)> callback) {
  local_data_source_->ListTeamPlenkoIdsByMostRecentlyUsed(count, std::move(callback));
}

void LocalStore::GetTeamPlenkosCacheState(std::function<void(Status, RootsCacheState)> callback) {
  local_data_source_->GetTeamPlenkosCacheState(std::move(callback));
}

void LocalStore::GetMissingPinnedItemIds(
    std::function<void(Status, std::set<std::string>)> callback) {
  local_data_source_->GetMissingPinnedItemIds(std::move(callback));
}

void LocalStore::GetRootId(std::function<void(Status, std::string)> callback) {
  local_data_source_->GetRootId(std::move(callback));
}

void LocalStore::SetRootId(const std::string& root_id, StatusCallback callback) {
  local_data_source_->SetRootId(root_id, std::move(callback));
}

void LocalStore::MarkStableIdAsLocal(int64_t stable_id, bool is_local, StatusCallback callback) {
  local_data_source_->MarkStableIdAsLocal(stable_id, is_local, std::move(callback));
}

void LocalStore::TakePrefetchedCloudIds(
    const plenko::ds::GenerateIdsRequest& request,
    std::function<void(std::unique_ptr<plenko::ds::GenerateIdsResponse>)> callback) {
  local_data_source_->TakePrefetchedCloudIds(request, std::move(callback));
}

void LocalStore::PersistPrefetchedCloudIds(std::vector<std::string> cloud_ids,
                                           plenko::ds::GenerateIdsRequest::Type type,
                                           StatusCallback callback) {
  local_data_source_->PersistPrefetchedCloudIds(
      std::make_unique<std::vector<std::string>>(std::move(cloud_ids)), type, std::move(callback));
}

void LocalStore::PersistStableIdToItemIdMappings(
    absl::flat_hash_map<int64_t, std::string> mappings, StatusCallback callback) {
  local_data_source_->PersistStableIdToItemIdMappings(
      std::make_unique<absl::flat_hash_map<int64_t, std::string>>(std::move(mappings)),
      std::move(callback));
}

void LocalStore::ClearStableIdCloudIdMapping(int64_t stable_id, StatusCallback callback) {
  local_data_source_->ClearStableIdCloudIdMapping(stable_id, std::move(callback));
}

void LocalStore::SetTeamPlenkosCacheState(RootsCacheState state, StatusCallback callback) {
  local_data_source_->SetTeamPlenkosCacheState(state, std::move(callback));
}

void LocalStore::GetCorpusLocalProperty(
    const std::string& key,
    std::function<void(Status, plenko::ds::LocalOnlyProperty)> callback) {
  local_data_source_->GetCorpusLocalProperty(key, std::move(callback));
}

void LocalStore::PersistCorpusLocalProperty(const plenko::ds::LocalOnlyProperty& property,
                                            StatusCallback callback) {
  local_data_source_->PersistCorpusLocalProperty(property, std::move(callback));
}

void LocalStore::GetStableIdsByLocalPropertyKey(
    const std::string& key, std::function<void(Status, absl::flat_hash_set<int64_t>)> callback) {
  local_data_source_->GetStableIdsByLocalPropertyKey(key, std::move(callback));
}

void LocalStore::TakePermanentlyDeletedItems(ItemsCallback callback) {
  local_data_source_->TakePermanentlyDeletedItems(std::move(callback));
}

// ---------------------------------------------------------------------------------------------
// Reads.

void LocalStore::ScheduleItemRead(const Location& location,
                                  std::function<Status(LocalDataSource*, Item*)> read,
                                  ItemCallback callback) {
  LocalDataSource* data_source = local_data_source_;
  TaskExecutor* executor = task_executor_;
  data_source->ScheduleWork(
      [data_source, executor, location, read, callback] {
        auto item = std::make_unique<Item>();
        const Status status = read(data_source, item.get());
        PostOnce(executor, location, [callback, status, item = std::move(item)]() mutable {
          callback(status, std::move(item));
        });
      },
      location);
}

void LocalStore::GetItem(const std::string& item_id, ItemCallback callback) {
  ScheduleItemRead(
      OMBREL_FROM_HERE,
      [item_id](LocalDataSource* source, Item* item) { return source->GetItem(item_id, item); },
      std::move(callback));
}

void LocalStore::GetItemByStableId(int64_t stable_id, ItemCallback callback) {
  ScheduleItemRead(OMBREL_FROM_HERE,
                   [stable_id](LocalDataSource* source, Item* item) {
                     return source->GetItemByStableId(stable_id, item);
                   },
                   std::move(callback));
}

void LocalStore::GetItemsByStableId(
    absl::flat_hash_set<int64_t> stable_ids,
    std::function<void(std::vector<Status>, ItemList)> callback) {
  LocalDataSource* data_source = local_data_source_;
  TaskExecutor* executor = task_executor_;
  const Location location = OMBREL_FROM_HERE;
  auto ids = Hold(std::move(stable_ids));
  data_source->ScheduleWork(
      [data_source, executor, location, ids, callback] {
        std::vector<Status> statuses;
        ItemList items;
        for (int64_t stable_id : *ids) {
          items.push_back(std::make_unique<Item>());
          Item* item = items.back().get();
          const Status status = data_source->GetItemByStableId(stable_id, item);
          // An empty item names the id that failed.
          if (status != plenko::ds::SUCCESS) item->set_stable_id(stable_id);
          statuses.push_back(status);
        }
        PostOnce(executor, location,
                 [callback, statuses = std::move(statuses), items = std::move(items)]() mutable {
                   callback(std::move(statuses), std::move(items));
                 });
      },
      location);
}

void LocalStore::GetItemsByStableIdAdapter(
    absl::flat_hash_set<int64_t> stable_ids,
    std::function<void(Status, StableIdItems)> callback) {
  GetItemsByStableId(std::move(stable_ids),
                     [callback = std::move(callback)](std::vector<Status> statuses,
                                                      ItemList items) {
                       callback(plenko::ds::SUCCESS,
                                StableIdItems{std::move(statuses), std::move(items)});
                     });
}

void LocalStore::GetChildren(int64_t parent_stable_id, const ItemsCallback& callback) {
  local_data_source_->GetChildren(
      parent_stable_id, [callback](Status status, std::vector<Item> children) {
        ItemList items;
        items.reserve(children.size());
        for (Item& child : children) items.push_back(std::make_unique<Item>(std::move(child)));
        callback(status, std::move(items));
      });
}

void LocalStore::GetFolderParentMap(const FolderParentMapCallback& callback) {
  if (folder_parent_map_ != nullptr) {
    callback(plenko::ds::SUCCESS, folder_parent_map_);
    return;
  }
  LocalDataSource* data_source = local_data_source_;
  TaskExecutor* executor = task_executor_;
  const Location location = OMBREL_FROM_HERE;
  std::weak_ptr<bool> alive = alive_;
  auto reply = [this, alive, callback](Status status, std::shared_ptr<FolderParentMap> map) {
    // Only a complete map is cached: a partial one would serve later queue loads with missing
    // ancestry (and links) under a SUCCESS answer until the next rollback.
    if (!alive.expired() && status == plenko::ds::SUCCESS) folder_parent_map_ = map;
    callback(status, std::move(map));
  };
  data_source->ScheduleWork(
      [data_source, executor, location, reply] {
        auto map = std::make_shared<FolderParentMap>();
        const Status status = data_source->GetFolderParentMap(map.get());
        executor->PostTask(location, [reply, status, map] { reply(status, map); });
      },
      location);
}

void LocalStore::ScheduleItemListRead(const Location& location,
                                      std::function<Status(LocalDataSource*, ItemList*)> read,
                                      ItemsCallback callback) {
  LocalDataSource* data_source = local_data_source_;
  TaskExecutor* executor = task_executor_;
  data_source->ScheduleWork(
      [data_source, executor, location, read, callback] {
        ItemList items;
        const Status status = read(data_source, &items);
        PostOnce(executor, location, [callback, status, items = std::move(items)]() mutable {
          callback(status, std::move(items));
        });
      },
      location);
}

void LocalStore::GetAllTeamPlenkos(ItemsCallback callback) {
  ScheduleItemListRead(
      OMBREL_FROM_HERE,
      [](LocalDataSource* source, ItemList* out) { return source->GetAllTeamPlenkos(out); },
      std::move(callback));
}

void LocalStore::GetAllMachineRoots(ItemsCallback callback) {
  ScheduleItemListRead(
      OMBREL_FROM_HERE,
      [](LocalDataSource* source, ItemList* out) { return source->GetAllMachineRoots(out); },
      std::move(callback));
}

void LocalStore::GetAllExternalMediaRoots(ItemsCallback callback) {
  ScheduleItemListRead(
      OMBREL_FROM_HERE,
      [](LocalDataSource* source, ItemList* out) { return source->GetAllExternalMediaRoots(out); },
      std::move(callback));
}

void LocalStore::GetAllArbitrarySyncFolders(ItemsCallback callback) {
  ScheduleItemListRead(OMBREL_FROM_HERE,
                       [](LocalDataSource* source, ItemList* out) {
                         return source->GetAllArbitrarySyncFolders(out);
                       },
                       std::move(callback));
}

void LocalStore::GetItemsForSubscriptionTask(ItemsCallback callback) {
  ScheduleItemListRead(OMBREL_FROM_HERE,
                       [](LocalDataSource* source, ItemList* out) {
                         return source->GetItemsForSubscriptionTask(out);
                       },
                       std::move(callback));
}

void LocalStore::GetAllShortcutTargetStableIds(
    std::function<void(Status, absl::flat_hash_set<int64_t>)> callback) {
  LocalDataSource* data_source = local_data_source_;
  TaskExecutor* executor = task_executor_;
  const Location location = OMBREL_FROM_HERE;
  data_source->ScheduleWork(
      [data_source, executor, location, callback] {
        absl::flat_hash_set<int64_t> ids;
        const Status status = data_source->GetAllShortcutTargetStableIds(&ids);
        PostOnce(executor, location, [callback, status, ids = std::move(ids)]() mutable {
          callback(status, std::move(ids));
        });
      },
      location);
}

void LocalStore::GetDescendants(const Item& root,
                                std::function<void(Status, std::vector<int64_t>)> callback) {
  LocalDataSource* data_source = local_data_source_;
  TaskExecutor* executor = task_executor_;
  const Location location = OMBREL_FROM_HERE;
  const int64_t root_id = root.stable_id();
  data_source->ScheduleWork(
      [data_source, executor, location, root_id, callback] {
        std::vector<int64_t> descendants;
        ChildrenCache cache;
        const Status status = VisitDescendants(
            root_id,
            [data_source](int64_t id, std::vector<int64_t>* out) {
              return data_source->GetChildStableIds(id, out);
            },
            [&descendants](int64_t id) {
              descendants.push_back(id);
              return plenko::ds::SUCCESS;
            },
            &cache);
        PostOnce(executor, location,
                 [callback, status, descendants = std::move(descendants)]() mutable {
                   callback(status, std::move(descendants));
                 });
      },
      location);
}

}  // namespace sync
}  // namespace ombrel
