// The engine's content operations driven through the engine: opens, full-content downloads,
// precaching, reads with the missing tail fetched, writes and closes, content sizes and
// thumbnails. Tasks are fakes that the tests complete by hand.

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "client/base/log_capture_for_test.h"
#include "client/base/logging.h"
#include "client/common/item_util.h"
#include "client/sync/content_check_codes.h"
#include "client/sync/sync_engine_fixture_for_test.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// One answer of a read.
struct ReadAnswer {
  Status status;
  std::string data;
};

class SyncEngineContentTest : public SyncEngineTest {
 protected:
  void SetUp() override {
    SyncEngineTest::SetUp();
    // As the real read task does, reads run beside the fetch of their content.
    factory_.on_create = [](CreatedTask& task) {
      if (task.type == "ReadContentTask") {
        task.state->can_run_concurrently_with = [](FakeTask*) { return true; };
      }
    };
  }


  static SyncEngineTask::Result WithData(Status status, const std::string& bytes) {
    SyncEngineTask::Result result(status);
    result.data.Append(bytes.data(), bytes.size());
    return result;
  }

  // Starts a read whose answers are collected in `answers`.
  void StartRead(const std::shared_ptr<ContentContextImpl>& context, int64_t offset, int64_t size,
                 std::vector<ReadAnswer>* answers) {
    engine_->Read(context, offset, size, [answers](Status status, Buffer data) {
      answers->push_back({status, std::string(data.AsStringView())});
    });
    executor_.RunUntilIdle();
  }

  // The fetch the read path started last reports its range.
  void ReportRange(Status status) {
    Last("FetchContentTask").fetch_request.callback(status);
    executor_.RunUntilIdle();
  }

  std::vector<Status> statuses_;
  SyncEngine::StatusCallback Record() {
    return [this](Status status) { statuses_.push_back(status); };
  }
};

// --- Opening and full-content downloads --------------------------------------------------------

TEST_F(SyncEngineContentTest, OpenHandsOutTheOpenedContext) {
  auto context = MakeContext(7, 10);
  struct Case {
    const char* name;
    SyncEngineTask::Result result;
    Status status;
    bool has_context;
  };
  std::vector<Case> cases;
  cases.push_back({"opened", Opened(context), plenko::ds::SUCCESS, true});
  cases.push_back({"failed", SyncEngineTask::Result(plenko::ds::GENERIC_ERROR),
                   plenko::ds::GENERIC_ERROR, false});
  // A successful open that lost its context must not hand out null as content.
  cases.push_back({"success without context", SyncEngineTask::Result(plenko::ds::SUCCESS),
                   plenko::ds::SYNC_ENGINE_ERROR, false});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<Status, bool>> answers;
    engine_->Open(7, [&answers](Status status, std::shared_ptr<ContentContext> opened) {
      answers.emplace_back(status, opened != nullptr);
    });
    executor_.RunUntilIdle();
    EXPECT_EQ(Last("OpenTask").open_mode, OPEN_FOR_READ);
    EXPECT_EQ(Last("OpenTask").stable_id, 7);
    EXPECT_FALSE(Last("OpenTask").entry.has_id());
    Complete("OpenTask", std::move(c.result));
    EXPECT_THAT(answers, ElementsAre(Pair(c.status, c.has_context)));
  }
}

TEST_F(SyncEngineContentTest, FullDownloadFetchesTheWholeRevisionThenClosesAndReportsOnce) {
  SetGlobalLogLevel(0);
  auto capture = LogCapture::Install();
  engine_->PrefetchFullContent(7, Record());
  executor_.RunUntilIdle();
  EXPECT_EQ(Last("OpenTask").open_mode, OPEN_FOR_PREFETCH);
  auto context = MakeContext(7, 4096, OPEN_FOR_PREFETCH);
  Complete("OpenTask", Opened(context));

  CreatedTask& fetch = Last("FetchContentTask");
  EXPECT_EQ(fetch.content.get(), context.get());
  EXPECT_EQ(fetch.request_id, 1);
  EXPECT_EQ(fetch.fetch_request.offset, 0);
  EXPECT_EQ(fetch.fetch_request.length, 4096);
  EXPECT_EQ(fetch.fetch_context.download_reason, DOWNLOAD_FOR_OFFLINE);
  EXPECT_FALSE(fetch.fetch_context.fetch_flow_flag);
  EXPECT_EQ(engine_->full_content_download_count(), 1u);

  Complete("FetchContentTask", plenko::ds::SUCCESS);
  EXPECT_EQ(engine_->full_content_download_count(), 0u);
  EXPECT_EQ(Last("CloseTask").content.get(), context.get());
  EXPECT_THAT(statuses_, IsEmpty());
  Complete("CloseTask", plenko::ds::SUCCESS);
  EXPECT_THAT(statuses_, ElementsAre(plenko::ds::SUCCESS));
  EXPECT_EQ(capture->Count("Pinned file available offline with StableId : 7"), 1);
  SetGlobalLogLevel(1);
}

TEST_F(SyncEngineContentTest, FetchStatusWinsOverCloseStatus) {
  struct Case {
    Status fetch;
    Status close;
    Status reported;
  };
  const std::vector<Case> cases = {
      {plenko::ds::SUCCESS, plenko::ds::SUCCESS, plenko::ds::SUCCESS},
      {plenko::ds::SUCCESS, plenko::ds::GENERIC_ERROR, plenko::ds::GENERIC_ERROR},
      {plenko::ds::PERMISSION_DENIED, plenko::ds::SUCCESS, plenko::ds::PERMISSION_DENIED},
      {plenko::ds::PERMISSION_DENIED, plenko::ds::GENERIC_ERROR, plenko::ds::PERMISSION_DENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(absl::StrCat(c.fetch, "/", c.close));
    statuses_.clear();
    engine_->PrefetchFullContent(7, Record());
    executor_.RunUntilIdle();
    Complete("OpenTask", Opened(MakeContext(7, 10, OPEN_FOR_PREFETCH)));
    Complete("FetchContentTask", c.fetch);
    Complete("CloseTask", c.close);
    EXPECT_THAT(statuses_, ElementsAre(c.reported));
    EXPECT_THAT(engine_->updates, IsEmpty());
  }
}

TEST_F(SyncEngineContentTest, NothingToDownloadIsSuccessAndOnlyPrefetchesExpectIt) {
  SetGlobalLogLevel(0);
  auto capture = LogCapture::Install();
  engine_->PrefetchFullContent(7, Record());
  executor_.RunUntilIdle();
  Complete("OpenTask", plenko::ds::FILE_EXISTS);
  EXPECT_THAT(statuses_, ElementsAre(plenko::ds::SUCCESS));
  EXPECT_EQ(capture->Count("Pinned file available offline with StableId : 7"), 1);
  EXPECT_THAT(metrics_.failed_checks, IsEmpty());

  LocalContentEntry entry;
  entry.set_id(55);
  engine_->DownloadContentForSwap(8, entry, Record());
  executor_.RunUntilIdle();
  EXPECT_EQ(Last("OpenTask").open_mode, OPEN_FOR_SWAP);
  EXPECT_EQ(Last("OpenTask").entry.id(), 55);
  Complete("OpenTask", plenko::ds::FILE_EXISTS);
  EXPECT_THAT(statuses_, ElementsAre(plenko::ds::SUCCESS, plenko::ds::SUCCESS));
  EXPECT_THAT(metrics_.failed_checks, ElementsAre(kCheckFileExistsOnlyForPrefetch));
  EXPECT_EQ(Count("FetchContentTask"), 0u);
  EXPECT_EQ(engine_->full_content_download_count(), 0u);
  SetGlobalLogLevel(1);
}

TEST_F(SyncEngineContentTest, FailedOpenIsLoggedAndReportedWithNothingToClose) {
  auto capture = LogCapture::Install();
  engine_->PrefetchFullContent(7, Record());
  executor_.RunUntilIdle();
  Complete("OpenTask", plenko::ds::PERMISSION_DENIED);
  EXPECT_THAT(statuses_, ElementsAre(plenko::ds::PERMISSION_DENIED));
  EXPECT_EQ(capture->Count("Opening file in mode 1 failed with status Status::PERMISSION_DENIED."),
            1);
  EXPECT_EQ(Count("FetchContentTask") + Count("CloseTask"), 0u);
}

TEST_F(SyncEngineContentTest, DiskFullUnpinsTheItemAndItsAncestorsBeforeReporting) {
  for (Status full : {plenko::ds::DISK_FULL, plenko::ds::DISK_FREE_SPACE_TOO_LOW}) {
    SCOPED_TRACE(full);
    statuses_.clear();
    engine_->updates.clear();
    engine_->update_status = plenko::ds::GENERIC_ERROR;
    engine_->PrefetchFullContent(7, Record());
    executor_.RunUntilIdle();
    Complete("OpenTask", Opened(MakeContext(7, 10, OPEN_FOR_PREFETCH)));
    Complete("FetchContentTask", full);
    Complete("CloseTask", plenko::ds::SUCCESS);
    ASSERT_EQ(engine_->updates.size(), 1u);
    const plenko::ds::UpdateItemRequest& unpin = engine_->updates[0];
    EXPECT_EQ(unpin.stable_id(), 7);
    EXPECT_TRUE(unpin.unpin_ancestors());
    ASSERT_EQ(unpin.property_to_set_size(), 1);
    EXPECT_EQ(unpin.property_to_set(0).key(), "pinned");
    EXPECT_FALSE(unpin.property_to_set(0).bool_value());
    // The update's own failure is not looked at.
    EXPECT_THAT(statuses_, ElementsAre(full));
  }
}

TEST_F(SyncEngineContentTest, DownloadsDrawRequestIdsFromOneCounterAndRetriesKeepTheirs) {
  engine_->PrefetchFullContent(7, Record());
  executor_.RunUntilIdle();
  Complete("OpenTask", Opened(MakeContext(7, 10, OPEN_FOR_PREFETCH)));
  engine_->Precache(MakeContext(8, 10), 0, 5, Record());
  engine_->DownloadContentForSwap(9, LocalContentEntry(), Record());
  executor_.RunUntilIdle();
  Complete("OpenTask", Opened(MakeContext(9, 10, OPEN_FOR_SWAP)));
  std::vector<int64_t> ids;
  for (CreatedTask* task : factory_.OfType("FetchContentTask")) ids.push_back(task->request_id);
  EXPECT_THAT(ids, ElementsAre(1, 2, 3));
  EXPECT_EQ(Last("FetchContentTask").fetch_context.download_reason, DOWNLOAD_FOR_OFFLINE);

  // The first download's fetch fails for a while; its retries keep its id and its table entry.
  Complete("FetchContentTask", plenko::ds::TEMPORARILY_UNAVAILABLE);
  executor_.AdvanceTime(absl::Hours(1));
  ASSERT_EQ(Count("FetchContentTask"), 4u);
  EXPECT_EQ(Last("FetchContentTask").request_id, 1);
  EXPECT_EQ(engine_->full_content_download_count(), 2u);
}

TEST_F(SyncEngineContentTest, DownloadMergedIntoAnotherClosesItsContextAndReportsCancelled) {
  auto context = MakeContext(7, 10, OPEN_FOR_PREFETCH);
  std::vector<Status> first;
  std::vector<Status> second;
  engine_->PrefetchFullContent(7, [&first](Status s) { first.push_back(s); });
  engine_->PrefetchFullContent(7, [&second](Status s) { second.push_back(s); });
  executor_.RunUntilIdle();
  Complete("OpenTask", Opened(context));
  // The running fetch takes the second download's request over.
  FakeTaskState& running = *factory_.OfType("FetchContentTask")[0]->state;
  running.merge = [](FakeTask*) { return true; };
  running.merge_when_running = [](FakeTask*) { return true; };
  Complete("OpenTask", Opened(context));
  EXPECT_EQ(Count("FetchContentTask"), 2u);
  EXPECT_EQ(engine_->full_content_download_count(), 2u);
  Complete("FetchContentTask", plenko::ds::SUCCESS);
  ASSERT_EQ(Count("CloseTask"), 2u);
  Complete("CloseTask", plenko::ds::SUCCESS);
  Complete("CloseTask", plenko::ds::SUCCESS);
  EXPECT_THAT(first, ElementsAre(plenko::ds::SUCCESS));
  EXPECT_THAT(second, ElementsAre(plenko::ds::CANCELLED));
}

TEST_F(SyncEngineContentTest, ItemDownloadManagerDownloadsForOfflineUnderItsRequestId) {
  engine_->PrefetchFullContent(5, Record());  // takes request id 1
  plenko::ds::Item item;
  item.set_stable_id(7);
  engine_->item_download_manager()->ScheduleDownload(item);
  engine_->item_download_manager()->ScheduleDownload(item);
  executor_.RunUntilIdle();
  EXPECT_EQ(engine_->item_download_manager()->GroupIdOf(7), 2);
  ASSERT_EQ(Count("OpenTask"), 2u);
  EXPECT_EQ(Last("OpenTask").stable_id, 7);
  EXPECT_EQ(Last("OpenTask").open_mode, OPEN_FOR_PREFETCH);
  Complete("OpenTask", Opened(MakeContext(5, 10, OPEN_FOR_PREFETCH)));
  Complete("OpenTask", Opened(MakeContext(7, 10, OPEN_FOR_PREFETCH)));
  EXPECT_EQ(Last("FetchContentTask").request_id, 2);
  Complete("FetchContentTask", plenko::ds::SUCCESS);
  Complete("FetchContentTask", plenko::ds::SUCCESS);
  Complete("CloseTask", plenko::ds::SUCCESS);
  Complete("CloseTask", plenko::ds::SUCCESS);
  EXPECT_FALSE(engine_->item_download_manager()->Contains(7));
  EXPECT_EQ(engine_->item_download_manager()->running_count(), 0u);
}

// --- Precache and argument checks --------------------------------------------------------------

TEST_F(SyncEngineContentTest, PrecacheFetchesTheRangeOfARevision) {
  engine_->Precache(MakeContext(7, -1), 0, 10, Record());
  executor_.RunUntilIdle();
  EXPECT_THAT(statuses_, ElementsAre(plenko::ds::INVALID_ARGUMENT));
  EXPECT_EQ(Count("FetchContentTask"), 0u);

  engine_->Precache(MakeContext(7, 100), 20, 30, Record());
  executor_.RunUntilIdle();
  CreatedTask& fetch = Last("FetchContentTask");
  EXPECT_EQ(fetch.fetch_context.download_reason, PRECACHE);
  EXPECT_EQ(fetch.fetch_request.offset, 20);
  EXPECT_EQ(fetch.fetch_request.length, 30);
  EXPECT_EQ(fetch.request_id, 1);
  Complete("FetchContentTask", plenko::ds::SUCCESS);
  EXPECT_THAT(statuses_, ElementsAre(plenko::ds::INVALID_ARGUMENT, plenko::ds::SUCCESS));
}

TEST_F(SyncEngineContentTest, NegativeOrOverflowingRangesAreRefusedWithoutATask) {
  auto context = MakeContext(7, 100);
  struct Range {
    int64_t offset;
    int64_t size;
  };
  const std::vector<Range> ranges = {{-1, 10}, {0, -1}, {kMax, 1}, {kMax - 5, 6}};
  for (const Range& r : ranges) {
    SCOPED_TRACE(absl::StrCat(r.offset, "+", r.size));
    statuses_.clear();
    std::vector<ReadAnswer> reads;
    StartRead(context, r.offset, r.size, &reads);
    engine_->Precache(context, r.offset, r.size, Record());
    executor_.RunUntilIdle();
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].status, plenko::ds::INVALID_ARGUMENT);
    EXPECT_THAT(statuses_, ElementsAre(plenko::ds::INVALID_ARGUMENT));
  }
  statuses_.clear();
  Buffer data;
  data.Append("abc", 3);
  engine_->Write(context, kMax - 1, std::move(data), Record());
  engine_->Write(context, -1, Buffer(), Record());
  engine_->Truncate(context, -1, Record());
  engine_->Close(nullptr, Record());
  executor_.RunUntilIdle();
  EXPECT_THAT(statuses_, ElementsAre(plenko::ds::INVALID_ARGUMENT, plenko::ds::INVALID_ARGUMENT,
                                     plenko::ds::INVALID_ARGUMENT, plenko::ds::INVALID_ARGUMENT));
  EXPECT_TRUE(factory_.created().empty());
}

// --- Reads -------------------------------------------------------------------------------------

TEST_F(SyncEngineContentTest, ReadsAnsweredFromTheCacheAlone) {
  struct Case {
    const char* name;
    int64_t cloud_size;  // negative: local-only item
    int64_t offset;
    int64_t size;
    Status read_status;
    std::string cached;
    Status status;
    std::string data;
  };
  const std::vector<Case> cases = {
      {"fully cached", 10, 2, 4, plenko::ds::SUCCESS, "abcd", plenko::ds::SUCCESS, "abcd"},
      {"zero bytes, nothing cached", 10, 3, 0, plenko::ds::UNAVAILABLE_RESOURCE, "",
       plenko::ds::UNAVAILABLE_RESOURCE, ""},
      {"local-only, nothing cached", -1, 0, 4, plenko::ds::UNAVAILABLE_RESOURCE, "",
       plenko::ds::UNAVAILABLE_RESOURCE, ""},
      {"local-only, part cached", -1, 0, 4, plenko::ds::SUCCESS, "ab", plenko::ds::SUCCESS, "ab"},
      {"across the end, all cached", 10, 8, 4, plenko::ds::SUCCESS, "ij", plenko::ds::SUCCESS,
       "ij"},
      {"at the end", 10, 10, 4, plenko::ds::UNAVAILABLE_RESOURCE, "", plenko::ds::SUCCESS, ""},
      {"past the end", 10, 12, 4, plenko::ds::UNAVAILABLE_RESOURCE, "", plenko::ds::SUCCESS, ""},
      {"cache failure", 10, 0, 4, plenko::ds::FILE_IO_ERROR, "ab", plenko::ds::FILE_IO_ERROR, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ReadAnswer> answers;
    StartRead(MakeContext(7, c.cloud_size), c.offset, c.size, &answers);
    EXPECT_EQ(Last("ReadContentTask").offset, c.offset);
    EXPECT_EQ(Last("ReadContentTask").length, c.size);
    Complete("ReadContentTask", WithData(c.read_status, c.cached));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, c.status);
    EXPECT_EQ(answers[0].data, c.data);
    EXPECT_EQ(Count("FetchContentTask"), 0u);
  }
  EXPECT_THAT(metrics_.failed_checks, IsEmpty());
}

TEST_F(SyncEngineContentTest, ReadLongerThanAskedIsAFailedCheckAndFetchesNothing) {
  std::vector<ReadAnswer> answers;
  StartRead(MakeContext(7, 100), 0, 2, &answers);
  Complete("ReadContentTask", WithData(plenko::ds::SUCCESS, "abcd"));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, plenko::ds::SUCCESS);
  EXPECT_THAT(metrics_.failed_checks, ElementsAre(kCheckReadNotLongerThanAsked));
  EXPECT_EQ(Count("FetchContentTask"), 0u);
}

TEST_F(SyncEngineContentTest, PartlyCachedReadFetchesOnlyTheMissingTailAndJoinsIt) {
  auto context = MakeContext(7, 100);
  std::vector<ReadAnswer> answers;
  StartRead(context, 10, 8, &answers);
  Complete("ReadContentTask", WithData(plenko::ds::SUCCESS, "abc"));
  CreatedTask& fetch = Last("FetchContentTask");
  EXPECT_EQ(fetch.fetch_context.download_reason, READ);
  EXPECT_EQ(fetch.fetch_request.offset, 13);
  EXPECT_EQ(fetch.fetch_request.length, 5);
  ReportRange(plenko::ds::SUCCESS);
  EXPECT_EQ(Last("ReadContentTask").offset, 13);
  EXPECT_EQ(Last("ReadContentTask").length, 5);
  Complete("ReadContentTask", WithData(plenko::ds::SUCCESS, "defgh"));
  Complete("FetchContentTask", plenko::ds::SUCCESS);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, plenko::ds::SUCCESS);
  EXPECT_EQ(answers[0].data, "abcdefgh");
}

TEST_F(SyncEngineContentTest, ReadTailStopsAtTheEndOfTheCloudRevision) {
  std::vector<ReadAnswer> answers;
  StartRead(MakeContext(7, 12), 8, 10, &answers);
  Complete("ReadContentTask", WithData(plenko::ds::UNAVAILABLE_RESOURCE, ""));
  EXPECT_EQ(Last("FetchContentTask").fetch_request.offset, 8);
  EXPECT_EQ(Last("FetchContentTask").fetch_request.length, 4);
  ReportRange(plenko::ds::SUCCESS);
  Complete("ReadContentTask", WithData(plenko::ds::SUCCESS, "wxyz"));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, plenko::ds::SUCCESS);
  EXPECT_EQ(answers[0].data, "wxyz");
}

// A short successful read tells the kernel the file ends there, so a range that left the cache
// before it was read is fetched again, and in the end refused, never answered short.
TEST_F(SyncEngineContentTest, RangeLostBeforeTheReReadIsFetchedAgainThenAnError) {
  auto context = MakeContext(7, 100);
  std::vector<ReadAnswer> answers;
  StartRead(context, 0, 8, &answers);
  Complete("ReadContentTask", WithData(plenko::ds::SUCCESS, "ab"));
  ReportRange(plenko::ds::SUCCESS);
  // Only part of the tail is still there: the rest is fetched again.
  Complete("ReadContentTask", WithData(plenko::ds::SUCCESS, "cd"));
  ASSERT_EQ(Count("FetchContentTask"), 2u);
  EXPECT_EQ(Last("FetchContentTask").fetch_request.offset, 4);
  EXPECT_EQ(Last("FetchContentTask").fetch_request.length, 4);
  EXPECT_NE(factory_.OfType("FetchContentTask")[0]->request_id,
            Last("FetchContentTask").request_id);
  ReportRange(plenko::ds::SUCCESS);
  Complete("ReadContentTask", WithData(plenko::ds::SUCCESS, "efgh"));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, plenko::ds::SUCCESS);
  EXPECT_EQ(answers[0].data, "abcdefgh");

  // A range that keeps disappearing is refused after the bounded re-fetches.
  answers.clear();
  StartRead(context, 0, 8, &answers);
  Complete("ReadContentTask", WithData(plenko::ds::SUCCESS, "ab"));
  const size_t fetches_before = Count("FetchContentTask");
  for (int i = 0; i < 3; ++i) {
    ReportRange(plenko::ds::SUCCESS);
    Complete("ReadContentTask", WithData(plenko::ds::UNAVAILABLE_RESOURCE, ""));
  }
  // The first fetch and two more.
  EXPECT_EQ(Count("FetchContentTask") - fetches_before, 2u);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, plenko::ds::FILE_IO_ERROR);
  EXPECT_EQ(answers[0].data, "");
  // The fetches' late completions change nothing.
  for (CreatedTask* task : factory_.OfType("FetchContentTask")) {
    if (task->state->running) task->state->Complete(plenko::ds::SUCCESS);
  }
  executor_.RunUntilIdle();
  EXPECT_EQ(answers.size(), 1u);
}

TEST_F(SyncEngineContentTest, RangeFailuresAnswerAtOnceOrWaitForTheFetchByKind) {
  struct Case {
    const char* name;
    bool quota_fatal;
    Status range;
    // Answered by the range report itself; otherwise by the fetch's final status.
    bool answered_at_once;
  };
  const std::vector<Case> cases = {
      {"offline", false, plenko::ds::UNAVAILABLE_WHILE_OFFLINE, false},
      {"throttled", false, plenko::ds::THROTTLED, false},
      {"quota, not fatal", false, plenko::ds::QUOTA_EXCEEDED, false},
      {"quota, fatal", true, plenko::ds::QUOTA_EXCEEDED, true},
      {"permission", false, plenko::ds::PERMISSION_DENIED, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    options::InitializeOptions options;
    options.set_treat_quota_exceeded_as_fatal(c.quota_fatal);
    SetOptions(options);
    std::vector<ReadAnswer> answers;
    StartRead(MakeContext(7, 100), 0, 8, &answers);
    Complete("ReadContentTask", WithData(plenko::ds::SUCCESS, "ab"));
    ReportRange(c.range);
    if (c.answered_at_once) {
      ASSERT_EQ(answers.size(), 1u);
      EXPECT_EQ(answers[0].status, c.range);
    } else {
      EXPECT_THAT(answers, IsEmpty());
    }
    Complete("FetchContentTask", plenko::ds::GENERIC_ERROR);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, c.answered_at_once ? c.range : plenko::ds::GENERIC_ERROR);
    EXPECT_EQ(answers[0].data, "");
  }
}

TEST_F(SyncEngineContentTest, ReadFetchesTryThreeTimesWithoutWaitingForTheNetwork) {
  network_.OnNetworkChange(false);
  std::vector<ReadAnswer> answers;
  StartRead(MakeContext(7, 100), 0, 8, &answers);
  Complete("ReadContentTask", WithData(plenko::ds::UNAVAILABLE_RESOURCE, ""));
  for (int i = 0; i < 3; ++i) {
    Complete("FetchContentTask", plenko::ds::UNAVAILABLE_WHILE_OFFLINE);
    executor_.AdvanceTime(absl::Hours(1));
  }
  EXPECT_EQ(Count("FetchContentTask"), 3u);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, plenko::ds::UNAVAILABLE_WHILE_OFFLINE);
}

// --- Writes and closes -------------------------------------------------------------------------

TEST_F(SyncEngineContentTest, WritesTruncatesAndFlushesRunAsWriteTasks) {
  auto context = MakeContext(7, 100);
  engine_->Flush(context, Record());
  executor_.RunUntilIdle();
  EXPECT_THAT(statuses_, ElementsAre(plenko::ds::SUCCESS));
  EXPECT_EQ(Count("WriteContentTask"), 0u);

  Buffer data;
  data.Append("hello", 5);
  engine_->Write(context, 40, std::move(data), Record());
  engine_->Truncate(context, 30, Record());
  context->needs_flush = true;
  engine_->Flush(context, Record());
  executor_.RunUntilIdle();
  std::vector<std::tuple<int32_t, int64_t, std::string>> tasks;
  for (CreatedTask* task : factory_.OfType("WriteContentTask")) {
    tasks.emplace_back(task->write_mode, task->offset, task->data);
  }
  EXPECT_THAT(tasks, ElementsAre(std::make_tuple(1, 40, "hello"), std::make_tuple(2, 30, ""),
                                 std::make_tuple(0, 0, "")));
  Complete("WriteContentTask", plenko::ds::SUCCESS);
  Complete("WriteContentTask", plenko::ds::DISK_FULL);
  Complete("WriteContentTask", plenko::ds::SUCCESS);
  EXPECT_THAT(statuses_, ElementsAre(plenko::ds::SUCCESS, plenko::ds::SUCCESS,
                                     plenko::ds::DISK_FULL, plenko::ds::SUCCESS));
}

// A failed write cleared the flush flag with its bytes: a later flush answers the failure.
TEST_F(SyncEngineContentTest, FlushAfterFailedWriteAnswersTheStoredWriteStatus) {
  auto context = MakeContext(7, 100);
  context->write_status = plenko::ds::DISK_FULL;
  engine_->Flush(context, Record());
  executor_.RunUntilIdle();
  EXPECT_THAT(statuses_, ElementsAre(plenko::ds::DISK_FULL));
  EXPECT_EQ(Count("WriteContentTask"), 0u);
}

TEST_F(SyncEngineContentTest, ClosingTheLastReadHandleCancelsTheFetchesOfItsContextOnly) {
  auto read = MakeContext(7, 100);
  auto shared = MakeContext(8, 100);
  shared->open_count_ = 2;
  auto prefetch = MakeContext(9, 100, OPEN_FOR_PREFETCH);
  for (const auto& context : {read, shared, prefetch}) {
    engine_->Precache(context, 0, 10, Record());
  }
  executor_.RunUntilIdle();
  for (const auto& context : {read, shared, prefetch}) engine_->Close(context, Record());
  executor_.RunUntilIdle();
  std::vector<int> cancels;
  for (CreatedTask* task : factory_.OfType("FetchContentTask")) {
    cancels.push_back(task->state->cancel_fetch_flows_count);
  }
  EXPECT_THAT(cancels, ElementsAre(1, 0, 0));
  EXPECT_EQ(Count("CloseTask"), 3u);
}

TEST_F(SyncEngineContentTest, CloseAnswersItsStatusThenPushesSoonWhenAsked) {
  options::InitializeOptions options;
  options.set_upload_idle_delay_msec(500);
  options.set_max_parallel_push_task_instances(1);
  SetOptions(options);
  engine_->Close(MakeContext(7, 100), Record());
  executor_.RunUntilIdle();
  SyncEngineTask::Result closed(plenko::ds::GENERIC_ERROR);
  closed.push_requested = true;
  Complete("CloseTask", std::move(closed));
  EXPECT_THAT(statuses_, ElementsAre(plenko::ds::GENERIC_ERROR));
  EXPECT_EQ(Count("PushTask"), 0u);
  executor_.AdvanceTime(absl::Milliseconds(500));
  EXPECT_EQ(Count("PushTask"), 1u);

  engine_->Close(MakeContext(8, 100), Record());
  executor_.RunUntilIdle();
  Complete("CloseTask", plenko::ds::SUCCESS);
  executor_.AdvanceTime(absl::Seconds(5));
  EXPECT_EQ(Count("PushTask"), 1u);
}

// --- Content sizes -----------------------------------------------------------------------------

TEST_F(SyncEngineContentTest, ContentSizeOfItemsWithoutAnOpenContext) {
  struct Case {
    const char* name;
    std::function<void(plenko::ds::Item*)> set_up;
    int64_t size;
  };
  const std::vector<Case> cases = {
      {"nothing known", [](plenko::ds::Item*) {}, -1},
      {"file size", [](plenko::ds::Item* item) { item->set_file_size(40); }, 40},
      {"local content size first",
       [](plenko::ds::Item* item) {
         item->set_file_size(40);
         SetLocalContentSize(12, item);
       },
       12},
      {"swapped item: its entry's revision size",
       [](plenko::ds::Item* item) {
         item->set_file_size(40);
         SetSwapStableId(3, item);
         LocalContentEntry entry;
         entry.set_id(5);
         entry.set_revision_size(33);
         StoreContentEntry(entry, item);
       },
       33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plenko::ds::Item item = testing_support::MakeItem("id7", 7, "file");
    c.set_up(&item);
    EXPECT_EQ(engine_->GetContentSize(item), c.size);
  }
}

TEST_F(SyncEngineContentTest, ContentSizeOfAnOpenItemFollowsItsLocalContent) {
  const plenko::ds::Item item = testing_support::MakeItem("id7", 7, "file");
  ContentContextImpl::Params params;
  params.stable_id = 7;
  params.item_id = "id7";
  params.content_cache_id = 70;
  params.revision_id = "r1";
  params.revision_cloud_content_size = 100;
  params.content_cache_entry_size = 60;
  auto context = std::make_shared<ContentContextImpl>(params);
  ASSERT_TRUE(engine_->content_contexts()->Register(context));
  EXPECT_EQ(engine_->GetContentSize(item), 100);
  context->was_written = true;
  EXPECT_EQ(engine_->GetContentSize(item), 60);
  Buffer pending;
  pending.Append("0123456789", 10);
  context->write_buffer.push_back(std::move(pending));
  context->write_buffer_start_offset = 55;
  EXPECT_EQ(engine_->GetContentSize(item), 65);
  context->write_buffer_start_offset = 20;
  EXPECT_EQ(engine_->GetContentSize(item), 60);
  EXPECT_THAT(metrics_.failed_checks, IsEmpty());
  engine_->content_contexts()->Remove(*context);
}

// --- Thumbnails --------------------------------------------------------------------------------

TEST_F(SyncEngineContentTest, GetThumbnailAnswersTheTasksBytes) {
  plenko::ds::ThumbnailRequest request;
  request.set_stable_id(7);
  request.set_width(64);
  std::vector<ReadAnswer> answers;
  engine_->GetThumbnail(request, [&answers](Status status, Buffer data) {
    answers.push_back({status, std::string(data.AsStringView())});
  });
  executor_.RunUntilIdle();
  EXPECT_FALSE(Last("FetchThumbnailTask").download_for_cache);
  EXPECT_EQ(Last("FetchThumbnailTask").thumbnail_request.width(), 64);
  Complete("FetchThumbnailTask", WithData(plenko::ds::SUCCESS, "png"));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, plenko::ds::SUCCESS);
  EXPECT_EQ(answers[0].data, "png");
}

TEST_F(SyncEngineContentTest, ThumbnailDownloadForTheCacheIsReportedAsAnItemEvent) {
  engine_->PrefetchFullContent(5, Record());  // takes request id 1
  engine_->thumbnail_download_manager()->Enqueue(7);
  executor_.RunUntilIdle();
  const plenko::ds::ThumbnailRequest& request = Last("FetchThumbnailTask").thumbnail_request;
  EXPECT_TRUE(Last("FetchThumbnailTask").download_for_cache);
  EXPECT_EQ(request.stable_id(), 7);
  EXPECT_EQ(request.width(), 128);
  EXPECT_EQ(request.height(), 128);
  EXPECT_TRUE(request.crop());
  Complete("FetchThumbnailTask", plenko::ds::PERMISSION_DENIED);
  executor_.RunUntilIdle();
  std::vector<ItemEvent> events;
  for (const SyncEngineActivityNotification& n : client_.notifications) {
    if (n.has_event() && n.event().state() == ItemEvent::THUMBNAIL_FETCHED) {
      events.push_back(n.event());
    }
  }
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].status(), plenko::ds::PERMISSION_DENIED);
  EXPECT_EQ(events[0].stable_id(), 7);
  EXPECT_EQ(events[0].thumbnail_cache_id(), 7);
  EXPECT_EQ(events[0].group_id(), 2);
  EXPECT_EQ(engine_->thumbnail_download_manager()->running_count(), 0u);
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
