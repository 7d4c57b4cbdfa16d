// The direct-JSON store's request road: held requests, headers and where the bearer token may go,
// request bodies, the retry after an expired token, access-token failures, streamed answers and
// their ranges, trace decorations, shutdown answering every request, and refused headers.
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/base/log_capture_for_test.h"
#include "client/plenko_api/plenko_util_no_combra/chunked_immutable_data.h"
#include "client/plenko_api/plenko_util_no_combra/data_provider.h"
#include "client/plenko_api/plenko_util_no_combra/http_request.h"
#include "client/plenko_api/plenko_util_no_combra/http_response.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/store_fixture_for_test.h"
#include "client/plenko_api/side_stores/side_service_hosts.h"
#include "client/proto_util/vispel_trace.h"
#include "dataservice/proto/item_suggest.pb.h"
#include "dataservice/proto/query.pb.h"
#include "dataservice/proto/suggest.pb.h"
#include "gtest/gtest.h"

namespace ombrel::no_combra {
namespace {

using Answer = FakeCurlApi::Answer;

class PipelineTest : public StoreFixture {
 protected:
  PipelineTest() { shutdown_stores_ = true; }
};

TEST_F(PipelineTest, RequestsBeforeInitializeLeaveInArrivalOrderAtInitialize) {
  MakeStore();
  auto first = Send("https://api.test/plenko/v2/about");
  auto second = Send("https://api.test/plenko/v2/files/a");
  EXPECT_TRUE(exchanges().empty());
  Initialize();
  ASSERT_EQ(exchanges().size(), 2u);
  EXPECT_EQ(exchanges()[0].context.url, "https://api.test/plenko/v2/about");
  EXPECT_EQ(exchanges()[1].context.url, "https://api.test/plenko/v2/files/a");
  client().Respond(1, Reply(200, "{}"));
  EXPECT_EQ(second->status, plenko::ds::SUCCESS);
  EXPECT_EQ(second->body, "{}");
  EXPECT_FALSE(first->status.has_value());
}

TEST_F(PipelineTest, HeadersInOrderWithTheTokenOnlyForOwnOrigins) {
  struct Case {
    const char* name;
    std::string host;
    std::string token;
    std::string url;
    bool authorized;
  };
  const std::vector<Case> cases = {
      {"own origin", "https://api.test", "tok-1", "https://api.test/plenko/v2/about", true},
      {"no credential", "https://api.test", "", "https://api.test/plenko/v2/about", false},
      {"foreign host", "https://api.test", "tok-1", "https://api.test.evil/plenko/v2/about", false},
      {"plain http custom host", "http://api.test", "tok-1", "http://api.test/plenko/v2/about",
       false},
      {"loopback custom host", "https://127.0.0.1:8443", "tok-1",
       "https://127.0.0.1:8443/plenko/v2/about", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    api_options_.set_custom_plenko_api_host(c.host);
    // Without a credential the store signs nothing.
    credential_ = c.token.empty() ? nullptr : std::make_shared<ScriptedCredential>(c.token);
    MakeInitializedStore();
    store_->SetTestIdProvider([] { return 7; });
    Send(c.url);
    ASSERT_EQ(exchanges().size(), 1u);
    std::vector<std::string> names;
    for (const auto& header : exchanges()[0].context.headers) names.push_back(header.first);
    std::vector<std::string> expected = {"Host", "Authorization", "User-Agent", "--x-test-id"};
    if (!c.authorized) expected.erase(expected.begin() + 1);
    EXPECT_EQ(names, expected);
    EXPECT_EQ(HeaderOf(0, "Host"), c.url.substr(c.url.find("://") + 3,
                                                c.url.find('/', c.url.find("://") + 3) -
                                                    c.url.find("://") - 3));
    if (c.authorized) {
      EXPECT_EQ(HeaderOf(0, "Authorization"), "Bearer " + c.token);
    }
    EXPECT_EQ(HeaderOf(0, "--x-test-id"), "7");
  }
}

TEST_F(PipelineTest, PostBodyIsSentWithItsLengthAndGetBodyIsDropped) {
  MakeInitializedStore();
  Send("https://api.test/plenko/v2/files", kPost, "{\"title\":\"a\"}");
  ASSERT_EQ(exchanges().size(), 1u);
  EXPECT_EQ(exchanges()[0].context.method, kPost);
  EXPECT_TRUE(exchanges()[0].context.has_async_body);
  EXPECT_EQ(exchanges()[0].context.content_length, 13);
  EXPECT_EQ(HeaderOf(0, "Content-Length"), "13");
  EXPECT_EQ(HeaderOf(0, "Content-Type"), "application/json");
  EXPECT_EQ(client().ReadAsyncRequestBody(0, 4), "{\"title\":\"a\"}");

  Send("https://api.test/plenko/v2/files", kGet, "not allowed");
  ASSERT_EQ(exchanges().size(), 2u);
  EXPECT_FALSE(exchanges()[1].context.has_async_body);
  EXPECT_FALSE(HeaderOf(1, "Content-Length").has_value());
  EXPECT_EQ(checks_.codes.size(), 1u);
}

// A body source whose bytes grew after it reported its size, as a cached file being appended to.
class GrowingProvider : public DataProvider {
 public:
  void GetSize(SizeCallback callback) override { callback(5); }
  void GetData(uint64_t offset, size_t length, char* destination, DataCallback callback) override {
    const std::string grown = "0123456789";
    const size_t count = offset >= grown.size() ? 0 : std::min(length, grown.size() - offset);
    grown.copy(destination, count, offset);
    callback(plenko::ds::SUCCESS, count);
  }
};

// A body source that fails on its second piece.
class FailingProvider : public DataProvider {
 public:
  void GetSize(SizeCallback callback) override { callback(8); }
  void GetData(uint64_t offset, size_t length, char* destination, DataCallback callback) override {
    if (offset > 0) {
      callback(plenko::ds::DATABASE_IO_ERROR, 0);
      return;
    }
    std::string(length, 'x').copy(destination, length);
    callback(plenko::ds::SUCCESS, length);
  }
};

TEST_F(PipelineTest, BodyIsClippedToTheSizeItsSourceReported) {
  MakeInitializedStore();
  auto request = std::make_unique<HttpRequest>("https://api.test/upload/plenko/v2/files", kPut);
  request->body_parts().push_back(std::make_unique<GrowingProvider>());
  store_->SendRequestForTesting(std::move(request), nullptr);
  ASSERT_EQ(exchanges().size(), 1u);
  EXPECT_EQ(exchanges()[0].context.content_length, 5);
  EXPECT_EQ(client().ReadAsyncRequestBody(0, 3), "01234");
}

TEST_F(PipelineTest, FailingBodySourceFailsTheRequestWithItsStatus) {
  MakeInitializedStore();
  auto request = std::make_unique<HttpRequest>("https://api.test/upload/plenko/v2/files", kPut);
  request->body_parts().push_back(std::make_unique<FailingProvider>());
  std::optional<plenko::ds::Status> status;
  store_->SendRequestForTesting(std::move(request), [&](const HttpResponse& response) {
    status = response.extended_status.status();
  });
  EXPECT_EQ(client().ReadAsyncRequestBody(0, 4), std::nullopt);
  client().Respond(0, Reply(0, "", {}, {}, plenko::ds::NETWORK_TRANSPORT_ERROR));
  EXPECT_EQ(status, plenko::ds::DATABASE_IO_ERROR);
}

TEST_F(PipelineTest, ExpiredTokenIsRenewedAndTheRequestRetriedAtMostTwice) {
  struct Case {
    const char* name;
    std::vector<int> codes;
    plenko::ds::Status status;
    std::vector<std::string> tokens_sent;
  };
  const std::vector<Case> cases = {
      {"renewed once", {401, 200}, plenko::ds::SUCCESS, {"tok-1", "tok-2"}},
      {"renewed twice", {401, 401, 200}, plenko::ds::SUCCESS, {"tok-1", "tok-2", "tok-3"}},
      {"third refusal answered", {401, 401, 401}, plenko::ds::AUTH_ERROR,
       {"tok-1", "tok-2", "tok-3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    credential_ = std::make_shared<ScriptedCredential>("tok-1");
    credential_->QueueRenewal("tok-2");
    credential_->QueueRenewal("tok-3");
    MakeInitializedStore();
    auto outcome = Send("https://api.test/plenko/v2/about");
    for (size_t i = 0; i < c.codes.size(); ++i) {
      ASSERT_EQ(exchanges().size(), i + 1);
      EXPECT_FALSE(outcome->status.has_value());
      client().Respond(i, Reply(c.codes[i], "{}"));
    }
    EXPECT_EQ(exchanges().size(), c.codes.size());
    EXPECT_EQ(outcome->status, c.status);
    for (size_t i = 0; i < c.tokens_sent.size(); ++i) {
      EXPECT_EQ(HeaderOf(i, "Authorization"), "Bearer " + c.tokens_sent[i]);
    }
  }
}

TEST_F(PipelineTest, UnauthorizedUploadStatusIsNotFoundWithoutRetry) {
  MakeInitializedStore();
  auto request = std::make_unique<HttpRequest>("https://api.test/upload/plenko/v2/files?id=1", kPut);
  request->set_map_401_to_404(true);
  std::optional<plenko::ds::Status> status;
  store_->SendRequestForTesting(std::move(request), [&](const HttpResponse& response) {
    status = response.extended_status.status();
  });
  client().Respond(0, Reply(401, ""));
  EXPECT_EQ(exchanges().size(), 1u);
  EXPECT_EQ(status, plenko::ds::UNAVAILABLE_RESOURCE);
  EXPECT_EQ(credential_->renewal_count, 0);
}

TEST_F(PipelineTest, AccessTokenFailureAnswersWithoutAnExchange) {
  const std::vector<std::pair<plenko::ds::Status, plenko::ds::Status>> cases = {
      {plenko::ds::CANCELLED, plenko::ds::AUTH_ERROR},
      {plenko::ds::AUTH_ERROR, plenko::ds::AUTH_ERROR},
      {plenko::ds::UNAVAILABLE_WHILE_OFFLINE, plenko::ds::TEMPORARILY_UNAVAILABLE},
  };
  for (const auto& [failure, answered] : cases) {
    SCOPED_TRACE(plenko::ds::Status_Name(failure));
    credential_ = std::make_shared<ScriptedCredential>("");
    credential_->set_expires_at(absl::InfinitePast());
    credential_->QueueFailure(failure);
    MakeInitializedStore();
    auto outcome = Send("https://api.test/plenko/v2/about");
    EXPECT_TRUE(exchanges().empty());
    EXPECT_EQ(outcome->status, answered);
  }
}

// Records what a streamed answer delivered, and where.
class RecordingConsumer : public DataConsumer {
 public:
  struct Record {
    std::vector<uint64_t> positions;
    std::string bytes;
    int64_t length = -1;
  };
  explicit RecordingConsumer(std::shared_ptr<Record> record) : record_(std::move(record)) {}
  void OnContentLength(int64_t length) override { record_->length = length; }
  void AcceptData(uint64_t position, std::unique_ptr<ChunkedImmutableData> data,
                  std::function<void(plenko::ds::Status)> done) override {
    record_->positions.push_back(position);
    data->ForEachChunk([this](const char* bytes, size_t length) {
      record_->bytes.append(bytes, length);
      return plenko::ds::SUCCESS;
    });
    done(plenko::ds::SUCCESS);
  }

 private:
  std::shared_ptr<Record> record_;
};

TEST_F(PipelineTest, StreamedAnswersStartWhereTheirRangeSaysAndMustBeWhole) {
  struct Case {
    const char* name;
    Answer answer;
    plenko::ds::Status status;
    std::vector<uint64_t> positions;
    std::string streamed;
  };
  const std::vector<Case> cases = {
      {"whole answer", Reply(200, "abcdef", {}, {2, 4}), plenko::ds::SUCCESS, {0, 2, 4}, "abcdef"},
      {"range in lower case", Reply(206, "abcdef", {{"content-range", "bytes 1000-1005/5000"}}, {3}),
       plenko::ds::SUCCESS,
       {1000, 1003},
       "abcdef"},
      {"partial answer without a range", Reply(206, "abcdef"), plenko::ds::PLENKO_CLOUD_STORE_ERROR,
       {}, ""},
      {"unreadable range", Reply(206, "abcdef", {{"Content-Range", "bytes */5000"}}),
       plenko::ds::PLENKO_CLOUD_STORE_ERROR, {}, ""},
      {"range ended early", Reply(206, "abcdef", {{"Content-Range", "bytes 100-199/5000"}}),
       plenko::ds::TEMPORARILY_UNAVAILABLE, {100}, "abcdef"},
      {"error body is collected, not streamed", Reply(404, "{\"error\":{}}"),
       plenko::ds::UNAVAILABLE_RESOURCE, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeInitializedStore();
    auto record = std::make_shared<RecordingConsumer::Record>();
    auto request = std::make_unique<HttpRequest>("https://api.test/plenko/v2/files/a?alt=media", kGet);
    request->data_consumer() = std::make_unique<RecordingConsumer>(record);
    std::optional<plenko::ds::Status> status;
    store_->SendRequestForTesting(std::move(request), [&](const HttpResponse& response) {
      status = response.extended_status.status();
    });
    client().Respond(0, c.answer);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(record->positions, c.positions);
    EXPECT_EQ(record->bytes, c.streamed);
  }
}

TEST_F(PipelineTest, TraceParametersOnlyForWholeMatchesWithSomeoneToTrace) {
  struct Case {
    const char* name;
    std::string regex;
    std::string token;
    std::string email;
    std::string expected_url;
  };
  const std::string url = "https://api.test/plenko/v2/about";
  const std::vector<Case> cases = {
      {"token wins", ".*/about", "t k", "me@x", url + "?trace=token%3at%20k&trace.deb="},
      {"email", ".*/about", "", "me@x", url + "?trace=email%3ame%40x&trace.deb="},
      {"nobody to trace", ".*/about", "", "", url},
      {"partial match", "about", "tk", "", url},
      {"bad pattern", "(", "tk", "", url},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    init_options_.mutable_plenko_api_options()->set_combra_trace_regex(c.regex);
    init_options_.mutable_plenko_api_options()->set_combra_trace_token(c.token);
    init_options_.mutable_plenko_api_options()->set_combra_trace_email(c.email);
    MakeInitializedStore();
    Send(url);
    ASSERT_EQ(exchanges().size(), 1u);
    EXPECT_EQ(exchanges()[0].context.url.substr(0, c.expected_url.size()), c.expected_url);
    if (c.expected_url == url) {
      EXPECT_EQ(exchanges()[0].context.url, url);
    }
  }
}

TEST_F(PipelineTest, ContextTraceHeaderIsAddedOnlyWhenMatchedAndAbsent) {
  init_options_.mutable_plenko_api_options()->set_vispel_trace_regex(".*/files/.*");
  MakeInitializedStore();
  Send("https://api.test/plenko/v2/files/a");
  Send("https://api.test/plenko/v2/about");
  auto own = std::make_unique<HttpRequest>("https://api.test/plenko/v2/files/b", kGet);
  own->SetHeader(kVispelTraceInfoHeader, "mine");
  store_->SendRequestForTesting(std::move(own), nullptr);
  ASSERT_EQ(exchanges().size(), 3u);
  ASSERT_TRUE(HeaderOf(0, kVispelTraceInfoHeader).has_value());
  EXPECT_EQ(HeaderOf(0, kVispelTraceInfoHeader)->size(), 43u);
  EXPECT_FALSE(HeaderOf(1, kVispelTraceInfoHeader).has_value());
  int count = 0;
  for (const auto& header : exchanges()[2].context.headers) {
    if (header.first == kVispelTraceInfoHeader) {
      ++count;
      EXPECT_EQ(header.second, "mine");
    }
  }
  EXPECT_EQ(count, 1);
}

TEST_F(PipelineTest, ShutdownAnswersEveryRequestCancelled) {
  MakeStore();
  Initialize();
  auto in_flight = Send("https://api.test/plenko/v2/about");
  bool listener_ran = false;
  store_->AddShutdownListener([&] { listener_ran = true; });
  store_->Shutdown();
  EXPECT_EQ(in_flight->status, plenko::ds::CANCELLED);
  EXPECT_TRUE(listener_ran);
  auto after = Send("https://api.test/plenko/v2/about");
  EXPECT_EQ(after->status, plenko::ds::CANCELLED);
}

TEST_F(PipelineTest, RequestsHeldBeforeInitializeAreAnsweredAtShutdown) {
  MakeStore();
  auto held = Send("https://api.test/plenko/v2/about");
  store_->Shutdown();
  EXPECT_EQ(held->status, plenko::ds::CANCELLED);
}

TEST_F(PipelineTest, ShutdownFromAnotherThreadIsPostedToTheStoreThread) {
  MakeInitializedStore();
  auto in_flight = Send("https://api.test/plenko/v2/about");
  bool listener_ran = false;
  store_->AddShutdownListener([&] { listener_ran = true; });
  std::thread([this] { store_->Shutdown(); }).join();
  EXPECT_FALSE(listener_ran);
  EXPECT_FALSE(in_flight->status.has_value());
  executor_->RunUntilIdle();
  EXPECT_TRUE(listener_ran);
  EXPECT_EQ(in_flight->status, plenko::ds::CANCELLED);
}

TEST_F(PipelineTest, PlainRequestFromAnotherThreadIsSentFromTheStoreThread) {
  MakeInitializedStore();
  std::shared_ptr<Outcome> outcome;
  std::thread([&] { outcome = Send("https://api.test/plenko/v2/about"); }).join();
  EXPECT_TRUE(exchanges().empty());
  executor_->RunUntilIdle();
  ASSERT_EQ(exchanges().size(), 1u);
  client().Respond(0, Reply(200, "{}"));
  EXPECT_EQ(outcome->status, plenko::ds::SUCCESS);
}

TEST_F(PipelineTest, UnsafeHeaderValueKeepsTheRequestFromLeaving) {
  MakeInitializedStore();
  auto request = std::make_unique<HttpRequest>("https://api.test/plenko/v2/files/a", kGet);
  request->SetHeader("If-Match", "\"etag\"\r\nX-Forged: 1");
  std::optional<plenko::ds::Status> status;
  store_->SendRequestForTesting(std::move(request), [&](const HttpResponse& response) {
    status = response.extended_status.status();
  });
  EXPECT_TRUE(exchanges().empty());
  EXPECT_EQ(status, plenko::ds::INVALID_ARGUMENT);
}

TEST_F(PipelineTest, AssemblyEntryStoreAsksTheSuggestionServiceWithTheToken) {
  std::shared_ptr<PlenkoV2CloudStoreNoCombra> created =
      CreatePlenkoV2CloudStoreNoCombra(&api_options_, &factory_, credential_, nullptr);
  store_ = std::dynamic_pointer_cast<PlenkoV2CloudStoreNoCombraImpl>(created);
  ASSERT_NE(store_, nullptr);
  Initialize();
  plenko::ds::ClientInfo client_info;
  client_info.set_platform_type(plenko::ds::ClientInfo::MOBRIX);
  client_info.set_scenario_type(plenko::ds::ClientInfo::QUICK_ACCESS);
  client_info.set_request_type(plenko::ds::ClientInfo::LIVE_REQUEST);
  client_info.set_language_code("en");
  store_->GetQuickAccessItems(5, client_info,
                              [](std::unique_ptr<plenko::ds::ItemQueryResponse>) {});
  ASSERT_EQ(exchanges().size(), 1u);
  EXPECT_EQ(exchanges()[0].context.url.rfind(GetSideServiceHosts().item_suggest, 0), 0u);
  EXPECT_EQ(HeaderOf(0, "Authorization"), "Bearer tok-1");
}

TEST_F(PipelineTest, SideAnswersWithoutSideStores) {
  MakeInitializedStore();
  std::unique_ptr<plenko::ds::ItemQueryResponse> items;
  store_->GetQuickAccessItems(5, plenko::ds::ClientInfo(),
                              [&](std::unique_ptr<plenko::ds::ItemQueryResponse> r) {
                                items = std::move(r);
                              });
  ASSERT_NE(items, nullptr);
  EXPECT_EQ(items->status(), plenko::ds::UNAVAILABLE_RESOURCE);
  std::optional<plenko::ds::Status> suggestions;
  store_->GetQuerySuggestions(plenko::ds::GetQuerySuggestionsRequest(),
                              [&](const plenko::ds::GetQuerySuggestionsResponse& r) {
                                suggestions = r.status();
                              });
  EXPECT_EQ(suggestions, plenko::ds::UNAVAILABLE_RESOURCE);
}

TEST_F(PipelineTest, RepeatedRefusalsOfOneTokenAreLoggedOnce) {
  auto capture = LogCapture::Install();
  credential_ = std::make_shared<ScriptedCredential>("t");
  for (int i = 0; i < 8; ++i) credential_->QueueRenewal("t");
  credential_->QueueRenewal("u");
  MakeInitializedStore();
  for (int i = 0; i < 4; ++i) Send("https://api.test/plenko/v2/about");
  for (size_t i = 0; i < exchanges().size(); ++i) client().Respond(i, Reply(401, "{}"));
  ASSERT_EQ(exchanges().size(), 12u);
  EXPECT_EQ(capture->Count(": 401 https://api.test/"), 1);
  Send("https://api.test/plenko/v2/about");
  ASSERT_EQ(exchanges().size(), 13u);
  client().Respond(12, Reply(401, "{}"));
  EXPECT_EQ(capture->Count("11 more request(s) failed with the same access token"), 1);
}

TEST_F(PipelineTest, FullDumpSlicesLongBodiesAndHidesSecrets) {
  auto capture = LogCapture::Install();
  MakeInitializedStore();
  store_->SetEnabled(true);
  auto request = std::make_unique<HttpRequest>("https://api.test/plenko/v2/files/a?trace=token:tk",
                                               kGet);
  request->SetHeader("X-Zarn-Plenko-Resource-Keys", "a/secret-key;");
  store_->SendRequestForTesting(std::move(request), nullptr);
  client().Respond(0, Reply(404, std::string(5000, 'e'),
                            {{"Location", "https://api.test/upload?upload_id=secret-session"}}));
  EXPECT_EQ(capture->Count("Resp.part"), 3);
  for (const char* secret : {"secret-key", "secret-session", "token:tk"}) {
    EXPECT_EQ(capture->Count(secret), 0) << secret;
  }
}

}  // namespace
}  // namespace ombrel::no_combra
