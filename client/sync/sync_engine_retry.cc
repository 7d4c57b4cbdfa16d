// The retry policy of the sync engine's retryable tasks: one back-off timer per task type, shared
// by every task of that type, and the decision after each run between reporting the result,
// retrying after the back-off delay, and parking the retry until the network or background syncing
// is back.

#include <memory>
#include <utility>

#include "client/base/logging.h"
#include "client/common/network_change_notifier.h"
#include "client/common/platform.h"
#include "client/sync/sync_engine_impl.h"

namespace ombrel {
namespace sync {

using plenko::ds::Status;

namespace {

void RunRetryClosure(const std::function<std::function<void()>(RetryableTaskContext)>& factory,
                     const RetryableTaskContext& context) {
  factory(context)();
}

}  // namespace

ExponentialBackoffTimer* SyncEngineImpl::GetBackoffTimer(const SyncEngineTask::TypeId& type) {
  std::unique_ptr<ExponentialBackoffTimer>& timer = backoff_timers_[type];
  if (timer != nullptr) return timer.get();
  const bool fetch = type == types_.poll_fetch || type == types_.startup_fetch;
  // An absent field reads as the message's defaults (200 ms, one hour, doubling).
  const options::ExponentialBackoffOptions& backoff =
      fetch ? options_.fetch_task_exponential_backoff_options()
            : options_.exponential_backoff_options();
  timer = std::make_unique<ExponentialBackoffTimer>(absl::Milliseconds(backoff.start_ms()),
                                                    absl::Milliseconds(backoff.limit_ms()),
                                                    backoff.multiplier(), executor_, clock_);
  return timer.get();
}

SyncEngineImpl::RetryClosureFactory SyncEngineImpl::MakeRetryClosureFactory(
    std::function<void(RetryableTaskContext)> run) {
  std::weak_ptr<bool> alive = alive_;
  return [alive, run = std::move(run)](RetryableTaskContext context) -> std::function<void()> {
    // The closure may wait on a timer, the network or background syncing beyond the engine.
    return [alive, run, context] {
      if (!alive.expired()) run(context);
    };
  };
}

SyncEngineTask::Completion SyncEngineImpl::MakeRetryableTaskCompletion(
    RetryableTaskContext context, RetryClosureFactory factory, FinalCompletion final_completion) {
  return [this, context, factory = std::move(factory),
          final_completion = std::move(final_completion)](SyncEngineTask::Result result) {
    OnRetryableTaskComplete(context, factory, final_completion, std::move(result));
  };
}

void SyncEngineImpl::OnRetryableTaskComplete(RetryableTaskContext context,
                                             RetryClosureFactory factory,
                                             FinalCompletion final_completion,
                                             SyncEngineTask::Result result) {
  if (result.status == plenko::ds::CANCELLED) {
    // The work was done, or is being done, by another task: report without retry or merge. The
    // timer is reset after the report, which may itself still read the delay.
    std::weak_ptr<bool> alive = alive_;
    final_completion(std::move(result));
    if (!alive.expired()) context.backoff_timer->Reset();
    return;
  }
  if (!context.merge_results) {
    ContinueOnRetryableTaskComplete(context, factory, final_completion, std::move(result),
                                    plenko::ds::SUCCESS);
    return;
  }
  MergeContext input(&result);
  auto remaining = std::make_shared<SyncEngineTask::Result>(std::move(result));
  RunMergeTask(std::move(input), client_,
               [this, context, factory, final_completion, remaining](Status merge_status) {
                 ContinueOnRetryableTaskComplete(context, factory, final_completion,
                                                 std::move(*remaining), merge_status);
               });
}

void SyncEngineImpl::ContinueOnRetryableTaskComplete(RetryableTaskContext context,
                                                     RetryClosureFactory factory,
                                                     const FinalCompletion& final_completion,
                                                     SyncEngineTask::Result result,
                                                     Status merge_status) {
  ExponentialBackoffTimer* const timer = context.backoff_timer;
  const Status status = result.status;
  if (merge_status != plenko::ds::SUCCESS) {
    // A failed merge ends the request with the merge's status; it is never retried.
    SyncEngineTask::Result failed(merge_status);
    failed.mutate_response = std::move(result.mutate_response);
    failed.item_changes = std::move(result.item_changes);
    timer->Reset();
    final_completion(std::move(failed));
    return;
  }
  if (status == plenko::ds::SUCCESS) {
    timer->Reset();
    final_completion(std::move(result));
    return;
  }
  if (status == plenko::ds::NO_OP || result.rerun_task_mode != 0) {
    final_completion(std::move(result));
    return;
  }
  if (context.attempt >= context.max_attempts) {
    // Exhausted quota and throttling failures keep the raised delay for the type's next task.
    if (status != plenko::ds::QUOTA_EXCEEDED && status != plenko::ds::THROTTLED) timer->Reset();
    final_completion(std::move(result));
    return;
  }
  if (!IsRetryableStatus(status, options_.treat_quota_exceeded_as_fatal())) {
    timer->Reset();
    final_completion(std::move(result));
    return;
  }
  PlatformDelegate* platform = platform_->delegate.get();
  if (status == plenko::ds::DOWNLOAD_PAUSED && !platform->IsBackgroundSyncingEnabled()) {
    context.attempt = 0;
    timer->Reset();
    platform->RunWhenBackgroundSyncingEnabled(factory(context));
    return;
  }
  if (context.reschedule_when_online && status == plenko::ds::UNAVAILABLE_WHILE_OFFLINE &&
      !network_change_notifier_->IsNetworkAvailable()) {
    context.attempt = 0;
    timer->Reset();
    network_change_notifier_->RunWhenNetworkAvailable(factory(context));
    return;
  }
  timer->IncreaseDelay();
  RetryableTaskContext next = context;
  ++next.attempt;
  timer->Schedule(Location{"ContinueOnRetryableTaskComplete", "sync_engine", 0},
                  [factory, next] { RunRetryClosure(factory, next); });
}

}  // namespace sync
}  // namespace ombrel
