#include "fs/i18n/normalize.h"

#include <string>

#include "gtest/gtest.h"

namespace ombrel::fs {
namespace {

TEST(Utf8ToNFCTest, ComposesDecomposedTextAndRefusesMalformedInput) {
  struct Case {
    std::string in;
    bool ok;
    std::string want;
  };
  const Case cases[] = {
      {"Cafe\xCC\x81", true, "Caf\xC3\xA9"},           // e + combining acute
      {"Caf\xC3\xA9", true, "Caf\xC3\xA9"},            // already composed
      {"plain.txt", true, "plain.txt"},
      {"", true, ""},
      {"bad\xC3", false, "untouched"},                 // truncated sequence
      {"bad\xED\xA0\x80", false, "untouched"},         // encoded surrogate
  };
  for (const Case& c : cases) {
    std::string out = "untouched";
    EXPECT_EQ(Utf8ToNFC(c.in, &out), c.ok) << c.in;
    EXPECT_EQ(out, c.want) << c.in;
  }
}

}  // namespace
}  // namespace ombrel::fs
