#include "client/base/task_batcher.h"

#include <chrono>
#include <utility>

namespace ombrel {

struct TaskBatcher::Group {
  explicit Group(TaskExecutor* target) : target(target) {}

  // Posts the queued tasks as one task of the target and starts a new group.
  void PostNow() {
    if (tasks.empty()) return;
    if (tasks.size() == 1) {
      // A group of one (the target is awake elsewhere): the list keeps its storage for the next.
      auto posted = std::make_shared<Task>(std::move(tasks.front()));
      tasks.clear();
      target->PostTask(location, [posted] { std::move(*posted)(); });
      return;
    }
    const size_t size = tasks.size();
    auto posted = std::make_shared<std::vector<Task>>(std::move(tasks));
    tasks.clear();
    // The next group is probably as large: one allocation instead of a growth series.
    tasks.reserve(size);
    target->PostTask(location, [posted] {
      for (Task& task : *posted) std::move(task)();
    });
  }

  TaskExecutor* const target;
  // Where and when the group's first task was posted.
  Location location;
  std::chrono::steady_clock::time_point first_post;
  std::vector<Task> tasks;
  // A RunAfterCurrentTask callback that posts the group is pending.
  bool post_pending = false;
};

TaskBatcher::TaskBatcher(TaskExecutor* target, std::chrono::nanoseconds max_hold)
    : max_hold_(max_hold), group_(std::make_shared<Group>(target)) {}

void TaskBatcher::Post(const Location& location, Task task) {
  Group& group = *group_;
  const auto now = std::chrono::steady_clock::now();
  if (group.tasks.empty()) {
    group.location = location;
    group.first_post = now;
  }
  group.tasks.push_back(std::move(task));
  if (group.target->IsAwakeOnOtherProcessor() || now - group.first_post >= max_hold_) {
    group.PostNow();
    return;
  }
  if (group.post_pending) return;
  group.post_pending = true;
  RunAfterCurrentTask([group = group_] {
    group->post_pending = false;
    group->PostNow();
  });
}

void TaskBatcher::Flush() { group_->PostNow(); }

}  // namespace ombrel
