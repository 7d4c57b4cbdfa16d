#include "client/base/dispatch_deque.h"

#include <utility>

#include "dataservice/proto/status.pb.h"

namespace ombrel {

DispatchDeque::DispatchDeque(ExecutionContextPool* pool)
    : runner_([pool](const Location& location, std::function<void(ExecutionContext*)> fn) {
        pool->Run(location, std::move(fn));
      }) {}

DispatchDeque::DispatchDeque(TaskExecutor* executor)
    : runner_([executor](const Location& location, std::function<void(ExecutionContext*)> fn) {
        executor->RunInContext(location, std::move(fn));
      }) {}

void DispatchDeque::Push(Task task) {
  thread_checker_.AssertCalledOnConstructionThread(OMBREL_FROM_HERE);
  tasks_.push_back(std::move(task));
  MaybeDispatch();
}

void DispatchDeque::Push(std::vector<Task> tasks) {
  thread_checker_.AssertCalledOnConstructionThread(OMBREL_FROM_HERE);
  for (Task& task : tasks) tasks_.push_back(std::move(task));
  MaybeDispatch();
}

void DispatchDeque::PushFront(Task task) {
  thread_checker_.AssertCalledOnConstructionThread(OMBREL_FROM_HERE);
  tasks_.push_front(std::move(task));
  MaybeDispatch();
}

void DispatchDeque::Unpause() {
  paused_ = false;
  MaybeDispatch();
}

void DispatchDeque::MaybeDispatch() {
  if (dispatching_ || paused_) return;
  dispatching_ = true;
  runner_(OMBREL_LOCATION("MaybeDispatch"),
          [this](ExecutionContext* context) { DispatchLoop(context); });
}

void DispatchDeque::DispatchLoop(ExecutionContext* context) {
  const std::shared_ptr<bool> destroyed = destroyed_;
  while (!tasks_.empty()) {
    Task task = std::move(tasks_.front());
    tasks_.pop_front();
    const plenko::ds::Status status = task(context);
    if (*destroyed) return;
    thread_checker_.AssertCalledOnConstructionThread(
        OMBREL_LOCATION("operator()"));
    if (status == plenko::ds::INTERRUPTED || paused_) break;
  }
  dispatching_ = false;
}

}  // namespace ombrel
