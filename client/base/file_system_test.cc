#include "client/base/file_system.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "client/base/fake_instrumentation_provider.h"
#include "client/base/logging.h"
#include "client/base/temp_dir_for_test.h"
#include "dataservice/proto/status.pb.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/fs_type/fs_type.h"

namespace ombrel::filesystem {
namespace {

using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}


class FileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    collector_ = std::make_shared<FakeInstrumentationProvider>();
    Logger::SetInstrumentationProvider(collector_);
  }
  void TearDown() override { collector_.reset(); }

  std::string Path(const std::string& name) const { return dir_.Join(name); }

  TempDirForTest dir_;
  std::shared_ptr<FakeInstrumentationProvider> collector_;
};

TEST(PathTest, StringArithmetic) {
  EXPECT_EQ(JoinPath("/a", "b"), "/a/b");
  EXPECT_EQ(JoinPath("/a/", "b"), "/a/b");
  EXPECT_EQ(JoinPathComponents({}), "");
  EXPECT_EQ(JoinPathComponents({"a", "/b"}), "a//b");
  EXPECT_EQ(JoinPathComponents({"", "a", "b/", "c"}), "a/b/c");

  const std::pair<const char*, const char*> dir_names[] = {
      {"a", ""}, {"./a", "."}, {"/a/b", "/a"}, {"/", "/"}, {"", ""}, {"a/b/", "a"}};
  for (const auto& [path, expected] : dir_names) EXPECT_EQ(DirName(path), expected) << path;
  const std::pair<const char*, const char*> base_names[] = {
      {"/a/b/", "b"}, {"/a/b", "b"}, {"", ""}, {"/", "/"}, {"b", "b"}};
  for (const auto& [path, expected] : base_names) EXPECT_EQ(BaseName(path), expected) << path;

  EXPECT_EQ(MakeRelativePath("/a/b", "/a"), "b");
  EXPECT_EQ(MakeRelativePath("/a/b", "/a/"), "b");
  EXPECT_EQ(MakeRelativePath("/ab", "/a"), "/ab");
  EXPECT_EQ(MakeRelativePath("/a", "/a"), "");
  EXPECT_EQ(MakeRelativePath("/x/y", "/a"), "/x/y");

  EXPECT_TRUE(IsPathWithin("/a/b", "/a/b"));
  EXPECT_TRUE(IsPathWithin("/a/b", "/a/b/"));
  EXPECT_TRUE(IsPathWithin("/a/b", "/a/b/c"));
  EXPECT_TRUE(IsPathWithin("/a/b/", "/a/b"));
  EXPECT_FALSE(IsPathWithin("/a/b", "/a/bc"));
  EXPECT_FALSE(IsPathWithin("/a/b", "/a"));
}

TEST_F(FileSystemTest, MetadataTypesSizesAndHiddenNames) {
  WriteText(Path("file"), "12345");
  WriteText(Path(".profile"), "");
  ASSERT_EQ(CreateDir(Path("dir")), plenko::ds::SUCCESS);
  ASSERT_EQ(CreateSymlink(Path("dir"), Path("link")), plenko::ds::SUCCESS);

  FileMetadata metadata;
  ASSERT_EQ(GetFileMetadata(Path("file"), &metadata, true), plenko::ds::SUCCESS);
  EXPECT_EQ(metadata.path, Path("file"));
  EXPECT_EQ(metadata.type, REGULAR_FILE);
  EXPECT_EQ(metadata.size, 5);
  EXPECT_FALSE(metadata.hidden);
  EXPECT_NE(metadata.inode, 0u);
  ASSERT_EQ(GetFileMetadata(Path(".profile"), &metadata, true), plenko::ds::SUCCESS);
  EXPECT_TRUE(metadata.hidden);

  EXPECT_TRUE(IsSymlink(Path("link"), false));
  EXPECT_TRUE(IsDirectory(Path("link"), true));
  ASSERT_EQ(GetFileMetadata(Path("dir"), &metadata, true), plenko::ds::SUCCESS);
  EXPECT_EQ(metadata.size, 0);
  std::ostringstream printed;
  printed << metadata.type;
  EXPECT_EQ(printed.str(), "DIRECTORY");

  EXPECT_EQ(GetFileMetadata(Path("missing"), &metadata, true), plenko::ds::UNAVAILABLE_RESOURCE);
  EXPECT_FALSE(PathExists(Path("missing"), true));
  EXPECT_FALSE(IsRegularFile(Path("dir"), true));
}

TEST_F(FileSystemTest, HiddenFlagFollowsSetHidden) {
  WriteText(Path("plain"), "x");
  if (setxattr(Path("plain").c_str(), "user.probe", "1", 1, 0) != 0) {
    GTEST_SKIP() << "the temporary folder's file system has no user extended attributes";
  }
  FileMetadata metadata;
  ASSERT_EQ(SetHidden(Path("plain"), true), plenko::ds::SUCCESS);
  ASSERT_EQ(GetFileMetadata(Path("plain"), &metadata, true), plenko::ds::SUCCESS);
  EXPECT_TRUE(metadata.hidden);
  EXPECT_EQ(getxattr(Path("plain").c_str(), "user.probe", nullptr, 0), 1);  // Others untouched.
  ASSERT_EQ(SetHidden(Path("plain"), false), plenko::ds::SUCCESS);
  ASSERT_EQ(SetHidden(Path("plain"), false), plenko::ds::SUCCESS);
  ASSERT_EQ(GetFileMetadata(Path("plain"), &metadata, true), plenko::ds::SUCCESS);
  EXPECT_FALSE(metadata.hidden);
  EXPECT_EQ(SetHidden(Path("missing"), true), plenko::ds::UNAVAILABLE_RESOURCE);
}

TEST_F(FileSystemTest, CreateDirRecursively) {
  EXPECT_EQ(CreateDirRecursively(Path("a/b/c")), plenko::ds::SUCCESS);
  EXPECT_TRUE(IsDirectory(Path("a/b/c"), true));
  EXPECT_EQ(CreateDirRecursively(Path("a/b/c")), plenko::ds::SUCCESS);
  WriteText(Path("f"), "");
  EXPECT_EQ(CreateDirRecursively(Path("f/b/c")), plenko::ds::FILE_IS_NOT_A_DIRECTORY);
  EXPECT_EQ(CreateDirRecursively("ombrel_no_such_relative_dir/x"),
            plenko::ds::UNAVAILABLE_RESOURCE);
}

TEST_F(FileSystemTest, RemoveDirRemovesLinksNotTheirTargets) {
  TempDirForTest outside;
  WriteText(outside.Join("keep"), "kept");
  ASSERT_EQ(CreateDirRecursively(Path("tree/sub")), plenko::ds::SUCCESS);
  WriteText(Path("tree/sub/file"), "x");
  ASSERT_EQ(CreateSymlink(outside.path(), Path("tree/sub/out")), plenko::ds::SUCCESS);
  EXPECT_EQ(RemoveDir(Path("tree")), plenko::ds::SUCCESS);
  EXPECT_FALSE(PathExists(Path("tree"), false));
  EXPECT_EQ(ReadText(outside.Join("keep")), "kept");

  EXPECT_EQ(RemoveDir(Path("tree")), plenko::ds::UNAVAILABLE_RESOURCE);
  ASSERT_EQ(collector_->lines.size(), 2u);
  EXPECT_THAT(collector_->texts()[0], HasSubstr("Failed to ReadDir '" + Path("tree") +
                                              "': Status::UNAVAILABLE_RESOURCE"));
  EXPECT_THAT(collector_->texts()[1], HasSubstr("Failed to remove directory " + Path("tree") +
                                              ", Status::UNAVAILABLE_RESOURCE."));
}

TEST_F(FileSystemTest, ListDirAndMetadata) {
  std::vector<std::string> names{"kept"};
  EXPECT_EQ(ListDir(dir_.path(), &names), plenko::ds::SUCCESS);
  EXPECT_THAT(names, UnorderedElementsAre("kept"));
  WriteText(Path("x"), "1");
  ASSERT_EQ(CreateDir(Path("y")), plenko::ds::SUCCESS);
  std::vector<FileMetadata> entries;
  EXPECT_EQ(ListDirMetadata(dir_.path(), &entries, false), plenko::ds::SUCCESS);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].path.substr(0, dir_.path().size() + 1), dir_.path() + "/");
}

TEST_F(FileSystemTest, CopyFileCopiesAllChunks) {
  const std::string big(65536 * 2 + 1, 'z');
  WriteText(Path("big"), big);
  WriteText(Path("empty"), "");
  WriteText(Path("target"), "previous longer content that must go away entirely..........");
  EXPECT_EQ(CopyFile(Path("big"), Path("target")), plenko::ds::SUCCESS);
  EXPECT_EQ(ReadText(Path("target")), big);
  EXPECT_EQ(CopyFile(Path("empty"), Path("target")), plenko::ds::SUCCESS);
  EXPECT_EQ(ReadText(Path("target")), "");
  EXPECT_EQ(CopyFile(Path("missing"), Path("target2")), plenko::ds::UNAVAILABLE_RESOURCE);
  EXPECT_FALSE(PathExists(Path("target2"), false));
}

TEST_F(FileSystemTest, CopyFileOntoItselfKeepsTheSource) {
  WriteText(Path("src"), "precious");
  ASSERT_EQ(CreateHardLink(Path("src"), Path("hard")), plenko::ds::SUCCESS);
  ASSERT_EQ(CreateSymlink(Path("src"), Path("soft")), plenko::ds::SUCCESS);
  EXPECT_EQ(CopyFile(Path("src"), Path("src")), plenko::ds::INVALID_ARGUMENT);
  EXPECT_EQ(CopyFile(Path("src"), Path("hard")), plenko::ds::INVALID_ARGUMENT);
  EXPECT_EQ(CopyFile(Path("soft"), Path("src")), plenko::ds::INVALID_ARGUMENT);
  EXPECT_EQ(ReadText(Path("src")), "precious");
}

TEST_F(FileSystemTest, ReadFileAndExclusiveCreation) {
  Buffer out;
  EXPECT_EQ(ReadFile(Path("missing"), &out), plenko::ds::UNAVAILABLE_RESOURCE);
  const std::string text(3000, 'r');
  WriteText(Path("r"), text);
  ASSERT_EQ(ReadFile(Path("r"), &out), plenko::ds::SUCCESS);
  EXPECT_EQ(out.AsStringView(), text);
  EXPECT_EQ(ReadFile(dir_.path(), &out), plenko::ds::GENERIC_ERROR);  // EISDIR on read.
  EXPECT_EQ(out.AsStringView(), text);

  EXPECT_EQ(CreateFileExclusively(Path("once")), plenko::ds::SUCCESS);
  EXPECT_EQ(CreateFileExclusively(Path("once")), plenko::ds::FILE_EXISTS);
  struct stat info;
  ASSERT_EQ(stat(Path("once").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 077, 0u);
}

TEST_F(FileSystemTest, FindExistingDirectory) {
  ASSERT_EQ(CreateDir(Path("d")), plenko::ds::SUCCESS);
  WriteText(Path("d/f"), "");
  std::string out;
  EXPECT_EQ(FindExistingDirectory(Path("d"), &out), plenko::ds::SUCCESS);
  EXPECT_EQ(out, Path("d"));
  EXPECT_EQ(FindExistingDirectory(Path("d/f"), &out), plenko::ds::SUCCESS);
  EXPECT_EQ(out, Path("d"));
  EXPECT_EQ(FindExistingDirectory(Path("d/f/x/y"), &out), plenko::ds::SUCCESS);
  EXPECT_EQ(out, Path("d"));
  EXPECT_EQ(FindExistingDirectory("ombrel_no_such_relative_dir/x", &out),
            plenko::ds::UNAVAILABLE_RESOURCE);
}

TEST_F(FileSystemTest, SetFileTimesSetsTheLinkItself) {
  WriteText(Path("target"), "");
  ASSERT_EQ(CreateSymlink(Path("target"), Path("link")), plenko::ds::SUCCESS);
  const absl::Time when = absl::FromUnixSeconds(1000000000);
  ASSERT_EQ(SetFileTimes(Path("link"), when, when), plenko::ds::SUCCESS);
  FileMetadata link;
  FileMetadata target;
  ASSERT_EQ(GetFileMetadata(Path("link"), &link, false), plenko::ds::SUCCESS);
  ASSERT_EQ(GetFileMetadata(Path("target"), &target, false), plenko::ds::SUCCESS);
  EXPECT_EQ(link.modification_time, when);
  EXPECT_NE(target.modification_time, when);
}

TEST_F(FileSystemTest, DiskSpaceAndFileSystemType) {
  int64_t available = -1;
  int64_t total = -1;
  EXPECT_EQ(GetDiskSpace(dir_.path(), &available, &total), plenko::ds::SUCCESS);
  EXPECT_GE(available, 0);
  EXPECT_GE(total, available);
  Filesystem real;
  EXPECT_EQ(real.GetDiskSpace(Path("missing"), &available), plenko::ds::UNAVAILABLE_RESOURCE);

  EXPECT_TRUE(SupportsSparseFiles(dir_.path()));
  EXPECT_FALSE(SupportsSparseFiles(Path("missing")));
  EXPECT_EQ(ombrel::platform::FileSystemTypeName(0x482b), "hfs");
  EXPECT_EQ(ombrel::platform::FileSystemTypeName(0xEF53), "ext4");
  EXPECT_EQ(ombrel::platform::FileSystemTypeName(1), "unknown");
  std::string temp;
  EXPECT_EQ(GetTempDirectory(&temp), plenko::ds::SUCCESS);
  EXPECT_EQ(temp, "/tmp/");
}

}  // namespace
}  // namespace ombrel::filesystem
