// The OAuth credential: token refresh, code exchange and acceptance of token responses.
#include "client/plenko_api/oauth_credential.h"

#include <utility>

#include "absl/strings/escaping.h"
#include "client/base/errno_status.h"
#include "client/base/logging.h"
#include "client/common/url_util.h"
#include "client/plenko_api/token_response.h"

namespace ombrel {
OAuthCredential::OAuthCredential(PlenkoApiOptions options, AuthMethod auth_method, CredentialStore* store,
                                 std::shared_ptr<HttpSender> sender)
    : options_(std::move(options)), auth_method_(std::move(auth_method)), store_(store), sender_(std::move(sender)) {
  user_id_ = options_.user_id();
  email_ = options_.email();
  refresh_token_ = options_.refresh_token();
}

bool OAuthCredential::CheckClient(const std::function<void(plenko::ds::Status)>& done) const {
  const char* missing = options_.client_id().empty()       ? "Missing client ID"
                        : options_.client_secret().empty() ? "Missing client secret"
                                                           : nullptr;
  if (missing == nullptr) return true;
  OMBREL_LOG(ERROR) << missing;
  done(plenko::ds::PRECONDITION_FAILED);
  return false;
}

void OAuthCredential::RefreshCredential(std::function<void(plenko::ds::Status)> done) {
  if (!CheckClient(done)) return;
  std::weak_ptr<OAuthCredential> weak = weak_from_this();
  auth_method_(options_, email_,
               [weak, done = std::move(done)](plenko::ds::Status status, const std::string& code,
                                              const std::string& redirect_uri, const std::string& verifier) {
                 std::shared_ptr<OAuthCredential> self = weak.lock();
                 if (!self) return;
                 if (status != plenko::ds::SUCCESS) {
                   OMBREL_LOG(ERROR) << "Could not get authorization code: " << StatusString(status);
                   done(status);
                   return;
                 }
                 self->ExchangeAuthorizationCode(code, redirect_uri, verifier, done);
               });
}

void OAuthCredential::ExchangeAuthorizationCode(const std::string& code, const std::string& redirect_uri,
                                                const std::string& code_verifier,
                                                std::function<void(plenko::ds::Status)> done) {
  if (code.empty()) {
    OMBREL_LOG(ERROR) << "Missing authorization code";
    done(plenko::ds::INVALID_ARGUMENT);
    return;
  }
  UrlBuilder form("");
  form.AddParam("client_id", options_.client_id())
      .AddParam("client_secret", options_.client_secret())
      .AddParam("redirect_uri", redirect_uri.empty() ? options_.redirect_uri() : redirect_uri)
      .AddParam("grant_type", "authorization_code")
      .AddParam("code", code);
  if (!code_verifier.empty()) form.AddParam("code_verifier", code_verifier);
  PostForm(form.url(), "Failed to exchange auth code", std::move(done),
           [](OAuthCredential*, int http_code, const std::function<void(plenko::ds::Status)>& done) {
             done(http_code == 503 ? plenko::ds::TEMPORARILY_UNAVAILABLE : plenko::ds::AUTH_ERROR);
           });
}

void OAuthCredential::RefreshAccessToken(std::function<void(plenko::ds::Status)> done) {
  if (!CheckClient(done)) return;
  if (refresh_token_.empty()) {
    RequestCredentialRefresh(std::move(done));
    return;
  }
  UrlBuilder form("");
  form.AddParam("client_id", options_.client_id())
      .AddParam("client_secret", options_.client_secret())
      .AddParam("grant_type", "refresh_token")
      .AddParam("refresh_token", refresh_token_);
  PostForm(form.url(), "Failed to refresh token", std::move(done),
           [](OAuthCredential* self, int http_code, const std::function<void(plenko::ds::Status)>& done) {
             if (http_code == 503) {
               done(plenko::ds::TEMPORARILY_UNAVAILABLE);
               return;
             }
             OMBREL_LOG(INFO) << "Trying to refresh credential";
             self->RequestCredentialRefresh(done);
           });
}

void OAuthCredential::PostForm(std::string body, const char* what, std::function<void(plenko::ds::Status)> done,
                               RefusedHandler refused) {
  HttpRequestParams params;
  params.method = kPost;
  params.url = options_.token_uri();
  params.headers = {{"User-Agent", options_.user_agent()},
                    {"Content-Type", "application/x-www-form-urlencoded"}};
  params.body = std::move(body);
  std::weak_ptr<OAuthCredential> weak = weak_from_this();
  sender_->Send(std::move(params), [weak, what, done = std::move(done),
                                    refused = std::move(refused)](const HttpResponse& response) {
    std::shared_ptr<OAuthCredential> self = weak.lock();
    if (!self) return;
    if (response.status != plenko::ds::SUCCESS) {
      OMBREL_LOG(ERROR) << what << ". Transport error: " << StatusString(response.status);
      done(response.status);
    } else if (response.http_code == 200) {
      done(self->Update(response.body));
    } else {
      OMBREL_LOG(ERROR) << what << "\n  HTTP code: " << response.http_code << "\n  Response body: " << response.body;
      refused(self.get(), response.http_code, done);
    }
  });
}

plenko::ds::Status OAuthCredential::Update(const std::string& body) {
  Credential scratch;
  if (!ParseResponseBody(body, &scratch)) {
    OMBREL_LOG(ERROR) << "Could not parse response body";
    return plenko::ds::CANCELLED;
  }
  const char* empty = scratch.user_id().empty()        ? "Received empty user ID"
                      : scratch.scope().empty()        ? "Received empty scopes"
                      : scratch.access_token().empty() ? "Received empty access token"
                                                       : nullptr;
  if (empty != nullptr) {
    OMBREL_LOG(ERROR) << empty;
    return plenko::ds::CANCELLED;
  }
  if (!user_id_.empty() && user_id_ != scratch.user_id()) {
    OMBREL_LOG(ERROR) << "Received inappropriate user ID. Expected '" << user_id_ << "' but got '"
                      << scratch.user_id() << "'";
    return plenko::ds::SIGNED_IN_WITH_WRONG_ACCOUNT;
  }
  user_id_ = scratch.user_id();
  email_ = scratch.email();
  scope_ = scratch.scope();
  if (!scratch.refresh_token().empty()) refresh_token_ = scratch.refresh_token();
  access_token_ = scratch.access_token();
  expires_at_ = scratch.expires_at();
  if (store_ == nullptr) return plenko::ds::SUCCESS;
  // A failed store keeps the tokens in memory: the account goes on, and the store logs its failure.
  if (store_->Store(*this) == plenko::ds::SUCCESS) {
    OMBREL_LOG(INFO) << "Stored credential successfully";
  }
  return plenko::ds::SUCCESS;
}

bool OAuthCredential::ParseResponseBody(const std::string& body, Credential* out) {
  TokenResponse response;
  if (!ParseTokenResponse(body, &response)) return false;
  out->set_scope(response.JsonString("scope"));
  out->set_refresh_token(response.JsonString("refresh_token"));
  out->set_access_token(response.access_token);
  out->set_expires_at(response.expires_at);
  const std::string id_token = response.JsonString("id_token");
  if (id_token.empty()) {
    OMBREL_LOG(ERROR) << "'id_token' is empty";
    return false;
  }
  const size_t first = id_token.find('.');
  const size_t second = first == std::string::npos ? first : id_token.find('.', first + 1);
  if (second == std::string::npos) {
    OMBREL_LOG(ERROR) << "'id_token' is not JWT";
    return false;
  }
  std::string claims_text;
  std::string encoded = id_token.substr(first + 1, second - first - 1);
  while (!encoded.empty() && encoded.back() == '=') encoded.pop_back();
  if (!absl::WebSafeBase64Unescape(encoded, &claims_text)) {
    OMBREL_LOG(ERROR) << "Failed to decode Base64 claims";
    return false;
  }
  Json::Value claims;
  std::string errors;
  if (!ParseJson(claims_text, &claims, &errors) || !claims.isObject()) {
    OMBREL_LOG(ERROR) << "Failed to parse JSON claims, error: " << errors;
    return false;
  }
  out->set_user_id(JsonStringMember(claims, "sub"));
  out->set_email(JsonStringMember(claims, "email"));
  return true;
}

}  // namespace ombrel
