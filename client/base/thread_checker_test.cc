#include "client/base/thread_checker.h"

#include <string>
#include <thread>

#include "client/base/log_capture_for_test.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

const Location kWidgetHere{"Operate", "widget.cc", 42};

class ThreadCheckerTest : public ::testing::Test {
 protected:
  void SetUp() override { capture_ = LogCapture::Install(); }

  std::shared_ptr<LogCapture> capture_;
};

TEST_F(ThreadCheckerTest, ConstructionThreadPassesAndOthersAreReported) {
  ThreadChecker checker;
  checker.AssertCalledOnConstructionThread(kWidgetHere);
  checker.AssertNotCalledOnConstructionThread(kWidgetHere);
  std::thread other([&] {
    checker.AssertCalledOnConstructionThread(kWidgetHere);
    checker.AssertNotCalledOnConstructionThread(kWidgetHere);
  });
  other.join();

  EXPECT_EQ(capture_->Count("Location: widget.cc:42 - Current thread: "), 1);
  const std::string expected_tail = "vs specified thread: " + checker.thread_name() +
                                    " (ID: " +
                                    std::to_string(static_cast<uint64_t>(checker.thread_id())) + ")";
  EXPECT_EQ(capture_->Count(expected_tail), 1);
  EXPECT_EQ(capture_->Count("Running on specified thread: " + checker.thread_name()), 1);
}

TEST_F(ThreadCheckerTest, DisabledCheckerReportsNothing) {
  ThreadChecker checker;
  checker.set_disabled(true);
  checker.AssertNotCalledOnConstructionThread(kWidgetHere);
  std::thread other([&] { checker.AssertCalledOnConstructionThread(kWidgetHere); });
  other.join();
  EXPECT_EQ(capture_->Count("Location: widget.cc:42"), 0);
}

TEST(ThreadCheckerDeathTest, FailuresAbortOnceTheSwitchIsSet) {
  // The switch is process-wide and never cleared: only flip it inside the death-test child.
  EXPECT_DEATH(
      {
        EXPECT_FALSE(SetThreadCheckFailuresFatal());
        EXPECT_TRUE(SetThreadCheckFailuresFatal());
        ThreadChecker checker;
        checker.AssertNotCalledOnConstructionThread(kWidgetHere);
      },
      "Running on specified thread");
}

TEST(ThreadCheckerDeathTest, FatalSwitchAbortsEvenWhenTheLineIsSilenced) {
  // A fresh process, so that the checker's log site resolves its threshold after the module level.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Logger::SetModuleLogLevel("thread_checker", kLogThresholdSilent);
        SetThreadCheckFailuresFatal();
        ThreadChecker checker;
        checker.AssertNotCalledOnConstructionThread(kWidgetHere);
      },
      "");
}

}  // namespace
}  // namespace ombrel
