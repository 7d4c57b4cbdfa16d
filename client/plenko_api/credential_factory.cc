// The credential factory.
#include "client/plenko_api/credential_factory.h"

#include <utility>

#include "client/common/url_util.h"
#include "client/plenko_api/metadata_server_credential.h"

namespace ombrel {

CredentialFactory::CredentialFactory(std::function<bool()> is_online, const PlenkoApiConfig* config,
                                     HttpClientFactory* http_client_factory, TaskExecutor* reply_executor,
                                     Tracer* tracer)
    : is_online_(std::move(is_online)), config_(config), http_client_factory_(http_client_factory),
      reply_executor_(reply_executor), tracer_(tracer) {}

CredentialFactory::~CredentialFactory() {
  http_sender_.reset();
  current_provider_.reset();
}

std::shared_ptr<HttpSender> CredentialFactory::NewSender() {
  http_sender_ = std::make_shared<HttpSender>(is_online_, http_client_factory_);
  return http_sender_;
}

std::shared_ptr<Credential> CredentialFactory::CreateMetadataServerCredential() {
  return std::make_shared<MetadataServerCredential>(config_->api_options, NewSender());
}

std::shared_ptr<Credential> CredentialFactory::CreateOAuthCredential(AuthMethod auth_method) {
  return std::make_shared<OAuthCredential>(config_->api_options, std::move(auth_method), config_->credential_store,
                                           NewSender());
}

std::shared_ptr<Credential> CredentialFactory::CreateOAuthCredentialWithAuthMethod(const std::function<void()>& start) {
  return CreateOAuthCredential(
      [this, start](const PlenkoApiOptions& options, const std::string&, AuthCodeCallback on_code) {
        current_provider_ = AuthCodeProviderImpl::Create(options, "", std::move(on_code), reply_executor_, tracer_);
        start();
      });
}

std::shared_ptr<Credential> CredentialFactory::CreateOAuthCredentialWithBrowserAuth(absl::Duration timeout) {
  const BackendInstance backend = config_->api_options.backend_instance();
  return CreateOAuthCredentialWithAuthMethod([this, timeout, backend] {
    current_provider_->StartBrowserAuthFlow(
        "", timeout, [backend](plenko::ds::Status result, std::string* reply) { return BrowserReply(backend, result, reply); });
  });
}

std::shared_ptr<Credential> CredentialFactory::CreateOAuthCredentialWithConsoleAuth() {
  return CreateOAuthCredentialWithAuthMethod([this] { current_provider_->StartConsoleAuthFlow(); });
}

plenko::ds::Status CredentialFactory::BrowserReply(BackendInstance backend, plenko::ds::Status result,
                                                   std::string* reply) {
  if (result != plenko::ds::SUCCESS) return plenko::ds::UNSUPPORTED;
  const std::string front_end = GetMarlitUrl(backend);
  if (front_end.empty()) return plenko::ds::UNSUPPORTED;
  *reply = "HTTP/1.1 302 Found\r\nLocation: " + front_end + "\r\nConnection: close\r\n\r\n";
  return plenko::ds::SUCCESS;
}

}  // namespace ombrel
