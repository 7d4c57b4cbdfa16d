// The process-wide timer of the thread library: a min-heap of timed calls served by one thread named
// "timedcall". Every delayed run of the library goes through it; callbacks run one after another on
// that thread with the timer's mutex released, so a long callback delays every later call.
#ifndef THREAD_TIMEDCALL_H_
#define THREAD_TIMEDCALL_H_

#include "base/callback.h"
#include "thread/executor.h"

namespace thread {

// Runs `runner(closure)` on the timer thread at `when` (Unix seconds, fatal unless above 0). Of two
// calls for the same time, the one added first runs first.
void AddTimedCall(void (*runner)(Closure*), Closure* closure, double when);

// The executor that runs every closure on the timer thread. Created on first use, never deleted.
Executor* GetTimedCallExecutor();

}  // namespace thread

#endif  // THREAD_TIMEDCALL_H_
