// Multipart batches over a scripted transport: the mixed and upload bodies byte for byte, the
// split of the answer by position with its failure cases, the one refresh after 401s, and the
// asynchronous readers.
#include "client/plenko_api/async_http_request_batch.h"

#include <memory>
#include <string>
#include <vector>

#include "apiclient/data/data_reader.h"
#include "client/base/callbacks.h"
#include "client/plenko_api/batch_test_support_for_test.h"
#include "fs/core/fake_credential.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

using zarnokapis_client::AsyncDataReader;
using zarnokapis_client::AsyncHttpRequestBatch;
using zarnokapis_client::DataReader;
using zarnokapis_client::FakeAnswer;
using zarnokapis_client::HttpRequest;

const std::string kB(AsyncHttpRequestBatch::kBoundary);

DataReader* TextReader(const std::string& text) {
  return zarnokapis_client::NewInMemoryDataReader(new std::string(text));
}

std::unique_ptr<AsyncDataReader> AsyncText(const std::string& text) {
  return std::make_unique<
      zarnokapis_client::AsyncDataReaderAdapter<std::unique_ptr<DataReader>>>(
      std::unique_ptr<DataReader>(TextReader(text)));
}

// Reads an asynchronous reader whose readers answer at once, `chunk` bytes at a time.
std::string ReadAll(AsyncDataReader* reader, int64_t chunk = 7) {
  std::string all;
  std::vector<char> buffer(chunk);
  for (;;) {
    int64_t got = -2;
    reader->ReadToBuffer(chunk, buffer.data(), [&got](int64_t count) { got = count; });
    EXPECT_GE(got, 0);
    if (got <= 0) return all;
    all.append(buffer.data(), got);
  }
}

// What a part's callback saw: its response is cleared once the batch finishes.
struct PartOutcome {
  int calls = 0;
  int http_code = 0;
  std::string body;
  absl::Status status;
  bool wrong_account = false;
};

class BatchTest : public ::testing::Test {
 protected:
  std::unique_ptr<AsyncHttpRequestBatch> NewBatch(int kind) {
    return std::make_unique<AsyncHttpRequestBatch>(kind, &service_, &platform_, nullptr,
                                                   &callbacks_);
  }

  std::unique_ptr<HttpRequest> NewRequest(const std::string& method, const std::string& path) {
    std::unique_ptr<HttpRequest> request(service_.fake()->NewHttpRequest(method));
    request->set_url("https://api.example/" + path);
    return request;
  }

  HttpRequest::NotifyCallback Record(PartOutcome* outcome) {
    return [this, outcome](HttpRequest* part) {
      ++outcome->calls;
      outcome->http_code = part->mutable_state()->http_code();
      outcome->status = part->mutable_state()->status();
      part->response()->GetBodyString(&outcome->body).IgnoreError();
      outcome->wrong_account = part->response()->FindHeader("WrongAccount") != nullptr;
      events_.push_back("part");
    };
  }

  // Sends the batch; the outer request once the batch has called back (at once unless the
  // scripted transport holds the attempt), else null.
  HttpRequest* Run(AsyncHttpRequestBatch* batch) {
    outer_ = nullptr;
    batch->ExecuteAsync([this](HttpRequest* request) {
      outer_ = request;
      events_.push_back("batch");
    });
    return outer_;
  }

  void Answer(const std::string& content_type, const std::string& body) {
    service_.fake()->AddAnswer(FakeAnswer{200, {{"Content-Type", content_type}}, body, {}});
  }

  static std::string ResponsePart(const std::string& boundary, const std::string& http) {
    return "--" + boundary + "\r\nContent-ID: <response-x>\r\nContent-Type: application/http\r\n\r\n" +
           http + "\r\n";
  }

  FakeClientService service_{"https://api.example/"};
  Platform platform_;
  SafeCallbackFactory callbacks_;
  std::vector<std::string> events_;
  HttpRequest* outer_ = nullptr;
};

TEST_F(BatchTest, MixedBodyIsEachRequestAsHttpTextBetweenDelimiters) {
  std::unique_ptr<AsyncHttpRequestBatch> batch = NewBatch(AsyncHttpRequestBatch::kMixedBatch);
  std::unique_ptr<HttpRequest> get = NewRequest("GET", "plenko/v2/files/a");
  get->AddHeader("X-A", "1");
  std::unique_ptr<HttpRequest> post = NewRequest("POST", "plenko/v2/files");
  post->AddHeader("Content-Type", "application/json");
  post->set_content_reader(TextReader("{\"t\":1}"));
  batch->AddHttpRequest(std::move(get), nullptr);
  batch->AddHttpRequest(std::move(post), nullptr);
  batch->SetBatchUrl("https://api.example/batch/plenko/v2/");

  Run(batch.get());

  const std::string part_head =
      "--" + kB + "\r\nContent-Type: application/http\r\nContent-Transfer-Encoding: binary\r\n\r\n";
  ASSERT_EQ(service_.fake()->sent().size(), 1u);
  const zarnokapis_client::SentRequest& sent = service_.fake()->sent()[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.url, "https://api.example/batch/plenko/v2/");
  EXPECT_EQ(sent.headers.at("Content-Type"), "multipart/mixed; boundary=\"" + kB + "\"");
  // No line break between a part's body and the next delimiter.
  EXPECT_EQ(sent.body, part_head + "GET https://api.example/plenko/v2/files/a HTTP/1.1\r\nX-A: 1\r\n\r\n" +
                           part_head +
                           "POST https://api.example/plenko/v2/files HTTP/1.1\r\n"
                           "Content-Type: application/json\r\n\r\n{\"t\":1}--" +
                           kB + "--\r\n");
}

TEST_F(BatchTest, EmptyMixedBatchSendsOnlyTheClosingDelimiter) {
  std::unique_ptr<AsyncHttpRequestBatch> batch = NewBatch(AsyncHttpRequestBatch::kMixedBatch);
  Run(batch.get());
  ASSERT_EQ(service_.fake()->sent().size(), 1u);
  EXPECT_EQ(service_.fake()->sent()[0].body, "--" + kB + "--\r\n");
}

TEST_F(BatchTest, PartWhoseAuthorizationFailsSendsOnlyItsPartHeader) {
  FakeCredential credential("token");
  credential.set_authorize_failure(absl::UnauthenticatedError("no token"));
  std::unique_ptr<AsyncHttpRequestBatch> batch = NewBatch(AsyncHttpRequestBatch::kMixedBatch);
  std::unique_ptr<HttpRequest> get = NewRequest("GET", "a");
  get->set_credential(&credential);
  PartOutcome outcome;
  batch->AddHttpRequest(std::move(get), Record(&outcome));
  // The part still takes its answer by position; its own failure stands.
  Answer("multipart/mixed; boundary=r", ResponsePart("r", "HTTP/1.1 200 OK\r\n\r\n") + "--r--\r\n");

  Run(batch.get());

  EXPECT_EQ(service_.fake()->sent()[0].body,
            "--" + kB + "\r\nContent-Type: application/http\r\nContent-Transfer-Encoding: binary\r\n\r\n--" +
                kB + "--\r\n");
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(outcome.status.code(), absl::StatusCode::kUnauthenticated);
}

TEST_F(BatchTest, AnswerIsSplitByPositionAndPartsAnswerBeforeTheBatch) {
  std::unique_ptr<AsyncHttpRequestBatch> batch = NewBatch(AsyncHttpRequestBatch::kMixedBatch);
  PartOutcome first, second;
  batch->AddHttpRequest(NewRequest("GET", "a"), Record(&first));
  batch->AddHttpRequest(NewRequest("GET", "b"), Record(&second));
  Answer("multipart/mixed; boundary=resp",
         ResponsePart("resp", "HTTP/1.1 200 OK\r\nX-R: a\r\n\r\n{\"id\":\"a\"}") +
             ResponsePart("resp", "HTTP/1.1 404 Not Found\r\n\r\nnope") + "--resp--\r\n");

  HttpRequest* outer = Run(batch.get());

  EXPECT_EQ(outer, batch->batch_request());
  EXPECT_EQ(events_, (std::vector<std::string>{"part", "part", "batch"}));
  EXPECT_EQ(first.http_code, 200);
  EXPECT_EQ(first.body, "{\"id\":\"a\"}\r\n");
  EXPECT_TRUE(first.status.ok());
  EXPECT_EQ(second.http_code, 404);
  EXPECT_EQ(second.body, "nope\r\n");
}

// Every way the answer can disappoint ends each part once, never as a success it did not get.
TEST_F(BatchTest, BadAnswersEndThePartsWithFailures) {
  struct Case {
    const char* name;
    std::string content_type;
    std::string body;
    absl::StatusCode first;
    absl::StatusCode second;
  };
  const std::string ok_part = "HTTP/1.1 200 OK\r\n\r\n{}";
  const Case cases[] = {
      {"no boundary", "multipart/mixed", ResponsePart("r", ok_part), absl::StatusCode::kAborted,
       absl::StatusCode::kAborted},
      {"quoted boundary", "multipart/mixed; boundary=\"r\"",
       ResponsePart("r", ok_part) + ResponsePart("r", ok_part) + "--r--\r\n",
       absl::StatusCode::kUnknown, absl::StatusCode::kUnknown},
      {"fewer answers than parts", "multipart/mixed; boundary=r",
       ResponsePart("r", ok_part) + "--r--\r\n", absl::StatusCode::kOk,
       absl::StatusCode::kAborted},
      {"more answers than parts", "multipart/mixed; boundary=r",
       ResponsePart("r", ok_part) + ResponsePart("r", ok_part) + ResponsePart("r", ok_part) +
           "--r--\r\n",
       absl::StatusCode::kOk, absl::StatusCode::kOk},
      {"missing closing delimiter", "multipart/mixed; boundary=r",
       ResponsePart("r", ok_part) + ResponsePart("r", ok_part), absl::StatusCode::kOk,
       absl::StatusCode::kAborted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<AsyncHttpRequestBatch> batch = NewBatch(AsyncHttpRequestBatch::kMixedBatch);
    PartOutcome first, second;
    batch->AddHttpRequest(NewRequest("GET", "a"), Record(&first));
    batch->AddHttpRequest(NewRequest("GET", "b"), Record(&second));
    Answer(c.content_type, c.body);

    ASSERT_NE(Run(batch.get()), nullptr);

    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls, 1);
    EXPECT_EQ(first.status.code(), c.first);
    EXPECT_EQ(second.status.code(), c.second);
  }
}

TEST_F(BatchTest, TransportFailureAbortsEveryPart) {
  std::unique_ptr<AsyncHttpRequestBatch> batch = NewBatch(AsyncHttpRequestBatch::kMixedBatch);
  PartOutcome outcome;
  batch->AddHttpRequest(NewRequest("GET", "a"), Record(&outcome));
  service_.fake()->AddAnswer(FakeAnswer{0, {}, "", absl::UnavailableError("down")});

  HttpRequest* outer = Run(batch.get());

  ASSERT_NE(outer, nullptr);
  EXPECT_EQ(outer->mutable_state()->status().code(), absl::StatusCode::kUnavailable);
  EXPECT_EQ(outcome.status.code(), absl::StatusCode::kAborted);
}

TEST_F(BatchTest, UnauthorizedPartsCauseOneRefresh) {
  struct Case {
    const char* name;
    absl::Status refresh;
    int expected_code;
    bool wrong_account;
    bool notified;
  };
  const Case cases[] = {
      {"refreshed", absl::OkStatus(), 500, false, true},
      {"unavailable", absl::UnavailableError("later"), 500, false, true},
      {"wrong account", absl::InvalidArgumentError("WrongAccount"), 401, true, false},
      {"permission denied", absl::PermissionDeniedError("revoked"), 401, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto delegate = std::make_shared<RecordingPlatformDelegate>();
    platform_.delegate = delegate;
    FakeCredential credential("token");
    credential.QueueRefresh(c.refresh);
    std::unique_ptr<AsyncHttpRequestBatch> batch = NewBatch(AsyncHttpRequestBatch::kMixedBatch);
    PartOutcome first, second;
    for (PartOutcome* outcome : {&first, &second}) {
      std::unique_ptr<HttpRequest> request = NewRequest("GET", "a");
      request->set_credential(&credential);
      batch->AddHttpRequest(std::move(request), Record(outcome));
    }
    const std::string unauthorized = "HTTP/1.1 401 Unauthorized\r\n\r\n";
    Answer("multipart/mixed; boundary=r",
           ResponsePart("r", unauthorized) + ResponsePart("r", unauthorized) + "--r--\r\n");

    Run(batch.get());

    EXPECT_EQ(credential.refresh_count(), 1);
    for (const PartOutcome* outcome : {&first, &second}) {
      EXPECT_EQ(outcome->http_code, c.expected_code);
      EXPECT_EQ(outcome->wrong_account, c.wrong_account);
    }
    EXPECT_EQ(delegate->notices.size(), c.notified ? 1u : 0u);
  }
}

TEST_F(BatchTest, UploadBodyNestsMetadataAndMediaPerPart) {
  service_.fake()->set_hold_async(true);
  std::unique_ptr<AsyncHttpRequestBatch> batch = NewBatch(AsyncHttpRequestBatch::kUploadBatch);
  std::unique_ptr<HttpRequest> with_metadata =
      NewRequest("PUT", "upload/plenko/v2/files/x?uploadType=multipart");
  with_metadata->set_content_reader(TextReader("{\"a\":1}"));
  with_metadata->set_async_content_reader(AsyncText("MEDIA").release());
  std::unique_ptr<HttpRequest> empty_metadata = NewRequest("POST", "upload/plenko/v2/files");
  batch->AddHttpRequest(std::move(with_metadata), nullptr);
  batch->AddHttpRequest(std::move(empty_metadata), nullptr);

  Run(batch.get());

  HttpRequest* outer = batch->batch_request();
  EXPECT_EQ(outer->http_method(), "PUT");
  EXPECT_EQ(outer->url(), "https://api.example/upload/plenko");
  EXPECT_EQ(*outer->FindHeader("x-zarn-upload-protocol"), "batch");
  EXPECT_EQ(*outer->FindHeader("x-zarn-authuser"), "0");
  auto part = [](const std::string& line, int index, const std::string& metadata,
                 const std::string& media) {
    const std::string id = "lj12zto05kr2_" + std::to_string(index);
    return "\r\n--" + kB + "\r\ncontent-type: application/http\r\n\r\n" + line +
           " HTTP/1.1\r\ncontent-type: multipart/related; boundary=" + id +
           "\r\nhost: api.example\r\n\r\n--" + id +
           "\r\ncontent-type: application/json; charset=UTF-8\r\n\r\n" + metadata + "\r\n--" + id +
           "\r\ncontent-transfer-encoding: binary\r\n\r\n" + media + "\r\n--" + id + "--\r\n";
  };
  const std::string expected =
      part("PUT /upload/plenko/v2/files/x?uploadType=multipart", 0, "{\"a\":1}", "MEDIA") +
      part("POST /upload/plenko/v2/files", 1, "{}", "") + "--" + kB + "--\r\n";
  EXPECT_EQ(ReadAll(outer->async_content_reader()), expected);
  EXPECT_EQ(*outer->FindHeader("Content-Length"), std::to_string(expected.size()));
  // The held attempt ends (unanswered) so that the run finishes.
  EXPECT_TRUE(service_.fake()->CompleteHeldAttempt());
  EXPECT_EQ(events_, std::vector<std::string>{"batch"});
}

TEST_F(BatchTest, PartExecutedAloneFails) {
  std::unique_ptr<AsyncHttpRequestBatch> batch = NewBatch(AsyncHttpRequestBatch::kMixedBatch);
  HttpRequest* part = batch->NewPartRequest("GET", nullptr);
  part->set_url("https://api.example/a");
  EXPECT_EQ(part->Execute(),
            absl::InternalError("Elements in batch requests should not be executed individually"));
}

TEST(AsyncCompositeDataReaderTest, ReadsAcrossReadersAndContinuesWhereItStopped) {
  SafeCallbackFactory callbacks;
  std::vector<std::unique_ptr<AsyncDataReader>> owned;
  owned.push_back(AsyncText("abcd"));
  owned.push_back(AsyncText("efghijkl"));
  std::vector<AsyncDataReader*> readers = {owned[0].get(), owned[1].get()};
  zarnokapis_client::AsyncCompositeDataReader composite(readers, std::move(owned), &callbacks);

  char buffer[10];
  int64_t got = -1;
  composite.ReadToBuffer(10, buffer, [&got](int64_t count) { got = count; });
  ASSERT_EQ(got, 10);
  EXPECT_EQ(std::string(buffer, 10), "abcdefghij");
  composite.ReadToBuffer(10, buffer, [&got](int64_t count) { got = count; });
  ASSERT_EQ(got, 2);
  EXPECT_EQ(std::string(buffer, 2), "kl");
  composite.Rewind();
  EXPECT_EQ(ReadAll(&composite), "abcdefghijkl");
}

// A reader that reports a fixed total length.
class LengthOnlyReader : public AsyncDataReader {
 public:
  explicit LengthOnlyReader(int64_t length) : length_(length) {}
  bool error() const override { return false; }
  void ReadToBuffer(int64_t, char*, std::function<void(int64_t)> done) override { done(0); }
  void TotalLengthIfKnown(std::function<void(int64_t)> done) override { done(length_); }
  void Rewind() override {}

 private:
  int64_t length_;
};

TEST(AsyncCompositeDataReaderTest, TotalLengthIsUnknownWhenAnyPartIsUnknown) {
  SafeCallbackFactory callbacks;
  auto total_of = [&callbacks](std::vector<int64_t> lengths) {
    std::vector<std::unique_ptr<AsyncDataReader>> owned;
    std::vector<AsyncDataReader*> readers;
    for (int64_t length : lengths) {
      owned.push_back(std::make_unique<LengthOnlyReader>(length));
      readers.push_back(owned.back().get());
    }
    zarnokapis_client::AsyncCompositeDataReader composite(readers, std::move(owned), &callbacks);
    int64_t total = -2;
    composite.TotalLengthIfKnown([&total](int64_t length) { total = length; });
    return total;
  };
  EXPECT_EQ(total_of({5, 7}), 12);
  EXPECT_EQ(total_of({5, -1, 7}), -1);
}

// A reader that fails after handing out some bytes.
class FailingReader : public DataReader {
 public:
  FailingReader() : DataReader(nullptr) { set_total_length(10); }

 protected:
  int64_t DoReadToBuffer(int64_t, char*) override { return -1; }
};

// A failed source must not read as the end of the data, which would send a cut body as whole.
TEST(AsyncDataReaderAdapterTest, SourceFailureIsANegativeCount) {
  FailingReader failing;
  zarnokapis_client::AsyncDataReaderAdapter<DataReader*> adapter(&failing);
  char buffer[4];
  int64_t got = 0;
  adapter.ReadToBuffer(4, buffer, [&got](int64_t count) { got = count; });
  EXPECT_LT(got, 0);
  EXPECT_TRUE(adapter.error());
}

}  // namespace
}  // namespace ombrel
