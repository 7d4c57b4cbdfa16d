#include "platform/state_file/state_file.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "gtest/gtest.h"

namespace ombrel::platform {
namespace {

class StateFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/state_file_test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  int EntryCount() const {
    int count = 0;
    DIR* dir = ::opendir(dir_.c_str());
    while (dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
    ::closedir(dir);
    return count;
  }

  std::string dir_;
};

TEST_F(StateFileTest, WriteReplacesTheWholeFileWithOwnerOnlyPermissions) {
  std::string path = dir_ + "/state";
  ASSERT_TRUE(WriteStateFile(path, "a much longer first value").ok());
  ASSERT_TRUE(WriteStateFile(path, std::string("id\n\0x", 5)).ok());
  absl::StatusOr<std::string> read = ReadStateFile(path);
  ASSERT_TRUE(read.ok()) << read.status();
  EXPECT_EQ(*read, std::string("id\n\0x", 5));
  struct stat info;
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(EntryCount(), 1) << "no temporary file is left behind";
}

TEST_F(StateFileTest, FailuresAreClearErrorsThatLeaveNothingBehind) {
  absl::StatusOr<std::string> missing = ReadStateFile(dir_ + "/missing");
  EXPECT_EQ(missing.status().code(), absl::StatusCode::kNotFound);
  EXPECT_NE(missing.status().message().find(dir_ + "/missing"), std::string::npos);

  EXPECT_EQ(ReadStateFile("").status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(WriteStateFile("", "x").code(), absl::StatusCode::kInvalidArgument);
  EXPECT_FALSE(WriteStateFile(dir_ + "/no/such/dir/state", "x").ok());

  // A directory in the way of the rename: the write fails and its temporary file is removed.
  ASSERT_EQ(::mkdir((dir_ + "/taken").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((dir_ + "/taken/inside").c_str(), 0700), 0);
  EXPECT_FALSE(WriteStateFile(dir_ + "/taken", "x").ok());
  EXPECT_EQ(EntryCount(), 1);
  EXPECT_EQ(ReadStateFile(dir_ + "/taken").status().code(),
            absl::StatusCode::kFailedPrecondition);
}

TEST_F(StateFileTest, ReadRefusesSymbolicLinksAndOversizedFiles) {
  std::string target = dir_ + "/target";
  ASSERT_TRUE(WriteStateFile(target, "secret").ok());
  ASSERT_EQ(::symlink(target.c_str(), (dir_ + "/link").c_str()), 0);
  EXPECT_EQ(ReadStateFile(dir_ + "/link").status().code(), absl::StatusCode::kFailedPrecondition);

  std::ofstream(dir_ + "/big") << std::string(kMaxStateFileSize + 1, 'x');
  EXPECT_EQ(ReadStateFile(dir_ + "/big").status().code(), absl::StatusCode::kOutOfRange);
}

}  // namespace
}  // namespace ombrel::platform
