// Obtains one OAuth authorization code from the user, in the browser (the authorization page and
// the loopback listener of oauth_http_server.h, with PKCE) or on the terminal (the address printed,
// the code typed), and delivers one result: a status, the code, the redirect URI the code was
// issued for and the PKCE code verifier (both empty for the console flow and `NotifyAuthCode`).
//
// Threading: every operation except `GetAuthUrl` runs on the constructing thread, where the reply
// executor must run its tasks; the blocking steps (browser start, waiting on the listener, reading
// the terminal) run on the provider's own thread "AuthThread", whose results are posted back.
// Destroying the provider ends a waiting browser flow at once (an in-process wake-up), joins
// "AuthThread" and drops every result still queued; a console prompt cannot be interrupted.
#ifndef CLIENT_PLENKO_API_AUTH_CODE_PROVIDER_H_
#define CLIENT_PLENKO_API_AUTH_CODE_PROVIDER_H_

#include <iosfwd>
#include <memory>
#include <string>

#include "absl/time/time.h"
#include "client/base/thread.h"
#include "client/base/thread_checker.h"
#include "client/plenko_api/oauth_credential.h"
#include "client/plenko_api/oauth_http_server.h"
#include "client/proto/plenko_api_options.pb.h"

namespace ombrel {

class TaskExecutor;
class Tracer;

class AuthCodeProvider {
 public:
  virtual ~AuthCodeProvider() = default;
  // The console form of the authorization address on the options' `auth_uri`.
  virtual std::string GetAuthUrl() = 0;
  // Delivers SUCCESS with `code` (an empty redirect URI and verifier).
  virtual void NotifyAuthCode(const std::string& code) = 0;
  virtual void NotifyError(plenko::ds::Status status) = 0;
  // Starts the browser flow; `timeout` bounds the wait for the browser (negative: no limit).
  virtual void StartBrowserAuthFlow(const std::string& login_hint, absl::Duration timeout,
                                    const ResponseBuilder& response_builder) = 0;
  virtual void StartConsoleAuthFlow() = 0;
};

class AuthCodeProviderFactory {
 public:
  virtual ~AuthCodeProviderFactory() = default;
  // `reply_executor` and `tracer` are not owned; the reply executor must run tasks on the calling
  // thread and outlive the provider.
  virtual std::unique_ptr<AuthCodeProvider> Create(const PlenkoApiOptions& options, const std::string& language,
                                                   AuthCodeCallback on_result, TaskExecutor* reply_executor,
                                                   Tracer* tracer) = 0;
};

std::unique_ptr<AuthCodeProviderFactory> CreateAuthCodeProviderFactory();

class AuthCodeProviderImpl : public AuthCodeProvider {
 public:
  static std::unique_ptr<AuthCodeProvider> Create(const PlenkoApiOptions& options, const std::string& language,
                                                  AuthCodeCallback on_result, TaskExecutor* reply_executor,
                                                  Tracer* tracer);
  AuthCodeProviderImpl(const PlenkoApiOptions& options, const std::string& language, AuthCodeCallback on_result,
                       TaskExecutor* reply_executor, Tracer* tracer);
  ~AuthCodeProviderImpl() override;

  std::string GetAuthUrl() override;
  void NotifyAuthCode(const std::string& code) override;
  void NotifyError(plenko::ds::Status status) override;
  void StartBrowserAuthFlow(const std::string& login_hint, absl::Duration timeout,
                            const ResponseBuilder& response_builder) override;
  void StartConsoleAuthFlow() override;

  // Replaces the terminal of the console flow (null restores standard input and output).
  static void SetConsoleForTesting(std::istream* in, std::ostream* out);

 private:
  // Delivers the first result only.
  void SendAuthCodeResponse(plenko::ds::Status status, const std::string& code, const std::string& redirect_uri,
                            const std::string& code_verifier);
  std::string ScopeText() const;

  ThreadChecker thread_checker_;
  const PlenkoApiOptions options_;
  const std::string language_;
  AuthCodeCallback on_result_;
  TaskExecutor* const reply_executor_;
  std::unique_ptr<Thread> auth_thread_;
  std::shared_ptr<bool> destroyed_ = std::make_shared<bool>(false);
  // Shared with the flow that uses it, so a replaced listener stays valid until its flow returns.
  std::shared_ptr<OAuthHttpServer> listener_;
};

}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_AUTH_CODE_PROVIDER_H_
