// Signals of the thread library on Linux. Linux has no SIGINFO, so stack-dump requests use a
// real-time signal of our own, which nothing else in the process claims.
#pragma once

#include <signal.h>

namespace thread {

// The signal that asks a registered thread to capture its own stack.
inline int StackDumpSignal() { return SIGRTMIN + 2; }

}  // namespace thread
