// The push task interrupted by a failed database write at every point of its transactions, over the
// real local store on a temporary file, the real sync-side cloud store and a stateful fake cloud:
// the reopened store holds each transaction whole or not at all, and the next start-up leaves no
// operation PROCESSING.

#include <map>
#include <memory>
#include <utility>

#include "client/common/content_cache.h"
#include "client/common/upload_tracker.h"
#include "client/sync/cloud_store.h"
#include "client/sync/init_task.h"
#include "client/sync/push_task.h"
#include "client/sync/push_task_fixture_for_test.h"
#include "client/sync/store_crash_fixture_for_test.h"
#include "gtest/gtest.h"
#include "testing/fake_cloud/fake_cloud_data_source.h"
#include "testing/fake_cloud/fake_cloud_items.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::Status;
using testing_support::kMergeFile;
using testing_support::kMergeFolder;
using testing_support::MakeItem;

constexpr int64_t kPushedNewFile = 30;

class PushTaskCrashTest
    : public testing_support::StoreCrashFixture<testing_support::MergeFixture>,
      public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    StoreCrashFixture::SetUp();
    cache_ = StartContentCache(dir_.Join("cache"));
    RunOnThread([this] {
      CreateCloudStore(&cloud_store_, &cloud_, pool_.get(), &metrics_);
      Status status = plenko::ds::UNKNOWN_STATUS;
      cloud_store_->Initialize(options_, {}, false, nullptr, nullptr, nullptr,
                               thread_.GetTaskExecutor(), nullptr,
                               [&status](Status s) { status = s; });
      ASSERT_EQ(status, plenko::ds::SUCCESS);
    });
    cloud_items_.Put(MakeItem("cloud-p", 0, "P", {}, kFolderMimeType));
    cloud_items_.Put(MakeItem("cloud-f", 0, "F.txt", {{"cloud-p", 0}}));
    cloud_items_.Serve(&cloud_);
    task_context_.cloud_store = cloud_store_.get();
    task_context_.content_cache = cache_.get();
    task_context_.upload_tracker = &tracker_;
    task_context_.activity_delegate = &activity_;
  }

  void TearDown() override {
    RunOnThread([this] {
      cloud_store_.reset();
      cache_->Shutdown();
    });
    StoreCrashFixture::TearDown();
  }

  // The fixture's rename, and the create of a new file beside it.
  void QueueRenameAndCreate() {
    QueueFileRename();
    Operation create;
    create.set_stable_id(kPushedNewFile);
    *create.mutable_final_item() =
        MakeItem("local-30", kPushedNewFile, "N.txt", {{"cloud-p", kMergeFolder}});
    create.set_last_local_modification_time(1);
    QueueLocally(create);
  }

  Status Push() {
    return RunTaskToEnd(std::make_unique<PushTaskImpl>(SyncEngineTask::TypeId("PushTask"),
                                                       PushTaskOptions(), options_, nullptr,
                                                       &task_context_))
        .status;
  }

  // Runs the start-up task of the next session over the reopened store.
  void StartAgain() {
    task_context_.local_store = store_.get();
    options::InitializeOptions options = options_;
    options.mutable_backfill_options()->set_allow_backfill(true);
    ASSERT_EQ(RunTaskToEnd(CreateInitTaskImpl(SyncEngineTask::TypeId("InitTask"), &task_context_,
                                              &tracker_, &options))
                  .status,
              plenko::ds::SUCCESS);
  }

  // The queued operations' states by stable id.
  std::map<int64_t, Operation::State> States() {
    std::map<int64_t, Operation::State> states;
    for (const Operation& operation : QueuedOperations()) {
      states[operation.stable_id()] = operation.state();
    }
    return states;
  }

  // Whether the push's answers are recorded; fails the test when only part of them is.
  bool PushedWhole() {
    std::map<int64_t, Operation::State> states = States();
    EXPECT_EQ(states.size(), 2u);
    const bool rename_done = states[kMergeFile] == Operation::COMPLETED;
    EXPECT_EQ(rename_done, states[kPushedNewFile] == Operation::COMPLETED);
    return rename_done;
  }

  FakeCloudDataSource cloud_;
  FakeCloudItems cloud_items_;
  std::unique_ptr<CloudStore> cloud_store_;
  std::shared_ptr<ContentCache> cache_;
  UploadTracker tracker_;
  RecordingPushActivity activity_;
};

TEST_P(PushTaskCrashTest, FailedWriteLeavesThePushWholeOrAbsentAndStartUpRequeues) {
  QueueRenameAndCreate();

  FailAt(GetParam());
  const Status status = Push();
  const bool fired = vfs_->fired();
  FailAt(0);

  EXPECT_EQ(status == plenko::ds::SUCCESS, !fired) << plenko::ds::Status_Name(status);
  RestartStore();
  EXPECT_EQ(PushedWhole(), status == plenko::ds::SUCCESS);
  ExpectQueuedItemsStored();
  EXPECT_EQ(Stored(kMergeFile).title(), "Renamed.txt");
  EXPECT_EQ(Stored(kPushedNewFile).title(), "N.txt");

  StartAgain();
  for (const auto& [stable_id, state] : States()) {
    EXPECT_NE(state, Operation::PROCESSING) << stable_id;
  }
  ExpectQueuedItemsStored();
}

INSTANTIATE_TEST_SUITE_P(EveryWrite, PushTaskCrashTest, ::testing::Range(1, 61));

TEST_F(PushTaskCrashTest, PushWritesFewerTimesThanTheFaultPositionsCover) {
  QueueRenameAndCreate();
  FailAt(0);
  ASSERT_EQ(Push(), plenko::ds::SUCCESS);
  EXPECT_EQ(cloud_items_.Find("cloud-f")->title(), "Renamed.txt");
  EXPECT_EQ(cloud_items_.items().size(), 3u);
  EXPECT_GT(vfs_->calls(), 0);
  EXPECT_LT(vfs_->calls(), 60);
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
