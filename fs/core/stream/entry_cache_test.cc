#include "fs/core/stream/entry_cache.h"

#include "gtest/gtest.h"

namespace ombrel::fs {
namespace {

EntryMetadata FolderMetadata(int64_t id) {
  EntryMetadata metadata;
  metadata.id = EntryId(id);
  metadata.type = kFolder;
  return metadata;
}

TEST(EntryRecordTest, DefaultRecordHasVersionOneAndNothingElse) {
  const Entry entry;
  EXPECT_EQ(entry.version, 1);
  EXPECT_EQ(entry.stable_id, 0);
  EXPECT_TRUE(entry.parents.empty());
  EXPECT_EQ(entry.metadata, EntryMetadata());
  EXPECT_FALSE(entry.IsSharedPlenkoRoot());
}

TEST(EntryRecordTest, CloneCopiesEveryField) {
  Entry entry(30, "docs", 30, {EntryId(1)}, 4, FolderMetadata(20), true);
  entry.shortcut_target_stable_id = 9;
  entry.hidden = true;
  entry.trashed_locally = true;
  entry.xattr_name_filter = 0xABCDEF;
  const std::unique_ptr<Entry> copy = CloneEntryRecord(entry);
  EXPECT_EQ(copy->metadata, entry.metadata);
  EXPECT_EQ(copy->name, "docs");
  EXPECT_EQ(copy->parents, entry.parents);
  EXPECT_EQ(copy->version, 4);
  EXPECT_EQ(copy->shortcut_target_stable_id, 9);
  EXPECT_TRUE(copy->hidden && copy->trashed_locally && copy->shared);
  EXPECT_EQ(copy->xattr_name_filter, 0xABCDEFu);
  EXPECT_TRUE(copy->IsSharedPlenkoRoot());
}

TEST(EntryRecordTest, CopyBodyKeepsTheRecordsOwnId) {
  Entry entry(30, "a", 0, {}, 1, FolderMetadata(20), false);
  EntryMetadata other;
  other.id = EntryId(99);
  other.size = 123;
  other.attr_mask = 6;
  CopyEntryRecordBody(&entry, other);
  EXPECT_EQ(entry.metadata.id, EntryId(20));
  EXPECT_EQ(entry.metadata.type, kFile);
  EXPECT_EQ(entry.metadata.size, 123);
  EXPECT_EQ(entry.metadata.attr_mask, 6u);
}

}  // namespace
}  // namespace ombrel::fs
