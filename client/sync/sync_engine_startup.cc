// How the sync engine starts and resets its cache. Start-up runs as a chain of tasks that the
// blocking table keeps in order: the init task (retried), the post-init task, the start-up fetch,
// then a merge and the pushes; the push and activity-log timers start once the init task has
// succeeded. The local store's pin handler, installed here, keeps the client, the content cache,
// the downloads and the subscriptions in step with pin changes.

#include <memory>
#include <string>
#include <utility>

#include "client/base/logging.h"
#include "client/common/content_cache.h"
#include "client/common/item_util.h"
#include "client/common/metrics_delegate.h"
#include "client/common/structured_logger.h"
#include "client/common/sync_engine_client.h"
#include "client/sync/fetch_content_task.h"
#include "client/sync/pinning_util.h"
#include "client/sync/sync_engine_check_codes.h"
#include "client/sync/sync_engine_impl.h"
#include "google/protobuf/text_format.h"

namespace ombrel {
namespace sync {

using plenko::ds::Status;

namespace {

constexpr int64_t kInitTaskAttempts = 3;
constexpr absl::Duration kDefaultPushInterval = absl::Seconds(30);
constexpr absl::Duration kActivityLogInterval = absl::Seconds(1200);
constexpr absl::Duration kThumbnailMaxQueueTime = absl::Seconds(600);
// The level at which the start-up outcome enters the structured log.
constexpr int64_t kInitStructuredLogLevel = 3;

// The caller's callback, preceded by a structured-log entry of the start-up outcome.
SyncEngine::StatusCallback LogInitOutcome(StructuredLogger* logger,
                                          SyncEngine::StatusCallback callback) {
  return [logger, callback = std::move(callback)](Status status) {
    if (logger != nullptr) {
      StructuredLogEntry entry;
      entry.set_type(StructuredLogEntry::SYNC_ENGINE_INIT);
      entry.set_status(status);
      logger->LogLevel(kInitStructuredLogLevel, std::move(entry));
    }
    callback(status);
  };
}

// A reset names one cache; only a content reset selects items, and never both ways at once.
bool IsValidCacheReset(const CacheResetOptions& options) {
  if (!options.has_cache() || options.cache() == CACHE_UNSPECIFIED) {
    return false;
  }
  const bool selects_items = options.has_eviction_type() || options.items_to_evict_size() > 0 ||
                             !options.items_to_preserve().empty();
  if (options.cache() != CONTENT && selects_items) return false;
  return options.items_to_evict_size() == 0 || options.items_to_preserve().empty();
}

std::string ActivityStateText(const SyncEngineActivityState& state) {
  std::string text;
  google::protobuf::TextFormat::PrintToString(state, &text);
  return text;
}

}  // namespace

SyncEngineTask::Completion SyncEngineImpl::MakeSyncEngineTaskCallback(StatusCallback callback) {
  return [callback = std::move(callback)](SyncEngineTask::Result result) {
    callback(result.status);
  };
}

void SyncEngineImpl::Initialize(const options::InitializeOptions& options,
                                StatusCallback callback) {
  callback = LogInitOutcome(structured_logger_, std::move(callback));
  ApplyOptions(options);
  item_download_manager_->SetLimit(options_.max_concurrent_downloads());
  thumbnail_download_manager_->SetLimit(options_.max_thumbnail_concurrent_downloads());
  thumbnail_download_manager_->SetMaxQueueTime(kThumbnailMaxQueueTime);
  fetch_content_heuristics_->set_cancel_multiplier(
      options_.fetch_content_bytes_before_cancel_multiplier());
  std::weak_ptr<bool> alive = alive_;
  local_store_->Initialize(options_, [this, alive](const plenko::ds::Item& item, bool pinned) {
    // The store posts this to the executor, where it may arrive after the engine is gone.
    if (!alive.expired()) OnPinnedStateChanged(item, pinned);
  });
  Status cloud_status = plenko::ds::INTERRUPTED;
  cloud_store_->Initialize(options_, {}, false, platform_, upload_tracker_, structured_logger_,
                           std::shared_ptr<TaskExecutor>(executor_, [](TaskExecutor*) {}), nullptr,
                           [&cloud_status](Status status) { cloud_status = status; });
  if (cloud_status != plenko::ds::SUCCESS) {
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, false, kCheckCloudStoreInitialized);
    callback(cloud_status);
    return;
  }
  RetryableTaskContext context;
  context.max_attempts = kInitTaskAttempts;
  context.backoff_timer = GetBackoffTimer(types_.init);
  RunInitTaskWithContext(std::move(callback), context);
}

void SyncEngineImpl::RunInitTaskWithContext(StatusCallback callback,
                                            RetryableTaskContext context) {
  std::weak_ptr<bool> alive = alive_;
  RetryClosureFactory retry = MakeRetryClosureFactory(
      [this, callback](RetryableTaskContext next) { RunInitTaskWithContext(callback, next); });
  task_manager_->AddTask(
      TaskManager::kMergeWithLast, absl::ZeroDuration(),
      task_factory_->CreateInitTask(types_.init, &task_context_, upload_tracker_, &options_),
      MakeRetryableTaskCompletion(context, std::move(retry),
                                  [this, alive, callback](SyncEngineTask::Result result) {
                                    OnInitializeComplete(alive, callback, std::move(result));
                                  }));
}

void SyncEngineImpl::OnInitializeComplete(const std::weak_ptr<bool>& alive,
                                          const StatusCallback& callback,
                                          SyncEngineTask::Result result) {
  // The caller hears first; it may destroy the engine.
  callback(result.status);
  if (result.status != plenko::ds::SUCCESS) return;
  if (alive.expired()) {
    OMBREL_LOG(ERROR) << "Sync engine destroyed after completion callback.";
    return;
  }
  task_context_.options = options_;
  if (thumbnail_cache_ != nullptr) thumbnail_cache_->EnableEviction();
  StartTimers();
  RunPostInitTask();
}

void SyncEngineImpl::StartTimers() {
  const absl::Duration push_interval =
      options_.has_schedule_push_task_interval_msec()
          ? absl::Milliseconds(options_.schedule_push_task_interval_msec())
          : kDefaultPushInterval;
  OMBREL_LOG(INFO) << "Starting repeating push task timer with interval "
                   << absl::ToInt64Milliseconds(push_interval) << "ms";
  repeating_push_timer_.StartWithImmediateRun(push_interval,
                                              Location{"OnInitializeComplete", "sync_engine", 0},
                                              [this] { RunPushTaskSoon(); });
  activity_log_timer_.StartWithImmediateRun(
      kActivityLogInterval, Location{"OnInitializeComplete", "sync_engine", 0}, [this] {
        OMBREL_LOG(INFO) << "Sync engine activity state:\n"
                         << ActivityStateText(activity_delegate_->state());
      });
}

void SyncEngineImpl::RunPostInitTask() {
  const TaskContext& c = task_context_;
  task_manager_->AddTask(
      TaskManager::kMergeWithLast, absl::ZeroDuration(),
      task_factory_->CreatePostInitTask(types_.post_init, c.pool, c.local_store,
                                        c.content_contexts, c.content_cache,
                                        c.item_download_manager, c.activity_delegate, c.client,
                                        c.metrics_delegate, c.platform, c.options),
      // Whatever the post-init task answers, changes are fetched, merged and pushed.
      [this](SyncEngineTask::Result) {
        RunFetchTask(plenko::ds::PollForChangesOptions(), true, {}, types_.startup_fetch,
                     [this](const plenko::ds::PollForChangesResponse& response) {
                       if (response.status() != plenko::ds::SUCCESS) {
                         OMBREL_LOG(ERROR) << "Fetch task failed";
                       }
                       RunMergeTask(MergeContext(), client_, [](Status) {});
                       RunPushTasks();
                     });
      });
}

void SyncEngineImpl::OnPinnedStateChanged(const plenko::ds::Item& item, bool pinned) {
  auto changes = std::make_unique<plenko::ds::ListChangesResponse>();
  changes->set_status(plenko::ds::SUCCESS);
  std::unique_ptr<plenko::ds::ItemChange> change = MakeItemChangeMergingItem(item);
  change->set_result_of_local_operation(true);
  if (const plenko::ds::LocalOnlyProperty* property = FindLocalOnlyProperty("pinned", item)) {
    *change->add_local_property_change() = *property;
  }
  changes->mutable_item_change()->AddAllocated(change.release());
  client_->NotifyItemChanges(std::move(changes));

  if (item.mime_type() == kFolderMimeType || IsHostedDocument(item)) return;
  if (pinned) {
    const Status status = PinContentCacheEntries(item, content_cache_, true);
    if (status != plenko::ds::SUCCESS) {
      if (metrics_delegate_ != nullptr) metrics_delegate_->ReportPinUpdateFailure(status);
      PinContentCacheEntries(item, content_cache_, false);
    }
    item_download_manager_->ScheduleDownload(item);
  } else {
    UnpinContentCacheEntries(item, content_cache_, true);
    item_download_manager_->CancelDownload(item.stable_id());
    CancelPrefetchesOf(item.stable_id());
  }
  if (options_.allow_subscription_task()) {
    RunSubscriptionTask();
  } else {
    KeepPinnedTPItemSubscribed(item);
  }
}

void SyncEngineImpl::CancelPrefetchesOf(int64_t stable_id) {
  for (SyncEngineTask* task : task_manager_->GetTasks(types_.fetch_content)) {
    const ContentContextImpl* context = task->GetContentContext();
    if (context != nullptr && context->stable_id() == stable_id &&
        context->open_mode == OPEN_FOR_PREFETCH) {
      // Every task of this type comes from CreateFetchContentTask.
      static_cast<FetchContentTask*>(task)->CancelFetchFlows();
    }
  }
}

void SyncEngineImpl::ResetCache(const CacheResetOptions& options, StatusCallback callback) {
  if (!IsValidCacheReset(options)) {
    OMBREL_LOG(ERROR) << "Invalid cache reset options. Reset will not be performed.";
    callback(plenko::ds::INVALID_ARGUMENT);
    return;
  }
  MergeContext input;
  input.metadata_reset = options.cache() == METADATA;
  input.cache_reset_options = options;
  task_manager_->AddTask(
      TaskManager::kAfterSameType, absl::ZeroDuration(),
      task_factory_->CreateMergeTask(types_.reset_cache_merge, types_.push, task_context_, this,
                                     upload_tracker_, item_util_, std::move(input)),
      MakeSyncEngineTaskCallback(std::move(callback)));
}

}  // namespace sync
}  // namespace ombrel
