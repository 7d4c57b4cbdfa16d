#include "apiclient/util/date_time.h"

#include <stdlib.h>
#include <time.h>

#include <string>

#include "gtest/gtest.h"

namespace zarnokapis_client {
namespace {

// 2020-06-15T12:34:56Z
constexpr int64_t kInstant = 1592224496;

TEST(DateTimeTest, ParsesZonesAndFractionsAndFormatsBackInUtc) {
  DateTime whole("2020-06-15T12:34:56Z");
  EXPECT_EQ(whole.seconds(), kInstant);
  EXPECT_EQ(whole.microseconds(), 0);
  EXPECT_EQ(whole.ToString(), "2020-06-15T12:34:56.000Z");

  DateTime east("2020-06-15T12:34:56.5+01:30");
  EXPECT_EQ(east.seconds(), kInstant - 5400);
  EXPECT_EQ(east.microseconds(), 500000);
  EXPECT_EQ(east.ToString(), "2020-06-15T11:04:56.500Z");

  DateTime west("2020-06-15T12:34:56.123456-02:00");
  EXPECT_EQ(west.seconds(), kInstant + 7200);
  EXPECT_EQ(west.microseconds(), 123456);
  EXPECT_EQ(west.ToString(), "2020-06-15T14:34:56.123456Z");

  EXPECT_EQ(DateTime("2020-06-15T12:34:56.123Z").microseconds(), 123000);
}

TEST(DateTimeTest, MalformedTextsAreInvalid) {
  for (const char* text : {"2020-06-15T12:34:56.1234567Z", "2020-06-15T12:34:56+1:30",
                           "2020-06-15T12:34:56Zx", "2020-06-15T12:34:56+24:00",
                           "2020-06-15T12:34:56+01:60", "2020-06-15T12:34:56.Z",
                           "2020-06-15T12:34:56", "2020-06-15 12:34:56Z", "junk"}) {
    SCOPED_TRACE(text);
    DateTime value(text);
    EXPECT_EQ(value.seconds(), -1);
    EXPECT_EQ(value.microseconds(), 0);
  }
}

TEST(DateTest, ParsesLocalMidnightAndFormatsBack) {
  const char* old_tz = getenv("TZ");
  std::string saved = old_tz ? old_tz : "";
  setenv("TZ", "America/New_York", 1);
  tzset();
  Date date("2021-03-14");
  EXPECT_EQ(date.seconds(), 1615698000);  // 05:00 UTC
  EXPECT_EQ(date.ToString(), "2021-03-14");
  EXPECT_EQ(Date("14.03.2021").seconds(), -1);
  if (old_tz) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
}  // namespace zarnokapis_client
