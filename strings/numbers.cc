#include "strings/numbers.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>


namespace strings {

std::string DoubleToText(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "%.*g", 15, value);
  if (std::isfinite(value) && std::strtod(buffer, nullptr) == value) return buffer;
  std::snprintf(buffer, sizeof(buffer), "%.*g", 17, value);
  return buffer;
}

std::string FloatToText(float value) {
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "%.*g", 6, static_cast<double>(value));
  if (std::isfinite(value) && std::strtof(buffer, nullptr) == value) return buffer;
  std::snprintf(buffer, sizeof(buffer), "%.*g", 9, static_cast<double>(value));
  return buffer;
}

int32_t StrTo32(const char* text, char** end, int base) {
  const int saved_errno = errno;
  errno = 0;
  const long value = std::strtol(text, end, base);
  if (errno == ERANGE) return value < 0 ? INT32_MIN : INT32_MAX;
  if (value > INT32_MAX) {
    errno = ERANGE;
    return INT32_MAX;
  }
  if (value < INT32_MIN) {
    errno = ERANGE;
    return INT32_MIN;
  }
  if (errno == 0) errno = saved_errno;
  return static_cast<int32_t>(value);
}

}  // namespace strings
