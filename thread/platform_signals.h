// Signals of the thread library on Linux. Linux has no SIGINFO, so stack-dump requests use a
// real-time signal of our own, which nothing else in the process claims.
#ifndef THREAD_PLATFORM_SIGNALS_H_
#define THREAD_PLATFORM_SIGNALS_H_

#include <signal.h>

namespace thread {

// The signal that asks a registered thread to capture its own stack.
inline int StackDumpSignal() { return SIGRTMIN + 2; }

}  // namespace thread

#endif  // THREAD_PLATFORM_SIGNALS_H_
