// The batch executor over a scripted service: a lone request goes out alone, everything else as a
// batch of the right kind to the right URL, and every callback hears its own request.
#include "client/plenko_api/cloud_request_batch_executor.h"

#include <memory>
#include <string>
#include <vector>

#include "client/base/callbacks.h"
#include "client/plenko_api/batch_test_support_for_test.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

using zarnokapis_client::FakeAnswer;
using zarnokapis_client::HttpRequest;

class CloudRequestBatchExecutorTest : public ::testing::Test {
 protected:
  CloudRequestBatchExecutorTest() {
    options_.set_backend_instance(CUSTOM);
    options_.set_custom_plenko_api_host("https://api.example");
    options_.set_custom_plenko_api_root_path("plenko/v2/");
  }

  std::unique_ptr<HttpRequest> NewRequest(const std::string& method, const std::string& path) {
    std::unique_ptr<HttpRequest> request(service_.fake()->NewHttpRequest(method));
    request->set_url("https://api.example/" + path);
    return request;
  }

  CloudRequestBatchExecutor::Callback Record(const std::string& name) {
    return [this, name](HttpRequest* request) {
      events_.push_back(name);
      requests_.push_back(request);
    };
  }

  PlenkoApiOptions options_;
  FakeClientService service_{"https://api.example/"};
  Platform platform_;
  SafeCallbackFactory callbacks_;
  std::vector<std::string> events_;
  std::vector<HttpRequest*> requests_;
};

TEST_F(CloudRequestBatchExecutorTest, LoneRequestOtherThanPostGoesOutAlone) {
  for (const char* method : {"GET", "PATCH", "PUT", "DELETE"}) {
    SCOPED_TRACE(method);
    events_.clear();
    requests_.clear();
    const size_t sent_before = service_.fake()->sent().size();
    service_.fake()->AddAnswer(FakeAnswer{200, {}, "{}", {}});
    CloudRequestBatchExecutor executor(options_, &service_, &platform_, &callbacks_, nullptr);
    executor.AddRequest(NewRequest(method, "plenko/v2/files/a"), Record("request"));

    executor.Execute(Record("completion"));

    ASSERT_EQ(service_.fake()->sent().size(), sent_before + 1);
    EXPECT_EQ(service_.fake()->sent().back().method, method);
    EXPECT_EQ(service_.fake()->sent().back().url, "https://api.example/plenko/v2/files/a");
    EXPECT_EQ(events_, (std::vector<std::string>{"request", "completion"}));
    ASSERT_EQ(requests_.size(), 2u);
    EXPECT_EQ(requests_[0], requests_[1]);
  }
}

TEST_F(CloudRequestBatchExecutorTest, LoneServiceRequestGoesOutAlone) {
  service_.fake()->AddAnswer(FakeAnswer{200, {}, "{}", {}});
  CloudRequestBatchExecutor executor(options_, &service_, &platform_, &callbacks_, nullptr);
  executor.AddRequest(std::make_unique<FakeClientServiceRequest>(&service_, "GET", "about"),
                      Record("request"));

  executor.Execute(Record("completion"));

  ASSERT_EQ(service_.fake()->sent().size(), 1u);
  EXPECT_EQ(service_.fake()->sent()[0].url, "https://api.example/about");
  EXPECT_EQ(events_, (std::vector<std::string>{"request", "completion"}));
}

TEST_F(CloudRequestBatchExecutorTest, LonePostGoesOutAsAMixedBatchToTheBatchUrl) {
  service_.fake()->AddAnswer(FakeAnswer{
      200, {{"Content-Type", "multipart/mixed; boundary=r"}},
      "--r\r\nContent-Type: application/http\r\n\r\nHTTP/1.1 200 OK\r\n\r\n{}\r\n--r--\r\n", {}});
  CloudRequestBatchExecutor executor(options_, &service_, &platform_, &callbacks_, nullptr);
  executor.AddRequest(NewRequest("POST", "plenko/v2/files"), Record("request"));

  executor.Execute(Record("completion"));

  ASSERT_EQ(service_.fake()->sent().size(), 1u);
  EXPECT_EQ(service_.fake()->sent()[0].method, "POST");
  EXPECT_EQ(service_.fake()->sent()[0].url, "https://api.example/batch/plenko/v2/");
  EXPECT_EQ(events_, (std::vector<std::string>{"request", "completion"}));
  ASSERT_EQ(requests_.size(), 2u);
  EXPECT_EQ(requests_[1]->url(), "https://api.example/batch/plenko/v2/");
}

TEST_F(CloudRequestBatchExecutorTest, AsynchronousContentMakesAnUploadBatch) {
  service_.fake()->set_hold_async(true);
  CloudRequestBatchExecutor executor(options_, &service_, &platform_, &callbacks_, nullptr);
  std::unique_ptr<HttpRequest> upload = NewRequest("PUT", "upload/plenko/v2/files/a");
  upload->set_async_content_reader(
      new zarnokapis_client::AsyncDataReaderAdapter<std::unique_ptr<zarnokapis_client::DataReader>>(
          std::unique_ptr<zarnokapis_client::DataReader>(
              zarnokapis_client::NewInMemoryDataReader(new std::string("bytes")))));
  executor.AddRequest(std::move(upload), Record("upload"));
  executor.AddRequest(NewRequest("GET", "plenko/v2/files/b"), Record("get"));

  executor.Execute(Record("completion"));
  ASSERT_TRUE(service_.fake()->CompleteHeldAttempt());

  ASSERT_EQ(service_.fake()->sent().size(), 1u);
  EXPECT_EQ(service_.fake()->sent()[0].method, "PUT");
  EXPECT_EQ(service_.fake()->sent()[0].url, "https://api.example/upload/plenko");
  // No scripted answer: the batch fails and both parts end, before the completion.
  EXPECT_EQ(events_, (std::vector<std::string>{"upload", "get", "completion"}));
}

TEST_F(CloudRequestBatchExecutorTest, NothingQueuedSendsAnEmptyMixedBatch) {
  CloudRequestBatchExecutor executor(options_, &service_, &platform_, &callbacks_, nullptr);
  executor.Execute(Record("completion"));
  ASSERT_EQ(service_.fake()->sent().size(), 1u);
  EXPECT_EQ(service_.fake()->sent()[0].body,
            "--" + std::string(zarnokapis_client::AsyncHttpRequestBatch::kBoundary) + "--\r\n");
  EXPECT_EQ(events_, std::vector<std::string>{"completion"});
}

// The cloud store hands the executor to its completion callback, which destroys it while the
// request it reports on is still calling back.
TEST_F(CloudRequestBatchExecutorTest, CompletionMayDestroyTheExecutor) {
  for (const char* method : {"GET", "POST"}) {
    SCOPED_TRACE(method);
    service_.fake()->AddAnswer(FakeAnswer{
        200, {{"Content-Type", "multipart/mixed; boundary=r"}},
        "--r\r\nContent-Type: application/http\r\n\r\nHTTP/1.1 200 OK\r\n\r\n{}\r\n--r--\r\n", {}});
    auto* executor =
        new CloudRequestBatchExecutor(options_, &service_, &platform_, &callbacks_, nullptr);
    int answered = 0;
    executor->AddRequest(NewRequest(method, "plenko/v2/files"),
                         [&answered](HttpRequest*) { ++answered; });
    bool completed = false;
    executor->Execute([executor, &completed](HttpRequest*) {
      completed = true;
      delete executor;
    });
    EXPECT_TRUE(completed);
    EXPECT_EQ(answered, 1);
  }
}

}  // namespace
}  // namespace ombrel
