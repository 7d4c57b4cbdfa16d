// The OAuth clients the application signs in with, and where the identity provider's scopes and
// staging endpoints are. Each value has a build default (a compile-time setting, so a build can
// carry its own registration); the client ids and secrets can also be replaced at run time through
// the environment, so a deployment never has to rebuild to rotate them. Secrets are never logged.
//
// Threading: any thread.
#ifndef CLIENT_PLENKO_API_OAUTH_CLIENT_SETTINGS_H_
#define CLIENT_PLENKO_API_OAUTH_CLIENT_SETTINGS_H_

#include <string>

namespace ombrel {

struct OAuthClientSettings {
  std::string production_client_id;
  std::string production_client_secret;
  std::string qa_client_id;
  std::string qa_client_secret;
  std::string default_client_id;
  std::string default_client_secret;
  // The identity provider's scope prefix: scheme and host, no trailing slash.
  std::string scope_base;
  std::string staging_auth_uri;
  std::string staging_token_uri;
};

// The build defaults, each client id and secret replaced by its environment variable when that is
// set and not empty: PLENKO_OAUTH_CLIENT_ID, PLENKO_OAUTH_CLIENT_SECRET, PLENKO_QA_OAUTH_CLIENT_ID,
// PLENKO_QA_OAUTH_CLIENT_SECRET, PLENKO_DEFAULT_OAUTH_CLIENT_ID, PLENKO_DEFAULT_OAUTH_CLIENT_SECRET.
OAuthClientSettings GetOAuthClientSettings();

}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_OAUTH_CLIENT_SETTINGS_H_
