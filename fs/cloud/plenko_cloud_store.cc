// The cloud-store factory of an account and its API options.
#include "fs/cloud/plenko_cloud_store.h"

#include <utility>

#include "client/base/logging.h"
#include "client/common/fake_cloud_store/fake_cloud_store.h"
#include "client/plenko_api/oauth_client_settings.h"
#include "client/plenko_api/plenko_v2_cloud_store/plenko_v2_cloud_store_impl.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/plenko_v2_cloud_store_no_combra_impl.h"
#include "fs/cloud/demuxing_cloud_store.h"

namespace ombrel {

void MergeInitializeOptions(PlenkoApiConfig* config, const options::InitializeOptions& init) {
  PlenkoApiOptions& api = config->api_options;
  if (init.has_plenko_api_options()) {
    if (init.plenko_api_options().scopes_size() > 0) api.clear_scopes();
    api.MergeFrom(init.plenko_api_options());
  }
  if (api.backend_instance() == QA) ApplyQaBackendOverrides(&api);
  if (!init.trusted_root_certs_file().empty()) api.set_cacerts_path(init.trusted_root_certs_file());
  api.set_disable_crl_check(init.disable_crl_check());
  if (init.has_language_code()) api.set_language_code(init.language_code());
}

void ApplyQaBackendOverrides(PlenkoApiOptions* api) {
  const OAuthClientSettings settings = GetOAuthClientSettings();
  api->set_auth_uri(settings.staging_auth_uri);
  api->set_browser_auth_uri(settings.staging_auth_uri);
  api->set_token_uri(settings.staging_token_uri);
  api->set_client_id(settings.qa_client_id);
  api->set_client_secret(settings.qa_client_secret);
}

void SetDefaultOAuthClient(PlenkoApiOptions* api) {
  const OAuthClientSettings settings = GetOAuthClientSettings();
  if (!api->has_client_id()) api->set_client_id(settings.default_client_id);
  if (!api->has_client_secret()) api->set_client_secret(settings.default_client_secret);
}

namespace fs {
namespace {

class PlenkoCloudStoreMetaFactoryImpl : public PlenkoCloudStoreMetaFactory {
 public:
  std::unique_ptr<PlenkoCloudStoreFactory> CreatePlenkoCloudStoreFactory(
      std::unique_ptr<PlenkoApiConfig> config, TaskExecutor* reply_executor, HttpClientFactory* http_client_factory,
      Tracer* tracer, std::function<bool()> is_online) override {
    return std::make_unique<PlenkoCloudStoreFactoryImpl>(std::move(config), reply_executor, http_client_factory,
                                                         tracer, std::move(is_online));
  }
};

std::shared_ptr<PlenkoV2CloudStoreNoCombra> CreateNoCombraStore(const PlenkoApiOptions* options,
                                                                HttpClientFactory* client_factory,
                                                                std::shared_ptr<Credential> credential,
                                                                Tracer* tracer) {
  PlenkoV2CloudStoreNoCombraImpl::Params params;
  params.options = options;
  params.client_factory = client_factory;
  params.credential = std::move(credential);
  params.tracer = tracer;
  return std::make_shared<PlenkoV2CloudStoreNoCombraImpl>(std::move(params));
}

// Copies `value` into `*target` only when it is not empty.
void CopyIfGiven(const std::string& value, std::string* target) {
  if (!value.empty()) *target = value;
}

}  // namespace

std::unique_ptr<PlenkoCloudStoreMetaFactory> CreatePlenkoCloudStoreMetaFactory() {
  return std::make_unique<PlenkoCloudStoreMetaFactoryImpl>();
}

std::shared_ptr<Credential> CreatePlaceholderCredential() {
  auto credential = std::make_shared<Credential>();
  credential->set_user_id("fake_user_id");
  credential->set_email("fake_email");
  credential->set_refresh_token("placeholder-refresh-token");
  credential->set_access_token("placeholder-access-token");
  credential->set_expires_at(absl::InfiniteFuture());
  return credential;
}

PlenkoCloudStoreFactoryImpl::PlenkoCloudStoreFactoryImpl(std::unique_ptr<PlenkoApiConfig> config,
                                                         TaskExecutor* reply_executor,
                                                         HttpClientFactory* http_client_factory, Tracer* tracer,
                                                         std::function<bool()> is_online,
                                                         PlenkoV2CloudStoreCreator create_store,
                                                         PlenkoV2CloudStoreNoCombraCreator create_no_combra_store)
    : config_(std::move(config)),
      reply_executor_(reply_executor),
      credential_factory_(is_online, config_.get(), http_client_factory, reply_executor, tracer),
      store_factory_(is_online, &config_->api_options, http_client_factory, reply_executor, tracer,
                     create_store ? std::move(create_store) : CreatePlenkoV2CloudStoreImpl,
                     create_no_combra_store ? std::move(create_no_combra_store) : CreateNoCombraStore) {}

PlenkoCloudStoreFactoryImpl::~PlenkoCloudStoreFactoryImpl() = default;

std::shared_ptr<Credential> PlenkoCloudStoreFactoryImpl::CreateCredential(const Options& options,
                                                                          RequestAuthCodeFunction request_auth_code) {
  const PlenkoCreateOptions& create = options.plenko_create_options();
  if (create.use_fake_cloud_store()) return CreatePlaceholderCredential();

  PlenkoApiOptions& api = config_->api_options;
  if (api.backend_instance() != QA) {
    const OAuthClientSettings settings = GetOAuthClientSettings();
    api.set_client_id(settings.production_client_id);
    api.set_client_secret(settings.production_client_secret);
  }
  CopyIfGiven(create.token_uri(), api.mutable_token_uri());
  CopyIfGiven(create.auth_uri(), api.mutable_auth_uri());
  CopyIfGiven(create.user_id(), api.mutable_user_id());
  CopyIfGiven(create.user_email(), api.mutable_email());
  CopyIfGiven(create.refresh_token(), api.mutable_refresh_token());
  SetDefaultOAuthClient(&api);

  if (!create.metadata_server_auth_uri().empty()) {
    api.set_metadata_server_auth_uri(create.metadata_server_auth_uri());
    return credential_factory_.CreateMetadataServerCredential();
  }
  if (create.use_console_auth()) return credential_factory_.CreateOAuthCredentialWithConsoleAuth();
  if (options.enable_ui()) {
    const bool force_browser_auth = options.effective_preferences().global().force_browser_auth();
    return credential_factory_.CreateOAuthCredential(
        [request_auth_code = std::move(request_auth_code), force_browser_auth](
            const PlenkoApiOptions& api_options, const std::string& login_hint, AuthCodeCallback on_code) {
          request_auth_code(force_browser_auth, api_options, login_hint, std::move(on_code));
        });
  }
  return credential_factory_.CreateOAuthCredentialWithBrowserAuth(
      absl::Milliseconds(options.global_feature_config().browser_auth_wait_for_client_timeout_ms()));
}

PlenkoCloudStoreResult PlenkoCloudStoreFactoryImpl::CreatePlenkoCloudStore(
    const Options& options, std::shared_ptr<Credential> credential) const {
  PlenkoCloudStoreResult result;
  if (options.plenko_create_options().use_fake_cloud_store()) {
    auto store = std::make_shared<FakeCloudStore>();
    store->AddRootItem();
    store->largest_change_id_ = 1;
    result.cloud_store = std::move(store);
    return result;
  }
  OMBREL_LOG(INFO) << "Using Plenko API v2";
  if (options.plenko_create_options().combra_free_mode()) {
    result.cloud_store = std::dynamic_pointer_cast<CloudDataSource>(store_factory_.CreateNoCombraCloudStore(
        std::move(credential), &result.metrics_transport, &result.http_logger_toggle));
  } else {
    result.cloud_store = std::dynamic_pointer_cast<CloudDataSource>(store_factory_.CreatePlenkoV2CloudStore(
        std::move(credential), &result.metrics_transport, &result.http_logger_toggle));
  }
  if (result.cloud_store != nullptr && options.global_feature_config().mirror_sync()) {
    // The account's message loop outlives every store made for the account; the decorator does not
    // own it.
    std::shared_ptr<TaskExecutor> executor(std::shared_ptr<void>(), reply_executor_);
    result.cloud_store = std::make_shared<DemuxingCloudStoreDecorator>(std::move(result.cloud_store), executor);
  }
  return result;
}

}  // namespace fs
}  // namespace ombrel
