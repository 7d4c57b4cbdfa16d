// Times between the service's REST resources and the data-store messages: resources carry RFC 3339
// text (held as a `zarnokapis_client::DateTime`) and photo metadata the camera's EXIF date; the
// messages hold int64 milliseconds since the Unix epoch, with -1 for a date that is missing or
// unreadable. Every time conversion of the REST cloud store goes through these functions.
//
// A missing date must never reach the service as a date: the unreadable DateTime prints as one
// second before the epoch, which the service would store over the real date. Request builders ask
// `MillisToDateTimeText` and leave the member out when it answers nothing.
//
// Thread-safe: pure functions.
#ifndef CLIENT_PLENKO_API_PLENKO_UTIL_TIME_H_
#define CLIENT_PLENKO_API_PLENKO_UTIL_TIME_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "apiclient/util/date_time.h"

namespace ombrel {

// The marker of a missing or unreadable date in milliseconds.
inline constexpr int64_t kMissingDateMillis = -1;

// Whether `millis` stands for no date: the whole second before the epoch, which holds -1 and the
// -1000 that some readers give for an unreadable date, and which a DateTime cannot tell from its
// unreadable value.
bool IsMissingDateMillis(int64_t millis);

// -1 when `date_time` is unreadable (seconds -1); otherwise its milliseconds (microseconds below a
// millisecond are dropped).
int64_t DateTimeToMillis(const zarnokapis_client::DateTime& date_time);

// The milliseconds of an EXIF date "YYYY:MM:DD HH:MM:SS" (exactly 19 characters, read as UTC, no
// zone or fraction); -1 for any other text. A null `text` reads as empty.
int64_t ExifDateTimeToMillis(const char* text, size_t length);

// The DateTime of `millis`; the unreadable DateTime when `IsMissingDateMillis`. Earlier values are
// real instants before the epoch and keep their value.
zarnokapis_client::DateTime MillisToDateTime(int64_t millis);

// The RFC 3339 text to send for `millis`, or nothing when `IsMissingDateMillis`: the member is then
// left out of the request.
std::optional<std::string> MillisToDateTimeText(int64_t millis);

}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_PLENKO_UTIL_TIME_H_
