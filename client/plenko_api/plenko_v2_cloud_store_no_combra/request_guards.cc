// Checks made on a direct-JSON store request before it leaves; see request_guards.h.
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/request_guards.h"

#include <algorithm>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "client/base/logging.h"

namespace ombrel::no_combra {
namespace {

// The host of an authority: without user information and port; an IPv6 literal keeps no brackets.
absl::string_view AuthorityHost(absl::string_view authority) {
  const size_t at = authority.rfind('@');
  if (at != absl::string_view::npos) authority.remove_prefix(at + 1);
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    return close == absl::string_view::npos ? absl::string_view() : authority.substr(1, close - 1);
  }
  return authority.substr(0, authority.find(':'));
}

bool IsLoopbackHost(absl::string_view host) {
  if (absl::EqualsIgnoreCase(host, "localhost") || host == "::1") return true;
  if (!absl::StartsWith(host, "127.")) return false;
  return std::all_of(host.begin(), host.end(),
                     [](char c) { return absl::ascii_isdigit(c) || c == '.'; });
}

}  // namespace

std::optional<std::string> UrlOrigin(absl::string_view url) {
  const size_t separator = url.find("://");
  if (separator == absl::string_view::npos) return std::nullopt;
  const std::string scheme = absl::AsciiStrToLower(url.substr(0, separator));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  const absl::string_view rest = url.substr(separator + 3);
  const absl::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty()) return std::nullopt;
  return scheme + "://" + std::string(authority);
}

bool SameOrigin(absl::string_view a, absl::string_view b) {
  const std::optional<std::string> origin_a = UrlOrigin(a);
  return origin_a.has_value() && origin_a == UrlOrigin(b);
}

bool MayCarryBearerToken(absl::string_view url, const std::vector<std::string>& service_origins) {
  const std::optional<std::string> origin = UrlOrigin(url);
  if (!origin.has_value()) return false;
  const bool own = std::any_of(service_origins.begin(), service_origins.end(),
                               [&](const std::string& service) { return SameOrigin(service, *origin); });
  if (!own) return false;
  if (absl::StartsWith(*origin, "https://")) return true;
  return IsLoopbackHost(AuthorityHost(absl::string_view(*origin).substr(sizeof("http://") - 1)));
}

bool IsSafeHeaderValue(absl::string_view value) {
  return value.find_first_of(absl::string_view("\r\n\0", 3)) == absl::string_view::npos;
}

std::optional<std::regex> CompileTracePattern(const std::string& pattern, absl::string_view what) {
  try {
    return std::regex(pattern, std::regex::ECMAScript);
  } catch (const std::regex_error& error) {
    OMBREL_LOG(ERROR) << "Invalid " << what << ": " << pattern << " (" << error.what() << ")";
    return std::nullopt;
  }
}

plenko::ds::Status MapAccessTokenFailure(plenko::ds::Status status) {
  switch (status) {
    case plenko::ds::AUTH_ERROR:
    case plenko::ds::SIGNED_IN_WITH_WRONG_ACCOUNT:
      return status;
    case plenko::ds::CANCELLED:
    case plenko::ds::INVALID_ARGUMENT:
    case plenko::ds::PRECONDITION_FAILED:
      return plenko::ds::AUTH_ERROR;
    default:
      return plenko::ds::TEMPORARILY_UNAVAILABLE;
  }
}

}  // namespace ombrel::no_combra
