#include "client/base/task_executor.h"

#include <cstdlib>

#include "client/base/execution_context.h"
#include "client/base/logging.h"

namespace ombrel {

namespace internal {
namespace {

thread_local AfterTaskScope* current_after_task_scope = nullptr;

}  // namespace

AfterTaskScope::AfterTaskScope() : outer_(current_after_task_scope) {
  current_after_task_scope = this;
}

AfterTaskScope::~AfterTaskScope() {
  // The task is over: callbacks that register more callbacks hand them to the enclosing scope.
  current_after_task_scope = outer_;
  for (std::function<void()>& callback : callbacks_) callback();
}

AfterTaskScope* AfterTaskScope::Current() { return current_after_task_scope; }

}  // namespace internal

void RunAfterCurrentTask(std::function<void()> callback) {
  internal::AfterTaskScope* scope = internal::AfterTaskScope::Current();
  if (scope == nullptr) {
    callback();
    return;
  }
  scope->Add(std::move(callback));
}

TaskExecutor::TaskExecutor(Tracer* tracer) : tracer_(tracer), state_(std::make_shared<State>()) {}

TaskExecutor::~TaskExecutor() = default;

void TaskExecutor::RunInContext(const Location& location,
                                std::function<void(ExecutionContext*)> fn) {
  PostTask(location, [this, location, fn = std::move(fn)]() mutable {
    ExecutionContextPool* pool = GetExecutionContextPool();
    if (pool == nullptr) {
      OMBREL_LOG(ERROR) << "RunInContext on an executor without an execution-context pool, from "
                        << location.ToString();
      std::abort();
    }
    pool->Run(location, std::move(fn));
  });
}

}  // namespace ombrel
