#include "client/plenko_api/plenko_util_time.h"

#include <cstring>
#include <optional>
#include <string>

#include "gtest/gtest.h"

namespace ombrel {
namespace {

using zarnokapis_client::DateTime;

TEST(DateTimeToMillisTest, DropsSubMillisecondsAndKeepsTheUnreadableMarker) {
  EXPECT_EQ(DateTimeToMillis(DateTime(1588327200, 750999)), 1588327200750);
  EXPECT_EQ(DateTimeToMillis(DateTime(0, 0)), 0);
  EXPECT_EQ(DateTimeToMillis(DateTime(-1, 0)), -1);
  EXPECT_EQ(DateTimeToMillis(DateTime("2020-05-01T10:00:00.750Z")), 1588327200750);
  EXPECT_EQ(DateTimeToMillis(DateTime("not a date")), -1);
  EXPECT_EQ(DateTimeToMillis(DateTime(-86400, 500000)), -86399500);
}

TEST(ExifDateTimeToMillisTest, ReadsOnlyTheExactExifForm) {
  const std::pair<const char*, int64_t> cases[] = {
      {"2016:07:04 12:30:00", 1467635400000},
      {"1970:01:01 00:00:00", 0},
      {"2016-07-04 12:30:00", -1},
      {"", -1},
      {"2016:07:04 12:30:00Z", -1},
      {"2016:07:04T12:30:00", -1},
      {"2016:07:04 12:30:0x", -1},
      {"2016:13:04 12:30:00", -1},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(ExifDateTimeToMillis(text, std::strlen(text)), expected) << text;
  }
  EXPECT_EQ(ExifDateTimeToMillis(nullptr, 19), -1);
  // Only the given length is read.
  EXPECT_EQ(ExifDateTimeToMillis("2016:07:04 12:30:00 trailing", 19), 1467635400000);
}

struct MillisCase {
  int64_t millis;
  int64_t seconds;
  int32_t microseconds;
  std::optional<std::string> text;
};

TEST(MillisToDateTimeTest, MissingDatesAreNeverSentAsDates) {
  const MillisCase cases[] = {
      {0, 0, 0, "1970-01-01T00:00:00.000Z"},
      {1467635400123, 1467635400, 123000, "2016-07-04T12:30:00.123Z"},
      // The second before the epoch holds the markers of a missing date (-1, and -1000 from some
      // readers): no text is sent for them.
      {-1, -1, 0, std::nullopt},
      {-5, -1, 0, std::nullopt},
      {-1000, -1, 0, std::nullopt},
      // Earlier instants are real dates.
      {-1001, -2, 999000, "1969-12-31T23:59:58.999Z"},
      {-86400000, -86400, 0, "1969-12-31T00:00:00.000Z"},
  };
  for (const MillisCase& c : cases) {
    const DateTime date_time = MillisToDateTime(c.millis);
    EXPECT_EQ(date_time.seconds(), c.seconds) << c.millis;
    EXPECT_EQ(date_time.microseconds(), c.microseconds) << c.millis;
    EXPECT_EQ(MillisToDateTimeText(c.millis), c.text) << c.millis;
    EXPECT_EQ(DateTimeToMillis(date_time), c.text ? c.millis : -1) << c.millis;
  }
}

}  // namespace
}  // namespace ombrel
