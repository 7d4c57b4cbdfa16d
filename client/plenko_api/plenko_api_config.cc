// The default API configuration of an account.
#include "client/plenko_api/plenko_api_config.h"

#include "client/plenko_api/oauth_client_settings.h"

namespace ombrel {

PlenkoApiConfig::PlenkoApiConfig() {
  const std::string base = GetOAuthClientSettings().scope_base;
  api_options.add_scopes("email");
  for (const char* path : {"/auth/wendal.test", "/auth/plenko", "/auth/plenko.lumbra.readonly", "/auth/peopleapi.readonly",
                           "/auth/plenko.activity.readonly"}) {
    api_options.add_scopes(base + path);
  }
}

}  // namespace ombrel
