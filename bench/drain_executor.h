// An executor for benchmarks that run the posted work on their own thread, so that a figure holds
// no thread hop: tasks posted without delay queue until Drain runs them, in posting order, with the
// tasks they post in turn. Delayed tasks (timers the benchmarked paths never wait for) are kept
// unrun. Single-threaded.

#ifndef BENCH_DRAIN_EXECUTOR_H_
#define BENCH_DRAIN_EXECUTOR_H_

#include <deque>
#include <functional>
#include <utility>

#include "absl/time/time.h"
#include "client/base/location.h"
#include "client/base/task_executor.h"

namespace ombrel {

class DrainExecutor : public TaskExecutor {
 public:
  void PostDelayedTask(absl::Duration delay, const Location& /*location*/,
                       std::function<void()> task) override {
    (delay > absl::ZeroDuration() ? delayed_ : tasks_).push_back(std::move(task));
  }

  // Runs queued tasks until none is left.
  void Drain() {
    while (!tasks_.empty()) {
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      task();
    }
  }

 private:
  std::deque<std::function<void()>> tasks_;
  std::deque<std::function<void()>> delayed_;
};

}  // namespace ombrel

#endif  // BENCH_DRAIN_EXECUTOR_H_
