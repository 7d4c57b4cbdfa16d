// One account's API options with the store in which its credential persists. Built by the account
// context, owned by the account's cloud-store factory, read by the credential factory.
#ifndef CLIENT_PLENKO_API_PLENKO_API_CONFIG_H_
#define CLIENT_PLENKO_API_PLENKO_API_CONFIG_H_

#include "client/proto/plenko_api_options.pb.h"

namespace ombrel {

class CredentialStore;

struct PlenkoApiConfig {
  // Every option at its default, with the six scopes the application asks for: "email" and five
  // of the identity provider's (test, storage, photo library read, people read, activity read).
  PlenkoApiConfig();

  PlenkoApiOptions api_options;
  // Not owned; null when the account keeps no stored credential.
  CredentialStore* credential_store = nullptr;
};

}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_PLENKO_API_CONFIG_H_
