// Obtains an OAuth 2.0 authorization code for an account when the application runs with its user
// interface. Each request gets a new authorization-code provider whose every call is posted to the
// generator's executor; the browser sign-in starts at once (when the user prefers it) or the
// delegate shows the sign-in dialog, which then operates the provider. A failed request is offered
// to the delegate for a retry prompt; the outcome (status, code, redirect URI, PKCE verifier)
// reaches the requester on the generator's executor.
//
// A request that a later request replaces before its provider reported is answered CANCELLED, so
// the account that asked never waits for a result that cannot come.
//
// Threading: every operation, provider call, result and answer runs on the generator's executor.
// The response builder runs on the listener's thread and touches only files, the message catalog
// and its arguments. The generator must outlive every provider, task and prompt that refers to it.
#ifndef FS_UI_AUTH_CODE_GENERATOR_H_
#define FS_UI_AUTH_CODE_GENERATOR_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "absl/time/time.h"
#include "client/plenko_api/auth_code_provider.h"
#include "client/proto/plenko_api_options.pb.h"
#include "dataservice/proto/status.pb.h"
#include "fs/proto/features.pb.h"

namespace ombrel {
class TaskExecutor;
class Tracer;
}  // namespace ombrel

namespace ombrel::fs {

// The owner's side of the generator (the client hub, the migration).
class AuthCodeGeneratorDelegate {
 public:
  virtual ~AuthCodeGeneratorDelegate() = default;
  virtual const CoreFeatureConfig& GetFeatures() = 0;
  virtual const GlobalFeatureConfig& GetGlobalFeatures() = 0;
  // Whether resource files come from the configuration directory's copy of the resources.
  virtual bool UseConfigDirResources() = 0;
  // Shows the sign-in dialog. The dialog reads `provider`'s address at once, and later calls its
  // `StartBrowserAuthFlow` (with the hint its page supplies, `timeout` and `response_builder`) or
  // `NotifyAuthCode`; the weak reference yields nothing once a later request replaced it.
  virtual void DisplayOAuthDialog(std::string login_hint, std::weak_ptr<AuthCodeProvider> provider,
                                  absl::Duration timeout, ResponseBuilder response_builder) = 0;
  // True when the delegate takes charge of the failure; it may later call `retry` or `cancel`
  // (each at most once, on the generator's executor). False: the generator reports the failure.
  virtual bool HandleAuthCodeRequestFailure(plenko::ds::Status status, std::function<void()> retry,
                                            std::function<void()> cancel) = 0;
  // Removes the prompt of an earlier failure, if one is still shown.
  virtual void DismissAuthCodeRequestFailure() = 0;
};

class AuthCodeGenerator {
 public:
  // None of the pointers is owned; all must outlive the generator.
  AuthCodeGenerator(TaskExecutor* executor, Tracer* tracer, AuthCodeProviderFactory* provider_factory,
                    AuthCodeGeneratorDelegate* delegate);
  // Releases the current provider first (a waiting browser flow ends without a result).
  ~AuthCodeGenerator();
  AuthCodeGenerator(const AuthCodeGenerator&) = delete;
  AuthCodeGenerator& operator=(const AuthCodeGenerator&) = delete;

  // Starts obtaining a code for the account with `login_hint`; returns at once. `done` runs once,
  // later, on the executor, unless the delegate took charge of a failure and the user neither
  // retries nor cancels. Call on the executor.
  void RequestAuthCode(bool force_browser_auth, const PlenkoApiOptions& options, const std::string& login_hint,
                       AuthCodeCallback done);

 private:
  void OnAuthCodeProviderResult(uint64_t request, bool force_browser_auth, const PlenkoApiOptions& options,
                                const std::string& login_hint, const AuthCodeCallback& done,
                                plenko::ds::Status status, const std::string& code, const std::string& redirect_uri,
                                const std::string& code_verifier);
  void OnAuthCodeReceived(const AuthCodeCallback& done, plenko::ds::Status status, const std::string& code,
                          const std::string& redirect_uri, const std::string& code_verifier);
  // Answers CANCELLED to the open request that a new one is about to replace.
  void CancelOpenRequest();

  TaskExecutor* const executor_;
  Tracer* const tracer_;
  AuthCodeProviderFactory* const provider_factory_;
  AuthCodeGeneratorDelegate* const delegate_;
  std::shared_ptr<AuthCodeProvider> current_provider_;
  // The request whose provider has not reported yet (0: none) and its answer.
  uint64_t open_request_ = 0;
  AuthCodeCallback open_done_;
  uint64_t last_request_ = 0;
};

// The whole HTTP reply (status line, headers, page) that the loopback listener sends the browser
// after a sign-in that ended with `status`: the result page from the resources' template, in the
// user's language, every value HTML-escaped. UNAVAILABLE_RESOURCE for a template that is not a
// page of exactly nine "%s" (and "%%") or whose page exceeds 32767 bytes; the read's status when a
// file cannot be read. `*reply` is changed only on SUCCESS.
plenko::ds::Status GenerateBrowserAuthResponse(bool use_config_dir_resources, plenko::ds::Status status,
                                               std::string* reply);

// The resource file `name` in standard Base64 (padded, no line breaks) into `*out`.
plenko::ds::Status LoadResourceAsBase64(const std::string& name, bool use_config_dir_resources, std::string* out);

}  // namespace ombrel::fs

#endif  // FS_UI_AUTH_CODE_GENERATOR_H_
