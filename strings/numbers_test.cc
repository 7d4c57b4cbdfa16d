#include "strings/numbers.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

#include "gtest/gtest.h"
#include "strings/utf8.h"

namespace {

TEST(Utf8WellFormedPrefixLengthTest, Table) {
  struct Case {
    std::string bytes;
    size_t expected;
  };
  const Case cases[] = {
      {"abc\xED\xA0\x80", 3},            // surrogate
      {"\xC3\xA9" "A", 3},
      {"\xE2\x82", 0},                   // truncated
      {"0123456789abcdef", 16},          // ASCII fast path
      {"01234567\xC0\x80", 8},           // overlong
      {"\xF0\x9F\x98\x80z", 5},
      {"\xF4\x90\x80\x80", 0},           // above U+10FFFF
      {"\xE0\x80\x80", 0},               // overlong three-byte form
      {"abcdefgh\xC3\xA9xyz\xFF", 13},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(strings::Utf8WellFormedPrefixLength(c.bytes.data(), c.bytes.size()), c.expected)
        << testing::PrintToString(c.bytes);
  }
}

TEST(NumberTextTest, RoundTrips) {
  EXPECT_EQ(strings::DoubleToText(0.1), "0.1");
  const std::string third = strings::DoubleToText(1.0 / 3);
  EXPECT_EQ(third, "0.33333333333333331");
  EXPECT_EQ(std::strtod(third.c_str(), nullptr), 1.0 / 3);
  EXPECT_EQ(strings::DoubleToText(std::numeric_limits<double>::infinity()), "inf");
  for (float f : {0.1f, 1.0f / 3, 16777217.0f, 3.4e38f}) {
    EXPECT_EQ(std::strtof(strings::FloatToText(f).c_str(), nullptr), f) << f;
  }
}

TEST(StrTo32Test, ClampsToInt32) {
  char* end = nullptr;
  errno = 0;
  EXPECT_EQ(strings::StrTo32("3000000000", &end, 10), 2147483647);
  EXPECT_EQ(errno, ERANGE);
  errno = 0;
  EXPECT_EQ(strings::StrTo32("-3000000000", &end, 10), -2147483647 - 1);
  EXPECT_EQ(errno, ERANGE);
  errno = 0;
  EXPECT_EQ(strings::StrTo32("99999999999999999999999", &end, 10), 2147483647);
  EXPECT_EQ(errno, ERANGE);
  errno = EINTR;
  EXPECT_EQ(strings::StrTo32("-42x", &end, 10), -42);
  EXPECT_STREQ(end, "x");
  EXPECT_EQ(errno, EINTR);
}

}  // namespace
