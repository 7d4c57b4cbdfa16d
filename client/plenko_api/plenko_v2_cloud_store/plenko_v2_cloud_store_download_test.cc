// Tests of the store's content and thumbnail downloads over a scripted transport: the request,
// which answers are written where, how a sink stops a transfer, and the HTTP 416 recovery.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "apiclient/transport/fake_http_transport.h"
#include "apiclient/transport/test_executors.h"
#include "client/base/manual_executor_for_test.h"
#include "client/plenko_api/plenko_v2_cloud_store/plenko_v2_cloud_store_impl.h"
#include "client/plenko_api/plenko_v2_cloud_store/recording_metrics_delegate_for_test.h"
#include "client/plenko_api/plenko_v2_cloud_store/revision_substitute.h"
#include "dataservice/proto/query.pb.h"
#include "dataservice/proto/revision.pb.h"
#include "fs/core/fake_credential.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel {

class PlenkoV2CloudStoreDownloadPeer {
 public:
  static void CacheSubstitute(PlenkoV2CloudStoreImpl* store, const std::string& key,
                              const std::string& revision_id) {
    store->revision_substitutions_[key] = revision_id;
  }
};

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Records what the download metrics hear.
class DownloadMetrics : public RecordingMetricsDelegate {
 public:
  void RecordTimeToFirstDownloadedChunk(absl::Duration) override { ++first_chunks; }
  void RecordContentDownloadHttpCode(int http_code) override { http_codes.push_back(http_code); }
  void RecordContentDownloadHttp416() override { ++http_416; }
  int first_chunks = 0;
  int http_416 = 0;
  std::vector<int> http_codes;
};

class PlenkoV2CloudStoreDownloadTest : public ::testing::Test {
 protected:
  PlenkoV2CloudStoreDownloadTest() {
    transport_options_.set_executor(&callbacks_);
    transport_options_.set_callback_executor(&callbacks_);
    auto transport = std::make_unique<zarnokapis_client::FakeHttpTransport>(transport_options_);
    transport_ = transport.get();
    store_ = std::make_shared<PlenkoV2CloudStoreImpl>(
        PlenkoApiOptions(), std::make_unique<zarnokapis_client::HttpTransportLayerConfig>(),
        std::move(transport), std::make_shared<FakeCredential>("token"), nullptr);
    store_->SetMetricsDelegate(&metrics_);
  }

  void Initialize() {
    plenko::ds::Status status = plenko::ds::GENERIC_ERROR;
    store_->Initialize(options_, {}, false, nullptr, nullptr, nullptr, executor_, nullptr,
                       [&status](plenko::ds::Status answer) { status = answer; });
    ASSERT_EQ(status, plenko::ds::SUCCESS);
  }

  // Runs the token grants and the transport until nothing is left to do.
  void RunAll() {
    while (!executor_->idle() || callbacks_.pending() > 0) {
      executor_->RunAll();
      callbacks_.RunAll();
    }
  }

  // The chunk sink of the downloads: keeps the chunks and answers `sink_answers_` in turn
  // (SUCCESS once they run out).
  CloudDataSource::DataCallback Sink() {
    return [this](Buffer buffer) {
      chunks_.emplace_back(buffer.AsStringView());
      if (sink_answers_.empty()) return plenko::ds::SUCCESS;
      plenko::ds::Status answer = sink_answers_.front();
      sink_answers_.erase(sink_answers_.begin());
      return answer;
    };
  }

  void Download(const std::string& revision_id, int64_t offset, int64_t length,
                int64_t total_size = 1000) {
    store_->DownloadContent("item1", revision_id, offset, length, total_size,
                            DownloadPriority::kOrdinary, nullptr, Sink(),
                            [this](plenko::ds::Status status) { outcomes_.push_back(status); });
    RunAll();
  }

  const std::string* SentHeader(size_t index, const std::string& name) const {
    for (const auto& [key, value] : transport_->sent().at(index).headers) {
      if (key == name) return &value;
    }
    return nullptr;
  }

  zarnokapis_client::QueueingExecutor callbacks_;
  zarnokapis_client::HttpTransportOptions transport_options_;
  zarnokapis_client::FakeHttpTransport* transport_;
  options::InitializeOptions options_;
  std::shared_ptr<ManualExecutor> executor_ = std::make_shared<ManualExecutor>();
  DownloadMetrics metrics_;
  std::shared_ptr<PlenkoV2CloudStoreImpl> store_;
  std::vector<std::string> chunks_;
  std::vector<plenko::ds::Status> sink_answers_;
  std::vector<plenko::ds::Status> outcomes_;
};

TEST_F(PlenkoV2CloudStoreDownloadTest, RequestAsksForTheInclusiveRangeOfTheRevision) {
  struct Case {
    std::string revision_id;
    int64_t offset;
    int64_t length;
    std::string url_end;
    std::string range;
  };
  const std::vector<Case> cases = {
      {"", 0, 1, "/files/item1?alt=media", "bytes=0-0"},
      {"r7", 100, 50, "/files/item1?alt=media&revisionId=r7", "bytes=100-149"},
      {"r&x=1", 5, 1, "/files/item1?alt=media&revisionId=r%26x%3d1", "bytes=5-5"},
  };
  Initialize();
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.range);
    transport_->AddAnswer({206, {}, "", absl::OkStatus()});
    Download(c.revision_id, c.offset, c.length);
    ASSERT_EQ(transport_->sent().size(), i + 1);
    const std::string& url = transport_->sent()[i].url;
    EXPECT_EQ(transport_->sent()[i].method, "GET");
    EXPECT_EQ(url.substr(url.size() - std::min(url.size(), c.url_end.size())), c.url_end);
    ASSERT_NE(SentHeader(i, "Range"), nullptr);
    EXPECT_EQ(*SentHeader(i, "Range"), c.range);
  }
}

TEST_F(PlenkoV2CloudStoreDownloadTest, OnlyAnswersStartingAtTheOffsetAreWritten) {
  struct Case {
    const char* name;
    int64_t offset;
    int64_t length;
    zarnokapis_client::FakeAnswer answer;
    plenko::ds::Status outcome;
    std::vector<std::string> chunks;
  };
  const std::vector<Case> cases = {
      {"206 at its offset", 100, 4,
       {206, {{"Content-Range", "bytes 100-103/1000"}}, "", absl::OkStatus(), {"ab", "cd"}},
       plenko::ds::SUCCESS, {"ab", "cd"}},
      {"206 without Content-Range", 100, 4, {206, {}, "", absl::OkStatus(), {"ab"}},
       plenko::ds::SUCCESS, {"ab"}},
      {"206 at another offset", 100, 4,
       {206, {{"Content-Range", "bytes 0-3/1000"}}, "", absl::OkStatus(), {"ab"}},
       plenko::ds::UNAVAILABLE_RANGE, {}},
      {"206 with an unreadable Content-Range", 100, 4,
       {206, {{"Content-Range", "bytes x-3/1000"}}, "", absl::OkStatus(), {"ab"}},
       plenko::ds::UNAVAILABLE_RANGE, {}},
      {"whole body past offset 0", 100, 4, {200, {}, "", absl::OkStatus(), {"abcd"}},
       plenko::ds::UNAVAILABLE_RANGE, {}},
      {"whole body at offset 0, cut to the length", 0, 3,
       {200, {}, "", absl::OkStatus(), {"ab", "cdef", "gh"}}, plenko::ds::SUCCESS, {"ab", "c"}},
      {"206 longer than asked", 10, 2,
       {206, {{"Content-Range", "bytes 10-13/1000"}}, "", absl::OkStatus(), {"abcd"}},
       plenko::ds::SUCCESS, {"ab"}},
      {"404 in three pieces", 0, 4, {404, {}, "", absl::OkStatus(), {"x", "y", "z"}},
       plenko::ds::UNAVAILABLE_RESOURCE, {}},
      {"416 without recovery", 0, 4, {416, {}, "", absl::OkStatus(), {}},
       plenko::ds::UNAVAILABLE_RANGE, {}},
  };
  Initialize();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chunks_.clear();
    outcomes_.clear();
    transport_->AddAnswer(c.answer);
    Download("r1", c.offset, c.length);
    EXPECT_THAT(outcomes_, ElementsAre(c.outcome));
    EXPECT_EQ(chunks_, c.chunks);
  }
  EXPECT_EQ(metrics_.http_416, 1);
  EXPECT_THAT(metrics_.http_codes, ElementsAre(404, 416));
}

TEST_F(PlenkoV2CloudStoreDownloadTest, SinkStatusStopsTheTransferAndIsTheOutcome) {
  Initialize();
  for (plenko::ds::Status stop :
       {plenko::ds::DOWNLOAD_PAUSED, plenko::ds::CANCELLED, plenko::ds::DISK_FULL}) {
    SCOPED_TRACE(plenko::ds::Status_Name(stop));
    chunks_.clear();
    outcomes_.clear();
    sink_answers_ = {plenko::ds::SUCCESS, stop};
    transport_->AddAnswer({206, {}, "", absl::OkStatus(), {"a", "b", "c"}});
    Download("r1", 0, 3);
    EXPECT_THAT(chunks_, ElementsAre("a", "b"));
    EXPECT_THAT(outcomes_, ElementsAre(stop));
  }
  // Only the first chunk of a download is timed.
  EXPECT_EQ(metrics_.first_chunks, 3);
}

TEST_F(PlenkoV2CloudStoreDownloadTest, EmptyRangeIsRefusedWithoutRequest) {
  Initialize();
  Download("r1", 0, 0);
  EXPECT_THAT(outcomes_, ElementsAre(plenko::ds::UNAVAILABLE_RANGE));
  EXPECT_THAT(transport_->sent(), IsEmpty());
  EXPECT_EQ(metrics_.failed_checks.size(), 1u);
}

TEST_F(PlenkoV2CloudStoreDownloadTest, ShutdownSilencesDownloadsInFlightAndRefusesNewOnes) {
  Initialize();
  transport_->set_hold_async(true);
  transport_->AddAnswer({206, {}, "", absl::OkStatus(), {"a"}});
  Download("r1", 0, 1);
  store_->Shutdown();
  while (transport_->CompleteHeldAttempt()) RunAll();
  RunAll();
  EXPECT_THAT(outcomes_, IsEmpty());

  const size_t sent = transport_->sent().size();
  Download("r1", 0, 1);
  while (transport_->CompleteHeldAttempt()) RunAll();
  EXPECT_EQ(transport_->sent().size(), sent);
  EXPECT_THAT(outcomes_, IsEmpty());
}

TEST_F(PlenkoV2CloudStoreDownloadTest, RangeErrorGoesToTheCachedSubstituteOnce) {
  options_.set_content_download_http_416_workaround(true);
  Initialize();
  PlenkoV2CloudStoreDownloadPeer::CacheSubstitute(store_.get(),
                                                  RevisionSubstitutionKey("r7", 1000), "r5");
  transport_->AddAnswer({416, {}, "", absl::OkStatus()});
  transport_->AddAnswer({206, {}, "", absl::OkStatus(), {"ab"}});
  Download("r7", 0, 2, 1000);
  EXPECT_THAT(outcomes_, ElementsAre(plenko::ds::SUCCESS));
  EXPECT_THAT(chunks_, ElementsAre("ab"));
  ASSERT_EQ(transport_->sent().size(), 2u);
  EXPECT_THAT(transport_->sent()[1].url, ::testing::EndsWith("revisionId=r5"));

  // A second 416, on the substitute, is final.
  outcomes_.clear();
  transport_->AddAnswer({416, {}, "", absl::OkStatus()});
  transport_->AddAnswer({416, {}, "", absl::OkStatus()});
  Download("r7", 0, 2, 1000);
  EXPECT_THAT(outcomes_, ElementsAre(plenko::ds::UNAVAILABLE_RANGE));
  EXPECT_EQ(transport_->sent().size(), 4u);
}

TEST(PickSubstituteRevisionTest, NewestOtherRevisionOfTheSameSize) {
  struct Rev {
    const char* id;
    int64_t modified;
    int64_t size;
  };
  struct Case {
    std::vector<Rev> revisions;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {{{"r7", 30, 1000}, {"r5", 10, 1000}, {"r6", 20, 1000}}, "r6"},
      {{{"r7", 30, 1000}, {"r6", 20, 999}}, std::nullopt},
      {{{"r7", 30, 1000}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    plenko::ds::ListRevisionsResponse response;
    for (const Rev& rev : c.revisions) {
      plenko::ds::Revision* revision = response.add_revision();
      revision->set_id(rev.id);
      revision->set_modified_date_millis(rev.modified);
      revision->set_file_size(rev.size);
    }
    EXPECT_EQ(PickSubstituteRevision(response, "r7", 1000), c.expected);
  }
  EXPECT_EQ(RevisionSubstitutionKey("r7", 1048576), "r7:1048576");
}

TEST_F(PlenkoV2CloudStoreDownloadTest, ThumbnailIsWholeBodyWithoutRecovery) {
  options_.set_content_download_http_416_workaround(true);
  Initialize();
  plenko::ds::ThumbnailRequest request;
  request.set_item_id("item1");
  transport_->AddAnswer({200, {}, "", absl::OkStatus(), {"img", "data"}});
  transport_->AddAnswer({416, {}, "", absl::OkStatus()});
  for (int i = 0; i < 2; ++i) {
    store_->DownloadThumbnail(request, Sink(), [this](plenko::ds::Status status) {
      outcomes_.push_back(status);
    });
    RunAll();
  }
  EXPECT_THAT(chunks_, ElementsAre("img", "data"));
  EXPECT_THAT(outcomes_, ElementsAre(plenko::ds::SUCCESS, plenko::ds::UNAVAILABLE_RANGE));
  EXPECT_EQ(transport_->sent().size(), 2u);
  EXPECT_EQ(SentHeader(0, "Range"), nullptr);
}

}  // namespace
}  // namespace ombrel
