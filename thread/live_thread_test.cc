#include "thread/live_thread.h"

#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "absl/flags/flag.h"
#include "absl/synchronization/mutex.h"
#include "absl/synchronization/notification.h"
#include "base/signal_handler.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "thread/thread.h"

namespace {

// A started thread that waits until released; joined on destruction.
class ParkedThread {
 public:
  explicit ParkedThread(const std::string& prefix) {
    ThreadOptions options;
    options.set_joinable(true);
    thread_ = std::make_unique<ClosureThread>(options, prefix, [this] {
      record_ = thread::CurrentLiveThread();
      started_.Notify();
      release_.WaitForNotification();
    });
    thread_->Start();
    started_.WaitForNotification();
  }
  ~ParkedThread() {
    release_.Notify();
    thread_->Join();
  }
  const thread::LiveThread* record() const { return record_; }

 private:
  std::unique_ptr<ClosureThread> thread_;
  absl::Notification started_, release_;
  const thread::LiveThread* record_ = nullptr;
};

struct Visit {
  std::set<const thread::LiveThread*> wanted;
  std::vector<std::string> names;
  int with_stack = 0;
};

thread::DumpAllThreadsOptions OptionsFor(Visit* visit) {
  thread::DumpAllThreadsOptions options;
  options.filter = [](void* arg, const thread::LiveThread* t) {
    return static_cast<Visit*>(arg)->wanted.count(t) > 0;
  };
  options.filter_arg = visit;
  options.printer = [](void* arg, const thread::LiveThread* t, const thread::ThreadStack* stack) {
    auto* v = static_cast<Visit*>(arg);
    v->names.push_back(thread::LiveThreadName(t));
    if (stack != nullptr && stack->depth > 0) ++v->with_stack;
  };
  options.printer_arg = visit;
  options.timeout_ms = 10000;
  return options;
}

TEST(LiveThreadTest, InitialThreadIsMain) {
  ASSERT_NE(thread::CurrentLiveThread(), nullptr);
  EXPECT_EQ(thread::LiveThreadName(thread::CurrentLiveThread()),
            "main/" + std::to_string(getpid()));
}

TEST(LiveThreadTest, WithoutHandlerOnlyTheCallerIsCaptured) {
  ParkedThread other("parked");
  Visit visit;
  visit.wanted = {thread::CurrentLiveThread(), other.record()};
  EXPECT_EQ(thread::DumpAllThreads(OptionsFor(&visit), nullptr), 1);
  EXPECT_EQ(visit.names.size(), 2u);
  EXPECT_EQ(visit.with_stack, 1);
}

TEST(LiveThreadTest, WithoutHandlerTheLogDumpHookStaysEmpty) {
  ParkedThread started("starter");
  EXPECT_EQ(thread::GetLogDumpAllThreadsHook(), nullptr);
}

TEST(LiveThreadTest, EndedThreadsLeaveTheRegistry) {
  const thread::LiveThread* record;
  std::string name;
  {
    ParkedThread gone("gone");
    record = gone.record();
    name = thread::LiveThreadName(record);
  }
  Visit visit;
  thread::DumpAllThreadsOptions options = OptionsFor(&visit);
  options.filter = [](void* arg, const thread::LiveThread* t) {
    static_cast<Visit*>(arg)->names.push_back(thread::LiveThreadName(t));
    return false;
  };
  thread::DumpAllThreads(options, nullptr);
  EXPECT_THAT(visit.names, testing::Not(testing::Contains(name)));
  EXPECT_THAT(visit.names, testing::Contains(testing::StartsWith("main/")));
}

TEST(LiveThreadTest, RecordAddedDuringAWalkIsNotVisitedByIt) {
  struct State {
    std::vector<std::string> names;
    std::unique_ptr<ParkedThread> late;
  } state;
  thread::DumpAllThreadsOptions options;
  options.filter = [](void* arg, const thread::LiveThread* t) {
    auto* s = static_cast<State*>(arg);
    s->names.push_back(thread::LiveThreadName(t));
    if (!s->late) s->late = std::make_unique<ParkedThread>("latecomer");
    return false;
  };
  options.filter_arg = &state;
  thread::DumpAllThreads(options, nullptr);
  EXPECT_THAT(state.names, testing::Not(testing::Contains(testing::StartsWith("latecomer/"))));
  state.names.clear();
  options.filter = [](void* arg, const thread::LiveThread* t) {
    static_cast<State*>(arg)->names.push_back(thread::LiveThreadName(t));
    return false;
  };
  thread::DumpAllThreads(options, nullptr);
  EXPECT_THAT(state.names, testing::Contains(testing::StartsWith("latecomer/")));
}

// Dumps a parked thread and the caller with the handler allowed; 0 when both stacks were fetched.
int DumpWithHandlerInstalled() {
  absl::SetFlag(&FLAGS_install_signal_handlers, true);
  ParkedThread other("parked");
  Visit visit;
  visit.wanted.insert(thread::CurrentLiveThread());
  visit.wanted.insert(other.record());
  const int failures = thread::DumpAllThreads(OptionsFor(&visit), nullptr);
  // The first start (of `other`) found the handler installed and filled the hook.
  thread::LogDumpAllThreadsHook hook = thread::GetLogDumpAllThreadsHook();
  if (hook == nullptr) return 2;
  hook();
  return failures == 0 && visit.with_stack == 2 ? 0 : 1;
}

TEST(LiveThreadDeathTest, InstalledHandlerFetchesOtherThreadsStacks) {
  // A re-executed child decides on the handler at its first dump.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(_exit(DumpWithHandlerInstalled()), testing::ExitedWithCode(0),
              "--- Thread [0-9a-f]+ \\(name: parked/[0-9]+\\) stack: ---");
}

// Exits while an at-exit handler hangs. The handler is registered before the first thread start,
// so it runs after the library's own handler has marked the process as dying.
[[noreturn]] void ExitWithHangingHandler() {
  atexit([] {
    absl::Notification never;
    never.WaitForNotification();
  });
  FLAGS_exit_timeout_seconds = 1;
  ParkedThread starter("starter");
  exit(0);
}

TEST(ExitTimeoutWatcherDeathTest, HangingExitIsAborted) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ExitWithHangingHandler(), testing::KilledBySignal(SIGABRT),
              "exit\\(\\) hanging: killing process with SIGABRT");
}

}  // namespace
