// Which plain requests may carry the account's credential.
#include "client/plenko_api/plenko_v2_cloud_store/plain_request_credential.h"

#include <algorithm>

#include "absl/strings/ascii.h"

namespace ombrel {
namespace {

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return absl::ascii_tolower(static_cast<unsigned char>(x)) ==
                  absl::ascii_tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

bool IsUrlOfServiceOrigin(std::string_view url, std::string_view origin) {
  constexpr std::string_view kHttps = "https://";
  if (origin.size() <= kHttps.size() || !EqualsIgnoringAsciiCase(origin.substr(0, kHttps.size()), kHttps)) {
    return false;
  }
  if (url.size() < origin.size() || !EqualsIgnoringAsciiCase(url.substr(0, origin.size()), origin)) {
    return false;
  }
  if (url.size() == origin.size()) return true;
  const char next = url[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

}  // namespace ombrel
