// Reading the mount table: the parsed fields are what decides whether a lazy unmount may touch a
// mount, so escaped paths and malformed lines must come out right.

#include "platform/unmount/unmount.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace ombrel::platform {
namespace {

struct MountInfoCase {
  const char* label;
  std::string text;
  std::vector<MountInfoEntry> expected;
};

class ParseMountInfoTest : public testing::TestWithParam<MountInfoCase> {};

TEST_P(ParseMountInfoTest, ParsesMountPointTypeAndSource) {
  EXPECT_EQ(ParseMountInfo(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ParseMountInfoTest,
    testing::Values(
        MountInfoCase{"plain",
                      "36 35 98:0 / /mnt/a rw,noatime master:1 - fuse.plenkofs plenkofs rw\n",
                      {{"/mnt/a", "fuse.plenkofs", "plenkofs"}}},
        MountInfoCase{"no_optional_fields",
                      "36 35 98:0 / /mnt/a rw - ext4 /dev/sda1 rw\n",
                      {{"/mnt/a", "ext4", "/dev/sda1"}}},
        MountInfoCase{"escaped_space_tab_backslash",
                      "1 2 0:1 / /mnt/my\\040dir\\011x\\134y rw - fuse.plenkofs plenkofs rw",
                      {{"/mnt/my dir\tx\\y", "fuse.plenkofs", "plenkofs"}}},
        MountInfoCase{"backslash_without_octal_kept",
                      "1 2 0:1 / /mnt/a\\9 rw - tmpfs tmpfs rw",
                      {{"/mnt/a\\9", "tmpfs", "tmpfs"}}},
        MountInfoCase{"malformed_lines_skipped",
                      "garbage\n1 2 3 - x\n1 2 0:1 / /ok rw - tmpfs none rw\n",
                      {{"/ok", "tmpfs", "none"}}}),
    [](const testing::TestParamInfo<MountInfoCase>& info) { return info.param.label; });

TEST(LazyUnmountIfTypeTest, NeverTouchesAMountOfAnotherType) {
  // The root file system is mounted, but never with our type: the forced path must refuse it.
  EXPECT_EQ(LazyUnmountIfType("/", "fuse.plenkofs"), plenko::ds::UNAVAILABLE_RESOURCE);
  EXPECT_FALSE(ReadMountInfo().empty());
}

}  // namespace
}  // namespace ombrel::platform
