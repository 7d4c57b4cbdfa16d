// Tests of item queries by id over a scripted transport: which gets go on the wire (alone or in
// batches of at most 100), the items and status of the one response, and silence after shutdown.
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
#include "dataservice/proto/query.pb.h"
#include "fs/core/fake_credential.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "thread/executor.h"

namespace ombrel {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using zarnokapis_client::FakeAnswer;

// One answer of the service: HTTP code and JSON body.
struct Reply {
  int code;
  std::string body;
};

std::string FileJson(const std::string& id) {
  return R"({"id":")" + id + R"(","title":"t-)" + id + R"(","mimeType":"text/plain"})";
}

const Reply kNotFound = {
    404, R"({"error":{"code":404,"message":"File not found: x","errors":[{"reason":"notFound",)"
         R"("message":"File not found: x"}]}})"};

// A batched answer whose parts are `replies`, in order.
FakeAnswer BatchAnswer(const std::vector<Reply>& replies) {
  std::string body;
  for (const Reply& reply : replies) {
    body += "--r\r\nContent-Type: application/http\r\n\r\nHTTP/1.1 " + std::to_string(reply.code) +
            (reply.code == 200 ? " OK" : " Error") +
            "\r\nContent-Type: application/json\r\n\r\n" + reply.body + "\r\n";
  }
  return {200, {{"Content-Type", "multipart/mixed; boundary=r"}}, body + "--r--\r\n", {}};
}

FakeAnswer LoneAnswer(const Reply& reply) {
  return {reply.code, {{"Content-Type", "application/json"}}, reply.body, {}};
}

class PlenkoV2CloudStoreByIdQueryTest : public ::testing::Test {
 protected:
  PlenkoV2CloudStoreByIdQueryTest() {
    transport_options_.set_executor(&callbacks_);
    // Batch parts are settled and then cleared in one go, so their completions run inline.
    transport_options_.set_callback_executor(thread::GetInlineExecutor());
    auto transport = std::make_unique<zarnokapis_client::FakeHttpTransport>(transport_options_);
    transport_ = transport.get();
    store_ = std::make_shared<PlenkoV2CloudStoreImpl>(
        PlenkoApiOptions(), std::make_unique<zarnokapis_client::HttpTransportLayerConfig>(),
        std::move(transport), std::make_shared<FakeCredential>("token"), nullptr);
    store_->SetMetricsDelegate(&metrics_);
    options_.set_use_shared_plenkos_api(true);
    store_->Initialize(options_, {}, false, nullptr, nullptr, nullptr, executor_, nullptr,
                       [](plenko::ds::Status) {});
  }

  void RunAll() {
    for (int round = 0; round < 20; ++round) {
      executor_->RunAll();
      callbacks_.RunAll();
    }
  }

  // Queries `ids`; the response the callback heard, if any. `calls` counts the answers.
  std::optional<plenko::ds::ItemQueryResponse> Query(const std::vector<std::string>& ids,
                                                     int* calls = nullptr) {
    plenko::ds::FindByIdsRequest request;
    for (const std::string& id : ids) request.add_id(id);
    std::optional<plenko::ds::ItemQueryResponse> heard;
    store_->QueryByIds(request,
                       [&heard, calls](std::unique_ptr<plenko::ds::ItemQueryResponse> response) {
                         heard = *response;
                         if (calls != nullptr) ++*calls;
                       });
    RunAll();
    return heard;
  }

  static std::vector<std::string> ItemIds(const plenko::ds::ItemQueryResponse& response) {
    std::vector<std::string> ids;
    for (const plenko::ds::Item& item : response.item()) ids.push_back(item.id());
    return ids;
  }

  zarnokapis_client::QueueingExecutor callbacks_;
  zarnokapis_client::HttpTransportOptions transport_options_;
  zarnokapis_client::FakeHttpTransport* transport_;
  options::InitializeOptions options_;
  std::shared_ptr<ManualExecutor> executor_ = std::make_shared<ManualExecutor>();
  RecordingMetricsDelegate metrics_;
  std::shared_ptr<PlenkoV2CloudStoreImpl> store_;
};

struct ByIdCase {
  const char* name;
  std::vector<std::string> ids;
  std::vector<FakeAnswer> answers;
  plenko::ds::Status status;
  std::vector<std::string> item_ids;
  // The method and a part of the URL of each request sent, in order.
  std::vector<std::pair<std::string, std::string>> sent;
};

TEST_F(PlenkoV2CloudStoreByIdQueryTest, AnswersWithTheItemsFound) {
  const std::vector<ByIdCase> cases = {
      {"one found, id escaped in the path",
       {"a/b"},
       {LoneAnswer({200, FileJson("a/b")})},
       plenko::ds::SUCCESS,
       {"a/b"},
       {{"GET", "/files/a%2Fb?"}}},
      {"one missing takes the failure", {"x"}, {LoneAnswer(kNotFound)}, plenko::ds::UNAVAILABLE_RESOURCE, {},
       {{"GET", "/files/x?"}}},
      {"missing among several is left out",
       {"x", "f2"},
       {BatchAnswer({kNotFound, {200, FileJson("f2")}})},
       plenko::ds::SUCCESS,
       {"f2"},
       {{"POST", "/batch/"}}},
      {"a batch lost in transport leaves every id out",
       {"f1", "f2"},
       {{0, {}, "", absl::UnavailableError("down")}},
       plenko::ds::SUCCESS,
       {},
       {{"POST", "/batch/"}}},
      {"local ids are never asked", {"local-1", "local-22"}, {}, plenko::ds::SUCCESS, {}, {}},
      {"a shorter id is not local",
       {"local-1", "local"},
       {LoneAnswer({200, FileJson("local")})},
       plenko::ds::SUCCESS,
       {"local"},
       {{"GET", "/files/local?"}}},
      {"a shared store's root comes from the shared-store get",
       {"d1"},
       {LoneAnswer({200, R"({"id":"d1","plenkoId":"d1","title":"file view"})"}),
        LoneAnswer({200, R"({"id":"d1","name":"Team"})"})},
       plenko::ds::SUCCESS,
       {"d1"},
       {{"GET", "/files/d1?"}, {"GET", "/plenkos/d1?"}}},
  };
  for (const ByIdCase& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t sent_before = transport_->sent().size();
    for (const FakeAnswer& answer : c.answers) transport_->AddAnswer(answer);
    const auto response = Query(c.ids);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status(), c.status) << response->error_message();
    EXPECT_THAT(ItemIds(*response), ElementsAreArray(c.item_ids));
    ASSERT_EQ(transport_->sent().size() - sent_before, c.sent.size());
    for (size_t i = 0; i < c.sent.size(); ++i) {
      EXPECT_EQ(transport_->sent()[sent_before + i].method, c.sent[i].first);
      EXPECT_THAT(transport_->sent()[sent_before + i].url, HasSubstr(c.sent[i].second));
    }
  }
}

TEST_F(PlenkoV2CloudStoreByIdQueryTest, SingleFailureMessageAndSharedStoreItem) {
  transport_->AddAnswer(LoneAnswer(kNotFound));
  auto response = Query({"x"});
  ASSERT_TRUE(response.has_value());
  EXPECT_THAT(response->error_message(), HasSubstr("File not found"));

  transport_->AddAnswer(LoneAnswer({200, R"({"id":"d1","plenkoId":"d1","title":"file view"})"}));
  transport_->AddAnswer(LoneAnswer({200, R"({"id":"d1","name":"Team"})"}));
  response = Query({"d1"});
  ASSERT_TRUE(response.has_value());
  ASSERT_EQ(response->item_size(), 1);
  EXPECT_EQ(response->item(0).team_plenko_id(), "d1");
  EXPECT_EQ(response->item(0).mime_type(), "application/vnd.zarnok-apps.folder");
  EXPECT_EQ(response->item(0).title(), "Team");
}

TEST_F(PlenkoV2CloudStoreByIdQueryTest, ResourceKeyOfTheRequestedIdGoesInTheHeader) {
  struct KeyCase {
    const char* name;
    std::vector<std::pair<std::string, std::optional<std::string>>> linked;
    std::optional<std::string> header;
  };
  const std::vector<KeyCase> cases = {
      {"an empty key is passed over for the next", {{"f1", ""}, {"f1", "k2"}}, "f1/k2;"},
      {"entries without a key are skipped", {{"f1", std::nullopt}, {"f1", "k3"}}, "f1/k3;"},
      {"keys of other items are not sent", {{"g", "k"}}, std::nullopt},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    plenko::ds::FindByIdsRequest request;
    request.add_id("f1");
    for (const auto& [id, key] : c.linked) {
      plenko_storage::AuthorizedItemId* linked = request.add_authorized_item_id();
      linked->set_id(id);
      if (key.has_value()) linked->set_resource_key(*key);
    }
    transport_->AddAnswer(LoneAnswer({200, FileJson("f1")}));
    int calls = 0;
    store_->QueryByIds(request,
                       [&calls](std::unique_ptr<plenko::ds::ItemQueryResponse>) { ++calls; });
    RunAll();
    EXPECT_EQ(calls, 1);
    const auto& headers = transport_->sent().back().headers;
    const auto found = headers.find("X-Zarn-Plenko-Resource-Keys");
    if (c.header.has_value()) {
      ASSERT_NE(found, headers.end());
      EXPECT_EQ(found->second, *c.header);
    } else {
      EXPECT_EQ(found, headers.end());
    }
  }
}

TEST_F(PlenkoV2CloudStoreByIdQueryTest, ManyIdsGoInBatchesOfAHundred) {
  std::vector<std::string> ids;
  for (int i = 0; i < 250; ++i) ids.push_back("f" + std::to_string(i));
  for (size_t start : {0, 100, 200}) {
    std::vector<Reply> replies;
    for (size_t i = start; i < std::min<size_t>(start + 100, ids.size()); ++i) {
      replies.push_back({200, FileJson(ids[i])});
    }
    transport_->AddAnswer(BatchAnswer(replies));
  }
  const auto response = Query(ids);
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->status(), plenko::ds::SUCCESS);
  EXPECT_THAT(ItemIds(*response), ElementsAreArray(ids));
  ASSERT_EQ(transport_->sent().size(), 3u);
  const std::vector<std::pair<std::string, int>> first_and_count = {
      {"f0", 100}, {"f100", 100}, {"f200", 50}};
  for (size_t b = 0; b < 3; ++b) {
    const std::string& body = transport_->sent()[b].body;
    int gets = 0;
    for (size_t at = body.find("GET "); at != std::string::npos; at = body.find("GET ", at + 1)) {
      ++gets;
    }
    EXPECT_EQ(gets, first_and_count[b].second);
    EXPECT_THAT(body, HasSubstr("/files/" + first_and_count[b].first + "?"));
  }
}

TEST_F(PlenkoV2CloudStoreByIdQueryTest, ShutdownWhileOutstandingAnswersNothing) {
  transport_->set_hold_async(true);
  int calls = 0;
  Query({"f1", "f2"}, &calls);
  store_->Shutdown();
  RunAll();
  transport_->AddAnswer(BatchAnswer({{200, FileJson("f1")}, {200, FileJson("f2")}}));
  transport_->CompleteHeldAttempt();
  RunAll();
  EXPECT_EQ(calls, 0);
  // Nothing is sent after shutdown either.
  Query({"f3"}, &calls);
  EXPECT_EQ(calls, 0);
  EXPECT_LE(transport_->sent().size(), 1u);
}

}  // namespace
}  // namespace ombrel
