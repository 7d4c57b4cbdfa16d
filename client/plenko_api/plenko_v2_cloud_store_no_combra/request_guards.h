// The checks the direct-JSON store makes before a request leaves: which requests may share one
// multipart batch, which URLs may receive the bearer token, which header values may be written,
// how a trace pattern from the flags is compiled, and what an access-token failure answers.
//
// They exist because the store's requests are built from outside text (flags, custom endpoints,
// resource keys, MIME types, upload-session URLs): a batch must never carry a request to another
// service, the token must never travel in the clear or to a foreign host, a header value must
// never forge another header, and a bad pattern in the flags must never end the process.
//
// Stateless; any thread.
#ifndef CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_NO_COMBRA_REQUEST_GUARDS_H_
#define CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_NO_COMBRA_REQUEST_GUARDS_H_

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "absl/strings/string_view.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel::no_combra {

// The scheme and authority of an absolute http or https URL, the scheme in lower case and the
// authority (user information and port included) up to the first "/", "?" or "#". nullopt for any
// other text, an empty authority included.
std::optional<std::string> UrlOrigin(absl::string_view url);

// True when both URLs have an origin and the origins are equal as whole texts: "https://api.x"
// and "https://api.x.y" differ, and a URL without an origin shares a batch with nothing.
bool SameOrigin(absl::string_view a, absl::string_view b);

// Whether a request to `url` may carry the bearer token: its origin must be one of
// `service_origins` (the service's own API and upload origins, as built from the API options),
// and it must use https unless its host is a loopback address ("localhost", 127.0.0.0/8 or ::1),
// which custom endpoints and local test services use.
bool MayCarryBearerToken(absl::string_view url, const std::vector<std::string>& service_origins);

// False when `value` holds a CR, LF or NUL byte, any of which would end the header line early and
// let the rest of the value forge headers (or, inside a batch body, whole requests).
bool IsSafeHeaderValue(absl::string_view value);

// Compiles `pattern` (ECMAScript). An invalid pattern logs at ERROR "Invalid <what>: " followed by
// the pattern and the reason, and gives nullopt, which turns that tracing off.
std::optional<std::regex> CompileTracePattern(const std::string& pattern, absl::string_view what);

// The status a task's requests answer when the credential fails to give an access token:
// AUTH_ERROR and SIGNED_IN_WITH_WRONG_ACCOUNT stay; CANCELLED, INVALID_ARGUMENT and
// PRECONDITION_FAILED become AUTH_ERROR (the account cannot sign requests); anything else becomes
// TEMPORARILY_UNAVAILABLE (the request may succeed later).
plenko::ds::Status MapAccessTokenFailure(plenko::ds::Status status);

}  // namespace ombrel::no_combra

#endif  // CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_NO_COMBRA_REQUEST_GUARDS_H_
