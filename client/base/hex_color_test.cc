#include "client/base/hex_color.h"

#include "gtest/gtest.h"

namespace ombrel {
namespace {

TEST(HexColorTest, ParsesHexNumbers) {
  struct Case {
    const char* text;
    bool ok;
    int64_t value;
  };
  const Case cases[] = {
      {"#00ff7f", true, 65407},  {"00ff7f", true, 65407},     {"#00FF7F", true, 65407},
      {" 0x10 ", true, 16},      {"-ff", true, -255},         {"#", false, 0},
      {"", false, 0},            {"#xyz", false, 0},          {"##10", false, 0},
      {"7fffffffffffffff", true, INT64_MAX},                  {"8000000000000000", false, 0},
      {nullptr, false, 0},
  };
  for (const Case& c : cases) {
    int64_t value = 99;
    EXPECT_EQ(ParseHexNumber(c.text, &value), c.ok) << (c.text ? c.text : "(null)");
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

TEST(HexColorTest, FormatsSixLowerCaseDigitsOrNothing) {
  EXPECT_EQ(FormatHexColor(0), "#000000");
  EXPECT_EQ(FormatHexColor(255), "#0000ff");
  EXPECT_EQ(FormatHexColor(0xFFFFFF), "#ffffff");
  EXPECT_EQ(FormatHexColor(0xFFFFFF + 1), "");
  EXPECT_EQ(FormatHexColor(static_cast<uint64_t>(int64_t{-1})), "");
}

}  // namespace
}  // namespace ombrel
