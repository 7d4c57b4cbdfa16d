// The push task interrupted by a failed database write at every point of its transactions, over the
// real local store on a temporary file, the real sync-side cloud store and a stateful fake cloud:
// the reopened store holds each transaction whole or not at all, and the next start-up leaves no
// operation PROCESSING.

#include <memory>
#include <tuple>
#include <utility>
#include <vector>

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
constexpr int64_t kPushedEntry = 300;

// The parameter: whether the new file has content to upload, and which write fails (0: none).
class PushTaskCrashTest : public testing_support::StoreCrashFixture<testing_support::MergeFixture>,
                          public ::testing::WithParamInterface<std::tuple<bool, int>> {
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

  // The fixture's rename, and the create of a new file beside it, with its content when
  // `with_content`.
  void QueueRenameAndCreate(bool with_content) {
    QueueFileRename();
    Operation create;
    create.set_stable_id(kPushedNewFile);
    *create.mutable_final_item() =
        MakeItem("local-30", kPushedNewFile, "N.txt", {{"cloud-p", kMergeFolder}});
    create.set_last_local_modification_time(1);
    QueueLocally(create);
    if (!with_content) return;
    WriteCacheEntry(cache_.get(), kPushedEntry, "new content");
    Operation upload;
    upload.set_stable_id(kPushedNewFile);
    upload.mutable_content_upload()->mutable_content_entry()->set_id(kPushedEntry);
    upload.set_last_local_modification_time(1);
    QueueOnly(upload);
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

  // The queued operations' states, in queue order.
  std::vector<Operation::State> States() {
    std::vector<Operation::State> states;
    for (const Operation& operation : QueuedOperations()) states.push_back(operation.state());
    return states;
  }

  // Whether the push's answers are recorded; fails the test when only some of them are.
  bool PushedWhole(size_t queued) {
    const std::vector<Operation::State> states = States();
    EXPECT_EQ(states.size(), queued);
    const bool done = !states.empty() && states.front() == Operation::COMPLETED;
    for (const Operation::State state : states) {
      EXPECT_EQ(state == Operation::COMPLETED, done) << state;
    }
    return done;
  }

  FakeCloudDataSource cloud_;
  FakeCloudItems cloud_items_;
  std::unique_ptr<CloudStore> cloud_store_;
  std::shared_ptr<ContentCache> cache_;
  UploadTracker tracker_;
  RecordingPushActivity activity_;
};

TEST_P(PushTaskCrashTest, FailedWriteLeavesThePushWholeOrAbsentAndStartUpRequeues) {
  const auto [with_content, fail_at] = GetParam();
  QueueRenameAndCreate(with_content);
  const size_t queued = QueuedOperations().size();

  FailAt(fail_at);
  const Status status = Push();
  const bool fired = vfs_->fired();
  const int writes = vfs_->calls();
  FailAt(0);

  EXPECT_EQ(status == plenko::ds::SUCCESS, !fired) << plenko::ds::Status_Name(status);
  if (fail_at == 0) {
    // The uninterrupted push: it reached the service, and the positions cover all its writes.
    EXPECT_EQ(cloud_items_.Find("cloud-f")->title(), "Renamed.txt");
    EXPECT_EQ(cloud_items_.items().size(), 3u);
    for (const auto& [id, item] : cloud_items_.items()) {
      if (item.title() != "N.txt") continue;
      EXPECT_EQ(cloud_items_.Content(id).value_or(""), with_content ? "new content" : "");
    }
    EXPECT_GT(writes, 0);
    EXPECT_LT(writes, 80);
  }
  RestartStore();
  EXPECT_EQ(PushedWhole(queued), status == plenko::ds::SUCCESS);
  ExpectQueuedItemsStored();
  EXPECT_EQ(Stored(kMergeFile).title(), "Renamed.txt");
  EXPECT_EQ(Stored(kPushedNewFile).title(), "N.txt");

  StartAgain();
  for (const Operation::State state : States()) EXPECT_NE(state, Operation::PROCESSING);
  ExpectQueuedItemsStored();
}

INSTANTIATE_TEST_SUITE_P(EveryWrite, PushTaskCrashTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Range(0, 81)));

}  // namespace
}  // namespace sync
}  // namespace ombrel
