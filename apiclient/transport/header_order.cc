// Header name order.
#include "apiclient/transport/header_order.h"


#include <algorithm>
#include <array>
#include <cctype>

namespace zarnokapis_client {
namespace {

constexpr std::array<std::string_view, 7> kLeadingHeaders = {
    "Host", "Authorization", "Content-Length", "Transfer-Encoding", "Content-Type", "Location",
    "User-Agent"};

size_t Rank(std::string_view name) {
  for (size_t i = 0; i < kLeadingHeaders.size(); ++i) {
    if (HeaderNamesEqual(name, kLeadingHeaders[i])) return i;
  }
  return kLeadingHeaders.size();
}

int CompareIgnoringCase(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    int ca = std::tolower(static_cast<unsigned char>(a[i]));
    int cb = std::tolower(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace

bool HeaderNamesEqual(std::string_view a, std::string_view b) {
  return CompareIgnoringCase(a, b) == 0;
}

bool HeaderLess::operator()(std::string_view a, std::string_view b) const {
  size_t rank_a = Rank(a);
  size_t rank_b = Rank(b);
  if (rank_a != rank_b) return rank_a < rank_b;
  if (rank_a < kLeadingHeaders.size()) return false;
  return CompareIgnoringCase(a, b) < 0;
}

}  // namespace zarnokapis_client
