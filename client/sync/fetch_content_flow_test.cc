#include "client/sync/fetch_content_flow.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/sync/fetch_content_fixture_for_test.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::Status;
using testing_support::FetchContentFixture;

constexpr int64_t kFlowTestNoLimit = std::numeric_limits<int64_t>::max();

class FetchContentFlowTest : public FetchContentFixture {
 protected:
  std::unique_ptr<FetchContentFlow> NewFlow(FetchContentRequest request,
                                            FetchContentMode mode = READ) {
    return OnThread([&] {
      return CreateFetchContentFlow(context_.get(), FetchContentContext{mode, false}, 1,
                                    &task_context_, std::move(request));
    });
  }

  Status RunFlow(FetchContentFlow* flow, std::vector<FetchContentRequest>* handed_back) {
    Status status = plenko::ds::UNKNOWN_STATUS;
    RunInContext([&](ExecutionContext* context) { status = flow->Run(handed_back, context); });
    return status;
  }

  // Runs a flow for [offset, offset + length); its answers land in `answers_`.
  Status Fetch(int64_t offset, int64_t length, FetchContentMode mode = READ) {
    std::unique_ptr<FetchContentFlow> flow = NewFlow(Request(offset, length, &answers_), mode);
    return RunFlow(flow.get(), &handed_back_);
  }

  std::vector<Status> answers_;
  std::vector<FetchContentRequest> handed_back_;
};

// Flows that must not, or need not, download: each answers its request with its status and never
// calls the cloud.
struct NoDownloadCase {
  const char* name;
  int64_t size;
  std::function<void(ContentContextImpl::Params*)> adjust;
  std::function<void(ContentContextImpl*)> prepare;
  bool background_syncing;
  Status status;
};

class FetchContentFlowNoDownloadTest : public FetchContentFlowTest,
                                       public ::testing::WithParamInterface<NoDownloadCase> {};

TEST_P(FetchContentFlowNoDownloadTest, AnswersWithoutCallingTheCloud) {
  const NoDownloadCase& c = GetParam();
  OpenCloudFile(c.size, c.adjust);
  if (c.prepare) c.prepare(context_.get());
  platform_delegate_->SetIsBackgroundSyncingEnabled(c.background_syncing);

  EXPECT_EQ(Fetch(0, 10), c.status);

  EXPECT_EQ(answers_, std::vector<Status>{c.status});
  EXPECT_TRUE(handed_back_.empty());
  EXPECT_EQ(fake_.download_content.call_count(), 0u);
  EXPECT_EQ(context_->fetch_ranges, (std::vector<std::pair<int64_t, int64_t>>{{0, 0}}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FetchContentFlowNoDownloadTest,
    ::testing::Values(
        NoDownloadCase{"NoCloudRevision", 10,
                       [](ContentContextImpl::Params* p) { p->revision_id.clear(); }, nullptr, true,
                       plenko::ds::SUCCESS},
        NoDownloadCase{"LocalContent", 10,
                       [](ContentContextImpl::Params* p) { p->has_local_content = true; }, nullptr,
                       true, plenko::ds::SUCCESS},
        NoDownloadCase{"WrittenLocally", 10, nullptr,
                       [](ContentContextImpl* c) { c->was_written = true; }, true,
                       plenko::ds::SUCCESS},
        NoDownloadCase{"NotDownloadable", 10,
                       [](ContentContextImpl::Params* p) { p->is_downloadable = false; }, nullptr,
                       true, plenko::ds::UNSUPPORTED},
        NoDownloadCase{"ContextClosed", 10, nullptr,
                       [](ContentContextImpl* c) { c->is_closed = true; }, true,
                       plenko::ds::CANCELLED},
        NoDownloadCase{"PrefetchWhileBackgroundSyncingOff", 10,
                       [](ContentContextImpl::Params* p) { p->open_mode = OPEN_FOR_PREFETCH; },
                       nullptr, false, plenko::ds::DOWNLOAD_PAUSED},
        NoDownloadCase{"EmptyCloudContent", 0, nullptr, nullptr, true, plenko::ds::SUCCESS}),
    [](const ::testing::TestParamInfo<NoDownloadCase>& info) { return info.param.name; });

TEST_F(FetchContentFlowTest, EmptyCloudContentCreatesTheEntry) {
  OpenCloudFile(0);
  ASSERT_EQ(Fetch(0, 0), plenko::ds::SUCCESS);
  bool has_entry = false;
  RunInContext([&](ExecutionContext* context) {
    EXPECT_EQ(CallSync(&ContentCache::HasEntry, cache_.get(), context, &has_entry, kEntryId),
              plenko::ds::SUCCESS);
  });
  EXPECT_TRUE(has_entry);
}

// A file read for an application downloads even while background syncing is off.
TEST_F(FetchContentFlowTest, ReadDownloadsWhileBackgroundSyncingIsOff) {
  OpenCloudFile(100);
  platform_delegate_->SetIsBackgroundSyncingEnabled(false);

  EXPECT_EQ(Fetch(0, 100), plenko::ds::SUCCESS);

  EXPECT_EQ(Cached(0, 100), CloudBytes(0, 100));
  EXPECT_EQ(answers_, std::vector<Status>{plenko::ds::SUCCESS});
}

TEST_F(FetchContentFlowTest, DownloadsOnlyWhatTheCacheLacksAndStoresIt) {
  OpenCloudFile(100);
  CacheCloudBytes(0, 40);
  piece_size_ = 7;

  ASSERT_EQ(Fetch(0, 100), plenko::ds::SUCCESS);

  const std::vector<FakeDownloadRequest> downloads = fake_.download_content.requests();
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_EQ(downloads[0].item_id, "f");
  EXPECT_EQ(downloads[0].revision_id, "rev-1");
  EXPECT_EQ(downloads[0].offset, 40);
  EXPECT_EQ(downloads[0].length, 60);
  EXPECT_EQ(downloads[0].total_size, 100);
  EXPECT_EQ(Cached(0, 100), CloudBytes(0, 100));
  EXPECT_EQ(answers_, std::vector<Status>{plenko::ds::SUCCESS});
  EXPECT_TRUE(context_->content_downloaded);
  EXPECT_TRUE(context_->download_started);
  EXPECT_EQ(context_->downloads_started, 1);
  EXPECT_EQ(context_->content_cache_entry_size, 100);
}

TEST_F(FetchContentFlowTest, RangeAlreadyCachedIsAnsweredWithoutDownload) {
  OpenCloudFile(100);
  CacheCloudBytes(0, 100);

  EXPECT_EQ(Fetch(10, 50), plenko::ds::SUCCESS);

  EXPECT_EQ(fake_.download_content.call_count(), 0u);
  EXPECT_EQ(answers_, std::vector<Status>{plenko::ds::SUCCESS});
}

// The download a flow is told to end early (another flow of the item downloads the rest) stores
// less than its request: the request is handed back, never answered SUCCESS over missing bytes.
TEST_F(FetchContentFlowTest, RequestEndingBeyondTheStoredBytesIsHandedBack) {
  OpenCloudFile(100);
  std::unique_ptr<FetchContentFlow> flow = NewFlow(Request(0, 100, &answers_));
  EXPECT_EQ(OnThread([&] { return flow->SetDownloadEndpoint(60); }), 60);

  EXPECT_EQ(RunFlow(flow.get(), &handed_back_), plenko::ds::SUCCESS);

  EXPECT_TRUE(answers_.empty());
  ASSERT_EQ(handed_back_.size(), 1u);
  EXPECT_EQ(handed_back_[0].offset, 0);
  EXPECT_EQ(handed_back_[0].length, 100);
  EXPECT_EQ(AvailableFrom(0), 60);
  ASSERT_EQ(fake_.download_content.call_count(), 1u);
  EXPECT_EQ(fake_.download_content.requests()[0].length, 60);
}

// The same when the cached prefix already reaches the lowered endpoint: nothing is downloaded and
// the request still waits for its tail.
TEST_F(FetchContentFlowTest, CachedPrefixUpToEndpointHandsRequestBack) {
  OpenCloudFile(100);
  CacheCloudBytes(0, 60);
  std::unique_ptr<FetchContentFlow> flow = NewFlow(Request(0, 100, &answers_));
  OnThread([&] { return flow->SetDownloadEndpoint(60); });

  EXPECT_EQ(RunFlow(flow.get(), &handed_back_), plenko::ds::SUCCESS);

  EXPECT_EQ(fake_.download_content.call_count(), 0u);
  EXPECT_TRUE(answers_.empty());
  ASSERT_EQ(handed_back_.size(), 1u);
  handed_back_[0].callback(plenko::ds::SUCCESS);
  EXPECT_EQ(answers_, std::vector<Status>{plenko::ds::SUCCESS});
}

// Requests merged into one flow are answered one by one, as soon as the bytes each needs are
// stored; those the download does not reach are handed back.
TEST_F(FetchContentFlowTest, MergedRequestsAreAnsweredWhenTheirBytesAreStored) {
  OpenCloudFile(200000);
  std::vector<std::string> answered;
  FetchContentRequest whole = Request(0, 150000, &answers_);
  whole.callback = [&answered](Status status) {
    answered.push_back("whole:" + plenko::ds::Status_Name(status));
  };
  FetchContentRequest head = Request(0, 10, &answers_);
  head.callback = [&answered](Status status) {
    answered.push_back("head:" + plenko::ds::Status_Name(status));
  };
  std::unique_ptr<FetchContentFlow> flow = NewFlow(std::move(whole));
  std::unique_ptr<FetchContentFlow> other = NewFlow(std::move(head));
  ASSERT_TRUE(OnThread([&] { return flow->Merge(other.get()); }));
  piece_size_ = 70000;

  EXPECT_EQ(RunFlow(flow.get(), &handed_back_), plenko::ds::SUCCESS);

  // The head is stored by the first write (64 KiB buffered), long before the download ends.
  EXPECT_EQ(answered, (std::vector<std::string>{"head:SUCCESS", "whole:SUCCESS"}));
  EXPECT_TRUE(handed_back_.empty());
  EXPECT_GE(AvailableFrom(0), 150000);
  EXPECT_EQ(Cached(0, 150000), CloudBytes(0, 150000));
}

struct MergeCase {
  const char* name;
  int64_t offset;
  int64_t length;
  bool merged;
};

class FetchContentFlowMergeTest : public FetchContentFlowTest,
                                  public ::testing::WithParamInterface<MergeCase> {};

// Without download history the latency window is empty: only requests that start where the flow
// stands join it before it runs.
TEST_P(FetchContentFlowMergeTest, JoinsRequestsWithinTheLatencyWindow) {
  const MergeCase& c = GetParam();
  OpenCloudFile(1000);
  std::unique_ptr<FetchContentFlow> flow = NewFlow(Request(100, 100, &answers_));
  std::unique_ptr<FetchContentFlow> other = NewFlow(Request(c.offset, c.length, &answers_));

  EXPECT_EQ(OnThread([&] { return flow->Merge(other.get()); }), c.merged);

  std::vector<std::pair<std::string, std::string>> args;
  flow->AddTraceArgs("0", &args);
  const int64_t start = c.merged ? std::min<int64_t>(100, c.offset) : 100;
  const int64_t end = c.merged ? std::max<int64_t>(200, c.offset + c.length) : 200;
  EXPECT_EQ(args, (TraceArgs{{"0_offset", std::to_string(start)},
                             {"0_end_offset", std::to_string(end)}}));
  EXPECT_EQ(flow->HasPendingRequests(), true);
  EXPECT_EQ(other->HasPendingRequests(), !c.merged);
}

INSTANTIATE_TEST_SUITE_P(Cases, FetchContentFlowMergeTest,
                         ::testing::Values(MergeCase{"SameStartLonger", 100, 300, true},
                                           MergeCase{"EarlierStartTouching", 50, 50, true},
                                           MergeCase{"EndingWellBefore", 0, 50, false},
                                           MergeCase{"StartingAfter", 150, 10, false},
                                           MergeCase{"BeyondTheEnd", 2000, 10, false}),
                         [](const ::testing::TestParamInfo<MergeCase>& info) {
                           return info.param.name;
                         });

TEST_F(FetchContentFlowTest, FinishedFlowMergesNothing) {
  OpenCloudFile(100);
  std::unique_ptr<FetchContentFlow> flow = NewFlow(Request(0, 100, &answers_));
  ASSERT_EQ(RunFlow(flow.get(), &handed_back_), plenko::ds::SUCCESS);
  std::unique_ptr<FetchContentFlow> other = NewFlow(Request(0, 10, &answers_));

  EXPECT_TRUE(flow->IsDownloadStopped());
  EXPECT_FALSE(OnThread([&] { return flow->Merge(other.get()); }));
}

TEST_F(FetchContentFlowTest, TrimOverlapEndsTheEarlierFlowWhereTheLaterStarts) {
  OpenCloudFile(int64_t{1} << 21);
  std::unique_ptr<FetchContentFlow> first = NewFlow(Request(0, int64_t{1} << 20, &answers_));
  std::unique_ptr<FetchContentFlow> second =
      NewFlow(Request(int64_t{1} << 19, int64_t{1} << 20, &answers_));

  OnThread([&] {
    second->TrimOverlap(first.get());
    return 0;
  });

  EXPECT_EQ(OnThread([&] { return first->SetDownloadEndpoint(kFlowTestNoLimit); }),
            int64_t{1} << 19);
  EXPECT_EQ(OnThread([&] { return second->SetDownloadEndpoint(kFlowTestNoLimit); }),
            int64_t{1} << 21);
}

TEST_F(FetchContentFlowTest, FailedDownloadAnswersItsStatusAndKeepsStoredBytes) {
  OpenCloudFile(100);
  piece_size_ = 30;
  fake_.download_content.Push([this](const FakeDownloadRequest& request) {
    FakeDownloadAnswer answer = Serve(request);
    answer.pieces.resize(1);
    answer.status = plenko::ds::TEMPORARILY_UNAVAILABLE;
    return answer;
  });

  EXPECT_EQ(Fetch(0, 100), plenko::ds::TEMPORARILY_UNAVAILABLE);

  EXPECT_EQ(answers_, std::vector<Status>{plenko::ds::TEMPORARILY_UNAVAILABLE});
  EXPECT_EQ(Cached(0, 30), CloudBytes(0, 30));
  EXPECT_FALSE(context_->content_downloaded);
  absl::MutexLock lock(&metrics_.mu);
  EXPECT_EQ(metrics_.content_download_failures,
            std::vector<int>{plenko::ds::TEMPORARILY_UNAVAILABLE});
}

// Bytes that could not be stored are never reported stored, even though the download succeeded.
TEST_F(FetchContentFlowTest, FailedCacheWriteFailsTheFlowAfterASuccessfulDownload) {
  OpenCloudFile(100);
  RunOnThread([&] { cache_->SetWriteStatus(plenko::ds::DISK_FULL); });

  EXPECT_EQ(Fetch(0, 100), plenko::ds::DISK_FULL);

  EXPECT_EQ(answers_, std::vector<Status>{plenko::ds::DISK_FULL});
  EXPECT_EQ(fake_.download_content.call_count(), 1u);
  EXPECT_FALSE(context_->content_downloaded);
  RunOnThread([&] { cache_->SetWriteStatus(plenko::ds::SUCCESS); });
}

TEST_F(FetchContentFlowTest, CancelledFlowAnswersCancelled) {
  OpenCloudFile(100);
  std::unique_ptr<FetchContentFlow> flow = NewFlow(Request(0, 100, &answers_));
  RunOnThread([&] { flow->Cancel(); });

  EXPECT_EQ(RunFlow(flow.get(), &handed_back_), plenko::ds::CANCELLED);

  EXPECT_EQ(answers_, std::vector<Status>{plenko::ds::CANCELLED});
  EXPECT_EQ(fake_.download_content.call_count(), 0u);
}

// Offline downloads are refused when the disk cannot hold them.
TEST_F(FetchContentFlowTest, OfflineDownloadBeyondFreeSpaceIsRefused) {
  OpenCloudFile(kFlowTestNoLimit / 2);

  EXPECT_EQ(Fetch(0, kFlowTestNoLimit / 2, DOWNLOAD_FOR_OFFLINE),
            plenko::ds::DISK_FREE_SPACE_TOO_LOW);

  EXPECT_EQ(fake_.download_content.call_count(), 0u);
}

TEST_F(FetchContentFlowTest, DownloaderCompletesTheCloudContentOfAWrittenContext) {
  OpenCloudFile(50);
  context_->was_written = true;
  FetchFlowContentDownloader downloader(&task_context_);
  std::vector<FetchContentRequest> handed_back;
  Status status = plenko::ds::UNKNOWN_STATUS;

  RunInContext([&](ExecutionContext* context) {
    status =
        downloader.Download(context, context_.get(), 3, Request(0, 50, &answers_), &handed_back);
  });

  EXPECT_EQ(status, plenko::ds::SUCCESS);
  EXPECT_EQ(Cached(0, 50), CloudBytes(0, 50));
  EXPECT_EQ(answers_, std::vector<Status>{plenko::ds::SUCCESS});
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
