#include "fs/core/stream/entry_metadata.h"

#include <sstream>

#include "gtest/gtest.h"

namespace ombrel::fs {
namespace {

TEST(EntryIdTest, PrintsTypeNameAndValue) {
  std::ostringstream out;
  out << EntryId(-5) << " " << entry_id::kFSRoot;
  EXPECT_EQ(out.str(), "[EntryId: value=-5] [EntryId: value=1]");
  EXPECT_EQ(FormatStableId(77), "[StableId: value=77]");
}

TEST(EntryMetadataTest, DefaultIsAWritableEmptyFileAtTheEpoch) {
  const EntryMetadata metadata;
  EXPECT_EQ(metadata.id, EntryId(0));
  EXPECT_EQ(metadata.type, kFile);
  EXPECT_TRUE(metadata.writable);
  EXPECT_EQ(metadata.target_type, static_cast<uint32_t>(kBrokenShortcut));
  EXPECT_EQ(metadata.mtime, absl::UnixEpoch());
  EXPECT_EQ(metadata.link_count, 0u);
  EXPECT_EQ(metadata.attr_mask, 0u);
}

TEST(VirtualFolderMetadataTest, OnlyTopFoldersHoldingUserContentAreWritable) {
  struct Case {
    int64_t id;
    bool writable;
    uint32_t mask;
  };
  const Case cases[] = {{1, true, 7},  {2, true, 7},  {7, true, 7},  {12, true, 7},
                        {3, false, 5}, {11, false, 5}, {13, false, 5}, {99, false, 5}};
  for (const Case& c : cases) {
    const EntryMetadata metadata = MakeVirtualFolderEntryMetadata(EntryId(c.id));
    EXPECT_EQ(metadata.id, EntryId(c.id));
    EXPECT_EQ(metadata.type, kFolder) << c.id;
    EXPECT_EQ(metadata.link_count, 2u) << c.id;
    EXPECT_EQ(metadata.size, 0) << c.id;
    EXPECT_EQ(metadata.writable, c.writable) << c.id;
    EXPECT_EQ(metadata.attr_mask, c.mask) << c.id;
  }
}

TEST(VirtualFolderMetadataTest, AllTimesAreOneProcessWideTime) {
  const EntryMetadata first = MakeVirtualFolderEntryMetadata(EntryId(2));
  const EntryMetadata later = MakeVirtualFolderEntryMetadata(EntryId(5));
  EXPECT_NE(first.atime, absl::UnixEpoch());
  for (absl::Time t : {first.mtime, first.ctime, first.crtime, later.atime, later.crtime}) {
    EXPECT_EQ(t, first.atime);
  }
}

TEST(WrapItemDirEntryCallbackTest, PairsEachEntryWithANullItemInOrder) {
  plenko::ds::Status got_status = plenko::ds::Status::SUCCESS;
  ItemDirEntries got;
  DirEntriesCallback wrapped =
      WrapItemDirEntryCallback([&](plenko::ds::Status status, ItemDirEntries entries) {
        got_status = status;
        got = std::move(entries);
      });
  std::vector<DirEntry> entries;
  entries.emplace_back(MakeVirtualFolderEntryMetadata(EntryId(20)), "a");
  entries.emplace_back(EntryMetadata(), "b", 2);
  wrapped(plenko::ds::Status::PARTIAL_RESULTS, entries);

  EXPECT_EQ(got_status, plenko::ds::Status::PARTIAL_RESULTS);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].first, entries[0]);
  EXPECT_EQ(got[1].first.kind, 2);
  EXPECT_EQ(got[0].second, nullptr);
  EXPECT_EQ(got[1].second, nullptr);
}

}  // namespace
}  // namespace ombrel::fs
