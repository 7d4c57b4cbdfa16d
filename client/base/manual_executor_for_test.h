// Test double: an executor that keeps posted tasks until the test runs them, so that the order of
// events is under the test's control. Tests only; single-threaded.

#ifndef CLIENT_BASE_MANUAL_EXECUTOR_FOR_TEST_H_
#define CLIENT_BASE_MANUAL_EXECUTOR_FOR_TEST_H_

#include <functional>
#include <utility>
#include <vector>

#include "absl/time/time.h"
#include "client/base/location.h"
#include "client/base/task_executor.h"

namespace ombrel {

class ManualExecutor : public TaskExecutor {
 public:
  void PostDelayedTask(absl::Duration delay, const Location& location,
                       std::function<void()> task) override {
    delays.push_back(delay);
    locations.push_back(location);
    tasks.push_back(std::move(task));
  }

  bool IsAwakeOnOtherProcessor() const override { return awake_on_other_processor; }

  // Runs the tasks queued now, in posting order; tasks they post wait for the next call.
  void RunAll() {
    std::vector<std::function<void()>> now;
    now.swap(tasks);
    for (auto& task : now) task();
  }

  // Runs the oldest queued task; false when none is queued.
  bool RunOne() {
    if (tasks.empty()) return false;
    std::function<void()> task = std::move(tasks.front());
    tasks.erase(tasks.begin());
    task();
    return true;
  }

  bool idle() const { return tasks.empty(); }

  // The delay and the posting site of every task posted, in posting order.
  std::vector<absl::Duration> delays;
  std::vector<Location> locations;
  std::vector<std::function<void()>> tasks;
  // What IsAwakeOnOtherProcessor answers.
  bool awake_on_other_processor = false;
};

}  // namespace ombrel

#endif  // CLIENT_BASE_MANUAL_EXECUTOR_FOR_TEST_H_
