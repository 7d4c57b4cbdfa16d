#include "client/base/thread.h"

#include <pthread.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "absl/synchronization/notification.h"
#include "client/base/execution_context.h"
#include "client/base/test_waiting_for_test.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

const Location kThreadHere{"Post", "thread_test.cc", 1};

// Records strings from any thread.
class Journal {
 public:
  void Add(const std::string& entry) {
    absl::MutexLock lock(&mu_);
    entries_.push_back(entry);
  }
  std::vector<std::string> Entries() {
    absl::MutexLock lock(&mu_);
    return entries_;
  }
  bool WaitForSize(size_t size) {
    return WaitUntil(&mu_, [&]() { return entries_.size() >= size; });
  }

 private:
  absl::Mutex mu_;
  std::vector<std::string> entries_;
};

TEST(ThreadTest, ImmediateTasksRunInPostingOrderAndDelayedTasksByDeadline) {
  Thread thread("ordering", nullptr);
  Journal journal;
  TestEvent release;
  // Hold the thread so that the immediate tasks below land in one batch.
  thread.PostTask(kThreadHere, [&] { release.Wait(); });
  thread.PostDelayedTask(absl::Milliseconds(20), kThreadHere, [&] { journal.Add("delayed 2"); });
  thread.PostDelayedTask(absl::Milliseconds(10), kThreadHere, [&] { journal.Add("delayed 1"); });
  thread.PostTask(kThreadHere, [&] { journal.Add("immediate a"); });
  thread.PostDelayedTask(absl::Milliseconds(-5), kThreadHere, [&] { journal.Add("negative delay"); });
  thread.PostTask(kThreadHere, [&] { journal.Add("immediate b"); });
  release.Signal();
  ASSERT_TRUE(journal.WaitForSize(5));
  EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"immediate a", "negative delay",
                                                         "immediate b", "delayed 1", "delayed 2"}));
}

TEST(ThreadTest, FullNameIsKeptBeyondTheKernelLimit) {
  const std::string name = "a_thread_with_a_rather_long_name";
  Thread thread(name, nullptr);
  EXPECT_EQ(thread.GetName(), name);
  std::string seen_in_task;
  std::string seen_on_exit;
  TestEvent exited;
  thread.SetOnExitCallback([&] {
    seen_on_exit = GetCurrentThreadName();
    exited.Signal();
  });
  TestEvent ran;
  thread.PostTask(kThreadHere, [&] {
    seen_in_task = GetCurrentThreadName();
    ran.Signal();
  });
  ASSERT_TRUE(ran.Wait());
  char kernel_name[16] = {};
  pthread_getname_np(thread.GetThreadId(), kernel_name, sizeof(kernel_name));
  EXPECT_EQ(std::string(kernel_name), name.substr(0, 15));
  thread.Stop();
  EXPECT_TRUE(exited.IsSignalled());
  EXPECT_EQ(seen_in_task, name);
  EXPECT_EQ(seen_on_exit, name);
}

TEST(ThreadTest, StopRunsQueuedTasksRefusesLaterPostsAndCountsOnce) {
  const int live_before = GetLiveThreadCount();
  auto thread = std::make_unique<Thread>("stopper", nullptr);
  EXPECT_EQ(GetLiveThreadCount(), live_before + 1);
  std::shared_ptr<TaskExecutor> executor = thread->GetTaskExecutor();
  Journal journal;
  TestEvent release;
  thread->PostTask(kThreadHere, [&] { release.Wait(); });
  for (int i = 0; i < 3; ++i) {
    thread->PostTask(kThreadHere, [&, i] {
      journal.Add("task " + std::to_string(i));
      executor->PostTask(kThreadHere, [&] { journal.Add("posted during stop"); });
    });
  }
  thread->PostDelayedTask(absl::Hours(1), kThreadHere, [&] { journal.Add("not due"); });
  release.Signal();
  thread->Stop();
  EXPECT_EQ(GetLiveThreadCount(), live_before);
  std::vector<std::string> after_stop = journal.Entries();
  // Everything queued before Stop ran; tasks posted by them after Stop may or may not have been
  // accepted, depending on timing, but nothing posted after Stop returns runs.
  ASSERT_GE(after_stop.size(), 3u);
  thread->Stop();
  thread.reset();
  EXPECT_EQ(GetLiveThreadCount(), live_before);
  executor->PostTask(kThreadHere, [&] { journal.Add("after destruction"); });
  for (const std::string& entry : journal.Entries()) {
    EXPECT_NE(entry, "not due");
    EXPECT_NE(entry, "after destruction");
  }
}

TEST(ThreadTest, PoolExistsForTheFirstTaskAndRunsContexts) {
  Thread thread("contexts", nullptr);
  TestEvent done;
  bool in_context = false;
  thread.RunInExecutionContext(kThreadHere, [&](ExecutionContext* context) {
    in_context = ExecutionContext::Current() == context;
    done.Signal();
  });
  ASSERT_TRUE(done.Wait());
  EXPECT_TRUE(in_context);
}

TEST(ThreadTest, PauseTakesEffectAfterTheBatchAndResumeRunsWhatQueued) {
  Thread thread("pausing", nullptr);
  Journal journal;
  TestEvent started, release;
  // Posted from a task of the thread itself, the two tasks are queued before the thread's next
  // swap and so form one batch, whatever the timing of this test's own thread.
  thread.PostTask(kThreadHere, [&] {
    thread.PostTask(kThreadHere, [&] {
      started.Signal();
      release.Wait();
    });
    thread.PostTask(kThreadHere, [&] { journal.Add("same batch"); });
  });
  ASSERT_TRUE(started.Wait());
  thread.Pause([&] { journal.Add("pause callback"); });
  EXPECT_FALSE(thread.IsPaused());
  release.Signal();
  ASSERT_TRUE(journal.WaitForSize(2));
  ASSERT_TRUE(PollUntil([&] { return thread.IsPaused(); }));
  thread.PostTask(kThreadHere, [&] { journal.Add("while paused"); });
  EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"same batch", "pause callback"}));
  thread.Resume();
  ASSERT_TRUE(journal.WaitForSize(3));
  EXPECT_EQ(journal.Entries().back(), "while paused");
}

// CPU time consumed so far by `thread`.
absl::Duration ThreadCpuTime(pthread_t thread) {
  clockid_t clock;
  if (pthread_getcpuclockid(thread, &clock) != 0) return absl::ZeroDuration();
  timespec now{};
  clock_gettime(clock, &now);
  return absl::DurationFromTimespec(now);
}

TEST(ThreadTest, PausedThreadWithADueDelayedTaskDoesNotSpin) {
  Thread thread("paused_idle", nullptr);
  Journal journal;
  thread.Pause([&] { journal.Add("paused"); });
  ASSERT_TRUE(journal.WaitForSize(1));
  ASSERT_TRUE(PollUntil([&] { return thread.IsPaused(); }));
  thread.PostDelayedTask(absl::Nanoseconds(1), kThreadHere, [&] { journal.Add("delayed"); });
  const absl::Duration before = ThreadCpuTime(thread.GetThreadId());
  // An observation window, not a wait for an event: a spinning thread burns it whole.
  TestEvent never;
  EXPECT_FALSE(never.Wait(absl::Milliseconds(300)));
  const absl::Duration used = ThreadCpuTime(thread.GetThreadId()) - before;
  EXPECT_LT(used, absl::Milliseconds(100));
  EXPECT_EQ(journal.Entries().size(), 1u);
  thread.Resume();
  ASSERT_TRUE(journal.WaitForSize(2));
}

// The kernel's state letter for thread `tid` of this process: 'R' running or waiting for a
// processor, 'S' asleep; '?' when it cannot be read.
char KernelState(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // "tid (name) S ...": the name may hold spaces and parentheses, the state follows the last ')'.
  const size_t close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return '?';
  return line[close + 2];
}

// After work the thread looks for more for a bounded while, then sleeps; asleep it uses no
// processor time at all: an idle client burns nothing.
TEST(ThreadTest, AfterWorkTheThreadSoonSleepsAndThenBurnsNoProcessorTime) {
  Thread thread("spin_then_sleep", nullptr);
  std::atomic<pid_t> tid{0};
  TestEvent ran;
  for (int i = 0; i < 100; ++i) thread.PostTask(kHere, [&] { tid = gettid(); });
  thread.PostTask(kHere, [&] { ran.Signal(); });
  ASSERT_TRUE(ran.Wait());
  // A spin without end would keep the thread in 'R' for good.
  ASSERT_TRUE(PollUntil([&] { return KernelState(tid.load()) == 'S'; }));
  const absl::Duration before = ThreadCpuTime(thread.GetThreadId());
  // An observation window, not a wait for an event: a thread that kept spinning burns it whole.
  TestEvent never;
  EXPECT_FALSE(never.Wait(absl::Milliseconds(200)));
  EXPECT_LT(ThreadCpuTime(thread.GetThreadId()) - before, absl::Milliseconds(5));
  EXPECT_EQ(KernelState(tid.load()), 'S');
  // Posters that hold work back for sleeping threads are told so.
  EXPECT_FALSE(thread.GetTaskExecutor()->IsAwakeOnOtherProcessor());
}

TEST(ThreadTest, SecondPauseAfterPausingRunsAfterResume) {
  Thread thread("pause_twice", nullptr);
  Journal journal;
  thread.Pause([&] { journal.Add("first"); });
  ASSERT_TRUE(journal.WaitForSize(1));
  ASSERT_TRUE(PollUntil([&] { return thread.IsPaused(); }));
  thread.Pause([&] { journal.Add("second"); });
  EXPECT_FALSE(thread.IsPaused());  // A callback is pending again.
  thread.Resume();
  ASSERT_TRUE(journal.WaitForSize(2));
  EXPECT_EQ(journal.Entries().back(), "second");
}

TEST(ThreadTest, ReplacedPauseCallbackIsDestroyedOutsideTheQueueLock) {
  // The replaced callback owns something whose destructor posts to the same thread, as a
  // callback holding the last reference to an object that reports its end may: destroying it
  // while Pause holds the queue lock would deadlock.
  Thread thread("pause_replace", nullptr);
  Journal journal;
  thread.Pause([&] { journal.Add("paused"); });
  ASSERT_TRUE(journal.WaitForSize(1));
  ASSERT_TRUE(PollUntil([&] { return thread.IsPaused(); }));
  std::shared_ptr<void> posts_when_destroyed(nullptr, [&](void*) {
    thread.PostTask(kThreadHere, [&] { journal.Add("posted by the destructor"); });
  });
  thread.Pause([owned = std::move(posts_when_destroyed), &journal] { journal.Add("replaced"); });
  thread.Pause([&] { journal.Add("second"); });
  thread.Resume();
  ASSERT_TRUE(journal.WaitForSize(3));
  EXPECT_EQ(journal.Entries(),
            (std::vector<std::string>{"paused", "posted by the destructor", "second"}));
}

TEST(ThreadTest, PauseAndResumeWhileThePreviousPauseCallbackRunsStillRunTheNewCallback) {
  Thread thread("pause_resume", nullptr);
  Journal journal;
  absl::Notification first_running, release_first;
  thread.Pause([&] {
    first_running.Notify();
    release_first.WaitForNotification();
    journal.Add("first");
  });
  first_running.WaitForNotification();
  // The thread has already decided to stop after this callback; the new request and its resume
  // both arrive before it waits again.
  thread.Pause([&] { journal.Add("second"); });
  thread.Resume();
  release_first.Notify();
  ASSERT_TRUE(journal.WaitForSize(2));
  EXPECT_EQ(journal.Entries().back(), "second");
}

}  // namespace
}  // namespace ombrel
