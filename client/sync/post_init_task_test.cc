// The post-start-up task over a real SQLite item store, operation queue and disk content cache.

#include "client/sync/post_init_task.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/base/execution_context_util.h"
#include "client/base/log_capture_for_test.h"
#include "client/base/manual_clock_for_test.h"
#include "client/common/content_cache.h"
#include "client/common/item_util.h"
#include "client/common/sync_engine_client.h"
#include "client/sync/content_context_cache.h"
#include "client/sync/item_download_manager.h"
#include "client/sync/local_store_fixture_for_test.h"
#include "client/sync/startup_check_codes.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::Item;
using plenko::ds::Status;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

class PostInitMetrics : public RecordingMetricsDelegate {
 public:
  void RecordLockPinnedAndLocalOnlyItemsTime(int64_t) override { steps.push_back("lock"); }
  void RecordDeleteTrashedLocalOnlyItemsTime(int64_t) override { steps.push_back("trashed"); }
  void RecordDeleteStaleItemsTime(int64_t) override { steps.push_back("stale items"); }
  void RecordDeleteStaleContentCacheEntriesTime(int64_t) override { steps.push_back("entries"); }
  void RecordSkippedTrashedPinnedItemDownloadBytes(int64_t bytes) override {
    skipped_bytes.push_back(bytes);
  }
  void RecordPostInitTaskError(int status) override { errors.push_back(status); }
  void RecordContentCacheEvictionNotEnabled() override { ++eviction_not_enabled; }

  std::vector<std::string> steps;
  std::vector<int64_t> skipped_bytes;
  std::vector<int> errors;
  int eviction_not_enabled = 0;
};

class TrashStepPlatform : public testing_support::FakePlatformDelegate {
 public:
  void RestoreLocalTrashStep(int64_t stable_id) override { restored.push_back(stable_id); }
  std::vector<int64_t> restored;
};

class ChangesClient : public SyncEngineClient {
 public:
  void NotifyItemChanges(std::unique_ptr<plenko::ds::ListChangesResponse> changes) override {
    for (const plenko::ds::ItemChange& change : changes->item_change()) {
      changed.push_back(change.stable_id());
    }
  }
  void NotifyActivityObservers(const SyncEngineActivityNotification&) override {}
  int64_t CallPlatformHook(int64_t, int64_t, int64_t) override { return 0; }
  std::vector<int64_t> changed;
};

class PostInitTaskTest : public testing_support::LocalStoreFixture {
 protected:
  void SetUp() override {
    LocalStoreFixture::SetUp();
    platform_delegate_ = trash_platform_;
    platform_.delegate = trash_platform_;
    Start();
    cache_ = StartContentCache(dir_.Join("cache"));
    RunOnThread([this] {
      downloads_ = std::make_unique<ItemDownloadManager>(
          [this](int64_t stable_id, int64_t, std::function<void(Status)>) {
            scheduled_.push_back(stable_id);
          },
          nullptr, store_.get(), &clock_);
    });
  }

  void TearDown() override {
    RunOnThread([this] {
      downloads_.reset();
      cache_->Shutdown();
    });
    LocalStoreFixture::TearDown();
  }

  Status RunTask() {
    PostInitTaskEnv env;
    env.pool = thread_.GetTaskExecutor()->GetExecutionContextPool();
    env.local_store = store_.get();
    env.content_contexts = &contexts_;
    env.content_cache = cache_.get();
    env.item_download_manager = downloads_.get();
    env.client = &client_;
    env.metrics_delegate = &post_metrics_;
    env.platform = &platform_;
    std::unique_ptr<SyncEngineTask> task =
        CreatePostInitTaskImpl(SyncEngineTask::TypeId("PostInitTask"), env, options_);
    Status status = plenko::ds::UNKNOWN_STATUS;
    TestEvent done;
    RunOnThread([&] {
      task->Run([&](SyncEngineTask::Result result) {
        status = result.status;
        done.Signal();
      });
    });
    EXPECT_TRUE(done.Wait());
    RunOnThread([&] { task.reset(); });
    return status;
  }

  // A stored file with the local-only properties given.
  Item File(int64_t stable_id) {
    return testing_support::MakeItem("f" + std::to_string(stable_id), stable_id,
                                     "f" + std::to_string(stable_id) + ".txt");
  }
  void Store(const Item& item) {
    LocalStore::PersistOptions options;
    options.generate_local_title = true;
    ASSERT_EQ(Persist({item}, options), plenko::ds::SUCCESS);
  }
  static void SetEntry(int64_t entry_id, const std::string& revision, int64_t size, Item* item) {
    LocalContentEntry entry;
    entry.set_id(entry_id);
    entry.set_revision_id(revision);
    entry.set_revision_size(size);
    StoreContentEntry(entry, item);
  }
  // Writes `length` bytes into the cache entry.
  void Cache(int64_t entry_id, int64_t length) {
    RunInContext([&](ExecutionContext* context) {
      CacheStream* stream = nullptr;
      ASSERT_EQ(CallSync(&ContentCache::OpenOutputStream, cache_.get(), context, &stream, entry_id),
                plenko::ds::SUCCESS);
      Buffer bytes;
      bytes.Append(std::string(static_cast<size_t>(length), 'x').data(),
                   static_cast<uint64_t>(length));
      ChunkedBuffer data;
      data.push_back(std::move(bytes));
      WriteResults results;
      EXPECT_EQ(CallSync(&ContentCache::Write, cache_.get(), context, &results, std::move(data),
                         int64_t{0}, stream),
                plenko::ds::SUCCESS);
      EXPECT_EQ(CallSync0(&ContentCache::Close, cache_.get(), context, &stream),
                plenko::ds::SUCCESS);
    });
  }
  bool Locked(int64_t entry_id) {
    return OnThread([&] { return cache_->IsEntryLocked(entry_id); });
  }
  bool Exists(int64_t stable_id) {
    Item item;
    return OnThread([&] { return data_source_->GetItemByStableId(stable_id, &item); }) ==
           plenko::ds::SUCCESS;
  }

  std::shared_ptr<TrashStepPlatform> trash_platform_ = std::make_shared<TrashStepPlatform>();
  std::shared_ptr<ContentCache> cache_;
  ManualClock clock_;
  std::unique_ptr<ItemDownloadManager> downloads_;
  std::vector<int64_t> scheduled_;
  ContentContextCache contexts_{nullptr};
  ChangesClient client_;
  PostInitMetrics post_metrics_;
  std::shared_ptr<LogCapture> log_ = LogCapture::Install();
};

TEST_F(PostInitTaskTest, AStoreWithNothingToDoStillRunsAndTimesEveryStep) {
  EXPECT_EQ(RunTask(), plenko::ds::SUCCESS);
  EXPECT_THAT(post_metrics_.steps, ElementsAre("lock", "trashed", "stale items", "entries"));
  EXPECT_EQ(post_metrics_.eviction_not_enabled, 0);
  EXPECT_THAT(post_metrics_.errors, IsEmpty());
}

TEST_F(PostInitTaskTest, LocalOnlyItemsAreLockedDeletedOrTheirTrashStepRedone) {
  Item trashed = File(1);
  trashed.set_trashed(true);
  SetBoolLocalOnlyProperty("do-not-upload", true, &trashed);
  SetEntry(11, "", 0, &trashed);
  Item canceled = File(2);
  SetBoolLocalOnlyProperty("do-not-upload", true, &canceled);
  SetBoolLocalOnlyProperty("upload-canceled", true, &canceled);
  SetEntry(12, "", 0, &canceled);
  // A local-only folder has no content entry: nothing is locked for it.
  Item folder = File(3);
  folder.set_mime_type(kFolderMimeType);
  SetBoolLocalOnlyProperty("do-not-upload", true, &folder);
  for (const Item& item : {trashed, canceled, folder}) Store(item);

  ASSERT_EQ(RunTask(), plenko::ds::SUCCESS);
  EXPECT_FALSE(Exists(1));
  EXPECT_FALSE(Locked(11));
  EXPECT_TRUE(Locked(12));
  EXPECT_THAT(trash_platform_->restored, ElementsAre(2));
  EXPECT_EQ(log_->Count("Restore the local trash step in cancel upload of 2"), 1);
  EXPECT_TRUE(Exists(2));
  EXPECT_TRUE(Exists(3));
}

TEST_F(PostInitTaskTest, PinnedFilesWhoseHeadRevisionIsNotWhollyCachedAreDownloaded) {
  auto pinned = [this](int64_t stable_id) {
    Item item = File(stable_id);
    item.set_head_revision_id("r1");
    SetBoolLocalOnlyProperty("pinned", true, &item);
    return item;
  };
  Item trashed = pinned(1);
  trashed.set_trashed(true);
  trashed.set_file_size(40);
  Item hosted = pinned(2);
  hosted.set_mime_type("application/vnd.zarnok-apps.document");
  Item whole = pinned(3);
  SetEntry(13, "r1", 5, &whole);
  Item partial = pinned(4);
  SetEntry(14, "r1", 10, &partial);
  Item local = pinned(5);
  SetLocalContentSize(7, &local);
  Item stale_entry = pinned(6);
  SetEntry(16, "r0", 5, &stale_entry);
  for (const Item& item : {trashed, hosted, whole, partial, local, stale_entry}) Store(item);
  Cache(13, 5);
  Cache(14, 5);
  Cache(16, 5);

  ASSERT_EQ(RunTask(), plenko::ds::SUCCESS);
  EXPECT_THAT(scheduled_, UnorderedElementsAre(4, 6));
  EXPECT_THAT(post_metrics_.skipped_bytes, ElementsAre(40));
  EXPECT_TRUE(Locked(13));
  EXPECT_TRUE(Locked(14));
}

TEST_F(PostInitTaskTest, AnOpenContextAnswersWhetherAPinnedFileIsCached) {
  Item item = File(7);
  item.set_head_revision_id("r1");
  SetBoolLocalOnlyProperty("pinned", true, &item);
  Store(item);
  Cache(17, 5);
  ContentContextImpl::Params params;
  params.stable_id = 7;
  params.content_cache_id = 17;
  params.revision_id = "r1";
  params.revision_cloud_content_size = 6;
  auto open = std::make_shared<ContentContextImpl>(params);
  ASSERT_TRUE(contexts_.Register(open));

  ASSERT_EQ(RunTask(), plenko::ds::SUCCESS);
  EXPECT_THAT(scheduled_, ElementsAre(7));
  contexts_.Remove(*open);
}

TEST_F(PostInitTaskTest, ItemsMarkedForDeletionGoUnlessQueuedWorkStillNamesThem) {
  for (int64_t stable_id : {8, 9}) {
    Item item = File(stable_id);
    SetBoolLocalOnlyProperty("delete-item-on-startup", true, &item);
    Store(item);
  }
  RunOnThread([this] {
    Operation operation;
    operation.set_id(1);
    operation.set_stable_id(8);
    *operation.mutable_final_item() = File(8);
    operation.mutable_final_item()->clear_id();
    ASSERT_EQ(data_source_->PersistOperation(std::make_unique<Operation>(operation)),
              plenko::ds::SUCCESS);
  });

  ASSERT_EQ(RunTask(), plenko::ds::SUCCESS);
  EXPECT_TRUE(Exists(8));
  EXPECT_FALSE(Exists(9));
  EXPECT_THAT(client_.changed, ElementsAre(9));
}

TEST_F(PostInitTaskTest, EntriesOfStaleRevisionsAreDeletedOnlyWhileTheItemStillHoldsThem) {
  Item stale = File(10);
  SetStringLocalOnlyProperty("stale-revision-id", "r1", &stale);
  SetEntry(20, "r1", 5, &stale);
  Item moved_on = File(11);
  SetStringLocalOnlyProperty("stale-revision-id", "r1", &moved_on);
  SetEntry(21, "r2", 5, &moved_on);
  for (const Item& item : {stale, moved_on}) Store(item);
  Cache(20, 5);
  Cache(21, 5);

  ASSERT_EQ(RunTask(), plenko::ds::SUCCESS);
  EXPECT_EQ(OnThread([this] { return cache_->GetEntryState(20); }),
            ContentCache::kEntryDeleteScheduled);
  EXPECT_EQ(OnThread([this] { return cache_->GetEntryState(21); }), ContentCache::kEntryPresent);
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
