// The engine's download managers (full-content and thumbnail) and its content-context registry.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "client/base/log_capture_for_test.h"
#include "client/base/manual_clock_for_test.h"
#include "client/common/item_util.h"
#include "client/common/recording_metrics_delegate_for_test.h"
#include "client/sync/activity_delegate.h"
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
using ::testing::UnorderedElementsAre;

// Downloads started by a manager, each with the completion the test calls.
struct StartedDownload {
  int64_t id = 0;
  int64_t group_id = 0;
  std::function<void(Status)> done;
};

class DownloadManagerTest : public ::testing::Test {
 protected:
  DownloadManagerTest()
      : manager_(
            [this](int64_t id, std::function<void(Status)> done) {
              started_.push_back({id, 0, done});
              if (complete_at_once_) done(plenko::ds::SUCCESS);
            },
            &clock_) {}

  std::vector<int64_t> Started() const {
    std::vector<int64_t> ids;
    for (const StartedDownload& d : started_) ids.push_back(d.id);
    return ids;
  }
  // Completes the running download of `id`.
  void Finish(int64_t id) {
    for (StartedDownload& d : started_) {
      if (d.id == id && d.done) {
        std::function<void(Status)> done = std::move(d.done);
        d.done = nullptr;
        done(plenko::ds::SUCCESS);
        return;
      }
    }
    ADD_FAILURE() << "no running download " << id;
  }

  ManualClock clock_;
  bool complete_at_once_ = false;
  std::vector<StartedDownload> started_;
  DownloadManager manager_;
};

TEST_F(DownloadManagerTest, RunsUpToTheLimitAndStartsTheNextInsideACompletion) {
  EXPECT_THAT((std::vector<bool>{manager_.Enqueue(1), manager_.Enqueue(2), manager_.Enqueue(3),
                                 manager_.Enqueue(4)}),
              ElementsAre(true, true, true, true));
  EXPECT_THAT(Started(), ElementsAre(1, 2, 3));
  manager_.SetLimit(2);
  // Held ids, running or queued, are never held twice.
  EXPECT_FALSE(manager_.Enqueue(2));
  EXPECT_FALSE(manager_.Enqueue(4));
  Finish(2);
  Finish(1);
  EXPECT_THAT(Started(), ElementsAre(1, 2, 3, 4));
  EXPECT_EQ(manager_.running_count(), 2u);
  // A finished id may be downloaded again.
  EXPECT_TRUE(manager_.Enqueue(1));
  Finish(3);
  EXPECT_THAT(Started(), ElementsAre(1, 2, 3, 4, 1));
}

TEST_F(DownloadManagerTest, UrgentIdsGoFirstAndAQueuedIdKeepsItsPlace) {
  manager_.SetLimit(1);
  for (int64_t id : {1, 3, 4}) manager_.Enqueue(id);
  manager_.EnqueueFront(9);
  manager_.Enqueue(3);
  manager_.EnqueueFront(4);
  EXPECT_EQ(manager_.waiting_count(), 3u);
  for (int64_t id : {1, 9, 3}) Finish(id);
  EXPECT_THAT(Started(), ElementsAre(1, 9, 3, 4));
}

TEST_F(DownloadManagerTest, AnIdWhoseTurnComesTooLateIsDroppedAndTheNextOneConsidered) {
  manager_.SetLimit(1);
  manager_.SetMaxQueueTime(absl::Seconds(600));
  for (int64_t id : {1, 2, 3}) manager_.Enqueue(id);
  clock_.Advance(absl::Seconds(300));
  // Enqueued again: its queue time starts anew.
  manager_.Enqueue(3);
  clock_.Advance(absl::Seconds(301));
  Finish(1);
  EXPECT_THAT(Started(), ElementsAre(1, 3));
  EXPECT_FALSE(manager_.Contains(2));
  // The next request queues it again.
  EXPECT_TRUE(manager_.Enqueue(2));
  Finish(3);
  EXPECT_THAT(Started(), ElementsAre(1, 3, 2));
}

TEST_F(DownloadManagerTest, CancelWithdrawsQueuedIdsOnly) {
  manager_.SetLimit(1);
  manager_.Enqueue(1);
  manager_.Enqueue(2);
  EXPECT_FALSE(manager_.Cancel(1));
  EXPECT_TRUE(manager_.Cancel(2));
  EXPECT_FALSE(manager_.Cancel(2));
  EXPECT_FALSE(manager_.Cancel(7));
  Finish(1);
  EXPECT_THAT(Started(), ElementsAre(1));
  EXPECT_EQ(manager_.running_count(), 0u);
  EXPECT_FALSE(manager_.Contains(1));
}

TEST_F(DownloadManagerTest, CompletionsFromInsideTheDownloadFunctionKeepTheCounts) {
  complete_at_once_ = true;
  manager_.SetLimit(1);
  for (int64_t id : {1, 2, 3}) manager_.Enqueue(id);
  EXPECT_THAT(Started(), ElementsAre(1, 2, 3));
  EXPECT_EQ(manager_.running_count(), 0u);
  EXPECT_EQ(manager_.waiting_count(), 0u);
  EXPECT_TRUE(manager_.Enqueue(1));
}

// Records the item events as short lines, in order.
class DownloadEventsDelegate : public ActivityDelegate {
 public:
  explicit DownloadEventsDelegate(std::vector<std::string>* events) : events_(events) {}
  void OnOperationQueued(const Operation&, int64_t, int64_t, bool) override {}
  void OnContentUploadStateChanged(const Operation&, const Operation&, bool) override {}
  void OnOperationChanged(const Operation&) override {}
  void SetOperationQueueSize(int64_t, int64_t) override {}
  void OnOperationRemoved(const Operation&, int64_t, int64_t) override {}
  void OnDownloadQueued(int64_t stable_id, int64_t content_cache_id, int64_t group_id,
                        FetchContentMode reason, std::optional<int64_t> transferred,
                        std::optional<int64_t> to_transfer, const std::string& title) override {
    events_->push_back(absl::StrCat("queued ", stable_id, " entry=", content_cache_id,
                                    " group=", group_id, " reason=", reason,
                                    " done=", transferred.has_value() ? *transferred : -1,
                                    " size=", to_transfer.value_or(-1), " '", title, "'"));
  }
  void OnDownloadEnded(int64_t stable_id, int64_t group_id, FetchContentMode reason,
                       Status status) override {
    events_->push_back(absl::StrCat("ended ", stable_id, " group=", group_id, " reason=", reason,
                                    " ", plenko::ds::Status_Name(status)));
  }

 private:
  std::vector<std::string>* events_;
};

class ItemDownloadManagerTest : public ::testing::Test {
 protected:
  ItemDownloadManagerTest()
      : local_store_(nullptr, nullptr, nullptr, nullptr, nullptr),
        activity_(&events_),
        manager_(
            [this](int64_t stable_id, int64_t group_id, std::function<void(Status)> done) {
              events_.push_back(absl::StrCat("start ", stable_id, " group=", group_id));
              started_.push_back({stable_id, group_id, std::move(done)});
            },
            &activity_, &local_store_, &clock_) {}

  static plenko::ds::Item File(int64_t stable_id) {
    plenko::ds::Item item;
    item.set_stable_id(stable_id);
    item.set_file_size(40);
    return item;
  }

  ManualClock clock_;
  LocalStore local_store_;
  std::vector<std::string> events_;
  DownloadEventsDelegate activity_;
  std::vector<StartedDownload> started_;
  ItemDownloadManager manager_;
};

TEST_F(ItemDownloadManagerTest, ItemsAreQueuedUnderConsecutiveGroupIdsAndEndWithTheirStatus) {
  local_store_.NextRequestId();  // another user of the counter took 1
  manager_.SetLimit(1);
  plenko::ds::Item cached = File(7);
  LocalContentEntry entry;
  entry.set_id(70);
  entry.set_revision_size(500);
  StoreContentEntry(entry, &cached);
  SetStringLocalOnlyProperty("local-title", "a.txt", &cached);
  manager_.ScheduleDownload(cached);
  manager_.ScheduleDownload(File(8));
  manager_.ScheduleDownload(cached);  // queued or running: nothing new
  EXPECT_EQ(manager_.GroupIdOf(8), 3);

  started_[0].done(plenko::ds::PERMISSION_DENIED);
  EXPECT_THAT(events_,
              ElementsAre("queued 7 entry=70 group=2 reason=2 done=-1 size=500 'a.txt'",
                          "start 7 group=2", "queued 8 entry=-1 group=3 reason=2 done=0 size=40 ''",
                          // The next download starts before the end is reported.
                          "start 8 group=3", "ended 7 group=2 reason=2 PERMISSION_DENIED"));
  EXPECT_EQ(manager_.GroupIdOf(7), 0);
  EXPECT_FALSE(manager_.Contains(7));
}

TEST_F(ItemDownloadManagerTest, CancellingWithdrawsQueuedDownloadsAndLeavesRunningOnes) {
  for (int64_t stable_id : {1, 2, 3, 4, 5}) manager_.ScheduleDownload(File(stable_id));
  events_.clear();
  manager_.CancelAllDownloads();
  EXPECT_THAT(events_, UnorderedElementsAre("ended 4 group=4 reason=2 SUCCESS",
                                            "ended 5 group=5 reason=2 SUCCESS"));
  manager_.CancelDownload(1);
  EXPECT_EQ(events_.size(), 2u);
  EXPECT_EQ(manager_.running_count(), 3u);
  EXPECT_EQ(manager_.waiting_count(), 0u);

  // A withdrawn item may be scheduled again; a running one is not scheduled twice.
  manager_.ScheduleDownload(File(4));
  manager_.ScheduleDownload(File(1));
  EXPECT_EQ(manager_.waiting_count(), 1u);
  started_[0].done(plenko::ds::SUCCESS);
  EXPECT_EQ(events_.back(), "ended 1 group=1 reason=2 SUCCESS");
  EXPECT_EQ(started_.back().id, 4);
  EXPECT_EQ(started_.back().group_id, 6);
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
