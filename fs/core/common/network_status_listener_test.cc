// The reachability listener over a scripted source of routing changes and a scripted route
// check, plus one run over the kernel's routing socket.
#include "fs/core/common/network_status_listener.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "client/base/log_capture_for_test.h"
#include "client/base/logging.h"
#include "client/base/manual_task_executor_for_test.h"
#include "gtest/gtest.h"
#include "testing/condition_wait_for_test.h"

namespace ombrel::fs {
namespace {

class FakeRouteChangeSource : public platform::RouteChangeSource {
 public:
  explicit FakeRouteChangeSource(bool can_start) : can_start_(can_start) {}
  bool Start(std::function<void()> on_change) override {
    if (!can_start_) return false;
    on_change_ = std::move(on_change);
    return true;
  }
  void Stop() override { on_change_ = nullptr; }
  // Reports a change, as the kernel's source would from its thread.
  void Change() {
    if (on_change_) on_change_();
  }

 private:
  const bool can_start_;
  std::function<void()> on_change_;
};

// A route check whose answer the test sets; it counts and records what it was asked.
class ScriptedRouteCheck {
 public:
  RouteCheck AsCheck() {
    return [this](std::string_view host) {
      absl::MutexLock lock(&mu_);
      hosts_.emplace_back(host);
      return routable_;
    };
  }
  void set_routable(bool routable) {
    absl::MutexLock lock(&mu_);
    routable_ = routable;
  }
  size_t calls() {
    absl::MutexLock lock(&mu_);
    return hosts_.size();
  }
  std::string last_host() {
    absl::MutexLock lock(&mu_);
    return hosts_.empty() ? "" : hosts_.back();
  }

 private:
  absl::Mutex mu_;
  bool routable_ = true;
  std::vector<std::string> hosts_;
};

Options OptionsForCustomHost(const std::string& host) {
  Options options;
  PlenkoApiOptions* api = options.mutable_ombrel_options()->mutable_plenko_api_options();
  api->set_backend_instance(CUSTOM);
  api->set_custom_plenko_api_host(host);
  return options;
}

class NetworkStatusListenerTest : public ::testing::Test {
 protected:
  std::unique_ptr<NetworkStatusListener> MakeListener(bool source_can_start = true) {
    auto source = std::make_unique<FakeRouteChangeSource>(source_can_start);
    source_ = source.get();
    auto listener = CreateNetworkStatusListener(&executor_, nullptr, std::move(source),
                                                check_.AsCheck());
    listener->SetCallback([this](bool online) { delivered_.push_back(online); });
    return listener;
  }

  // Reports a change and waits until the listener has checked again.
  void ChangeAndWait() {
    const size_t before = check_.calls();
    source_->Change();
    ASSERT_TRUE(PollUntil([&] { return check_.calls() > before; }));
  }

  ManualTaskExecutor executor_;
  ScriptedRouteCheck check_;
  FakeRouteChangeSource* source_ = nullptr;
  std::vector<bool> delivered_;
};

TEST(ReachabilityHostTest, SchemeIsRemoved) {
  EXPECT_EQ(ReachabilityHost("https://www.plenkoapis.example"), "www.plenkoapis.example");
  EXPECT_EQ(ReachabilityHost("http://localhost:1443"), "localhost:1443");
  EXPECT_EQ(ReachabilityHost("api.example"), "api.example");
}

TEST_F(NetworkStatusListenerTest, OfflineUntilInitializedThenWatchesTheApiHost) {
  std::unique_ptr<NetworkStatusListener> listener = MakeListener();
  EXPECT_FALSE(listener->IsOnline());

  check_.set_routable(false);
  listener->Initialize(OptionsForCustomHost("https://api.example:8443"));

  ASSERT_TRUE(PollUntil([&] { return check_.calls() == 1 && !listener->IsOnline(); }));
  EXPECT_EQ(check_.last_host(), "api.example:8443");
  // The state found at start is not delivered.
  executor_.RunUntilIdle();
  EXPECT_TRUE(delivered_.empty());
}

TEST_F(NetworkStatusListenerTest, ChangesAreDeliveredOnTheCallbackExecutorOnce) {
  const int saved_level = GetGlobalLogLevel();
  SetGlobalLogLevel(0);
  std::shared_ptr<LogCapture> capture = LogCapture::Install();
  std::unique_ptr<NetworkStatusListener> listener = MakeListener();
  listener->Initialize(OptionsForCustomHost("https://api.example"));
  ASSERT_TRUE(PollUntil([&] { return check_.calls() == 1; }));

  check_.set_routable(false);
  source_->Change();
  ASSERT_TRUE(PollUntil([&] { return executor_.pending_count() == 1; }));
  EXPECT_FALSE(listener->IsOnline());
  EXPECT_TRUE(delivered_.empty());  // nothing runs until the executor does
  executor_.RunUntilIdle();
  EXPECT_EQ(delivered_, std::vector<bool>{false});
  EXPECT_EQ(capture->Count("Network connectivity : OFFLINE"), 1);

  ChangeAndWait();  // the same answer again: nothing to deliver
  check_.set_routable(true);
  source_->Change();
  ASSERT_TRUE(PollUntil([&] { return executor_.pending_count() == 1; }));
  executor_.RunUntilIdle();
  EXPECT_EQ(delivered_, (std::vector<bool>{false, true}));
  EXPECT_EQ(capture->Count("Network connectivity : OFFLINE"), 1);
  SetGlobalLogLevel(saved_level);
}

TEST_F(NetworkStatusListenerTest, SourceThatCannotListenLeavesTheFirstAnswer) {
  std::shared_ptr<LogCapture> capture = LogCapture::Install();
  std::unique_ptr<NetworkStatusListener> listener = MakeListener(/*source_can_start=*/false);
  listener->Initialize(OptionsForCustomHost("https://api.example"));

  ASSERT_TRUE(PollUntil([&] { return check_.calls() == 1; }));
  EXPECT_TRUE(listener->IsOnline());
  EXPECT_EQ(capture->Count("Failed to schedule reachability schedule with loop"), 1);
}

TEST(NetworkStatusListenerKernelTest, WatchesLoopbackAndStopsWhenDestroyed) {
  ManualTaskExecutor executor;
  std::unique_ptr<NetworkStatusListener> listener = CreateNetworkStatusListener(&executor, nullptr);
  listener->Initialize(OptionsForCustomHost("https://127.0.0.1:1443"));
  EXPECT_TRUE(listener->IsOnline());
  listener.reset();
}

}  // namespace
}  // namespace ombrel::fs
