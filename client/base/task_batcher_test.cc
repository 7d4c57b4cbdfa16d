#include "client/base/task_batcher.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "client/base/current_thread.h"
#include "client/base/manual_executor_for_test.h"
#include "client/base/test_waiting_for_test.h"
#include "client/base/thread.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

const Location kHere{"Post", "task_batcher_test.cc", 1};

// A posting executor, a target and a batcher to it, both run by hand.
class TaskBatcherTest : public ::testing::Test {
 protected:
  ManualExecutor source;
  ManualExecutor target;
  TaskBatcher batcher{&target};
  std::vector<std::string> journal;
};

TEST_F(TaskBatcherTest, TasksPostedDuringOneTaskArriveAsOneTaskInOrderWhenItReturns) {
  size_t posted_during_task = 99;
  source.PostTask(kHere, [&] {
    for (const char* name : {"a", "b", "c"}) {
      batcher.Post(kHere, [this, name] { journal.push_back(name); });
    }
    posted_during_task = target.tasks.size();
  });
  source.RunAll();
  EXPECT_EQ(posted_during_task, 0u);
  ASSERT_EQ(target.tasks.size(), 1u);
  target.RunAll();
  EXPECT_EQ(journal, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(TaskBatcherTest, OutsideATaskEveryPostIsHandedOverAtOnce) {
  batcher.Post(kHere, [] {});
  EXPECT_EQ(target.tasks.size(), 1u);
  batcher.Post(kHere, [] {});
  EXPECT_EQ(target.tasks.size(), 2u);
}

TEST_F(TaskBatcherTest, FlushHandsOverNowAndLaterPostsFormTheNextGroup) {
  size_t after_flush = 0;
  size_t after_second_post = 0;
  source.PostTask(kHere, [&] {
    batcher.Post(kHere, [&] { journal.push_back("before flush"); });
    batcher.Flush();
    after_flush = target.tasks.size();
    batcher.Post(kHere, [&] { journal.push_back("after flush"); });
    after_second_post = target.tasks.size();
  });
  source.RunAll();
  EXPECT_EQ(after_flush, 1u);
  EXPECT_EQ(after_second_post, 1u);
  EXPECT_EQ(target.tasks.size(), 2u);
  target.RunAll();
  EXPECT_EQ(journal, (std::vector<std::string>{"before flush", "after flush"}));
}

// The pattern of a request and reply pair of threads: the replies to one group of requests go
// back as one group, in request order.
TEST_F(TaskBatcherTest, RepliesToAGroupGoBackAsOneGroupInOrder) {
  TaskBatcher replies(&source);
  source.PostTask(kHere, [&] {
    for (const char* name : {"1", "2", "3"}) {
      batcher.Post(kHere, [&, name] {
        replies.Post(kHere, [&, name] { journal.push_back(name); });
      });
    }
  });
  source.RunAll();
  ASSERT_EQ(target.tasks.size(), 1u);
  target.RunAll();
  ASSERT_EQ(source.tasks.size(), 1u);
  source.RunAll();
  EXPECT_EQ(journal, (std::vector<std::string>{"1", "2", "3"}));
}

// A target known to be awake on another processor needs no wake-up: holding work back would only
// keep it idle. What was held back before goes first.
TEST_F(TaskBatcherTest, ATargetAwakeElsewhereGetsEachPostAtOnceAfterWhatWasHeldBack) {
  std::vector<size_t> posted_to_target;
  source.PostTask(kHere, [&] {
    batcher.Post(kHere, [&] { journal.push_back("held back"); });
    posted_to_target.push_back(target.tasks.size());
    target.awake_on_other_processor = true;
    batcher.Post(kHere, [&] { journal.push_back("awake 1"); });
    posted_to_target.push_back(target.tasks.size());
    batcher.Post(kHere, [&] { journal.push_back("awake 2"); });
    posted_to_target.push_back(target.tasks.size());
  });
  source.RunAll();
  EXPECT_EQ(posted_to_target, (std::vector<size_t>{0, 1, 2}));
  target.RunAll();
  EXPECT_EQ(journal, (std::vector<std::string>{"held back", "awake 1", "awake 2"}));
}

TEST_F(TaskBatcherTest, AGroupHeldAsLongAsAllowedIsPostedAtTheNextPost) {
  TaskBatcher impatient(&target, std::chrono::nanoseconds(0));
  size_t posted_during_task = 0;
  source.PostTask(kHere, [&] {
    impatient.Post(kHere, [] {});
    impatient.Post(kHere, [] {});
    posted_during_task = target.tasks.size();
  });
  source.RunAll();
  EXPECT_EQ(posted_during_task, 2u);
}

TEST_F(TaskBatcherTest, MoveOnlyTasksArePostedAfterTheBatcherIsGone) {
  int seen = 0;
  source.PostTask(kHere, [&] {
    auto own = std::make_unique<TaskBatcher>(&target);
    auto value = std::make_unique<int>(7);
    own->Post(kHere, [&seen, value = std::move(value)] { seen = *value; });
    own.reset();
  });
  source.RunAll();
  target.RunAll();
  EXPECT_EQ(seen, 7);
}

// Between real threads: the group runs on the target's thread, in posting order, as one task.
TEST(TaskBatcherThreadTest, AGroupRunsOnTheTargetThreadAsOneTask) {
  Thread source("batch-source", nullptr);
  Thread target("batch-target", nullptr);
  std::shared_ptr<TaskExecutor> target_executor = target.GetTaskExecutor();
  TaskBatcher batcher(target_executor.get());
  absl::Mutex mu;
  std::vector<std::string> threads;
  std::vector<int64_t> task_counts;
  std::vector<int> order;
  source.PostTask(kHere, [&] {
    for (int i = 0; i < 4; ++i) {
      batcher.Post(kHere, [&, i] {
        absl::MutexLock lock(&mu);
        threads.push_back(GetCurrentThreadName());
        task_counts.push_back(target_executor->state()->task_count.load());
        order.push_back(i);
      });
    }
  });
  ASSERT_TRUE(WaitUntil(&mu, [&] { return order.size() == 4; }));
  absl::MutexLock lock(&mu);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(threads, std::vector<std::string>(4, "batch-target"));
  EXPECT_EQ(task_counts, std::vector<int64_t>(4, task_counts.front()));
}

}  // namespace
}  // namespace ombrel
