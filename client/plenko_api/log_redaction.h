// What of a request may appear in a log: secrets taken out of headers and URLs, and arguments
// quoted so that a logged command line cannot turn a value into another command.
#ifndef CLIENT_PLENKO_API_LOG_REDACTION_H_
#define CLIENT_PLENKO_API_LOG_REDACTION_H_

#include <string>
#include <string_view>

namespace ombrel {

// Stands in for a secret in log text.
inline constexpr std::string_view kRedactedText = "<Redacted>";

// `text` as one POSIX shell word: inside single quotes, each single quote written as '\''.
std::string ShellQuote(std::string_view text);

// Whether a header carries a secret: credentials ("Authorization", "Proxy-Authorization",
// "Cookie", "Set-Cookie") whatever their scheme, and resource keys (any name containing
// "resource-key" or "resourcekey"). Names compare without regard to case.
bool IsSecretHeader(std::string_view name);

// `url` with the value of every query parameter replaced by kRedactedText: query values carry
// access tokens, resource keys and upload ids, and which of them a URL holds is not known here.
// Names, the path and a fragment are kept.
std::string RedactUrlQueryValues(std::string_view url);

}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_LOG_REDACTION_H_
