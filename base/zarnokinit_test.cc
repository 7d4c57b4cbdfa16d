#include "base/zarnokinit.h"

#include <atomic>
#include <thread>
#include <vector>

#include "base/run_once.h"
#include "base/timer.h"
#include "gtest/gtest.h"

namespace {

void Nothing() {}

TEST(ModuleInitializerDeathTest, DuplicateNamesAreFatal) {
  static base::ModuleInitializerRegistration first, second;
  base::RegisterModuleInitializer(&first, "module", "zarnokinit_test_once", &Nothing);
  EXPECT_DEATH(base::RegisterModuleInitializer(&second, "module", "zarnokinit_test_once", &Nothing),
               "There is more than one initializer with name 'zarnokinit_test_once'");
  EXPECT_DEATH(base::RegisterModuleInitializer(&first, "module", "zarnokinit_test_once", &Nothing),
               "Multiple occurrences of initializer 'zarnokinit_test_once'");
}

TEST(ModuleInitializerTest, SameNameUnderAnotherTypeIsAllowed) {
  static base::ModuleInitializerRegistration a, b;
  base::RegisterModuleInitializer(&a, "module", "zarnokinit_test_shared", &Nothing);
  base::RegisterModuleInitializer(&b, "other", "zarnokinit_test_shared", &Nothing);
  EXPECT_STREQ(b.type_name, "other");
}

std::atomic<int> once_runs{0};
void CountRun() {
  std::this_thread::yield();
  once_runs.fetch_add(1);
}

TEST(RunOnceTest, ConcurrentCallersRunTheFunctionOnce) {
  base::OnceWord once{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] {
    base::RunOnce(&once, &CountRun);
    EXPECT_EQ(once_runs.load(), 1);
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(once_runs.load(), 1);
  EXPECT_EQ(once.load(), 221u);
  int value = 0;
  base::OnceWord with_arg{0};
  for (int i = 0; i < 3; ++i) {
    base::RunOnceWithArgument(&with_arg, [](void* v) { ++*static_cast<int*>(v); }, &value);
  }
  EXPECT_EQ(value, 1);
}

TEST(CycleTimerTest, OneGigahertzConstants) {
  const base::CycleTimerConstants c = base::ComputeCycleTimerConstants(1e9);
  EXPECT_EQ(c.cycles_per_msec, 1000000);
  EXPECT_EQ(c.cycles_per_usec, 1000);
  EXPECT_DOUBLE_EQ(c.usec_step, 0.001);
  EXPECT_GE(static_cast<int>(c.usec_step * c.cycles_per_usec), 1);
  EXPECT_GE(static_cast<int>(c.msec_step * c.cycles_per_msec), 1);
  base::InitCycleTimerConstants();
  EXPECT_GT(base::GetCycleTimerConstants().cycles_per_second, 0);
}

TEST(CycleTimerDeathTest, SlowClockIsFatal) {
  EXPECT_DEATH(base::ComputeCycleTimerConstants(500), "x >= 1 \\(0 vs\\. 1\\)");
}

}  // namespace
