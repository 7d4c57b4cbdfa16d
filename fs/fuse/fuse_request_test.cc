// The attributes the kernel sees for an entry and the error numbers of failures.

#include "fs/fuse/fuse_request.h"

#include <errno.h>

#include "gtest/gtest.h"

namespace ombrel::fs {
namespace {

struct StatCase {
  const char* label;
  EntryType type;
  uint32_t attr_mask;
  int64_t size;
  mode_t mode;
  off_t st_size;
  blkcnt_t blocks;
};

class EntryMetadataToStatTest : public testing::TestWithParam<StatCase> {};

TEST_P(EntryMetadataToStatTest, TypeModeSizeAndBlocks) {
  const StatCase& c = GetParam();
  EntryMetadata metadata;
  metadata.id = EntryId(42);
  metadata.type = c.type;
  metadata.attr_mask = c.attr_mask;
  metadata.size = c.size;
  metadata.link_count = 3;
  metadata.mtime = absl::FromUnixMillis(1'700'000'000'750);
  FuseMountConfig config;
  config.uid = 1234;
  config.gid = 5678;
  const struct stat attributes = EntryMetadataToStat(metadata, config);
  EXPECT_EQ(attributes.st_ino, 42u);
  EXPECT_EQ(attributes.st_mode, c.mode);
  EXPECT_EQ(attributes.st_size, c.st_size);
  EXPECT_EQ(attributes.st_blocks, c.blocks);
  EXPECT_EQ(attributes.st_nlink, 3u);
  EXPECT_EQ(attributes.st_uid, 1234u);
  EXPECT_EQ(attributes.st_gid, 5678u);
  EXPECT_EQ(attributes.st_blksize, 65536);
  EXPECT_EQ(attributes.st_mtim.tv_sec, 1'700'000'000);
  EXPECT_EQ(attributes.st_mtim.tv_nsec, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, EntryMetadataToStatTest,
    testing::Values(
        StatCase{"empty_file", kFile, kAttrRead | kAttrWrite, 0, S_IFREG | 0600, 0, 0},
        StatCase{"one_byte", kFile, kAttrRead, 1, S_IFREG | 0400, 1, 1},
        StatCase{"one_block", kFile, kAttrRead, 512, S_IFREG | 0400, 512, 1},
        StatCase{"block_and_a_byte", kFile, kAttrRead, 513, S_IFREG | 0400, 513, 2},
        StatCase{"executable", kFile, kAttrRead | kAttrExecute, 5, S_IFREG | 0500, 5, 1},
        StatCase{"hidden_bit_is_no_permission", kFile, kAttrRead | kAttrHidden, 5, S_IFREG | 0400,
                 5, 1},
        StatCase{"folder_any_size", kFolder, kAttrRead | kAttrWrite | kAttrExecute, 99,
                 S_IFDIR | 0700, 4096, 8},
        StatCase{"hosted_document", kHostedDocument, kAttrRead, 80, S_IFREG | 0400, 80, 1},
        StatCase{"shortcut", kShortcut, kAttrRead, 3, S_IFLNK | 0400, 3, 1},
        StatCase{"broken_shortcut", kBrokenShortcut, kAttrRead, 3, S_IFLNK | 0400, 3, 1},
        StatCase{"symlink", kSymlink, kAttrRead, 3, S_IFLNK | 0400, 3, 1}),
    [](const testing::TestParamInfo<StatCase>& info) { return info.param.label; });

TEST(EntryMetadataToStatTest, UmaskClearsOnlyPermissionBits) {
  EntryMetadata metadata;
  metadata.type = kFolder;
  metadata.attr_mask = kAttrRead | kAttrWrite | kAttrExecute;
  FuseMountConfig config;
  config.umask = 0022 | 0170000;
  EXPECT_EQ(EntryMetadataToStat(metadata, config).st_mode, S_IFDIR | 0755u);
}

TEST(MakeEntryParamTest, NothingIsRememberedByTheKernel) {
  EntryMetadata metadata;
  metadata.id = EntryId(77);
  const fuse_entry_param entry = MakeEntryParam(metadata, FuseMountConfig());
  EXPECT_EQ(entry.ino, 77u);
  EXPECT_EQ(entry.generation, 0u);
  EXPECT_EQ(entry.entry_timeout, 0);
  EXPECT_EQ(entry.attr_timeout, 0);
}

TEST(BridgeErrnoTest, LinuxNumbersAndExistingNames) {
  const std::pair<plenko::ds::Status, int> cases[] = {
      {plenko::ds::SUCCESS, 0},
      {plenko::ds::FILE_EXISTS, EEXIST},
      {plenko::ds::UNAVAILABLE_RESOURCE, ENOENT},
      {plenko::ds::PERMISSION_DENIED, EPERM},
      {plenko::ds::MISSING_ATTRIBUTE, ENODATA},
      {plenko::ds::UNSUPPORTED, ENOTSUP},
      {plenko::ds::NO_OP, EIO},
      {plenko::ds::GENERIC_ERROR, EIO},
  };
  for (const auto& [status, error] : cases) {
    EXPECT_EQ(BridgeErrno(status), error) << plenko::ds::Status_Name(status);
  }
}

}  // namespace
}  // namespace ombrel::fs
