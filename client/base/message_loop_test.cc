#include "client/base/message_loop.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "client/base/execution_context.h"
#include "client/base/log_capture_for_test.h"
#include "client/base/test_waiting_for_test.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

const Location kLoopHere{"Post", "message_loop_test.cc", 1};

// A pipe whose ends are closed with the test.
class Pipe {
 public:
  Pipe() { EXPECT_EQ(pipe2(fds_, O_NONBLOCK | O_CLOEXEC), 0); }
  ~Pipe() {
    CloseRead();
    if (fds_[1] >= 0) close(fds_[1]);
  }
  int read_fd() const { return fds_[0]; }
  int write_fd() const { return fds_[1]; }
  void Write() { ASSERT_EQ(write(fds_[1], "x", 1), 1); }
  void CloseRead() {
    if (fds_[0] >= 0) close(fds_[0]);
    fds_[0] = -1;
  }

 private:
  int fds_[2] = {-1, -1};
};

class MessageLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loop_ = CreateMessageLoop(nullptr);
    ASSERT_NE(loop_, nullptr);
  }

  // Posts a task that quits the loop, then runs it on this thread.
  void RunUntilIdle() {
    loop_->PostTask(kLoopHere, [this] { loop_->Quit(); });
    loop_->Run();
    loop_->Reset();
  }

  std::unique_ptr<MessageLoop> loop_;
  std::vector<std::string> events_;
};

TEST_F(MessageLoopTest, OneTurnRunsImmediateThenDueDelayedThenHandleCallbacks) {
  Pipe pipe;
  pipe.Write();
  loop_->WatchHandle(pipe.read_fd(), kReadOnce, [this] { events_.push_back("handle"); });
  loop_->PostDelayedTask(absl::Nanoseconds(-1), kLoopHere, loop_->MakeRunTask(kLoopHere, [this] {
    events_.push_back("negative delay");
  }));
  loop_->PostTask(kLoopHere, [this] { events_.push_back("immediate 1"); });
  loop_->PostTask(kLoopHere, [this] { events_.push_back("immediate 2"); });
  loop_->PostTask(kLoopHere, [this] { loop_->Quit(); });
  loop_->Run();
  EXPECT_EQ(events_, (std::vector<std::string>{"immediate 1", "immediate 2", "negative delay",
                                               "handle"}));
}

TEST_F(MessageLoopTest, TaskPostedFromAnotherThreadWakesAnIdleLoop) {
  std::thread poster([this] {
    loop_->PostTask(kLoopHere, [this] {
      events_.push_back("from other thread");
      loop_->Quit();
    });
  });
  loop_->Run();
  poster.join();
  EXPECT_EQ(events_, std::vector<std::string>{"from other thread"});
}

TEST_F(MessageLoopTest, DelayedTaskRunsOnceDue) {
  loop_->PostTaskWithDelay(absl::Milliseconds(5), kLoopHere, [this] {
    events_.push_back("delayed");
    loop_->Quit();
  });
  loop_->Run();
  EXPECT_EQ(events_, std::vector<std::string>{"delayed"});
}

TEST_F(MessageLoopTest, OnceHandlesFireOncePersistentHandlesEveryTurn) {
  Pipe pipe;
  pipe.Write();  // Stays readable: nothing drains it.
  int once = 0;
  int persistent = 0;
  loop_->WatchHandle(pipe.read_fd(), kReadOnce, [&] { ++once; });
  const int64_t id = loop_->WatchHandle(pipe.read_fd(), kRead, [&] {
    if (++persistent == 3) loop_->Quit();
  });
  loop_->Run();
  EXPECT_EQ(once, 1);
  EXPECT_EQ(persistent, 3);
  loop_->Reset();
  loop_->UnwatchHandle(id);
  RunUntilIdle();
  EXPECT_EQ(persistent, 3);
}

TEST_F(MessageLoopTest, CallbackCollectedInATurnRunsEvenIfUnwatchedDuringIt) {
  Pipe pipe;
  pipe.Write();
  int64_t second_id = 0;
  int second_calls = 0;
  loop_->WatchHandle(pipe.read_fd(), kReadOnce, [&] { loop_->UnwatchHandle(second_id); });
  second_id = loop_->WatchHandle(pipe.read_fd(), kReadOnce, [&] {
    ++second_calls;
    loop_->Quit();
  });
  loop_->Run();
  EXPECT_EQ(second_calls, 1);
}

TEST_F(MessageLoopTest, DescriptorsOutsideTheSelectRangeAreRefused) {
  auto capture = LogCapture::Install();
  EXPECT_EQ(loop_->WatchHandle(1024, kRead, [] {}), -1);
  EXPECT_EQ(loop_->WatchHandle(-1, kRead, [] {}), -1);
  EXPECT_EQ(loop_->WatchHandle(0, kRead, nullptr), -1);
  EXPECT_EQ(capture->Count("Cannot watch descriptor"), 3);

  Pipe pipe;
  ASSERT_GE(dup2(pipe.read_fd(), 1023), 0);
  pipe.Write();
  bool fired = false;
  EXPECT_GT(loop_->WatchHandle(1023, kReadOnce, [&] {
    fired = true;
    loop_->Quit();
  }), 1);
  loop_->Run();
  close(1023);
  EXPECT_TRUE(fired);
}

TEST_F(MessageLoopTest, QuitRunsQueuedWorkAndRunAgainNeedsReset) {
  auto capture = LogCapture::Install();
  loop_->PostTask(kLoopHere, [this] {
    loop_->Quit();
    loop_->PostTask(kLoopHere, [this] { events_.push_back("posted after quit"); });
  });
  loop_->Run();
  EXPECT_EQ(events_, std::vector<std::string>{"posted after quit"});

  loop_->PostTask(kLoopHere, [this] { events_.push_back("needs reset"); });
  loop_->Run();
  EXPECT_EQ(capture->Count("Run called on MessageLoop that's already been Quit!"), 1);
  loop_->Reset();
  RunUntilIdle();
  EXPECT_EQ(events_.back(), "needs reset");
}

TEST_F(MessageLoopTest, DisableWhileRunningDropsEverythingWhenRunReturns) {
  auto capture = LogCapture::Install();
  loop_->PostTask(kLoopHere, [this] {
    loop_->Disable();
    loop_->PostTaskWithDelay(absl::Hours(1), kLoopHere, [this] { events_.push_back("delayed"); });
  });
  loop_->Run();
  loop_->PostTask(kLoopHere, [this] { events_.push_back("refused"); });
  EXPECT_EQ(capture->Count("Tried to ScheduleWork on a disabled MessageLoop!"), 1);
  EXPECT_TRUE(events_.empty());
  EXPECT_DEATH(loop_->Run(), "");
}

TEST_F(MessageLoopTest, ClearPendingWorkForgetsTasksHandlesAndAPendingQuit) {
  Pipe pipe;
  pipe.Write();
  loop_->WatchHandle(pipe.read_fd(), kRead, [this] { events_.push_back("handle"); });
  loop_->PostTask(kLoopHere, [this] { events_.push_back("task"); });
  loop_->Quit();
  loop_->ClearPendingWork();
  RunUntilIdle();  // Would return at once (and log) if the quit were still pending.
  EXPECT_TRUE(events_.empty());
}

TEST_F(MessageLoopTest, ContextPoolExistsWhileRunning) {
  EXPECT_EQ(loop_->GetExecutionContextPool(), nullptr);
  bool in_context = false;
  loop_->RunInContext(kLoopHere, [&](ExecutionContext* context) {
    in_context = ExecutionContext::Current() == context;
    loop_->Quit();
  });
  loop_->Run();
  EXPECT_TRUE(in_context);
  EXPECT_EQ(loop_->GetExecutionContextPool(), nullptr);
}

TEST_F(MessageLoopTest, ClosedWatchedDescriptorIsDroppedAndTheLoopKeepsServing) {
  auto capture = LogCapture::Install();
  Pipe closed;
  Pipe alive;
  int closed_calls = 0;
  loop_->WatchHandle(closed.read_fd(), kRead, [&] { ++closed_calls; });
  const int closed_fd = closed.read_fd();
  closed.CloseRead();  // select() now fails with EBADF.
  loop_->PostTask(kLoopHere, [this, &alive] {
    events_.push_back("task");
    alive.Write();
  });
  loop_->WatchHandle(alive.read_fd(), kReadOnce, [this] {
    events_.push_back("alive handle");
    loop_->Quit();
  });
  loop_->Run();
  EXPECT_EQ(events_, (std::vector<std::string>{"task", "alive handle"}));
  EXPECT_EQ(closed_calls, 0);
  EXPECT_EQ(capture->Count("Dropping watched descriptor " + std::to_string(closed_fd)), 1);

  // The wake pipe survived: a post from another thread still wakes the loop.
  loop_->Reset();
  std::thread poster([this] { loop_->PostTask(kLoopHere, [this] { loop_->Quit(); }); });
  loop_->Run();
  poster.join();
}

TEST(MessageLoopThreadTest, RunFromAnotherThreadIsReported) {
  auto capture = LogCapture::Install();
  auto loop = CreateMessageLoop(nullptr);
  loop->PostTask(kLoopHere, [&] { loop->Quit(); });
  loop->Run();
  loop->Reset();
  std::thread other([&] {
    loop->PostTask(kLoopHere, [&] { loop->Quit(); });
    loop->Run();
  });
  other.join();
  EXPECT_EQ(capture->Count("Location: simple_message_loop.cc"), 1);
}

}  // namespace
}  // namespace ombrel
