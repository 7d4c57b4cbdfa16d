// Listings as the kernel reads them: names it cannot take are left out, "." and ".." are folders
// with the right inodes, and slices hold whole entries that resume where the last one ended.

#include "fs/fuse/fuse_dir_listing.h"

#include <linux/fuse.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace ombrel::fs {
namespace {

DirEntry Child(int64_t id, std::string name, EntryType type = kFile) {
  EntryMetadata metadata;
  metadata.id = EntryId(id);
  metadata.type = type;
  return DirEntry(metadata, std::move(name));
}

TEST(IsListableNameTest, RefusesNamesTheKernelRejects) {
  for (const std::string& name : {std::string(""), std::string("."), std::string(".."),
                                  std::string("a/b"), std::string("x\0y", 3)}) {
    EXPECT_FALSE(IsListableName(name)) << name;
  }
  for (const std::string name : {"...", ".hidden", "caf\xC3\xA9", "a\\b", "Icon\r"}) {
    EXPECT_TRUE(IsListableName(name)) << name;
  }
}

TEST(BuildDirListingTest, DotEntriesFirstAndBadNamesSkipped) {
  const OpenDirContext listing =
      BuildDirListing(EntryId(20), EntryId(12),
                      {Child(21, "a"), Child(22, "b/c"), Child(23, ".."), Child(24, "d", kFolder),
                       Child(25, std::string("e\0f", 3))});
  ASSERT_EQ(listing.elements.size(), 4u);
  EXPECT_EQ(listing.elements[0].name, ".");
  EXPECT_EQ(listing.elements[0].inode, 20u);
  EXPECT_EQ(listing.elements[0].type, S_IFDIR);
  EXPECT_EQ(listing.elements[1].name, "..");
  EXPECT_EQ(listing.elements[1].inode, 12u);
  EXPECT_EQ(listing.elements[1].type, S_IFDIR);
  EXPECT_EQ(listing.elements[2].name, "a");
  EXPECT_EQ(listing.elements[2].type, S_IFREG);
  EXPECT_EQ(listing.elements[3].name, "d");
  EXPECT_EQ(listing.elements[3].type, S_IFDIR);
}

// Reads the packed entries back as the kernel does.
struct Unpacked {
  std::vector<std::string> names;
  uint64_t last_offset = 0;
};

Unpacked Unpack(const std::string& packed) {
  Unpacked out;
  size_t position = 0;
  while (position < packed.size()) {
    const auto* dirent = reinterpret_cast<const fuse_dirent*>(packed.data() + position);
    out.names.emplace_back(dirent->name, dirent->namelen);
    out.last_offset = dirent->off;
    position += FUSE_DIRENT_SIZE(dirent);
  }
  EXPECT_EQ(position, packed.size()) << "a truncated entry";
  return out;
}

TEST(PackDirEntriesTest, SlicesHoldWholeEntriesAndResume) {
  std::vector<DirEntry> children;
  for (int i = 0; i < 50; ++i) children.push_back(Child(100 + i, "file-" + std::to_string(i)));
  const OpenDirContext listing = BuildDirListing(EntryId(1), EntryId(1), children);
  for (size_t slice : {size_t{40}, size_t{100}, size_t{333}, size_t{4096}}) {
    std::vector<std::string> names;
    uint64_t offset = 0;
    for (;;) {
      const std::string packed = PackDirEntries(listing, offset, slice);
      ASSERT_LE(packed.size(), slice);
      if (packed.empty()) break;
      const Unpacked unpacked = Unpack(packed);
      names.insert(names.end(), unpacked.names.begin(), unpacked.names.end());
      offset = unpacked.last_offset;
    }
    ASSERT_EQ(names.size(), 52u) << "slice " << slice;
    EXPECT_EQ(names.front(), ".");
    EXPECT_EQ(names.back(), "file-49");
  }
}

TEST(PackDirEntriesTest, TooSmallForOneEntryAnswersNothing) {
  const OpenDirContext listing = BuildDirListing(EntryId(1), EntryId(1), {});
  EXPECT_TRUE(PackDirEntries(listing, 0, 8).empty());
  EXPECT_TRUE(PackDirEntries(listing, 2, 4096).empty());
}

}  // namespace
}  // namespace ombrel::fs
