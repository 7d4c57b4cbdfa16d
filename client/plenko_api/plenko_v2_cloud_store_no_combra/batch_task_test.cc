// The direct-JSON store's multipart batches: exact request bodies of both forms, when requests are
// batched or sent alone, streamed parsing of answers cut at every place, parts in any order,
// malformed answers, streamed download parts, the retry after an expired token, and body sources
// that answer later.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "client/base/log_capture_for_test.h"
#include "client/base/logging.h"
#include "client/plenko_api/plenko_util_no_combra/chunked_immutable_data.h"
#include "client/plenko_api/plenko_util_no_combra/data_provider.h"
#include "client/plenko_api/plenko_util_no_combra/http_request.h"
#include "client/plenko_api/plenko_util_no_combra/http_response.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/store_fixture_for_test.h"
#include "gtest/gtest.h"

namespace ombrel::no_combra {
namespace {

constexpr char kApi[] = "https://api.test/plenko/v2/";

// What one request of a batch was answered.
struct Answered {
  int calls = 0;
  plenko::ds::Status status = plenko::ds::UNKNOWN_STATUS;
  int code = 0;
  std::string body;
};

class BatchTest : public StoreFixture {
 public:
  BatchTest() { shutdown_stores_ = true; }
  void SetUp() override {
    // Each store starts with a valid token: an embedded refusal drops the one in use.
    credential_ = std::make_shared<ScriptedCredential>("tok-1");
    MakeInitializedStore();
    boundaries_ = 0;
    store_->SetBatchBoundarySourceForTesting([this] { return "B" + std::to_string(boundaries_++); });
  }

  std::shared_ptr<Answered> Enqueue(std::unique_ptr<HttpRequest> request) {
    auto answered = std::make_shared<Answered>();
    store_->SendRequestForTesting(std::move(request), [answered](const HttpResponse& response) {
      ++answered->calls;
      answered->status = response.extended_status.status();
      answered->code = response.http_code;
      answered->body = response.body;
    });
    return answered;
  }

  std::shared_ptr<Answered> Get(const std::string& path) {
    return Enqueue(std::make_unique<HttpRequest>(kApi + path, kGet));
  }

  // Sends GETs of `paths` in one batch.
  std::vector<std::shared_ptr<Answered>> GetBatch(const std::vector<std::string>& paths) {
    store_->BeginBatchForTesting();
    std::vector<std::shared_ptr<Answered>> answers;
    for (const std::string& path : paths) answers.push_back(Get(path));
    store_->FlushBatchForTesting();
    return answers;
  }

  int boundaries_ = 0;
};

TEST_F(BatchTest, PlainBodyHoldsEachRequestWithTokenAndHeaders) {
  const std::string part_head =
      "--B0\r\nContent-Type: application/http\r\nContent-Transfer-Encoding: binary\r\n\r\n";
  const std::string expected =
      part_head + "GET https://api.test/plenko/v2/about HTTP/1.1\r\nAuthorization: Bearer tok-1\r\n\r\n" +
      "\r\n" + part_head +
      "GET https://api.test/plenko/v2/files/a?fields=id HTTP/1.1\r\nAuthorization: Bearer tok-1\r\n"
      "X-A: 1\r\nX-B: 2\r\n\r\n" +
      "\r\n" + part_head +
      "POST https://api.test/plenko/v2/files HTTP/1.1\r\nAuthorization: Bearer tok-1\r\n"
      "Content-Type: application/json\r\n\r\n{\"t\":1}\n\r\n--B0--\r\n";
  for (size_t capacity : {size_t{1}, size_t{7}, size_t{4096}}) {
    SCOPED_TRACE(capacity);
    SetUp();
    store_->BeginBatchForTesting();
    Get("about");
    auto keyed = std::make_unique<HttpRequest>(std::string(kApi) + "files/a?fields=id", kGet);
    keyed->SetHeader("X-B", "2").SetHeader("X-A", "1");
    Enqueue(std::move(keyed));
    auto post = std::make_unique<HttpRequest>(std::string(kApi) + "files", kPost);
    post->SetHeader("Content-Type", "application/json");
    post->body_parts().push_back(std::make_unique<StringProvider>("{\"t\":1}\n"));
    Enqueue(std::move(post));
    store_->FlushBatchForTesting();

    ASSERT_EQ(exchanges().size(), 1u);
    EXPECT_EQ(exchanges()[0].context.method, kPost);
    EXPECT_EQ(exchanges()[0].context.url, "https://api.test/batch/plenko/v2/");
    EXPECT_EQ(client().ReadAsyncRequestBody(0, capacity), expected);
    EXPECT_EQ(HeaderOf(0, "Content-Length"), std::to_string(expected.size()));
    EXPECT_EQ(HeaderOf(0, "Content-Type"), "multipart/mixed; boundary=\"B0\"");
  }
}

TEST_F(BatchTest, UploadBodyCarriesMetadataAndContentInInnerParts) {
  store_->BeginBatchForTesting();
  auto upload = std::make_unique<HttpRequest>(
      "https://api.test/upload/plenko/v2/files?uploadType=multipart", kPost);
  upload->body_parts().push_back(std::make_unique<StringProvider>("{\"title\":\"f\"}"));
  upload->body_parts().push_back(std::make_unique<StringProvider>("--B0 file bytes"));
  Enqueue(std::move(upload));
  Get("files/a");
  store_->FlushBatchForTesting();

  ASSERT_EQ(exchanges().size(), 1u);
  EXPECT_EQ(exchanges()[0].context.method, kPut);
  EXPECT_EQ(exchanges()[0].context.url, "https://api.test/upload/plenko");
  EXPECT_EQ(HeaderOf(0, "x-zarn-upload-protocol"), "batch");
  EXPECT_EQ(HeaderOf(0, "x-zarn-authuser"), "0");
  const std::string expected =
      "\r\n--B0\r\ncontent-type: application/http\r\n\r\n"
      "POST /upload/plenko/v2/files?uploadType=multipart HTTP/1.1\r\n"
      "content-type: multipart/related; boundary=B1_0\r\nhost: api.test\r\n"
      "\r\n--B1_0\r\ncontent-type: application/json; charset=UTF-8\r\n\r\n{\"title\":\"f\"}"
      "\r\n--B1_0\r\ncontent-transfer-encoding: binary\r\n\r\n--B0 file bytes"
      "\r\n--B1_0--\r\n"
      "\r\n--B0\r\ncontent-type: application/http\r\n\r\n"
      "GET /plenko/v2/files/a HTTP/1.1\r\n"
      "content-type: multipart/related; boundary=B1_1\r\nhost: api.test\r\n"
      "\r\n--B1_1\r\ncontent-type: application/json; charset=UTF-8\r\n\r\n"
      "\r\n--B1_1--\r\n--B0--\r\n";
  EXPECT_EQ(client().ReadAsyncRequestBody(0, 5), expected);
  EXPECT_EQ(HeaderOf(0, "Content-Length"), std::to_string(expected.size()));
}

TEST_F(BatchTest, RequestsTheUploadFormWouldAlterGoAlone) {
  store_->BeginBatchForTesting();
  auto upload = std::make_unique<HttpRequest>("https://api.test/upload/plenko/v2/files", kPost);
  upload->body_parts().push_back(std::make_unique<StringProvider>("{}"));
  upload->body_parts().push_back(std::make_unique<StringProvider>("bytes"));
  Enqueue(std::move(upload));
  auto update = std::make_unique<HttpRequest>(std::string(kApi) + "files/a", kPatch);
  update->SetHeader("If-Match", "\"e1\"");
  Enqueue(std::move(update));
  auto content = std::make_unique<HttpRequest>("https://api.test/upload/plenko/v2/files/b", kPut);
  content->SetHeader("Content-Type", "image/png");
  Enqueue(std::move(content));
  store_->FlushBatchForTesting();

  ASSERT_EQ(exchanges().size(), 3u);
  EXPECT_EQ(exchanges()[0].context.url, "https://api.test/plenko/v2/files/a");
  EXPECT_EQ(HeaderOf(0, "If-Match"), "\"e1\"");
  EXPECT_EQ(exchanges()[1].context.url, "https://api.test/upload/plenko/v2/files/b");
  EXPECT_EQ(HeaderOf(1, "Content-Type"), "image/png");
  EXPECT_EQ(exchanges()[2].context.url, "https://api.test/upload/plenko");
}

TEST_F(BatchTest, WhatIsBatchedAndWhatGoesAlone) {
  struct Case {
    const char* name;
    std::function<void(BatchTest&)> enqueue;
    std::vector<std::string> urls;
  };
  const std::vector<Case> cases = {
      {"one GET alone", [](BatchTest& t) { t.Get("about"); }, {"https://api.test/plenko/v2/about"}},
      {"one POST batched",
       [](BatchTest& t) {
         t.Enqueue(std::make_unique<HttpRequest>(std::string(kApi) + "files", kPost));
       },
       {"https://api.test/batch/plenko/v2/"}},
      {"nothing", [](BatchTest&) {}, {}},
      {"another origin goes alone",
       [](BatchTest& t) {
         t.Get("a");
         t.Enqueue(std::make_unique<HttpRequest>("https://side.test/v1/items", kPost));
         t.Get("b");
       },
       {"https://side.test/v1/items", "https://api.test/batch/plenko/v2/"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    store_->BeginBatchForTesting();
    c.enqueue(*this);
    store_->FlushBatchForTesting();
    std::vector<std::string> urls;
    for (const auto& exchange : exchanges()) urls.push_back(exchange.context.url);
    EXPECT_EQ(urls, c.urls);
  }
}

TEST_F(BatchTest, TheHundredAndFirstRequestStartsANewBatchWithTheSameTestId) {
  store_->SetTestIdProvider([] { return 42; });
  std::vector<std::string> paths;
  for (int i = 0; i < 101; ++i) paths.push_back("files/" + std::to_string(i));
  GetBatch(paths);
  ASSERT_EQ(exchanges().size(), 2u);
  EXPECT_EQ(exchanges()[0].context.url, "https://api.test/batch/plenko/v2/");
  EXPECT_EQ(exchanges()[1].context.url, "https://api.test/plenko/v2/files/100");
  EXPECT_EQ(HeaderOf(0, "--x-test-id"), "42");
  EXPECT_EQ(HeaderOf(1, "--x-test-id"), "42");
}

TEST_F(BatchTest, PartsReachTheirRequestsWhereverTheAnswerIsCut) {
  const std::string body = Multipart({Part(200, "{\"n\":2}", "2"), Part(404, "{\"error\":{}}", "0"),
                                      Part(401, "", "1")});
  for (size_t step : {size_t{1}, size_t{3}, size_t{17}, body.size()}) {
    SCOPED_TRACE(step);
    SetUp();
    auto answers = GetBatch({"a", "b", "c"});
    std::vector<size_t> cuts;
    for (size_t at = step; at < body.size(); at += step) cuts.push_back(at);
    ASSERT_EQ(exchanges().size(), 1u);
    client().Respond(0, MultipartReply(body, cuts));
    EXPECT_EQ(answers[0]->status, plenko::ds::UNAVAILABLE_RESOURCE);
    EXPECT_EQ(answers[1]->code, 500);
    EXPECT_EQ(answers[2]->status, plenko::ds::SUCCESS);
    EXPECT_EQ(answers[2]->body, "{\"n\":2}");
    for (const auto& answer : answers) EXPECT_EQ(answer->calls, 1);
  }
}

TEST_F(BatchTest, MalformedAnswersLeaveTheRestToTheBatchAnswer) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<plenko::ds::Status> statuses;
  };
  const std::vector<Case> cases = {
      {"counted parts", Multipart({Part(200, "{}"), Part(200, "{}"), Part(200, "{}")}),
       {plenko::ds::SUCCESS, plenko::ds::SUCCESS, plenko::ds::SUCCESS}},
      {"no id after an id", Multipart({Part(200, "{}", "1"), Part(200, "{}")}),
       {plenko::ds::UNAVAILABLE_WHILE_OFFLINE, plenko::ds::SUCCESS,
        plenko::ds::UNAVAILABLE_WHILE_OFFLINE}},
      {"id out of bounds", Multipart({Part(200, "{}", "0"), Part(200, "{}", "7")}),
       {plenko::ds::SUCCESS, plenko::ds::UNAVAILABLE_WHILE_OFFLINE,
        plenko::ds::UNAVAILABLE_WHILE_OFFLINE}},
      {"bad status line", "--resp\r\nContent-ID: response-0\r\n\r\nHTTP/1.1 abc\r\n\r\n--resp--",
       {plenko::ds::UNAVAILABLE_WHILE_OFFLINE, plenko::ds::UNAVAILABLE_WHILE_OFFLINE,
        plenko::ds::UNAVAILABLE_WHILE_OFFLINE}},
      {"empty part and no length",
       "--resp\r\n\r\nHTTP/1.1 204 No\r\nContent-Length: 0\r\n\r\n\r\n--resp\r\n\r\n"
       "HTTP/1.1 200 OK\r\n\r\n{\"x\":1}\r\n--resp\r\n\r\nHTTP/1.1 200 OK\r\n\r\n{}\r\n--resp--",
       {plenko::ds::SUCCESS, plenko::ds::SUCCESS, plenko::ds::SUCCESS}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    auto answers = GetBatch({"a", "b", "c"});
    client().Respond(0, MultipartReply(c.body, {5, 9}));
    for (size_t i = 0; i < answers.size(); ++i) {
      EXPECT_EQ(answers[i]->calls, 1) << i;
      EXPECT_EQ(answers[i]->status, c.statuses[i]) << i;
    }
  }
}

TEST_F(BatchTest, PartWithoutLengthEndsBeforeTheLineBreakOfTheDelimiter) {
  auto answers = GetBatch({"a", "b"});
  client().Respond(0, MultipartReply("--resp\r\n\r\nHTTP/1.1 200 OK\r\n\r\n{\"x\":1}\r\n--resp\r\n\r\n"
                                     "HTTP/1.1 200 OK\r\n\r\n{}\r\n--resp--\r\n"));
  EXPECT_EQ(answers[0]->body, "{\"x\":1}");
  EXPECT_EQ(answers[1]->body, "{}");
}

TEST_F(BatchTest, FailedBatchAnswersEveryRequestWithItsError) {
  struct Case {
    const char* name;
    FakeCurlApi::Answer answer;
    plenko::ds::Status status;
  };
  const std::vector<Case> cases = {
      {"server error", Reply(503, "{\"error\":{\"code\":503}}"), plenko::ds::TEMPORARILY_UNAVAILABLE},
      {"not multipart", Reply(200, "{}", {{"Content-Type", "application/json"}}),
       plenko::ds::UNAVAILABLE_WHILE_OFFLINE},
      {"no content type", Reply(200, "--resp\r\n"), plenko::ds::UNAVAILABLE_WHILE_OFFLINE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    auto answers = GetBatch({"a", "b"});
    client().Respond(0, c.answer);
    for (const auto& answer : answers) {
      EXPECT_EQ(answer->calls, 1);
      EXPECT_EQ(answer->status, c.status);
    }
  }
}

TEST_F(BatchTest, ExpiredTokenMovesTheRequestsToANewBatchAtMostTwice) {
  credential_->QueueRenewal("tok-2");
  credential_->QueueRenewal("tok-3");
  auto answers = GetBatch({"a", "b"});
  client().Respond(0, Reply(401, "{}"));
  ASSERT_EQ(exchanges().size(), 2u);
  EXPECT_EQ(answers[0]->calls, 0);
  EXPECT_EQ(HeaderOf(1, "Authorization"), "Bearer tok-2");
  EXPECT_NE(client().ReadAsyncRequestBody(1, 4096)->find("Bearer tok-2"), std::string::npos);
  client().Respond(1, Reply(401, "{}"));
  ASSERT_EQ(exchanges().size(), 3u);
  client().Respond(2, Reply(401, "{}"));
  EXPECT_EQ(exchanges().size(), 3u);
  for (const auto& answer : answers) {
    EXPECT_EQ(answer->calls, 1);
    // The last refusal reaches the requests as what it is, not as a cancellation.
    EXPECT_EQ(answer->status, plenko::ds::AUTH_ERROR);
  }
}

// Records where streamed bytes were delivered.
class PieceConsumer : public DataConsumer {
 public:
  explicit PieceConsumer(std::shared_ptr<std::vector<std::pair<uint64_t, std::string>>> pieces)
      : pieces_(std::move(pieces)) {}
  void OnContentLength(int64_t) override {}
  void AcceptData(uint64_t position, std::unique_ptr<ChunkedImmutableData> data,
                  std::function<void(plenko::ds::Status)> done) override {
    std::string bytes;
    data->ForEachChunk([&](const char* b, size_t n) {
      bytes.append(b, n);
      return plenko::ds::SUCCESS;
    });
    pieces_->emplace_back(position, bytes);
    done(plenko::ds::SUCCESS);
  }

 private:
  std::shared_ptr<std::vector<std::pair<uint64_t, std::string>>> pieces_;
};

TEST_F(BatchTest, RangedPartsStreamFromTheirRangeInReceivedPieces) {
  struct Case {
    const char* name;
    std::string headers;
    plenko::ds::Status status;
    uint64_t first_position;
  };
  const std::vector<Case> cases = {
      {"range", "Content-Range: bytes 100-111/500\r\n", plenko::ds::SUCCESS, 100},
      {"lower-case range", "content-range: bytes 7-18/*\r\n", plenko::ds::SUCCESS, 7},
      {"no range", "", plenko::ds::PLENKO_CLOUD_STORE_ERROR, 0},
  };
  const std::string content = "0123456789ab";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    auto pieces = std::make_shared<std::vector<std::pair<uint64_t, std::string>>>();
    store_->BeginBatchForTesting();
    auto download = std::make_unique<HttpRequest>(std::string(kApi) + "files/a?alt=media", kGet);
    download->data_consumer() = std::make_unique<PieceConsumer>(pieces);
    auto answered = Enqueue(std::move(download));
    auto other = Get("about");
    store_->FlushBatchForTesting();
    const std::string body = Multipart({Part(206, content, "0", c.headers), Part(200, "{}", "1")});
    const size_t start = body.find(content);
    client().Respond(0, MultipartReply(body, {start + 5, start + 9}));
    EXPECT_EQ(answered->status, c.status);
    EXPECT_EQ(other->status, plenko::ds::SUCCESS);
    if (c.status != plenko::ds::SUCCESS) {
      EXPECT_TRUE(pieces->empty());
      continue;
    }
    ASSERT_EQ(pieces->size(), 3u);
    std::string joined;
    uint64_t expected_position = c.first_position;
    for (const auto& [position, bytes] : *pieces) {
      EXPECT_EQ(position, expected_position);
      expected_position += bytes.size();
      joined += bytes;
    }
    EXPECT_EQ(joined, content);
  }
}

// Answers its size at once and its bytes only when the test says so.
class LateProvider : public DataProvider {
 public:
  explicit LateProvider(std::string data) : data_(std::move(data)) {}
  void GetSize(SizeCallback callback) override { callback(data_.size()); }
  void GetData(uint64_t offset, size_t length, char* destination, DataCallback callback) override {
    pending_ = [=, this] {
      const size_t n = std::min<size_t>(length, data_.size() - offset);
      data_.copy(destination, n, offset);
      callback(plenko::ds::SUCCESS, n);
    };
  }
  bool Answer() {
    if (!pending_) return false;
    auto pending = std::move(pending_);
    pending_ = nullptr;
    pending();
    return true;
  }

 private:
  std::string data_;
  std::function<void()> pending_;
};

TEST_F(BatchTest, LateBodySourceFillsTheBufferBeforeItIsReturned) {
  auto late = std::make_unique<LateProvider>("abcdefghij");
  LateProvider* source = late.get();
  store_->BeginBatchForTesting();
  auto post = std::make_unique<HttpRequest>(std::string(kApi) + "files", kPost);
  post->body_parts().push_back(std::move(late));
  Enqueue(std::move(post));
  store_->FlushBatchForTesting();
  ASSERT_EQ(exchanges().size(), 1u);
  std::string body;
  std::vector<char> buffer(64);
  for (;;) {
    std::optional<size_t> count;
    exchanges()[0].delegate->OnRequestDataRequestedAsync(buffer.data(), buffer.size(),
                                                         [&](size_t n) { count = n; });
    while (!count.has_value() && source->Answer()) {
    }
    ASSERT_TRUE(count.has_value());
    if (*count == 0) break;
    body.append(buffer.data(), *count);
  }
  EXPECT_NE(body.find("\r\n\r\nabcdefghij\r\n--B0--\r\n"), std::string::npos);
  EXPECT_EQ(HeaderOf(0, "Content-Length"), std::to_string(body.size()));
}

TEST_F(BatchTest, BoundariesAreRandomPerBatch) {
  store_->SetBatchBoundarySourceForTesting(nullptr);
  auto first_post = std::make_unique<HttpRequest>(std::string(kApi) + "files", kPost);
  store_->BeginBatchForTesting();
  Enqueue(std::move(first_post));
  store_->FlushBatchForTesting();
  auto second_post = std::make_unique<HttpRequest>(std::string(kApi) + "files", kPost);
  store_->BeginBatchForTesting();
  Enqueue(std::move(second_post));
  store_->FlushBatchForTesting();
  ASSERT_EQ(exchanges().size(), 2u);
  const std::string first = *HeaderOf(0, "Content-Type");
  const std::string second = *HeaderOf(1, "Content-Type");
  EXPECT_NE(first, second);
  // 128 bits in hexadecimal, after the media type and the quote.
  EXPECT_GE(first.size(), std::string("multipart/mixed; boundary=\"\"").size() + 32);
}

TEST_F(BatchTest, RawBatchLogHoldsNoSecret) {
  auto capture = LogCapture::Install();
  const int level = GetGlobalLogLevel();
  SetGlobalLogLevel(0);
  store_->BeginBatchForTesting();
  auto keyed = std::make_unique<HttpRequest>(std::string(kApi) + "files/a", kGet);
  keyed->SetHeader("X-Zarn-Plenko-Resource-Keys", "a/key-secret;");
  Enqueue(std::move(keyed));
  Enqueue(std::make_unique<HttpRequest>(
      "https://api.test/upload/plenko/v2/files/b?uploadType=resumable&upload_id=session-secret",
      kPut));
  store_->FlushBatchForTesting();
  SetGlobalLogLevel(level);
  EXPECT_EQ(capture->Count("Raw batch request"), 1);
  for (const char* secret : {"tok-1", "key-secret", "session-secret"}) {
    EXPECT_EQ(capture->Count(secret), 0) << secret;
  }
}

TEST_F(BatchTest, DroppedBatchAnswersItsRequestsCancelled) {
  auto answers = GetBatch({"a", "b"});
  store_->Shutdown();
  for (const auto& answer : answers) {
    EXPECT_EQ(answer->calls, 1);
    EXPECT_EQ(answer->status, plenko::ds::CANCELLED);
  }
}

}  // namespace
}  // namespace ombrel::no_combra
