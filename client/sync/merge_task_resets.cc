// The merge task's steps that bring the store's own state in line with what the merge was given,
// before the listed changes are applied: the cache reset the merge was started for, the queries the
// fetch answered (so that the store can answer them itself later), the cache type the fetch
// determined, the stored local-only properties of every listed item, and the sharing capabilities
// of shared-store subfolders with their own permissions, carried down to the items below them.
//
// A reset keeps the items that queued operations name: the local store keeps them stored, the
// content cache keeps their current content, since that may be the only copy of the user's work.

#include <utility>
#include <vector>

#include "client/base/execution_context.h"
#include "client/base/execution_context_util.h"
#include "client/base/logging.h"
#include "client/common/content_cache.h"
#include "client/common/item_util.h"
#include "client/common/metrics_delegate.h"
#include "client/common/structured_logger.h"
#include "client/sync/capability_propagation_flow.h"
#include "client/sync/local_store.h"
#include "client/sync/merge_task_impl.h"
#include "client/sync/operation_queue.h"
#include "client/sync/operation_util.h"

namespace ombrel {
namespace sync {

using plenko::ds::Item;
using plenko::ds::ItemChange;
using plenko::ds::Status;

namespace {

constexpr int64_t kCacheResetLogLevel = 3;
constexpr uint32_t kMergedLocalPropertiesCountCode = 0x5E160250;

void LogResetStepFailure(const char* message, Status status, const char* end = "") {
  OMBREL_LOG(ERROR) << message << "Status::" << plenko::ds::Status_Name(status) << end;
}

bool IsPinnedContentReset(const CacheResetOptions& options) {
  return options.has_eviction_type() && options.eviction_type() == PINNED;
}

// A folder inside a shared store, not its root, whose permissions are its own: its sharing
// capabilities govern the items below it.
bool IsSubfolderWithOwnPermissions(const ItemChange& change) {
  if (!change.has_item() || change.deleted()) return false;
  const Item& item = change.item();
  const bool in_shared_store = item.team_plenko_stable_id() > 0 || !item.team_plenko_id().empty();
  return in_shared_store && !IsTeamPlenkoRoot(item) && item.mime_type() == kFolderMimeType &&
         item.has_own_permissions();
}

}  // namespace

Status MergeTaskImpl::StoreCacheState(const OperationQueue& queue, ExecutionContext* context) {
  Status status = plenko::ds::SUCCESS;
  if (reset_local_store_ || cache_reset_options_.cache() == CONTENT) {
    status = PerformCacheResets(queue, context);
    if (status != plenko::ds::SUCCESS) {
      LogResetStepFailure("Failed to perform cache reset: ", status, ".");
      return status;
    }
  }
  status = StoreFenceQueries(context);
  if (status != plenko::ds::SUCCESS) return status;
  if (!cache_type_.has_value()) return plenko::ds::SUCCESS;
  status = CallSync0(&LocalStore::SetCacheType, local_store_, context, cache_type_.value());
  if (status != plenko::ds::SUCCESS) LogResetStepFailure("Failed to set cache type: ", status, ".");
  return status;
}

Status MergeTaskImpl::PerformCacheResets(const OperationQueue& queue, ExecutionContext* context) {
  OMBREL_LOG(INFO) << "Cache must be reset.";
  StructuredLogEntry entry;
  entry.set_type(StructuredLogEntry::CACHE_RESET);
  absl::flat_hash_set<int64_t> queued_stable_ids;
  // A reset of pinned content leaves items with queued uploads alone by itself. A store reset
  // keeps the items of queued operations whatever content reset was asked for with it: an
  // operation whose item is gone can neither be pushed nor reverted.
  if (reset_local_store_ || !IsPinnedContentReset(cache_reset_options_)) {
    CollectQueuedStableIds(queue, local_store_, &queued_stable_ids, context);
  }
  if (!reset_local_store_) {
    return ResetContentCache(queue, std::move(queued_stable_ids), &entry, context);
  }
  OMBREL_LOG(INFO) << "Local store must be reset.";
  entry.set_cache_reset_type(StructuredLogEntry::METADATA);
  LocalDataSource::ResetOptions options;
  options.delete_all_items = false;
  options.stable_ids_to_keep = std::move(queued_stable_ids);
  const Status status = CallSync0(&LocalStore::Reset, local_store_, context, std::move(options));
  LogCacheReset(&entry, status);
  return status;
}

Status MergeTaskImpl::ResetContentCache(const OperationQueue& queue,
                                        absl::flat_hash_set<int64_t> queued_stable_ids,
                                        StructuredLogEntry* entry, ExecutionContext* context) {
  OMBREL_LOG(INFO) << "Content cache must be reset.";
  entry->set_cache_reset_type(StructuredLogEntry::CONTENT);
  const EvictionType eviction_type = cache_reset_options_.eviction_type();
  if (eviction_type == EVICTION_TYPE_UNSPECIFIED) {
    OMBREL_LOG(INFO) << "Eviction type for content cache reset not specified. Will not perform a "
                        "reset.";
    return plenko::ds::INVALID_ARGUMENT;
  }
  Status status = plenko::ds::SUCCESS;
  if (eviction_type == PINNED) {
    entry->set_cache_eviction_type(StructuredLogEntry::PINNED);
    status = DeleteAndDownloadItems(queue, context);
    if (status != plenko::ds::SUCCESS) {
      OMBREL_LOG(ERROR) << "Could not perform content cache reset (pinned items).";
    }
    LogCacheReset(entry, status);
    return status;
  }
  entry->set_cache_eviction_type(StructuredLogEntry::EVICTABLE_FILES);
  status = PreserveQueuedContent(std::move(queued_stable_ids), context);
  ContentCache* cache = context_.content_cache;
  // Without a content cache there is no content to evict.
  if (status == plenko::ds::SUCCESS && cache != nullptr) {
    status = CallSync0(&ContentCache::ResetContentCache, cache, context, cache_reset_options_);
  }
  LogCacheReset(entry, status);
  return status;
}

Status MergeTaskImpl::PreserveQueuedContent(absl::flat_hash_set<int64_t> stable_ids,
                                            ExecutionContext* context) {
  if (stable_ids.empty()) return plenko::ds::SUCCESS;
  std::vector<Status> statuses;
  LocalStore::ItemList items;
  Status status = ReadItemsByStableId(std::move(stable_ids), &statuses, &items, context);
  for (size_t i = 0; status == plenko::ds::SUCCESS && i < items.size(); ++i) {
    // A queued deletion's item is gone from the store, and with it any content to keep.
    if (statuses[i] == plenko::ds::UNAVAILABLE_RESOURCE) continue;
    if (statuses[i] != plenko::ds::SUCCESS) {
      status = statuses[i];
    } else if (HasContentCacheId(*items[i])) {
      (*cache_reset_options_.mutable_items_to_preserve())[GetContentCacheId(*items[i])] =
          *items[i];
    }
  }
  if (status != plenko::ds::SUCCESS) {
    LogResetStepFailure("Failed to get item by stable ID: ", status, ".");
  }
  return status;
}

void MergeTaskImpl::LogCacheReset(StructuredLogEntry* entry, Status status) const {
  entry->set_status(status);
  if (context_.structured_logger != nullptr) {
    context_.structured_logger->LogLevel(kCacheResetLogLevel, *entry);
  }
}

Status MergeTaskImpl::StoreFenceQueries(ExecutionContext* context) {
  while (!fence_queries_.empty()) {
    const CompletedQuery query = std::move(fence_queries_.front());
    fence_queries_.pop_front();
    const Status status =
        CallSync0(&LocalStore::StoreQuery, local_store_, context, query.query, query.complete,
                  query.limit, fence_query_reset_counter_);
    // A query that could not be recorded is only answered from the cloud again later.
    if (status == plenko::ds::INTERRUPTED) {
      LogResetStepFailure("Failed to persist fence queries: ", status, ".");
      return status;
    }
  }
  return plenko::ds::SUCCESS;
}

Status MergeTaskImpl::MergeLocalOnlyPropertiesIntoCloudItems(ExecutionContext* context) {
  std::vector<ItemChange*> owners;
  LocalStore::ItemList items;
  for (std::unique_ptr<ItemChange>& change : cloud_changes_) {
    if (change->deleted() || !change->has_item()) continue;
    owners.push_back(change.get());
    items.push_back(std::unique_ptr<Item>(change->release_item()));
  }
  if (items.empty()) return plenko::ds::SUCCESS;
  LocalStore::ItemList merged;
  Status status =
      CallSync(&LocalStore::MergeLocalProperties, local_store_, context, &merged, std::move(items));
  if (status == plenko::ds::SUCCESS &&
      !OMBREL_CHECK_WITH_CODE(metrics_delegate_, merged.size() == owners.size(),
                              kMergedLocalPropertiesCountCode)) {
    status = plenko::ds::MERGE_TASK_ERROR;
  }
  if (status != plenko::ds::SUCCESS) {
    LogResetStepFailure("Failed to merge local-only properties into cloud items: ", status, ".");
    return status;
  }
  for (size_t i = 0; i < owners.size(); ++i) owners[i]->set_allocated_item(merged[i].release());
  return plenko::ds::SUCCESS;
}

Status MergeTaskImpl::ProcessSubfolders(ExecutionContext* context) {
  std::vector<const ItemChange*> subfolders;
  for (const std::unique_ptr<ItemChange>& change : cloud_changes_) {
    if (IsSubfolderWithOwnPermissions(*change)) subfolders.push_back(change.get());
  }
  if (subfolders.empty()) return plenko::ds::SUCCESS;
  const Status status = RunSubfolderCapabilityPropagationFlow(
      subfolders, local_store_, fetch_items_delegate_, metrics_delegate_, context);
  if (status != plenko::ds::SUCCESS && status != plenko::ds::INTERRUPTED) {
    LogResetStepFailure("Error in propagating capabilities for shared plenko subfolders: ", status);
  }
  return status;
}

}  // namespace sync
}  // namespace ombrel
