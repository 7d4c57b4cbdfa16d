#include "client/base/task_batcher.h"

#include <utility>

namespace ombrel {

struct TaskBatcher::Group {
  explicit Group(TaskExecutor* target) : target(target) {}

  // Posts the queued tasks as one task of the target and starts a new group.
  void PostNow() {
    if (tasks.empty()) return;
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
  // Where the group's first task was posted from.
  Location location;
  std::vector<Task> tasks;
  // A RunAfterCurrentTask callback that posts the group is pending.
  bool post_pending = false;
};

TaskBatcher::TaskBatcher(TaskExecutor* target) : group_(std::make_shared<Group>(target)) {}

void TaskBatcher::Post(const Location& location, Task task) {
  Group& group = *group_;
  if (group.tasks.empty()) group.location = location;
  group.tasks.push_back(std::move(task));
  if (group.post_pending) return;
  group.post_pending = true;
  RunAfterCurrentTask([group = group_] {
    group->post_pending = false;
    group->PostNow();
  });
}

void TaskBatcher::Flush() { group_->PostNow(); }

}  // namespace ombrel
