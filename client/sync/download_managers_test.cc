// The engine's download managers (full-content and thumbnail) and its content-context registry.

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "client/base/log_capture_for_test.h"
#include "client/base/manual_clock_for_test.h"
#include "client/common/recording_metrics_delegate_for_test.h"
#include "client/sync/content_check_codes.h"
#include "client/sync/content_context_cache.h"
#include "client/sync/download_manager.h"
#include "client/sync/item_download_manager.h"
#include "client/sync/local_store.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::Status;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

// Downloads started by a manager, each with the completion the test calls.
struct StartedDownload {
  int64_t id = 0;
  int64_t request_id = 0;
  std::function<void(Status)> done;
};

class ItemDownloadManagerTest : public ::testing::Test {
 protected:
  ItemDownloadManagerTest()
      : local_store_(nullptr, nullptr, nullptr, nullptr, nullptr),
        manager_(
            [this](int64_t stable_id, int64_t request_id, std::function<void(Status)> done) {
              started_.push_back({stable_id, request_id, std::move(done)});
            },
            &local_store_) {}

  std::vector<std::pair<int64_t, int64_t>> Started() const {
    std::vector<std::pair<int64_t, int64_t>> ids;
    for (const StartedDownload& d : started_) ids.emplace_back(d.id, d.request_id);
    return ids;
  }

  LocalStore local_store_;
  std::vector<StartedDownload> started_;
  ItemDownloadManager manager_;
};

TEST_F(ItemDownloadManagerTest, RunsUpToTheLimitInOrderWithIdsFromTheEngineCounter) {
  local_store_.NextRequestId();  // another user of the counter took 1
  manager_.SetLimit(2);
  for (int64_t id : {7, 8, 9, 7}) manager_.Schedule(id);
  EXPECT_THAT(Started(), ElementsAre(Pair(7, 2), Pair(8, 3)));
  EXPECT_EQ(manager_.waiting_count(), 1u);
  EXPECT_FALSE(manager_.Schedule(9));

  started_[0].done(plenko::ds::SUCCESS);
  EXPECT_THAT(Started(), ElementsAre(Pair(7, 2), Pair(8, 3), Pair(9, 4)));
  EXPECT_FALSE(manager_.Contains(7));
  // A finished item may be downloaded again.
  EXPECT_TRUE(manager_.Schedule(7));
  manager_.SetLimit(4);
  EXPECT_EQ(Started().back(), std::make_pair(int64_t{7}, int64_t{5}));
}

TEST_F(ItemDownloadManagerTest, DroppedDownloadsKeepTheirSlotUntilTheyReport) {
  manager_.SetLimit(1);
  for (int64_t id : {7, 8, 9}) manager_.Schedule(id);
  manager_.Remove(8);  // waiting: gone at once
  manager_.Remove(7);  // running: its slot stays taken
  EXPECT_FALSE(manager_.Contains(7));
  EXPECT_EQ(started_.size(), 1u);
  // Scheduled again while the dropped download still runs: it waits under a new id.
  EXPECT_TRUE(manager_.Schedule(7));
  started_[0].done(plenko::ds::CANCELLED);
  EXPECT_THAT(Started(), ElementsAre(Pair(7, 1), Pair(9, 2)));
  EXPECT_TRUE(manager_.Contains(7));

  manager_.RemoveAll();
  EXPECT_FALSE(manager_.Contains(7));
  EXPECT_FALSE(manager_.Contains(9));
  EXPECT_EQ(manager_.waiting_count(), 0u);
  started_[1].done(plenko::ds::SUCCESS);
  EXPECT_EQ(started_.size(), 2u);
  EXPECT_EQ(manager_.running_count(), 0u);
}

class DownloadManagerTest : public ::testing::Test {
 protected:
  DownloadManagerTest()
      : manager_(
            [this](int64_t key, std::function<void(Status)> done) {
              started_.push_back({key, 0, std::move(done)});
            },
            &clock_) {}

  std::vector<int64_t> Keys() const {
    std::vector<int64_t> keys;
    for (const StartedDownload& d : started_) keys.push_back(d.id);
    return keys;
  }

  ManualClock clock_;
  std::vector<StartedDownload> started_;
  DownloadManager manager_;
};

TEST_F(DownloadManagerTest, StartsThreeAtFirstAndNeverHoldsAKeyTwice) {
  for (int64_t key : {1, 2, 3, 4, 2, 4}) manager_.Schedule(key);
  EXPECT_THAT(Keys(), ElementsAre(1, 2, 3));
  EXPECT_EQ(manager_.waiting_count(), 1u);
  started_[1].done(plenko::ds::SUCCESS);
  EXPECT_THAT(Keys(), ElementsAre(1, 2, 3, 4));
  manager_.SetLimit(5);
  EXPECT_TRUE(manager_.Schedule(2));
  EXPECT_THAT(Keys(), ElementsAre(1, 2, 3, 4, 2));
}

TEST_F(DownloadManagerTest, DownloadsPastTheTimeOutStopCountingAgainstTheLimit) {
  manager_.SetLimit(1);
  manager_.Schedule(1);
  manager_.Schedule(2);
  clock_.Advance(absl::Hours(10));
  manager_.Schedule(3);
  // No time-out yet: the first download still blocks.
  EXPECT_THAT(Keys(), ElementsAre(1));
  started_[0].done(plenko::ds::SUCCESS);
  EXPECT_THAT(Keys(), ElementsAre(1, 2));

  manager_.SetTimeout(absl::Seconds(600));
  clock_.Advance(absl::Seconds(599));
  manager_.Schedule(4);
  EXPECT_THAT(Keys(), ElementsAre(1, 2));
  clock_.Advance(absl::Seconds(1));
  manager_.Schedule(5);
  EXPECT_THAT(Keys(), ElementsAre(1, 2, 3));
  // The timed-out download's late report frees nothing.
  started_[1].done(plenko::ds::SUCCESS);
  EXPECT_THAT(Keys(), ElementsAre(1, 2, 3));
  started_[2].done(plenko::ds::SUCCESS);
  EXPECT_THAT(Keys(), ElementsAre(1, 2, 3, 4));
}

TEST(ContentContextCacheTest, OneContextPerItemRemovedOnlyByItself) {
  RecordingMetricsDelegate metrics;
  auto make = [](int64_t stable_id) {
    ContentContextImpl::Params params;
    params.stable_id = stable_id;
    params.content_cache_id = 1;
    return std::make_shared<ContentContextImpl>(params);
  };
  auto capture = LogCapture::Install();
  {
    ContentContextCache registry(&metrics);
    auto first = make(7);
    auto second = make(7);
    EXPECT_TRUE(registry.Register(first));
    EXPECT_FALSE(registry.Register(second));
    EXPECT_THAT(metrics.failed_checks, ElementsAre(kCheckOneContentContextPerItem));
    EXPECT_EQ(registry.Find(7), first);
    EXPECT_EQ(registry.Find(8), nullptr);
    registry.Remove(*second);
    EXPECT_EQ(registry.Find(7), first);
    registry.Remove(*first);
    EXPECT_EQ(registry.Find(7), nullptr);
    EXPECT_TRUE(registry.Register(make(8)));
    EXPECT_TRUE(registry.Register(make(9)));
  }
  EXPECT_EQ(capture->Count("2 content contexts are open"), 1);
}

TEST(ContentContextImplTest, LocallyCreatedItemsHaveNoCloudId) {
  ContentContextImpl::Params params;
  params.content_cache_id = 1;
  params.item_id = "local-12";
  EXPECT_EQ(ContentContextImpl(params).cloud_read_only_item_id(), "");
  params.item_id = "abc";
  EXPECT_EQ(ContentContextImpl(params).cloud_read_only_item_id(), "abc");
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
