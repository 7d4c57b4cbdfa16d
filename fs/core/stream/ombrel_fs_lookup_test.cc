#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/common/item_util.h"
#include "fs/common/fake_metrics_recorder_for_test.h"
#include "fs/core/stream/fake_components_for_test.h"
#include "fs/core/stream/fake_ombrel_for_test.h"
#include "fs/core/stream/fake_ombrel_fs_delegate_for_test.h"
#include "fs/core/stream/latency_metric.h"
#include "fs/core/stream/notification.h"
#include "fs/core/stream/ombrel_fs_impl.h"
#include "fs/core/stream/ombrel_fs_impl_test_peer_for_test.h"
#include "fs/core/stream/shared_config.h"
#include "fs/core/stream/stored_item_for_test.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel::fs {
namespace {

using plenko::ds::Item;
using plenko::ds::Status;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr StableId kMyPlenkoItem = 100;
constexpr StableId kDocs = 101;
constexpr StableId kTarget = 102;

// A child of `parent` that the user follows.
Item MakeChild(StableId id, const std::string& title, StableId parent,
               const char* mime_type = "text/plain") {
  Item item = MakeStoredItem(id, title, {parent}, 1, mime_type);
  item.set_subscribed(true);
  return item;
}

// A hook that takes lookups of one name.
class NameHook : public internal::FolderThumbnailsDummy {
 public:
  StructuredLogEntry::FSHandlerType GetType() const override {
    return StructuredLogEntry::FOLDER_THUMBNAIL;
  }
  bool MaybeLookup(const ClientId&, EntryId, const std::string& name,
                   const EntryIdCallback& callback) override {
    if (name != "Icon\r") return false;
    callback(plenko::ds::SUCCESS, EntryId(900));
    return true;
  }
};

class LookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    peer_.set_ombrel(ombrel_);
    peer_.set_metrics_recorder(&metrics_);
    peer_.Install(std::make_unique<FakeQueryManager>(), std::make_unique<FakeChangeReplayer>(),
                  std::make_unique<FakeVirtualFolders>(), std::make_unique<FakeTrashFolder>(),
                  std::make_unique<FakeXattrProgress>());
    query_ = static_cast<FakeQueryManager*>(peer_.query_manager());
    virtual_ = static_cast<FakeVirtualFolders*>(peer_.virtual_folders());
    PutFolder(entry_id::kMyPlenko, kMyPlenkoItem, kAttrExecute | kAttrWrite | kAttrRead);
    PutFolder(EntryId(20), kDocs, kAttrExecute | kAttrWrite | kAttrRead, {entry_id::kMyPlenko});
    ombrel_->on_run_local_fs_query = [this](const plenko::ds::PlenkoFSQuery& query,
                                            FakeOmbrel::ItemsCallback callback) {
      std::vector<Item> found;
      for (const Item& item : store_[query.parent_stable_id()]) {
        if (!query.has_child_local_title() || GetLocalTitle(item) == query.child_local_title()) {
          found.push_back(item);
        }
      }
      callback(plenko::ds::SUCCESS, found);
    };
  }

  void PutFolder(EntryId id, StableId stable_id, uint32_t mask, std::vector<EntryId> parents = {},
                 EntryType type = kFolder) {
    auto entry = std::make_unique<Entry>();
    entry->metadata.id = id;
    entry->metadata.type = type;
    entry->metadata.attr_mask = mask;
    entry->stable_id = stable_id;
    entry->name = "folder-" + std::to_string(stable_id);
    entry->parents = std::move(parents);
    peer_.entry_cache().Put(std::move(entry));
  }

  std::pair<Status, EntryId> DoLookup(EntryId parent, const std::string& name) {
    std::pair<Status, EntryId> answer{plenko::ds::UNKNOWN_STATUS, EntryId(-1)};
    fs_.Lookup(ClientId(), parent, name, [&](Status s, EntryId id) { answer = {s, id}; });
    return answer;
  }

  std::pair<Status, std::vector<std::string>> DoList(EntryId folder) {
    std::pair<Status, std::vector<std::string>> answer{plenko::ds::UNKNOWN_STATUS, {}};
    fs_.LookupAll(ClientId(), folder, [&](Status s, std::vector<DirEntry> entries) {
      answer.first = s;
      for (const DirEntry& e : entries) answer.second.push_back(e.name);
    });
    return answer;
  }

  OmbrelFSImpl fs_{nullptr, nullptr, RealClock()};
  OmbrelFSImplTestPeer peer_{&fs_};
  std::shared_ptr<FakeOmbrel> ombrel_ = std::make_shared<FakeOmbrel>();
  FakeMetricsRecorder metrics_;
  FakeQueryManager* query_ = nullptr;
  FakeVirtualFolders* virtual_ = nullptr;
  // Children by parent stable id, as the local store holds them.
  std::map<StableId, std::vector<Item>> store_;
};

TEST_F(LookupTest, DecomposedNameFindsComposedChildAndRecordsOneLatencySample) {
  store_[kDocs] = {MakeChild(200, "Caf\xC3\xA9.txt", kDocs)};
  auto [status, id] = DoLookup(EntryId(20), "Cafe\xCC\x81.txt");
  ASSERT_EQ(status, plenko::ds::SUCCESS);
  const Entry* entry = fs_.GetCachedEntry(id);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->stable_id, 200);
  EXPECT_THAT(metrics_.ended_spans, ElementsAre(LOOKUP_LATENCY));
  EXPECT_THAT(metrics_.discarded_spans, IsEmpty());
  ASSERT_EQ(query_->folder_queries.size(), 1u);
  EXPECT_EQ(query_->folder_queries[0].priority, QueryManager::kUserPriority);
  EXPECT_EQ(query_->folder_queries[0].folder, kDocs);
  EXPECT_EQ(metrics_.lookups, 1);
}

TEST_F(LookupTest, FailedLookupsAnswerZeroAndRecordNoLatency) {
  PutFolder(EntryId(21), 103, kAttrRead, {entry_id::kMyPlenko});           // cannot be searched
  PutFolder(EntryId(22), 104, kAttrExecute | kAttrRead, {}, kFile);        // not a folder
  PutFolder(EntryId(23), 105, kAttrExecute | kAttrRead, {}, kShortcut);    // target not cached
  struct Case {
    const char* label;
    EntryId parent;
    std::string name;
    Status folder_status;
    Status want;
  };
  const Case cases[] = {
      {"uncached parent", EntryId(99), "a", plenko::ds::SUCCESS, plenko::ds::UNAVAILABLE_RESOURCE},
      {"file parent", EntryId(22), "a", plenko::ds::SUCCESS, plenko::ds::UNAVAILABLE_RESOURCE},
      {"dangling shortcut", EntryId(23), "a", plenko::ds::SUCCESS,
       plenko::ds::UNAVAILABLE_RESOURCE},
      {"no search bit", EntryId(21), "a", plenko::ds::SUCCESS, plenko::ds::PERMISSION_DENIED},
      {"folder query fails", EntryId(20), "a", plenko::ds::TEMPORARILY_UNAVAILABLE,
       plenko::ds::TEMPORARILY_UNAVAILABLE},
      {"absent name", EntryId(20), "missing", plenko::ds::SUCCESS,
       plenko::ds::UNAVAILABLE_RESOURCE},
      {"malformed name", EntryId(20), "bad\xC3", plenko::ds::SUCCESS,
       plenko::ds::INVALID_ARGUMENT},
  };
  store_[kDocs] = {MakeChild(200, "a", kDocs)};
  for (const Case& c : cases) {
    metrics_.ended_spans.clear();
    query_->folder_status = c.folder_status;
    auto [status, id] = DoLookup(c.parent, c.name);
    EXPECT_EQ(status, c.want) << c.label;
    EXPECT_EQ(id, EntryId()) << c.label;
    EXPECT_THAT(metrics_.ended_spans, IsEmpty()) << c.label;
  }
  EXPECT_THAT(metrics_.open_spans, IsEmpty());
}

TEST_F(LookupTest, HookAnswersFirstWithoutLatencyOrStoreAccess) {
  NameHook hook;
  peer_.AddHandler(&hook);
  int store_queries = 0;
  ombrel_->on_run_local_fs_query = [&](const plenko::ds::PlenkoFSQuery&,
                                       FakeOmbrel::ItemsCallback callback) {
    ++store_queries;
    callback(plenko::ds::SUCCESS, {});
  };
  EXPECT_EQ(DoLookup(EntryId(20), "Icon\r"), std::make_pair(Status(plenko::ds::SUCCESS), EntryId(900)));
  EXPECT_EQ(store_queries, 0);
  EXPECT_THAT(metrics_.ended_spans, IsEmpty());
  EXPECT_THAT(metrics_.discarded_spans, ElementsAre(LOOKUP_LATENCY));
}

TEST_F(LookupTest, ShortcutParentIsFollowedForLookupButNotForListing) {
  PutFolder(EntryId(24), kTarget, kAttrExecute | kAttrRead, {entry_id::kMyPlenko});
  auto shortcut = std::make_unique<Entry>();
  shortcut->metadata.id = EntryId(25);
  shortcut->metadata.type = kShortcut;
  shortcut->stable_id = 106;
  shortcut->shortcut_target_stable_id = kTarget;
  shortcut->name = "link";
  peer_.entry_cache().Put(std::move(shortcut));
  store_[kTarget] = {MakeChild(201, "inside", kTarget)};

  auto [status, id] = DoLookup(EntryId(25), "inside");
  EXPECT_EQ(status, plenko::ds::SUCCESS);
  EXPECT_EQ(fs_.GetCachedEntry(id)->stable_id, 201);
  EXPECT_EQ(DoList(EntryId(25)).first, plenko::ds::FILE_IS_NOT_A_DIRECTORY);
}

TEST_F(LookupTest, SearchAndReadBitsGuardLookupAndListingSeparately) {
  store_[103] = {MakeChild(202, "x", 103)};
  struct Case {
    uint32_t mask;
    Status lookup;
    Status listing;
  };
  const Case cases[] = {
      {kAttrRead, plenko::ds::PERMISSION_DENIED, plenko::ds::SUCCESS},
      {kAttrExecute, plenko::ds::SUCCESS, plenko::ds::PERMISSION_DENIED},
  };
  for (const Case& c : cases) {
    PutFolder(EntryId(21), 103, c.mask, {entry_id::kMyPlenko});
    EXPECT_EQ(DoLookup(EntryId(21), "x").first, c.lookup) << c.mask;
    EXPECT_EQ(DoList(EntryId(21)).first, c.listing) << c.mask;
  }
}

TEST_F(LookupTest, RootListingGetsTrashAndMirrorEntriesAfterItsItems) {
  PutFolder(entry_id::kFSRoot, 1, kAttrExecute | kAttrRead);
  store_[1] = {MakeChild(203, "top.txt", 1)};
  virtual_->mirrors = {{EntryId(15), "Mirror"}};
  auto [status, names] = DoList(entry_id::kFSRoot);
  EXPECT_EQ(status, plenko::ds::SUCCESS);
  EXPECT_THAT(names, ElementsAre("top.txt", ".Trashes", "Mirror"));
  EXPECT_THAT(virtual_->adjusted, ElementsAre(entry_id::kFSRoot));
  EXPECT_THAT(metrics_.ended_spans, ElementsAre(LOOKUP_ALL_LATENCY));
}

TEST_F(LookupTest, ListingInsideMyPlenkoFiltersSharedAndShortcutItemsAndSchedulesRefreshes) {
  Item shared_unsubscribed = MakeChild(210, "shared-file", kMyPlenkoItem);
  shared_unsubscribed.set_subscribed(false);
  shared_unsubscribed.set_team_plenko_stable_id(999);
  Item shared_subscribed = shared_unsubscribed;
  shared_subscribed.set_stable_id(211);
  shared_subscribed.set_subscribed(true);
  SetStringLocalOnlyProperty("local-title", "shared-subscribed", &shared_subscribed);
  Item plain_folder = MakeChild(212, "plain-folder", kMyPlenkoItem, kFolderMimeType);
  plain_folder.set_subscribed(false);
  Item shared_folder = MakeChild(213, "shared-folder", kMyPlenkoItem, kFolderMimeType);
  shared_folder.set_shared(true);
  Item shortcut = MakeChild(214, "link", kMyPlenkoItem, kShortcutMimeType);
  store_[kMyPlenkoItem] = {shared_unsubscribed, shared_subscribed, plain_folder, shared_folder,
                           shortcut};

  std::vector<std::pair<std::string, int32_t>> listed;
  fs_.LookupAllWithItems(ClientId(), entry_id::kMyPlenko, [&](Status s, ItemDirEntries entries) {
    ASSERT_EQ(s, plenko::ds::SUCCESS);
    for (const auto& [entry, item] : entries) {
      ASSERT_NE(item, nullptr);
      EXPECT_EQ(entry.metadata.id, fs_.GetCachedEntry(entry.metadata.id)->metadata.id);
      listed.emplace_back(entry.name, entry.kind);
    }
  });
  EXPECT_THAT(listed, ElementsAre(std::make_pair("shared-subscribed", 1),
                                  std::make_pair("plain-folder", 1),
                                  std::make_pair("shared-folder", 2)));
  EXPECT_THAT(query_->refreshes, ElementsAre(212));
  ASSERT_EQ(query_->prefetches.size(), 2u);
  EXPECT_EQ(query_->prefetches[0].priority, QueryManager::kPrefetchPriority);

  peer_.options().mutable_feature_config()->mutable_account()->set_shortcut_support(true);
  EXPECT_THAT(DoList(entry_id::kMyPlenko).second, ::testing::Contains("link"));
}

TEST_F(LookupTest, FailedListingPassesStatusWithEmptyListAndNoLatency) {
  query_->folder_status = plenko::ds::TEMPORARILY_UNAVAILABLE;
  EXPECT_EQ(DoList(EntryId(20)), std::make_pair(Status(plenko::ds::TEMPORARILY_UNAVAILABLE),
                                                std::vector<std::string>()));
  EXPECT_EQ(DoList(EntryId(98)).first, plenko::ds::UNAVAILABLE_RESOURCE);
  EXPECT_THAT(metrics_.ended_spans, IsEmpty());
  EXPECT_THAT(metrics_.discarded_spans, ElementsAre(LOOKUP_ALL_LATENCY));
}

TEST_F(LookupTest, ReplayerAndTrashFolderTakeListingsFirst) {
  EXPECT_EQ(DoList(entry_id::kTrashes).second, std::vector<std::string>{"user"});
  static_cast<FakeChangeReplayer*>(peer_.change_replayer())->take_listing = true;
  EXPECT_EQ(DoList(EntryId(20)).second, std::vector<std::string>{"replayed"});
  EXPECT_THAT(query_->folder_queries, IsEmpty());
}

TEST_F(LookupTest, HiddenEntryIsReachableOnlyWhileOpenOrByIdFolders) {
  auto hidden = std::make_unique<Entry>();
  hidden->metadata.id = EntryId(30);
  hidden->stable_id = 300;
  hidden->name = "gone";
  hidden->hidden = true;
  peer_.entry_cache().Put(std::move(hidden));
  EXPECT_EQ(fs_.GetCachedEntry(EntryId(30)), nullptr);
  const int64_t handle = peer_.open_entries().Add(EntryId(30), nullptr);
  EXPECT_NE(fs_.GetCachedEntry(EntryId(30)), nullptr);
  peer_.open_entries().Remove(handle);
  virtual_->shortcut_targets.insert(300);
  EXPECT_NE(fs_.GetCachedEntry(EntryId(30)), nullptr);
  virtual_->shortcut_targets.clear();
  peer_.options().set_files_by_id_virtual_folder(true);
  EXPECT_NE(fs_.GetCachedEntry(EntryId(30)), nullptr);

  EXPECT_EQ(fs_.GetTitleFromEntryCache(300), "gone");
  EXPECT_EQ(fs_.GetTitleFromEntryCache(301), "");
}

TEST_F(LookupTest, CallsBeforeStartUpAnswerTemporarilyUnavailable) {
  OmbrelFSImpl fresh(nullptr, nullptr, RealClock());
  Status lookup = plenko::ds::SUCCESS;
  fresh.Lookup(ClientId(), EntryId(20), "a", [&](Status s, EntryId) { lookup = s; });
  EXPECT_EQ(lookup, plenko::ds::TEMPORARILY_UNAVAILABLE);
  Status listing = plenko::ds::SUCCESS;
  fresh.LookupAll(ClientId(), EntryId(20), [&](Status s, std::vector<DirEntry>) { listing = s; });
  EXPECT_EQ(listing, plenko::ds::TEMPORARILY_UNAVAILABLE);
}

TEST(LatencyMetricTest, RecordsOnlyFinishedSpansOnce) {
  FakeMetricsRecorder metrics;
  auto finished = LatencyMetric::Start(&metrics, CREATE_LATENCY);
  auto created = MakeLatencyRecordingCallback(finished, [](Status, EntryId) {});
  finished.reset();
  created(plenko::ds::SUCCESS, EntryId(40));
  created(plenko::ds::SUCCESS, EntryId(40));
  created = nullptr;
  EXPECT_THAT(metrics.ended_spans, ElementsAre(CREATE_LATENCY));

  auto failed = MakeLatencyRecordingCallback(LatencyMetric::Start(&metrics, CREATE_LATENCY),
                                             [](Status, EntryId) {});
  failed(plenko::ds::PERMISSION_DENIED, EntryId());
  failed = nullptr;
  EXPECT_THAT(metrics.ended_spans, ElementsAre(CREATE_LATENCY));
  EXPECT_THAT(metrics.discarded_spans, ElementsAre(CREATE_LATENCY));
  EXPECT_THAT(metrics.open_spans, IsEmpty());
}

class FakeSharedConfig : public SharedConfig {
 public:
  bool IsFinderClient(const ClientId& client) override { return client.pid == finder_pid; }
  bool IsOwnOrFinderProcess(const ClientId& client) override { return client.pid == finder_pid; }
  pid_t finder_pid = 0;
};

TEST_F(LookupTest, PermissionNoticeOnlyForFileManagerRefusals) {
  FakeOmbrelFSDelegate delegate;
  FakeSharedConfig config;
  config.finder_pid = 77;
  peer_.set_shared_config(&config);
  ClientId finder;
  finder.pid = 77;
  ClientId other;
  other.pid = 78;

  peer_.MaybeNotifyPermissionDenied(finder, plenko::ds::PERMISSION_DENIED, "doc");  // no delegate
  peer_.set_delegate(&delegate);
  peer_.MaybeNotifyPermissionDenied(other, plenko::ds::PERMISSION_DENIED, "doc");
  peer_.MaybeNotifyPermissionDenied(finder, plenko::ds::UNAVAILABLE_RESOURCE, "doc");
  EXPECT_THAT(delegate.notifications, IsEmpty());
  peer_.MaybeNotifyPermissionDenied(finder, plenko::ds::PERMISSION_DENIED, "doc");
  ASSERT_EQ(delegate.notifications.size(), 1u);
  const auto* notice = dynamic_cast<const LegacyNotification*>(delegate.notifications[0].get());
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->type(), notifications::PERMISSION_DENIED);
  EXPECT_EQ(notice->detail1(), 1);
  EXPECT_EQ(notice->detail2(), 0);
  EXPECT_EQ(notice->text(), "doc");
}

}  // namespace
}  // namespace ombrel::fs
