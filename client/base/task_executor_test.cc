#include "client/base/task_executor.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/base/manual_executor_for_test.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

const Location kExecutorHere{"Post", "task_executor_test.cc", 1};

TEST(TaskExecutorTest, RunTaskCountsStartedTasksAndFlagsTheRunningOne) {
  ManualExecutor executor;  // No tracer: tasks still run and count.
  bool running_inside = false;
  executor.PostTask(kExecutorHere, [&] { running_inside = executor.state()->running.load(); });
  executor.PostTask(kExecutorHere, [] {});
  EXPECT_EQ(executor.delays, (std::vector<absl::Duration>{absl::ZeroDuration(), absl::ZeroDuration()}));
  EXPECT_EQ(executor.state()->task_count.load(), 0);
  executor.RunAll();
  EXPECT_TRUE(running_inside);
  EXPECT_FALSE(executor.state()->running.load());
  EXPECT_EQ(executor.state()->task_count.load(), 2);
}

TEST(TaskExecutorTest, ShutdownDropsTasksThatHaveNotStartedWhereverTheyAre) {
  bool ran = false;
  std::function<void()> held_elsewhere;
  {
    ManualExecutor executor;
    executor.PostTask(kExecutorHere, [&] { ran = true; });
    held_elsewhere = executor.tasks.front();
    executor.Shutdown();
    executor.RunAll();
    EXPECT_FALSE(ran);
    EXPECT_EQ(executor.state()->task_count.load(), 0);
  }
  held_elsewhere();  // The executor is gone; its State still says stopped.
  EXPECT_FALSE(ran);
}

TEST(TaskExecutorTest, TaskRunningDuringShutdownCompletes) {
  ManualExecutor executor;
  bool finished = false;
  executor.PostTask(kExecutorHere, [&] {
    executor.Shutdown();
    finished = true;
  });
  executor.RunAll();
  EXPECT_TRUE(finished);
}

TEST(TaskExecutorTest, PostTaskWithDelayPassesTheDelayOn) {
  ManualExecutor executor;
  executor.PostTaskWithDelay(absl::Milliseconds(250), kExecutorHere, [] {});
  EXPECT_EQ(executor.delays, std::vector<absl::Duration>{absl::Milliseconds(250)});
}

// Counts copies, to show that copies of a posted task share one bound copy of its captures.
struct CopyCounter {
  explicit CopyCounter(int* copies) : copies(copies) {}
  CopyCounter(const CopyCounter& other) : copies(other.copies) { ++*copies; }
  CopyCounter& operator=(const CopyCounter&) = default;
  int* copies;
};

TEST(TaskExecutorTest, CopiesOfATaskWrapperShareTheBoundTask) {
  ManualExecutor executor;
  int copies = 0;
  CopyCounter counter(&copies);
  int runs = 0;
  executor.PostTask(kExecutorHere, [counter, &runs] { ++runs; });
  const int copies_after_post = copies;
  std::vector<std::function<void()>> duplicates(5, executor.tasks.front());
  EXPECT_EQ(copies, copies_after_post);
  duplicates.front()();
  EXPECT_EQ(runs, 1);
}

TEST(RunAfterCurrentTaskTest, CallbacksRunInOrderOnceTheTaskReturnsOrAtOnceOutsideTasks) {
  ManualExecutor executor;
  std::vector<std::string> journal;
  executor.PostTask(kExecutorHere, [&] {
    RunAfterCurrentTask([&] {
      journal.push_back("first callback");
      // The task is over: a callback registered now has no task to wait for.
      RunAfterCurrentTask([&] { journal.push_back("registered by a callback"); });
    });
    RunAfterCurrentTask([&] { journal.push_back("second callback"); });
    journal.push_back("task body");
  });
  executor.PostTask(kExecutorHere, [&] { journal.push_back("next task"); });
  executor.RunAll();
  EXPECT_EQ(journal, (std::vector<std::string>{"task body", "first callback",
                                               "registered by a callback", "second callback",
                                               "next task"}));
  journal.clear();
  RunAfterCurrentTask([&] { journal.push_back("outside"); });
  EXPECT_EQ(journal, std::vector<std::string>{"outside"});
}

TEST(RunAfterCurrentTaskTest, ATaskRunInPlaceHandsItsCallbacksOverWhenItReturns) {
  ManualExecutor outer;
  ManualExecutor inner;
  std::vector<std::string> journal;
  inner.PostTask(kExecutorHere, [&] { RunAfterCurrentTask([&] { journal.push_back("inner callback"); }); });
  outer.PostTask(kExecutorHere, [&] {
    RunAfterCurrentTask([&] { journal.push_back("outer callback"); });
    inner.RunAll();
    journal.push_back("outer body");
  });
  outer.RunAll();
  EXPECT_EQ(journal,
            (std::vector<std::string>{"inner callback", "outer body", "outer callback"}));
}

TEST(BoundInvokerTest, BoundArgumentsComeFirstAndCallArgumentsAreAppended) {
  std::function<int(int)> bound =
      internal::BindFunction<int(int)>([](int a, int b, int c) { return a * 100 + b * 10 + c; }, 1, 2);
  EXPECT_EQ(bound(3), 123);

  struct Adder {
    int Add(int a, int b) { return base + a + b; }
    int base = 1000;
  } adder;
  std::function<int(int)> method = internal::BindMethod<int(int)>(&Adder::Add, &adder, 20);
  EXPECT_EQ(method(3), 1023);
}

}  // namespace
}  // namespace ombrel
