// Tests of the operating system's description in the user agent.
#include "fs/common/os_info.h"

#include <gtest/gtest.h>

#include "absl/strings/match.h"

namespace ombrel::fs {
namespace {

TEST(OsInfoTest, ReleaseBecomesThreeNumbers) {
  const struct {
    const char* release;
    const char* expected;  // null: refused
  } cases[] = {
      {"6.1.0-18-amd64", "Linux; OSVer=6.1.0"},
      {"5.15.133.1-microsoft-standard-WSL2", "Linux; OSVer=5.15.133"},
      {"6.8", "Linux; OSVer=6.8.0"},
      {"4", "Linux; OSVer=4.0.0"},
      {"", nullptr},
      {"custom", nullptr},
  };
  for (const auto& c : cases) {
    std::string out = "untouched";
    const plenko::ds::Status status = OsDescriptionFromRelease(c.release, &out);
    EXPECT_EQ(status, c.expected ? plenko::ds::SUCCESS : plenko::ds::UNAVAILABLE_RESOURCE) << c.release;
    EXPECT_EQ(out, c.expected ? c.expected : "untouched") << c.release;
  }
  std::string running;
  ASSERT_EQ(GetOsDescription(&running), plenko::ds::SUCCESS);
  EXPECT_TRUE(absl::StartsWith(running, "Linux; OSVer="));
}

}  // namespace
}  // namespace ombrel::fs
