#include "client/base/thread_watcher.h"

#include <algorithm>

#include "client/base/thread.h"
#include "client/base/timer.h"

namespace ombrel {

namespace {
constexpr uint64_t kMaxReports = 3;
}  // namespace

absl::Duration ThreadWatcher::CheckPeriod(absl::Duration stuck_threshold) {
  return std::max(stuck_threshold / 10, absl::Seconds(1));
}

ThreadWatcher::ThreadWatcher(Tracer* tracer, absl::Duration stuck_threshold,
                             std::unique_ptr<ThreadWatcherListener> listener)
    : clock_(RealClock()),
      stuck_threshold_(stuck_threshold),
      listener_(std::move(listener)),
      thread_(std::make_unique<Thread>("watcher_thread", tracer)) {
  StartTimer(thread_->GetTaskExecutor().get());
}

ThreadWatcher::ThreadWatcher(TaskExecutor* executor, const Clock* clock,
                             absl::Duration stuck_threshold,
                             std::unique_ptr<ThreadWatcherListener> listener)
    : clock_(clock), stuck_threshold_(stuck_threshold), listener_(std::move(listener)) {
  StartTimer(executor);
}

void ThreadWatcher::StartTimer(TaskExecutor* executor) {
  timer_ = std::make_unique<RepeatingTimer>(executor);
  timer_->Start(CheckPeriod(stuck_threshold_), OMBREL_FROM_HERE,
                [this] { CheckThreadsAt(clock_->SteadyNow()); });
}

ThreadWatcher::~ThreadWatcher() {
  if (thread_) thread_->Stop();
  {
    PlainMutexLock lock(&mu_);
    records_.clear();
  }
  timer_.reset();
  thread_.reset();
  listener_.reset();
}

void ThreadWatcher::RegisterThread(TaskExecutor* executor, uint64_t id) {
  PlainMutexLock lock(&mu_);
  if (records_.count(executor) != 0) return;
  auto record = std::make_unique<WatchRecord>();
  record->executor = executor;
  record->id = id;
  records_.emplace(executor, std::move(record));
}

void ThreadWatcher::UnregisterThread(TaskExecutor* executor) {
  PlainMutexLock lock(&mu_);
  records_.erase(executor);
}

void ThreadWatcher::CheckThreadsAt(SteadyTimePoint now) {
  PlainMutexLock lock(&mu_);
  std::vector<uint64_t> stuck;
  std::vector<uint64_t> unstuck;
  bool report = false;
  for (auto& [executor, record] : records_) {
    const TaskExecutor::State& state = *executor->state();
    const int64_t task_count = state.task_count.load();
    const bool running = state.running.load();
    if (!running || task_count != record->last_task_count) {
      if (record->reports != 0) unstuck.push_back(record->id);
      record->last_task_count = running ? task_count : 0;
      record->first_seen = running ? now : SteadyInfinitePast();
      record->reports = 0;
      continue;
    }
    if (record->first_seen == SteadyInfinitePast()) continue;
    if (SteadyDurationBetween(now, record->first_seen) < stuck_threshold_) continue;
    stuck.push_back(record->id);
    if (record->reports < kMaxReports) {
      ++record->reports;
      report = true;
    }
  }
  if (!unstuck.empty()) listener_->ThreadsUnstuck(unstuck);
  if (report) listener_->ThreadsStuck(stuck);
}

}  // namespace ombrel
