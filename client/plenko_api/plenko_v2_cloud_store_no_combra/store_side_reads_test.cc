// The direct-JSON store's revision reads and downloads: the requests they send, the bytes a
// download hands on for each kind of answer, the substitution of a refused revision, thumbnails,
// and the ids and ranges refused before anything is sent.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/common/text_proto_for_test.h"
#include "client/common/url_util.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/store_fixture_for_test.h"
#include "dataservice/proto/revision.pb.h"
#include "gtest/gtest.h"

namespace ombrel::no_combra {
namespace {

using plenko::ds::Status;

class DownloadMetrics : public CheckRecorder {
 public:
  void RecordTimeToFirstDownloadedChunk(absl::Duration elapsed) override {
    first_chunk.push_back(elapsed);
  }
  void RecordContentDownloadHttpCode(int http_code) override { http_codes.push_back(http_code); }
  void RecordContentDownloadHttp416() override { ++refused_ranges; }
  std::vector<absl::Duration> first_chunk;
  std::vector<int> http_codes;
  int refused_ranges = 0;
};

// What a download delivered: the bytes in order, the number of buffers and the final status.
struct Received {
  std::string bytes;
  int buffers = 0;
  std::optional<Status> done;
  int done_calls = 0;
};

std::string FileBytes(size_t size) {
  std::string bytes;
  for (size_t i = 0; i < size; ++i) bytes.push_back(static_cast<char>('a' + i * 7 % 26));
  return bytes;
}

class SideReadsTest : public StoreFixture {
 protected:
  void SetUp() override {
    init_options_.set_feature_label("desk");
    MakeInitializedStore();
    store_->SetMetricsDelegate(&metrics_);
  }

  std::shared_ptr<Received> Download(const std::string& item, const std::string& revision,
                                     int64_t offset, int64_t length, int64_t total,
                                     Status consumer_status = plenko::ds::SUCCESS) {
    auto received = std::make_shared<Received>();
    store_->DownloadContent(
        item, revision, offset, length, total, DownloadPriority::kOrdinary, nullptr,
        [received, consumer_status](Buffer buffer) {
          received->bytes.append(reinterpret_cast<const char*>(buffer.data()), buffer.size());
          ++received->buffers;
          return consumer_status;
        },
        [received](Status status) {
          received->done = status;
          ++received->done_calls;
        });
    return received;
  }

  DownloadMetrics metrics_;
};

TEST_F(SideReadsTest, ListRevisionsSendsOneEscapedIdAndReadsEveryRevision) {
  std::optional<plenko::ds::ListRevisionsResponse> answer;
  store_->ListRevisions(
      ParseTextProto<plenko::ds::ListRevisionsRequest>(
          "item_id: 'a/b c' limit: 5 request_descriptor { retry_count: 3 }"),
      [&](const plenko::ds::ListRevisionsResponse& response) { answer = response; });
  ASSERT_EQ(exchanges().size(), 1u);
  EXPECT_EQ(exchanges()[0].context.method, kGet);
  EXPECT_EQ(exchanges()[0].context.url,
            "https://api.test/plenko/v2/files/a%2fb%20c/revisions?retryCount=3&featureLabel=desk");
  client().Respond(0, Reply(200, R"({"items": [
      {"id": "r1", "fileSize": "12", "modifiedDate": "2020-01-02T03:04:05.678Z", "pinned": true},
      7,
      {"id": "r2", "originalFilename": "a.txt", "mimeType": "text/plain"}]})",
                            {}, {9, 40}));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status(), plenko::ds::SUCCESS);
  ASSERT_EQ(answer->revision_size(), 3);
  EXPECT_EQ(answer->revision(0).id(), "r1");
  EXPECT_EQ(answer->revision(0).file_size(), 12);
  EXPECT_TRUE(answer->revision(0).pinned());
  EXPECT_EQ(answer->revision(0).modified_date_millis(), 1577934245678);
  EXPECT_EQ(answer->revision(1).ShortDebugString(), "");
  EXPECT_EQ(answer->revision(2).original_item_name(), "a.txt");
}

TEST_F(SideReadsTest, GetRevisionSendsNoFeatureLabelAndReadsTheRevision) {
  std::optional<plenko::ds::GetRevisionResponse> answer;
  store_->GetRevision(
      ParseTextProto<plenko::ds::GetRevisionRequest>(
          "item_id: 'f1' revision_id: 'r/1' request_descriptor { retry_count: 2 }"),
      [&](const plenko::ds::GetRevisionResponse& response) { answer = response; });
  ASSERT_EQ(exchanges().size(), 1u);
  EXPECT_EQ(exchanges()[0].context.url,
            "https://api.test/plenko/v2/files/f1/revisions/r%2f1?retryCount=2");
  client().Respond(0, Reply(200, R"({"id": "r/1", "fileSize": 99})"));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->ShortDebugString(),
            "status: SUCCESS revision { id: \"r/1\" file_size: 99 }");
}

TEST_F(SideReadsTest, RevisionReadsAnswerStoreErrorsForUnreadableAnswers) {
  const std::vector<FakeCurlApi::Answer> answers = {
      Reply(404, R"({"error": {"message": "gone"}})"),
      Reply(200, "{\"items\": ["),
      Reply(200, "", {}, {}, plenko::ds::NETWORK_TRANSPORT_ERROR),
  };
  for (size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(i);
    std::optional<plenko::ds::ListRevisionsResponse> list;
    std::optional<plenko::ds::GetRevisionResponse> one;
    store_->ListRevisions(ParseTextProto<plenko::ds::ListRevisionsRequest>("item_id: 'f'"),
                          [&](const plenko::ds::ListRevisionsResponse& r) { list = r; });
    store_->GetRevision(
        ParseTextProto<plenko::ds::GetRevisionRequest>("item_id: 'f' revision_id: 'r'"),
        [&](const plenko::ds::GetRevisionResponse& r) { one = r; });
    client().Respond(exchanges().size() - 2, answers[i]);
    client().Respond(exchanges().size() - 1, answers[i]);
    ASSERT_TRUE(list.has_value() && one.has_value());
    EXPECT_EQ(list->status(), plenko::ds::PLENKO_CLOUD_STORE_ERROR);
    EXPECT_FALSE(list->error_message().empty());
    EXPECT_EQ(list->revision_size(), 0);
    EXPECT_EQ(one->status(), plenko::ds::PLENKO_CLOUD_STORE_ERROR);
    EXPECT_FALSE(one->error_message().empty());
  }
}

TEST_F(SideReadsTest, IdsThatDoNotNameOneResourceAreRefusedUnsent) {
  for (const char* id : {"", ".", ".."}) {
    SCOPED_TRACE(id);
    std::optional<plenko::ds::ListRevisionsResponse> list;
    plenko::ds::ListRevisionsRequest list_request;
    list_request.set_item_id(id);
    store_->ListRevisions(list_request, [&](const auto& r) { list = r; });
    std::optional<plenko::ds::GetRevisionResponse> one;
    plenko::ds::GetRevisionRequest get_request;
    get_request.set_item_id("f");
    get_request.set_revision_id(id);
    store_->GetRevision(get_request, [&](const auto& r) { one = r; });
    auto download = Download(id, "", 0, 1, 1);
    ASSERT_TRUE(list.has_value() && one.has_value());
    EXPECT_EQ(list->status(), plenko::ds::INVALID_ARGUMENT);
    EXPECT_EQ(one->status(), plenko::ds::INVALID_ARGUMENT);
    EXPECT_EQ(download->done, plenko::ds::INVALID_ARGUMENT);
  }
  EXPECT_TRUE(exchanges().empty());
}

TEST_F(SideReadsTest, BadOrEmptyRangesAreAnsweredWithoutARequest) {
  struct Case {
    int64_t offset, length, total;
    Status status;
  };
  const Case cases[] = {
      {10, 5, 12, plenko::ds::UNAVAILABLE_RANGE},
      {-1, 5, 12, plenko::ds::UNAVAILABLE_RANGE},
      {0, -5, 12, plenko::ds::UNAVAILABLE_RANGE},
      {0, 5, -1, plenko::ds::UNAVAILABLE_RANGE},
      {INT64_MAX, 1, INT64_MAX, plenko::ds::UNAVAILABLE_RANGE},
      {4, 0, 12, plenko::ds::SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << " " << c.length << " " << c.total);
    auto received = Download("f", "", c.offset, c.length, c.total);
    EXPECT_EQ(received->done, c.status);
    EXPECT_TRUE(received->bytes.empty());
  }
  EXPECT_TRUE(exchanges().empty());
}

TEST_F(SideReadsTest, DownloadHandsOnExactlyTheAskedBytes) {
  const std::string file = FileBytes(5000);
  const std::string asked = file.substr(1000, 1000);
  struct Case {
    const char* name;
    FakeCurlApi::Answer answer;
    Status status;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"whole file", Reply(200, file, {}, {999, 1000, 1001, 1999, 2000, 4000}),
       plenko::ds::SUCCESS, asked},
      {"partial answer, lower-case header",
       Reply(206, asked, {{"content-range", "bytes 1000-1999/5000"}}, {1, 500}),
       plenko::ds::SUCCESS, asked},
      {"partial answer starting early",
       Reply(206, file.substr(900, 1100), {{"Content-Range", "bytes 900-1999/5000"}}, {100}),
       plenko::ds::SUCCESS, asked},
      {"partial answer starting late",
       Reply(206, file.substr(1100, 900), {{"Content-Range", "bytes 1100-1999/5000"}}),
       plenko::ds::PLENKO_CLOUD_STORE_ERROR, ""},
      {"whole file that is too short", Reply(200, file.substr(0, 1500)),
       plenko::ds::TEMPORARILY_UNAVAILABLE, file.substr(1000, 500)},
      {"partial answer longer than asked",
       Reply(206, file.substr(1000, 1500), {{"Content-Range", "bytes 1000-2499/5000"}}),
       plenko::ds::SUCCESS, asked},
      {"not found", Reply(404, R"({"error": {"code": 404}})"), plenko::ds::UNAVAILABLE_RESOURCE,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto received = Download("f 1", "r1", 1000, 1000, 5000);
    const size_t index = exchanges().size() - 1;
    EXPECT_EQ(exchanges()[index].context.url,
              "https://api.test/plenko/v2/files/f%201?alt=media&revisionId=r1");
    EXPECT_EQ(HeaderOf(index, "Range"), "bytes=1000-1999");
    client().Respond(index, c.answer);
    EXPECT_EQ(received->done_calls, 1);
    EXPECT_EQ(received->done, c.status);
    EXPECT_EQ(received->bytes.size(), c.bytes.size());
    EXPECT_TRUE(received->bytes == c.bytes);
  }
  EXPECT_FALSE(metrics_.first_chunk.empty());
}

TEST_F(SideReadsTest, AConsumerFailureEndsTheDownloadWithItsStatus) {
  auto received = Download("f", "", 0, 100, 100, plenko::ds::DISK_FULL);
  client().Respond(0, Reply(200, FileBytes(100), {}, {10, 20}));
  EXPECT_EQ(received->done, plenko::ds::DISK_FULL);
  EXPECT_EQ(received->buffers, 1);
}

class RefusedRevisionTest : public SideReadsTest {
 protected:
  void SetUp() override {
    init_options_.set_content_download_http_416_workaround(true);
    SideReadsTest::SetUp();
  }
  static FakeCurlApi::Answer Refused() { return Reply(416, R"({"error": {"code": 416}})"); }
  static constexpr char kRevisions[] = R"({"items": [
      {"id": "old", "fileSize": "50", "modifiedDate": "2020-01-01T00:00:00Z"},
      {"id": "asked", "fileSize": "50", "modifiedDate": "2022-01-01T00:00:00Z"},
      {"id": "newer", "fileSize": "50", "modifiedDate": "2021-01-01T00:00:00Z"},
      {"id": "other size", "fileSize": "51", "modifiedDate": "2023-01-01T00:00:00Z"}]})";
};

TEST_F(RefusedRevisionTest, TheNewestOtherRevisionOfTheSameSizeIsDownloadedAndRemembered) {
  auto received = Download("f", "asked", 0, 10, 50);
  client().Respond(0, Refused());
  ASSERT_EQ(exchanges().size(), 2u);
  EXPECT_EQ(exchanges()[1].context.url,
            "https://api.test/plenko/v2/files/f/revisions?featureLabel=desk");
  client().Respond(1, Reply(200, kRevisions));
  ASSERT_EQ(exchanges().size(), 3u);
  EXPECT_EQ(exchanges()[2].context.url,
            "https://api.test/plenko/v2/files/f?alt=media&revisionId=newer");
  client().Respond(2, Reply(200, FileBytes(50)));
  EXPECT_EQ(received->done, plenko::ds::SUCCESS);
  EXPECT_TRUE(received->bytes == FileBytes(10));

  // The same revision and size again: straight to the remembered substitute.
  auto again = Download("f", "asked", 10, 10, 50);
  client().Respond(3, Refused());
  ASSERT_EQ(exchanges().size(), 5u);
  EXPECT_EQ(exchanges()[4].context.url,
            "https://api.test/plenko/v2/files/f?alt=media&revisionId=newer");
  client().Respond(4, Reply(206, FileBytes(50).substr(10, 10),
                            {{"Content-Range", "bytes 10-19/50"}}));
  EXPECT_EQ(again->done, plenko::ds::SUCCESS);
  EXPECT_EQ(metrics_.refused_ranges, 2);
}

TEST_F(RefusedRevisionTest, ARefusedSubstituteOrNoCandidateEndsWithUnavailableRange) {
  auto refused_twice = Download("f", "asked", 0, 10, 50);
  client().Respond(0, Refused());
  client().Respond(1, Reply(200, kRevisions));
  client().Respond(2, Refused());
  EXPECT_EQ(refused_twice->done, plenko::ds::UNAVAILABLE_RANGE);
  EXPECT_EQ(refused_twice->done_calls, 1);
  EXPECT_EQ(exchanges().size(), 3u) << "a substitute's refusal starts no other substitution";

  auto no_candidate = Download("f", "asked", 0, 10, 51);
  client().Respond(3, Refused());
  client().Respond(4, Reply(200, R"({"items": [{"id": "asked", "fileSize": "51"}]})"));
  EXPECT_EQ(no_candidate->done, plenko::ds::UNAVAILABLE_RANGE);

  auto list_failed = Download("f", "asked", 0, 10, 52);
  client().Respond(5, Refused());
  client().Respond(6, Reply(403, R"({"error": {"errors": [{"reason": "userAccess"}]}})"));
  EXPECT_EQ(list_failed->done, plenko::ds::PLENKO_CLOUD_STORE_ERROR);
  EXPECT_EQ(exchanges().size(), 7u);
}

TEST_F(SideReadsTest, WithoutTheWorkaroundARefusedRangeIsFinal) {
  auto received = Download("f", "asked", 0, 10, 50);
  client().Respond(0, Reply(416, "{}"));
  EXPECT_EQ(received->done, plenko::ds::UNAVAILABLE_RANGE);
  EXPECT_EQ(exchanges().size(), 1u);
  EXPECT_EQ(metrics_.refused_ranges, 1);
}

TEST_F(SideReadsTest, ThumbnailsStreamWholeAndReportHttpErrors) {
  plenko::ds::ThumbnailRequest request;
  request.set_item_id("f1");
  request.set_width(64);
  request.set_height(48);
  struct Case {
    FakeCurlApi::Answer answer;
    Status status;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {Reply(200, "PNGDATA", {}, {3}), plenko::ds::SUCCESS, "PNGDATA"},
      {Reply(404, "{}"), plenko::ds::UNAVAILABLE_RESOURCE, ""},
  };
  for (const Case& c : cases) {
    auto received = std::make_shared<Received>();
    store_->DownloadThumbnail(
        request,
        [received](Buffer buffer) {
          received->bytes.append(reinterpret_cast<const char*>(buffer.data()), buffer.size());
          return plenko::ds::SUCCESS;
        },
        [received](Status status) { received->done = status; });
    const size_t index = exchanges().size() - 1;
    EXPECT_EQ(exchanges()[index].context.url, MakeThumbnailUrl(request));
    client().Respond(index, c.answer);
    EXPECT_EQ(received->done, c.status);
    EXPECT_EQ(received->bytes, c.bytes);
  }
  EXPECT_EQ(metrics_.http_codes, std::vector<int>{404});
}

}  // namespace
}  // namespace ombrel::no_combra
