#include "client/sync/write_content_flow.h"

#include <string>
#include <vector>

#include "absl/time/clock.h"
#include "client/sync/content_rw_fixture_for_test.h"
#include "client/sync/fetch_content_fixture_for_test.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::Status;
using testing_support::ContentRwFixture;

class WriteContentFlowTest : public ContentRwFixture {
 protected:
  int64_t Int64Property(const std::string& key) {
    const plenko::ds::Item item = Stored(kStableId);
    const plenko::ds::LocalOnlyProperty* property = FindLocalOnlyProperty(key, item);
    return property == nullptr ? -1 : property->int64_value();
  }
};

TEST_F(WriteContentFlowTest, FlushWritesBufferStampsItemAndQueuesOneUpload) {
  OpenFile();
  Buffer(0, "hello ");
  Buffer(6, "world");
  context_->last_write_time = absl::FromUnixMillis(1700000000123);

  ASSERT_EQ(RunFlow(FLUSH), plenko::ds::SUCCESS);

  EXPECT_EQ(Cached(), "hello world");
  EXPECT_TRUE(context_->write_buffer.empty());
  EXPECT_EQ(context_->write_buffer_start_offset, -1);
  EXPECT_FALSE(context_->needs_flush);
  EXPECT_TRUE(context_->dirty_handle_set);
  const plenko::ds::Item item = Stored(kStableId);
  EXPECT_TRUE(HasLocalOnlyProperty("dirty-handle", item));
  EXPECT_EQ(Int64Property("local-content-size"), 11);
  EXPECT_EQ(Int64Property("local-content-modified-date"), 1700000000123);
  EXPECT_EQ(Int64Property("modified-date"), 1700000000123);
  const std::vector<Operation> queued = Queued();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].stable_id(), kStableId);
  EXPECT_TRUE(queued[0].user_requested());
  EXPECT_EQ(queued[0].content_upload().content_entry().id(), kEntryId);
  EXPECT_EQ(queued[0].content_upload().title(), "F.txt");
}

// A write run only moves the buffer into the cache; the metadata and the upload wait for a flush.
TEST_F(WriteContentFlowTest, WriteModeStoresBytesWithoutMetadataOrUpload) {
  OpenFile();
  Buffer(3, "abc");

  ASSERT_EQ(RunFlow(WRITE), plenko::ds::SUCCESS);

  EXPECT_EQ(Cached(3, 3), "abc");
  EXPECT_EQ(context_->content_cache_entry_size, 6);
  EXPECT_TRUE(context_->needs_flush);
  EXPECT_EQ(Int64Property("local-content-size"), -1);
  EXPECT_TRUE(Queued().empty());
}

// The queued upload takes the new bytes: its resumable session, begun for the older bytes, ends,
// and no second upload is queued.
TEST_F(WriteContentFlowTest, SecondFlushEndsResumableSessionOfQueuedUpload) {
  OpenFile();
  Buffer(0, "one");
  ASSERT_EQ(RunFlow(FLUSH), plenko::ds::SUCCESS);
  const int64_t old_time = absl::ToUnixMillis(absl::Now() - absl::Seconds(5));
  RunInContext([&](ExecutionContext* context) {
    OperationQueue queue(options_);
    ASSERT_EQ(OperationQueue::LoadSync(store_.get(), nullptr, &metrics_, &queue, context),
              plenko::ds::SUCCESS);
    Operation delta;
    delta.mutable_content_upload()->set_resumable_upload_url("https://upload/session-1");
    delta.set_last_local_modification_time(old_time);
    ASSERT_EQ(queue.ApplyDelta(queue.begin(), &delta), plenko::ds::SUCCESS);
    ASSERT_EQ(OperationQueue::SaveSync(&queue, store_.get(), context), plenko::ds::SUCCESS);
  });
  ASSERT_TRUE(Queued()[0].content_upload().has_resumable_upload_url());

  Buffer(3, "two");
  ASSERT_EQ(RunFlow(FLUSH), plenko::ds::SUCCESS);

  const std::vector<Operation> queued = Queued();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_FALSE(queued[0].content_upload().has_resumable_upload_url());
  EXPECT_GT(queued[0].last_local_modification_time(), old_time);
  EXPECT_EQ(Cached(), "onetwo");
}

TEST_F(WriteContentFlowTest, DoNotUploadItemPinsEntryInsteadOfQueueing) {
  OpenFile("", -1, /*do_not_upload=*/true);
  Buffer(0, "kept here");

  ASSERT_EQ(RunFlow(FLUSH), plenko::ds::SUCCESS);

  EXPECT_TRUE(Queued().empty());
  EXPECT_TRUE(OnThread([this] { return cache_->IsEntryLocked(kEntryId); }));
}

TEST_F(WriteContentFlowTest, TruncateSetsEntrySizeToExactlyTheOffset) {
  OpenFile();
  Buffer(0, "abcdef");
  ASSERT_EQ(RunFlow(FLUSH), plenko::ds::SUCCESS);

  for (int64_t size : {int64_t{2}, int64_t{10}}) {
    context_->needs_flush = true;
    ASSERT_EQ(RunFlow(TRUNCATE, size), plenko::ds::SUCCESS) << size;
    EXPECT_EQ(context_->content_cache_entry_size, size);
    EXPECT_EQ(Int64Property("local-content-size"), size);
    EXPECT_FALSE(context_->needs_flush);
  }
  EXPECT_EQ(Cached(), std::string("ab") + std::string(8, '\0'));
}

// Local changes to cloud content apply to a whole file: what the cache lacks of the revision is
// downloaded first, unless the change keeps none of the cloud bytes.
struct DownloadCase {
  const char* name;
  WriteContentMode mode;
  int64_t buffer_offset;  // -1: nothing buffered
  const char* text;
  int64_t truncate_offset;
  bool downloads;
};

class WriteContentFlowDownloadTest : public WriteContentFlowTest,
                                     public ::testing::WithParamInterface<DownloadCase> {};

TEST_P(WriteContentFlowDownloadTest, CompletesPartlyCachedCloudContentOnlyWhenNeeded) {
  const DownloadCase& c = GetParam();
  OpenFile("rev-1", 10);
  if (c.buffer_offset >= 0) Buffer(c.buffer_offset, c.text);
  context_->needs_flush = true;

  ASSERT_EQ(RunFlow(c.mode, c.truncate_offset), plenko::ds::SUCCESS);

  if (c.downloads) {
    ASSERT_EQ(downloader_.requests.size(), 1u);
    EXPECT_EQ(downloader_.requests[0], std::make_pair(int64_t{0}, int64_t{10}));
  } else {
    EXPECT_TRUE(downloader_.requests.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteContentFlowDownloadTest,
    ::testing::Values(DownloadCase{"WriteInTheMiddle", WRITE, 2, "xy", 0, true},
                      DownloadCase{"WriteCoveringFileFromZero", WRITE, 0, "0123456789", 0, false},
                      DownloadCase{"FlushWithNothingBuffered", FLUSH, -1, "", 0, true},
                      DownloadCase{"TruncateToZero", TRUNCATE, -1, "", 0, false},
                      DownloadCase{"TruncateToFour", TRUNCATE, -1, "", 4, true}),
    [](const ::testing::TestParamInfo<DownloadCase>& info) { return info.param.name; });

TEST_F(WriteContentFlowTest, FailedDownloadFailsFlowBeforeAnythingIsWritten) {
  OpenFile("rev-1", 10);
  Buffer(2, "xy");
  downloader_.status = plenko::ds::UNAVAILABLE_WHILE_OFFLINE;

  EXPECT_EQ(RunFlow(WRITE), plenko::ds::UNAVAILABLE_WHILE_OFFLINE);

  EXPECT_FALSE(context_->dirty_handle_set);
  EXPECT_FALSE(HasLocalOnlyProperty("dirty-handle", Stored(kStableId)));
  EXPECT_TRUE(Queued().empty());
}

using WriteContentFlowCloudTest = testing_support::FetchContentFixture;

// The download a write needs runs through the real fetch flow: the cloud bytes around the write
// are stored first, so the upload queued by the flush carries the whole file.
TEST_F(WriteContentFlowCloudTest, WriteIntoUncachedCloudFileDownloadsTheRestFirst) {
  OpenCloudFile(10);
  piece_size_ = 4;
  Buffer(2, "XY");

  ASSERT_EQ(RunFlow(FLUSH), plenko::ds::SUCCESS);

  EXPECT_EQ(Cached(0, 10), CloudBytes(0, 2) + "XY" + CloudBytes(4, 6));
  const std::vector<FakeDownloadRequest> downloads = fake_.download_content.requests();
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_EQ(downloads[0].offset, 0);
  EXPECT_EQ(downloads[0].length, 10);
  EXPECT_EQ(Queued().size(), 1u);
}

TEST_F(WriteContentFlowCloudTest, FailedDownloadLeavesTheCacheUnwritten) {
  OpenCloudFile(10);
  Buffer(2, "XY");
  fake_.download_content.SetDefaultStatus(plenko::ds::UNAVAILABLE_WHILE_OFFLINE);

  EXPECT_EQ(RunFlow(WRITE), plenko::ds::UNAVAILABLE_WHILE_OFFLINE);

  EXPECT_EQ(AvailableFrom(0), 0);
  EXPECT_TRUE(Queued().empty());
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
