#include "base/stringprintf.h"

#include <cstdio>

namespace base {

void StringAppendV(std::string* dst, const char* format, va_list ap) {
  char space[1024];
  va_list backup;
  va_copy(backup, ap);
  const int result = std::vsnprintf(space, sizeof(space), format, backup);
  va_end(backup);
  if (result < 0) return;
  if (result < static_cast<int>(sizeof(space))) {
    dst->append(space, static_cast<size_t>(result));
    return;
  }
  const size_t old_size = dst->size();
  dst->resize(old_size + static_cast<size_t>(result) + 1);
  va_copy(backup, ap);
  const int second = std::vsnprintf(dst->data() + old_size, static_cast<size_t>(result) + 1,
                                    format, backup);
  va_end(backup);
  if (second >= 0 && second <= result) {
    dst->resize(old_size + static_cast<size_t>(second));
  } else {
    dst->resize(old_size);
  }
}

std::string StringPrintf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string result;
  StringAppendV(&result, format, ap);
  va_end(ap);
  return result;
}

void StringAppendF(std::string* dst, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  StringAppendV(dst, format, ap);
  va_end(ap);
}

}  // namespace base
