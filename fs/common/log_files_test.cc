#include "fs/common/log_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "client/base/file_system.h"
#include "fs/common/test_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel::fs {
namespace {

using testing::UnorderedElementsAreArray;

class LogFilesTest : public testing::Test {
 protected:
  // Creates a file of `size` bytes (sparse) whose modification time is `age_seconds` in the past.
  void Touch(const std::string& name, int64_t size = 1, int age_seconds = 0) {
    const std::string path = dir_.Join(name);
    std::ofstream(path, std::ios::binary) << "x";
    ASSERT_EQ(truncate(path.c_str(), size), 0);
    const absl::Time when = absl::Now() - absl::Seconds(age_seconds);
    ASSERT_EQ(filesystem::SetFileTimes(path, when, when), plenko::ds::SUCCESS);
  }

  std::vector<std::string> Names() {
    std::vector<std::string> names;
    EXPECT_EQ(filesystem::ListDir(dir_.path(), &names), plenko::ds::SUCCESS);
    return names;
  }

  TestDir dir_;
};

TEST_F(LogFilesTest, RollNumbersAfterHighestAndIgnoresOtherNames) {
  for (const char* name : {"plenko_fs.txt", "plenko_fs_3.txt.old", "plenko_fs_x.txt", "plenko_fs_.txt",
                           "plenko_fs.txt.bak", "other_9.txt"}) {
    Touch(name);
  }
  EXPECT_EQ(RollExistingLogFile("plenko_fs", ".txt", "plenko_fs.txt", dir_.path(), 0), plenko::ds::SUCCESS);
  EXPECT_THAT(Names(), UnorderedElementsAreArray({"plenko_fs_4.txt", "plenko_fs_3.txt.old", "plenko_fs_x.txt",
                                                   "plenko_fs_.txt", "plenko_fs.txt.bak", "other_9.txt"}));
}

TEST_F(LogFilesTest, RollWithLimitDeletesLowestOnceEvenWithoutCurrentFile) {
  Touch("plenko_fs_0.txt");
  Touch("plenko_fs_2.txt");
  Touch("plenko_fs_7.txt");
  EXPECT_EQ(RollExistingLogFile("plenko_fs", ".txt", "plenko_fs.txt", dir_.path(), 5),
            plenko::ds::UNAVAILABLE_RESOURCE);
  EXPECT_THAT(Names(), UnorderedElementsAreArray({"plenko_fs_0.txt", "plenko_fs_7.txt"}));

  Touch("plenko_fs.txt");
  EXPECT_EQ(RollExistingLogFile("plenko_fs", ".txt", "plenko_fs.txt", dir_.path(), 5), plenko::ds::SUCCESS);
  EXPECT_THAT(Names(), UnorderedElementsAreArray({"plenko_fs_0.txt", "plenko_fs_7.txt", "plenko_fs_8.txt"}));
}

TEST_F(LogFilesTest, PruneBySizeKeepsNewestFiveAndSkipsFolders) {
  constexpr int64_t k30MiB = 30 << 20;
  for (int i = 0; i < 6; ++i) Touch("f" + std::to_string(i), k30MiB, 100 - i);
  ASSERT_EQ(mkdir(dir_.Join("sub").c_str(), 0700), 0);
  EXPECT_EQ(PruneLogDirectory(dir_.path(), 5, 300, 104857600), plenko::ds::SUCCESS);
  EXPECT_THAT(Names(), UnorderedElementsAreArray({"f1", "f2", "f3", "f4", "f5", "sub"}));
  // Exactly five files are never pruned, whatever their size.
  EXPECT_EQ(PruneLogDirectory(dir_.path(), 5, 0, 0), plenko::ds::SUCCESS);
  EXPECT_EQ(Names().size(), 6u);
}

TEST_F(LogFilesTest, PruneByCountDeletesOldestFirst) {
  for (int i = 0; i < 8; ++i) Touch("f" + std::to_string(i), 1, 100 - i);
  EXPECT_EQ(PruneLogDirectory(dir_.path(), 2, 5, 1 << 30), plenko::ds::SUCCESS);
  EXPECT_THAT(Names(), UnorderedElementsAreArray({"f3", "f4", "f5", "f6", "f7"}));
}

TEST_F(LogFilesTest, OpenCreatesPrivateFileAndRefusesLinks) {
  FILE* file = nullptr;
  ASSERT_EQ(OpenLogFileInDirectory(dir_.path(), "role.txt", &file), plenko::ds::SUCCESS);
  fclose(file);
  struct stat info;
  ASSERT_EQ(stat(dir_.Join("role.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  ASSERT_EQ(symlink(dir_.Join("target").c_str(), dir_.Join("link.txt").c_str()), 0);
  file = nullptr;
  EXPECT_EQ(OpenLogFileInDirectory(dir_.path(), "link.txt", &file), plenko::ds::GENERIC_ERROR);
  EXPECT_EQ(file, nullptr);
  EXPECT_NE(stat(dir_.Join("target").c_str(), &info), 0);
}

TEST_F(LogFilesTest, PathsAndTimestamps) {
  EXPECT_EQ(GetLogsDirectory(""), "");
  EXPECT_EQ(GetLogsDirectory("/c"), "/c/Logs");
  EXPECT_EQ(GetCrashpadFolder("/c/"), "/c/Crashpad");
  EXPECT_EQ(FormatLogTimestamp(absl::FromUnixMillis(1614834367089)), "2021-03-04T05:06:07.089Z");
}

}  // namespace
}  // namespace ombrel::fs
