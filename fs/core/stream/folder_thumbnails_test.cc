#include "fs/core/stream/folder_thumbnails.h"


#include "absl/container/flat_hash_map.h"
#include "gtest/gtest.h"

namespace ombrel::fs {
namespace {

using plenko::ds::Status;

constexpr char kIconName[] = "Icon\r";

// Icons as an implementation reports them: a map from folder to icon entry, with new icon
// entries numbered from 100.
class FakeFolderThumbnails : public internal::FolderThumbnailsDummy {
 public:
  void AddFolderIconEntry(EntryId folder, bool /*use_shared_icon*/) override {
    icons[folder] = EntryId(next_icon_++);
  }
  bool IsFolderIconEntry(EntryId entry) override {
    for (const auto& [folder, icon] : icons) {
      if (icon == entry) return true;
    }
    return false;
  }
  bool IsFolderIconName(const std::string& name) override { return name == kIconName; }
  EntryId GetIconEntryForFolder(EntryId folder) override {
    auto it = icons.find(folder);
    return it == icons.end() ? EntryId() : it->second;
  }
  EntryMetadata GetFolderIconMetadata(EntryId entry) override {
    EntryMetadata metadata;
    metadata.id = entry;
    metadata.size = 512;
    return metadata;
  }
  bool HandleFolderIconHandle(int64_t handle, const StatusCallback& callback) override {
    if (handle != 7) return false;
    callback(plenko::ds::SUCCESS);
    return true;
  }

  absl::flat_hash_map<EntryId, EntryId> icons;

 private:
  int64_t next_icon_ = 100;
};

// Records the one answer a hook gives.
struct Answer {
  OmbrelFSHandler::EntryIdCallback EntryCallback() {
    return [this](Status s, EntryId id) {
      ++calls;
      status = s;
      entry = id;
    };
  }
  OmbrelFSHandler::StatusCallback StatusOnly() {
    return [this](Status s) {
      ++calls;
      status = s;
    };
  }
  int calls = 0;
  Status status = plenko::ds::GENERIC_ERROR;
  EntryId entry{-1};
};

class FolderThumbnailsTest : public ::testing::Test {
 protected:
  FolderThumbnailsTest() { thumbnails_.icons[EntryId(20)] = EntryId(50); }

  bool Rename(EntryId entry, EntryId new_parent, const std::string& name, Answer* answer) {
    return thumbnails_.MaybeRename(nullptr, client_, entry, EntryId(20), new_parent, name, 1, false,
                                   answer->StatusOnly());
  }

  FakeFolderThumbnails thumbnails_;
  ClientId client_;
};

TEST_F(FolderThumbnailsTest, IconEntryAnswersMetadataAndLookupUntilRemoved) {
  EntryMetadata metadata;
  Status status = plenko::ds::GENERIC_ERROR;
  ASSERT_TRUE(thumbnails_.MaybeGetMetadata(client_, EntryId(50), &metadata, &status));
  EXPECT_EQ(status, plenko::ds::SUCCESS);
  EXPECT_EQ(metadata.size, 512);
  Answer lookup;
  ASSERT_TRUE(thumbnails_.MaybeLookup(client_, EntryId(20), kIconName, lookup.EntryCallback()));
  EXPECT_EQ(lookup.entry, EntryId(50));

  for (int i = 0; i < 2; ++i) {
    Answer removal;
    ASSERT_TRUE(thumbnails_.MaybeRemove(client_, EntryId(50), EntryId(20), removal.StatusOnly()));
    EXPECT_EQ(removal.status, plenko::ds::SUCCESS) << "removal " << i;
  }
  EXPECT_FALSE(thumbnails_.MaybeGetMetadata(client_, EntryId(50), &metadata, &status));
  Answer gone;
  ASSERT_TRUE(thumbnails_.MaybeLookup(client_, EntryId(20), kIconName, gone.EntryCallback()));
  EXPECT_EQ(gone.status, plenko::ds::UNAVAILABLE_RESOURCE);
  EXPECT_EQ(gone.entry, EntryId());
}

TEST_F(FolderThumbnailsTest, LookupOfTheIconNameInAFolderWithoutIconIsAnsweredAbsent) {
  Answer lookup;
  ASSERT_TRUE(thumbnails_.MaybeLookup(client_, EntryId(21), kIconName, lookup.EntryCallback()));
  EXPECT_EQ(lookup.status, plenko::ds::UNAVAILABLE_RESOURCE);
  Answer other;
  EXPECT_FALSE(thumbnails_.MaybeLookup(client_, EntryId(20), "Icon", other.EntryCallback()));
  EXPECT_EQ(other.calls, 0);
}

TEST_F(FolderThumbnailsTest, CreatingTheIconNameAnswersTheFoldersIconMakingItFirst) {
  Answer fresh;
  ASSERT_TRUE(thumbnails_.MaybeCreate(client_, EntryId(21), kIconName, EntryMetadata(),
                                      fresh.EntryCallback()));
  EXPECT_EQ(fresh.status, plenko::ds::SUCCESS);
  EXPECT_EQ(fresh.entry, EntryId(100));

  Answer removal;
  thumbnails_.MaybeRemove(client_, EntryId(50), EntryId(20), removal.StatusOnly());
  Answer hidden;
  ASSERT_TRUE(thumbnails_.MaybeCreate(client_, EntryId(20), kIconName, EntryMetadata(),
                                      hidden.EntryCallback()));
  EXPECT_EQ(hidden.entry, EntryId(50)) << "the hidden icon is answered and stays hidden";
  Answer lookup;
  thumbnails_.MaybeLookup(client_, EntryId(20), kIconName, lookup.EntryCallback());
  EXPECT_EQ(lookup.status, plenko::ds::UNAVAILABLE_RESOURCE);
}

TEST_F(FolderThumbnailsTest, RenameHidesIconsAndRefusesToOverwriteThem) {
  Answer away;
  ASSERT_TRUE(Rename(EntryId(50), EntryId(21), "elsewhere", &away));
  EXPECT_EQ(away.status, plenko::ds::SUCCESS);
  EXPECT_TRUE(thumbnails_.IsHidden(EntryId(50)));

  Answer onto_icon;
  ASSERT_TRUE(Rename(EntryId(60), EntryId(20), kIconName, &onto_icon));
  EXPECT_EQ(onto_icon.status, plenko::ds::PERMISSION_DENIED);

  Answer ordinary;
  EXPECT_FALSE(Rename(EntryId(60), EntryId(21), kIconName, &ordinary));
  EXPECT_FALSE(Rename(EntryId(60), EntryId(20), "plain", &ordinary));
  EXPECT_EQ(ordinary.calls, 0);
}

TEST_F(FolderThumbnailsTest, WritesAndFlushesOfIconHandlesAreAnsweredByTheImplementation) {
  Answer write;
  Buffer data;
  EXPECT_TRUE(thumbnails_.MaybeWrite(7, data, 0, write.StatusOnly()));
  EXPECT_EQ(write.status, plenko::ds::SUCCESS);
  Answer flush;
  EXPECT_FALSE(thumbnails_.MaybeFlush(client_, 8, flush.StatusOnly()));
  EXPECT_EQ(flush.calls, 0);
}

TEST(FolderThumbnailsDummyTest, DeclinesEveryHookSoIconNamesAreOrdinaryNames) {
  internal::FolderThumbnailsDummy dummy;
  ClientId client;
  Answer answer;
  EntryMetadata metadata;
  Status status = plenko::ds::GENERIC_ERROR;
  Buffer data;
  EXPECT_EQ(dummy.GetType(), StructuredLogEntry::FOLDER_THUMBNAIL);
  EXPECT_FALSE(
      dummy.MaybeCreate(client, EntryId(20), kIconName, EntryMetadata(), answer.EntryCallback()));
  EXPECT_FALSE(dummy.MaybeLookup(client, EntryId(1), ".VolumeIcon.icns", answer.EntryCallback()));
  EXPECT_FALSE(dummy.MaybeGetMetadata(client, EntryId(50), &metadata, &status));
  EXPECT_FALSE(dummy.MaybeRename(nullptr, client, EntryId(50), EntryId(20), EntryId(20), kIconName,
                                 1, false, answer.StatusOnly()));
  EXPECT_FALSE(dummy.MaybeRemove(client, EntryId(50), EntryId(20), answer.StatusOnly()));
  EXPECT_FALSE(dummy.MaybeWrite(7, data, 0, answer.StatusOnly()));
  EXPECT_FALSE(dummy.MaybeFlush(client, 7, answer.StatusOnly()));
  EXPECT_EQ(answer.calls, 0);
  EXPECT_EQ(dummy.GetIconEntryForFolder(EntryId(20)), EntryId());
  EXPECT_EQ(dummy.GetFolderIconMetadata(EntryId(50)), EntryMetadata());
}

}  // namespace
}  // namespace ombrel::fs
