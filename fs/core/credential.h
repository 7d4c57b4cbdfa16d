// The credential of one signed-in account: it holds the account's identity and tokens, hands out a
// valid access token, stamps outgoing requests with it and renews it. The API client library sees
// it as its `AuthorizationCredential`; the account's own users ask for tokens through
// `RequestAccessToken` and renew it through `RequestCredentialRefresh`.
//
// Merging: many callers can find the token missing or expired at the same moment; each entry point
// keeps a list of waiters, the first waiter starts one renewal and every waiter gets its outcome.
// A plain `Credential` renews nothing (its renewals succeed at once); the OAuth and metadata-server
// credentials override `RefreshCredential` and `RefreshAccessToken`.
//
// Owners hold a credential by `std::shared_ptr`: a renewal refers back to it until it calls back.
// Its operations and renewal completions run on one thread at a time (the account's thread).
#ifndef FS_CORE_CREDENTIAL_H_
#define FS_CORE_CREDENTIAL_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/time/time.h"
#include "apiclient/transport/authorization_credential.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel {

class Credential : public zarnokapis_client::AuthorizationCredential {
 public:
  Credential() = default;
  Credential(const Credential&) = delete;
  Credential& operator=(const Credential&) = delete;
  // Destroys every waiting callback without calling it.
  ~Credential() override = default;

  std::string Kind() const override { return ""; }
  // Synchronous renewal is not offered: kUnimplemented.
  absl::Status Refresh() override;
  // Renews the access token for the API client library, merged with concurrent calls; the status
  // is converted so that the transport keeps a 401 for authentication failures.
  void RefreshAsync(std::function<void(absl::Status)> done) override;
  absl::Status Load(std::string_view serialized) override;
  std::unique_ptr<std::string> MakeSerializedForm() const override { return nullptr; }
  // "Authorization: Bearer <token>" ("0" for an empty token); always OK.
  absl::Status AuthorizeRequest(zarnokapis_client::HttpRequest* request) override;

  // Obtains the account's credential afresh; calls `done` once, after storing the new values.
  virtual void RefreshCredential(std::function<void(plenko::ds::Status)> done);
  // Obtains a new access token; calls `done` once, after storing it.
  virtual void RefreshAccessToken(std::function<void(plenko::ds::Status)> done);

  // Hands out the access token: at once while it is set and the present time is before the expiry,
  // otherwise after one merged `RefreshAccessToken` (the token as it then stands, with the status).
  void RequestAccessToken(std::function<void(plenko::ds::Status, const std::string&)> callback);
  // Renews the whole credential through one merged `RefreshCredential`.
  void RequestCredentialRefresh(std::function<void(plenko::ds::Status)> callback);
  // Forgets the access token when it is still `token`.
  void InvalidateAccessToken(std::string_view token);

  // One-line JSON object of the non-empty texts and "expires_at" (whole Unix seconds as a string,
  // absent when there is no expiry), followed by a line feed; "null\n" when all are empty.
  std::string SerializeToJson() const;
  // Reads what `SerializeToJson` writes. False, leaving the credential unchanged, for text that is
  // not a JSON object (or null); members of another type than string read as empty.
  bool ParseFromJson(std::string_view text);

  const std::string& user_id() const { return user_id_; }
  const std::string& email() const { return email_; }
  const std::string& scope() const { return scope_; }
  const std::string& refresh_token() const { return refresh_token_; }
  const std::string& access_token() const { return access_token_; }
  absl::Time expires_at() const { return expires_at_; }
  void set_user_id(std::string value) { user_id_ = std::move(value); }
  void set_email(std::string value) { email_ = std::move(value); }
  void set_scope(std::string value) { scope_ = std::move(value); }
  void set_refresh_token(std::string value) { refresh_token_ = std::move(value); }
  void set_access_token(std::string value) { access_token_ = std::move(value); }
  void set_expires_at(absl::Time value) { expires_at_ = value; }

 protected:
  std::string user_id_;
  std::string email_;
  std::string scope_;
  std::string refresh_token_;
  std::string access_token_;
  absl::Time expires_at_ = absl::InfiniteFuture();

 private:
  using Waiters = std::vector<std::function<void(plenko::ds::Status)>>;
  // Queues `waiter`; returns the fan-out callback when it is the first of `list` (the caller then
  // starts the renewal), else an empty function.
  std::function<void(plenko::ds::Status)> Enqueue(Waiters Credential::*list,
                                                  std::function<void(plenko::ds::Status)> waiter);

  Waiters pending_credential_refreshes_;
  Waiters pending_token_requests_;
  Waiters pending_async_refreshes_;
};

}  // namespace ombrel

#endif  // FS_CORE_CREDENTIAL_H_
