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

  SyncEngineTask::Result result = Close();

  EXPECT_EQ(result.status, plenko::ds::SUCCESS);
  EXPECT_FALSE(result.push_requested);
  EXPECT_FALSE(HasLocalOnlyProperty("local-content-modified-date", Stored(kFolderStableId)));
  EXPECT_TRUE(context_->is_closed);
  EXPECT_EQ(context_->input_stream, nullptr);
  EXPECT_FALSE(EntryIsDirty());
  EXPECT_EQ(registry_.size(), 0u);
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

}  // namespace
}  // namespace sync
}  // namespace ombrel
