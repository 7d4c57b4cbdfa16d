// The cloud-store factory over a real curl client factory and a fake store: the stack it hands
// the store, the per-store logging switch, the transport options derived from the API options and
// the shutdown of the store's transports.
#include "fs/cloud/plenko_v2_cloud_store_factory.h"

#include <memory>
#include <string>
#include <utility>

#include "apiclient/transport/http_request.h"
#include "client/base/log_capture_for_test.h"
#include "client/plenko_api/combra_transport.h"
#include "client/plenko_api/curl_logging_scribe.h"
#include "client/plenko_api/curl_test_support_for_test.h"
#include "client/plenko_api/plenko_v2_cloud_store/plenko_v2_cloud_store_impl.h"
#include "fs/cloud/api_transport_options.h"
#include "fs/core/fake_credential.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

// Keeps what it was built from and runs its shutdown callback when told to shut down.
class FakeRestStore : public PlenkoV2CloudStore {
 public:
  explicit FakeRestStore(PlenkoV2CloudStoreParts parts) : parts(std::move(parts)) {}
  void SendHttpRequest(const std::string&, HttpMethod, const std::string&, const std::string&,
                       std::function<void(plenko::ds::Status, const std::string&)>) override {}
  void AddShutdownListener(std::function<void()>) override {}
  void SetShutdownCallback(std::function<void()> callback) override {
    shutdown_callback = std::move(callback);
  }
  void Shutdown() {
    if (shutdown_callback) shutdown_callback();
  }

  PlenkoV2CloudStoreParts parts;
  std::function<void()> shutdown_callback;
};

class FakeDirectJsonStore : public PlenkoV2CloudStoreNoCombra {
 public:
  void SendHttpRequest(const std::string&, HttpMethod, const std::string&, const std::string&,
                       std::function<void(plenko::ds::Status, const std::string&)>) override {}
  void AddShutdownListener(std::function<void()>) override {}
  void SetEnabled(bool) override {}
};

// A client factory whose clients are never valid.
class NoClientFactory : public HttpClientFactory {
 public:
  std::unique_ptr<CurlApi> Create() override { return nullptr; }
};

class PlenkoV2CloudStoreFactoryTest : public ::testing::Test {
 protected:
  static PlenkoApiOptions TestOptions() {
    PlenkoApiOptions options;
    options.set_cacerts_path("/etc/ssl/certs/ca-certificates.crt");
    options.set_user_agent("TestAgent/1");
    return options;
  }

  PlenkoV2CloudStoreFactory MakeFactory(HttpClientFactory* client_factory) {
    return PlenkoV2CloudStoreFactory(
        [] { return true; }, &options_, client_factory, &executor_, nullptr,
        [](PlenkoV2CloudStoreParts parts) {
          return std::make_shared<FakeRestStore>(std::move(parts));
        },
        [this](const PlenkoApiOptions* options, HttpClientFactory* client_factory,
               std::shared_ptr<Credential> credential, Tracer*) {
          direct_json_options_ = options;
          direct_json_client_factory_ = client_factory;
          direct_json_credential_ = std::move(credential);
          return std::make_shared<FakeDirectJsonStore>();
        });
  }

  std::shared_ptr<FakeRestStore> CreateRest(SimpleTransport** transport = nullptr,
                                            HttpLoggerToggle** toggle = nullptr) {
    return std::static_pointer_cast<FakeRestStore>(
        MakeFactory(client_factory_.get()).CreatePlenkoV2CloudStore(credential_, transport, toggle));
  }

  PlenkoApiOptions options_ = TestOptions();
  ManualTaskExecutor executor_;
  FakeBandwidthThrottler throttler_;
  std::unique_ptr<CurlHttpClientFactory> client_factory_ = std::make_unique<CurlHttpClientFactory>(
      absl::Seconds(600), false, options_, &executor_, &throttler_, nullptr, nullptr, nullptr,
      nullptr);
  std::shared_ptr<FakeCredential> credential_ = std::make_shared<FakeCredential>("token");
  const PlenkoApiOptions* direct_json_options_ = nullptr;
  HttpClientFactory* direct_json_client_factory_ = nullptr;
  std::shared_ptr<Credential> direct_json_credential_;
};

TEST_F(PlenkoV2CloudStoreFactoryTest, StoreGetsTheWholeStack) {
  SimpleTransport* transport_face = nullptr;
  HttpLoggerToggle* toggle = nullptr;
  std::shared_ptr<FakeRestStore> store = CreateRest(&transport_face, &toggle);

  ASSERT_NE(store, nullptr);
  EXPECT_EQ(transport_face, store.get());
  EXPECT_EQ(store->parts.options, &options_);
  EXPECT_EQ(store->parts.credential, credential_);
  ASSERT_NE(store->parts.config, nullptr);
  ASSERT_NE(store->parts.transport, nullptr);
  const zarnokapis_client::HttpTransport& transport = *store->parts.transport;
  // The cloud store's own time-out, not the library's.
  EXPECT_EQ(transport.default_request_options().timeout_ms, 60000);
  EXPECT_EQ(transport.options().user_agent(), "TestAgent/1");
  EXPECT_EQ(transport.options().cacerts_path(), "/etc/ssl/certs/ca-certificates.crt");
  EXPECT_NE(dynamic_cast<OmbrelHttpTransportErrorHandler*>(transport.options().error_handler()),
            nullptr);
  ASSERT_NE(toggle, nullptr);
  EXPECT_EQ(transport.scribe(), static_cast<CurlLoggingScribe*>(toggle));
}

// The store owns the extender its transports use, so tracing set in the store's options reaches
// every request the transport extends.
TEST_F(PlenkoV2CloudStoreFactoryTest, TransportsExtendRequestsWithTheStoresExtender) {
  std::shared_ptr<FakeRestStore> store = CreateRest();
  ASSERT_NE(store, nullptr);
  ASSERT_NE(store->parts.extender, nullptr);
  PlenkoApiOptions traced = TestOptions();
  traced.set_combra_trace_regex(".*/files.*");
  traced.set_combra_trace_token("tok");
  store->parts.extender->set_options(&traced);

  std::unique_ptr<zarnokapis_client::HttpRequest> request(
      store->parts.transport->NewHttpRequest("GET"));
  request->set_url("https://service.test/files/a");
  store->parts.transport->ExtendRequest(request.get());
  EXPECT_THAT(request->url(), ::testing::HasSubstr("trace=token:tok"));

  std::unique_ptr<zarnokapis_client::HttpRequest> other(
      store->parts.transport->NewHttpRequest("GET"));
  other->set_url("https://service.test/about");
  store->parts.transport->ExtendRequest(other.get());
  EXPECT_EQ(other->url(), "https://service.test/about");
}

TEST_F(PlenkoV2CloudStoreFactoryTest, ConfiguredTimeoutAndNullOutParameters) {
  options_.set_cloud_store_timeout_ms(1234);
  std::shared_ptr<FakeRestStore> store = CreateRest();
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->parts.transport->default_request_options().timeout_ms, 1234);
}

TEST_F(PlenkoV2CloudStoreFactoryTest, EachStoreHasItsOwnLoggingSwitch) {
  std::shared_ptr<LogCapture> capture = LogCapture::Install();
  HttpLoggerToggle* first_toggle = nullptr;
  HttpLoggerToggle* second_toggle = nullptr;
  std::shared_ptr<FakeRestStore> first = CreateRest(nullptr, &first_toggle);
  std::shared_ptr<FakeRestStore> second = CreateRest(nullptr, &second_toggle);
  ASSERT_NE(first_toggle, second_toggle);

  first_toggle->SetEnabled(true);
  for (FakeRestStore* store : {first.get(), second.get()}) {
    std::unique_ptr<zarnokapis_client::HttpRequest> request(
        store->parts.transport->NewHttpRequest("GET"));
    request->set_url(store == first.get() ? "https://api.example/first" : "https://api.example/second");
    store->parts.transport->scribe()->AboutToSendRequest(request.get());
  }

  EXPECT_EQ(capture->Count("'https://api.example/first'"), 1);
  EXPECT_EQ(capture->Count("'https://api.example/second'"), 0);
}

TEST_F(PlenkoV2CloudStoreFactoryTest, StoreShutdownCancelsLaterAttempts) {
  std::shared_ptr<FakeRestStore> store = CreateRest();
  ASSERT_NE(store, nullptr);
  store->Shutdown();

  std::unique_ptr<zarnokapis_client::HttpRequest> request(
      store->parts.transport->NewHttpRequest("GET"));
  request->set_url("https://api.example/after");
  int calls = 0;
  request->ExecuteAsync([&calls](zarnokapis_client::HttpRequest*) { ++calls; });
  ASSERT_TRUE(PollUntil([&] {
    executor_.RunUntilIdle();
    return calls == 1;
  }));
  EXPECT_EQ(request->mutable_state()->status().code(), absl::StatusCode::kCancelled);
}

TEST_F(PlenkoV2CloudStoreFactoryTest, DefaultCreatorMakesTheRealStore) {
  PlenkoV2CloudStoreFactory factory(
      [] { return true; }, &options_, client_factory_.get(), &executor_, nullptr,
      [](const PlenkoApiOptions*, HttpClientFactory*, std::shared_ptr<Credential>, Tracer*) {
        return std::make_shared<FakeDirectJsonStore>();
      });
  SimpleTransport* transport_face = nullptr;
  std::shared_ptr<PlenkoV2CloudStore> store =
      factory.CreatePlenkoV2CloudStore(credential_, &transport_face, nullptr);
  auto* real = dynamic_cast<PlenkoV2CloudStoreImpl*>(store.get());
  ASSERT_NE(real, nullptr);
  EXPECT_EQ(transport_face, store.get());
  real->Shutdown();
  EXPECT_TRUE(real->is_shut_down());
}

TEST_F(PlenkoV2CloudStoreFactoryTest, NoStoreWithoutAValidClient) {
  NoClientFactory no_clients;
  EXPECT_EQ(MakeFactory(&no_clients).CreatePlenkoV2CloudStore(credential_, nullptr, nullptr),
            nullptr);
}

TEST_F(PlenkoV2CloudStoreFactoryTest, DirectJsonStoreGetsOptionsClientsAndCredential) {
  SimpleTransport* transport_face = nullptr;
  HttpLoggerToggle* toggle = nullptr;
  std::shared_ptr<PlenkoV2CloudStoreNoCombra> store =
      MakeFactory(client_factory_.get()).CreateNoCombraCloudStore(credential_, &transport_face, &toggle);

  ASSERT_NE(store, nullptr);
  EXPECT_EQ(direct_json_options_, &options_);
  EXPECT_EQ(direct_json_client_factory_, client_factory_.get());
  EXPECT_EQ(direct_json_credential_, credential_);
  EXPECT_EQ(transport_face, static_cast<SimpleTransport*>(store.get()));
  EXPECT_EQ(toggle, static_cast<HttpLoggerToggle*>(store.get()));
}

// Verification is reported off only when the local switch asks for it.
TEST(ApiTransportOptionsTest, OnlyUnsafeNetworkTurnsVerificationOff) {
  struct Case {
    const char* name;
    const char* cacerts;
    bool unsafe;
    std::string expected_path;
    bool expected_disabled;
  };
  const Case cases[] = {
      {"bundle", "/certs.pem", false, "/certs.pem", false},
      {"no bundle", nullptr, false, "", false},
      {"unsafe network", "/certs.pem", true, "DisableSslVerification", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlenkoApiOptions options;
    if (c.cacerts != nullptr) options.set_cacerts_path(c.cacerts);
    options.set_unsafe_network(c.unsafe);
    zarnokapis_client::HttpTransportLayerConfig config;
    ApplyApiOptionsToTransportOptions(options, &config);
    EXPECT_EQ(config.mutable_default_transport_options()->cacerts_path(), c.expected_path);
    EXPECT_EQ(config.mutable_default_transport_options()->ssl_verification_disabled(),
              c.expected_disabled);
  }
}

}  // namespace
}  // namespace ombrel
