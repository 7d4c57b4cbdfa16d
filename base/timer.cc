#include "base/timer.h"

#include <cmath>

#include "absl/base/internal/cycleclock.h"
#include "base/logging.h"
#include "base/run_once.h"

namespace base {
namespace {

CycleTimerConstants constants;
OnceWord constants_once{0};

int CheckedCount(double count) {
  const int x = static_cast<int>(count);
  CHECK_GE(x, 1);
  return x;
}

double StepFor(int cycles) {
  double step = 1.0 / cycles;
  while (static_cast<int>(step * cycles) < 1) step = std::nextafter(step, 2.0);
  return step;
}

void Compute() { constants = ComputeCycleTimerConstants(absl::base_internal::CycleClock::Frequency()); }

}  // namespace

CycleTimerConstants ComputeCycleTimerConstants(double cycles_per_second) {
  CycleTimerConstants c;
  c.cycles_per_second = cycles_per_second;
  c.seconds_per_cycle = 1.0 / cycles_per_second;
  c.cycles_per_msec = CheckedCount(cycles_per_second / 1000);
  c.msec_step = StepFor(c.cycles_per_msec);
  c.cycles_per_usec = CheckedCount(cycles_per_second / 1000000);
  c.usec_step = StepFor(c.cycles_per_usec);
  return c;
}

void InitCycleTimerConstants() { RunOnce(&constants_once, &Compute); }

const CycleTimerConstants& GetCycleTimerConstants() { return constants; }

}  // namespace base
