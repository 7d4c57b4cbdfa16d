// The post-start-up task: content protection, eviction, offline downloads and stale deletions.

#include "client/sync/post_init_task.h"

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "client/base/execution_context.h"
#include "client/base/execution_context_util.h"
#include "client/base/logging.h"
#include "client/common/content_cache.h"
#include "client/common/item_util.h"
#include "client/common/metrics_delegate.h"
#include "client/common/platform.h"
#include "client/sync/client_notification_target.h"
#include "client/sync/content_context_cache.h"
#include "client/sync/content_context_impl.h"
#include "client/sync/item_download_manager.h"
#include "client/sync/local_store.h"
#include "client/sync/notification_helper.h"
#include "client/sync/operation_queue.h"
#include "client/sync/pinning_util.h"
#include "client/sync/startup_check_codes.h"
#include "client/sync/transaction_helper.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::Item;
using plenko::ds::Status;
using StableIds = absl::flat_hash_set<int64_t>;

std::string PropertyKey(LocalPropertyKey key) { return GetLocalPropertyKeyName(key); }

// Milliseconds since `*start`, which moves on to now.
int64_t TakeLapMillis(std::chrono::steady_clock::time_point* start) {
  const auto now = std::chrono::steady_clock::now();
  const int64_t millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now - *start).count();
  *start = now;
  return millis;
}

// The bytes of an entry present in the cache; an entry the cache does not know holds none.
Status EntryUsage(ContentCache* cache, int64_t entry_id, int64_t* usage,
                  ExecutionContext* context) {
  *usage = 0;
  const Status status = CallSync(&ContentCache::GetEntryUsage, cache, context, usage, entry_id);
  if (status == plenko::ds::UNAVAILABLE_RESOURCE) {
    *usage = 0;
    return plenko::ds::SUCCESS;
  }
  return status;
}

// Whether the cache holds the whole content of a pinned item's head revision: through its open
// content context when it has one, else through its recorded entries of that revision. Content
// that only exists locally, and an item without cloud content, count as cached.
Status IsContentCached(const Item& item, const ContentContextCache& content_contexts,
                       ContentCache* cache, bool* cached, ExecutionContext* context) {
  *cached = true;
  if ((!item.has_head_revision_id() && !HasSwapStableId(item)) || HasLocalContentSize(item)) {
    return plenko::ds::SUCCESS;
  }
  int64_t usage = 0;
  if (std::shared_ptr<ContentContextImpl> open = content_contexts.Find(item.stable_id())) {
    if (open->HasLocalChanges()) return plenko::ds::SUCCESS;
    const Status status = EntryUsage(cache, open->content_cache_id, &usage, context);
    *cached = status == plenko::ds::SUCCESS && usage == open->revision_cloud_content_size;
    return status;
  }
  *cached = false;
  std::vector<LocalContentEntry> entries;
  LocalContentEntry current;
  if (LoadContentEntry(item, &current) == plenko::ds::SUCCESS) entries.push_back(current);
  for (LocalContentEntry& inactive : LoadLocalContentEntryList(item)) {
    entries.push_back(std::move(inactive));
  }
  for (const LocalContentEntry& entry : entries) {
    if (entry.id() <= 0 || entry.revision_id() != item.head_revision_id()) continue;
    const Status status = EntryUsage(cache, entry.id(), &usage, context);
    if (status != plenko::ds::SUCCESS) return status;
    if (usage == entry.revision_size()) {
      *cached = true;
      return plenko::ds::SUCCESS;
    }
  }
  return plenko::ds::SUCCESS;
}

// Deletes the items, with change records for the transaction's notifications (also with none).
Status DeleteItemsWithStableIds(const StableIds& stable_ids, LocalStore* local_store,
                                ExecutionContext* context) {
  std::vector<std::unique_ptr<MutateItemRequest>> requests;
  for (int64_t stable_id : stable_ids) {
    auto request = std::make_unique<MutateItemRequest>();
    request->set_type(MutateItemRequest::DELETE_ITEM);
    request->set_stable_id(stable_id);
    requests.push_back(std::move(request));
  }
  LocalStore::DeleteOptions options;
  options.send_notifications = true;
  return CallSync0(&LocalStore::DeleteItems, local_store, context, std::move(requests), options);
}

class PostInitTaskImpl : public SyncEngineTask {
 public:
  PostInitTaskImpl(TypeId type, PostInitTaskEnv env, options::InitializeOptions options)
      : type_(std::move(type)),
        env_(env),
        options_(std::move(options)),
        client_target_(env.client) {
    if (env_.metrics_delegate != nullptr) {
      env_.metrics_delegate->NoteLocation(OMBREL_LOCATION("PostInitTask"));
    }
  }

  void Run(Completion completion) override {
    env_.pool->Run(OMBREL_LOCATION("Run"), [this, completion = std::move(completion)](
                                               ExecutionContext* context) {
      const Status status = RunInternal(context);
      if (status != plenko::ds::SUCCESS) {
        OMBREL_LOG(ERROR) << "PostInitTask failed: Status::" << plenko::ds::Status_Name(status);
        if (env_.metrics_delegate != nullptr) {
          env_.metrics_delegate->RecordPostInitTaskError(status);
        }
      }
      context->CallAfterLeaving([status, completion] { completion(Result(status)); });
    });
  }

  const TypeId& GetTypeId() const override { return type_; }

 private:
  Status RunInternal(ExecutionContext* context);
  // Steps 1 and 2: locks the content of local-only and pinned items and schedules the downloads
  // of pinned files whose content is missing; collects the trashed local-only items.
  Status ProtectLocalContent(StableIds* trashed_local_only, ExecutionContext* context);
  Status ProtectLocalOnlyItems(StableIds* trashed_local_only, ExecutionContext* context);
  Status ProtectPinnedItems(ExecutionContext* context);
  // Reads the items named by `stable_ids`, skipping those that are gone, and hands each to
  // `visit`; the first other failure ends the walk.
  Status ForEachItemWithProperty(LocalPropertyKey key,
                                 const std::function<Status(const Item&)>& visit,
                                 ExecutionContext* context);
  Status RunInOwnTransaction(ExecutionContext* context, const TransactionHelper::Step& step);
  Status DeleteStaleItems(StableIds stable_ids, ExecutionContext* context);
  Status DeleteStaleContentCacheEntries(ExecutionContext* context);
  void Record(void (MetricsDelegate::*hook)(int64_t), int64_t value) {
    if (env_.metrics_delegate != nullptr) (env_.metrics_delegate->*hook)(value);
  }

  const TypeId type_;
  const PostInitTaskEnv env_;
  const options::InitializeOptions options_;
  ClientNotificationTarget client_target_;
};

Status PostInitTaskImpl::RunInternal(ExecutionContext* context) {
  auto lap = std::chrono::steady_clock::now();
  StableIds trashed_local_only;
  Status status = ProtectLocalContent(&trashed_local_only, context);
  if (status != plenko::ds::SUCCESS) {
    if (env_.metrics_delegate != nullptr) {
      env_.metrics_delegate->RecordContentCacheEvictionNotEnabled();
    }
    return status;
  }
  env_.content_cache->EnableEviction();
  Record(&MetricsDelegate::RecordLockPinnedAndLocalOnlyItemsTime, TakeLapMillis(&lap));

  status = RunInOwnTransaction(context, [this, &trashed_local_only](ExecutionContext* in) {
    return DeleteItemsWithStableIds(trashed_local_only, env_.local_store, in);
  });
  if (status != plenko::ds::SUCCESS) return status;
  Record(&MetricsDelegate::RecordDeleteTrashedLocalOnlyItemsTime, TakeLapMillis(&lap));

  StableIds marked;
  status = CallSync(&LocalStore::GetStableIdsByLocalPropertyKey, env_.local_store, context, &marked,
                    PropertyKey(LocalPropertyKey::DELETE_ITEM_ON_STARTUP));
  if (status != plenko::ds::SUCCESS) return status;
  status = RunInOwnTransaction(
      context, [this, &marked](ExecutionContext* in) { return DeleteStaleItems(marked, in); });
  if (status != plenko::ds::SUCCESS) return status;
  Record(&MetricsDelegate::RecordDeleteStaleItemsTime, TakeLapMillis(&lap));

  status = RunInOwnTransaction(
      context, [this](ExecutionContext* in) { return DeleteStaleContentCacheEntries(in); });
  if (status == plenko::ds::SUCCESS) {
    Record(&MetricsDelegate::RecordDeleteStaleContentCacheEntriesTime, TakeLapMillis(&lap));
  }
  return status;
}

Status PostInitTaskImpl::ProtectLocalContent(StableIds* trashed_local_only,
                                             ExecutionContext* context) {
  const Status status = ProtectLocalOnlyItems(trashed_local_only, context);
  if (status != plenko::ds::SUCCESS) return status;
  return ProtectPinnedItems(context);
}

Status PostInitTaskImpl::ForEachItemWithProperty(LocalPropertyKey key,
                                                 const std::function<Status(const Item&)>& visit,
                                                 ExecutionContext* context) {
  StableIds stable_ids;
  Status status = CallSync(&LocalStore::GetStableIdsByLocalPropertyKey, env_.local_store, context,
                           &stable_ids, PropertyKey(key));
  if (status != plenko::ds::SUCCESS) return status;
  for (int64_t stable_id : stable_ids) {
    std::unique_ptr<Item> item;
    status = CallSync(&LocalStore::GetItemByStableId, env_.local_store, context, &item, stable_id);
    if (status == plenko::ds::UNAVAILABLE_RESOURCE) continue;
    if (status != plenko::ds::SUCCESS) return status;
    status = visit(*item);
    if (status != plenko::ds::SUCCESS) return status;
  }
  return plenko::ds::SUCCESS;
}

Status PostInitTaskImpl::ProtectLocalOnlyItems(StableIds* trashed_local_only,
                                               ExecutionContext* context) {
  return ForEachItemWithProperty(
      LocalPropertyKey::DO_NOT_UPLOAD,
      [this, trashed_local_only](const Item& item) {
        const bool canceled = IsUploadCanceled(item);
        if (item.trashed() && !canceled) {
          trashed_local_only->insert(item.stable_id());
          return plenko::ds::SUCCESS;
        }
        if (!IsDoNotUpload(item)) return plenko::ds::SUCCESS;
        const int64_t entry_id = GetContentCacheId(item);
        if (entry_id > 0) env_.content_cache->LockEntry(entry_id);
        if (canceled && !item.trashed() && env_.platform != nullptr &&
            env_.platform->delegate != nullptr) {
          OMBREL_LOG(INFO) << "Restore the local trash step in cancel upload of "
                           << item.stable_id();
          env_.platform->delegate->RestoreLocalTrashStep(item.stable_id());
        }
        return plenko::ds::SUCCESS;
      },
      context);
}

Status PostInitTaskImpl::ProtectPinnedItems(ExecutionContext* context) {
  return ForEachItemWithProperty(
      LocalPropertyKey::PINNED,
      [this, context](const Item& item) {
        if (!IsPinned(item) || IsHostedDocument(item)) return plenko::ds::SUCCESS;
        if (item.trashed()) {
          if (item.file_size() > 0) {
            Record(&MetricsDelegate::RecordSkippedTrashedPinnedItemDownloadBytes, item.file_size());
          }
          return plenko::ds::SUCCESS;
        }
        PinContentCacheEntries(item, env_.content_cache, true);
        bool cached = true;
        const Status status =
            IsContentCached(item, *env_.content_contexts, env_.content_cache, &cached, context);
        if (status == plenko::ds::SUCCESS && !cached) {
          env_.item_download_manager->ScheduleDownload(item);
        }
        return status;
      },
      context);
}

Status PostInitTaskImpl::RunInOwnTransaction(ExecutionContext* context,
                                             const TransactionHelper::Step& step) {
  NotificationHelper notifications(&client_target_);
  TransactionHelper transaction(env_.local_store);
  return transaction.RunInTransaction(&notifications, context, step);
}

Status PostInitTaskImpl::DeleteStaleItems(StableIds stable_ids, ExecutionContext* context) {
  LocalStore* local_store = env_.local_store;
  OMBREL_CHECK_WITH_CODE(env_.metrics_delegate, local_store->transaction_in_progress(),
                         kCheckStaleItemsInTransaction);
  OperationQueue queue(options_);
  const Status status = OperationQueue::LoadSync(local_store, env_.activity_delegate,
                                                 env_.metrics_delegate, &queue, context);
  if (status != plenko::ds::SUCCESS) return status;
  // An item that still has queued work is needed until that work has been sent.
  absl::erase_if(stable_ids,
                 [&queue](int64_t stable_id) { return queue.HasOperationsForStableId(stable_id); });
  local_store->SetOperationQueue(std::move(queue));
  return DeleteItemsWithStableIds(stable_ids, local_store, context);
}

Status PostInitTaskImpl::DeleteStaleContentCacheEntries(ExecutionContext* context) {
  LocalStore* local_store = env_.local_store;
  LocalStore::ItemList deleted;
  Status status =
      CallSync(&LocalStore::TakePermanentlyDeletedItems, local_store, context, &deleted);
  if (status != plenko::ds::SUCCESS) return status;
  StableIds entry_ids;
  for (const auto& item : deleted) {
    if (GetContentCacheId(*item) > 0) entry_ids.insert(GetContentCacheId(*item));
  }
  const std::string stale_key = PropertyKey(LocalPropertyKey::STALE_REVISION_ID);
  status = ForEachItemWithProperty(
      LocalPropertyKey::STALE_REVISION_ID,
      [this, &entry_ids, &stale_key](const Item& item) {
        std::string revision_id;
        if (!GetContentRevisionId(item, &revision_id)) return plenko::ds::SUCCESS;
        const int64_t entry_id = GetContentCacheId(item);
        // An entry id of 0 names no entry; the cache must never be asked to delete it.
        if (!OMBREL_CHECK_WITH_CODE(env_.metrics_delegate, entry_id > 0,
                                    kCheckStaleRevisionEntryId)) {
          return plenko::ds::SUCCESS;
        }
        if (FindLocalOnlyProperty(stale_key, item)->string_value() == revision_id) {
          entry_ids.insert(entry_id);
        }
        return plenko::ds::SUCCESS;
      },
      context);
  if (status != plenko::ds::SUCCESS) return status;
  env_.content_cache->ScheduleDeleteWithCallbacks(entry_ids, {});
  return plenko::ds::SUCCESS;
}

}  // namespace

std::unique_ptr<SyncEngineTask> CreatePostInitTaskImpl(SyncEngineTask::TypeId type,
                                                       PostInitTaskEnv env,
                                                       options::InitializeOptions options) {
  return std::make_unique<PostInitTaskImpl>(std::move(type), env, std::move(options));
}

}  // namespace sync
}  // namespace ombrel
