// The bridge on a real mount: the volume is served over the in-memory file system and driven with
// the syscalls and tools a user's programs use.

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/base/location.h"
#include "client/base/message_loop.h"
#include "fs/fuse/fake_ombrel_fs_for_test.h"
#include "fs/fuse/fuse_bridge.h"
#include "fs/fuse/fuse_mount_fixture_for_test.h"
#include "gtest/gtest.h"
#include "platform/unmount/unmount.h"
#include "testing/condition_wait_for_test.h"

namespace ombrel::fs {
namespace {

using FuseMountTest = FuseMountTestBase;

// Starting on a mount point that fails its checks: one failure on each callback, nothing mounted.
TEST(FuseBridgeStartTest, ARefusedMountPointIsReportedOnceOnEachCallback) {
  const std::string base = testing::TempDir() + "plenko_fuse_refused";
  std::filesystem::remove_all(base);
  ASSERT_TRUE(std::filesystem::create_directories(base + "/mnt"));
  ASSERT_EQ(chmod((base + "/mnt").c_str(), 0700), 0);
  WriteFile(base + "/mnt/occupied", "x");
  std::unique_ptr<MessageLoop> loop = CreateMessageLoop(nullptr);
  std::thread loop_thread([&] { loop->Run(); });
  FakeOmbrelFS fs;
  std::unique_ptr<FileSystemBridge> bridge = CreateFuseBridge("plenkofs", base + "/mnt", nullptr);
  std::vector<plenko::ds::Status> statuses;
  std::vector<ReturnCode> codes;
  std::promise<void> done;
  loop->PostTask(OMBREL_FROM_HERE, [&] {
    bridge->StartDispatching(
        FuseMountConfig(), loop.get(), &fs,
        [&](plenko::ds::Status status) { statuses.push_back(status); },
        [&](ReturnCode code) { codes.push_back(code); });
    bridge.reset();
    done.set_value();
  });
  done.get_future().wait();
  loop->Quit();
  loop_thread.join();
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_NE(statuses[0], plenko::ds::SUCCESS);
  EXPECT_EQ(codes, std::vector<ReturnCode>{ReturnCode::NON_EMPTY_MOUNT_POINT});
  EXPECT_FALSE(platform::IsMountedWithType(base + "/mnt", kFuseFsType));
  std::filesystem::remove_all(base);
}

TEST_F(FuseMountTest, ToolsSeeTheTreeWithTheMountsOwnerAndModes) {
  const EntryId docs = fs_.AddFolder(entry_id::kFSRoot, "docs");
  fs_.AddFile(docs, "a.txt", "hello");
  EXPECT_EQ(ListNames(mount_point_), (std::set<std::string>{".", "..", "docs"}));
  EXPECT_EQ(ReadFile(Path("docs/a.txt")), "hello");
  struct stat attributes;
  ASSERT_EQ(stat(Path("docs/a.txt").c_str(), &attributes), 0);
  EXPECT_EQ(attributes.st_mode, S_IFREG | 0600u);
  EXPECT_EQ(attributes.st_size, 5);
  EXPECT_EQ(attributes.st_uid, getuid());
  ASSERT_EQ(stat(Path("docs").c_str(), &attributes), 0);
  EXPECT_EQ(attributes.st_mode, S_IFDIR | 0700u);
  EXPECT_EQ(Shell("ls -l '" + Path("docs") + "' >/dev/null"), 0);
  EXPECT_EQ(stat(Path("missing").c_str(), &attributes), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(FuseMountTest, CallersReachTheFileSystemWithTheirIdentity) {
  fs_.AddFile(entry_id::kFSRoot, "f", "x");
  struct stat attributes;
  ASSERT_EQ(stat(Path("f").c_str(), &attributes), 0);
  std::string own_name = ReadFile("/proc/self/comm");
  own_name.erase(own_name.find_last_not_of('\n') + 1);
  bool seen = false;
  for (const FakeOmbrelFS::Call& call : fs_.Calls()) {
    if (call.operation != "Lookup") continue;
    seen = true;
    EXPECT_EQ(call.client.pid, getpid());
    EXPECT_EQ(call.client.uid, getuid());
    EXPECT_EQ(call.client.process_name, own_name);
  }
  EXPECT_TRUE(seen);
}

TEST_F(FuseMountTest, ToolsChangeTheTree) {
  const std::string local = base_ + "/local";
  ASSERT_TRUE(std::filesystem::create_directories(local + "/tree/sub"));
  WriteFile(local + "/report.txt", "quarterly");
  WriteFile(local + "/tree/one", "1");
  WriteFile(local + "/tree/sub/two", "22");

  ASSERT_EQ(Shell("cp '" + local + "/report.txt' '" + Path("report.txt") + "'"), 0);
  ASSERT_TRUE(fs_.ChildOf(entry_id::kFSRoot, "report.txt"));
  EXPECT_EQ(fs_.ContentOf(*fs_.ChildOf(entry_id::kFSRoot, "report.txt")), "quarterly");

  ASSERT_EQ(Shell("mkdir '" + Path("archive") + "'"), 0);
  ASSERT_EQ(Shell("mv '" + Path("report.txt") + "' '" + Path("archive/r.txt") + "'"), 0);
  const EntryId archive = *fs_.ChildOf(entry_id::kFSRoot, "archive");
  EXPECT_FALSE(fs_.ChildOf(entry_id::kFSRoot, "report.txt"));
  ASSERT_TRUE(fs_.ChildOf(archive, "r.txt"));

  ASSERT_EQ(Shell("truncate -s 3 '" + Path("archive/r.txt") + "'"), 0);
  EXPECT_EQ(ReadFile(Path("archive/r.txt")), "qua");

  // An editor's save: the new text goes to a temporary file that then replaces the original.
  WriteFile(Path("archive/.r.txt.swp"), "rewritten");
  ASSERT_EQ(rename(Path("archive/.r.txt.swp").c_str(), Path("archive/r.txt").c_str()), 0);
  EXPECT_EQ(fs_.ContentOf(*fs_.ChildOf(archive, "r.txt")), "rewritten");
  EXPECT_FALSE(fs_.ChildOf(archive, ".r.txt.swp"));

  ASSERT_EQ(Shell("rsync -r '" + local + "/tree/' '" + Path("synced") + "'"), 0);
  EXPECT_EQ(ReadFile(Path("synced/sub/two")), "22");
  EXPECT_EQ(ReadFile(Path("synced/one")), "1");

  ASSERT_EQ(Shell("rm '" + Path("archive/r.txt") + "'"), 0);
  EXPECT_FALSE(fs_.ChildOf(archive, "r.txt"));
  ASSERT_EQ(Shell("rm -r '" + Path("synced") + "'"), 0);
  EXPECT_EQ(ListNames(mount_point_), (std::set<std::string>{".", "..", "archive"}));
}

TEST_F(FuseMountTest, ReadsAtTheEndAreShort) {
  fs_.AddFile(entry_id::kFSRoot, "f", "0123456789");
  const int fd = open(Path("f").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  char buffer[64];
  EXPECT_EQ(pread(fd, buffer, sizeof(buffer), 6), 4);
  EXPECT_EQ(std::string(buffer, 4), "6789");
  EXPECT_EQ(pread(fd, buffer, sizeof(buffer), 10), 0);
  EXPECT_EQ(pread(fd, buffer, sizeof(buffer), 5000), 0);
  close(fd);
}

struct RemovalCase {
  const char* label;
  bool with_child;
  plenko::ds::Status listing_failure;
  int expected_errno;
};

class FuseRmdirTest : public FuseMountTest, public testing::WithParamInterface<RemovalCase> {};

TEST_P(FuseRmdirTest, RemovesOnlyFoldersKnownToBeEmpty) {
  const RemovalCase& c = GetParam();
  const EntryId folder = fs_.AddFolder(entry_id::kFSRoot, "folder");
  if (c.with_child) fs_.AddFile(folder, "precious", "data");
  if (c.listing_failure != plenko::ds::SUCCESS) fs_.FailNext("LookupAll", c.listing_failure);
  const int result = rmdir(Path("folder").c_str());
  if (c.expected_errno == 0) {
    EXPECT_EQ(result, 0) << strerror(errno);
    EXPECT_FALSE(fs_.ChildOf(entry_id::kFSRoot, "folder"));
    return;
  }
  EXPECT_EQ(result, -1);
  EXPECT_EQ(errno, c.expected_errno);
  ASSERT_TRUE(fs_.ChildOf(entry_id::kFSRoot, "folder"));
  if (c.with_child) {
    EXPECT_TRUE(fs_.ChildOf(folder, "precious"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FuseRmdirTest,
    testing::Values(RemovalCase{"empty", false, plenko::ds::SUCCESS, 0},
                    RemovalCase{"with_child", true, plenko::ds::SUCCESS, ENOTEMPTY},
                    RemovalCase{"listing_fails", true, plenko::ds::GENERIC_ERROR, EIO},
                    RemovalCase{"listing_refused", true, plenko::ds::PERMISSION_DENIED, EPERM}),
    [](const testing::TestParamInfo<RemovalCase>& info) { return info.param.label; });

TEST_F(FuseMountTest, RenameNeverReplacesAFolderWithChildren) {
  fs_.AddFolder(entry_id::kFSRoot, "a");
  const EntryId b = fs_.AddFolder(entry_id::kFSRoot, "b");
  fs_.AddFile(b, "precious", "data");
  EXPECT_EQ(rename(Path("a").c_str(), Path("b").c_str()), -1);
  EXPECT_EQ(errno, ENOTEMPTY);
  EXPECT_TRUE(fs_.ChildOf(b, "precious"));
  EXPECT_TRUE(fs_.ChildOf(entry_id::kFSRoot, "a"));

  fs_.AddFolder(entry_id::kFSRoot, "empty");
  EXPECT_EQ(rename(Path("a").c_str(), Path("empty").c_str()), 0) << strerror(errno);
  EXPECT_FALSE(fs_.ChildOf(entry_id::kFSRoot, "a"));

  fs_.AddFile(entry_id::kFSRoot, "file", "x");
  EXPECT_EQ(rename(Path("file").c_str(), Path("b").c_str()), -1);
  EXPECT_EQ(errno, EISDIR);
}

TEST_F(FuseMountTest, FailedCreatesAnswerTheirErrorNumbers) {
  const std::pair<plenko::ds::Status, int> cases[] = {
      {plenko::ds::FILE_EXISTS, EEXIST},
      {plenko::ds::PERMISSION_DENIED, EPERM},
      {plenko::ds::DISK_FULL, ENOSPC},
      {plenko::ds::GENERIC_ERROR, EIO},
  };
  for (const auto& [status, error] : cases) {
    fs_.FailNext("Create", status);
    EXPECT_EQ(mkdir(Path("new").c_str(), 0700), -1);
    EXPECT_EQ(errno, error) << plenko::ds::Status_Name(status);
  }
  EXPECT_EQ(mkdir(Path("new").c_str(), 0700), 0);
}

TEST_F(FuseMountTest, ListingsSkipNamesTheKernelWouldRejectAndComeInSlices) {
  for (int i = 0; i < 300; ++i) {
    fs_.AddFile(entry_id::kFSRoot, "a-rather-long-file-name-to-fill-slices-" + std::to_string(i),
                "");
  }
  for (const std::string& bad :
       {std::string("a/b"), std::string("x\0y", 3), std::string("."), std::string("..")}) {
    EntryMetadata metadata;
    metadata.id = EntryId(90000);
    fs_.AddRawListingEntry(entry_id::kFSRoot, DirEntry(metadata, bad));
  }
  const std::set<std::string> names = ListNames(mount_point_);
  EXPECT_EQ(names.size(), 302u);
  EXPECT_TRUE(names.count("a-rather-long-file-name-to-fill-slices-299"));
  EXPECT_FALSE(names.count("a/b"));
  EXPECT_FALSE(names.count("x"));
}

TEST_F(FuseMountTest, InvalidationDropsCachedContent) {
  const EntryId file = fs_.AddFile(entry_id::kFSRoot, "f", "hello");
  EXPECT_EQ(ReadFile(Path("f")), "hello");
  fs_.ReplaceContent(file, "HELLO");
  // Opens keep the cached pages: the kernel still has the old bytes.
  EXPECT_EQ(ReadFile(Path("f")), "hello");
  ASSERT_TRUE(fs_.Invalidate(file));
  EXPECT_TRUE(PollUntil([&] { return ReadFile(Path("f")) == "HELLO"; }));
}

TEST_F(FuseMountTest, AnUnmountFromOutsideEndsTheSessionOnce) {
  ASSERT_EQ(platform::UnmountVolume(mount_point_, absl::Seconds(10)), plenko::ds::SUCCESS);
  EXPECT_TRUE(PollUntil([&] { return return_code_calls_ == 1; }));
  OnLoop([&] { EXPECT_EQ(return_codes_, std::vector<ReturnCode>{ReturnCode::NO_FAILURE}); });
  EXPECT_FALSE(platform::IsMountedWithType(mount_point_, kFuseFsType));
}

TEST_F(FuseMountTest, ExtendedAttributesFollowTheSizeProtocol) {
  fs_.AddFile(entry_id::kFSRoot, "f", "x");
  const std::string path = Path("f");
  ASSERT_EQ(setxattr(path.c_str(), "user.b", "value", 5, 0), 0) << strerror(errno);
  ASSERT_EQ(setxattr(path.c_str(), "user.a", "", 0, XATTR_CREATE), 0) << strerror(errno);

  const std::string names = std::string("user.a\0user.b\0", 14);
  char buffer[64];
  EXPECT_EQ(listxattr(path.c_str(), nullptr, 0), static_cast<ssize_t>(names.size()));
  EXPECT_EQ(listxattr(path.c_str(), buffer, names.size() - 1), -1);
  EXPECT_EQ(errno, ERANGE);
  ASSERT_EQ(listxattr(path.c_str(), buffer, sizeof(buffer)), static_cast<ssize_t>(names.size()));
  EXPECT_EQ(std::string(buffer, names.size()), names);

  EXPECT_EQ(getxattr(path.c_str(), "user.b", nullptr, 0), 5);
  EXPECT_EQ(getxattr(path.c_str(), "user.b", buffer, 4), -1);
  EXPECT_EQ(errno, ERANGE);
  ASSERT_EQ(getxattr(path.c_str(), "user.b", buffer, sizeof(buffer)), 5);
  EXPECT_EQ(std::string(buffer, 5), "value");
  EXPECT_EQ(getxattr(path.c_str(), "user.a", nullptr, 0), 0);

  EXPECT_EQ(removexattr(path.c_str(), "user.b"), 0);
  EXPECT_EQ(getxattr(path.c_str(), "user.b", buffer, sizeof(buffer)), -1);
  EXPECT_EQ(errno, ENODATA);
  EXPECT_EQ(removexattr(path.c_str(), "user.b"), -1);
  EXPECT_EQ(errno, ENODATA);
}

TEST_F(FuseMountTest, SecurityAndSystemAttributesAreNeverStored) {
  fs_.AddFile(entry_id::kFSRoot, "f", "x");
  const std::string path = Path("f");
  for (const char* name : {"security.selinux", "security.capability", "system.posix_acl_access"}) {
    EXPECT_EQ(setxattr(path.c_str(), name, "v", 1, 0), -1) << name;
    char buffer[16];
    EXPECT_EQ(getxattr(path.c_str(), name, buffer, sizeof(buffer)), -1) << name;
    EXPECT_EQ(errno, ENODATA) << name;
  }
  for (const FakeOmbrelFS::Call& call : fs_.Calls()) {
    EXPECT_NE(call.operation, "SetExtendedAttribute");
    EXPECT_NE(call.operation, "GetExtendedAttribute");
  }
  EXPECT_EQ(listxattr(path.c_str(), nullptr, 0), 0);
}

TEST_F(FuseMountTest, WritesReachTheFileAndTheVolumeReportsItsSpace) {
  const EntryId file = fs_.AddFile(entry_id::kFSRoot, "f", "");
  const int fd = open(Path("f").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const std::string block(200 * 1024, 'z');
  EXPECT_EQ(pwrite(fd, block.data(), block.size(), 0), static_cast<ssize_t>(block.size()));
  EXPECT_EQ(pwrite(fd, "end", 3, block.size()), 3);
  EXPECT_EQ(close(fd), 0);
  EXPECT_EQ(fs_.ContentOf(file), block + "end");

  struct statvfs info;
  ASSERT_EQ(statvfs(mount_point_.c_str(), &info), 0);
  EXPECT_EQ(info.f_bsize, 4096u);
  EXPECT_EQ(info.f_blocks, 1000u);
  EXPECT_EQ(info.f_bavail, 300u);
  EXPECT_EQ(info.f_ffree, 0xFFFFFFFFu);
}

TEST_F(FuseMountTest, ASecondUnmountIsAnsweredAtOnce) {
  std::promise<void> first;
  std::promise<void> second;
  OnLoop([&] {
    bridge_->Unmount(loop_.get(), [&] { first.set_value(); });
    bridge_->Unmount(loop_.get(), [&] { second.set_value(); });
  });
  second.get_future().wait();
  first.get_future().wait();
  EXPECT_TRUE(PollUntil([&] { return return_code_calls_ == 1; }));
  EXPECT_FALSE(platform::IsMountedWithType(mount_point_, kFuseFsType));
  mounted_ = false;
}

// Invalidations arrive from the file system's threads at any time; destroying the bridge while
// they do must neither crash nor touch the freed session.
TEST_F(FuseMountTest, InvalidationsRacingTheBridgesDestructionAreSafe) {
  const EntryId file = fs_.AddFile(entry_id::kFSRoot, "f", "x");
  EXPECT_EQ(ReadFile(Path("f")), "x");
  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  std::thread invalidator([&] {
    while (!stop) {
      fs_.Invalidate(file);
      ++sent;
    }
  });
  ASSERT_TRUE(PollUntil([&] { return sent > 100; }));
  OnLoop([&] { bridge_.reset(); });
  mounted_ = false;
  const int after_destruction = sent;
  ASSERT_TRUE(PollUntil([&] { return sent > after_destruction + 100; }));
  stop = true;
  invalidator.join();
  EXPECT_FALSE(platform::IsMountedWithType(mount_point_, kFuseFsType));
}

TEST_F(FuseMountTest, LinksReadAsTheirTargetsOnlyInsideTheVolume) {
  EntryMetadata shortcut;
  shortcut.type = kShortcut;
  shortcut.attr_mask = kAttrRead;
  const EntryId to_report = fs_.AddEntry(entry_id::kFSRoot, "to-report", shortcut, "");
  fs_.SetShortcutTarget(to_report, mount_point_ + "/docs/report");
  fs_.AddEntry(entry_id::kFSRoot, "dangling", shortcut, "");

  char buffer[256];
  ssize_t length = readlink(Path("to-report").c_str(), buffer, sizeof(buffer));
  ASSERT_GT(length, 0) << strerror(errno);
  EXPECT_EQ(std::string(buffer, length), mount_point_ + "/docs/report");
  EXPECT_EQ(readlink(Path("dangling").c_str(), buffer, sizeof(buffer)), -1);
  EXPECT_EQ(errno, ENOENT);

  ASSERT_EQ(symlink("sub/inside", Path("inside").c_str()), 0) << strerror(errno);
  ASSERT_EQ(symlink("/etc/passwd", Path("outside").c_str()), 0) << strerror(errno);
  ASSERT_EQ(symlink("../../escape", Path("climbing").c_str()), 0) << strerror(errno);
  struct stat attributes;
  ASSERT_EQ(lstat(Path("inside").c_str(), &attributes), 0);
  EXPECT_TRUE(S_ISLNK(attributes.st_mode));
  // Link contents are not served unless the file system says so.
  EXPECT_EQ(readlink(Path("inside").c_str(), buffer, sizeof(buffer)), -1);
  EXPECT_EQ(errno, ENOTSUP);

  fs_.SetSymlinkReadSupported(true);
  length = readlink(Path("inside").c_str(), buffer, sizeof(buffer));
  ASSERT_EQ(length, 10);
  EXPECT_EQ(std::string(buffer, length), "sub/inside");
  for (const char* name : {"outside", "climbing"}) {
    EXPECT_EQ(readlink(Path(name).c_str(), buffer, sizeof(buffer)), -1) << name;
    EXPECT_EQ(errno, EACCES) << name;
  }
  EXPECT_EQ(readlink(Path("to-report").c_str(), buffer, sizeof(buffer)),
            static_cast<ssize_t>(mount_point_.size() + 12));
}

TEST_F(FuseMountTest, LinksIntoTheVolumeBecomeShortcutsWhereSupported) {
  fs_.SetSymlinkToShortcutSupported(true);
  const EntryId docs = fs_.AddFolder(entry_id::kFSRoot, "docs");
  ASSERT_EQ(symlink((mount_point_ + "/docs").c_str(), Path("to-docs").c_str()), 0)
      << strerror(errno);
  ASSERT_EQ(symlink((mount_point_ + "/missing").c_str(), Path("to-missing").c_str()), 0);
  const EntryMetadata shortcut = fs_.MetadataAsCreated(*fs_.ChildOf(entry_id::kFSRoot, "to-docs"));
  EXPECT_EQ(shortcut.type, kShortcut);
  EXPECT_EQ(shortcut.shortcut_target_entry_id, docs.value());
  EXPECT_EQ(fs_.MetadataAsCreated(*fs_.ChildOf(entry_id::kFSRoot, "to-missing")).type, kSymlink);
  EXPECT_EQ(fs_.ContentOf(*fs_.ChildOf(entry_id::kFSRoot, "to-missing")),
            mount_point_ + "/missing");
}

TEST_F(FuseMountTest, AttributeChangesReachTheEntryButOwnershipStaysTheMounts) {
  const EntryId file = fs_.AddFile(entry_id::kFSRoot, "f", "0123456789");
  ASSERT_EQ(chmod(Path("f").c_str(), 0700), 0) << strerror(errno);
  struct stat attributes;
  ASSERT_EQ(stat(Path("f").c_str(), &attributes), 0);
  EXPECT_EQ(attributes.st_mode, S_IFREG | 0700u);
  ASSERT_EQ(chmod(Path("f").c_str(), 0400), 0);
  ASSERT_EQ(stat(Path("f").c_str(), &attributes), 0);
  EXPECT_EQ(attributes.st_mode, S_IFREG | 0400u);

  const timespec times[2] = {{1'600'000'000, 0}, {1'700'000'000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, Path("f").c_str(), times, 0), 0);
  ASSERT_EQ(stat(Path("f").c_str(), &attributes), 0);
  EXPECT_EQ(attributes.st_mtim.tv_sec, 1'700'000'000);
  EXPECT_EQ(attributes.st_atim.tv_sec, 1'600'000'000);

  EXPECT_EQ(chown(Path("f").c_str(), getuid(), getgid()), 0) << strerror(errno);
  EXPECT_EQ(chown(Path("f").c_str(), getuid() + 1, -1), -1);
  EXPECT_EQ(errno, EPERM);
  EXPECT_EQ(fs_.ContentOf(file), "0123456789");
}

}  // namespace
}  // namespace ombrel::fs
