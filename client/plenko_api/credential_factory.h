// Makes the credential of one account: a metadata-server credential, or an OAuth credential whose
// authorization codes come from the browser, the terminal or an authorization method that the
// caller supplies. It owns the authorization-code provider of the re-authorisation in progress;
// starting another re-authorisation destroys the previous provider, whose waiting browser flow
// ends without a result.
//
// Every credential keeps the HTTP sender it was made with (shared), so making a second credential
// never leaves the first with a destroyed sender.
//
// Threading: the credentials are refreshed on one thread, whose executor is the reply executor
// given here; the factory's operations and its authorization methods run there.
#ifndef CLIENT_PLENKO_API_CREDENTIAL_FACTORY_H_
#define CLIENT_PLENKO_API_CREDENTIAL_FACTORY_H_

#include <functional>
#include <memory>

#include "absl/time/time.h"
#include "client/plenko_api/auth_code_provider.h"
#include "client/plenko_api/curl_api.h"
#include "client/plenko_api/http_sender.h"
#include "client/plenko_api/oauth_credential.h"
#include "client/plenko_api/plenko_api_config.h"
#include "fs/core/credential.h"

namespace ombrel {

class TaskExecutor;
class Tracer;

class CredentialFactory {
 public:
  // `config`, `http_client_factory`, `reply_executor` and `tracer` are not owned and must outlive
  // the factory and every credential it makes; `config->api_options` is read at each creation.
  CredentialFactory(std::function<bool()> is_online, const PlenkoApiConfig* config,
                    HttpClientFactory* http_client_factory, TaskExecutor* reply_executor, Tracer* tracer);
  // Releases the sender, then the current provider (ending a waiting browser flow).
  ~CredentialFactory();
  CredentialFactory(const CredentialFactory&) = delete;
  CredentialFactory& operator=(const CredentialFactory&) = delete;

  std::shared_ptr<Credential> CreateMetadataServerCredential();
  std::shared_ptr<Credential> CreateOAuthCredential(AuthMethod auth_method);
  // An OAuth credential whose authorization method makes a provider of the factory's own and then
  // calls `start`, which starts a flow on `current_provider()`.
  std::shared_ptr<Credential> CreateOAuthCredentialWithAuthMethod(const std::function<void()>& start);
  // Browser sign-in; after success the browser is sent on to the service's web front end.
  std::shared_ptr<Credential> CreateOAuthCredentialWithBrowserAuth(absl::Duration timeout);
  std::shared_ptr<Credential> CreateOAuthCredentialWithConsoleAuth();

  AuthCodeProvider* current_provider() const { return current_provider_.get(); }

  // The reply that sends the browser to the web front end of `backend` after a successful sign-in
  // (the listener's default page otherwise, or when the backend has no front end).
  static plenko::ds::Status BrowserReply(BackendInstance backend, plenko::ds::Status result, std::string* reply);

 private:
  std::shared_ptr<HttpSender> NewSender();

  std::function<bool()> is_online_;
  const PlenkoApiConfig* const config_;
  HttpClientFactory* const http_client_factory_;
  TaskExecutor* const reply_executor_;
  Tracer* const tracer_;
  std::shared_ptr<HttpSender> http_sender_;
  std::unique_ptr<AuthCodeProvider> current_provider_;
};

}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_CREDENTIAL_FACTORY_H_
