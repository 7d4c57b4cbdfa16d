// Tests of the REST cloud store's frame over a scripted transport and manual executors: start-up,
// the side-store forwarding, plain requests, the request frame's token grants and its behaviour
// across shutdown and destruction.
#include "client/plenko_api/plenko_v2_cloud_store/plenko_v2_cloud_store_impl.h"

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "apiclient/transport/fake_http_transport.h"
#include "apiclient/transport/test_executors.h"
#include "client/base/manual_executor_for_test.h"
#include "client/plenko_api/v2/plenko_service.h"
#include "dataservice/proto/query.pb.h"
#include "dataservice/proto/suggest.pb.h"
#include "fs/core/fake_credential.h"
#include "gmock/gmock.h"
#include "client/plenko_api/plenko_v2_cloud_store/recording_metrics_delegate_for_test.h"
#include "gtest/gtest.h"

namespace ombrel {

// The frame's private members, for the tests.
class PlenkoV2CloudStoreImplPeer {
 public:
  // Starts the service's "about" request through the read bucket; `done` hears the HTTP code.
  static void ExecuteAbout(PlenkoV2CloudStoreImpl* store, std::function<void(int)> done) {
    auto request = PlenkoV2CloudStoreImpl::Share(
        store->service_->get_about().NewGetRequest(store->credential_.get()));
    store->ExecuteMethodWithToken(
        store->read_bucket(), request,
        [request, done = std::move(done)](zarnokapis_client::HttpRequest* http_request) {
          done(http_request->response()->state()->http_code());
        });
  }
  // Gets shared store "s" of the current generation; `done` hears the item and the outcome.
  static void GetPlenko(PlenkoV2CloudStoreImpl* store,
                        PlenkoV2CloudStoreImpl::PlenkoItemCallback done) {
    auto request = PlenkoV2CloudStoreImpl::Share(
        store->service_->get_plenkos().NewGetRequest(store->credential_.get(), "s"));
    store->ExecuteMethodWithToken(
        store->read_bucket(), request,
        [store, request, done = std::move(done)](zarnokapis_client::HttpRequest* http_request) {
          store->OnGetPlenkoComplete<zarnok_plenko_api::Plenko>(Trace(), done, http_request);
        });
  }
  static zarnokapis_client::HttpTransport* ServiceTransport(PlenkoV2CloudStoreImpl* store) {
    return store->service_->transport();
  }
};

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A URL of the production API origin, the configured one of the tests.
constexpr char kApiUrl[] = "https://www.plenkoapis.com/x";

class PlenkoV2CloudStoreImplTest : public ::testing::Test {
 protected:
  PlenkoV2CloudStoreImplTest() {
    transport_options_.set_executor(&callbacks_);
    transport_options_.set_callback_executor(&callbacks_);
    auto transport = std::make_unique<zarnokapis_client::FakeHttpTransport>(transport_options_);
    transport_ = transport.get();
    store_ = std::make_shared<PlenkoV2CloudStoreImpl>(
        api_options_, std::make_unique<zarnokapis_client::HttpTransportLayerConfig>(),
        std::move(transport), std::make_shared<FakeCredential>("token"), nullptr);
    store_->SetMetricsDelegate(&metrics_);
  }

  void Initialize(std::shared_ptr<TaskExecutor> transport_executor = nullptr) {
    plenko::ds::Status status = plenko::ds::GENERIC_ERROR;
    store_->Initialize(options_, {}, false, nullptr, nullptr, nullptr, executor_,
                       std::move(transport_executor),
                       [&status](plenko::ds::Status answer) { status = answer; });
    ASSERT_EQ(status, plenko::ds::SUCCESS);
  }

  // Sends a plain request and runs the transport's callbacks; the status the callback got, or
  // GENERIC_ERROR when it was not called.
  plenko::ds::Status SendPlain(HttpMethod method, const std::string& content_type,
                               std::string* body = nullptr) {
    plenko::ds::Status status = plenko::ds::GENERIC_ERROR;
    store_->SendHttpRequest(kApiUrl, method, content_type, "payload",
                            [&](plenko::ds::Status answer, const std::string& text) {
                              status = answer;
                              if (body != nullptr) *body = text;
                            });
    callbacks_.RunAll();
    return status;
  }

  zarnokapis_client::QueueingExecutor callbacks_;
  zarnokapis_client::HttpTransportOptions transport_options_;
  zarnokapis_client::FakeHttpTransport* transport_;
  PlenkoApiOptions api_options_;
  options::InitializeOptions options_;
  std::shared_ptr<ManualExecutor> executor_ = std::make_shared<ManualExecutor>();
  RecordingMetricsDelegate metrics_;
  std::shared_ptr<PlenkoV2CloudStoreImpl> store_;
};

TEST_F(PlenkoV2CloudStoreImplTest, SettingNamespacesDefaultToFeatureSwitch) {
  struct Case {
    std::vector<std::string> given;
    std::vector<std::string> expected;
  };
  for (const Case& c : std::vector<Case>{{{}, {"FEATURE_SWITCH"}}, {{"A", "B"}, {"A", "B"}}}) {
    options_.clear_account_setting_namespace();
    for (const std::string& name : c.given) options_.add_account_setting_namespace(name);
    Initialize();
    EXPECT_EQ(store_->setting_namespaces(), c.expected);
  }
}

TEST_F(PlenkoV2CloudStoreImplTest, SideStoreOperationsAnswerUnavailableWithoutTheirStores) {
  std::unique_ptr<plenko::ds::ItemQueryResponse> items;
  store_->GetQuickAccessItems(5, plenko::ds::ClientInfo(),
                              [&](std::unique_ptr<plenko::ds::ItemQueryResponse> response) {
                                items = std::move(response);
                              });
  ASSERT_NE(items, nullptr);
  EXPECT_EQ(items->status(), plenko::ds::UNAVAILABLE_RESOURCE);
  EXPECT_EQ(items->error_message(), "ItemSuggestStore not initialized yet.");
  EXPECT_EQ(items->item_size(), 0);

  Initialize();
  plenko::ds::GetQuerySuggestionsResponse suggestions;
  store_->GetQuerySuggestions(plenko::ds::GetQuerySuggestionsRequest(),
                              [&](const plenko::ds::GetQuerySuggestionsResponse& response) {
                                suggestions = response;
                              });
  plenko::ds::GetQuerySuggestionsResponse expected;
  expected.set_status(plenko::ds::UNAVAILABLE_RESOURCE);
  EXPECT_EQ(suggestions.SerializePartialAsString(), expected.SerializePartialAsString());
}

TEST_F(PlenkoV2CloudStoreImplTest, PlainRequestsSendTheAskedMethodAndBody) {
  struct Case {
    HttpMethod method;
    std::string content_type;
    std::string wire_method;
    std::string wire_body;
  };
  const std::vector<Case> cases = {
      {kGet, "", "GET", ""},
      {kPost, "", "POST", "payload"},
      {kPut, "application/json", "PUT", "payload"},
      {kHead, "", "HEAD", ""},
      {kDelete, "text/plain", "DELETE", ""},
      {kPatch, "", "PATCH", "payload"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wire_method);
    transport_->AddAnswer({204, {}, "", absl::OkStatus()});
    EXPECT_EQ(SendPlain(c.method, c.content_type), plenko::ds::SUCCESS);
    const zarnokapis_client::SentRequest& sent = transport_->sent().back();
    EXPECT_EQ(sent.method, c.wire_method);
    EXPECT_EQ(sent.body, c.wire_body);
    const auto content_type = sent.headers.find("Content-Type");
    if (c.content_type.empty()) {
      EXPECT_EQ(content_type, sent.headers.end());
    } else {
      ASSERT_NE(content_type, sent.headers.end());
      EXPECT_EQ(content_type->second, c.content_type);
    }
  }
}

TEST_F(PlenkoV2CloudStoreImplTest, PlainRequestsCarryTheCredentialOnlyToTheApiOrigin) {
  struct Case {
    const char* url;
    bool authorized;
  };
  const std::vector<Case> cases = {
      {"https://www.plenkoapis.com/upload?x=1", true},
      {"https://www.plenkoapis.com", true},
      {"https://www.plenkoapis.com.example.test/x", false},
      {"http://www.plenkoapis.com/x", false},
      {"https://metrics.example.test/x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    transport_->AddAnswer({204, {}, "", absl::OkStatus()});
    store_->SendHttpRequest(c.url, kGet, "", "", [](plenko::ds::Status, const std::string&) {});
    callbacks_.RunAll();
    ASSERT_FALSE(transport_->sent().empty());
    const auto& headers = transport_->sent().back().headers;
    EXPECT_EQ(headers.find("Authorization") != headers.end(), c.authorized);
  }
}

TEST_F(PlenkoV2CloudStoreImplTest, PlainRequestWithUnknownMethodIsRefusedUnsent) {
  EXPECT_EQ(SendPlain(static_cast<HttpMethod>(9), ""), plenko::ds::INVALID_ARGUMENT);
  EXPECT_THAT(transport_->sent(), IsEmpty());
}

TEST_F(PlenkoV2CloudStoreImplTest, PlainRequestPassesOnErrorBodyWithMappedStatus) {
  Initialize();
  transport_->AddAnswer({500, {}, "{\"error\":{}}", absl::OkStatus()});
  std::string body;
  EXPECT_EQ(SendPlain(kPost, "", &body), plenko::ds::TEMPORARILY_UNAVAILABLE);
  EXPECT_EQ(body, "{\"error\":{}}");
}

// Answers of the "about" request, as the HTTP codes its completion heard.
class PlenkoV2CloudStoreImplFrameTest : public PlenkoV2CloudStoreImplTest {
 protected:
  void ExecuteAbout() {
    PlenkoV2CloudStoreImplPeer::ExecuteAbout(store_.get(),
                                             [this](int code) { answers_.push_back(code); });
  }
  std::vector<int> answers_;
};

TEST_F(PlenkoV2CloudStoreImplFrameTest, RequestsRunOnceTheirTokenIsGranted) {
  Initialize();
  transport_->AddAnswer({200, {}, "{}", absl::OkStatus()});
  ExecuteAbout();
  callbacks_.RunAll();
  EXPECT_THAT(answers_, ElementsAre(200));
  ASSERT_EQ(transport_->sent().size(), 1u);
  EXPECT_EQ(transport_->sent()[0].method, "GET");
}

TEST_F(PlenkoV2CloudStoreImplFrameTest, RequestAfterShutdownIsNeitherSentNorAnswered) {
  Initialize();
  store_->Shutdown();
  transport_->AddAnswer({200, {}, "{}", absl::OkStatus()});
  ExecuteAbout();
  callbacks_.RunAll();
  executor_->RunAll();
  EXPECT_THAT(transport_->sent(), IsEmpty());
  EXPECT_THAT(answers_, IsEmpty());
}

TEST_F(PlenkoV2CloudStoreImplFrameTest, AnswersArrivingAfterShutdownAreDropped) {
  Initialize();
  transport_->set_hold_async(true);
  transport_->AddAnswer({200, {}, "{}", absl::OkStatus()});
  transport_->AddAnswer({200, {}, "{}", absl::OkStatus()});
  ExecuteAbout();
  std::vector<plenko::ds::Status> plain;
  store_->SendHttpRequest(kApiUrl, kGet, "", "",
                          [&](plenko::ds::Status status, const std::string&) {
                            plain.push_back(status);
                          });
  callbacks_.RunAll();
  store_->Shutdown();
  while (transport_->CompleteHeldAttempt()) callbacks_.RunAll();
  EXPECT_EQ(transport_->sent().size(), 2u);
  EXPECT_THAT(answers_, IsEmpty());
  EXPECT_THAT(plain, IsEmpty());
}

TEST_F(PlenkoV2CloudStoreImplFrameTest, TokenGrantedAfterTheStoreIsGoneRunsNothing) {
  options_.mutable_read_token_bucket_options()->set_max_qps(1);
  Initialize();
  transport_->AddAnswer({200, {}, "{}", absl::OkStatus()});
  ExecuteAbout();
  callbacks_.RunAll();
  ExecuteAbout();  // The bucket is empty until the next window: the grant waits on the executor.
  ASSERT_FALSE(executor_->idle());
  store_.reset();
  executor_->RunAll();
  callbacks_.RunAll();
  EXPECT_THAT(answers_, ElementsAre(200));
}

TEST_F(PlenkoV2CloudStoreImplFrameTest, ShutdownRunsListenersThenCallbackOnlyOnce) {
  Initialize();
  std::vector<std::string> events;
  store_->AddShutdownListener([&] {
    events.push_back(store_->is_shut_down() ? "first after flag" : "first");
  });
  store_->AddShutdownListener([&] { events.push_back("second"); });
  store_->SetShutdownCallback([&] {
    events.push_back(store_->is_shut_down() ? "callback" : "callback before flag");
  });
  store_->Shutdown();
  store_->Shutdown();
  EXPECT_THAT(events, ElementsAre("first", "second", "callback"));
  EXPECT_TRUE(PlenkoV2CloudStoreImplPeer::ServiceTransport(store_.get())->in_shutdown());
}

TEST_F(PlenkoV2CloudStoreImplFrameTest, ShutdownFromAnotherThreadFinishesOnTheTaskExecutor) {
  Initialize();
  std::vector<std::string> events;
  store_->AddShutdownListener([&] { events.push_back("listener"); });
  store_->SetShutdownCallback([&] { events.push_back("callback"); });
  std::thread([this] { store_->Shutdown(); }).join();
  EXPECT_TRUE(PlenkoV2CloudStoreImplPeer::ServiceTransport(store_.get())->in_shutdown());
  EXPECT_THAT(events, IsEmpty());
  EXPECT_FALSE(store_->is_shut_down());
  executor_->RunAll();
  EXPECT_THAT(events, ElementsAre("listener", "callback"));
  EXPECT_TRUE(store_->is_shut_down());
}

TEST_F(PlenkoV2CloudStoreImplFrameTest, TransportExecutorDecidesOnTheDecorator) {
  struct Case {
    const char* name;
    bool separate_executor;
    bool same_executor;
    bool decorated;
    size_t failed_checks;
  };
  const std::vector<Case> cases = {
      {"none", false, false, false, 0},
      {"separate", true, false, true, 0},
      {"same", false, true, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto transport = std::make_unique<zarnokapis_client::FakeHttpTransport>(transport_options_);
    zarnokapis_client::HttpTransport* fake = transport.get();
    store_ = std::make_shared<PlenkoV2CloudStoreImpl>(
        api_options_, nullptr, std::move(transport), std::make_shared<FakeCredential>("token"),
        nullptr);
    metrics_.failed_checks.clear();
    store_->SetMetricsDelegate(&metrics_);
    std::shared_ptr<ManualExecutor> separate_executor;
    std::shared_ptr<TaskExecutor> transport_executor;
    if (c.separate_executor) {
      separate_executor = std::make_shared<ManualExecutor>();
      transport_executor = separate_executor;
    }
    if (c.same_executor) transport_executor = executor_;
    Initialize(transport_executor);
    EXPECT_EQ(PlenkoV2CloudStoreImplPeer::ServiceTransport(store_.get()) != fake, c.decorated);
    EXPECT_EQ(metrics_.failed_checks.size(), c.failed_checks);
    store_->Shutdown();
    // The decorator finishes its shutdown on the transport executor, as a real transport thread
    // would run it.
    if (separate_executor != nullptr) separate_executor->RunAll();
  }
}

TEST_F(PlenkoV2CloudStoreImplFrameTest, SharedStoreGetAnswersItsRootItemOnce) {
  struct Case {
    const char* name;
    zarnokapis_client::FakeAnswer answer;
    plenko::ds::Status status;
    std::string id;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"found", {200, {}, R"({"id":"s","name":"N"})", absl::OkStatus()}, plenko::ds::SUCCESS, "s",
       ""},
      {"unparsable", {200, {}, "{", absl::OkStatus()}, plenko::ds::PLENKO_CLOUD_STORE_ERROR, "",
       "Couldn't parse shared plenko response."},
      {"failed", {503, {}, "", absl::OkStatus()}, plenko::ds::TEMPORARILY_UNAVAILABLE, "", ""},
  };
  Initialize();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    transport_->AddAnswer(c.answer);
    int calls = 0;
    std::unique_ptr<plenko::ds::Item> item;
    plenko::ds::ExtendedStatus status;
    PlenkoV2CloudStoreImplPeer::GetPlenko(
        store_.get(), [&](std::unique_ptr<plenko::ds::Item> answer,
                          plenko::ds::ExtendedStatus outcome) {
          ++calls;
          item = std::move(answer);
          status = outcome;
        });
    callbacks_.RunAll();
    executor_->RunAll();
    callbacks_.RunAll();
    EXPECT_EQ(calls, 1);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->id(), c.id);
    EXPECT_EQ(status.status(), c.status);
    if (!c.message.empty()) {
      EXPECT_EQ(status.message(), c.message);
    }
  }
}

}  // namespace
}  // namespace ombrel
