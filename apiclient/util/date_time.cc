// Parsing and formatting of RFC 3339 date-times and plain dates with the C library's time
// functions.
#include "apiclient/util/date_time.h"

#include <time.h>

#include <cctype>
#include <optional>

#include "absl/strings/str_format.h"
#include "base/logging.h"

namespace zarnokapis_client {
namespace {

constexpr int kMaxFractionDigits = 6;

bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Microseconds of the fraction at `*pos` (which starts with '.'), advancing past it; nullopt
// when the fraction is malformed.
std::optional<int32_t> ParseFraction(const std::string& text, size_t* pos) {
  size_t i = *pos + 1;
  if (i >= text.size() || !IsDigit(text[i])) return std::nullopt;
  int32_t value = 0;
  int digits = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i, ++digits) {
    if (digits == kMaxFractionDigits) return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  for (int d = digits; d < kMaxFractionDigits; ++d) value *= 10;
  *pos = i;
  return value;
}

// Seconds to add to the local reading to get UTC, for the zone at `pos`; nullopt when malformed.
std::optional<int64_t> ParseZone(const std::string& text, size_t pos) {
  if (pos >= text.size()) return std::nullopt;
  if (text[pos] == 'Z') {
    if (pos + 1 != text.size()) return std::nullopt;
    return 0;
  }
  if (text[pos] != '+' && text[pos] != '-') return std::nullopt;
  std::string_view zone(text.data() + pos + 1, text.size() - pos - 1);
  if (zone.size() != 5 || !IsDigit(zone[0]) || !IsDigit(zone[1]) || zone[2] != ':' ||
      !IsDigit(zone[3]) || !IsDigit(zone[4])) {
    return std::nullopt;
  }
  int hours = (zone[0] - '0') * 10 + (zone[1] - '0');
  int minutes = (zone[3] - '0') * 10 + (zone[4] - '0');
  if (hours > 23 || minutes > 59) return std::nullopt;
  int64_t offset = (hours * 60 + minutes) * 60;
  return text[pos] == '+' ? -offset : offset;
}

void LogInvalid(std::string_view text) { LOG(ERROR) << "Invalid date [" << text << "]"; }

}  // namespace

DateTime::DateTime(std::string_view view) {
  const std::string text(view);
  struct tm parts = {};
  const char* rest = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &parts);
  if (rest == nullptr) {
    LogInvalid(text);
    return;
  }
  size_t pos = rest - text.c_str();
  int32_t micros = 0;
  if (pos < text.size() && text[pos] == '.') {
    std::optional<int32_t> fraction = ParseFraction(text, &pos);
    if (!fraction) {
      LogInvalid(text);
      return;
    }
    micros = *fraction;
  }
  std::optional<int64_t> zone = ParseZone(text, pos);
  if (!zone) {
    LogInvalid(text);
    return;
  }
  seconds_ = static_cast<int64_t>(timegm(&parts)) + *zone;
  microseconds_ = micros;
  if (seconds_ == -1) LogInvalid(text);
}

std::string DateTime::ToString() const {
  std::string fraction = microseconds_ % 1000 == 0
                             ? absl::StrFormat(".%03d", microseconds_ / 1000)
                             : absl::StrFormat(".%06d", microseconds_);
  time_t seconds = static_cast<time_t>(seconds_);
  struct tm parts = {};
  gmtime_r(&seconds, &parts);
  return absl::StrFormat("%04d-%02d-%02dT%02d:%02d:%02d%sZ", parts.tm_year + 1900,
                         parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min,
                         parts.tm_sec, fraction);
}

Date::Date(std::string_view view) {
  const std::string text(view);
  struct tm parts = {};
  if (strptime(text.c_str(), "%Y-%m-%d", &parts) == nullptr) {
    LogInvalid(text);
    return;
  }
  parts.tm_isdst = 0;
  seconds_ = static_cast<int64_t>(mktime(&parts));
}

std::string Date::ToString() const {
  time_t seconds = static_cast<time_t>(seconds_);
  struct tm parts = {};
  localtime_r(&seconds, &parts);
  return absl::StrFormat("%04d-%02d-%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                         parts.tm_mday);
}

}  // namespace zarnokapis_client
