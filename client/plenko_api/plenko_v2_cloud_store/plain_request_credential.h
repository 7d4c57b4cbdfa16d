// Which plain requests may carry the account's credential: only those to the service's own API
// origin over https. A caller-built URL pointing elsewhere (another host, a look-alike host such
// as "https://www.plenkoapis.com.evil.test", a user-info trick, plain http) must never receive the
// token.
#ifndef CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_PLAIN_REQUEST_CREDENTIAL_H_
#define CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_PLAIN_REQUEST_CREDENTIAL_H_

#include <string_view>

namespace ombrel {

// True when `url` starts with `origin` (an "https://host[:port]" origin without trailing slash)
// followed by the end, "/", "?" or "#", compared case-insensitively.
bool IsUrlOfServiceOrigin(std::string_view url, std::string_view origin);

}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_PLAIN_REQUEST_CREDENTIAL_H_
