#include "fs/core/stream/entry_metadata.h"

#include <sstream>

#include "client/base/log_capture_for_test.h"
#include "client/common/item_util.h"
#include "fs/core/stream/fake_ombrel_for_test.h"
#include "gtest/gtest.h"
#include "json/json.h"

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
  const Case cases[] = {{1, true, 7},  {2, true, 7},   {7, true, 7},   {12, true, 7},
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

using plenko::ds::Item;

constexpr int64_t kDay = 86400000;

Item Folder() {
  Item item;
  item.set_id("folder-id");
  item.set_stable_id(10);
  item.set_mime_type(kFolderMimeType);
  item.add_parent("p1");
  return item;
}

Item File(const char* mime_type = "text/plain") {
  Item item;
  item.set_id("file-id");
  item.set_stable_id(11);
  item.set_mime_type(mime_type);
  item.add_parent("p1");
  item.add_parent("p2");
  return item;
}

void SetProperty(const char* key, int64_t value, Item* item) {
  plenko::ds::LocalOnlyProperty* property = item->add_property();
  property->set_key(key);
  property->set_int64_value(value);
}

class MakeEntryMetadataTest : public ::testing::Test {
 protected:
  EntryMetadata Make(const Item& item) {
    return MakeEntryMetadata(item, &ombrel_, kComputedSize, absl::InfinitePast());
  }
  FakeOmbrel ombrel_;
};

struct WritableCase {
  const char* name;
  bool folder;
  std::function<void(Item*)> setup;
  bool writable;
};

TEST_F(MakeEntryMetadataTest, WritableFollowsCapabilitiesRestrictionsAndSharedStores) {
  const WritableCase cases[] = {
      {"folder without capabilities", true, [](Item*) {}, false},
      {"folder that can rename", true,
       [](Item* i) { i->mutable_capabilities()->set_can_rename(true); }, true},
      {"folder that can remove children", true,
       [](Item* i) { i->mutable_capabilities()->set_can_remove_children(true); }, true},
      {"shared folder that can rename but not trash children", true,
       [](Item* i) {
         i->set_team_plenko_id("tp");
         i->mutable_capabilities()->set_can_rename(true);
       },
       false},
      {"shared folder that can trash children", true,
       [](Item* i) {
         i->set_team_plenko_id("tp");
         i->mutable_capabilities()->set_can_trash_children(true);
       },
       true},
      {"file that can edit", false, [](Item* i) { i->mutable_capabilities()->set_can_edit(true); },
       true},
      {"file that can edit but not modify content", false,
       [](Item* i) {
         i->mutable_capabilities()->set_can_edit(true);
         i->mutable_capabilities()->set_can_modify_content(false);
       },
       false},
      {"file that can edit with a read-only restriction", false,
       [](Item* i) {
         i->mutable_capabilities()->set_can_edit(true);
         i->add_content_restrictions();
         i->add_content_restrictions()->set_read_only(true);
       },
       false},
      {"file that can edit with the single read-only restriction", false,
       [](Item* i) {
         i->mutable_capabilities()->set_can_edit(true);
         i->mutable_content_restriction()->set_read_only(true);
       },
       false},
      {"shared file that can edit but not trash", false,
       [](Item* i) {
         i->set_team_plenko_id("tp");
         i->mutable_capabilities()->set_can_edit(true);
       },
       false},
  };
  for (const WritableCase& c : cases) {
    Item item = c.folder ? Folder() : File();
    c.setup(&item);
    const EntryMetadata metadata = Make(item);
    EXPECT_EQ(metadata.writable, c.writable) << c.name;
    const uint32_t write_bit = c.writable ? kAttrWrite : 0;
    EXPECT_EQ(metadata.attr_mask, kAttrRead | write_bit | (c.folder ? kAttrExecute : 0)) << c.name;
  }
}

TEST_F(MakeEntryMetadataTest, TypeSizeAndLinkCountFollowTheKindOfItem) {
  ombrel_.content_sizes[11] = 1234;
  struct Case {
    const char* mime_type;
    EntryType type;
    int64_t size;
  };
  const std::string link = MakeHostedDocumentLinkContent("file-id");
  const Case cases[] = {
      {"text/plain", kFile, 1234},
      {kSymlinkMimeType, kSymlink, 1234},
      {kShortcutMimeType, kShortcut, 0},
      {"application/vnd.zarnok-apps.document", kHostedDocument, static_cast<int64_t>(link.size())},
  };
  for (const Case& c : cases) {
    Item item = File(c.mime_type);
    item.set_file_size(99999);
    const EntryMetadata metadata = Make(item);
    EXPECT_EQ(metadata.type, c.type) << c.mime_type;
    EXPECT_EQ(metadata.size, c.size) << c.mime_type;
    EXPECT_EQ(metadata.link_count, 2u) << c.mime_type;
    EXPECT_EQ(metadata.id, EntryId(0));
  }
  const EntryMetadata folder = Make(Folder());
  EXPECT_EQ(folder.type, kFolder);
  EXPECT_EQ(folder.size, 0);
  EXPECT_EQ(folder.link_count, 2u);
}

TEST_F(MakeEntryMetadataTest, UnknownContentSizeShowsZeroAndIsLogged) {
  auto log = LogCapture::Install();
  EXPECT_EQ(Make(File()).size, 0);
  EXPECT_EQ(log->Count("Could not determine content size for item file-id"), 1);
}

TEST_F(MakeEntryMetadataTest, GivenSizeAndMtimeWinWithoutAskingTheLibrary) {
  Item item = File();
  item.set_modified_date_millis(5 * kDay);
  const absl::Time mtime = absl::FromUnixSeconds(77);
  const EntryMetadata metadata = MakeEntryMetadata(item, &ombrel_, 42, mtime);
  EXPECT_EQ(metadata.size, 42);
  EXPECT_EQ(metadata.mtime, mtime);
  EXPECT_TRUE(ombrel_.content_size_requests.empty());
}

TEST_F(MakeEntryMetadataTest, FileWithoutKnownParentsStillHasOneLink) {
  Item item = File();
  item.clear_parent();
  ombrel_.content_sizes[11] = 0;
  EXPECT_EQ(Make(item).link_count, 1u);
}

TEST_F(MakeEntryMetadataTest, LocalPropertiesOverrideItemTimesAndMask) {
  ombrel_.content_sizes[11] = 0;
  Item item = File();
  item.mutable_capabilities()->set_can_edit(true);
  item.set_last_viewed_by_me_date_millis(10 * kDay);
  item.set_modified_date_millis(3 * kDay);
  item.set_create_date_millis(2 * kDay);
  SetProperty("atime", 9 * kDay, &item);  // earlier than last viewed: ignored
  SetProperty("local-content-modified-date", 4 * kDay, &item);
  SetProperty("modified-date", 6 * kDay, &item);
  SetProperty("attr-mask", 7, &item);
  SetProperty("attr-mask", 6, &item);  // the last one wins
  const EntryMetadata metadata = Make(item);
  EXPECT_EQ(metadata.atime, absl::FromUnixMillis(10 * kDay));
  EXPECT_EQ(metadata.mtime, absl::FromUnixMillis(4 * kDay));
  EXPECT_EQ(metadata.ctime, absl::FromUnixMillis(6 * kDay));
  EXPECT_EQ(metadata.crtime, absl::FromUnixMillis(2 * kDay));
  EXPECT_EQ(metadata.attr_mask, 6u);

  item.mutable_capabilities()->set_can_edit(false);
  SetProperty("atime", 11 * kDay, &item);
  const EntryMetadata read_only = Make(item);
  EXPECT_EQ(read_only.attr_mask, 4u) << "a read-only item never shows the write bit";
  EXPECT_EQ(read_only.atime, absl::FromUnixMillis(11 * kDay));
}

TEST_F(MakeEntryMetadataTest, CreationTimeRules) {
  ombrel_.content_sizes[11] = 0;
  struct Case {
    const char* name;
    int64_t create;
    int64_t server_create;
    int64_t local_crtime;  // 0: no property
    absl::Time want;
  };
  const absl::Time placeholder = absl::FromUnixSeconds(443779200);
  const int64_t modified = 30 * kDay;
  const Case cases[] = {
      {"earlier of both dates", 5 * kDay, 4 * kDay, 0, absl::FromUnixMillis(4 * kDay)},
      {"client date when the server's is unset", 5 * kDay, 0, 0, absl::FromUnixMillis(5 * kDay)},
      {"server date when the client's is unset", 0, 4 * kDay, 0, absl::FromUnixMillis(4 * kDay)},
      {"local property wins", 5 * kDay, 4 * kDay, 7 * kDay, absl::FromUnixMillis(7 * kDay)},
      {"placeholder date becomes the mtime", 443779200000, 0, 0, absl::FromUnixMillis(modified)},
      {"a millisecond after the placeholder stays", 443779200001, 0, 0,
       placeholder + absl::Milliseconds(1)},
  };
  for (const Case& c : cases) {
    Item item = File();
    item.set_modified_date_millis(modified);
    item.set_create_date_millis(c.create);
    item.set_server_create_date_millis(c.server_create);
    if (c.local_crtime != 0) SetProperty("crtime", c.local_crtime, &item);
    EXPECT_EQ(Make(item).crtime, c.want) << c.name;
  }
}

TEST_F(MakeEntryMetadataTest, PreEpochItemTimesRoundTowardThePast) {
  ombrel_.content_sizes[11] = 0;
  Item item = File();
  item.set_modified_date_millis(-1);
  EXPECT_EQ(absl::ToUnixSeconds(Make(item).mtime), -1);
}

TEST(HostedDocumentLinkTest, IsAJsonObjectWithTheIdAndTheEditorAddress) {
  const std::string text = MakeHostedDocumentLinkContent("doc-1");
  Json::Value parsed;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  ASSERT_TRUE(reader->parse(text.data(), text.data() + text.size(), &parsed, &errors));
  EXPECT_EQ(parsed["doc_id"].asString(), "doc-1");
  EXPECT_EQ(parsed["url"].asString(), "https://docs.zarnok.com/open?id=doc-1");
  EXPECT_EQ(text.substr(0, 3), "{\n\t") << "tab-indented, keys in order";
  EXPECT_NE(text.back(), '\n');
}

TEST(AttributePropertyTest, SettersAppendOnePropertyEachInMilliseconds) {
  plenko::ds::UpdateItemRequest request;
  GlobalFeatureConfig features;
  const absl::Time before_1970 = absl::FromUnixMillis(-86400000);
  SetAtimeProperty(absl::FromUnixMillis(1500), &request, features);
  SetCrtimeProperty(before_1970, &request);
  SetContentModifiedDateProperty(absl::FromUnixMillis(2500), &request);
  SetAttrMaskProperty(5, &request);
  ASSERT_EQ(request.property_to_set_size(), 4);
  EXPECT_EQ(request.property_to_set(0).key(), "atime");
  EXPECT_EQ(request.property_to_set(0).int64_value(), 1500);
  EXPECT_EQ(request.property_to_set(1).key(), "crtime");
  EXPECT_EQ(request.property_to_set(1).int64_value(), -86400000) << "a real 1969 date is kept";
  EXPECT_EQ(request.property_to_set(2).key(), "local-content-modified-date");
  EXPECT_EQ(request.property_to_set(2).int64_value(), 2500);
  EXPECT_EQ(request.property_to_set(3).key(), "attr-mask");
  EXPECT_EQ(request.property_to_set(3).int64_value(), 5);
  EXPECT_FALSE(request.has_last_viewed_by_me_date_millis());
}

TEST(AttributePropertyTest, RequestedNowBecomesTheCurrentTime) {
  plenko::ds::UpdateItemRequest request;
  GlobalFeatureConfig features;
  features.set_use_mac_fileprovider(true);
  const int64_t before = absl::ToUnixMillis(absl::Now());
  SetAtimeProperty(kRequestedNow, &request, features);
  const int64_t after = absl::ToUnixMillis(absl::Now());
  const int64_t stored = request.property_to_set(0).int64_value();
  EXPECT_GE(stored, before);
  EXPECT_LE(stored, after);
  EXPECT_EQ(request.last_viewed_by_me_date_millis(), stored);
}

}  // namespace
}  // namespace ombrel::fs
