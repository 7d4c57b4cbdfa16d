// The direct-JSON store against the fake service over real HTTPS on loopback, through the curl
// client: batches of look-ups, content uploads whose bytes look like the batch's own delimiters,
// a ranged download streamed from its range, and an expired token renewed for a whole batch.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/base/manual_clock_for_test.h"
#include "client/base/manual_task_executor_for_test.h"
#include "client/common/platform.h"
#include "client/plenko_api/curl_test_support_for_test.h"
#include "client/plenko_api/plenko_util_no_combra/chunked_immutable_data.h"
#include "client/plenko_api/plenko_util_no_combra/data_provider.h"
#include "client/plenko_api/plenko_util_no_combra/http_request.h"
#include "client/plenko_api/plenko_util_no_combra/http_response.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/fake_content_cache_for_test.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/plenko_v2_cloud_store_no_combra_impl.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/store_fixture_for_test.h"
#include "client/proto/mutation.pb.h"
#include "dataservice/proto/mutate.pb.h"
#include "dataservice/proto/query.pb.h"
#include "gtest/gtest.h"
#include "testing/condition_wait_for_test.h"
#include "testing/fake_plenko_service/fake_plenko_service_for_test.h"

namespace ombrel::no_combra {
namespace {

class StoreLoopbackTest : public ::testing::Test {
 protected:
  void Start(std::shared_ptr<Credential> credential) {
    options_ = fake_.Options();
    factory_ = std::make_unique<CurlHttpClientFactory>(absl::Seconds(600), false, options_,
                                                       executor_.get(), &throttler_, nullptr,
                                                       nullptr, nullptr, nullptr, &clock_);
    PlenkoV2CloudStoreNoCombraImpl::Params params;
    params.options = &options_;
    params.client_factory = factory_.get();
    params.credential = std::move(credential);
    store_ = std::make_shared<PlenkoV2CloudStoreNoCombraImpl>(std::move(params));
    std::optional<plenko::ds::Status> started;
    store_->Initialize(options::InitializeOptions(), {}, false, &platform_, nullptr, nullptr,
                       executor_, nullptr, [&](plenko::ds::Status status) { started = status; });
    ASSERT_EQ(started, plenko::ds::SUCCESS);
  }
  void Start() { Start(std::make_shared<ScriptedCredential>(fake_.service().access_token())); }

  void TearDown() override {
    if (store_ != nullptr) store_->Shutdown();
  }

  bool PumpUntil(const std::function<bool()>& condition) {
    return PollUntil([&] {
      executor_->RunUntilIdle();
      return condition();
    });
  }

  std::unique_ptr<plenko::ds::ItemQueryResponse> QueryByIds(const std::vector<std::string>& ids) {
    plenko::ds::FindByIdsRequest request;
    for (const std::string& id : ids) request.add_id(id);
    std::unique_ptr<plenko::ds::ItemQueryResponse> answer;
    store_->QueryByIds(request, [&](std::unique_ptr<plenko::ds::ItemQueryResponse> response) {
      answer = std::move(response);
    });
    EXPECT_TRUE(PumpUntil([&] { return answer != nullptr; }));
    return answer;
  }

  // How many HTTP requests of the service's batch path the fake received.
  int BatchRequests() {
    int count = 0;
    for (const auto& request : fake_.service().Requests()) {
      count += request.path.rfind("/batch/", 0) == 0;
    }
    return count;
  }

  testing::FakePlenkoServiceForTest fake_;
  PlenkoApiOptions options_;
  ManualClock clock_;
  std::shared_ptr<ManualTaskExecutor> executor_ = std::make_shared<ManualTaskExecutor>(&clock_);
  FakeBandwidthThrottler throttler_;
  std::unique_ptr<CurlHttpClientFactory> factory_;
  Platform platform_;
  std::shared_ptr<PlenkoV2CloudStoreNoCombraImpl> store_;
};

TEST_F(StoreLoopbackTest, LooksItemsUpInOneBatch) {
  Start();
  const std::string a = fake_.SeedFile("a.txt", "aaa");
  const std::string b = fake_.SeedFile("b.txt", "bbb");
  auto answer = QueryByIds({b, a});
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->status(), plenko::ds::SUCCESS) << answer->error_message();
  ASSERT_EQ(answer->item_size(), 2);
  EXPECT_EQ(answer->item(0).title(), "b.txt");
  EXPECT_EQ(answer->item(1).title(), "a.txt");
  EXPECT_EQ(BatchRequests(), 1);
}

TEST_F(StoreLoopbackTest, ContentThatLooksLikeDelimitersUploadsIntact) {
  Start();
  const std::string first = fake_.SeedFile("one.bin", "old");
  const std::string second = fake_.SeedFile("two.bin", "old");
  const std::vector<std::string> contents = {
      "--batch_00000000000000000000000000000000\r\nContent-Type: application/http\r\n\r\n"
      "DELETE /plenko/v2internal/files/" + second + " HTTP/1.1\r\n\r\n",
      std::string("\r\n--\r\n--batch_\0\xff", 16) + std::string(70000, 'z') + "--\r\n"};
  FakeContentCache cache;
  std::vector<CloudDataSource::BatchContext> batch;
  const std::vector<std::string> ids = {first, second};
  for (size_t i = 0; i < ids.size(); ++i) {
    CloudDataSource::BatchContext context;
    context.item_for_content_upload = std::make_unique<plenko::ds::Item>();
    context.item_for_content_upload->set_id(ids[i]);
    context.item_for_content_upload->set_mime_type("application/octet-stream");
    context.input_stream = cache.AddStream(contents[i]);
    context.entry_size = static_cast<int64_t>(contents[i].size());
    batch.push_back(std::move(context));
  }
  std::optional<std::vector<plenko::ds::MutateItemResponse>> responses;
  store_->BatchMutate(std::move(batch), &cache,
                      [&](std::vector<plenko::ds::MutateItemResponse> answers) {
                        responses = std::move(answers);
                      });
  ASSERT_TRUE(PumpUntil([&] { return responses.has_value(); }));
  ASSERT_EQ(responses->size(), 2u);
  for (size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ((*responses)[i].status(), plenko::ds::SUCCESS) << (*responses)[i].error_message();
    std::optional<testing::FakeItem> stored = fake_.service().GetItem(ids[i]);
    ASSERT_TRUE(stored.has_value());
    // Compared as a flag: a failure must not print 70 kB.
    EXPECT_TRUE(stored->content == contents[i]) << "content " << i << " differs";
  }
  EXPECT_EQ(BatchRequests(), 1);
}

// Collects a streamed download in place.
class GatheringConsumer : public DataConsumer {
 public:
  explicit GatheringConsumer(std::shared_ptr<std::string> file) : file_(std::move(file)) {}
  void OnContentLength(int64_t) override {}
  void AcceptData(uint64_t position, std::unique_ptr<ChunkedImmutableData> data,
                  std::function<void(plenko::ds::Status)> done) override {
    data->ForEachChunk([&](const char* bytes, size_t length) {
      if (file_->size() < position + length) file_->resize(position + length, '.');
      file_->replace(position, length, bytes, length);
      position += length;
      return plenko::ds::SUCCESS;
    });
    done(plenko::ds::SUCCESS);
  }

 private:
  std::shared_ptr<std::string> file_;
};

TEST_F(StoreLoopbackTest, RangedDownloadStreamsFromItsRange) {
  Start();
  std::string content;
  for (int i = 0; i < 20000; ++i) content += std::to_string(i % 10);
  const std::string id = fake_.SeedFile("big.txt", content);
  auto file = std::make_shared<std::string>(100, '.');
  auto request = std::make_unique<HttpRequest>(
      fake_.Origin() + "/plenko/v2internal/files/" + id + "?alt=media", kGet);
  request->SetHeader("Range", "bytes=100-15099");
  request->data_consumer() = std::make_unique<GatheringConsumer>(file);
  std::optional<plenko::ds::Status> status;
  store_->SendRequestForTesting(std::move(request), [&](const HttpResponse& response) {
    status = response.extended_status.status();
  });
  ASSERT_TRUE(PumpUntil([&] { return status.has_value(); }));
  EXPECT_EQ(status, plenko::ds::SUCCESS);
  EXPECT_EQ(file->substr(100), content.substr(100, 15000));
}

TEST_F(StoreLoopbackTest, AnInterruptedResumableUploadGoesOnFromWhatTheServiceHolds) {
  Start();
  const std::string id = fake_.SeedFile("notes.txt", "old");
  plenko::ds::Item item;
  item.set_id(id);
  item.set_mime_type("text/plain");
  std::optional<plenko::ds::Status> got_url;
  std::string session;
  store_->GetResumableUploadUrl(item, MutateItemRequest(),
                                [&](plenko::ds::Status status, std::string url) {
                                  got_url = status;
                                  session = std::move(url);
                                });
  ASSERT_TRUE(PumpUntil([&] { return got_url.has_value(); }));
  ASSERT_EQ(got_url, plenko::ds::SUCCESS);
  const std::string content = "0123456789--batch_";
  // The first part arrives, then the upload is cut off.
  auto first_part = std::make_unique<HttpRequest>(session, kPut);
  first_part->SetHeader("Content-Range", "bytes 0-4/*");
  first_part->body_parts().push_back(std::make_unique<StringProvider>(content.substr(0, 5)));
  std::optional<plenko::ds::Status> sent;
  store_->SendRequestForTesting(std::move(first_part), [&](const HttpResponse& response) {
    sent = response.extended_status.status();
  });
  ASSERT_TRUE(PumpUntil([&] { return sent.has_value(); }));
  std::optional<int64_t> next;
  store_->GetResumableUploadStatus(session, [&](plenko::ds::Status status, int64_t offset) {
    EXPECT_EQ(status, plenko::ds::SUCCESS);
    next = offset;
  });
  ASSERT_TRUE(PumpUntil([&] { return next.has_value(); }));
  ASSERT_EQ(next, 5);
  FakeContentCache cache;
  std::optional<plenko::ds::MutateItemResponse> uploaded;
  store_->ResumableUpload(session, item, *next, static_cast<int64_t>(content.size()) - *next,
                          cache.AddStream(content), &cache,
                          [&](const plenko::ds::MutateItemResponse& response) {
                            uploaded = response;
                          });
  ASSERT_TRUE(PumpUntil([&] { return uploaded.has_value(); }));
  EXPECT_EQ(uploaded->status(), plenko::ds::SUCCESS) << uploaded->error_message();
  std::optional<testing::FakeItem> stored = fake_.service().GetItem(id);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->content, content);
}

TEST_F(StoreLoopbackTest, DownloadContentHandsOnTheAskedRange) {
  Start();
  const std::string content = "abcdefghijklmnopqrstuvwxyz";
  const std::string id = fake_.SeedFile("letters.txt", content);
  std::string received;
  std::optional<plenko::ds::Status> done;
  store_->DownloadContent(
      id, "", 3, 10, static_cast<int64_t>(content.size()), DownloadPriority::kOrdinary, nullptr,
      [&](Buffer buffer) {
        received.append(reinterpret_cast<const char*>(buffer.data()), buffer.size());
        return plenko::ds::SUCCESS;
      },
      [&](plenko::ds::Status status) { done = status; });
  ASSERT_TRUE(PumpUntil([&] { return done.has_value(); }));
  EXPECT_EQ(done, plenko::ds::SUCCESS);
  EXPECT_EQ(received, content.substr(3, 10));
}

TEST_F(StoreLoopbackTest, ExpiredTokenIsRenewedAndTheRequestSentAgain) {
  auto credential = std::make_shared<ScriptedCredential>("stale");
  credential->QueueRenewal(fake_.service().access_token());
  Start(credential);
  std::optional<plenko::ds::Status> status;
  std::string body;
  store_->SendHttpRequest(fake_.Origin() + "/plenko/v2internal/about", kGet, "", "",
                          [&](plenko::ds::Status answer, const std::string& text) {
                            status = answer;
                            body = text;
                          });
  ASSERT_TRUE(PumpUntil([&] { return status.has_value(); }));
  EXPECT_EQ(status, plenko::ds::SUCCESS);
  EXPECT_NE(body.find("rootFolderId"), std::string::npos);
  EXPECT_EQ(credential->renewal_count, 1);
}

TEST_F(StoreLoopbackTest, PartsRefusedForTheirTokenFailForNowAndTheNextBatchIsSigned) {
  auto credential = std::make_shared<ScriptedCredential>("stale");
  credential->QueueRenewal(fake_.service().access_token());
  Start(credential);
  const std::string a = fake_.SeedFile("a.txt", "aaa");
  const std::string b = fake_.SeedFile("b.txt", "bbb");
  auto refused = QueryByIds({a, b});
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->status(), plenko::ds::TEMPORARILY_UNAVAILABLE);
  auto answer = QueryByIds({a, b});
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->status(), plenko::ds::SUCCESS) << answer->error_message();
  EXPECT_EQ(answer->item_size(), 2);
  EXPECT_EQ(credential->renewal_count, 1);
}

}  // namespace
}  // namespace ombrel::no_combra
