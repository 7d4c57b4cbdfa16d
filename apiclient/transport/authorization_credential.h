// The API client library's view of a credential: it stamps requests with an authorization and
// can renew itself after the service refuses one. The account's credential implements it.
#ifndef APICLIENT_TRANSPORT_AUTHORIZATION_CREDENTIAL_H_
#define APICLIENT_TRANSPORT_AUTHORIZATION_CREDENTIAL_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "absl/status/status.h"

namespace zarnokapis_client {

class HttpRequest;

class AuthorizationCredential {
 public:
  virtual ~AuthorizationCredential() = default;

  // A name of the kind of credential.
  virtual std::string Kind() const = 0;
  // Renews the credential on the calling thread.
  virtual absl::Status Refresh() = 0;
  // Renews the credential and calls `done` once with the outcome, possibly later and on another
  // thread.
  virtual void RefreshAsync(std::function<void(absl::Status)> done) = 0;
  // Restores the credential from a serialized form.
  virtual absl::Status Load(std::string_view serialized) = 0;
  // The serialized form, or null when the credential has none.
  virtual std::unique_ptr<std::string> MakeSerializedForm() const = 0;
  // Sets the request's "Authorization" header (replacing an earlier one).
  virtual absl::Status AuthorizeRequest(HttpRequest* request) = 0;
};

}  // namespace zarnokapis_client

#endif  // APICLIENT_TRANSPORT_AUTHORIZATION_CREDENTIAL_H_
