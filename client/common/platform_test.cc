#include "client/common/platform.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "absl/synchronization/mutex.h"
#include "client/base/current_thread.h"
#include "client/base/task_executor.h"
#include "client/base/test_waiting_for_test.h"
#include "client/base/thread.h"
#include "client/proto/options.pb.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

class RecordingPlatformDelegate : public PlatformDelegate {
 public:
  // Nothing here runs library tasks.
  void PostTask(absl::Duration, const Location&, std::function<void()>) override { std::abort(); }
  int64_t HashLocalTitle(const std::string&) override { return 0; }
  plenko::ds::Status Initialize(const options::InitializeOptions& options) override {
    ++initializations;
    saw_async = options.local_store_options().async_disk_io();
    return result;
  }

  int initializations = 0;
  bool saw_async = false;
  plenko::ds::Status result = plenko::ds::SUCCESS;
};

options::InitializeOptions AsyncDiskIo(bool on) {
  options::InitializeOptions options;
  options.mutable_local_store_options()->set_async_disk_io(on);
  return options;
}

// The name of the thread that runs a task posted to `executor`.
std::string ThreadNameOf(TaskExecutor* executor) {
  absl::Mutex mu;
  std::string name;
  bool done = false;
  executor->PostTask(OMBREL_FROM_HERE, [&] {
    absl::MutexLock lock(&mu);
    name = GetCurrentThreadName();
    done = true;
  });
  EXPECT_TRUE(WaitUntil(&mu, [&done] { return done; }));
  absl::MutexLock lock(&mu);
  return name;
}

class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override { platform_.delegate = delegate_; }

  std::shared_ptr<RecordingPlatformDelegate> delegate_ =
      std::make_shared<RecordingPlatformDelegate>();
  Platform platform_;
};

TEST_F(PlatformTest, WithoutAsyncDiskIoTheCallersExecutorIsUsed) {
  Thread caller("Caller", nullptr);
  std::shared_ptr<TaskExecutor> executor = caller.GetTaskExecutor();
  delegate_->result = plenko::ds::UNSUPPORTED;
  EXPECT_EQ(platform_.Initialize(AsyncDiskIo(false), std::move(executor)), plenko::ds::UNSUPPORTED);
  EXPECT_EQ(platform_.disk_io_executor, caller.GetTaskExecutor());
  EXPECT_EQ(platform_.disk_io_thread, nullptr);
  EXPECT_EQ(delegate_->initializations, 1);
  EXPECT_FALSE(delegate_->saw_async);
}

TEST_F(PlatformTest, AsyncDiskIoRunsOnItsOwnThreadUntilShutdown) {
  Thread caller("Caller", nullptr);
  std::shared_ptr<TaskExecutor> executor = caller.GetTaskExecutor();
  ASSERT_EQ(platform_.Initialize(AsyncDiskIo(true), std::move(executor)), plenko::ds::SUCCESS);
  EXPECT_TRUE(delegate_->saw_async);
  ASSERT_NE(platform_.disk_io_thread, nullptr);
  EXPECT_EQ(platform_.disk_io_executor, platform_.disk_io_thread->GetTaskExecutor());
  EXPECT_EQ(ThreadNameOf(platform_.disk_io_executor.get()), "Blocking Disk IO");

  // A second initialisation replaces the thread.
  Thread* first = platform_.disk_io_thread.get();
  std::shared_ptr<TaskExecutor> first_executor = platform_.disk_io_executor;
  ASSERT_EQ(platform_.Initialize(AsyncDiskIo(true), caller.GetTaskExecutor()), plenko::ds::SUCCESS);
  EXPECT_NE(platform_.disk_io_thread.get(), first);
  EXPECT_NE(platform_.disk_io_executor, first_executor);
  EXPECT_EQ(ThreadNameOf(platform_.disk_io_executor.get()), "Blocking Disk IO");

  platform_.Shutdown();
  EXPECT_EQ(platform_.disk_io_thread, nullptr);
  platform_.Shutdown();  // nothing left to stop
}

TEST(PlatformDelegateTest, WorkWaitingForBackgroundSyncingRunsInOrderWhenItIsEnabled) {
  RecordingPlatformDelegate delegate;
  std::string ran;
  delegate.RunWhenBackgroundSyncingEnabled([&ran] { ran += "a"; });
  EXPECT_EQ(ran, "a");  // enabled from the start
  delegate.SetIsBackgroundSyncingEnabled(false);
  EXPECT_FALSE(delegate.IsBackgroundSyncingEnabled());
  delegate.RunWhenBackgroundSyncingEnabled([&ran] { ran += "b"; });
  delegate.RunWhenBackgroundSyncingEnabled([&ran] { ran += "c"; });
  delegate.SetIsBackgroundSyncingEnabled(false);
  EXPECT_EQ(ran, "a");
  delegate.SetIsBackgroundSyncingEnabled(true);
  EXPECT_EQ(ran, "abc");
  delegate.SetIsBackgroundSyncingEnabled(true);
  EXPECT_EQ(ran, "abc");  // the queue ran once
}

}  // namespace
}  // namespace ombrel
