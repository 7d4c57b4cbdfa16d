// The credential of one signed-in account: it stamps outgoing requests with the account's access
// token and renews it. The API client library sees it as its `AuthorizationCredential`; the
// account's own users renew it through `RefreshCredential` and `RefreshAccessToken`.
//
// Owners hold a credential by `std::shared_ptr`: a renewal refers back to it until it calls back.
// Its operations and renewal completions run on one thread at a time (the account's thread).
#ifndef FS_CORE_CREDENTIAL_H_
#define FS_CORE_CREDENTIAL_H_

#include <functional>

#include "apiclient/transport/authorization_credential.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel {

class Credential : public zarnokapis_client::AuthorizationCredential {
 public:
  // Obtains the account's credential afresh; calls `done` once, after storing the new values.
  virtual void RefreshCredential(std::function<void(plenko::ds::Status)> done) = 0;
  // Obtains a new access token; calls `done` once, after storing it.
  virtual void RefreshAccessToken(std::function<void(plenko::ds::Status)> done) = 0;
};

}  // namespace ombrel

#endif  // FS_CORE_CREDENTIAL_H_
