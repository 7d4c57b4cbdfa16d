#include "fs/core/stream/ombrel_fs.h"

#include <type_traits>

#include "gtest/gtest.h"

namespace ombrel::fs {
namespace {

static_assert(std::is_abstract_v<OmbrelFS>);
static_assert(std::has_virtual_destructor_v<OmbrelFS>);

// The bridge and the stream pass these numbers; they must not drift.
TEST(OmbrelFSTest, FlagAndModeNumbersAreTheOnesCallersPass) {
  EXPECT_EQ(OmbrelFS::kFailIfExists, 1u);
  EXPECT_EQ(OmbrelFS::kLookupOnly, 2u);
  EXPECT_EQ(OmbrelFS::kTruncateExisting, 4u);
  EXPECT_EQ(OmbrelFS::kRenameNoReplace, 2);
  EXPECT_EQ(OmbrelFS::kCloudOnly, 1);
  EXPECT_EQ(OmbrelFS::kCachedOnly, 2);
}

TEST(OmbrelFSTest, UnlimitedStorageIsTwoToTheSixtyBytes) {
  EXPECT_EQ(StorageSpaceUsage::kUnlimitedBlocks * StorageSpaceUsage::kBlockSize, uint64_t{1} << 60);
}

}  // namespace
}  // namespace ombrel::fs
