// Mount arguments and the checks a mount point must pass before anything is mounted on it.

#include "fs/fuse/mount.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "gtest/gtest.h"

namespace ombrel::fs {
namespace {

TEST(BuildMountArgumentsTest, KeepsTheVolumeToItsUser) {
  const std::vector<std::string> expected = {"prog",
                                             "-o",
                                             "fsname=plenkofs,subtype=plenkofs",
                                             "-o",
                                             "big_writes",
                                             "-o",
                                             "default_permissions",
                                             "-o",
                                             "nosuid,nodev"};
  EXPECT_EQ(BuildMountArguments("prog", FuseMountConfig()), expected);
  FuseMountConfig shared;
  shared.allow_other = true;
  std::vector<std::string> with_others = expected;
  with_others.insert(with_others.end(), {"-o", "allow_other"});
  EXPECT_EQ(BuildMountArguments("prog", shared), with_others);
  for (const std::string& argument : BuildMountArguments("prog", shared)) {
    EXPECT_EQ(argument.find("allow_root"), std::string::npos);
    EXPECT_EQ(argument.find("nonempty"), std::string::npos);
  }
}

struct MountPointCase {
  const char* label;
  // Prepares `path` (which does not exist yet).
  std::function<void(const std::string& path)> prepare;
  ReturnCode expected;
};

class CheckForValidDirMountPointTest : public testing::TestWithParam<MountPointCase> {};

TEST_P(CheckForValidDirMountPointTest, Answers) {
  const std::string base = testing::TempDir() + "mount_point_check_" + GetParam().label;
  std::filesystem::remove_all(base);
  ASSERT_TRUE(std::filesystem::create_directory(base));
  const std::string path = base + "/mnt";
  GetParam().prepare(path);
  EXPECT_EQ(CheckForValidDirMountPoint(path, getuid()), GetParam().expected);
  std::filesystem::remove_all(base);
}

void MakeDir(const std::string& path, mode_t mode) {
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, CheckForValidDirMountPointTest,
    testing::Values(MountPointCase{"missing", [](const std::string&) {}, ReturnCode::NO_FAILURE},
                    MountPointCase{"empty_private", [](const std::string& p) { MakeDir(p, 0700); },
                                   ReturnCode::NO_FAILURE},
                    MountPointCase{"group_readable", [](const std::string& p) { MakeDir(p, 0750); },
                                   ReturnCode::FILE_SYSTEM_FAILURE},
                    MountPointCase{"holds_a_file",
                                   [](const std::string& p) {
                                     MakeDir(p, 0700);
                                     std::ofstream(p + "/x") << "x";
                                   },
                                   ReturnCode::NON_EMPTY_MOUNT_POINT},
                    MountPointCase{"holds_a_dot_file",
                                   [](const std::string& p) {
                                     MakeDir(p, 0700);
                                     std::ofstream(p + "/.hidden") << "x";
                                   },
                                   ReturnCode::NON_EMPTY_MOUNT_POINT},
                    MountPointCase{"a_file", [](const std::string& p) { std::ofstream(p) << "x"; },
                                   ReturnCode::FILE_SYSTEM_FAILURE},
                    MountPointCase{"symlink_to_a_private_dir",
                                   [](const std::string& p) {
                                     MakeDir(p + "_target", 0700);
                                     ASSERT_EQ(symlink((p + "_target").c_str(), p.c_str()), 0);
                                   },
                                   ReturnCode::FILE_SYSTEM_FAILURE},
                    MountPointCase{"another_owner",
                                   [](const std::string& p) {
                                     MakeDir(p, 0700);
                                     ASSERT_EQ(chown(p.c_str(), getuid() + 1, -1), 0);
                                   },
                                   ReturnCode::FILE_SYSTEM_FAILURE}),
    [](const testing::TestParamInfo<MountPointCase>& info) { return info.param.label; });

}  // namespace
}  // namespace ombrel::fs
