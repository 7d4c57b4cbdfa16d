// Tests of the merge task's cache resets, answered queries, cache type, local-only properties of
// listed items and subfolder capabilities, against the real local store on a temporary database
// and the real content cache on a temporary folder.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/base/test_waiting_for_test.h"
#include "client/common/content_cache.h"
#include "client/common/structured_log_processing.h"
#include "client/common/structured_logger.h"
#include "client/common/sync_engine_client.h"
#include "client/common/upload_tracker.h"
#include "client/sync/item_download_manager.h"
#include "client/sync/merge_fixture_for_test.h"
#include "client/sync/merge_task.h"
#include "client/sync/operation_queue_test_util.h"
#include "client/sync/store_crash_fixture_for_test.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::Item;
using plenko::ds::ItemChange;
using plenko::ds::Status;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing_support::kMergeFile;
using testing_support::kMergeFolder;
using testing_support::MakeItem;

constexpr int64_t kOtherFile = 21;
constexpr int64_t kFileEntry = 7;
constexpr int64_t kOtherEntry = 8;

class ResetRecordingClient : public SyncEngineClient {
 public:
  void NotifyItemChanges(std::unique_ptr<plenko::ds::ListChangesResponse> changes) override {
    change_types.push_back(changes->change_type());
  }
  void NotifyActivityObservers(const SyncEngineActivityNotification&) override {}
  int64_t CallPlatformHook(int64_t, int64_t, int64_t) override { return 0; }

  std::vector<plenko::ds::ChangeType> change_types;
};

class ResetsFetchItems : public FetchItemsDelegate {
 public:
  void FetchDivergentItems(std::vector<std::string> item_ids) override {
    for (std::string& id : item_ids) fetched.push_back(std::move(id));
  }
  std::vector<std::string> fetched;
};

// A listed change as a fetch hands it over: cloud ids only.
std::unique_ptr<ItemChange> ListedChange(const Item& item) {
  auto change = std::make_unique<ItemChange>();
  change->set_item_id(item.id());
  *change->mutable_item() = item;
  change->mutable_item()->clear_stable_id();
  change->mutable_item()->clear_parent_stable_id();
  change->mutable_item()->clear_team_plenko_stable_id();
  return change;
}

class MergeTaskResetsTest : public testing_support::MergeFixture {
 protected:
  void SetUp() override {
    MergeFixture::SetUp();
    task_context_.client = &client_;
    StartContentCacheAndDownloads();
  }

  SyncEngineTask::Result Merge(MergeContext input) {
    return RunTaskToEnd(CreateMergeTaskImpl(
        SyncEngineTask::TypeId("MergeTask"), SyncEngineTask::TypeId("PushTask"), task_context_,
        &fetch_items_, &upload_tracker_, std::move(input), RevertFlowRunner()));
  }

  // Stores `item` with its content in cache entry `entry`.
  void StoreWithContent(Item item, int64_t entry_id, bool pinned = false) {
    LocalContentEntry entry;
    entry.set_id(entry_id);
    entry.set_revision_id("r1");
    StoreContentEntry(entry, &item);
    if (pinned) {
      SetBoolLocalOnlyProperty(GetLocalPropertyKeyName(LocalPropertyKey::PINNED), true, &item);
    }
    ASSERT_EQ(Persist({item}, TitleOptions()), plenko::ds::SUCCESS);
    WriteCacheEntry(cache_.get(), entry_id, "content of " + item.id());
  }

  static LocalStore::PersistOptions TitleOptions() {
    LocalStore::PersistOptions options;
    options.generate_local_title = true;
    return options;
  }

  bool HasContent(int64_t id) {
    bool present = false;
    Await([&](std::function<void()> done) {
      cache_->GetEntrySize(id, [&, done](Status status, int64_t size) {
        present = status == plenko::ds::SUCCESS && size > 0;
        done();
      });
    });
    return present;
  }

  static Item OtherFile() {
    return MakeItem("cloud-g", kOtherFile, "G.txt", {{"cloud-p", kMergeFolder}});
  }

  ResetRecordingClient client_;
  ResetsFetchItems fetch_items_;
  UploadTracker upload_tracker_;
};

// The local store's reset takes precedence over a content reset of either kind asked for with it:
// items with queued work stay, the rest goes, cached content stays (nothing is downloaded again),
// and the listing is stored afresh.
class MergeTaskStoreResetTest : public MergeTaskResetsTest,
                                public ::testing::WithParamInterface<EvictionType> {};

TEST_P(MergeTaskStoreResetTest, LocalStoreResetKeepsQueuedItemsAndLeavesContentAlone) {
  StoreWithContent(testing_support::MergeFixture::CloudFile(), kFileEntry, /*pinned=*/true);
  StoreWithContent(OtherFile(), kOtherEntry, /*pinned=*/true);
  Item renamed = MakeItem("cloud-f", kMergeFile, "Renamed.txt", {{"cloud-p", kMergeFolder}});
  QueueOnly(FileOperation(&renamed));
  RunOnThread([this] { cache_->EnableEviction(); });
  MergeContext input;
  input.reset_my_plenko = true;
  input.cache_reset_options.set_cache(CONTENT);
  input.cache_reset_options.set_eviction_type(GetParam());
  *input.cache_reset_options.add_items_to_evict() = Stored(kMergeFile);
  *input.cache_reset_options.add_items_to_evict() = Stored(kOtherFile);
  input.item_changes.push_back(
      ListedChange(MakeItem("cloud-a", 0, "A.txt", {{"cloud-p", kMergeFolder}})));

  ASSERT_EQ(Merge(std::move(input)).status, plenko::ds::SUCCESS);

  Stored(kMergeFile);
  Stored(kOtherFile, plenko::ds::UNAVAILABLE_RESOURCE);
  RunOnThread([this] {
    Item item;
    EXPECT_EQ(data_source_->GetItem("cloud-a", &item), plenko::ds::SUCCESS);
  });
  EXPECT_TRUE(HasContent(kFileEntry));
  EXPECT_TRUE(HasContent(kOtherEntry));
  EXPECT_THAT(downloaded_, IsEmpty());
  EXPECT_THAT(client_.change_types, ElementsAre(plenko::ds::RESET_CONTENTS));
  EXPECT_EQ(QueuedOperations().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(EitherContentReset, MergeTaskStoreResetTest,
                         ::testing::Values(EVICTABLE_FILES, PINNED));

// A reset of evictable content keeps the current content of items with queued work, also when a
// queued deletion names an item that is no longer stored.
TEST_F(MergeTaskResetsTest, EvictableContentResetKeepsTheContentOfQueuedItems) {
  StoreWithContent(testing_support::MergeFixture::CloudFile(), kFileEntry);
  StoreWithContent(OtherFile(), kOtherEntry);
  Item renamed = MakeItem("cloud-f", kMergeFile, "Renamed.txt", {{"cloud-p", kMergeFolder}});
  QueueOnly(FileOperation(&renamed));
  Item gone = MakeItem("cloud-h", 22, "H.txt", {{"cloud-p", kMergeFolder}});
  ASSERT_EQ(Persist({gone}, TitleOptions()), plenko::ds::SUCCESS);
  Operation deletion;
  deletion.set_stable_id(22);
  *deletion.mutable_initial_item() = gone;
  QueueLocally(deletion);
  RunOnThread([this] { cache_->EnableEviction(); });
  MergeContext input;
  input.cache_reset_options.set_cache(CONTENT);
  input.cache_reset_options.set_eviction_type(EVICTABLE_FILES);

  ASSERT_EQ(Merge(std::move(input)).status, plenko::ds::SUCCESS);

  EXPECT_TRUE(HasContent(kFileEntry));
  EXPECT_FALSE(HasContent(kOtherEntry));
  Stored(kOtherFile);
  EXPECT_THAT(client_.change_types, IsEmpty());
  EXPECT_EQ(QueuedOperations().size(), 2u);
}

// A reset of pinned content drops the content of the pinned items it names and downloads them
// again after the commit; an item with a queued upload, one kept from upload and an unpinned one
// are left alone.
TEST_F(MergeTaskResetsTest, PinnedContentResetDownloadsPinnedItemsAgain) {
  Item file = testing_support::MergeFixture::CloudFile();
  StoreWithContent(file, kFileEntry, /*pinned=*/true);
  Item uploading = MakeItem("cloud-u", 23, "U.txt", {{"cloud-p", kMergeFolder}});
  StoreWithContent(uploading, 9, /*pinned=*/true);
  QueueOnly(testing::MakeUpload(23, 9));
  Item kept = MakeItem("cloud-k", 24, "K.txt", {{"cloud-p", kMergeFolder}});
  SetBoolLocalOnlyProperty(GetLocalPropertyKeyName(LocalPropertyKey::DO_NOT_UPLOAD), true, &kept);
  StoreWithContent(kept, 10, /*pinned=*/true);
  StoreWithContent(OtherFile(), kOtherEntry);
  MergeContext input;
  input.cache_reset_options.set_cache(CONTENT);
  input.cache_reset_options.set_eviction_type(PINNED);
  for (int64_t stable_id : {kMergeFile, int64_t{23}, int64_t{24}, kOtherFile}) {
    *input.cache_reset_options.add_items_to_evict() = Stored(stable_id);
  }

  ASSERT_EQ(Merge(std::move(input)).status, plenko::ds::SUCCESS);

  EXPECT_THAT(downloaded_, ElementsAre(kMergeFile));
  EXPECT_TRUE(PollUntil([this] { return !HasContent(kFileEntry); }));
  EXPECT_TRUE(HasContent(9));
  EXPECT_TRUE(HasContent(10));
  EXPECT_TRUE(HasContent(kOtherEntry));
  const Item stored = Stored(kMergeFile);
  const plenko::ds::LocalOnlyProperty* stale = FindLocalOnlyProperty(
      GetLocalPropertyKeyName(LocalPropertyKey::STALE_REVISION_ID), stored);
  ASSERT_NE(stale, nullptr);
  EXPECT_EQ(stale->string_value(), "r1");
  EXPECT_FALSE(HasLocalOnlyProperty(GetLocalPropertyKeyName(LocalPropertyKey::STALE_REVISION_ID),
                                    Stored(23)));
}

// A content reset that names no eviction type is refused, and the merge's second transaction with
// it: nothing listed is stored.
TEST_F(MergeTaskResetsTest, ContentResetWithoutEvictionTypeFailsTheMerge) {
  StoreWithContent(OtherFile(), kOtherEntry);
  MergeContext input;
  input.cache_reset_options.set_cache(CONTENT);
  input.item_changes.push_back(
      ListedChange(MakeItem("cloud-a", 0, "A.txt", {{"cloud-p", kMergeFolder}})));

  EXPECT_EQ(Merge(std::move(input)).status, plenko::ds::INVALID_ARGUMENT);

  EXPECT_TRUE(HasContent(kOtherEntry));
  RunOnThread([this] {
    Item item;
    EXPECT_EQ(data_source_->GetItem("cloud-a", &item), plenko::ds::UNAVAILABLE_RESOURCE);
  });
  EXPECT_THAT(metrics_.merge_task_errors, ElementsAre(plenko::ds::INVALID_ARGUMENT));
}

// Each reset the merge performs leaves one record in the structured log: which cache, which
// content, and how it went. A refused reset leaves none.
TEST_F(MergeTaskResetsTest, CacheResetsAreRecordedInTheStructuredLog) {
  struct Case {
    const char* name;
    bool metadata;
    std::optional<EvictionType> eviction_type;
    Status status;
    std::optional<StructuredLogEntry::CacheResetType> reset_type;
    StructuredLogEntry::CacheEvictionType recorded_eviction_type;
  };
  const Case cases[] = {
      {"metadata", true, std::nullopt, plenko::ds::SUCCESS, StructuredLogEntry::METADATA,
       StructuredLogEntry::EVICTION_TYPE_UNSPECIFIED},
      {"evictable content", false, EVICTABLE_FILES, plenko::ds::SUCCESS,
       StructuredLogEntry::CONTENT, StructuredLogEntry::EVICTABLE_FILES},
      {"pinned content", false, PINNED, plenko::ds::SUCCESS, StructuredLogEntry::CONTENT,
       StructuredLogEntry::PINNED},
      {"content without eviction type", false, std::nullopt, plenko::ds::INVALID_ARGUMENT,
       std::nullopt, StructuredLogEntry::EVICTION_TYPE_UNSPECIFIED},
  };
  RunOnThread([this] { cache_->EnableEviction(); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.Join(std::string("log-") + c.name);
    {
      StructuredLoggerOptions logger_options;
      logger_options.flush_delay = absl::Hours(1);
      StructuredLogger logger(nullptr, 3, path, logger_options, StructuredLogEntry());
      task_context_.structured_logger = &logger;
      MergeContext input;
      input.metadata_reset = c.metadata;
      if (!c.metadata) input.cache_reset_options.set_cache(CONTENT);
      if (c.eviction_type.has_value()) {
        input.cache_reset_options.set_eviction_type(*c.eviction_type);
      }
      EXPECT_EQ(Merge(std::move(input)).status, c.status);
      task_context_.structured_logger = nullptr;
    }
    std::vector<StructuredLogEntry> resets;
    ASSERT_EQ(ProcessStructuredLogs(path,
                                    [&resets](const StructuredLogEntry& entry) {
                                      if (entry.type() == StructuredLogEntry::CACHE_RESET) {
                                        resets.push_back(entry);
                                      }
                                    }),
              plenko::ds::SUCCESS);
    if (!c.reset_type.has_value()) {
      EXPECT_THAT(resets, IsEmpty());
      continue;
    }
    ASSERT_EQ(resets.size(), 1u);
    EXPECT_EQ(resets[0].cache_reset_type(), *c.reset_type);
    EXPECT_EQ(resets[0].cache_eviction_type(), c.recorded_eviction_type);
    EXPECT_EQ(resets[0].status(), c.status);
  }
}

// Answered queries and the cache type decide whether the store vouches for a folder's listing.
class MergeTaskQueriesTest : public testing_support::MergeFixture {
 protected:
  static constexpr int64_t kQueried = 40;

  void SetUp() override {
    MergeFixture::SetUp();
    Item folder = MakeItem("cloud-q", kQueried, "Q", {{"cloud-p", kMergeFolder}}, kFolderMimeType);
    folder.set_subscribed(true);
    LocalStore::PersistOptions options;
    options.generate_local_title = true;
    ASSERT_EQ(Persist({folder, MakeItem("cloud-q1", 41, "Q1.txt", {{"cloud-q", kQueried}}),
                       MakeItem("cloud-q2", 42, "Q2.txt", {{"cloud-q", kQueried}})},
                      options),
              plenko::ds::SUCCESS);
  }

  static plenko::ds::ItemQueryRequest ChildrenOf(const std::string& folder) {
    plenko::ds::ItemQueryRequest request;
    request.add_parent()->set_value(folder);
    return request;
  }

  // The listing of every item (no filter the store would need extra fields for), or of a folder.
  static CompletedQuery Answered(const std::string& folder, bool complete) {
    CompletedQuery query;
    if (!folder.empty()) query.query = ChildrenOf(folder);
    query.complete = complete;
    query.limit = 2;
    return query;
  }

  // The status of the store's own answer to the listing of every item.
  Status LocalAnswer() {
    Status status = plenko::ds::UNKNOWN_STATUS;
    RunOnThread([&] {
      plenko::ds::ItemQueryWithOptions request;
      request.mutable_request();
      LocalQueryOptions options;
      options.page_size = 10;
      data_source_->PagedQuery(options, request,
                               [&](std::unique_ptr<plenko::ds::ItemQueryResponse> response) {
                                 status = response->status();
                               });
    });
    return status;
  }

  SyncEngineTask::Result Merge(MergeContext input) {
    return RunTaskToEnd(CreateMergeTaskImpl(
        SyncEngineTask::TypeId("MergeTask"), SyncEngineTask::TypeId("PushTask"), task_context_,
        nullptr, &upload_tracker_, std::move(input), RevertFlowRunner()));
  }

  UploadTracker upload_tracker_;
};

TEST_F(MergeTaskQueriesTest, AnsweredQueriesAndTheCacheTypeAreStored) {
  struct Case {
    const char* name;
    std::vector<CompletedQuery> queries;
    int32_t reset_counter;
    std::optional<CachedCorpusType> cache_type;
    Status answer;
  };
  const std::vector<Case> cases = {
      {"nothing answered", {}, -1, std::nullopt, plenko::ds::PARTIAL_RESULTS},
      {"answered in part", {Answered("", false)}, -1, std::nullopt,
       plenko::ds::PARTIAL_RESULTS},
      // A query the store cannot record is skipped; the next one is still stored.
      {"answered whole after one that cannot be stored",
       {Answered("unknown-folder", true), Answered("", true)}, -1, std::nullopt,
       plenko::ds::SUCCESS},
      {"answered whole before a reset of the store", {Answered("", true)}, 5, std::nullopt,
       plenko::ds::PARTIAL_RESULTS},
      {"answered whole since the last reset", {Answered("", true)}, 0, std::nullopt,
       plenko::ds::SUCCESS},
      {"the whole corpus cached", {}, -1, FULL, plenko::ds::SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOnThread([this] {
      data_source_->SetCacheType(FENCE_ONLY, [](Status s) { EXPECT_EQ(s, plenko::ds::SUCCESS); });
      data_source_->StoreQuery(plenko::ds::ItemQueryRequest(), false, 0, -1,
                               [](Status s) { EXPECT_EQ(s, plenko::ds::SUCCESS); });
    });
    MergeContext input;
    for (const CompletedQuery& query : c.queries) input.completed_queries.push_back(query);
    input.query_reset_counter = c.reset_counter;
    if (c.cache_type.has_value()) input.my_plenko_cache_type.set_value(*c.cache_type);

    ASSERT_EQ(Merge(std::move(input)).status, plenko::ds::SUCCESS);

    EXPECT_EQ(LocalAnswer(), c.answer);
  }
}

// Every listed item takes the stored local-only properties of its item before the changes are
// applied, each its own, and a deletion stays a deletion.
TEST_F(MergeTaskQueriesTest, ListedItemsKeepTheirStoredLocalOnlyProperties) {
  Item pinned_file = testing_support::MergeFixture::CloudFile();
  SetBoolLocalOnlyProperty(GetLocalPropertyKeyName(LocalPropertyKey::PINNED), true, &pinned_file);
  LocalStore::PersistOptions options;
  options.generate_local_title = true;
  ASSERT_EQ(Persist({pinned_file}, options), plenko::ds::SUCCESS);
  MergeContext input;
  input.item_changes.push_back(
      ListedChange(MakeItem("cloud-a", 0, "A.txt", {{"cloud-p", kMergeFolder}})));
  input.item_changes.push_back(CloudDeletion("cloud-q1", 0));
  Item listed_file = testing_support::MergeFixture::CloudFile();
  listed_file.set_description("listed again");
  input.item_changes.push_back(ListedChange(listed_file));
  Item listed_child = MakeItem("cloud-q2", 0, "Q2 renamed.txt", {{"cloud-q", kQueried}});
  input.item_changes.push_back(ListedChange(listed_child));

  ASSERT_EQ(Merge(std::move(input)).status, plenko::ds::SUCCESS);

  const Item file = Stored(kMergeFile);
  EXPECT_TRUE(IsPinned(file));
  EXPECT_EQ(file.description(), "listed again");
  EXPECT_EQ(Stored(42).title(), "Q2 renamed.txt");
  EXPECT_FALSE(IsPinned(Stored(42)));
  Stored(41, plenko::ds::UNAVAILABLE_RESOURCE);
  RunOnThread([this] {
    Item item;
    ASSERT_EQ(data_source_->GetItem("cloud-a", &item), plenko::ds::SUCCESS);
    EXPECT_EQ(item.title(), "A.txt");
  });
}

// A shared store "tp" (100) holding a subfolder "sub" (101) with its own permissions, below it a
// file (102), a folder (103) with a file (104), and a folder with its own permissions (105); and a
// file (106) directly below the store's root.
class MergeTaskSubfoldersTest : public MergeTaskQueriesTest {
 protected:
  static constexpr int64_t kStore = 100;

  // The store reads folders of shared stores as shareable only with subfolder sharing on.
  void BeforeStart() override { options_.set_enable_subfolder_sharing(true); }

  static Item InStore(Item item) {
    item.set_team_plenko_id("tp");
    item.set_team_plenko_stable_id(kStore);
    return item;
  }

  static Item Root(bool may_share_children) {
    Item root = InStore(MakeItem("tp", kStore, "Store", {}, kFolderMimeType));
    root.set_has_own_permissions(true);
    root.mutable_capabilities()->set_can_share_child_files(may_share_children);
    root.mutable_capabilities()->set_can_share_child_folders(may_share_children);
    return root;
  }

  static Item Subfolder(bool may_share_children) {
    Item sub = InStore(MakeItem("sub", 101, "Sub", {{"tp", kStore}}, kFolderMimeType));
    sub.set_has_own_permissions(true);
    sub.mutable_capabilities()->set_can_share_child_files(may_share_children);
    sub.mutable_capabilities()->set_can_share_child_folders(may_share_children);
    return sub;
  }

  void SetUp() override {
    MergeTaskQueriesTest::SetUp();
    Item own = InStore(MakeItem("own", 105, "Own", {{"sub", 101}}, kFolderMimeType));
    own.set_has_own_permissions(true);
    LocalStore::PersistOptions options;
    options.generate_local_title = true;
    ASSERT_EQ(Persist({Root(false), Subfolder(false),
                       InStore(MakeItem("f", 102, "F", {{"sub", 101}})),
                       InStore(MakeItem("d", 103, "D", {{"sub", 101}}, kFolderMimeType)),
                       InStore(MakeItem("df", 104, "DF", {{"d", 103}})), own,
                       InStore(MakeItem("rf", 106, "RF", {{"tp", kStore}}))},
                      options),
              plenko::ds::SUCCESS);
  }

  static std::unique_ptr<ItemChange> ListedInStore(const Item& item) {
    std::unique_ptr<ItemChange> change = ListedChange(item);
    change->set_team_plenko_id("tp");
    return change;
  }

  ResetsFetchItems fetch_items_;
};

TEST_F(MergeTaskSubfoldersTest, SharingOfASubfolderReachesItsDescendantsWhenEnabled) {
  for (bool enabled : {false, true}) {
    SCOPED_TRACE(enabled);
    task_context_.options.set_enable_subfolder_sharing(enabled);
    fetch_items_.fetched.clear();
    MergeContext input;
    // The store's root shares its children now too, but is no subfolder of its own.
    input.item_changes.push_back(ListedInStore(Root(true)));
    input.item_changes.push_back(ListedInStore(Subfolder(true)));

    ASSERT_EQ(RunTaskToEnd(CreateMergeTaskImpl(SyncEngineTask::TypeId("MergeTask"),
                                               SyncEngineTask::TypeId("PushTask"), task_context_,
                                               &fetch_items_, &upload_tracker_, std::move(input),
                                               RevertFlowRunner()))
                  .status,
              plenko::ds::SUCCESS);

    for (int64_t below : {102, 103, 104}) {
      const Item item = Stored(below);
      EXPECT_EQ(item.capabilities().can_share(), enabled) << below;
      EXPECT_EQ(item.ancestor_has_own_permissions(), enabled) << below;
    }
    EXPECT_FALSE(Stored(106).capabilities().can_share());
    EXPECT_FALSE(Stored(105).capabilities().can_share());
    if (enabled) {
      EXPECT_THAT(fetch_items_.fetched, ElementsAre("own"));
    } else {
      EXPECT_THAT(fetch_items_.fetched, IsEmpty());
    }
    // Back to the state before, for the next round.
    LocalStore::PersistOptions options;
    options.generate_local_title = true;
    ASSERT_EQ(Persist({Subfolder(false)}, options), plenko::ds::SUCCESS);
  }
}

// A reset merge interrupted by a failed database write at any point: the store holds the reset
// whole or not at all, and the item of the queued operation survives either way, also after a
// restart.
class MergeTaskResetCrashTest
    : public testing_support::StoreCrashFixture<testing_support::MergeFixture>,
      public ::testing::WithParamInterface<int> {
 protected:
  // A queued rename of the file, another stored file, and a reset merge that lists a new file.
  MergeContext QueueRenameAndReset() {
    LocalStore::PersistOptions options;
    options.generate_local_title = true;
    EXPECT_EQ(Persist({MakeItem("cloud-g", kOtherFile, "G.txt", {{"cloud-p", kMergeFolder}})},
                      options),
              plenko::ds::SUCCESS);
    Item renamed = MakeItem("cloud-f", kMergeFile, "Renamed.txt", {{"cloud-p", kMergeFolder}});
    QueueOnly(FileOperation(&renamed));
    MergeContext input;
    input.metadata_reset = true;
    input.item_changes.push_back(
        ListedChange(MakeItem("cloud-a", 0, "A.txt", {{"cloud-p", kMergeFolder}})));
    return input;
  }

  // Whether the reset took place; fails the test when only part of it is there or when the queued
  // operation or its item was lost.
  bool ResetWhole() {
    bool other_stored = false;
    bool listed_stored = false;
    RunOnThread([&] {
      Item item;
      other_stored = data_source_->GetItemByStableId(kOtherFile, &item) == plenko::ds::SUCCESS;
      listed_stored = data_source_->GetItem("cloud-a", &item) == plenko::ds::SUCCESS;
    });
    EXPECT_NE(other_stored, listed_stored);
    Stored(kMergeFile);
    EXPECT_EQ(QueuedOperations().size(), 1u);
    return listed_stored;
  }

  SyncEngineTask::Result Merge(MergeContext input) {
    return RunTaskToEnd(CreateMergeTaskImpl(
        SyncEngineTask::TypeId("ResetCache-MergeTask"), SyncEngineTask::TypeId("PushTask"),
        task_context_, nullptr, &upload_tracker_, std::move(input), RevertFlowRunner()));
  }

  UploadTracker upload_tracker_;
};

TEST_P(MergeTaskResetCrashTest, FailedWriteLeavesTheResetWholeOrAbsent) {
  MergeContext input = QueueRenameAndReset();

  FailAt(GetParam());
  const Status status = Merge(std::move(input)).status;
  const bool fired = vfs_->fired();
  FailAt(0);

  EXPECT_EQ(status == plenko::ds::SUCCESS, !fired);
  EXPECT_EQ(ResetWhole(), status == plenko::ds::SUCCESS);
  RestartStore();
  EXPECT_EQ(ResetWhole(), status == plenko::ds::SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(EveryWrite, MergeTaskResetCrashTest, ::testing::Range(1, 71));

TEST_F(MergeTaskResetCrashTest, ResetMergeWritesFewerTimesThanTheFaultPositionsCover) {
  MergeContext input = QueueRenameAndReset();
  FailAt(0);
  ASSERT_EQ(Merge(std::move(input)).status, plenko::ds::SUCCESS);
  EXPECT_GT(vfs_->calls(), 0);
  EXPECT_LT(vfs_->calls(), 70);
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
