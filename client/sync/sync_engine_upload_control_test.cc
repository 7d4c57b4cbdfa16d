// Upload control and divergent items, driven through the engine: forced uploads, upload cancel
// and resume, closing every full-content download, and fetching divergent items again.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "client/base/log_capture_for_test.h"
#include "client/common/upload_tracker.h"
#include "client/sync/content_check_codes.h"
#include "client/sync/sync_engine_fixture_for_test.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class UploadControlTest : public SyncEngineTest {
 protected:
  void SetUp() override {
    upload_tracker_ = &tracker_;
    SyncEngineTest::SetUp();
  }


  SyncEngine::StatusCallback Record() {
    return [this](Status status) { statuses_.push_back(status); };
  }

  UploadTracker tracker_;
  std::vector<Status> statuses_;
};

TEST_F(UploadControlTest, ForcedUploadFlushesTheCachedContentAsChangedThenPushes) {
  auto context = MakeContext(7, 10, OPEN_FOR_READ);
  engine_->ForceExternalContentUpload(7, Record());
  executor_.RunUntilIdle();
  EXPECT_EQ(Last("OpenTask").open_mode, OPEN_FOR_READ);
  Complete("OpenTask", Opened(context));
  EXPECT_TRUE(context->dirty_handle_set);
  CreatedTask& flush = Last("WriteContentTask");
  EXPECT_EQ(flush.write_mode, 0);
  EXPECT_EQ(flush.offset, 0);
  EXPECT_EQ(flush.data, "");
  EXPECT_EQ(flush.content.get(), context.get());
  // The flush's failure wins over the close's outcome; the push starts all the same.
  Complete("WriteContentTask", plenko::ds::DISK_FULL);
  EXPECT_EQ(Last("CloseTask").content.get(), context.get());
  EXPECT_EQ(Count("PushTask"), 0u);
  Complete("CloseTask", plenko::ds::GENERIC_ERROR);
  EXPECT_THAT(statuses_, ElementsAre(plenko::ds::DISK_FULL));
  EXPECT_EQ(Count("PushTask"), 1u);

  engine_->ForceExternalContentUpload(8, Record());
  executor_.RunUntilIdle();
  Complete("OpenTask", Opened(MakeContext(8, 10, OPEN_FOR_READ)));
  Complete("WriteContentTask", plenko::ds::SUCCESS);
  Complete("CloseTask", plenko::ds::GENERIC_ERROR);
  EXPECT_THAT(statuses_, ElementsAre(plenko::ds::DISK_FULL, plenko::ds::GENERIC_ERROR));
}

TEST_F(UploadControlTest, ForcedUploadOfAnItemThatCannotBeOpenedStartsNoPush) {
  auto capture = LogCapture::Install();
  engine_->ForceExternalContentUpload(7, Record());
  executor_.RunUntilIdle();
  Complete("OpenTask", plenko::ds::PERMISSION_DENIED);
  EXPECT_THAT(statuses_, ElementsAre(plenko::ds::PERMISSION_DENIED));
  EXPECT_EQ(capture->Count("Opening file in mode 0 failed with status Status::PERMISSION_DENIED."),
            1);
  EXPECT_EQ(Count("WriteContentTask") + Count("CloseTask") + Count("PushTask"), 0u);
}

TEST_F(UploadControlTest, CancelAndResumeSetTheirPropertiesAndRestoreTheTrackerOnFailure) {
  struct Case {
    bool resume;
    bool tracked_before;
    Status update;
    bool tracked_after;
  };
  const std::vector<Case> cases = {
      {false, true, plenko::ds::SUCCESS, true},
      {false, true, plenko::ds::GENERIC_ERROR, false},
      {true, true, plenko::ds::SUCCESS, false},
      {true, false, plenko::ds::GENERIC_ERROR, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(absl::StrCat(c.resume ? "resume " : "cancel ", c.update));
    statuses_.clear();
    engine_->updates.clear();
    tracker_.Erase(7);
    if (c.tracked_before) tracker_.Insert(7);
    engine_->update_status = c.update;
    if (c.resume) {
      engine_->ResumeUpload(7, Record());
    } else {
      engine_->CancelUpload(7, Record());
    }
    executor_.RunUntilIdle();
    EXPECT_THAT(statuses_, ElementsAre(c.update));
    EXPECT_EQ(tracker_.Contains(7), c.tracked_after);
    ASSERT_EQ(engine_->updates.size(), 1u);
    const plenko::ds::UpdateItemRequest& update = engine_->updates[0];
    EXPECT_EQ(update.stable_id(), 7);
    if (c.resume) {
      EXPECT_THAT(update.property_to_remove(), ElementsAre("upload-canceled", "do-not-upload"));
      EXPECT_EQ(update.property_to_set_size(), 0);
    } else {
      ASSERT_EQ(update.property_to_set_size(), 1);
      EXPECT_EQ(update.property_to_set(0).key(), "upload-canceled");
      EXPECT_TRUE(update.property_to_set(0).bool_value());
    }
  }
}

TEST_F(UploadControlTest, CloseAllWithoutDownloadsAnswersAtOnceAfterDroppingTheManagersItems) {
  ItemDownloadManager* manager = engine_->item_download_manager();
  manager->SetLimit(1);
  for (int64_t stable_id : {7, 8}) {
    plenko::ds::Item item;
    item.set_stable_id(stable_id);
    manager->ScheduleDownload(item);
  }
  engine_->CloseAllFullContentDownloads(Record());
  EXPECT_THAT(statuses_, ElementsAre(plenko::ds::SUCCESS));
  // The queued download is withdrawn; the running one reports when its own work ends.
  EXPECT_FALSE(manager->Contains(8));
  EXPECT_TRUE(manager->Contains(7));
}

TEST_F(UploadControlTest, CloseAllClosesEveryDownloadAndAnswersTheLastFailure) {
  SetGlobalLogLevel(0);
  auto capture = LogCapture::Install();
  std::vector<Status> downloads;
  for (int64_t stable_id : {7, 8, 9}) {
    engine_->PrefetchFullContent(stable_id, [&downloads](Status s) { downloads.push_back(s); });
    executor_.RunUntilIdle();
    Complete("OpenTask", Opened(MakeContext(stable_id, 10, OPEN_FOR_PREFETCH)));
  }
  // A fetch of another context is left alone.
  engine_->Precache(MakeContext(10, 10, OPEN_FOR_READ), 0, 5, Record());
  executor_.RunUntilIdle();
  ASSERT_EQ(engine_->full_content_download_count(), 3u);

  std::vector<Status> answers;
  engine_->CloseAllFullContentDownloads([&answers](Status s) { answers.push_back(s); });
  executor_.RunUntilIdle();
  EXPECT_EQ(engine_->full_content_download_count(), 0u);
  std::vector<int> cancels;
  for (CreatedTask* task : factory_.OfType("FetchContentTask")) {
    cancels.push_back(task->state->cancel_fetch_flows_count);
  }
  EXPECT_THAT(cancels, ElementsAre(1, 1, 1, 0));
  // The cancelled fetches end and reach their callers without a second close or the pinned-file
  // line; the closes wait for them.
  for (int i = 0; i < 4; ++i) Complete("FetchContentTask", plenko::ds::CANCELLED);
  EXPECT_THAT(downloads, ElementsAre(plenko::ds::CANCELLED, plenko::ds::CANCELLED,
                                     plenko::ds::CANCELLED));
  // The closes were made in table order: the later failure is the answer.
  ASSERT_EQ(Count("CloseTask"), 3u);
  Complete("CloseTask", plenko::ds::GENERIC_ERROR);
  Complete("CloseTask", plenko::ds::SUCCESS);
  EXPECT_THAT(answers, IsEmpty());
  Complete("CloseTask", plenko::ds::PERMISSION_DENIED);
  EXPECT_THAT(answers, ElementsAre(plenko::ds::PERMISSION_DENIED));
  EXPECT_EQ(Count("CloseTask"), 3u);
  EXPECT_EQ(capture->Count("Pinned file available offline"), 0);
  EXPECT_EQ(capture->Count("Download failed for pinned file"), 0);
  SetGlobalLogLevel(1);
}

TEST_F(UploadControlTest, DivergentItemsAreFetchedAgainAndFailuresOnlyLogged) {
  auto capture = LogCapture::Install();
  engine_->FetchDivergentItems({"a"});
  executor_.RunUntilIdle();
  ASSERT_EQ(Count("poll-FetchTask"), 1u);
  EXPECT_THAT(Last("poll-FetchTask").item_ids, ElementsAre("a"));
  EXPECT_FALSE(Last("poll-FetchTask").startup);
  Complete("poll-FetchTask", plenko::ds::PERMISSION_DENIED);
  EXPECT_EQ(capture->Count("Error updating capabilities for divergent items"), 1);

  engine_->FetchDivergentItems({});
  executor_.RunUntilIdle();
  EXPECT_THAT(metrics_.failed_checks, ElementsAre(kCheckDivergentItemsNotEmpty));
  EXPECT_EQ(Count("poll-FetchTask"), 2u);
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
