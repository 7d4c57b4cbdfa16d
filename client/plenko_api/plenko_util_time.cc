// Millisecond conversions of the REST cloud store's dates.
#include "client/plenko_api/plenko_util_time.h"

#include <time.h>

#include <string>

namespace ombrel {
namespace {

constexpr size_t kExifDateLength = 19;

}  // namespace

bool IsMissingDateMillis(int64_t millis) { return millis >= -1000 && millis <= -1; }

int64_t DateTimeToMillis(const zarnokapis_client::DateTime& date_time) {
  if (date_time.seconds() == -1) return kMissingDateMillis;
  return date_time.seconds() * 1000 + date_time.microseconds() / 1000;
}

int64_t ExifDateTimeToMillis(const char* text, size_t length) {
  if (text == nullptr || length != kExifDateLength || text[4] != ':' || text[7] != ':' ||
      text[10] != ' ') {
    return kMissingDateMillis;
  }
  const std::string exif(text, length);
  struct tm parts = {};
  const char* end = strptime(exif.c_str(), "%Y:%m:%d %H:%M:%S", &parts);
  if (end == nullptr || *end != '\0') return kMissingDateMillis;
  return static_cast<int64_t>(timegm(&parts)) * 1000;
}

zarnokapis_client::DateTime MillisToDateTime(int64_t millis) {
  if (IsMissingDateMillis(millis)) return zarnokapis_client::DateTime(-1, 0);
  // Floor division, so that an instant before the epoch keeps a microsecond part in [0, 1e6).
  int64_t seconds = millis / 1000;
  int64_t rest = millis % 1000;
  if (rest < 0) {
    seconds -= 1;
    rest += 1000;
  }
  return zarnokapis_client::DateTime(seconds, static_cast<int32_t>(rest * 1000));
}

std::optional<std::string> MillisToDateTimeText(int64_t millis) {
  if (IsMissingDateMillis(millis)) return std::nullopt;
  return MillisToDateTime(millis).ToString();
}

}  // namespace ombrel
