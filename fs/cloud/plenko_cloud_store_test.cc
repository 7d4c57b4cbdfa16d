// Tests of one account's assembly: the API options and how the sync library's options, the QA
// backend and the OAuth client settings change them; which credential each start-up mode gets; which
// store (in-memory, REST, direct-JSON, behind the demuxing decorator) it gets; the user agent.
#include "fs/cloud/plenko_cloud_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/base/log_capture_for_test.h"
#include "client/base/manual_task_executor_for_test.h"
#include "client/common/fake_cloud_store/fake_cloud_store.h"
#include "client/plenko_api/curl_test_support_for_test.h"
#include "client/plenko_api/metadata_server_credential.h"
#include "client/plenko_api/oauth_client_settings.h"
#include "client/plenko_api/oauth_credential.h"
#include "client/plenko_api/plenko_v2_cloud_store/plenko_v2_cloud_store_impl.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/plenko_v2_cloud_store_no_combra_impl.h"
#include "fs/cloud/demuxing_cloud_store.h"
#include "fs/cloud/plenko_cloud_util.h"

namespace ombrel::fs {
namespace {

std::vector<std::string> Scopes(const PlenkoApiOptions& api) { return {api.scopes().begin(), api.scopes().end()}; }

std::vector<std::string> DefaultScopes() {
  const std::string base = GetOAuthClientSettings().scope_base;
  return {"email",
          base + "/auth/wendal.test",
          base + "/auth/plenko",
          base + "/auth/plenko.lumbra.readonly",
          base + "/auth/peopleapi.readonly",
          base + "/auth/plenko.activity.readonly"};
}

TEST(PlenkoApiConfigTest, DefaultsListTheSixScopesAndNoStore) {
  const PlenkoApiConfig config;
  EXPECT_EQ(Scopes(config.api_options), DefaultScopes());
  EXPECT_EQ(config.credential_store, nullptr);
  EXPECT_EQ(DefaultScopes()[1].rfind("https://", 0), 0u);
}

TEST(PlenkoApiConfigTest, MergeInitializeOptions) {
  PlenkoApiConfig two_scopes;
  options::InitializeOptions init;
  init.mutable_plenko_api_options()->add_scopes("a");
  init.mutable_plenko_api_options()->add_scopes("b");
  init.mutable_plenko_api_options()->set_user_agent("ua");
  init.set_trusted_root_certs_file("/roots.pem");
  init.set_language_code("de");
  MergeInitializeOptions(&two_scopes, init);
  EXPECT_EQ(Scopes(two_scopes.api_options), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(two_scopes.api_options.user_agent(), "ua");
  EXPECT_EQ(two_scopes.api_options.cacerts_path(), "/roots.pem");
  EXPECT_EQ(two_scopes.api_options.language_code(), "de");
  EXPECT_TRUE(two_scopes.api_options.has_disable_crl_check());

  PlenkoApiConfig no_scopes;
  options::InitializeOptions init_without_scopes;
  init_without_scopes.mutable_plenko_api_options()->set_email("x@example.com");
  MergeInitializeOptions(&no_scopes, init_without_scopes);
  EXPECT_EQ(Scopes(no_scopes.api_options), DefaultScopes());
  EXPECT_FALSE(no_scopes.api_options.has_cacerts_path());
  EXPECT_FALSE(no_scopes.api_options.has_language_code());
}

TEST(PlenkoApiConfigTest, DefaultClientFillsOnlyWhatIsAbsent) {
  const OAuthClientSettings settings = GetOAuthClientSettings();
  PlenkoApiOptions empty;
  SetDefaultOAuthClient(&empty);
  EXPECT_EQ(empty.client_id(), settings.default_client_id);
  EXPECT_EQ(empty.client_secret(), settings.default_client_secret);
  PlenkoApiOptions given;
  given.set_client_id("mine");
  SetDefaultOAuthClient(&given);
  EXPECT_EQ(given.client_id(), "mine");
  EXPECT_EQ(given.client_secret(), settings.default_client_secret);
}

class PlenkoCloudStoreFactoryTest : public ::testing::Test {
 protected:
  std::unique_ptr<PlenkoCloudStoreFactoryImpl> MakeFactory(const options::InitializeOptions& init = {}) {
    auto config = std::make_unique<PlenkoApiConfig>();
    MergeInitializeOptions(config.get(), init);
    return std::make_unique<PlenkoCloudStoreFactoryImpl>(std::move(config), &executor_, &client_factory_, nullptr,
                                                         [] { return true; });
  }
  Options StartOptions() {
    Options options;
    options.set_enable_ui(false);
    return options;
  }

  ManualTaskExecutor executor_;
  FakeBandwidthThrottler throttler_;
  CurlHttpClientFactory client_factory_{absl::Seconds(600), false, PlenkoApiOptions(), &executor_, &throttler_,
                                        nullptr, nullptr, nullptr, nullptr};
};

TEST_F(PlenkoCloudStoreFactoryTest, TheBackendDecidesTheOAuthClient) {
  const OAuthClientSettings settings = GetOAuthClientSettings();
  options::InitializeOptions qa;
  qa.mutable_plenko_api_options()->set_backend_instance(QA);
  qa.mutable_plenko_api_options()->set_client_id("named");
  const auto qa_factory = MakeFactory(qa);
  qa_factory->CreateCredential(StartOptions(), nullptr);
  const PlenkoApiOptions& qa_api = qa_factory->config().api_options;
  EXPECT_EQ(qa_api.client_id(), settings.qa_client_id);
  EXPECT_EQ(qa_api.client_secret(), settings.qa_client_secret);
  EXPECT_EQ(qa_api.auth_uri(), settings.staging_auth_uri);
  EXPECT_EQ(qa_api.browser_auth_uri(), settings.staging_auth_uri);
  EXPECT_EQ(qa_api.token_uri(), settings.staging_token_uri);

  options::InitializeOptions prod;
  prod.mutable_plenko_api_options()->set_client_id("named");
  const auto prod_factory = MakeFactory(prod);
  prod_factory->CreateCredential(StartOptions(), nullptr);
  EXPECT_EQ(prod_factory->config().api_options.client_id(), settings.production_client_id);
  EXPECT_EQ(prod_factory->config().api_options.client_secret(), settings.production_client_secret);
}

TEST_F(PlenkoCloudStoreFactoryTest, ClientSettingsComeFromTheEnvironmentWhenGiven) {
  setenv("PLENKO_OAUTH_CLIENT_ID", "rotated-id", 1);
  setenv("PLENKO_OAUTH_CLIENT_SECRET", "", 1);
  const auto factory = MakeFactory();
  factory->CreateCredential(StartOptions(), nullptr);
  unsetenv("PLENKO_OAUTH_CLIENT_ID");
  unsetenv("PLENKO_OAUTH_CLIENT_SECRET");
  EXPECT_EQ(factory->config().api_options.client_id(), "rotated-id");
  EXPECT_EQ(factory->config().api_options.client_secret(), GetOAuthClientSettings().production_client_secret);
}

TEST_F(PlenkoCloudStoreFactoryTest, CreateOptionsFillTheAccountOnlyWhenGiven) {
  const auto factory = MakeFactory();
  const std::string default_token_uri = factory->config().api_options.token_uri();
  Options options = StartOptions();
  PlenkoCreateOptions* create = options.mutable_plenko_create_options();
  create->set_auth_uri("https://auth.example/cl");
  create->set_user_id("u1");
  create->set_user_email("u1@example.com");
  create->set_refresh_token("rt");
  factory->CreateCredential(options, nullptr);
  const PlenkoApiOptions& api = factory->config().api_options;
  EXPECT_EQ(api.token_uri(), default_token_uri);
  EXPECT_EQ(api.auth_uri(), "https://auth.example/cl");
  EXPECT_EQ(api.user_id(), "u1");
  EXPECT_EQ(api.email(), "u1@example.com");
  EXPECT_EQ(api.refresh_token(), "rt");

  create->set_token_uri("https://127.0.0.1:1/token");
  factory->CreateCredential(options, nullptr);
  EXPECT_EQ(factory->config().api_options.token_uri(), "https://127.0.0.1:1/token");
}

TEST_F(PlenkoCloudStoreFactoryTest, EachStartModeGetsItsCredential) {
  {
    const auto factory = MakeFactory();
    const PlenkoApiOptions before = factory->config().api_options;
    Options options = StartOptions();
    options.mutable_plenko_create_options()->set_use_fake_cloud_store(true);
    options.mutable_plenko_create_options()->set_token_uri("https://elsewhere/token");
    const std::shared_ptr<Credential> credential = factory->CreateCredential(options, nullptr);
    EXPECT_EQ(typeid(*credential), typeid(Credential));
    EXPECT_EQ(credential->user_id(), "fake_user_id");
    EXPECT_EQ(credential->email(), "fake_email");
    EXPECT_EQ(credential->expires_at(), absl::InfiniteFuture());
    EXPECT_EQ(factory->config().api_options.SerializePartialAsString(), before.SerializePartialAsString());
  }
  {
    const auto factory = MakeFactory();
    Options options = StartOptions();
    options.mutable_plenko_create_options()->set_metadata_server_auth_uri("http://127.0.0.1:2/meta");
    options.mutable_plenko_create_options()->set_use_console_auth(true);
    const std::shared_ptr<Credential> credential = factory->CreateCredential(options, nullptr);
    EXPECT_NE(dynamic_cast<MetadataServerCredential*>(credential.get()), nullptr);
    EXPECT_EQ(factory->config().api_options.metadata_server_auth_uri(), "http://127.0.0.1:2/meta");
  }
  for (bool console : {true, false}) {
    const auto factory = MakeFactory();
    Options options = StartOptions();
    options.mutable_plenko_create_options()->set_use_console_auth(console);
    EXPECT_NE(dynamic_cast<OAuthCredential*>(factory->CreateCredential(options, nullptr).get()), nullptr);
  }
}

TEST_F(PlenkoCloudStoreFactoryTest, WithTheUserInterfaceSignInGoesThroughTheRequestFunction) {
  for (bool force_browser : {false, true}) {
    SCOPED_TRACE(force_browser);
    const auto factory = MakeFactory();
    Options options;
    options.mutable_effective_preferences()->mutable_global()->set_force_browser_auth(force_browser);
    options.mutable_plenko_create_options()->set_user_email("u@example.com");
    std::optional<bool> asked_force;
    std::string asked_hint, asked_client;
    const std::shared_ptr<Credential> credential = factory->CreateCredential(
        options, [&](bool force, const PlenkoApiOptions& api, const std::string& hint, AuthCodeCallback on_code) {
          asked_force = force;
          asked_hint = hint;
          asked_client = api.client_id();
          on_code(plenko::ds::CANCELLED, "", "", "");
        });
    std::optional<plenko::ds::Status> refreshed;
    credential->RefreshCredential([&](plenko::ds::Status status) { refreshed = status; });
    executor_.RunUntilIdle();
    ASSERT_TRUE(asked_force.has_value());
    EXPECT_EQ(*asked_force, force_browser);
    EXPECT_EQ(asked_hint, "u@example.com");
    EXPECT_EQ(asked_client, GetOAuthClientSettings().production_client_id);
    EXPECT_TRUE(refreshed.has_value());
  }
}

TEST_F(PlenkoCloudStoreFactoryTest, InMemoryModeMakesASeededStoreWithoutDecorator) {
  const auto factory = MakeFactory();
  Options options = StartOptions();
  options.mutable_plenko_create_options()->set_use_fake_cloud_store(true);
  options.mutable_global_feature_config()->set_mirror_sync(true);
  const PlenkoCloudStoreResult result = factory->CreatePlenkoCloudStore(options, nullptr);
  auto* store = dynamic_cast<FakeCloudStore*>(result.cloud_store.get());
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(result.metrics_transport, nullptr);
  EXPECT_EQ(result.http_logger_toggle, nullptr);
  ASSERT_EQ(store->items_.size(), 1u);
  const plenko::ds::Item& root = store->items_.begin()->second;
  EXPECT_EQ(root.id(), "rootId");
  EXPECT_EQ(root.title(), "My Plenko");
  EXPECT_EQ(root.etag(), "0");
  EXPECT_EQ(root.head_revision_id(), "0");
  EXPECT_EQ(root.version(), 1);
  EXPECT_EQ(root.file_size(), 0);
  EXPECT_EQ(store->largest_change_id_, 1);
}

TEST_F(PlenkoCloudStoreFactoryTest, ServiceStoresFollowTheModeAndTheMirrorFeature) {
  const struct {
    bool combra_free;
    bool mirror;
  } cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.combra_free) + std::to_string(c.mirror));
    const auto factory = MakeFactory();
    Options options = StartOptions();
    options.mutable_plenko_create_options()->set_combra_free_mode(c.combra_free);
    options.mutable_global_feature_config()->set_mirror_sync(c.mirror);
    const auto capture = LogCapture::Install();
    const PlenkoCloudStoreResult result = factory->CreatePlenkoCloudStore(options, CreatePlaceholderCredential());
    ASSERT_NE(result.cloud_store, nullptr);
    EXPECT_EQ(dynamic_cast<DemuxingCloudStoreDecorator*>(result.cloud_store.get()) != nullptr, c.mirror);
    ASSERT_NE(result.metrics_transport, nullptr);
    ASSERT_NE(result.http_logger_toggle, nullptr);
    if (c.combra_free) {
      auto* inner = dynamic_cast<PlenkoV2CloudStoreNoCombraImpl*>(result.metrics_transport);
      ASSERT_NE(inner, nullptr);
      EXPECT_EQ(result.http_logger_toggle, static_cast<HttpLoggerToggle*>(inner));
    } else {
      EXPECT_NE(dynamic_cast<PlenkoV2CloudStoreImpl*>(result.metrics_transport), nullptr);
    }
    if (!c.mirror) {
      EXPECT_EQ(dynamic_cast<SimpleTransport*>(result.cloud_store.get()), result.metrics_transport);
    }
    bool logged = false;
    for (const std::string& line : capture->Lines()) logged |= line.find("Using Plenko API v2") != std::string::npos;
    EXPECT_TRUE(logged);
  }
}

TEST(UserAgentTest, ItemsFromTheOptionsOrTheSystem) {
  const auto fails = [](std::string*) { return plenko::ds::UNAVAILABLE_RESOURCE; };
  const auto blanks = [](std::string* out) {
    *out = "   ";
    return plenko::ds::SUCCESS;
  };
  const auto linux_os = [](std::string* out) {
    *out = "Linux; OSVer=6.1.0";
    return plenko::ds::SUCCESS;
  };
  PlenkoCreateOptions none;
  PlenkoCreateOptions named;
  named.set_os_name("X");
  named.set_os_version("1");
  PlenkoCreateOptions name_only;
  name_only.set_os_name("X");
  const std::string base = "ZarnokPlenkoFS/43.0.8.0";
  const struct {
    const char* name;
    const PlenkoCreateOptions& create;
    std::function<plenko::ds::Status(std::string*)> os;
    bool canary;
    std::string expected;
  } cases[] = {
      {"failing OS query", none, fails, false, base},
      {"blank OS description", none, blanks, false, base},
      {"running system", none, linux_os, false, base + " (Linux; OSVer=6.1.0)"},
      {"named OS and canary", named, fails, true, base + " (X; OSVer=1; Canary)"},
      {"a name without a version asks the system", name_only, linux_os, false, base + " (Linux; OSVer=6.1.0)"},
      {"canary alone", none, fails, true, base + " (Canary)"},
  };
  for (const auto& c : cases) {
    const auto capture = LogCapture::Install();
    EXPECT_EQ(GetUserAgent(c.create, c.os, [&] { return c.canary; }), c.expected) << c.name;
  }
  const auto capture = LogCapture::Install();
  GetUserAgent(none, fails, [] { return false; });
  ASSERT_FALSE(capture->Lines().empty());
  EXPECT_NE(capture->Lines().back().find("Failed to get OS Version: Status::UNAVAILABLE_RESOURCE"), std::string::npos);
}

}  // namespace
}  // namespace ombrel::fs
