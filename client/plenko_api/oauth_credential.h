// The credential of an account authorised with OAuth 2.0. It refreshes the access token at the
// token endpoint with the stored refresh token, and re-authorises the account (a new authorization
// code from a pluggable authorization method, exchanged for tokens) when there is no refresh token
// or the endpoint refuses the refresh. A token response is accepted only when its ID token names
// this account; accepted tokens are written to the account's credential store.
//
// Secrets: token requests and answers carry the client secret and the tokens; they are never
// logged (the three-line error entries log bodies of refused answers, which carry none).
//
// Threading: used on the account's thread, which must be the HTTP client's delegate executor and
// the executor on which the authorization method answers. Must be owned by `std::shared_ptr`
// (made with `std::make_shared`): answers that arrive after the credential is gone are dropped.
#ifndef CLIENT_PLENKO_API_OAUTH_CREDENTIAL_H_
#define CLIENT_PLENKO_API_OAUTH_CREDENTIAL_H_

#include <functional>
#include <memory>
#include <string>

#include "client/plenko_api/http_sender.h"
#include "client/proto/plenko_api_options.pb.h"
#include "fs/core/credential.h"
#include "fs/core/credential_store.h"

namespace ombrel {

// The outcome of one authorization: a status, the code, the redirect URI the code was issued for
// (empty: the options' `redirect_uri`) and the PKCE code verifier that goes with the code (empty
// when the authorization sent no code challenge).
using AuthCodeCallback = std::function<void(plenko::ds::Status status, const std::string& code,
                                            const std::string& redirect_uri, const std::string& code_verifier)>;
// Obtains an authorization code for the account with `email` and calls `on_code` once.
using AuthMethod =
    std::function<void(const PlenkoApiOptions& options, const std::string& email, AuthCodeCallback on_code)>;

class OAuthCredential : public Credential, public std::enable_shared_from_this<OAuthCredential> {
 public:
  // `store` (may be null) is not owned and must outlive the credential.
  OAuthCredential(PlenkoApiOptions options, AuthMethod auth_method, CredentialStore* store,
                  std::shared_ptr<HttpSender> sender);

  // A new authorization code through the authorization method, exchanged for tokens.
  void RefreshCredential(std::function<void(plenko::ds::Status)> done) override;
  // A new access token with the refresh token; re-authorises when there is none or it is refused.
  void RefreshAccessToken(std::function<void(plenko::ds::Status)> done) override;

  // Exchanges `code` for tokens; an empty `redirect_uri` sends the options' one, a non-empty
  // `code_verifier` is sent as the PKCE "code_verifier".
  void ExchangeAuthorizationCode(const std::string& code, const std::string& redirect_uri,
                                 const std::string& code_verifier, std::function<void(plenko::ds::Status)> done);
  // Accepts or rejects a token response; accepted values replace the credential's and are stored.
  plenko::ds::Status Update(const std::string& body);
  // Fills `out` from a token response (tokens, scope, expiry, and the ID token's subject and
  // e-mail). False, with an ERROR line, for a body that cannot be used; never throws on mistyped
  // members (they read as empty).
  static bool ParseResponseBody(const std::string& body, Credential* out);

 private:
  // True when the client id and secret are there; otherwise logs and answers PRECONDITION_FAILED.
  bool CheckClient(const std::function<void(plenko::ds::Status)>& done) const;
  using RefusedHandler =
      std::function<void(OAuthCredential* self, int http_code, const std::function<void(plenko::ds::Status)>& done)>;
  // Posts a form to the token endpoint. A transport failure logs "<what>. Transport error: " and
  // goes to `done`; HTTP 200 goes through `Update` to `done`; any other code logs the three-line
  // entry ("<what>", the code, the body) and goes to `refused`. Nothing runs once the credential
  // is gone.
  void PostForm(std::string body, const char* what, std::function<void(plenko::ds::Status)> done,
                RefusedHandler refused);

  const PlenkoApiOptions options_;
  const AuthMethod auth_method_;
  CredentialStore* const store_;
  // Shared with the credential factory, so a later credential never leaves this one without.
  const std::shared_ptr<HttpSender> sender_;
};

}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_OAUTH_CREDENTIAL_H_
