#include "base/strerror.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace base {
namespace {

constexpr int kCachedErrors = 135;

// glibc with _GNU_SOURCE offers the GNU strerror_r, which returns the text (maybe not in `buf`).
std::string ComputeStrError(int errnum) {
  const int saved_errno = errno;
  char buf[100];
  buf[0] = '\0';
  const char* text = strerror_r(errnum, buf, sizeof(buf));
  std::string result = text != nullptr ? text : "";
  if (result.empty()) {
    std::snprintf(buf, sizeof(buf), "Unknown error %d", errnum);
    result = buf;
  }
  errno = saved_errno;
  return result;
}

const std::vector<std::string>& ErrorTable() {
  // Built once under the static-initialisation guard, never freed.
  static const auto* table = [] {
    auto* texts = new std::vector<std::string>;
    texts->reserve(kCachedErrors);
    for (int i = 0; i < kCachedErrors; ++i) texts->push_back(ComputeStrError(i));
    return texts;
  }();
  return *table;
}

}  // namespace

std::string StrError(int errnum) {
  if (errnum >= 0 && errnum < kCachedErrors) return ErrorTable()[errnum];
  return ComputeStrError(errnum);
}

}  // namespace base
