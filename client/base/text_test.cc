#include "client/base/text.h"

#include <string>

#include "gtest/gtest.h"

namespace ombrel {
namespace {

TEST(TextTest, TrimIncompleteUtf8Suffix) {
  struct Case {
    std::string input;
    std::string expected;
  } cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"abc\xC3", "abc"},                         // lead of a two-byte sequence
      {"abc\xC3\xA9", "abc\xC3\xA9"},             // complete two-byte character
      {"ab\xE2\x82", "ab"},                       // two of three bytes
      {"ab\xE2\x82\xAC", "ab\xE2\x82\xAC"},       // complete euro sign
      {"a\xF0\x9F\x98", "a"},                     // three of four bytes
      {"a\xF0\x9F\x98\x80", "a\xF0\x9F\x98\x80"}, // complete four-byte character
      {"\x80\x80\x80", "\x80\x80\x80"},           // continuation bytes only
      {"a\xC3\xA9\xA9", "a\xC3\xA9\xA9"},         // more continuation bytes than announced
  };
  for (const Case& c : cases) {
    std::string text = c.input;
    TrimIncompleteUtf8Suffix(&text);
    EXPECT_EQ(text, c.expected) << "input of " << c.input.size() << " bytes";
  }
}

TEST(TextTest, Utf8PrefixLengthNeverSplitsACharacter) {
  const std::string two_byte = "\xC3\xA9";        // é
  const std::string four_byte = "\xF0\x9F\x98\x80";
  struct Case {
    const char* name;
    std::string text;
    size_t max_bytes;
    size_t expected;
  } cases[] = {
      {"fits", "abc", 3, 3},
      {"ascii cut", "abcdef", 4, 4},
      {"character across the cut", "abc" + two_byte + "d", 4, 3},
      {"character ending at the cut", "ab" + two_byte + "d", 4, 4},
      {"four-byte character across the cut", "a" + four_byte, 3, 1},
      {"only continuation bytes", "\x80\x80\x80\x80", 2, 0},
      {"the default limit", std::string(3999, 'a') + two_byte, kMaxServiceTextBytes, 3999},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8PrefixLength(c.text, c.max_bytes), c.expected) << c.name;
  }
}

TEST(TextTest, ParseBoolStringAcceptsExactlyFourWords) {
  for (const char* yes : {"1", "true", "on", "yes"}) EXPECT_TRUE(ParseBoolString(yes)) << yes;
  for (const char* no : {"", "0", "false", "off", "no", "True", "YES", "On", " 1", "true "}) {
    EXPECT_FALSE(ParseBoolString(no)) << no;
  }
}

int Compare(const std::string& a, const std::string& b) {
  return CollateCompare(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()));
}

TEST(TextTest, CollateCompareIsAConsistentOrder) {
  EXPECT_EQ(Compare("report", "report"), 0);
  const std::string pairs[][2] = {{"apple", "banana"}, {"a", "ab"}, {"file1", "file2"}};
  for (const auto& pair : pairs) {
    EXPECT_EQ(Compare(pair[0], pair[1]), -1) << pair[0] << " vs " << pair[1];
    EXPECT_EQ(Compare(pair[1], pair[0]), 1) << pair[1] << " vs " << pair[0];
  }
}

TEST(TextTest, CollateCompareUsesTheLocaleNotByteOrder) {
  // In byte order every capital letter sorts before every small one; the collation interleaves them.
  EXPECT_EQ(Compare("apple", "Banana"), -1);
  EXPECT_EQ(Compare("Banana", "cherry"), -1);
}

TEST(TextTest, CollateCompareIgnoresBytesAfterAnEmbeddedNul) {
  const std::string a("same\0first", 10);
  const std::string b("same\0second", 11);
  EXPECT_EQ(Compare(a, b), 0);
}

}  // namespace
}  // namespace ombrel
