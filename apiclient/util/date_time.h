// RFC 3339 date-times and plain dates as the REST API writes them. A text that does not parse
// gives the value with seconds -1 (and an error log line); callers test for -1.
#ifndef APICLIENT_UTIL_DATE_TIME_H_
#define APICLIENT_UTIL_DATE_TIME_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace zarnokapis_client {

// An instant: seconds since the Unix epoch (UTC) and microseconds (0 to 999999).
class DateTime {
 public:
  DateTime(int64_t seconds, int32_t microseconds)
      : seconds_(seconds), microseconds_(microseconds) {}
  // Parses "YYYY-MM-DDTHH:MM:SS", an optional fraction of one to six digits, and "Z" or
  // "+hh:mm"/"-hh:mm".
  explicit DateTime(std::string_view text);

  int64_t seconds() const { return seconds_; }
  int32_t microseconds() const { return microseconds_; }
  // RFC 3339 in UTC with milliseconds (".000" when none), or microseconds when they are not a
  // whole number of milliseconds.
  std::string ToString() const;

 private:
  int64_t seconds_ = -1;
  int32_t microseconds_ = 0;
};

// A calendar date, held as the seconds of its local midnight.
class Date {
 public:
  explicit Date(int64_t seconds) : seconds_(seconds) {}
  // Parses "YYYY-MM-DD" as local midnight.
  explicit Date(std::string_view text);

  int64_t seconds() const { return seconds_; }
  int32_t microseconds() const { return 0; }
  // "YYYY-MM-DD" of the local date.
  std::string ToString() const;

 private:
  int64_t seconds_ = -1;
};

}  // namespace zarnokapis_client

#endif  // APICLIENT_UTIL_DATE_TIME_H_
