#include "strings/escaping.h"

#include <cstring>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {

struct Case {
  std::string input;
  std::string output;
  std::string error;  // substring of the ERROR line, empty when none
};

TEST(UnescapeCEscapesTest, Table) {
  const Case cases[] = {
      {"a\\x41-b", "aA-b", ""},
      // Every hex digit after \x belongs to the escape, so "b" makes the value 0x41b.
      {"a\\x41b", "a", "Value of \\x41b exceeds 8 bits"},
      {"\\101", "A", ""},
      {"\\400z", "z", "Value of \\400 exceeds 8 bits"},
      {"\\n\\t\\\\\\?\\'\\\"", "\n\t\\?'\"", ""},
      {"\\u00e9", "\xC3\xA9", ""},
      {"\\U0001F600", "\xF0\x9F\x98\x80", ""},
      {"\\ud800x", "x", "surrogate character (0xD800-DFFF): \\ud800"},
      {"\\u12", "", "\\u must be followed by 4 hex digits: \\u12"},
      {"\\U00110000", "", "Value of \\U00110000 exceeds Unicode limit (0x10FFFF)"},
      {"ab\\", "ab", "String cannot end with \\: ab\\"},
      {"\\x", "", "String cannot end with \\x"},
      {"\\xg1", "1", "\\x cannot be followed by a non-hex digit: \\xg"},
      {"\\q!", "!", "Unknown escape sequence: \\q"},
      {"\\x100", "", "Value of \\x100 exceeds 8 bits"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(strings::UnescapeCEscapeString(c.input), c.output) << c.input;
    const std::string log = testing::internal::GetCapturedStderr();
    if (c.error.empty()) {
      EXPECT_EQ(log, "") << c.input;
    } else {
      EXPECT_THAT(log, testing::HasSubstr(c.error)) << c.input;
    }
  }
}

TEST(UnescapeCEscapesTest, LongHexRunSaturatesAndKeepsDecoding) {
  // Enough digits to overflow any integer: every digit still belongs to the one escape.
  const std::string input = "\\x" + std::string(100, 'f') + "!tail";
  testing::internal::CaptureStderr();
  EXPECT_EQ(strings::UnescapeCEscapeString(input), "!tail");
  EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::HasSubstr("exceeds 8 bits"));
}

TEST(UnescapeCEscapesTest, InPlaceMatchesSeparateBuffer) {
  const char kInput[] = "plain prefix \\x41\\102\\u00e9 end";
  char in_place[sizeof(kInput)];
  std::memcpy(in_place, kInput, sizeof(kInput));
  const int length = strings::UnescapeCEscapes(in_place, in_place);
  EXPECT_EQ(std::string(in_place, static_cast<size_t>(length)),
            strings::UnescapeCEscapeString(kInput));
}

}  // namespace
