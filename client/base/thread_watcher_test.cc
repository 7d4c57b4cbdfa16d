#include "client/base/thread_watcher.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "client/base/manual_task_executor_for_test.h"
#include "client/base/test_waiting_for_test.h"
#include "client/base/thread.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

// Records the reports; shared with the test while the watcher owns it.
struct Reports {
  absl::Mutex mu;
  std::vector<std::vector<uint64_t>> stuck;
  std::vector<std::vector<uint64_t>> unstuck;
};

class RecordingListener : public ThreadWatcherListener {
 public:
  explicit RecordingListener(std::shared_ptr<Reports> reports) : reports_(std::move(reports)) {}
  void ThreadsStuck(const std::vector<uint64_t>& ids) override {
    absl::MutexLock lock(&reports_->mu);
    reports_->stuck.push_back(ids);
  }
  void ThreadsUnstuck(const std::vector<uint64_t>& ids) override {
    absl::MutexLock lock(&reports_->mu);
    reports_->unstuck.push_back(ids);
  }

 private:
  std::shared_ptr<Reports> reports_;
};

// An executor whose State the test sets by hand, as RunTask would.
class PuppetExecutor : public TaskExecutor {
 public:
  void PostDelayedTask(absl::Duration, const Location&, std::function<void()>) override {}
  void StartTask() {
    state()->task_count.fetch_add(1);
    state()->running = true;
  }
  void EndTask() { state()->running = false; }
};

TEST(ThreadWatcherTest, CheckPeriodIsATenthOfTheThresholdButAtLeastASecond) {
  EXPECT_EQ(ThreadWatcher::CheckPeriod(absl::Seconds(5)), absl::Seconds(1));
  EXPECT_EQ(ThreadWatcher::CheckPeriod(absl::Seconds(60)), absl::Seconds(6));
}

class ThreadWatcherChecksTest : public ::testing::Test {
 protected:
  ThreadWatcherChecksTest()
      : reports_(std::make_shared<Reports>()),
        // A threshold far beyond the test's life: the watcher's own timer never reports anything.
        watcher_(nullptr, absl::Hours(10), std::make_unique<RecordingListener>(reports_)) {}

  // One check at `seconds` past a fixed base time.
  void CheckAt(int64_t seconds) {
    watcher_.CheckThreadsAt(SteadyTimePlusDuration(base_, absl::Seconds(seconds)));
  }

  std::shared_ptr<Reports> reports_;
  ThreadWatcher watcher_;
  SteadyTimePoint base_ = SteadyNow();
};

TEST_F(ThreadWatcherChecksTest, LongTaskIsReportedThreeTimesThenUnstuckOnce) {
  PuppetExecutor slow;
  watcher_.RegisterThread(&slow, 7);
  watcher_.RegisterThread(&slow, 8);  // Keeps the first id.
  slow.StartTask();
  const int64_t hours = 10 * 3600;
  CheckAt(0);          // First seen.
  CheckAt(hours - 1);  // Not yet at the threshold.
  for (int i = 0; i < 5; ++i) CheckAt(hours + i);
  {
    absl::MutexLock lock(&reports_->mu);
    EXPECT_EQ(reports_->stuck, (std::vector<std::vector<uint64_t>>{{7}, {7}, {7}}));
    EXPECT_TRUE(reports_->unstuck.empty());
  }
  slow.EndTask();
  CheckAt(hours + 10);
  CheckAt(hours + 11);
  absl::MutexLock lock(&reports_->mu);
  EXPECT_EQ(reports_->unstuck, (std::vector<std::vector<uint64_t>>{{7}}));
}

TEST_F(ThreadWatcherChecksTest, StreamOfShortTasksIsNeverStuckAndOthersRideAlongInReports) {
  PuppetExecutor busy;
  PuppetExecutor old_stuck;
  PuppetExecutor new_stuck;
  watcher_.RegisterThread(&busy, 1);
  watcher_.RegisterThread(&old_stuck, 2);
  const int64_t hours = 10 * 3600;
  old_stuck.StartTask();
  CheckAt(0);
  for (int i = 1; i <= 4; ++i) {
    busy.StartTask();  // A new task at every check.
    CheckAt(hours * i);
  }
  busy.EndTask();
  watcher_.RegisterThread(&new_stuck, 3);
  new_stuck.StartTask();
  CheckAt(hours * 5);
  CheckAt(hours * 6);
  absl::MutexLock lock(&reports_->mu);
  ASSERT_EQ(reports_->stuck.size(), 4u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(reports_->stuck[i], std::vector<uint64_t>{2});
  // Record 2 was reported three times already, but is listed again when record 3 triggers.
  std::vector<uint64_t> last = reports_->stuck[3];
  std::sort(last.begin(), last.end());
  EXPECT_EQ(last, (std::vector<uint64_t>{2, 3}));
}

TEST_F(ThreadWatcherChecksTest, UnregisteredExecutorIsForgotten) {
  PuppetExecutor slow;
  watcher_.RegisterThread(&slow, 9);
  slow.StartTask();
  CheckAt(0);
  watcher_.UnregisterThread(&slow);
  watcher_.UnregisterThread(&slow);
  CheckAt(10 * 3600 + 1);
  absl::MutexLock lock(&reports_->mu);
  EXPECT_TRUE(reports_->stuck.empty());
}

// A real thread stuck in a task, found by the watcher's own periodic checks on a manual executor
// and clock: reported once the threshold has passed at a check, unstuck at the check after release.
TEST(ThreadWatcherLiveTest, StuckThreadIsReportedByThePeriodicChecks) {
  auto reports = std::make_shared<Reports>();
  ManualTaskExecutor checks;
  // Checks every second; the first check that sees the task running is the one at 1 s.
  ThreadWatcher watcher(&checks, checks.clock(), absl::Seconds(5),
                        std::make_unique<RecordingListener>(reports));
  Thread worker("stuck_worker", nullptr);
  TestEvent started;
  TestEvent release;
  TaskExecutor* worker_executor = worker.GetTaskExecutor().get();
  watcher.RegisterThread(worker_executor, 42);
  worker.PostTask(OMBREL_LOCATION("Block"), [&] {
    started.Signal();
    release.Wait();
  });
  ASSERT_TRUE(started.Wait());

  EXPECT_EQ(checks.AdvanceTime(absl::Milliseconds(5999)), 5);
  {
    absl::MutexLock lock(&reports->mu);
    EXPECT_TRUE(reports->stuck.empty());
  }
  checks.AdvanceTime(absl::Milliseconds(1));
  {
    absl::MutexLock lock(&reports->mu);
    EXPECT_EQ(reports->stuck, (std::vector<std::vector<uint64_t>>{{42}}));
    EXPECT_TRUE(reports->unstuck.empty());
  }

  release.Signal();
  ASSERT_TRUE(PollUntil([&] { return !worker_executor->state()->running.load(); }));
  checks.AdvanceTime(absl::Seconds(1));
  watcher.UnregisterThread(worker_executor);
  absl::MutexLock lock(&reports->mu);
  EXPECT_EQ(reports->stuck.size(), 1u);
  EXPECT_EQ(reports->unstuck, (std::vector<std::vector<uint64_t>>{{42}}));
}

}  // namespace
}  // namespace ombrel
