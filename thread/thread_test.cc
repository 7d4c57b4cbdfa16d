#include "thread/thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include "absl/flags/reflection.h"
#include "absl/synchronization/notification.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "thread/live_thread.h"

namespace {

ThreadOptions Joinable() {
  ThreadOptions options;
  options.set_joinable(true);
  return options;
}

struct Seen {
  std::string live_name;
  std::string kernel_name;
  int nice = 0;
};

Seen RunAndObserve(const ThreadOptions& options, const std::string& prefix) {
  Seen seen;
  ClosureThread thread(options, prefix, [&seen] {
    seen.live_name = thread::LiveThreadName(thread::CurrentLiveThread());
    char name[64] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    seen.kernel_name = name;
    seen.nice = getpriority(PRIO_PROCESS, 0);
  });
  thread.Start();
  thread.Join();
  return seen;
}

TEST(ThreadSizesTest, StackAndGuardSizes) {
  EXPECT_EQ(thread::internal::EffectiveStackSize(0), 0x1e8000u);
  EXPECT_EQ(thread::internal::EffectiveStackSize(100), 8192u);
  EXPECT_EQ(thread::internal::EffectiveStackSize(10000), 12288u);
  EXPECT_EQ(thread::internal::EffectiveGuardSize(0), 1048576u);
  EXPECT_EQ(thread::internal::EffectiveGuardSize(5000), 8192u);
}

TEST(ThreadTest, NamesCarryPrefixAndTidAndKernelKeepsFifteenBytes) {
  const Seen short_name = RunAndObserve(Joinable(), "worker");
  EXPECT_THAT(short_name.live_name, testing::MatchesRegex("worker/[0-9]+"));
  EXPECT_EQ(short_name.kernel_name, short_name.live_name.substr(0, 15));

  const Seen long_name = RunAndObserve(Joinable(), "a_rather_long_thread_prefix");
  EXPECT_THAT(long_name.live_name, testing::StartsWith("a_rather_long_thread_prefix/"));
  EXPECT_EQ(long_name.kernel_name, "a_rather_long_t");

  EXPECT_THAT(RunAndObserve(Joinable(), "").live_name, testing::MatchesRegex("unnamed/[0-9]+"));
}

TEST(ThreadTest, DisallowedPrefixInConstructorOnlyLogs) {
  testing::internal::CaptureStderr();
  const Seen seen = RunAndObserve(Joinable(), "9lives");
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              testing::HasSubstr("Thread name prefix \"9lives\" contains a disallowed character"));
  EXPECT_THAT(seen.live_name, testing::StartsWith("9lives/"));
}

TEST(ThreadTest, PrefixRule) {
  EXPECT_TRUE(thread::IsValidThreadNamePrefix(""));
  EXPECT_TRUE(thread::IsValidThreadNamePrefix("a-Z_9"));
  EXPECT_FALSE(thread::IsValidThreadNamePrefix("9a"));
  EXPECT_FALSE(thread::IsValidThreadNamePrefix("a b"));
  EXPECT_FALSE(thread::IsValidThreadNamePrefix("a/b"));
}

TEST(ThreadTest, HighPriorityAndNiceLevelFallBackOrApply) {
  ThreadOptions options = Joinable();
  options.set_high_priority();
  EXPECT_THAT(RunAndObserve(options, "high").live_name, testing::StartsWith("high/"));

  ThreadOptions nice = Joinable();
  nice.set_nice_level(1);
  const int before = getpriority(PRIO_PROCESS, 0);
  EXPECT_EQ(RunAndObserve(nice, "nice").nice, before + 1);
  EXPECT_EQ(getpriority(PRIO_PROCESS, 0), before);
}

TEST(ThreadTest, UnjoinedJoinableThreadLogsLeak) {
  absl::Notification done;
  testing::internal::CaptureStderr();
  {
    ClosureThread thread(Joinable(), "leaky", [&done] { done.Notify(); });
    thread.Start();
    done.WaitForNotification();
  }
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              testing::HasSubstr("Joinable thread was not joined.  This will likely leak "
                                 "resources associated with the thread."));
}

TEST(ThreadTest, DetachedThreadRuns) {
  absl::Notification done;
  auto* thread = new ClosureThread(ThreadOptions(), "detached", [&done] { done.Notify(); });
  thread->Start();
  EXPECT_TRUE(done.WaitForNotificationWithTimeout(absl::Seconds(30)));
  delete thread;
}

TEST(ThreadDeathTest, MisuseIsFatal) {
  EXPECT_DEATH(
      {
        ClosureThread thread(Joinable(), "ok", [] {});
        thread.SetNamePrefix("9lives");
      },
      "contains a disallowed character");
  EXPECT_DEATH(
      {
        ClosureThread thread(Joinable(), "twice", [] {});
        thread.Start();
        thread.Start();
      },
      "Thread is not restartable");
  EXPECT_DEATH(
      {
        ClosureThread thread(ThreadOptions(), "detached", [] {});
        thread.Start();
        thread.Join();
      },
      "options_.joinable\\(\\)");
  EXPECT_DEATH(
      {
        ClosureThread thread(Joinable(), "unstarted", [] {});
        thread.Join();
      },
      "Thread was not started before attempting to join");
  EXPECT_DEATH(
      {
        ClosureThread thread(Joinable(), "late", [] {});
        thread.Start();
        thread.SetNamePrefix("later");
      },
      "Only call SetNamePrefix\\(\\) \\*before\\* Start!");
}

// Runs a thread that leaves by pthread_exit() from inside its body, then exits with code 0.
[[noreturn]] void LeaveThreadThroughPthreadExit() {
  ClosureThread thread(Joinable(), "quitter", [] { pthread_exit(nullptr); });
  thread.Start();
  thread.Join();
  _exit(0);
}

TEST(ThreadDeathTest, ThreadEndingOutsideRunWritesItsStack) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The trace goes to standard error once raw and once as an ERROR log line.
  EXPECT_EXIT(LeaveThreadThroughPthreadExit(), testing::ExitedWithCode(0),
              "@ [^\n]*Thread::ThreadMain\\(\\).*\nE[0-9]{4} [^\n]*\\] +@ .*Thread::ThreadMain");
}

TEST(ThreadTest, ThreadReturningFromRunWritesNoStack) {
  testing::internal::CaptureStderr();
  RunAndObserve(Joinable(), "returner");
  EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::Not(testing::HasSubstr("ThreadMain")));
}

TEST(ThreadOptionsTest, DefaultsFollowFlagsAndStartKeepsTheOptions) {
  absl::FlagSaver saver;
  FLAGS_default_thread_stack_size = 65536;
  FLAGS_default_thread_stack_guard = 8192;
  const ThreadOptions defaults;
  EXPECT_EQ(defaults.stack_size(), 65536);
  EXPECT_EQ(defaults.stack_guard(), 8192);
  EXPECT_EQ(defaults.priority(), ThreadOptions::kNormalPriority);
  EXPECT_EQ(defaults.nice_level(), 0);
  EXPECT_FALSE(defaults.joinable());
  EXPECT_EQ(defaults.reserved_int1(), -1);
  EXPECT_EQ(defaults.reserved_int2(), -1);

  ThreadOptions options = Joinable();
  options.set_reserved_int1(3);
  options.set_reserved_int2(7);
  ClosureThread thread(options, "options", [] {});
  thread.Start();
  thread.Join();
  EXPECT_EQ(thread.options().reserved_int1(), 3);
  EXPECT_EQ(thread.options().reserved_int2(), 7);
  EXPECT_EQ(thread.options().stack_size(), 65536);
}

TEST(ProgramNameTest, PathAndShortName) {
  EXPECT_THAT(ProgramPath(), testing::EndsWith("/thread_test"));
  EXPECT_EQ(ProgramShortName(), "thread_test");
}

}  // namespace

namespace {

TEST(ThreadFlagsTest, LibraryFlagsAreRegistered) {
  for (const char* name :
       {"default_thread_stack_size", "default_thread_stack_guard", "exit_timeout_seconds",
        "watch_pthread_manager", "watch_thread_liveness", "actually_watch_thread_liveness",
        "use_thread_subcontainers", "util_os_core_image_info_use_realpath", "stacktrace_timeout",
        "debugger_command", "v", "vmodule", "logtostderr", "symbolize_stacktrace",
        "install_signal_handlers"}) {
    EXPECT_NE(absl::FindCommandLineFlag(name), nullptr) << name;
  }
  EXPECT_EQ(absl::FindCommandLineFlag("exit_timeout_seconds")->DefaultValue(), "30");
}

}  // namespace
