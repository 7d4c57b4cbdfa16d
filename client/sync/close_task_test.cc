#include "client/sync/close_task.h"

#include <memory>
#include <string>

#include "client/sync/content_context_cache.h"
#include "client/sync/content_rw_fixture_for_test.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace {

using testing_support::ContentRwFixture;

constexpr int64_t kFolderStableId = 3;

class CloseTaskTest : public ContentRwFixture {
 protected:
  void SetUp() override {
    ContentRwFixture::SetUp();
    task_context_.content_contexts = &registry_;
    thumbnails_ = StartContentCache(dir_.Join("thumbnails"));
    task_context_.thumbnail_cache = thumbnails_.get();
    plenko::ds::Item folder =
        MakeItem("d", kFolderStableId, "D", {}, "application/vnd.zarnok-apps.folder");
    LocalStore::PersistOptions options;
    options.generate_local_title = true;
    ASSERT_EQ(Persist({folder}, options), plenko::ds::SUCCESS);
    file_parents_ = {{"d", kFolderStableId}};
  }

  void TearDown() override {
    RunOnThread([this] {
      if (context_ != nullptr) registry_.Remove(*context_);
      thumbnails_->Shutdown();
    });
    ContentRwFixture::TearDown();
  }

  // Opens the file as the open task leaves it: registered, its entry's dirty count raised and
  // an input stream open.
  void OpenRegistered() {
    OpenFile();
    RunInContext([this](ExecutionContext* context) {
      ASSERT_EQ(cache_->IncrementDirtyCount(kEntryId), plenko::ds::SUCCESS);
      ASSERT_EQ(CallSync(&ContentCache::OpenOutputStream, cache_.get(), context,
                         &context_->output_stream, kEntryId),
                plenko::ds::SUCCESS);
      ASSERT_EQ(CallSync(&ContentCache::OpenInputStream, cache_.get(), context,
                         &context_->input_stream, kEntryId, ContentCache::kDefault),
                plenko::ds::SUCCESS);
      EXPECT_TRUE(registry_.Register(context_));
    });
  }

  SyncEngineTask::Result Close() {
    std::unique_ptr<SyncEngineTask> task =
        CreateCloseTask(SyncEngineTask::TypeId("CloseTask"), context_, &task_context_);
    return RunTask(task.get());
  }

  bool EntryIsDirty() {
    bool dirty = false;
    RunOnThread([&] { dirty = cache_->HasDirtyCount(kEntryId); });
    return dirty;
  }

  static bool HasDirtyHandle(const plenko::ds::Item& item) {
    return HasLocalOnlyProperty("dirty-handle", item);
  }

  // Stores the file item at head revision "rev-2" with current entry 5 of "rev-1" and inactive
  // entries 3 ("rev-1") and 4 ("rev-2"), locks every entry as pinning does, and opens as the open
  // task leaves it a prefetch context of "rev-2" on entry kEntryId.
  void OpenPrefetch() {
    plenko::ds::Item item = MakeItem("f", kStableId, "F.txt", file_parents_);
    item.set_head_revision_id("rev-2");
    StoreContentEntry(Entry(5, "rev-1"), &item);
    LocalContentEntryList inactive;
    *inactive.add_entries() = Entry(3, "rev-1");
    *inactive.add_entries() = Entry(4, "rev-2");
    StoreInactiveContentEntryList(inactive, &item);
    LocalStore::PersistOptions options;
    options.generate_local_title = true;
    ASSERT_EQ(Persist({item}, options), plenko::ds::SUCCESS);
    ContentContextImpl::Params params;
    params.open_mode = OPEN_FOR_PREFETCH;
    params.stable_id = kStableId;
    params.item_id = "f";
    params.content_cache_id = kEntryId;
    params.revision_id = "rev-2";
    params.revision_cloud_content_size = 10;
    params.is_downloadable = true;
    context_ = std::make_shared<ContentContextImpl>(std::move(params));
    RunOnThread([this] {
      for (int64_t id : {int64_t{3}, int64_t{4}, int64_t{5}, kEntryId}) {
        ASSERT_EQ(cache_->LockEntry(id), plenko::ds::SUCCESS);
      }
      // The open's dirty count, which the close gives back.
      ASSERT_EQ(cache_->IncrementDirtyCount(kEntryId), plenko::ds::SUCCESS);
    });
  }

  static LocalContentEntry Entry(int64_t id, const std::string& revision_id) {
    LocalContentEntry entry;
    entry.set_id(id);
    entry.set_item_id("f");
    entry.set_revision_id(revision_id);
    entry.set_revision_size(10);
    return entry;
  }

  // Which of `ids` are locked against eviction.
  std::vector<int64_t> Locked(const std::vector<int64_t>& ids) {
    std::vector<int64_t> locked;
    RunOnThread([&] {
      for (int64_t id : ids) {
        if (cache_->IsEntryLocked(id)) locked.push_back(id);
      }
    });
    return locked;
  }

  ContentContextCache registry_{nullptr};
  std::shared_ptr<ContentCache> thumbnails_;
};

TEST_F(CloseTaskTest, ClosingOneOfTwoHandlesOnlyLowersTheOpenCount) {
  OpenRegistered();
  context_->open_count_ = 2;
  context_->dirty_handle_set = true;

  SyncEngineTask::Result result = Close();

  EXPECT_EQ(result.status, plenko::ds::SUCCESS);
  EXPECT_EQ(context_->open_count(), 1);
  EXPECT_FALSE(context_->is_closed);
  EXPECT_NE(context_->input_stream, nullptr);
  EXPECT_EQ(registry_.Find(kStableId), context_);
  EXPECT_TRUE(EntryIsDirty());
  EXPECT_TRUE(metrics_.download_counts_on_close.empty());
}

TEST_F(CloseTaskTest, LastCloseOfWrittenFileFlushesSettlesTheItemAndAsksForAPush) {
  OpenRegistered();
  Buffer(0, "abc");

  SyncEngineTask::Result result = Close();

  ASSERT_EQ(result.status, plenko::ds::SUCCESS);
  EXPECT_TRUE(result.push_requested);
  EXPECT_EQ(Cached(), "abc");
  EXPECT_EQ(Queued().size(), 1u);
  EXPECT_TRUE(context_->dirty_handle_set);
  EXPECT_FALSE(HasDirtyHandle(Stored(kStableId)));
  EXPECT_TRUE(HasLocalOnlyProperty("local-content-modified-date", Stored(kFolderStableId)));
  EXPECT_TRUE(context_->is_closed);
  EXPECT_EQ(context_->input_stream, nullptr);
  EXPECT_EQ(context_->output_stream, nullptr);
  EXPECT_EQ(registry_.size(), 0u);
}

TEST_F(CloseTaskTest, LastCloseOfReadOnlyFileLeavesTheItemAlone) {
  OpenRegistered();
  context_->downloads_started = 2;

  SyncEngineTask::Result result = Close();

  EXPECT_EQ(result.status, plenko::ds::SUCCESS);
  EXPECT_FALSE(result.push_requested);
  EXPECT_FALSE(HasLocalOnlyProperty("local-content-modified-date", Stored(kFolderStableId)));
  EXPECT_TRUE(context_->is_closed);
  EXPECT_EQ(context_->input_stream, nullptr);
  EXPECT_FALSE(EntryIsDirty());
  EXPECT_EQ(registry_.size(), 0u);
  EXPECT_EQ(metrics_.download_counts_on_close, std::vector<int64_t>{2});
}

// Bytes lost by an earlier write are never reported stored by the close; the handle is still
// closed and released, and the item keeps its mark of an unfinished handle.
TEST_F(CloseTaskTest, CloseAfterFailedWriteAnswersTheWriteFailure) {
  OpenRegistered();
  Buffer(0, "ab");
  ASSERT_EQ(RunFlow(FLUSH), plenko::ds::SUCCESS);
  ASSERT_TRUE(HasDirtyHandle(Stored(kStableId)));
  // What a failed write leaves behind: the failure, no buffer and nothing to flush.
  context_->write_status = plenko::ds::DISK_FULL;

  SyncEngineTask::Result result = Close();

  EXPECT_EQ(result.status, plenko::ds::DISK_FULL);
  EXPECT_EQ(metrics_.close_task_errors, std::vector<int>{plenko::ds::DISK_FULL});
  EXPECT_TRUE(HasDirtyHandle(Stored(kStableId)));
  EXPECT_TRUE(context_->is_closed);
  EXPECT_EQ(context_->output_stream, nullptr);
  EXPECT_EQ(registry_.size(), 0u);
}

// A completed prefetch joins the item's inactive entries, where the next open of the head revision
// finds it; entries of other revisions go back to eviction, and the stale inactive one is deleted.
TEST_F(CloseTaskTest, CompletedPrefetchKeepsItsEntryAndReleasesOtherRevisions) {
  OpenPrefetch();
  context_->download_started = true;
  context_->content_downloaded = true;

  ASSERT_EQ(Close().status, plenko::ds::SUCCESS);

  LocalContentEntryList inactive;
  ASSERT_EQ(LoadContentEntry(Stored(kStableId), &inactive), plenko::ds::SUCCESS);
  ASSERT_EQ(inactive.entries_size(), 2);
  EXPECT_EQ(inactive.entries(0).id(), kEntryId);
  EXPECT_EQ(inactive.entries(0).revision_id(), "rev-2");
  EXPECT_EQ(inactive.entries(0).revision_size(), 10);
  EXPECT_EQ(inactive.entries(1).id(), 4);
  EXPECT_EQ(Locked({3, 4, 5, kEntryId}), (std::vector<int64_t>{4, kEntryId}));
  EXPECT_EQ(OnThread([&] { return cache_->GetEntryState(3); }),
            ContentCache::kEntryDeleteScheduled);
}

// A prefetch that did not complete leaves the item's entries alone and gives its own entry back to
// eviction.
TEST_F(CloseTaskTest, IncompletePrefetchReleasesItsEntry) {
  OpenPrefetch();
  context_->download_started = true;

  ASSERT_EQ(Close().status, plenko::ds::SUCCESS);

  LocalContentEntryList inactive;
  ASSERT_EQ(LoadContentEntry(Stored(kStableId), &inactive), plenko::ds::SUCCESS);
  EXPECT_EQ(inactive.entries_size(), 2);
  EXPECT_EQ(Locked({3, 4, 5, kEntryId}), (std::vector<int64_t>{3, 4, 5}));
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
