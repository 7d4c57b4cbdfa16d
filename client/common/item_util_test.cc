#include "client/common/item_util.h"

#include <memory>
#include <string>
#include <vector>

#include "client/base/log_capture_for_test.h"
#include "gmock/gmock.h"
#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

using plenko::ds::Item;
using plenko::ds::LocalOnlyProperty;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

Item ParseItem(const std::string& text) {
  Item item;
  google::protobuf::TextFormat::Parser parser;
  parser.AllowPartialMessage(true);
  EXPECT_TRUE(parser.ParseFromString(text, &item)) << text;
  return item;
}

std::vector<std::string> Keys(const Item& item) {
  std::vector<std::string> keys;
  for (const LocalOnlyProperty& property : item.property()) keys.push_back(property.key());
  return keys;
}

// A metrics delegate that remembers the codes of the failed checks it hears.
class RecordingItemMetricsDelegate : public MetricsDelegate {
 public:
  void ReportFailedCheck(uint32_t code) override { codes.push_back(code); }
  std::vector<uint32_t> codes;
};

// ---------------------------------------------------------------------------------------------
// Keys.

TEST(LocalPropertyKeyTest, KeyTableIsStoredFormat) {
  // Stored databases and migrations name keys by these numbers and strings.
  const std::vector<std::string> expected = {
      "local-content-size",
      "pinned",
      "upload-canceled",
      "modified-date",
      "local-content-modified-date",
      "do-not-upload",
      "local-title",
      "version-counter",
      "swap-stable-id",
      "stale-revision-id",
      "dirty-handle",
      "atime",
      "crtime",
      "attr-mask",
      "folder_queried",
      "tp-active",
      "tp-change-id",
      "tp-cache-type",
      "tp-last-used",
      "content-entry",
      "inactive-content-entries",
      "thumbnail-cache-id-list",
      "offlineStatus",
      "delete-item-on-startup",
      "unsubscribed-by-client",
      "last-resubscribe-time",
      "delay-upload",
  };
  EXPECT_EQ(GetAllLocalPropertyKeyNames(), expected);
  for (int i = 0; i < static_cast<int>(expected.size()); ++i) {
    EXPECT_EQ(GetLocalPropertyKeyName(i), expected[i]) << i;
  }
  EXPECT_EQ(GetLocalPropertyKeyName(LocalPropertyKey::DELAY_UPLOAD), "delay-upload");
  EXPECT_EQ(GetLocalPropertyKeyName(LocalPropertyKey::OFFLINE_STATUS), "offlineStatus");
}

TEST(LocalPropertyKeyTest, NumbersOutsideTheTablesGiveEmptyNames) {
  EXPECT_EQ(GetLocalPropertyKeyName(-1), "");
  EXPECT_EQ(GetLocalPropertyKeyName(27), "");
  EXPECT_EQ(GetGlobalPropertyKeyName(-1), "");
  EXPECT_EQ(GetGlobalPropertyKeyName(6), "");
  EXPECT_EQ(GetGlobalPropertyKeyName(0), "account");
  EXPECT_EQ(GetGlobalPropertyKeyName(GlobalPropertyKey::ROOT_ID), "root_id");
}

TEST(LocalPropertyKeyTest, KeyClassificationIsExact) {
  struct Case {
    std::string key;
    bool internal;
    bool global;
  };
  const Case cases[] = {
      {"pinned", true, false},
      {"offlineStatus", true, false},
      {"folder_queried", true, false},
      {"delay-upload", false, false},
      {"Pinned", false, false},
      {"pinned ", false, false},
      {"", false, false},
      {"root_id", false, true},
      {"root", false, false},
      {"account_settings", false, true},
      {"Account", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsInternalLocalPropertyKey(c.key), c.internal) << "'" << c.key << "'";
    EXPECT_EQ(IsGlobalPropertyKey(c.key), c.global) << "'" << c.key << "'";
  }
}

// ---------------------------------------------------------------------------------------------
// Generic access and typed accessors.

TEST(LocalOnlyPropertyTest, LookupUsesFirstMatchAndClearRemovesOnlyIt) {
  Item item = ParseItem(R"pb(
    id: "x"
    property { key: "pinned" bool_value: false }
    property { key: "local-title" string_value: "a" }
    property { key: "pinned" bool_value: true }
  )pb");
  EXPECT_FALSE(IsPinned(item));
  ClearLocalOnlyProperty("pinned", &item);
  EXPECT_TRUE(IsPinned(item));
  // The last property took the cleared one's place.
  EXPECT_THAT(Keys(item), ElementsAre("pinned", "local-title"));
  ClearLocalOnlyProperty("absent", &item);
  EXPECT_EQ(item.property_size(), 2);
}

TEST(LocalOnlyPropertyTest, SettersReportWhetherTheItemChanged) {
  Item item;
  EXPECT_TRUE(SetBoolLocalOnlyProperty("pinned", true, &item));
  EXPECT_FALSE(SetBoolLocalOnlyProperty("pinned", true, &item));
  EXPECT_TRUE(SetBoolLocalOnlyProperty("pinned", false, &item));
  EXPECT_EQ(item.property_size(), 1);

  EXPECT_TRUE(SetInt64LocalOnlyProperty("atime", int64_t{5}, &item));
  EXPECT_FALSE(SetInt64LocalOnlyProperty("atime", 5, &item));
  EXPECT_TRUE(SetStringLocalOnlyProperty("local-title", "a", &item));
  EXPECT_FALSE(SetStringLocalOnlyProperty("local-title", "a", &item));
  EXPECT_THAT(Keys(item), ElementsAre("pinned", "atime", "local-title"));

  // A property of another value type gets the new field beside the old one.
  Item mixed = ParseItem(R"pb(id: "x"
                              property { key: "pinned" string_value: "s" })pb");
  EXPECT_TRUE(SetBoolLocalOnlyProperty("pinned", true, &mixed));
  ASSERT_EQ(mixed.property_size(), 1);
  EXPECT_TRUE(mixed.property(0).bool_value());
  EXPECT_EQ(mixed.property(0).string_value(), "s");
  // A present field holding the default is still a value: setting the default changes nothing.
  Item zero = ParseItem(R"pb(id: "x"
                             property { key: "atime" int64_value: 0 })pb");
  EXPECT_FALSE(SetInt64LocalOnlyProperty("atime", 0, &zero));
}

TEST(LocalOnlyPropertyTest, GettersDistinguishMissingKeyFromMissingValue) {
  const Item none = ParseItem(R"pb(id: "x")pb");
  EXPECT_EQ(GetLocalContentSize(none), -1);
  EXPECT_FALSE(HasLocalContentSize(none));
  EXPECT_EQ(GetLocalContentModifiedDate(none), absl::UnixEpoch());
  EXPECT_EQ(GetLocalTitle(none), "");
  EXPECT_EQ(FindLocalTitleProperty(none), nullptr);
  EXPECT_EQ(GetVersionCounter(none), 0);
  EXPECT_FALSE(HasDirtyHandle(none));

  const Item valueless = ParseItem(R"pb(
    id: "x"
    property { key: "local-content-size" }
    property { key: "dirty-handle" bool_value: false }
    property { key: "tp-active" bool_value: true }
  )pb");
  EXPECT_EQ(GetLocalContentSize(valueless), 0);
  EXPECT_TRUE(HasLocalContentSize(valueless));
  EXPECT_TRUE(HasDirtyHandle(valueless));
  EXPECT_TRUE(IsTeamPlenkoActive(valueless));
  EXPECT_FALSE(IsUploadCanceled(valueless));
  EXPECT_FALSE(IsDoNotUpload(valueless));
}

TEST(LocalOnlyPropertyTest, SwapExchangesValuesAndAbsence) {
  Item a;
  Item b;
  SetLocalContentSize(10, &a);
  SwapLocalContentSize(&a, &b);
  EXPECT_FALSE(HasLocalContentSize(a));
  EXPECT_EQ(GetLocalContentSize(b), 10);

  SetLocalContentSize(3, &a);
  SwapLocalContentSize(&a, &b);
  EXPECT_EQ(GetLocalContentSize(a), 10);
  EXPECT_EQ(GetLocalContentSize(b), 3);

  Item c;
  Item d;
  SwapLocalContentModifiedDate(&c, &d);
  EXPECT_FALSE(HasLocalContentModifiedDate(c));
  EXPECT_FALSE(HasLocalContentModifiedDate(d));
  SetLocalContentModifiedDate(absl::FromUnixMillis(7), &d);
  SwapLocalContentModifiedDate(&c, &d);
  EXPECT_EQ(GetLocalContentModifiedDate(c), absl::FromUnixMillis(7));
  EXPECT_FALSE(HasLocalContentModifiedDate(d));
}

TEST(LocalOnlyPropertyTest, ModifiedDateStoresWholeMillisecondsRoundedDown) {
  struct Case {
    absl::Time time;
    int64_t stored;
  };
  const Case cases[] = {
      {absl::UnixEpoch() + absl::Microseconds(1999900), 1999},
      {absl::UnixEpoch() - absl::Microseconds(500), -1},
      {absl::UnixEpoch(), 0},
  };
  for (const Case& c : cases) {
    Item item;
    SetLocalContentModifiedDate(c.time, &item);
    ASSERT_EQ(item.property_size(), 1);
    EXPECT_EQ(item.property(0).int64_value(), c.stored);
  }
}

TEST(LocalOnlyPropertyTest, SwapStableIdAndInactiveEntriesPresence) {
  Item item;
  EXPECT_FALSE(HasSwapStableId(item));
  SetSwapStableId(12, &item);
  EXPECT_TRUE(HasSwapStableId(item));
  ClearSwapStableId(&item);
  EXPECT_FALSE(HasSwapStableId(item));

  SetInactiveContentEntries({}, &item);
  EXPECT_TRUE(HasInactiveContentEntries(item));
  ClearInactiveContentEntries(&item);
  EXPECT_FALSE(HasInactiveContentEntries(item));
}

// ---------------------------------------------------------------------------------------------
// Item kinds, shortcut targets and the content-modification rule.

TEST(ItemKindTest, HostedDocumentsFoldersAndTeamPlenkoRoots) {
  EXPECT_TRUE(IsHostedDocument(
      ParseItem(R"pb(id: "x" mime_type: "application/vnd.zarnok-apps.document")pb")));
  EXPECT_FALSE(IsHostedDocument(
      ParseItem(R"pb(id: "x" mime_type: "application/vnd.zarnok-apps.folder")pb")));
  EXPECT_FALSE(IsHostedDocument(
      ParseItem(R"pb(id: "x" mime_type: "application/vnd.zarnok-apps.shortcut")pb")));
  EXPECT_FALSE(IsHostedDocument(ParseItem(R"pb(id: "x" mime_type: "text/plain")pb")));

  EXPECT_TRUE(IsFolderOrShortcutToFolder(ParseItem(R"pb(
    id: "x"
    mime_type: "application/vnd.zarnok-apps.shortcut"
    shortcut_details { target_mime_type: "application/vnd.zarnok-apps.folder" }
  )pb")));

  struct Case {
    const char* text;
    bool root;
  };
  const Case cases[] = {
      {R"pb(id: "t" stable_id: 4 team_plenko_stable_id: 4)pb", true},
      {R"pb(id: "t" stable_id: 4 team_plenko_stable_id: 5 team_plenko_id: "t")pb", false},
      {R"pb(id: "t" team_plenko_id: "t")pb", true},
      {R"pb(id: "t" stable_id: 4 team_plenko_id: "t")pb", true},
      {R"pb(id: "t" team_plenko_id: "u")pb", false},
      {R"pb(id: "")pb", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsTeamPlenkoRoot(ParseItem(c.text)), c.root) << c.text;
}

TEST(ItemKindTest, ShortcutTargetItemIsTheTargetOnlyForResolvedShortcuts) {
  const Item resolved = ParseItem(R"pb(
    id: "s"
    shortcut_details {
      target_lookup_status: OK
      target_item { id: "t" }
    }
  )pb");
  EXPECT_EQ(GetShortcutTargetItem(resolved).id(), "t");

  const Item unfilled = ParseItem(R"pb(id: "s"
                                       shortcut_details { target_lookup_status: OK })pb");
  EXPECT_EQ(GetShortcutTargetItem(unfilled).id(), "");

  const Item unresolved = ParseItem(R"pb(
    id: "s"
    shortcut_details {
      target_lookup_status: UNRESOLVED
      target_item { id: "t" }
    }
  )pb");
  EXPECT_EQ(&GetShortcutTargetItem(unresolved), &unresolved);
  const Item plain = ParseItem(R"pb(id: "p")pb");
  EXPECT_EQ(&GetShortcutTargetItem(plain), &plain);
}

TEST(ItemKindTest, CanModifyContentRule) {
  struct Case {
    const char* text;
    bool can_modify;
  };
  const Case cases[] = {
      {R"pb(id: "x"
            capabilities { can_modify_content: true can_edit: false }
            content_restrictions { read_only: true })pb",
       true},
      {R"pb(id: "x"
            capabilities { can_modify_content: false can_edit: true })pb",
       false},
      {R"pb(id: "x"
            capabilities { can_edit: true }
            content_restrictions { read_only: false }
            content_restrictions { read_only: true })pb",
       false},
      // The list wins over the single restriction when it has entries.
      {R"pb(id: "x"
            capabilities { can_edit: true }
            content_restrictions { read_only: false }
            content_restriction { read_only: true })pb",
       true},
      {R"pb(id: "x"
            capabilities { can_edit: true }
            content_restriction { read_only: true })pb",
       false},
      {R"pb(id: "x"
            capabilities { can_edit: true })pb",
       true},
      {R"pb(id: "x"
            capabilities { can_edit: false })pb",
       false},
      {R"pb(id: "x")pb", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CanModifyContent(ParseItem(c.text)), c.can_modify) << c.text;
}

// ---------------------------------------------------------------------------------------------
// Comparison and validation.

TEST(ItemsEqualTest, EqualityIgnoresClientFieldsAndPresence) {
  const Item base = ParseItem(R"pb(
    id: "a"
    title: "t"
    parent: "p1"
    parent: "p2"
    owner { type: USER id: "o" name: "Olga" }
    quick_access { score: 1 explanation_message: "m" }
  )pb");
  struct Case {
    const char* name;
    const char* extra;  // merged into a copy of `base`
    bool equal;
  };
  const Case cases[] = {
      {"local-only property", R"pb(property { key: "pinned" bool_value: true })pb", true},
      {"capabilities", R"pb(capabilities { can_edit: true })pb", true},
      {"starred false vs absent", R"pb(starred: false)pb", true},
      {"quick access score", R"pb(quick_access { score: 2 })pb", true},
      {"shortcut target item", R"pb(shortcut_details { target_item { id: "z" } })pb", true},
      {"export links", R"pb(export_links { url: "u" })pb", true},
      {"content restriction single", R"pb(content_restriction { read_only: true })pb", true},
      {"content restriction user", R"pb(content_restrictions { restricting_user { id: "u" } })pb",
       false},
      {"title", R"pb(title: "u")pb", false},
      {"sources", R"pb(sources: "s")pb", false},
      {"third parent", R"pb(parent: "p3")pb", false},
      {"quick access message", R"pb(quick_access { explanation_message: "n" })pb", false},
      {"spaces", R"pb(spaces { space: PLENKO })pb", false},
      {"shortcut target", R"pb(shortcut_details { target_stable_id: 3 })pb", false},
      {"decryption metadata",
       R"pb(client_encryption_details { decryption_metadata { wrapped_key: "k" } })pb", false},
      {"empty decryption metadata", R"pb(client_encryption_details { decryption_metadata {} })pb",
       false},
      {"link share", R"pb(link_share_metadata { security_update_enabled: true })pb", false},
      {"tp root hidden", R"pb(team_plenko_root_data { hidden: true })pb", false},
      {"tp root theme id", R"pb(team_plenko_root_data { theme_image_id: "i" })pb", true},
      {"stable id", R"pb(stable_id: 9)pb", false},
      {"resource key", R"pb(resource_key: "r")pb", false},
  };
  for (const Case& c : cases) {
    Item other = base;
    other.MergeFrom(ParseItem(std::string(R"pb(id: "a")pb") + c.extra));
    EXPECT_EQ(ItemsEqual(base, other), c.equal) << c.name;
    EXPECT_EQ(ItemsEqual(other, base), c.equal) << c.name;
  }
}

TEST(ItemsEqualTest, RepeatedFieldsCompareInOrderAndOwnersByTypeAndId) {
  const Item a = ParseItem(R"pb(id: "a"
                                parent: "p1"
                                parent: "p2"
                                owner { type: USER id: "o" name: "A" })pb");
  const Item swapped = ParseItem(R"pb(id: "a"
                                      parent: "p2"
                                      parent: "p1"
                                      owner { type: USER id: "o" })pb");
  const Item renamed = ParseItem(R"pb(id: "a"
                                      parent: "p1"
                                      parent: "p2"
                                      owner { type: USER id: "o" name: "B" })pb");
  const Item other_owner = ParseItem(R"pb(id: "a"
                                          parent: "p1"
                                          parent: "p2"
                                          owner { type: USER id: "q" })pb");
  EXPECT_FALSE(ItemsEqual(a, swapped));
  EXPECT_TRUE(ItemsEqual(a, renamed));
  EXPECT_FALSE(ItemsEqual(a, other_owner));

  const Item with_metadata = ParseItem(R"pb(
    id: "a"
    client_encryption_details { decryption_metadata { wrapped_key: "k" kacls_id: 2 } }
  )pb");
  EXPECT_TRUE(ItemsEqual(with_metadata, with_metadata));
}

TEST(LocalPropertyMatchesTest, ValueFieldsDecide) {
  const Item item = ParseItem(R"pb(
    id: "x"
    property { key: "pinned" bool_value: false }
    property { key: "local-title" string_value: "a" int64_value: 3 }
    property { key: "dirty-handle" }
  )pb");
  struct Case {
    const char* wanted;
    bool matches;
  };
  const Case cases[] = {
      {R"pb(key: "pinned")pb", true},
      {R"pb(key: "pinned" bool_value: false)pb", true},
      {R"pb(key: "pinned" bool_value: true)pb", false},
      {R"pb(key: "dirty-handle" bool_value: false)pb", false},
      {R"pb(key: "dirty-handle")pb", true},
      {R"pb(key: "local-title" string_value: "a")pb", true},
      {R"pb(key: "local-title" string_value: "A")pb", false},
      // The string decides before the int64 is looked at.
      {R"pb(key: "local-title" string_value: "a" int64_value: 4)pb", true},
      {R"pb(key: "local-title" int64_value: 3)pb", true},
      {R"pb(key: "local-title" binary_value: "zz")pb", true},
      {R"pb(key: "absent")pb", false},
  };
  for (const Case& c : cases) {
    LocalOnlyProperty wanted;
    google::protobuf::TextFormat::Parser parser;
    parser.AllowPartialMessage(true);
    ASSERT_TRUE(parser.ParseFromString(c.wanted, &wanted));
    EXPECT_EQ(LocalPropertyMatches(wanted, item), c.matches) << c.wanted;
  }
}

TEST(ValidateItemTest, FirstBrokenRuleIsLoggedAndReported) {
  struct Case {
    const char* text;
    uint32_t code;  // 0: valid
    const char* message;
  };
  const Case cases[] = {
      {R"pb(id: "x" title: "t")pb", 0, ""},
      {R"pb(id: "" title: "t")pb", 1169892595u, "Item is missing item ID"},
      {R"pb(id: "x")pb", 3683168782u, "Item is missing title"},
      {R"pb(id: "x"
            title: "t"
            property { key: "local-content-size" int64_value: 1 })pb",
       4050189158u, "Item is missing content cache ID"},
      {R"pb(id: "x"
            title: "t"
            property { key: "local-content-size" int64_value: 1 }
            property { key: "content-entry" string_value: "s" })pb",
       4050189158u, "Item is missing content cache ID"},
      {R"pb(id: "x"
            title: "t"
            property { key: "local-content-size" int64_value: 1 }
            property { key: "content-entry" binary_value: "\010\000" })pb",
       1655021834u, "Item has invalid content cache ID: 0"},
      {R"pb(id: "x"
            title: "t"
            property { key: "local-content-size" int64_value: 1 }
            property { key: "content-entry" binary_value: "\010\007" })pb",
       0, ""},
      {R"pb(id: "x" title: "t" etag: "e")pb", 1493525860u, "Cloud item is missing mime type"},
      {R"pb(id: "x" title: "t" etag: "e" mime_type: "")pb", 2844953144u,
       "Cloud item is missing file size"},
      {R"pb(id: "x" title: "t" etag: "e" mime_type: "application/vnd.zarnok-apps.folder")pb", 0,
       ""},
      {R"pb(id: "x" title: "t" etag: "e" mime_type: "application/vnd.zarnok-apps.doc")pb", 0, ""},
      {R"pb(id: "x" title: "t" etag: "e" mime_type: "text/plain")pb", 2844953144u,
       "Cloud item is missing file size"},
      {R"pb(id: "x" title: "t" etag: "e" mime_type: "text/plain" file_size: 0)pb", 0, ""},
      {R"pb(id: "x" title: "t" mime_type: "text/plain")pb", 0, ""},
  };
  for (const Case& c : cases) {
    auto capture = LogCapture::Install();
    RecordingItemMetricsDelegate metrics;
    EXPECT_EQ(ValidateItem(ParseItem(c.text), &metrics), c.code == 0) << c.text;
    if (c.code == 0) {
      EXPECT_TRUE(metrics.codes.empty()) << c.text;
      continue;
    }
    EXPECT_THAT(metrics.codes, ElementsAre(c.code)) << c.text;
    EXPECT_EQ(capture->Count(c.message), 1) << c.text;
    EXPECT_EQ(capture->Count("ValidateItem"), 2) << c.text;
    EXPECT_EQ(capture->Count("Assertion failed: false"), 1) << c.text;
  }
}

TEST(IsContentDownloadableTest, Cases) {
  struct Case {
    const char* text;
    bool downloadable;
  };
  const Case cases[] = {
      {R"pb(id: "x" mime_type: "text/plain")pb", true},
      {R"pb(id: "x"
            mime_type: "text/plain"
            capabilities { can_download: false })pb",
       false},
      {R"pb(id: "x"
            mime_type: "text/plain"
            capabilities { can_download: true })pb",
       true},
      {R"pb(id: "x"
            mime_type: "text/plain"
            capabilities {})pb",
       true},
      {R"pb(id: "x" mime_type: "application/vnd.zarnok-apps.document")pb", false},
      {R"pb(id: "x" mime_type: "application/vnd.zarnok-apps.folder")pb", false},
      {R"pb(id: "x" mime_type: "application/vnd.zarnok-apps.shortcut")pb", false},
      {R"pb(id: "x" mime_type: "text/plain" restricted: true)pb", false},
      {R"pb(id: "x" mime_type: "text/plain" restricted: true editable: true)pb", true},
      {R"pb(id: "x" mime_type: "text/plain" restricted: false editable: false)pb", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsContentDownloadable(ParseItem(c.text)), c.downloadable) << c.text;
  }
}

// ---------------------------------------------------------------------------------------------
// Content entries and thumbnail cache ids.

TEST(ContentEntryTest, ItemWithoutEntry) {
  Item item = ParseItem(R"pb(id: "x")pb");
  LocalContentEntry entry;
  entry.set_id(99);
  EXPECT_EQ(LoadContentEntry(item, &entry), plenko::ds::SUCCESS);
  EXPECT_EQ(entry.id(), 99);  // untouched
  EXPECT_EQ(GetContentCacheId(item), 0);
  EXPECT_FALSE(HasContentCacheId(item));
  EXPECT_EQ(GetContentRevisionSize(item), -1);
  std::string revision = "keep";
  EXPECT_FALSE(GetContentRevisionId(item, &revision));
  EXPECT_EQ(revision, "keep");
  EXPECT_TRUE(LoadLocalContentEntryList(item).empty());
  EXPECT_EQ(ValidateContentEntries(item), plenko::ds::SUCCESS);

  EXPECT_EQ(SetContentCacheId(7, &item), plenko::ds::SUCCESS);
  ASSERT_EQ(item.property_size(), 1);
  EXPECT_EQ(item.property(0).key(), "content-entry");
  EXPECT_EQ(GetContentCacheId(item), 7);
  EXPECT_EQ(SetContentRevision("cloud", "r1", &item), plenko::ds::SUCCESS);
  EXPECT_EQ(SetContentRevisionSize(12, &item), plenko::ds::SUCCESS);
  ASSERT_EQ(LoadContentEntry(item, &entry), plenko::ds::SUCCESS);
  EXPECT_EQ(entry.ShortDebugString(),
            R"(id: 7 revision_id: "r1" item_id: "cloud" revision_size: 12)");
  EXPECT_TRUE(GetContentRevisionId(item, &revision));
  EXPECT_EQ(revision, "r1");
  EXPECT_TRUE(HasContentRevisionId(item));
  EXPECT_EQ(item.property_size(), 1);
}

TEST(ContentEntryTest, UnreadableEntryFailsSettersAndHidesBehindGetters) {
  const char* const kBadEntries[] = {
      R"pb(id: "x"
           property { key: "content-entry" string_value: "s" })pb",
      R"pb(id: "x"
           property { key: "content-entry" binary_value: "\377\377" })pb",
  };
  for (const char* text : kBadEntries) {
    auto capture = LogCapture::Install();
    Item item = ParseItem(text);
    const Item before = item;
    EXPECT_EQ(SetContentCacheId(7, &item), plenko::ds::LOAD_CONTENT_ENTRY_ERROR) << text;
    EXPECT_EQ(SetContentRevision("a", "b", &item), plenko::ds::LOAD_CONTENT_ENTRY_ERROR);
    EXPECT_EQ(SetContentRevisionSize(1, &item), plenko::ds::LOAD_CONTENT_ENTRY_ERROR);
    EXPECT_EQ(item.SerializePartialAsString(), before.SerializePartialAsString());
    EXPECT_EQ(GetContentCacheId(item), 0);
    EXPECT_FALSE(HasContentCacheId(item));
    EXPECT_EQ(GetContentRevisionSize(item), -1);
    EXPECT_EQ(ValidateContentEntries(item), plenko::ds::LOAD_CONTENT_ENTRY_ERROR);
    EXPECT_GT(capture->Count("Unexpected serialized LocalContentProperty") +
                  capture->Count("Could not parse proto message: "),
              0);
  }
}

TEST(ContentEntryTest, ValidateContentEntriesChecksTheInactiveList) {
  Item item = ParseItem(R"pb(id: "x"
                             property { key: "inactive-content-entries" string_value: "s" })pb");
  EXPECT_EQ(ValidateContentEntries(item), plenko::ds::LOAD_CONTENT_ENTRY_ERROR);
  EXPECT_TRUE(LoadLocalContentEntryList(item).empty());
}

TEST(ContentEntryTest, InactiveEntriesRoundTripInOrder) {
  Item item;
  std::vector<LocalContentEntry> entries(3);
  for (int i = 0; i < 3; ++i) entries[i].set_id(i + 1);
  SetInactiveContentEntries(std::move(entries), &item);
  std::vector<int64_t> ids;
  for (const LocalContentEntry& entry : LoadLocalContentEntryList(item)) ids.push_back(entry.id());
  EXPECT_THAT(ids, ElementsAre(1, 2, 3));
}

TEST(ContentEntryTest, SwapExchangesEntriesAndInactiveLists) {
  Item a = ParseItem(R"pb(id: "a")pb");
  Item b = ParseItem(R"pb(id: "b")pb");
  ASSERT_EQ(SetContentCacheId(1, &a), plenko::ds::SUCCESS);
  std::vector<LocalContentEntry> old_entries(1);
  old_entries[0].set_id(5);
  SetInactiveContentEntries(std::move(old_entries), &a);

  // b has neither an entry nor a list: it gets empty ones, and a gets them back.
  SwapContentEntries(&a, &b);
  EXPECT_EQ(GetContentCacheId(b), 1);
  ASSERT_EQ(LoadLocalContentEntryList(b).size(), 1u);
  EXPECT_EQ(LoadLocalContentEntryList(b)[0].id(), 5);
  EXPECT_FALSE(HasContentCacheId(a));
  EXPECT_TRUE(HasLocalOnlyProperty("content-entry", a));
  EXPECT_TRUE(HasInactiveContentEntries(a));
  EXPECT_TRUE(LoadLocalContentEntryList(a).empty());

  SwapContentEntries(&a, &b);
  EXPECT_EQ(GetContentCacheId(a), 1);
  EXPECT_EQ(LoadLocalContentEntryList(a).size(), 1u);
}

TEST(ThumbnailCacheIdTest, StableIdStandsInForAMissingList) {
  Item item = ParseItem(R"pb(id: "x" stable_id: 42)pb");
  absl::flat_hash_set<int64_t> ids;
  LoadThumbnailCacheIds(item, &ids);
  EXPECT_THAT(ids, UnorderedElementsAre(42));

  EXPECT_EQ(AddThumbnailCacheId(8, &item), plenko::ds::SUCCESS);
  EXPECT_EQ(AddThumbnailCacheId(8, &item), plenko::ds::NO_OP);
  EXPECT_EQ(AddThumbnailCacheId(9, &item), plenko::ds::SUCCESS);
  ids.clear();
  LoadThumbnailCacheIds(item, &ids);
  EXPECT_THAT(ids, UnorderedElementsAre(8, 9));

  auto capture = LogCapture::Install();
  Item bad = ParseItem(R"pb(id: "x"
                            stable_id: 3
                            property { key: "thumbnail-cache-id-list" int64_value: 1 })pb");
  ids.clear();
  LoadThumbnailCacheIds(bad, &ids);
  EXPECT_TRUE(ids.empty());
  EXPECT_EQ(
      capture->Count("Failed to get thumbnail cache id list: Status::LOAD_CONTENT_ENTRY_ERROR"), 1);
  EXPECT_EQ(AddThumbnailCacheId(1, &bad), plenko::ds::LOAD_CONTENT_ENTRY_ERROR);
}

// ---------------------------------------------------------------------------------------------
// Change records.

TEST(ItemChangeTest, BaseChangeNamesRootsByTeamPlenkoId) {
  struct Case {
    const char* text;
    const char* item_id;
    const char* team_plenko_id;
  };
  const Case cases[] = {
      {R"pb(id: "r" stable_id: 4 team_plenko_stable_id: 4 team_plenko_id: "r")pb", "", "r"},
      // Different stable ids decide, even when the ids agree.
      {R"pb(id: "r" stable_id: 4 team_plenko_stable_id: 5 team_plenko_id: "r")pb", "r", ""},
      {R"pb(id: "r" team_plenko_id: "r")pb", "", "r"},
      {R"pb(id: "f" stable_id: 6)pb", "f", ""},
  };
  for (const Case& c : cases) {
    const Item item = ParseItem(c.text);
    auto change = MakeItemChangeMergingItem(item);
    EXPECT_EQ(change->has_item_id(), *c.item_id != '\0') << c.text;
    EXPECT_EQ(change->item_id(), c.item_id) << c.text;
    EXPECT_EQ(change->has_team_plenko_id(), *c.team_plenko_id != '\0') << c.text;
    EXPECT_EQ(change->team_plenko_id(), c.team_plenko_id) << c.text;
    EXPECT_EQ(change->has_stable_id(), item.has_stable_id());
    EXPECT_FALSE(change->has_team_plenko_stable_id());
    EXPECT_FALSE(change->has_change_id());
    EXPECT_FALSE(change->has_deleted());
    EXPECT_EQ(change->item().SerializePartialAsString(), item.SerializePartialAsString());
  }
}

TEST(ItemChangeTest, WithItemEmptiesTheCallersItemAndWithIdReplacesTheId) {
  Item item = ParseItem(R"pb(id: "local-5" stable_id: 5 title: "t")pb");
  auto change = MakeItemChangeWithItem(&item);
  EXPECT_EQ(item.ByteSizeLong(), 0u);
  EXPECT_EQ(change->item().title(), "t");
  EXPECT_EQ(change->item_id(), "local-5");
  EXPECT_EQ(change->stable_id(), 5);

  Item root = ParseItem(R"pb(id: "r" stable_id: 4 team_plenko_stable_id: 4)pb");
  auto renamed = MakeItemChangeWithId(&root, "cloud-r");
  EXPECT_EQ(renamed->team_plenko_id(), "cloud-r");
  EXPECT_FALSE(renamed->has_item_id());
  EXPECT_EQ(renamed->item().id(), "r");
  EXPECT_EQ(root.ByteSizeLong(), 0u);
}

TEST(ItemChangeTest, WorkspaceChanges) {
  plenko::ds::Workspace workspace;
  workspace.set_id("w");
  workspace.set_stable_id(3);
  workspace.set_title("t");
  auto merged = MakeWorkspaceChangeMergingWorkspace(workspace);
  EXPECT_EQ(merged->workspace_id(), "w");
  EXPECT_EQ(merged->workspace_stable_id(), 3);
  EXPECT_EQ(merged->workspace().title(), "t");
  auto moved = MakeWorkspaceChangeWithWorkspace(&workspace);
  EXPECT_EQ(moved->workspace().title(), "t");
  EXPECT_EQ(workspace.ByteSizeLong(), 0u);

  plenko::ds::Workspace anonymous;
  auto change = MakeWorkspaceChangeMergingWorkspace(anonymous);
  EXPECT_TRUE(change->has_workspace_id());
  EXPECT_FALSE(change->has_workspace_stable_id());
}

// ---------------------------------------------------------------------------------------------
// Other item functions.

TEST(ItemFunctionsTest, ViewedByMeKeepsAFreshRecencyOfAnotherReason) {
  const absl::Time created = absl::FromUnixMillis(1'700'000'000'000);
  struct Case {
    absl::Duration later;
    int reason;
    bool kept;
  };
  const Case cases[] = {
      {absl::Seconds(5), plenko::ds::CREATED_BY_ME, true},
      {absl::Milliseconds(14999), plenko::ds::CREATED_BY_ME, true},
      {absl::Seconds(15), plenko::ds::CREATED_BY_ME, false},
      {absl::Seconds(20), plenko::ds::CREATED_BY_ME, false},
      {absl::Seconds(-30), plenko::ds::MODIFIED_BY_ME, true},  // a date in the future
      {absl::Seconds(5), plenko::ds::VIEWED_BY_ME, false},
      {absl::Seconds(5), -1, false},  // no reason
  };
  for (const Case& c : cases) {
    Item item;
    item.set_recency_date_millis(absl::ToUnixMillis(created));
    if (c.reason >= 0)
      item.set_recency_date_reason(static_cast<plenko::ds::RecencyReason>(c.reason));
    const absl::Time now = created + c.later;
    UpdateViewedByMeDates(now, &item);
    EXPECT_EQ(item.last_viewed_by_me_date_millis(), absl::ToUnixMillis(now));
    EXPECT_EQ(item.last_viewed_by_me_or_created_date_millis(), absl::ToUnixMillis(now));
    if (c.kept) {
      EXPECT_EQ(item.recency_date_millis(), absl::ToUnixMillis(created)) << c.later;
      EXPECT_EQ(item.recency_date_reason(), c.reason);
    } else {
      EXPECT_EQ(item.recency_date_millis(), absl::ToUnixMillis(now)) << c.later;
      EXPECT_EQ(item.recency_date_reason(), plenko::ds::VIEWED_BY_ME);
    }
  }
  Item fresh;
  UpdateViewedByMeDates(&fresh);
  EXPECT_EQ(fresh.recency_date_reason(), plenko::ds::VIEWED_BY_ME);
  EXPECT_EQ(fresh.recency_date_millis(), fresh.last_viewed_by_me_date_millis());
}

TEST(ItemFunctionsTest, StableIdFromLocalId) {
  struct Case {
    std::string id;
    int64_t stable_id;
  };
  const Case cases[] = {
      {"local-42", 42},
      {"local-a", 0},
      {"local-", 0},
      {"local-42x", 0},
      {"local-9223372036854775807", 9223372036854775807},
      {"local-9223372036854775808", 0},
      {"", 0},
      {"loc", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(GetStableIdFromLocalId(c.id), c.stable_id) << c.id;
}

TEST(ItemFunctionsTest, CountLeadingFoldersFollowsTheFoldersFirstOrder) {
  auto make = [](const char* text) { return std::make_unique<Item>(ParseItem(text)); };
  const char* kFolder = R"pb(id: "f" mime_type: "application/vnd.zarnok-apps.folder")pb";
  const char* kFile = R"pb(id: "x" mime_type: "text/plain")pb";
  const char* kFolderShortcut =
      R"pb(id: "s"
           mime_type: "application/vnd.zarnok-apps.shortcut"
           shortcut_details { target_mime_type: "application/vnd.zarnok-apps.folder" })pb";
  struct Case {
    std::vector<const char*> texts;
    size_t count;
  };
  const Case cases[] = {
      {{}, 0},
      {{kFolder, kFolder, kFile}, 2},
      {{kFolder, kFolderShortcut, kFile}, 2},
      {{kFile, kFolder}, 0},
      {{kFolder, kFolder}, 2},
      // A property sort ahead of the folders-first order: only the head counts.
      {{kFolder, kFile, kFolder, kFolder}, 1},
  };
  for (const Case& c : cases) {
    std::vector<std::unique_ptr<Item>> items;
    for (const char* text : c.texts) items.push_back(make(text));
    EXPECT_EQ(CountLeadingFolders(items), c.count);
  }
}

}  // namespace
}  // namespace ombrel
