// Conversion factors between the processor's cycle counter and seconds, milliseconds and
// microseconds, computed once by `InitCycleTimerConstants` and constant afterwards.
#ifndef BASE_TIMER_H_
#define BASE_TIMER_H_

namespace base {

struct CycleTimerConstants {
  double cycles_per_second = 0;
  double seconds_per_cycle = 0;
  int cycles_per_msec = 0;
  // The smallest double at or above 1 / cycles_per_msec whose product with cycles_per_msec
  // truncates to at least 1.
  double msec_step = 0;
  int cycles_per_usec = 0;
  double usec_step = 0;
};

// Computes the constants from `cycles_per_second` (exposed for tests; fatal when a count per
// millisecond or microsecond is below 1).
CycleTimerConstants ComputeCycleTimerConstants(double cycles_per_second);

// Computes the constants from the cycle clock's frequency once; thread-safe.
void InitCycleTimerConstants();
// Valid after `InitCycleTimerConstants` has returned.
const CycleTimerConstants& GetCycleTimerConstants();

}  // namespace base

#endif  // BASE_TIMER_H_
