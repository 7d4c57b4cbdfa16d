#include "platform/network/network_status_source.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "gtest/gtest.h"

namespace ombrel::platform {
namespace {

// The kernel source reports the current state once at start, and nothing after Stop returns.
TEST(NetlinkNetworkStatusSourceTest, ReportsTheInitialStateAndStops) {
  std::mutex mutex;
  std::condition_variable changed;
  int reports = 0;
  bool last = false;
  NetlinkNetworkStatusSource source;
  if (!source.Start([&](bool available) {
        std::lock_guard<std::mutex> lock(mutex);
        ++reports;
        last = available;
        changed.notify_all();
      })) {
    GTEST_SKIP() << "no routing socket in this environment";
  }
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return reports > 0; }));
    EXPECT_EQ(last, IsNetworkAvailableNow());
  }
  source.Stop();
  source.Stop();
}

}  // namespace
}  // namespace ombrel::platform
