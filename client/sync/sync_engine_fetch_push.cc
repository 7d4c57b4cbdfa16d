// The sync engine's background work: fetch tasks that pull the cloud's change log (polls joined
// while one waits, further polls run and combined into one answer), push tasks that send queued
// operations (coalesced and run as up to `max_parallel_push_task_instances` instances), and
// subscription tasks that keep pinned items subscribed.

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "client/base/callbacks.h"
#include "client/base/execution_context.h"
#include "client/base/execution_context_util.h"
#include "client/base/logging.h"
#include "client/common/item_util.h"
#include "client/common/metrics_delegate.h"
#include "client/sync/sync_engine_check_codes.h"
#include "client/sync/sync_engine_impl.h"

namespace ombrel {
namespace sync {

using plenko::ds::PollForChangesOptions;
using plenko::ds::PollForChangesResponse;
using plenko::ds::Status;

namespace {

constexpr int64_t kDefaultFetchAttempts = 10;
constexpr int64_t kDefaultPushAttempts = 10;

// The answer to a poll from the fetch task's result.
PollForChangesResponse MakePollResponse(const SyncEngineTask::Result& result) {
  PollForChangesResponse response;
  response.set_status(result.status);
  response.set_num_changes(result.num_changes);
  response.set_largest_my_plenko_change_id(result.largest_my_plenko_change_id);
  response.set_changelog_has_more_changes(!result.followup_poll_options.empty());
  for (const auto& [team_plenko_id, change_id] : result.largest_team_plenko_change_ids) {
    (*response.mutable_largest_team_plenko_change_ids())[team_plenko_id] = change_id;
  }
  return response;
}

// One answer for a poll and its further polls: CANCELLED answers (joined polls) are left out; the
// counts add up, the largest change id wins, later shared-store ids overwrite earlier ones; the
// status is the last retryable failure, else the last failure, else SUCCESS.
PollForChangesResponse CombinePollResponses(
    const std::vector<std::tuple<PollForChangesResponse>>& responses,
    bool quota_exceeded_is_fatal) {
  PollForChangesResponse combined;
  Status status = plenko::ds::SUCCESS;
  std::optional<Status> retryable_failure;
  int32_t num_changes = 0;
  int64_t largest_change_id = -1;
  for (const auto& [response] : responses) {
    if (response.status() == plenko::ds::CANCELLED) continue;
    num_changes += response.num_changes();
    largest_change_id = std::max(largest_change_id, response.largest_my_plenko_change_id());
    for (const auto& [team_plenko_id, change_id] : response.largest_team_plenko_change_ids()) {
      (*combined.mutable_largest_team_plenko_change_ids())[team_plenko_id] = change_id;
    }
    if (response.status() != plenko::ds::SUCCESS) status = response.status();
    if (IsRetryableStatus(response.status(), quota_exceeded_is_fatal)) {
      retryable_failure = response.status();
    }
  }
  combined.set_status(retryable_failure.value_or(status));
  combined.set_num_changes(num_changes);
  combined.set_largest_my_plenko_change_id(largest_change_id);
  return combined;
}

// A pinned item of a shared store, other than the store's root, that is not subscribed yet.
bool NeedsSubscription(const plenko::ds::Item& item) {
  const bool in_shared_store = item.team_plenko_stable_id() >= 1 || !item.team_plenko_id().empty();
  if (!in_shared_store) return false;
  const bool is_root = item.has_stable_id() && item.has_team_plenko_stable_id()
                           ? item.stable_id() == item.team_plenko_stable_id()
                           : item.has_team_plenko_id() && item.team_plenko_id() == item.id();
  return !is_root && !item.subscribed() && IsPinned(item);
}

}  // namespace

void SyncEngineImpl::PollForChanges(const PollForChangesOptions& options, PollCallback callback) {
  RunFetchTask(options, false, {}, types_.poll_fetch, std::move(callback));
}

// --- Pushing -----------------------------------------------------------------------------------

void SyncEngineImpl::RunPushTaskSoon() {
  push_timer_.ScheduleOnce(absl::Milliseconds(options_.upload_idle_delay_msec()),
                           Location{"RunPushTaskSoon", "sync_engine", 0},
                           [this] { RunPushTasks(); });
}

void SyncEngineImpl::RunPushTasks() {
  const int32_t max_instances = options_.max_parallel_push_task_instances();
  const int32_t running = running_push_task_instances_;
  for (int32_t i = running; i < max_instances; ++i) {
    ++running_push_task_instances_;
    push_pending_ = false;
    RetryableTaskContext context;
    context.backoff_timer = GetBackoffTimer(types_.push);
    // While pushes back off, only the first instance keeps retrying; the others report at once.
    const bool backing_off = context.backoff_timer->current_delay() > absl::ZeroDuration();
    context.max_attempts = backing_off && running_push_task_instances_ >= 2 ? 1
                                                                            : kDefaultPushAttempts;
    context.reschedule_when_online = true;
    context.merge_results = true;
    RunPushTaskWithContext(context);
  }
  push_pending_ = running >= max_instances;
}

void SyncEngineImpl::RunPushTaskWithContext(RetryableTaskContext context) {
  PushTaskOptions push_options;
  push_options.upload_idle_delay = absl::Milliseconds(options_.upload_idle_delay_msec());
  if (options_.has_recursive_delete_idle_threshold_msec()) {
    push_options.recursive_delete_idle_threshold =
        absl::Milliseconds(options_.recursive_delete_idle_threshold_msec());
  }
  push_options.enable_resumable_uploads = options_.enable_resumable_uploads();
  push_options.collapse_recursive_deletes = options_.collapse_recursive_deletes();
  PushDelegate* push_delegate = options_.enable_file_dance() ? file_dance_push_delegate_ : nullptr;
  task_manager_->AddTask(
      TaskManager::kMergeWithLast, absl::ZeroDuration(),
      task_factory_->CreatePushTask(types_.push, push_options, options_, push_delegate,
                                    &task_context_),
      MakeRetryableTaskCompletion(
          context, MakeRetryClosureFactory([this](RetryableTaskContext retry) {
            RunPushTaskWithContext(retry);
          }),
          [this](SyncEngineTask::Result result) { OnPushTaskComplete(std::move(result)); }));
}

void SyncEngineImpl::OnPushTaskComplete(SyncEngineTask::Result result) {
  // A count below zero would let more instances run than allowed.
  if (OMBREL_CHECK_WITH_CODE(metrics_delegate_, running_push_task_instances_ > 0,
                             kCheckPushInstancesAboveZero)) {
    --running_push_task_instances_;
  }
  if (result.out_of_sync_item_ids.empty()) {
    if (result.rerun_task_mode == 2) RunPushTaskSoon();
    if (result.rerun_task_mode == 1) RunPushTasks();
    if (push_pending_) RunPushTasks();
    return;
  }
  RunFetchTask(PollForChangesOptions(), false, std::move(result.out_of_sync_item_ids),
               types_.poll_fetch, [this](const PollForChangesResponse& response) {
                 if (push_pending_ ||
                     (response.status() == plenko::ds::SUCCESS && response.num_changes() > 0)) {
                   RunPushTasks();
                 }
               });
}

// --- Fetching ----------------------------------------------------------------------------------

void SyncEngineImpl::RunFetchTask(const PollForChangesOptions& options, bool startup,
                                  std::vector<std::string> item_ids,
                                  const SyncEngineTask::TypeId& type, PollCallback callback) {
  RetryableTaskContext context;
  context.backoff_timer = GetBackoffTimer(type);
  context.max_attempts = kDefaultFetchAttempts;
  if (options.has_max_retry_count()) {
    // When the process goes on past the check, a negative count gives a fetch without retries.
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, options.max_retry_count() >= 0,
                           kCheckPollRetryCountNotNegative);
    context.max_attempts = int64_t{options.max_retry_count()} + 1;
  }
  context.reschedule_when_online = options_.reschedule_poll_for_changes_when_online();
  RunFetchTaskWithContext(options, startup, std::move(item_ids), type, std::move(callback),
                          context);
}

void SyncEngineImpl::RunFetchTaskWithContext(const PollForChangesOptions& options, bool startup,
                                             std::vector<std::string> item_ids,
                                             const SyncEngineTask::TypeId& type,
                                             PollCallback callback, RetryableTaskContext context) {
  OMBREL_LOG(FINE) << "Running fetch task, " << item_ids.size() << " item IDs to fetch";
  std::unique_ptr<SyncEngineTask> task =
      task_factory_->CreateFetchTask(type, options, startup, item_ids, &task_context_,
                                     created_at_, token_bucket_.get(), this);
  RetryClosureFactory factory = MakeRetryClosureFactory(
      [this, options, startup, item_ids, type, callback](RetryableTaskContext retry) {
        RunFetchTaskWithContext(options, startup, item_ids, type, callback, retry);
      });
  task_manager_->AddTask(TaskManager::kMergeWithAny, absl::ZeroDuration(), std::move(task),
                         MakeRetryableTaskCompletion(
                             context, std::move(factory),
                             [this, options, callback](SyncEngineTask::Result result) {
                               OnFetchTaskComplete(options, callback, std::move(result));
                             }));
}

void SyncEngineImpl::OnFetchTaskComplete(const PollForChangesOptions& options,
                                         const PollCallback& callback,
                                         SyncEngineTask::Result result) {
  const PollForChangesResponse response = MakePollResponse(result);
  if (result.followup_poll_options.empty() || options.poll_once()) {
    callback(response);
    return;
  }
  PromiseAll<PollForChangesResponse> responses;
  responses.GetNext()(response);
  for (const PollForChangesOptions& further : result.followup_poll_options) {
    RunFetchTask(further, false, {}, types_.poll_fetch, responses.GetNext());
  }
  responses.Then([callback, quota_fatal = options_.treat_quota_exceeded_as_fatal()](
                     const PromiseAll<PollForChangesResponse>::Results& all) {
    callback(CombinePollResponses(all, quota_fatal));
  });
}

// --- Subscriptions -----------------------------------------------------------------------------

void SyncEngineImpl::RunSubscriptionTask() {
  if (!options_.allow_subscription_task()) return;
  task_manager_->AddTask(
      TaskManager::kMergeWithAny,
      absl::Milliseconds(options_.subscription_task_throttle_time_ms()),
      task_factory_->CreateSubscriptionTask(types_.subscription, &task_context_),
      [this](SyncEngineTask::Result result) {
        if (result.status != plenko::ds::SUCCESS && result.status != plenko::ds::CANCELLED) {
          OMBREL_LOG(ERROR) << "SubscriptionTask failed with "
                            << "Status::" << plenko::ds::Status_Name(result.status);
          if (metrics_delegate_ != nullptr) {
            metrics_delegate_->ReportSubscriptionTaskFailure(result.status);
          }
        }
        if (result.push_requested) RunPushTaskSoon();
      });
}

void SyncEngineImpl::KeepPinnedTPItemSubscribed(const plenko::ds::Item& item) {
  if (!NeedsSubscription(item)) return;
  plenko::ds::UpdateItemRequest request;
  request.set_id(item.id());
  request.set_subscribed(true);
  dispatch_deque_.Push([this, request](ExecutionContext* context) -> Status {
    plenko::ds::MutateItemResponse response;
    const Status status = CallSync(&SyncEngine::Update, static_cast<SyncEngine*>(this), context,
                                   &response, request);
    // Only the reply is read from here on: the engine may be gone by the time it arrives.
    if (status != plenko::ds::SUCCESS && status != plenko::ds::PARTIAL_RESULTS &&
        status != plenko::ds::INTERRUPTED) {
      OMBREL_LOG(ERROR) << "Error subscribing a TP item " << response.error_message();
    }
    return status;
  });
}

}  // namespace sync
}  // namespace ombrel
