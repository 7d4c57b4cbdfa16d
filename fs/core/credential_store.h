// The interface through which the sync library's credentials persist themselves: one stored
// credential per account, addressed by the account's user id. The application implements it on
// the keychain. Every operation is synchronous and may be called from any thread.
#ifndef FS_CORE_CREDENTIAL_STORE_H_
#define FS_CORE_CREDENTIAL_STORE_H_

#include <string>

#include "dataservice/proto/status.pb.h"

namespace ombrel {

class Credential;

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // Fills `credential` with what is stored for `user_id`; on failure `credential` is unchanged.
  virtual plenko::ds::Status Restore(std::string user_id, Credential* credential) = 0;
  // Stores `credential` under its user id, replacing an earlier value.
  virtual plenko::ds::Status Store(const Credential& credential) = 0;
  // Removes what is stored for `user_id`.
  virtual plenko::ds::Status Delete(const std::string& user_id) = 0;
};

}  // namespace ombrel

#endif  // FS_CORE_CREDENTIAL_STORE_H_
