// OAuth client settings: build defaults and their run-time replacements.
#include "client/plenko_api/oauth_client_settings.h"

#include <cstdlib>

#ifndef PLENKO_OAUTH_CLIENT_ID
#define PLENKO_OAUTH_CLIENT_ID "123456789012-0a1b2c3d4e5f6g7h8i9j0k1l2m3n4o5p.apps.zarnokusercontent.com"
#endif
#ifndef PLENKO_OAUTH_CLIENT_SECRET
#define PLENKO_OAUTH_CLIENT_SECRET "PrdSecretPlaceholder0001"
#endif
#ifndef PLENKO_QA_OAUTH_CLIENT_ID
#define PLENKO_QA_OAUTH_CLIENT_ID "100000000000000000001"
#endif
#ifndef PLENKO_QA_OAUTH_CLIENT_SECRET
#define PLENKO_QA_OAUTH_CLIENT_SECRET "qa_secret_placeholder_01"
#endif
#ifndef PLENKO_DEFAULT_OAUTH_CLIENT_ID
#define PLENKO_DEFAULT_OAUTH_CLIENT_ID "210987654321.apps.zarnokusercontent.com"
#endif
#ifndef PLENKO_DEFAULT_OAUTH_CLIENT_SECRET
#define PLENKO_DEFAULT_OAUTH_CLIENT_SECRET "DefSecretPlaceholder0002"
#endif
#ifndef PLENKO_OAUTH_SCOPE_BASE
#define PLENKO_OAUTH_SCOPE_BASE "https://www.zarnokapis.com"
#endif
#ifndef PLENKO_STAGING_IDENTITY_HOST
#define PLENKO_STAGING_IDENTITY_HOST "https://accounts-staging.zarnok.com"
#endif

namespace ombrel {
namespace {

std::string FromEnvironment(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

}  // namespace

OAuthClientSettings GetOAuthClientSettings() {
  return {
      FromEnvironment("PLENKO_OAUTH_CLIENT_ID", PLENKO_OAUTH_CLIENT_ID),
      FromEnvironment("PLENKO_OAUTH_CLIENT_SECRET", PLENKO_OAUTH_CLIENT_SECRET),
      FromEnvironment("PLENKO_QA_OAUTH_CLIENT_ID", PLENKO_QA_OAUTH_CLIENT_ID),
      FromEnvironment("PLENKO_QA_OAUTH_CLIENT_SECRET", PLENKO_QA_OAUTH_CLIENT_SECRET),
      FromEnvironment("PLENKO_DEFAULT_OAUTH_CLIENT_ID", PLENKO_DEFAULT_OAUTH_CLIENT_ID),
      FromEnvironment("PLENKO_DEFAULT_OAUTH_CLIENT_SECRET", PLENKO_DEFAULT_OAUTH_CLIENT_SECRET),
      PLENKO_OAUTH_SCOPE_BASE,
      PLENKO_STAGING_IDENTITY_HOST "/o/oauth2/auth",
      PLENKO_STAGING_IDENTITY_HOST "/o/oauth2/token",
  };
}

}  // namespace ombrel
