#include "client/base/clock.h"

#include <cstdint>
#include <limits>

#include "absl/time/clock.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

SteadyTimePoint At(int64_t nanos) { return SteadyTimePoint(std::chrono::nanoseconds(nanos)); }

TEST(ClockTest, PlusAndMinusSaturateInsteadOfWrapping) {
  struct Case {
    int64_t start;
    absl::Duration delta;
    bool plus;
    int64_t expected;
  } cases[] = {
      {0, absl::InfiniteDuration(), true, kMax},
      {0, -absl::InfiniteDuration(), true, kMin},
      {0, absl::InfiniteDuration(), false, kMin},
      {0, -absl::InfiniteDuration(), false, kMax},
      {kMax, absl::Nanoseconds(5), true, kMax},
      {kMax - 3, absl::Nanoseconds(5), true, kMax},
      {kMin, absl::Nanoseconds(5), false, kMin},
      {kMin + 3, absl::Nanoseconds(5), false, kMin},
      {1000, absl::Nanoseconds(5), true, 1005},
      {1000, absl::Nanoseconds(5), false, 995},
      {1000, absl::Nanoseconds(-5), true, 995},
      {-1000, absl::ZeroDuration(), true, -1000},
  };
  for (const Case& c : cases) {
    const SteadyTimePoint result = c.plus ? SteadyTimePlusDuration(At(c.start), c.delta)
                                          : SteadyTimeMinusDuration(At(c.start), c.delta);
    EXPECT_EQ(SteadyNanos(result), c.expected)
        << c.start << (c.plus ? " + " : " - ") << c.delta;
  }
}

TEST(ClockTest, InfinitePastIsTheMinimum) {
  EXPECT_EQ(SteadyNanos(SteadyInfinitePast()), kMin);
  EXPECT_LT(SteadyInfinitePast(), SteadyNow());
}

TEST(ClockTest, DurationsBetweenTimePoints) {
  const SteadyTimePoint a = At(5000);
  const SteadyTimePoint b = At(7000);
  EXPECT_EQ(SteadyDurationBetween(a, a), absl::ZeroDuration());
  EXPECT_EQ(SteadyDurationBetween(a, b), absl::Nanoseconds(-2000));
  EXPECT_EQ(SteadyDurationBetween(b, a), absl::Nanoseconds(2000));

  SteadyTimePoint stored;
  const SteadyTimePoint returned = SteadyClockNowInto(&stored);
  EXPECT_EQ(stored, returned);
  EXPECT_GE(ElapsedSince(stored), absl::ZeroDuration());
}

TEST(ClockTest, WallTimeStringsHaveTheDigitsOfCurrentDates) {
  const std::string millis = NowMillisString();
  const std::string micros = NowUnixMicrosString();
  EXPECT_EQ(millis.size(), 13u);
  EXPECT_EQ(micros.size(), 16u);
  EXPECT_EQ(millis.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_EQ(micros.find_first_not_of("0123456789"), std::string::npos);
}

TEST(ClockTest, RealClockReadsTheSteadyClockAndTheSystemTime) {
  const Clock* clock = RealClock();
  EXPECT_EQ(clock, RealClock());
  const SteadyTimePoint before = SteadyNow();
  const int64_t wall_before = absl::ToUnixMillis(absl::Now());
  const SteadyTimePoint read = clock->SteadyNow();
  const int64_t wall_read = clock->NowUnixMillis();
  EXPECT_LE(before, read);
  EXPECT_LE(read, SteadyNow());
  EXPECT_LE(wall_before, wall_read);
  EXPECT_LE(wall_read, absl::ToUnixMillis(absl::Now()));
}

TEST(ClockTest, ThreadCpuTimerMeasuresUserTimeOfTheCallingThread) {
  ThreadCpuTimer timer;
  EXPECT_GE(timer.GetStart(), absl::ZeroDuration());
  // Burn CPU until the timer notices, with a generous deadline instead of a fixed amount of work.
  const SteadyTimePoint deadline = SteadyTimePlusDuration(SteadyNow(), absl::Seconds(20));
  volatile uint64_t sink = 0;
  while (timer.Elapsed() <= absl::ZeroDuration() && SteadyNow() < deadline) {
    for (int i = 0; i < 100000; ++i) sink = sink + i;
  }
  EXPECT_GT(timer.Elapsed(), absl::ZeroDuration());
}

}  // namespace
}  // namespace ombrel
