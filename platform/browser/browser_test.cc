// Tests of the browser opener: only web addresses reach the opener, and the address stays one
// argument whatever it holds.
#include "platform/browser/browser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ombrel::platform {
namespace {

TEST(BrowserTest, OnlyWebAddressesReachTheOpenerUnchanged) {
  std::vector<std::string> opened;
  SetBrowserOpenerForTesting([&](const std::string& url) {
    opened.push_back(url);
    return true;
  });
  EXPECT_TRUE(OpenUrlInBrowser("https://a.example/x?y=1;rm -rf ~"));
  EXPECT_TRUE(OpenUrlInBrowser("http://localhost:1/"));
  for (const char* refused : {"file:///etc/passwd", "-h", "javascript:alert(1)", ""}) {
    EXPECT_FALSE(OpenUrlInBrowser(refused)) << refused;
  }
  EXPECT_EQ(opened, (std::vector<std::string>{"https://a.example/x?y=1;rm -rf ~", "http://localhost:1/"}));
  SetBrowserOpenerForTesting(nullptr);
}

TEST(BrowserTest, MissingOpenerProgramFails) {
  SetBrowserOpenerForTesting(nullptr);
  const char* saved = getenv("PATH");
  const std::string path = saved ? saved : "";
  setenv("PATH", "/nonexistent", 1);
  EXPECT_FALSE(OpenUrlInBrowser("https://a.example/"));
  setenv("PATH", path.c_str(), 1);
}

}  // namespace
}  // namespace ombrel::platform
