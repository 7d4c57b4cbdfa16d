#include "client/sync/read_content_task.h"

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "client/sync/content_rw_fixture_for_test.h"
#include "client/sync/fake_sync_engine_task_for_test.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace {

using testing_support::ContentRwFixture;

const SyncEngineTask::TypeId kReadType("ReadContentTask");
const SyncEngineTask::TypeId kFetchType("FetchContentTask");

class ReadContentTaskTest : public ContentRwFixture {
 protected:
  std::unique_ptr<SyncEngineTask> MakeRead(int64_t offset, int64_t length) {
    return CreateReadContentTask(kReadType, kFetchType, context_, offset, length, &task_context_);
  }

  SyncEngineTask::Result Read(int64_t offset, int64_t length) {
    std::unique_ptr<SyncEngineTask> task = MakeRead(offset, length);
    return RunTask(task.get());
  }

  static std::string Text(const SyncEngineTask::Result& result) {
    return std::string(reinterpret_cast<const char*>(result.data.data()), result.data.size());
  }
};

TEST_F(ReadContentTaskTest, BufferedWritesAreFlushedBeforeTheRead) {
  OpenFile();
  Buffer(0, "fresh bytes");

  SyncEngineTask::Result result = Read(6, 100);

  ASSERT_EQ(result.status, plenko::ds::SUCCESS);
  EXPECT_EQ(Text(result), "bytes");
  EXPECT_FALSE(context_->needs_flush);
  EXPECT_EQ(Queued().size(), 1u);
  EXPECT_NE(context_->input_stream, nullptr);
}

TEST_F(ReadContentTaskTest, ZeroLengthReadOpensNoStream) {
  OpenFile("rev-1", 10);

  SyncEngineTask::Result result = Read(0, 0);

  EXPECT_EQ(result.status, plenko::ds::SUCCESS);
  EXPECT_EQ(result.data.size(), 0u);
  EXPECT_EQ(context_->input_stream, nullptr);
}

TEST_F(ReadContentTaskTest, RefusedReads) {
  OpenFile();
  EXPECT_EQ(Read(-1, 4).status, plenko::ds::INVALID_ARGUMENT);
  EXPECT_EQ(Read(0, -4).status, plenko::ds::INVALID_ARGUMENT);
  context_->is_closed = true;
  EXPECT_EQ(Read(0, 4).status, plenko::ds::CANCELLED);
  EXPECT_EQ(context_->input_stream, nullptr);
}

// Cloud content stops at a hole so that the engine fetches it; local content reads it as zeros.
TEST_F(ReadContentTaskTest, HolesEndCloudReadsAndReadAsZerosInLocalContent) {
  OpenFile("rev-1", 10);
  Buffer(6, "ab");
  context_->dirty_handle_set = true;  // no download of the rest: this file's holes stay holes
  ASSERT_EQ(RunFlow(WRITE), plenko::ds::SUCCESS);
  context_->dirty_handle_set = false;
  context_->needs_flush = false;

  SyncEngineTask::Result cloud = Read(2, 6);
  ASSERT_EQ(cloud.status, plenko::ds::SUCCESS);
  EXPECT_EQ(cloud.data.size(), 0u);

  context_->dirty_handle_set = true;
  SyncEngineTask::Result local = Read(2, 6);
  ASSERT_EQ(local.status, plenko::ds::SUCCESS);
  EXPECT_EQ(Text(local), std::string(4, '\0') + "ab");
}

TEST_F(ReadContentTaskTest, RunsBesideFetchesOfDisjointRangesOnly) {
  OpenFile("rev-1", 100);
  std::unique_ptr<SyncEngineTask> read = MakeRead(10, 10);
  auto [fetch, fetch_state] = MakeFakeTask("FetchContentTask");
  fetch_state->content_context = context_.get();
  struct Case {
    PendingDownloadState state;
    std::vector<std::pair<int64_t, int64_t>> ranges;
    bool concurrent;
  };
  const std::vector<Case> cases = {
      {NONE, {}, true},
      {RUNNING, {{20, 40}}, true},
      {RUNNING, {{0, 10}, {20, 30}}, true},
      {RUNNING, {{19, 30}}, false},
      {PENDING, {}, false},
  };
  for (const Case& c : cases) {
    context_->pending_download_state = c.state;
    context_->fetch_ranges = c.ranges;
    EXPECT_EQ(read->CanRunConcurrentlyWith(fetch.get()), c.concurrent)
        << c.state << " ranges " << c.ranges.size();
  }
  auto [other_read, other_read_state] = MakeFakeTask("ReadContentTask");
  other_read_state->content_context = context_.get();
  EXPECT_TRUE(read->CanRunConcurrentlyWith(other_read.get()));
  auto [write, write_state] = MakeFakeTask("WriteContentTask");
  write_state->content_context = context_.get();
  EXPECT_FALSE(read->CanRunConcurrentlyWith(write.get()));
  auto [without_content, unused_state] = MakeFakeTask("FetchTask");
  EXPECT_FALSE(read->CanRunConcurrentlyWith(without_content.get()));
}

TEST_F(ReadContentTaskTest, HugeLengthIsCutAtTheLargestOffset) {
  OpenFile("rev-1", 100);
  std::unique_ptr<SyncEngineTask> read =
      MakeRead(std::numeric_limits<int64_t>::max() - 5, std::numeric_limits<int64_t>::max());
  TraceArgs args;
  read->GetStartTraceArgs(&args);
  ASSERT_EQ(args.size(), 3u);
  EXPECT_EQ(args[0], std::make_pair(std::string("content cache ID"), std::string("7")));
  EXPECT_EQ(args[2].second, "5");
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
