#include "client/sync/sync_engine_task_factory_impl.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/common/item_util.h"
#include "client/common/upload_tracker.h"
#include "client/sync/content_context_cache.h"
#include "client/sync/content_rw_fixture_for_test.h"
#include "client/sync/item_download_manager.h"
#include "client/sync/operation_queue_test_util.h"
#include "client/sync/operation_util.h"
#include "client/sync/transaction_helper.h"
#include "client/sync/fetch_content_fixture_for_test.h"
#include "client/sync/download_manager.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::Status;
using testing_support::ContentRwFixture;

class SyncEngineTaskFactoryImplTest : public ContentRwFixture {
 protected:
  SyncEngineTask::Result Write(int32_t mode, int64_t offset, const std::string& text) {
    ombrel::Buffer data;
    data.Append(text.data(), text.size());
    std::unique_ptr<SyncEngineTask> task =
        factory_.CreateWriteContentTask(SyncEngineTask::TypeId("WriteContentTask"), context_, mode,
                                        offset, std::move(data), &task_context_);
    return RunTask(task.get());
  }

  SyncEngineTaskFactoryImpl factory_{RealClock()};
};

// The content tasks the factory makes work on one another's state: a buffered write is seen by a
// read made by the factory, and a truncation cuts what the read returns.
TEST_F(SyncEngineTaskFactoryImplTest, ContentTasksWriteTruncateAndReadBack) {
  OpenFile();
  ASSERT_EQ(Write(WRITE, 0, "hello world").status, plenko::ds::SUCCESS);
  ASSERT_EQ(Write(TRUNCATE, 5, "").status, plenko::ds::SUCCESS);

  std::unique_ptr<SyncEngineTask> read = factory_.CreateReadContentTask(
      SyncEngineTask::TypeId("ReadContentTask"), SyncEngineTask::TypeId("FetchContentTask"),
      context_, 0, 100, &task_context_);
  SyncEngineTask::Result result = RunTask(read.get());

  ASSERT_EQ(result.status, plenko::ds::SUCCESS);
  EXPECT_EQ(result.data.AsStringView(), "hello");
  EXPECT_EQ(Queued().size(), 1u);
}

// The commit task the factory makes runs the whole commit flow: a create gets its local id and
// content entry from the counter, and its create is queued.
TEST_F(SyncEngineTaskFactoryImplTest, CommitTaskCommitsACreate) {
  OpenFile();
  LocalStore::PersistOptions options;
  options.generate_local_title = true;
  ASSERT_EQ(Persist({testing_support::MakeItem("cloud-p", 1, "P", {}, kFolderMimeType)}, options),
            plenko::ds::SUCCESS);
  testing_support::RecordingTarget target;
  task_context_.platform = &platform_;
  task_context_.change_notification_target = &target;
  auto request = std::make_unique<MutateItemRequest>();
  request->set_type(MutateItemRequest::CREATE_ITEM);
  request->set_title("New.txt");
  request->set_mime_type("text/plain");
  request->add_parent_stable_id(1);
  std::unique_ptr<SyncEngineTask> task =
      factory_.CreateCommitTask(SyncEngineTask::TypeId("CommitTask"), &task_context_, nullptr,
                                std::move(request), CommitOptions());
  SyncEngineTask::Result result = RunTask(task.get());

  ASSERT_EQ(result.status, plenko::ds::SUCCESS);
  ASSERT_NE(result.mutate_response, nullptr);
  const int64_t stable_id = result.mutate_response->stable_id();
  EXPECT_EQ(result.mutate_response->item_id(), "local-" + std::to_string(stable_id));
  EXPECT_EQ(GetContentCacheId(result.mutate_response->item()), stable_id - 1);
  std::vector<Operation> queued = Queued();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].stable_id(), stable_id);
}

// The start-up pair the factory makes runs against the real store: the start-up task hands a
// repaired queue over, and the post-start-up task then finds its work done.
// The merge task the factory makes first reverts the operations that failed for good.
TEST_F(SyncEngineTaskFactoryImplTest, MergeTaskRevertsFailedOperations) {
  OpenFile("rev-1", 5);
  const plenko::ds::Item before = Stored(kStableId);
  plenko::ds::Item renamed = before;
  renamed.set_title("Renamed.txt");
  LocalStore::PersistOptions options;
  options.generate_local_title = true;
  ASSERT_EQ(Persist({renamed}, options), plenko::ds::SUCCESS);
  RunInContext([&](ExecutionContext* context) {
    TransactionHelper helper(store_.get());
    ASSERT_EQ(helper.RunInTransaction(nullptr, context, [&](ExecutionContext* c) {
      OperationQueue queue(options_);
      Status status = OperationQueue::LoadSync(store_.get(), nullptr, &metrics_, &queue, c);
      if (status != plenko::ds::SUCCESS) return status;
      Operation update;
      update.set_stable_id(kStableId);
      *update.mutable_initial_item() = before;
      *update.mutable_final_item() = renamed;
      StripItemIdsFromOperation(&update);
      status = AppendOrMergeOperation({}, &update, &queue, nullptr, &helper, &metrics_, nullptr);
      if (status != plenko::ds::SUCCESS) return status;
      Operation failed;
      failed.set_state(Operation::FAILED);
      failed.set_failed_status(plenko::ds::INVALID_ARGUMENT);
      failed.set_failure_source(Operation::CLOUD_FAILURE);
      failed.set_failed_try_count(1);
      status = queue.ApplyDelta(queue.begin(), &failed);
      if (status != plenko::ds::SUCCESS) return status;
      return OperationQueue::SaveSync(&queue, store_.get(), c);
    }), plenko::ds::SUCCESS);
  });
  testing_support::RecordingTarget target;
  task_context_.platform = &platform_;
  task_context_.change_notification_target = &target;
  std::unique_ptr<SyncEngineTask> task = factory_.CreateMergeTask(
      SyncEngineTask::TypeId("MergeTask"), SyncEngineTask::TypeId("PushTask"), task_context_,
      nullptr, nullptr, ItemUtilContext(), MergeContext());
  ASSERT_EQ(RunTask(task.get()).status, plenko::ds::SUCCESS);
  EXPECT_TRUE(Queued().empty());
  EXPECT_EQ(Stored(kStableId).title(), "F.txt");
}

TEST_F(SyncEngineTaskFactoryImplTest, StartUpTasksRunOneAfterTheOther) {
  OpenFile();
  Operation stuck;
  stuck.set_id(1);
  stuck.set_stable_id(40);
  stuck.set_state(Operation::PROCESSING);
  stuck.mutable_content_upload()->mutable_content_entry()->set_id(kEntryId);
  RunOnThread([&] {
    ASSERT_EQ(data_source_->PersistOperation(std::make_unique<Operation>(stuck)),
              plenko::ds::SUCCESS);
  });
  UploadTracker tracker;
  testing::FakeActivityDelegate activity;
  task_context_.activity_delegate = &activity;
  options::InitializeOptions options = options_;
  std::unique_ptr<SyncEngineTask> init = factory_.CreateInitTask(
      SyncEngineTask::TypeId("InitTask"), &task_context_, &tracker, &options);
  ASSERT_EQ(RunTask(init.get()).status, plenko::ds::SUCCESS);
  ASSERT_EQ(Queued().size(), 1u);
  EXPECT_EQ(Queued()[0].state(), Operation::QUEUED);
  EXPECT_TRUE(OnThread([this] { return cache_->HasDirtyCount(kEntryId); }));

  ContentContextCache contexts(&metrics_);
  ItemDownloadManager downloads([](int64_t, int64_t, std::function<void(plenko::ds::Status)>) {},
                                nullptr, store_.get(), RealClock());
  std::unique_ptr<SyncEngineTask> post_init = factory_.CreatePostInitTask(
      SyncEngineTask::TypeId("PostInitTask"), task_context_.pool, store_.get(), &contexts,
      cache_.get(), &downloads, &activity, nullptr, &metrics_, &platform_, options);
  EXPECT_EQ(RunTask(post_init.get()).status, plenko::ds::SUCCESS);
  RunOnThread([&] {
    init.reset();
    post_init.reset();
  });
}

using SyncEngineTaskFactoryImplFetchTest = testing_support::FetchContentFixture;

// The fetch task the factory makes downloads the asked range into the cache and answers it.
TEST_F(SyncEngineTaskFactoryImplFetchTest, FetchContentTaskStoresTheRange) {
  SyncEngineTaskFactoryImpl factory(RealClock());
  OpenCloudFile(100);
  std::vector<plenko::ds::Status> answers;
  std::unique_ptr<FetchContentTask> task = OnThread([&] {
    return factory.CreateFetchContentTask(SyncEngineTask::TypeId("FetchContentTask"), context_,
                                          FetchContentContext{READ, false}, &task_context_, 1,
                                          Request(0, 100, &answers));
  });

  EXPECT_EQ(RunTask(task.get()).status, plenko::ds::SUCCESS);

  EXPECT_EQ(answers, std::vector<plenko::ds::Status>{plenko::ds::SUCCESS});
  EXPECT_EQ(Cached(0, 100), CloudBytes(0, 100));
}

// A write into a cloud file the cache does not hold completes the file from the cloud first, so
// the flush stores and queues the whole file.
TEST_F(SyncEngineTaskFactoryImplFetchTest, WriteIntoUncachedCloudFileDownloadsItFirst) {
  SyncEngineTaskFactoryImpl factory(RealClock());
  OpenCloudFile(20);
  for (const auto& [mode, text] : {std::pair<int32_t, std::string>{WRITE, "XY"}, {FLUSH, ""}}) {
    ombrel::Buffer data;
    data.Append(text.data(), text.size());
    std::unique_ptr<SyncEngineTask> task =
        factory.CreateWriteContentTask(SyncEngineTask::TypeId("WriteContentTask"), context_, mode,
                                       5, std::move(data), &task_context_);
    ASSERT_EQ(RunTask(task.get()).status, plenko::ds::SUCCESS) << mode;
  }

  EXPECT_EQ(Cached(0, 20), CloudBytes(0, 5) + "XY" + CloudBytes(7, 13));
  EXPECT_EQ(fake_.download_content.call_count(), 1u);
  EXPECT_EQ(Queued().size(), 1u);
}

TEST_F(SyncEngineTaskFactoryImplTest, SubscriptionTasksSubscribePinnedItemsAgain) {
  OpenFile();  // An unpinned file beside the pinned one: not subscribed again.
  plenko::ds::Item item = testing_support::MakeItem("pinned", 60, "Pinned.txt");
  SetBoolLocalOnlyProperty("pinned", true, &item);
  LocalStore::PersistOptions options;
  options.generate_local_title = true;
  ASSERT_EQ(Persist({item}, options), plenko::ds::SUCCESS);
  std::unique_ptr<SyncEngineTask> task =
      factory_.CreateSubscriptionTask(SyncEngineTask::TypeId("SubscriptionTask"), &task_context_);
  SyncEngineTask::Result result = RunTask(task.get());
  ASSERT_EQ(result.status, plenko::ds::SUCCESS);
  EXPECT_TRUE(result.push_requested);
  ASSERT_EQ(Queued().size(), 1u);
  EXPECT_TRUE(Stored(60).subscribed());
}

TEST_F(SyncEngineTaskFactoryImplTest, ThumbnailReadsQueueTheDownloadOfAMissingThumbnail) {
  OpenFile();
  std::vector<int64_t> started;
  DownloadManager downloads(
      [&started](int64_t key, std::function<void(plenko::ds::Status)>) { started.push_back(key); },
      RealClock());
  task_context_.thumbnail_cache = cache_.get();
  task_context_.thumbnail_download_manager = &downloads;
  plenko::ds::ThumbnailRequest request;
  request.set_stable_id(61);
  std::unique_ptr<SyncEngineTask> task = factory_.CreateFetchThumbnailTask(
      SyncEngineTask::TypeId("FetchThumbnailTask"), false, request, &task_context_);
  EXPECT_EQ(RunTask(task.get()).status, plenko::ds::UNAVAILABLE_RESOURCE);
  EXPECT_EQ(OnThread([&] { return started; }), std::vector<int64_t>({61}));
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
