#include "client/common/network_change_notifier.h"

#include <string>
#include <vector>

#include "platform/network/fake_network_status_source_for_test.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

using ::testing::ElementsAre;

TEST(NetworkChangeNotifierTest, WorkWaitsForTheNetworkAndRunsBeforeObservers) {
  NetworkChangeNotifier notifier;
  std::vector<std::string> events;
  notifier.RunWhenNetworkAvailable([&] { events.push_back("unknown-runs"); });
  EXPECT_THAT(events, ElementsAre("unknown-runs"));
  notifier.AddObserver([&](bool up) { events.push_back(up ? "observer-up" : "observer-down"); });
  notifier.OnNetworkChange(false);
  EXPECT_FALSE(notifier.IsNetworkAvailable());
  notifier.RunWhenNetworkAvailable([&] { events.push_back("first"); });
  notifier.RunWhenNetworkAvailable([&] { events.push_back("second"); });
  notifier.OnNetworkChange(false);
  notifier.OnNetworkChange(true);
  notifier.OnNetworkChange(true);
  EXPECT_THAT(events, ElementsAre("unknown-runs", "observer-down", "observer-down", "first",
                                  "second", "observer-up", "observer-up"));
}

TEST(NetworkChangeNotifierTest, ObserverAddedDuringAReportIsKeptFirst) {
  NetworkChangeNotifier notifier;
  std::vector<std::string> events;
  bool added = false;
  notifier.AddObserver([&](bool) {
    events.push_back("old");
    if (!added) {
      added = true;
      notifier.AddObserver([&](bool) { events.push_back("new"); });
    }
  });
  notifier.OnNetworkChange(true);
  notifier.OnNetworkChange(true);
  EXPECT_THAT(events, ElementsAre("old", "new", "old"));
}

TEST(NetworkChangeNotifierTest, ClearDropsWorkWithoutRunningIt) {
  NetworkChangeNotifier notifier;
  int runs = 0;
  notifier.OnNetworkChange(false);
  notifier.RunWhenNetworkAvailable([&] { ++runs; });
  notifier.AddObserver([&](bool) { ++runs; });
  notifier.Clear();
  notifier.OnNetworkChange(true);
  EXPECT_EQ(runs, 0);
}

// The owner feeds the notifier from the platform's source.
TEST(NetworkChangeNotifierTest, FedByThePlatformSource) {
  NetworkChangeNotifier notifier;
  platform::FakeNetworkStatusSource source;
  ASSERT_TRUE(source.Start([&notifier](bool available) { notifier.OnNetworkChange(available); }));
  int runs = 0;
  source.Report(false);
  notifier.RunWhenNetworkAvailable([&] { ++runs; });
  EXPECT_EQ(runs, 0);
  source.Report(true);
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(notifier.IsNetworkAvailable());
}

}  // namespace
}  // namespace ombrel
