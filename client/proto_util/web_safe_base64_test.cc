#include "client/proto_util/web_safe_base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ombrel {
namespace {

TEST(WebSafeBase64Test, EncodesWithoutPaddingInTheWebSafeAlphabet) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"", ""},
      {"f", "Zg"},
      {"fo", "Zm8"},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg"},
      {std::string("\xFB\xFF\xBF", 3), "-_-_"},  // the two characters that differ from base64
      {std::string("\x00\x00", 2), "AAA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(WebSafeBase64Encode(c.bytes), c.text);
    EXPECT_EQ(StrictWebSafeBase64Decode(c.text), c.bytes);
  }
}

TEST(WebSafeBase64Test, RoundTripsEveryByteValueAndLength) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) {
    bytes.push_back(static_cast<char>(i));
    const std::string text = WebSafeBase64Encode(bytes);
    ASSERT_EQ(text.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    ASSERT_EQ(StrictWebSafeBase64Decode(text), bytes) << text;
  }
}

TEST(WebSafeBase64Test, PaddingToAMultipleOfFourIsTolerated) {
  EXPECT_EQ(StrictWebSafeBase64Decode("Zg=="), "f");
  EXPECT_EQ(StrictWebSafeBase64Decode("Zm8="), "fo");
}

// Text that a lax decoder accepts but that no encoder writes.
TEST(WebSafeBase64Test, RefusesEverythingButCanonicalText) {
  const char* const refused[] = {
      "E",        // one leftover character carries no whole byte
      "EBQ==",    // padding beyond a multiple of four
      "Zg=",      // padding short of a multiple of four
      "Zm8==",    // too much padding
      "Z===",     // three padding characters
      "=",        // padding alone
      "Zg==Zg",   // padding inside the text
      "EB Q",     // whitespace
      "EB\nQ",    // line break
      "EB+Q",     // standard alphabet
      "EB/Q",     // standard alphabet
      "EB!Q",     // outside every alphabet
      "EBR",      // non-zero unused bits: "EBQ" is the canonical form of the same bytes
      "Zh",       // non-zero unused bits: "Zg" is canonical
  };
  for (const char* text : refused) {
    EXPECT_EQ(StrictWebSafeBase64Decode(text), std::nullopt) << '"' << text << '"';
  }
  EXPECT_EQ(StrictWebSafeBase64Decode(std::string("Zg\0", 3)), std::nullopt);
  EXPECT_EQ(StrictWebSafeBase64Decode("\xC3\xA9"), std::nullopt);
  EXPECT_EQ(StrictWebSafeBase64Decode("EBQ"), std::string("\x10\x14", 2));
}

}  // namespace
}  // namespace ombrel
