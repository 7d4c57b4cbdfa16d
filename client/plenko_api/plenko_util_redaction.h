// URLs of the REST cloud store as its log lines may show them: the values of trace tokens
// ("trace=token:") and of resumable-upload ids ("upload_id=", a capability that lets anyone holding
// the URL write the upload) are secrets and are replaced by "<Redacted>"; the rest stays readable.
//
// Thread-safe: pure function.
#ifndef CLIENT_PLENKO_API_PLENKO_UTIL_REDACTION_H_
#define CLIENT_PLENKO_API_PLENKO_UTIL_REDACTION_H_

#include <string>
#include <string_view>

namespace ombrel {

std::string RedactUrlForLog(std::string_view url);

}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_PLENKO_UTIL_REDACTION_H_
