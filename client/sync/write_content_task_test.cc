#include "client/sync/write_content_task.h"

#include <memory>
#include <string>
#include <vector>

#include "client/sync/content_rw_fixture_for_test.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace {

using testing_support::ContentRwFixture;

class WriteContentTaskTest : public ContentRwFixture {
 protected:
  plenko::ds::Status Run(int32_t mode, int64_t offset, const std::string& text = "") {
    ombrel::Buffer data;
    data.Append(text.data(), text.size());
    std::unique_ptr<SyncEngineTask> task = CreateWriteContentTask(
        SyncEngineTask::TypeId("WriteContentTask"), context_, mode, offset, std::move(data),
        &task_context_);
    return RunTask(task.get()).status;
  }
  plenko::ds::Status Write(int64_t offset, const std::string& text) {
    return Run(WRITE, offset, text);
  }
};

TEST_F(WriteContentTaskTest, FirstWriteReachesCacheAndContiguousWritesGatherUntilAGap) {
  OpenFile();
  ASSERT_EQ(Write(0, "ab"), plenko::ds::SUCCESS);
  EXPECT_TRUE(context_->write_buffer.empty());
  EXPECT_EQ(Cached(), "ab");

  ASSERT_EQ(Write(2, "cd"), plenko::ds::SUCCESS);
  ASSERT_EQ(Write(4, "ef"), plenko::ds::SUCCESS);
  EXPECT_EQ(context_->write_buffer_size(), 4);
  EXPECT_EQ(Cached(), "ab");

  ASSERT_EQ(Write(10, "gh"), plenko::ds::SUCCESS);
  EXPECT_EQ(Cached(0, 6), "abcdef");
  EXPECT_EQ(context_->write_buffer_start_offset, 10);
  EXPECT_EQ(context_->write_buffer_size(), 2);
  EXPECT_TRUE(context_->needs_flush);

  ASSERT_EQ(Run(FLUSH, 0), plenko::ds::SUCCESS);
  EXPECT_EQ(Cached(10, 2), "gh");
  EXPECT_FALSE(context_->needs_flush);
  EXPECT_EQ(Queued().size(), 1u);
}

TEST_F(WriteContentTaskTest, BufferGoesToCacheWhenItReachesThreshold) {
  OpenFile();
  ASSERT_EQ(Write(0, "x"), plenko::ds::SUCCESS);

  ASSERT_EQ(Write(1, std::string(kWriteBufferThreshold - 1, 'y')), plenko::ds::SUCCESS);
  EXPECT_EQ(context_->write_buffer_size(), kWriteBufferThreshold - 1);

  ASSERT_EQ(Run(FLUSH, 0), plenko::ds::SUCCESS);
  ASSERT_EQ(Write(1, std::string(kWriteBufferThreshold, 'z')), plenko::ds::SUCCESS);
  EXPECT_TRUE(context_->write_buffer.empty());
  EXPECT_EQ(Cached(kWriteBufferThreshold, 1), "z");
}

TEST_F(WriteContentTaskTest, TruncationFlushesPendingWritesFirst) {
  OpenFile();
  ASSERT_EQ(Write(0, "abcdef"), plenko::ds::SUCCESS);
  ASSERT_EQ(Write(6, "gh"), plenko::ds::SUCCESS);

  ASSERT_EQ(Run(TRUNCATE, 7), plenko::ds::SUCCESS);

  EXPECT_EQ(Cached(), "abcdefg");
  EXPECT_EQ(context_->content_cache_entry_size, 7);
  EXPECT_FALSE(context_->needs_flush);
}

// Bytes lost by a failed cache write are never reported stored: the failure answers every later
// write, truncation and flush of the context, which no longer reach the cache.
TEST_F(WriteContentTaskTest, FailedWriteStatusSticksToTheContext) {
  OpenFile();
  ASSERT_EQ(Write(0, "ab"), plenko::ds::SUCCESS);
  ASSERT_EQ(Write(2, "cd"), plenko::ds::SUCCESS);
  RunOnThread([this] { cache_->SetWriteStatus(plenko::ds::DISK_FULL); });

  EXPECT_EQ(Write(9, "zz"), plenko::ds::DISK_FULL);
  EXPECT_EQ(context_->write_status, plenko::ds::DISK_FULL);
  EXPECT_TRUE(context_->write_buffer.empty());
  EXPECT_FALSE(context_->needs_flush);

  RunOnThread([this] { cache_->SetWriteStatus(plenko::ds::SUCCESS); });
  EXPECT_EQ(Run(FLUSH, 0), plenko::ds::DISK_FULL);
  EXPECT_EQ(Write(4, "ef"), plenko::ds::DISK_FULL);
  EXPECT_EQ(Run(TRUNCATE, 1), plenko::ds::DISK_FULL);
  EXPECT_EQ(Cached(), "ab");
  EXPECT_TRUE(Queued().empty());
}

TEST_F(WriteContentTaskTest, RefusedWrites) {
  OpenFile();
  EXPECT_EQ(Write(-1, "a"), plenko::ds::INVALID_ARGUMENT);
  EXPECT_EQ(Write(std::numeric_limits<int64_t>::max(), "a"), plenko::ds::INVALID_ARGUMENT);
  // A refused request is no failure of the file.
  EXPECT_EQ(context_->write_status, plenko::ds::SUCCESS);
  context_->is_closed = true;
  EXPECT_EQ(Write(0, "a"), plenko::ds::CANCELLED);
  EXPECT_EQ(context_->write_status, plenko::ds::CANCELLED);
}

TEST_F(WriteContentTaskTest, ContentThatMayNotChangeIsRefused) {
  ContentContextImpl::Params params;
  params.stable_id = kStableId;
  params.content_cache_id = kEntryId;
  params.can_modify_content = false;
  context_ = std::make_shared<ContentContextImpl>(std::move(params));

  EXPECT_EQ(Write(0, "a"), plenko::ds::PERMISSION_DENIED);
  EXPECT_FALSE(context_->was_written);
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
