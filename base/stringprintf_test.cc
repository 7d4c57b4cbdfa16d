#include "base/stringprintf.h"

#include <cerrno>

#include "base/strerror.h"
#include "gtest/gtest.h"

namespace {

TEST(StringPrintfTest, FormatsShortAndLongTexts) {
  EXPECT_EQ(base::StringPrintf("%d-%s", 7, "x"), "7-x");
  const std::string long_text(5000, 'z');
  std::string out = "head:";
  base::StringAppendF(&out, "%s|%d", long_text.c_str(), 9);
  EXPECT_EQ(out, "head:" + long_text + "|9");
}

TEST(StrErrorTest, KnownUnknownAndErrnoPreserved) {
  errno = EINTR;
  EXPECT_EQ(base::StrError(ENOENT), "No such file or directory");
  EXPECT_EQ(base::StrError(200), "Unknown error 200");
  EXPECT_EQ(base::StrError(-1), "Unknown error -1");
  EXPECT_EQ(errno, EINTR);
}

}  // namespace
