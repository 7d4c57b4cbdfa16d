// A task waiting in an executor's own delayed queue until its deadline, and the order that keeps
// such a queue a min-heap on the deadline (std::push_heap / std::pop_heap with LaterDeadline put the
// earliest deadline at the front). Shared by the executors that keep their own delayed queues.
//
// Plain data: thread-compatible; each executor guards its queue itself.

#ifndef CLIENT_BASE_DELAYED_TASK_H_
#define CLIENT_BASE_DELAYED_TASK_H_

#include <cstdint>

#include "client/base/task_executor.h"

namespace ombrel::internal {

struct DelayedTask {
  TaskExecutor::QueuedTask queued;
  int64_t deadline;  // steady nanoseconds
};

inline bool LaterDeadline(const DelayedTask& a, const DelayedTask& b) {
  return a.deadline > b.deadline;
}

}  // namespace ombrel::internal

#endif  // CLIENT_BASE_DELAYED_TASK_H_
