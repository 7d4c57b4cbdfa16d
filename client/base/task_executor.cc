#include "client/base/task_executor.h"

#include <cstdlib>

#include "client/base/execution_context.h"
#include "client/base/logging.h"

namespace ombrel {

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
