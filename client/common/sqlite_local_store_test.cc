#include "client/common/sqlite_local_store.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "client/base/file_system.h"
#include "client/base/temp_dir_for_test.h"
#include "client/common/item_util.h"
#include "client/common/local_counter_store.h"
#include "client/common/platform.h"
#include "client/common/sqlite_local_store_test_fixture.h"
#include "client/common/sqlite_select_statement_builder.h"
#include "client/common/sqlite_util.h"
#include "client/proto/content.pb.h"
#include "client/proto_util/continuation_token.h"
#include "gmock/gmock.h"
#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

using testing_sqlite::RecordingMetricsDelegate;
using testing_sqlite::SqliteLocalStoreTest;
using plenko::ds::Item;
using plenko::ds::Status;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// --- Initialisation ----------------------------------------------------------------------------

TEST_F(SqliteLocalStoreTest, NewDatabaseGetsItsStoreRowsAndKeepsThemOnReopen) {
  {
    auto store = NewStore();
    EXPECT_FALSE(store->GetInitializationStatus().has_status());
    ASSERT_EQ(Init(store.get()), plenko::ds::SUCCESS);
    EXPECT_EQ(store->GetInitializationStatus().status(), plenko::ds::SUCCESS);
    int64_t change_id = -7;
    store->GetLargestChangeId([&](Status s, int64_t v) {
      EXPECT_EQ(s, plenko::ds::SUCCESS);
      change_id = v;
    });
    EXPECT_EQ(change_id, 0);
    store->SetLargestChangeId(42, [](Status s) { EXPECT_EQ(s, plenko::ds::SUCCESS); });
    store->Shutdown();
  }
  EXPECT_EQ(CountRows("SELECT value FROM properties WHERE property = 'cache_type'"), 0);
  auto reopened = NewStore();
  ASSERT_EQ(Init(reopened.get()), plenko::ds::SUCCESS);
  reopened->GetLargestChangeId([](Status, int64_t v) { EXPECT_EQ(v, 42); });
}

TEST_F(SqliteLocalStoreTest, ForceNonblockingResyncResetsOnlyANonZeroChangeId) {
  for (int64_t stored : {int64_t{0}, int64_t{77}}) {
    SCOPED_TRACE(stored);
    TempDirForTest dir;
    options_.mutable_local_store_options()->set_db_path(dir.Join("items.db"));
    options_.set_force_nonblocking_resync(false);
    {
      auto store = CreateSqliteLocalStore("", nullptr, nullptr, &metrics_);
      ASSERT_EQ(Init(store.get()), plenko::ds::SUCCESS);
      store->SetLargestChangeId(stored, [](Status) {});
    }
    options_.set_force_nonblocking_resync(true);
    auto store = CreateSqliteLocalStore("", nullptr, nullptr, &metrics_);
    ASSERT_EQ(Init(store.get()), plenko::ds::SUCCESS);
    store->GetLargestChangeId([&](Status, int64_t v) { EXPECT_EQ(v, stored == 0 ? 0 : -2); });
  }
}

TEST_F(SqliteLocalStoreTest, NoPathAnywhereIsAnInvalidArgument) {
  auto store = CreateSqliteLocalStore("", nullptr, nullptr, &metrics_);
  EXPECT_EQ(Init(store.get()), plenko::ds::INVALID_ARGUMENT);
  EXPECT_EQ(store->GetInitializationStatus().status(), plenko::ds::INVALID_ARGUMENT);
}

TEST_F(SqliteLocalStoreTest, CreatesTheDatabaseDirectoryWhenAsked) {
  const std::string path = dir_.Join("a/b/items.db");
  options_.mutable_local_store_options()->set_create_local_store_directory(true);
  auto store = CreateSqliteLocalStore(path, nullptr, nullptr, &metrics_);
  ASSERT_EQ(Init(store.get()), plenko::ds::SUCCESS);
  EXPECT_TRUE(filesystem::PathExists(path, true));
  EXPECT_TRUE(filesystem::PathExists(path + "_local_counter", true));
}

TEST_F(SqliteLocalStoreTest, QueryUsageAloneOpensNoMainDatabaseOrCounter) {
  ASSERT_EQ(Init(NewStore().get()), plenko::ds::SUCCESS);  // creates the schema
  ASSERT_EQ(filesystem::DeleteFile(DbPath() + "_local_counter"), plenko::ds::SUCCESS);
  auto store = NewStore();
  ASSERT_EQ(Init(store.get(), LocalDataSource::kQueryDatabase), plenko::ds::SUCCESS);
  EXPECT_FALSE(filesystem::PathExists(DbPath() + "_local_counter", true));
  int64_t size = -1;
  store->GetLocalCorpusSize([&](Status s, int64_t n) {
    EXPECT_EQ(s, plenko::ds::SUCCESS);
    size = n;
  });
  EXPECT_EQ(size, 0);
}

TEST_F(SqliteLocalStoreTest, ForcedDeletionStartsOverOnlyForTheFirstStoreOfTheAccount) {
  int64_t root = SetUpRoot();
  ASSERT_GT(root, 0);
  store_->Shutdown();
  store_.reset();
  options_.mutable_testing_options()->set_force_data_deletion_on_startup(true);
  auto first = NewStore();
  ASSERT_EQ(Init(first.get()), plenko::ds::SUCCESS);
  std::string root_id;
  EXPECT_EQ(first->GetRootIdSync(&root_id), plenko::ds::UNAVAILABLE_RESOURCE);
  // A clone must not delete the files under the connections of the store it was cloned from.
  Item item = MakeItem("x", 5000);
  ASSERT_EQ(first->PersistItem(&item, {true, true, true, true}), plenko::ds::SUCCESS);
  auto clone = first->Clone();
  ASSERT_EQ(Init(clone.get(), LocalDataSource::kMainDatabase), plenko::ds::SUCCESS);
  EXPECT_EQ(clone->GetItemByStableId(5000, &item), plenko::ds::SUCCESS);
}

TEST_F(SqliteLocalStoreTest, RebuiltCounterIsRaisedAboveEveryNumberInUse) {
  // The counter is raised to max + 1, so the next value handed out is max + 2.
  struct Case {
    const char* name;
    int64_t content_cache_max;
    int64_t expected_next;
  };
  for (const Case& c : {Case{"items win", 10, 7002}, Case{"content cache wins", 9000, 9002}}) {
    SCOPED_TRACE(c.name);
    TempDirForTest dir;
    const std::string path = dir.Join("items.db");
    {
      auto store = CreateSqliteLocalStore(path, nullptr, nullptr, &metrics_);
      ASSERT_EQ(Init(store.get()), plenko::ds::SUCCESS);
      // A local item that was never marked in local_stable_ids, and a content entry.
      Item item = MakeItem("local-7000", 7000);
      LocalContentEntry entry;
      entry.set_id(6000);
      StoreContentEntry(entry, &item);
      ASSERT_EQ(store->PersistItem(&item, {true, true, true, true}), plenko::ds::SUCCESS);
      store->Shutdown();
    }
    std::ofstream(path + "_local_counter", std::ios::trunc) << std::string(4096, 'x');
    delegate_.max_id = c.content_cache_max;
    metrics_.counter_corruptions = 0;
    auto store = CreateSqliteLocalStore(path, nullptr, nullptr, &metrics_);
    ASSERT_EQ(Init(store.get()), plenko::ds::SUCCESS);
    EXPECT_EQ(metrics_.counter_corruptions, 1);
    std::vector<int64_t> ids;
    store->MergeStableIds(std::make_unique<std::vector<std::string>>(1, "cloud-new"),
                          [&](Status, std::vector<int64_t> v) { ids = v; });
    EXPECT_THAT(ids, ElementsAre(c.expected_next));
  }
}

TEST_F(SqliteLocalStoreTest, MissingCounterIsRecountedWithoutReportingCorruption) {
  // A counter file deleted on its own beside an existing store: the counter is rebuilt, but the
  // database was not corrupt.
  TempDirForTest dir;
  const std::string path = dir.Join("items.db");
  metrics_.counter_corruptions = 0;
  {
    auto store = CreateSqliteLocalStore(path, nullptr, nullptr, &metrics_);
    ASSERT_EQ(Init(store.get()), plenko::ds::SUCCESS);
    store->Shutdown();
  }
  ASSERT_EQ(filesystem::DeleteFile(path + "_local_counter"), plenko::ds::SUCCESS);
  auto store = CreateSqliteLocalStore(path, nullptr, nullptr, &metrics_);
  ASSERT_EQ(Init(store.get()), plenko::ds::SUCCESS);
  EXPECT_EQ(metrics_.counter_corruptions, 0);
}

// A new store has no ids in use: its counter starts at the minimum, without a recount.
TEST_F(SqliteLocalStoreTest, NewStoreCounterStartsAtTheMinimum) {
  int64_t last = -1;
  store()->IncrementLocalCounter(0, [&](Status s, int64_t v) {
    EXPECT_EQ(s, plenko::ds::SUCCESS);
    last = v;
  });
  EXPECT_EQ(last, kMinimumCounterForIncrement);
  EXPECT_THAT(Merge({"cloud-first"}), ElementsAre(kMinimumCounterForIncrement + 1));
}

TEST_F(SqliteLocalStoreTest, CounterRecoveryFailureFromTheDelegateIsTheResult) {
  ASSERT_EQ(Init(NewStore().get()), plenko::ds::SUCCESS);
  ASSERT_EQ(filesystem::DeleteFile(DbPath() + "_local_counter"), plenko::ds::SUCCESS);
  delegate_.status = plenko::ds::UNAVAILABLE_RESOURCE;
  auto store = NewStore();
  EXPECT_EQ(Init(store.get()), plenko::ds::UNAVAILABLE_RESOURCE);
  EXPECT_EQ(store->GetInitializationStatus().status(), plenko::ds::UNAVAILABLE_RESOURCE);
}

TEST_F(SqliteLocalStoreTest, GetMaxLocalCounterOfAnEmptyDatabaseIsTheMinimum) {
  int64_t max = 0;
  ASSERT_EQ(store()->GetMaxLocalCounter(&max), plenko::ds::SUCCESS);
  EXPECT_EQ(max, 100);
}

TEST_F(SqliteLocalStoreTest, QueryOnlyStoreReadsCommittedItems) {
  ASSERT_EQ(Persist(MakeItem("cloud-a", 500)), plenko::ds::SUCCESS);
  auto reader = NewStore();
  ASSERT_EQ(reader->SimpleInitForQueryingOnly(options_, &platform_), plenko::ds::SUCCESS);
  int64_t stable_id = 0;
  EXPECT_EQ(reader->GetStableId("cloud-a", &stable_id), plenko::ds::SUCCESS);
  EXPECT_EQ(stable_id, 500);
  // The main connection is not open: operations that need it fail instead of crashing.
  Item item = MakeItem("cloud-b", 501);
  EXPECT_EQ(reader->PersistItem(&item, {true, true, true, true}),
            plenko::ds::SQLITE_LOCAL_STORE_ERROR);
  EXPECT_EQ(reader->GetItemByStableId(500, &item), plenko::ds::SQLITE_LOCAL_STORE_ERROR);
  reader->GetChildren(1, [](Status s, std::vector<Item>) {
    EXPECT_EQ(s, plenko::ds::SQLITE_LOCAL_STORE_ERROR);
  });
  reader->BeginTransaction([](Status s, int64_t) {
    EXPECT_EQ(s, plenko::ds::SQLITE_LOCAL_STORE_ERROR);
  });
  EXPECT_FALSE(reader->IsSuspended());
  bool ran = false;
  reader->Suspend([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST_F(SqliteLocalStoreTest, ClonesShareTheCacheTypeAndStartWithTheirOwnCallbacks) {
  auto first = NewStore();
  auto clone = first->Clone();
  ASSERT_EQ(Init(first.get()), plenko::ds::SUCCESS);
  first->SetCacheType(FULL, [](Status s) { EXPECT_EQ(s, plenko::ds::SUCCESS); });
  metrics_.codes.clear();
  auto late_clone = first->Clone();
  EXPECT_THAT(metrics_.codes, ElementsAre(3044418936u, 2720141070u));
  // The row now says LINKED_FOLDERS, but the clone answers from the shared cache: FULL, under
  // which its set-up removes local-only properties of items that are not stored.
  ExecuteOnFile("UPDATE properties SET value = 1 WHERE property = 'cache_type'");
  ExecuteOnFile("INSERT INTO item_properties VALUES (999, 'pinned', 1, 1)");
  ASSERT_EQ(Init(clone.get()), plenko::ds::SUCCESS);
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM item_properties"), 0);
}

// --- Store-wide values ------------------------------------------------------------------------

TEST_F(SqliteLocalStoreTest, AccountDataRowsAreIndependent) {
  store()->GetAccount([](Status s, const plenko::ds::Account& a) {
    EXPECT_EQ(s, plenko::ds::UNAVAILABLE_RESOURCE);
    EXPECT_EQ(a.ByteSizeLong(), 0u);
  });
  store()->GetAppList([](const plenko::ds::AppSettingsResponse& r) {
    EXPECT_EQ(r.status(), plenko::ds::UNAVAILABLE_RESOURCE);
  });
  plenko::ds::UserPrefList prefs;
  prefs.add_pref()->mutable_key()->set_keyname("theme");
  store()->SetAccountSettings(prefs, [](Status s) { EXPECT_EQ(s, plenko::ds::SUCCESS); });
  store()->GetAccountSettings([&](Status s, const plenko::ds::UserPrefList& read) {
    EXPECT_EQ(s, plenko::ds::SUCCESS);
    EXPECT_EQ(read.SerializeAsString(), prefs.SerializeAsString());
  });
  store()->GetAccount(
      [](Status s, const plenko::ds::Account&) { EXPECT_EQ(s, plenko::ds::UNAVAILABLE_RESOURCE); });
  ExecuteOnFile("INSERT OR REPLACE INTO properties VALUES ('account', x'ffffff')");
  store()->GetAccount([](Status s, const plenko::ds::Account&) {
    EXPECT_EQ(s, plenko::ds::PROTO_DESERIALIZATION_ERROR);
  });
}

// Records are stored as given, required fields or not (the service and the queue leave some
// unset); each one reads back as it was written.
TEST_F(SqliteLocalStoreTest, AppListWithoutItsRequiredFieldsReadsBack) {
  plenko::ds::AppSettingsResponse app_list;  // no status, and an app without its id
  app_list.add_app()->set_name("viewer");
  app_list.add_default_app_ids("viewer-id");
  store()->SetAppList(app_list, [](Status s) { EXPECT_EQ(s, plenko::ds::SUCCESS); });
  int calls = 0;
  store()->GetAppList([&](const plenko::ds::AppSettingsResponse& read) {
    ++calls;
    EXPECT_EQ(read.status(), plenko::ds::SUCCESS);
    ASSERT_EQ(read.app_size(), 1);
    EXPECT_EQ(read.app(0).name(), "viewer");
    EXPECT_FALSE(read.app(0).has_id());
    EXPECT_THAT(read.default_app_ids(), ElementsAre("viewer-id"));
  });
  EXPECT_EQ(calls, 1);
}

TEST_F(SqliteLocalStoreTest, CorpusPropertyWithoutItsKeyReadsBack) {
  plenko::ds::LocalOnlyProperty property;
  property.set_int64_value(7);
  store()->PersistCorpusLocalProperty(property,
                                      [](Status s) { EXPECT_EQ(s, plenko::ds::SUCCESS); });
  int calls = 0;
  store()->GetCorpusLocalProperty("", [&](Status s, plenko::ds::LocalOnlyProperty read) {
    ++calls;
    EXPECT_EQ(s, plenko::ds::SUCCESS);
    EXPECT_FALSE(read.has_key());
    EXPECT_EQ(read.int64_value(), 7);
  });
  EXPECT_EQ(calls, 1);
}

TEST_F(SqliteLocalStoreTest, ItemWithoutRequiredFieldsReadsBackLiveAndDeleted) {
  const int64_t root = SetUpRoot();
  Item item = MakeItem("cloud-p", 4300, {{"root-id", root}});
  item.add_properties()->set_value("a service property without its key");
  ASSERT_EQ(Persist(item), plenko::ds::SUCCESS);
  Item read;
  ASSERT_EQ(store()->GetItemByStableId(4300, &read), plenko::ds::SUCCESS);
  ASSERT_EQ(read.properties_size(), 1);
  EXPECT_FALSE(read.properties(0).has_key());

  MutateItemRequest request;
  request.set_stable_id(4300);
  ASSERT_EQ(store()->DeleteItem(request).status(), plenko::ds::SUCCESS);
  std::vector<std::string> deleted;
  store()->TakePermanentlyDeletedItems([&](Status s, LocalDataSource::ItemList items) {
    EXPECT_EQ(s, plenko::ds::SUCCESS);
    for (const auto& each : items) deleted.push_back(each->id());
  });
  EXPECT_THAT(deleted, ElementsAre("cloud-p"));
}

TEST_F(SqliteLocalStoreTest, QueuedOperationWithAPartialItemLoadsAndIsKept) {
  auto operation = std::make_unique<Operation>();
  operation->set_id(3);
  operation->set_item_id("cloud-q");
  operation->mutable_final_item()->set_title("renamed");  // the change only: no item id
  ASSERT_EQ(store()->PersistOperation(std::move(operation)), plenko::ds::SUCCESS);
  for (int load = 0; load < 2; ++load) {
    SCOPED_TRACE(load);
    std::vector<std::string> titles;
    store()->LoadOperationQueue([&](Status s, std::list<Operation> operations) {
      EXPECT_EQ(s, plenko::ds::SUCCESS);
      for (const Operation& op : operations) titles.push_back(op.final_item().title());
    });
    EXPECT_THAT(titles, ElementsAre("renamed"));
  }
  EXPECT_TRUE(metrics_.codes.empty());
}

TEST_F(SqliteLocalStoreTest, MissingCacheTypeRowReadsAsFenceOnlyWithoutBeingCached) {
  store();
  ExecuteOnFile("DELETE FROM properties WHERE property = 'cache_type'");
  auto shared = std::make_shared<LocalStoreSharedData>();
  sql::Database db(DbPath(), sql::Database::Options(), nullptr, nullptr, nullptr);
  ASSERT_EQ(db.Initialize(nullptr).status(), plenko::ds::SUCCESS);
  CachedCorpusType type = FULL;
  ASSERT_EQ(GetCacheType(shared.get(), &db, &metrics_, &type), plenko::ds::SUCCESS);
  EXPECT_EQ(type, FENCE_ONLY);
  EXPECT_FALSE(shared->GetCachedCorpusType().has_value());
  ASSERT_EQ(SetCacheTypeInternal(LINKED_ITEMS, shared.get(), &db), plenko::ds::SUCCESS);
  ExecuteOnFile("DELETE FROM properties WHERE property = 'cache_type'");
  ASSERT_EQ(GetCacheType(shared.get(), &db, &metrics_, &type), plenko::ds::SUCCESS);
  EXPECT_EQ(type, LINKED_ITEMS);
}

TEST_F(SqliteLocalStoreTest, DropIndexesKeepsTheCloudIdIndex) {
  store()->DropIndexes([](Status s) { EXPECT_EQ(s, plenko::ds::SUCCESS); });
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name NOT LIKE "
                      "'sqlite_autoindex%'"),
            1);
  store()->DropIndexes([](Status s) { EXPECT_EQ(s, plenko::ds::SUCCESS); });
  store()->CreateIndexes([](Status s) { EXPECT_EQ(s, plenko::ds::SUCCESS); });
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name NOT LIKE "
                      "'sqlite_autoindex%'"),
            8);
}


// --- Stable ids and the root folder ----------------------------------------------------------

TEST_F(SqliteLocalStoreTest, MergeHandsOutNewIdsDownwardsAndReusesKnownOnes) {
  std::vector<int64_t> first = Merge({"x", "y", "x"});
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0], first[2]);
  EXPECT_EQ(first[1], first[0] - 1);
  EXPECT_GT(first[1], kMinimumCounterForIncrement);
  EXPECT_EQ(Merge({"y", "local-4242", "x"}), (std::vector<int64_t>{first[1], 4242, first[0]}));
  EXPECT_TRUE(Merge({}).empty());
  // A local id that names no number must not come back as stable id 0.
  Merge({"local-"}, plenko::ds::INVALID_STABLE_ID);
  Merge({""}, plenko::ds::EMPTY_ITEM_ID);
  // "root" needs a stored root id.
  Merge({"root"}, plenko::ds::UNAVAILABLE_RESOURCE);
  const int64_t root = SetUpRoot();
  EXPECT_THAT(Merge({"root", "root-id"}), ElementsAre(root, root));
}

TEST_F(SqliteLocalStoreTest, MappingConflictsAreRefusedWithoutDroppingTheOtherMappings) {
  std::vector<int64_t> ids = Merge({"a"});
  struct Case {
    const char* name;
    absl::flat_hash_map<int64_t, std::string> mappings;
    Status expected;
  };
  const Case cases[] = {
      {"empty id", {{700, ""}}, plenko::ds::STABLE_ID_EMPTY_ID_MAPPING_ERROR},
      {"local id of another number", {{700, "local-701"}}, plenko::ds::STABLE_ID_LOCAL_ID_MAPPING_ERROR},
      {"cloud id remapped", {{700, "a"}}, plenko::ds::STABLE_ID_CLOUD_ID_MAPPING_ERROR},
      {"same mapping again", {{ids[0], "a"}}, plenko::ds::SUCCESS},
      {"local id of its own number", {{702, "local-702"}}, plenko::ds::SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status status = plenko::ds::UNKNOWN_STATUS;
    store()->PersistStableIdToItemIdMappings(
        std::make_unique<absl::flat_hash_map<int64_t, std::string>>(c.mappings),
        [&](Status s) { status = s; });
    EXPECT_EQ(status, c.expected);
  }
  // A stable id taken by another cloud id is skipped; every other mapping is still written.
  absl::flat_hash_map<int64_t, std::string> batch{{ids[0], "b"}};
  for (int i = 0; i < 20; ++i) batch.emplace(800 + i, absl::StrCat("c", i));
  store()->PersistStableIdToItemIdMappings(
      std::make_unique<absl::flat_hash_map<int64_t, std::string>>(batch),
      [](Status s) { EXPECT_EQ(s, plenko::ds::SUCCESS); });
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM stable_ids WHERE cloud_id LIKE 'c%'"), 20);
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM stable_ids WHERE cloud_id = 'b'"), 0);
  options_.set_detect_stable_id_reuse(true);
  auto detecting = NewStore();
  ASSERT_EQ(Init(detecting.get()), plenko::ds::SUCCESS);
  detecting->PersistStableIdToItemIdMappings(
      std::make_unique<absl::flat_hash_map<int64_t, std::string>>(
          absl::flat_hash_map<int64_t, std::string>{{ids[0], "b"}, {900, "d"}}),
      [](Status s) { EXPECT_EQ(s, plenko::ds::ITEM_WITH_SAME_STABLE_ID_EXISTS); });
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM stable_ids WHERE cloud_id = 'd'"), 1);
}

TEST_F(SqliteLocalStoreTest, ItemIdsComeFromLocalMarksAndCloudMappings) {
  std::vector<int64_t> ids = Merge({"cloud-1"});
  store()->MarkStableIdAsLocal(555, true, [](Status s) { EXPECT_EQ(s, plenko::ds::SUCCESS); });
  absl::flat_hash_map<int64_t, std::string> found;
  store()->GetItemIds(std::make_unique<std::vector<int64_t>>(std::vector<int64_t>{ids[0], 555, 556}),
                      [&](Status s, absl::flat_hash_map<int64_t, std::string> m) {
                        EXPECT_EQ(s, plenko::ds::SUCCESS);
                        found = std::move(m);
                      });
  EXPECT_EQ(found[ids[0]], "cloud-1");
  EXPECT_EQ(found[555], "local-555");
  EXPECT_EQ(found[556], "local-556");
  store()->GetItemId(ids[0], [](Status, std::string id) { EXPECT_EQ(id, "cloud-1"); });
  store()->ClearStableIdCloudIdMapping(ids[0], [](Status s) { EXPECT_EQ(s, plenko::ds::SUCCESS); });
  store()->GetMappedCloudId(ids[0], [](Status s, std::string) {
    EXPECT_EQ(s, plenko::ds::UNAVAILABLE_RESOURCE);
  });
  ExecuteOnFile("INSERT INTO stable_ids VALUES (600, '')");
  store()->GetMappedCloudId(600, [](Status s, std::string) {
    EXPECT_EQ(s, plenko::ds::MALFORMED_CLOUD_ID);
  });
}

TEST_F(SqliteLocalStoreTest, DuplicateCloudIdMappingIsReportedNotGuessed) {
  store();
  ExecuteOnFile("INSERT INTO stable_ids VALUES (600, 'dup'), (601, 'dup')");
  int64_t stable_id = 0;
  EXPECT_EQ(store()->GetStableId("dup", &stable_id), plenko::ds::MULTIPLE_STABLE_IDS_FOUND);
  Merge({"dup"}, plenko::ds::MULTIPLE_STABLE_IDS_FOUND);
}


TEST_F(SqliteLocalStoreTest, PrefetchedIdsLeaveOutIdsThatAreAlreadyMapped) {
  Merge({"known"});
  store()->PersistPrefetchedCloudIds(
      std::make_unique<std::vector<std::string>>(std::vector<std::string>{"known", "new1", "new2"}),
      plenko::ds::GenerateIdsRequest::FILES, [](Status s) { EXPECT_EQ(s, plenko::ds::SUCCESS); });
  plenko::ds::GenerateIdsRequest request;
  request.set_limit(10);
  store()->TakePrefetchedCloudIds(
      request, [](std::unique_ptr<plenko::ds::GenerateIdsResponse> response) {
        EXPECT_EQ(response->status(), plenko::ds::SUCCESS);
        EXPECT_THAT(response->id(), ElementsAre("new1", "new2"));
      });
  store()->ClearPrefetchedCloudIds([](Status s) { EXPECT_EQ(s, plenko::ds::SUCCESS); });
  EXPECT_TRUE(filesystem::PathExists(DbPath() + "_prefetched_ids", true));
}

TEST_F(SqliteLocalStoreTest, CloudChangesGetTheStableIdsOfEveryIdTheyName) {
  const int64_t root = SetUpRoot();
  const std::vector<int64_t> known = Merge({"known-parent"});
  LocalDataSource::ItemChanges changes;
  auto with_item = std::make_unique<plenko::ds::ItemChange>();
  Item* item = with_item->mutable_item();
  item->set_id("new-file");
  item->add_parent("root");
  item->add_parent("known-parent");
  item->add_parent_stable_id(-1);  // stale: refilled from the parents
  item->set_team_plenko_id("tp");
  item->add_workspace_id("ws");
  item->mutable_shortcut_details()->set_target_id("new-file");
  item->set_single_parent_id("known-parent");
  changes.push_back(std::move(with_item));
  auto deletion = std::make_unique<plenko::ds::ItemChange>();
  deletion->set_item_id("new-file");
  deletion->set_deleted(true);
  changes.push_back(std::move(deletion));
  auto store_change = std::make_unique<plenko::ds::ItemChange>();
  store_change->set_team_plenko_id("tp");
  changes.push_back(std::move(store_change));

  Status status = plenko::ds::UNKNOWN_STATUS;
  LocalDataSource::ItemChanges merged;
  store()->MergeStableIdsIntoCloudChanges(
      std::move(changes), [&](Status s, LocalDataSource::ItemChanges out) {
        status = s;
        merged = std::move(out);
      });
  ASSERT_EQ(status, plenko::ds::SUCCESS);
  ASSERT_EQ(merged.size(), 3u);
  const Item& merged_item = merged[0]->item();
  const std::vector<int64_t> ids = Merge({"new-file", "tp", "ws"});
  EXPECT_EQ(merged_item.stable_id(), ids[0]);
  EXPECT_THAT(merged_item.parent_stable_id(), ElementsAre(root, known[0]));
  EXPECT_EQ(merged_item.team_plenko_stable_id(), ids[1]);
  EXPECT_THAT(merged_item.workspace_stable_id(), ElementsAre(ids[2]));
  EXPECT_EQ(merged_item.shortcut_details().target_stable_id(), ids[0]);
  EXPECT_EQ(merged_item.single_parent_stable_id(), known[0]);
  EXPECT_THAT(merged_item.parent(), ElementsAre("root", "known-parent"));
  EXPECT_EQ(merged[1]->stable_id(), ids[0]);
  EXPECT_EQ(merged[2]->team_plenko_stable_id(), ids[1]);
  EXPECT_THAT(metrics_.codes, ::testing::IsEmpty());
}

TEST_F(SqliteLocalStoreTest, FolderParentMapExtendsTheEntriesItIsGiven) {
  const int64_t root = SetUpRoot();
  ASSERT_EQ(Persist(MakeItem("a", 4100, {{"root-id", root}}, kFolderMimeType)),
            plenko::ds::SUCCESS);
  ASSERT_EQ(Persist(MakeItem("b", 4101, {{"root-id", root}, {"a", 4100}}, kFolderMimeType)),
            plenko::ds::SUCCESS);
  ASSERT_EQ(Persist(MakeItem("file", 4102, {{"a", 4100}})), plenko::ds::SUCCESS);
  absl::flat_hash_map<int64_t, std::vector<int64_t>> parents = {{4101, {7}}};
  ASSERT_EQ(store()->GetFolderParentMap(&parents), plenko::ds::SUCCESS);
  EXPECT_THAT(parents[4100], ElementsAre(root));
  EXPECT_THAT(parents[4101], UnorderedElementsAre(7, root, 4100));
  EXPECT_FALSE(parents.contains(4102));
}

TEST_F(SqliteLocalStoreTest, MissingPinnedItemsAreMarkedIdsWithoutAnItem) {
  const int64_t root = SetUpRoot();
  const std::vector<int64_t> ids = Merge({"pinned-missing", "pinned-stored", "status-missing"});
  const std::string pinned = GetLocalPropertyKeyName(LocalPropertyKey::PINNED);
  Item marks_only;
  marks_only.set_id("pinned-missing");
  marks_only.set_stable_id(ids[0]);
  SetBoolLocalOnlyProperty(pinned, false, &marks_only);  // any value counts
  ASSERT_EQ(Persist(marks_only), plenko::ds::SUCCESS);
  Item stored = MakeItem("pinned-stored", ids[1], {{"root-id", root}});
  SetBoolLocalOnlyProperty(pinned, true, &stored);
  ASSERT_EQ(Persist(stored), plenko::ds::SUCCESS);
  ExecuteOnFile(absl::StrCat("INSERT INTO item_properties (item_stable_id, key, value, value_type) "
                             "VALUES (", ids[2], ", 'offlineStatus', 1, 2)"));
  std::set<std::string> missing;
  Status status = plenko::ds::UNKNOWN_STATUS;
  store()->GetMissingPinnedItemIds([&](Status s, std::set<std::string> out) {
    status = s;
    missing = std::move(out);
  });
  EXPECT_EQ(status, plenko::ds::SUCCESS);
  EXPECT_THAT(missing, ElementsAre("pinned-missing", "status-missing"));
}

TEST_F(SqliteLocalStoreTest, PermanentlyDeletedItemsAreHandedOutOnce) {
  const int64_t root = SetUpRoot();
  MutateItemRequest request;
  for (int64_t stable_id : {4200, 4201}) {
    ASSERT_EQ(Persist(MakeItem(absl::StrCat("d", stable_id), stable_id, {{"root-id", root}})),
              plenko::ds::SUCCESS);
    request.set_stable_id(stable_id);
    ASSERT_EQ(store()->DeleteItem(request).status(), plenko::ds::SUCCESS);
  }
  auto take = [&]() {
    std::pair<Status, std::vector<std::string>> answer{plenko::ds::UNKNOWN_STATUS, {}};
    store()->TakePermanentlyDeletedItems([&](Status s, LocalDataSource::ItemList items) {
      answer.first = s;
      for (const auto& item : items) answer.second.push_back(item->id());
    });
    return answer;
  };
  auto first = take();
  EXPECT_EQ(first.first, plenko::ds::SUCCESS);
  EXPECT_THAT(first.second, UnorderedElementsAre("d4200", "d4201"));
  EXPECT_EQ(take(), std::make_pair(plenko::ds::SUCCESS, std::vector<std::string>{}));

  // A record that does not parse keeps the whole table for a later attempt.
  request.set_stable_id(4300);
  ASSERT_EQ(Persist(MakeItem("d4300", 4300, {{"root-id", root}})), plenko::ds::SUCCESS);
  ASSERT_EQ(store()->DeleteItem(request).status(), plenko::ds::SUCCESS);
  ExecuteOnFile("INSERT INTO deleted_items (stable_id, proto) VALUES (4301, x'ffff')");
  EXPECT_EQ(take().first, plenko::ds::PROTO_DESERIALIZATION_ERROR);
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM deleted_items"), 2);
}

// --- Persistence and reads --------------------------------------------------------------------

TEST_F(SqliteLocalStoreTest, PersistedItemReadsBackWithItsSideRows) {
  const int64_t root = SetUpRoot();
  Item folder = MakeItem("folder", 1000, {{"root", root}}, kFolderMimeType);
  folder.set_primary_sync_parent("root");
  folder.add_folder_features("machineRoot");
  SetBoolLocalOnlyProperty(GetLocalPropertyKeyName(LocalPropertyKey::PINNED), true, &folder);
  ASSERT_EQ(store()->PersistItem(&folder, {true, true, true, true}), plenko::ds::SUCCESS);
  EXPECT_THAT(folder.parent(), ElementsAre("root-id"));
  EXPECT_EQ(folder.primary_sync_parent(), "root-id");

  Item read;
  ASSERT_EQ(store()->GetItem("folder", &read), plenko::ds::SUCCESS);
  EXPECT_TRUE(ItemsEqual(read, folder));
  EXPECT_EQ(CountRows("SELECT is_folder FROM items WHERE stable_id = 1000"), 1);
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM item_properties WHERE item_stable_id = 1000"), 2);
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM folder_features WHERE stable_id = 1000"), 1);
  std::vector<int64_t> parents;
  ASSERT_EQ(store()->GetParentStableIds(1000, &parents), plenko::ds::SUCCESS);
  EXPECT_THAT(parents, ElementsAre(root));
  std::vector<int64_t> children;
  ASSERT_EQ(store()->GetChildStableIds(root, &children), plenko::ds::SUCCESS);
  EXPECT_THAT(children, ElementsAre(1000));

  // Losing every folder feature keeps the stored feature rows.
  folder.clear_folder_features();
  ASSERT_EQ(store()->PersistItem(&folder, {true, true, true, true}), plenko::ds::SUCCESS);
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM folder_features WHERE stable_id = 1000"), 1);
}

TEST_F(SqliteLocalStoreTest, PropertyValueTypeFollowsTheFirstValuePresent) {
  Item item = MakeItem("cloud-p", 1500);
  item.clear_property();
  SetStringLocalOnlyProperty(GetLocalPropertyKeyName(LocalPropertyKey::LOCAL_TITLE), "p", &item);
  plenko::ds::LocalOnlyProperty* both = item.add_property();
  both->set_key("both");
  both->set_bool_value(false);
  both->set_int64_value(7);
  plenko::ds::LocalOnlyProperty* blob = item.add_property();
  blob->set_key("blob");
  blob->set_binary_value(std::string("\0\1", 2));
  ASSERT_EQ(Persist(item), plenko::ds::SUCCESS);
  EXPECT_EQ(CountRows("SELECT value_type * 10 + value FROM item_properties WHERE key = 'both'"),
            10);
  EXPECT_EQ(CountRows("SELECT value_type FROM item_properties WHERE key = 'blob'"), 4);
}

TEST_F(SqliteLocalStoreTest, ValuelessPropertyIsRefusedBeforeTheStoredOnesAreTouched) {
  Item item = MakeItem("cloud-v", 1600);
  SetBoolLocalOnlyProperty(GetLocalPropertyKeyName(LocalPropertyKey::PINNED), true, &item);
  ASSERT_EQ(Persist(item), plenko::ds::SUCCESS);
  item.add_property()->set_key("empty");
  EXPECT_EQ(Persist(item), plenko::ds::INVALID_ARGUMENT);
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM item_properties WHERE item_stable_id = 1600"), 2);
  EXPECT_NE(std::find(metrics_.codes.begin(), metrics_.codes.end(), 3318086091u),
            metrics_.codes.end());
}

TEST_F(SqliteLocalStoreTest, PropertiesOnlyItemOfAnUnstoredStableIdWritesOnlyProperties) {
  Item item;
  item.set_id("local-1700");
  item.set_stable_id(1700);
  SetBoolLocalOnlyProperty(GetLocalPropertyKeyName(LocalPropertyKey::PINNED), true, &item);
  ASSERT_EQ(Persist(item), plenko::ds::SUCCESS);
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM items"), 0);
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM item_properties WHERE item_stable_id = 1700"), 1);
}

TEST_F(SqliteLocalStoreTest, DeletedRecordRefusesStaleWritesAndYieldsToNewerOnes) {
  Item deleted = MakeItem("cloud-d", 1800);
  deleted.set_version(5);
  store();
  ExecuteOnFile(absl::StrCat("INSERT INTO deleted_items VALUES (1800, x'",
                             absl::BytesToHexString(deleted.SerializeAsString()), "')"));
  Item item = MakeItem("cloud-d", 1800);
  item.set_version(5);
  EXPECT_EQ(Persist(item), plenko::ds::DELETED_RESOURCE);
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM items"), 0);
  item.set_version(6);
  ASSERT_EQ(Persist(item), plenko::ds::SUCCESS);
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM deleted_items"), 0);
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM items"), 1);
}

TEST_F(SqliteLocalStoreTest, FsItemsNeedTheirNames) {
  struct Case {
    const char* name;
    std::function<void(Item*)> strip;
    Status expected;
  };
  const Case cases[] = {
      {"title", [](Item* i) { i->clear_title(); }, plenko::ds::ITEM_WITHOUT_TITLE_ERROR},
      {"mime type", [](Item* i) { i->clear_mime_type(); }, plenko::ds::ITEM_WITHOUT_MIME_TYPE_ERROR},
      {"local title", [](Item* i) { i->clear_property(); },
       plenko::ds::ITEM_WITHOUT_LOCAL_TITLE_ERROR},
  };
  int64_t stable_id = 1900;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Item item = MakeItem(absl::StrCat("cloud-", stable_id), stable_id);
    // A new item without the name is refused.
    c.strip(&item);
    EXPECT_EQ(Persist(item), c.expected);
    // A stored item that has the name cannot lose it.
    ASSERT_EQ(Persist(MakeItem(item.id(), stable_id)), plenko::ds::SUCCESS);
    EXPECT_EQ(Persist(item), c.expected);
    ++stable_id;
  }
  // A stored item that lacks the name too is written after the checks are reported.
  Item untitled = MakeItem("cloud-u", 1990);
  ExecuteOnFile(absl::StrCat("INSERT INTO items (stable_id, id, trashed, is_owner, mime_type, "
                             "is_folder, is_tombstone, subscribed, proto) VALUES (1990, "
                             "'cloud-u', 0, 0, '', 0, 0, 0, x'",
                             absl::BytesToHexString([] {
                               Item stored;
                               stored.set_id("cloud-u");
                               stored.set_stable_id(1990);
                               return stored.SerializeAsString();
                             }()),
                             "')"));
  untitled.clear_title();
  EXPECT_EQ(Persist(untitled), plenko::ds::SUCCESS);
}

TEST_F(SqliteLocalStoreTest, ReadsApplyTheSubfolderSharingRule) {
  Item root = MakeItem("tp", 2000, {}, kFolderMimeType);
  root.set_team_plenko_id("tp");
  root.set_team_plenko_stable_id(2000);
  root.mutable_capabilities()->set_can_share(true);
  ASSERT_EQ(Persist(root), plenko::ds::SUCCESS);
  Item sub = MakeItem("sub", 2001, {{"tp", 2000}}, kFolderMimeType);
  sub.set_team_plenko_id("tp");
  sub.set_team_plenko_stable_id(2000);
  sub.mutable_capabilities()->set_can_share(true);
  ASSERT_EQ(Persist(sub), plenko::ds::SUCCESS);
  Item file = MakeItem("file", 2002, {{"tp", 2000}});
  file.set_team_plenko_stable_id(2000);
  file.mutable_capabilities()->set_can_share(true);
  ASSERT_EQ(Persist(file), plenko::ds::SUCCESS);

  Item read;
  ASSERT_EQ(store()->GetItemByStableId(2000, &read), plenko::ds::SUCCESS);
  EXPECT_TRUE(read.capabilities().can_share());
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM item_properties WHERE item_stable_id = 2000 AND key "
                      "LIKE 'tp-%'"),
            4);
  ASSERT_EQ(store()->GetItemByStableId(2001, &read), plenko::ds::SUCCESS);
  EXPECT_FALSE(read.capabilities().can_share());
  ASSERT_EQ(store()->GetItemByStableId(2002, &read), plenko::ds::SUCCESS);
  EXPECT_TRUE(read.capabilities().can_share());
  std::vector<Item> children;
  store()->GetChildren(2000, [&](Status s, std::vector<Item> items) {
    EXPECT_EQ(s, plenko::ds::SUCCESS);
    children = std::move(items);
  });
  ASSERT_EQ(children.size(), 2u);
  for (const Item& child : children) EXPECT_TRUE(child.capabilities().can_share());
}

TEST_F(SqliteLocalStoreTest, DamagedRecordIsAnErrorForOneItemAndSkippedAmongChildren) {
  ASSERT_EQ(Persist(MakeItem("p", 2100, {}, kFolderMimeType)), plenko::ds::SUCCESS);
  ASSERT_EQ(Persist(MakeItem("c1", 2101, {{"p", 2100}})), plenko::ds::SUCCESS);
  ASSERT_EQ(Persist(MakeItem("c2", 2102, {{"p", 2100}})), plenko::ds::SUCCESS);
  ExecuteOnFile("UPDATE items SET proto = x'ff00ff' WHERE stable_id = 2101");
  Item read;
  read.set_id("untouched");
  EXPECT_EQ(store()->GetItemByStableId(2101, &read), plenko::ds::PROTO_DESERIALIZATION_ERROR);
  EXPECT_EQ(read.id(), "untouched");
  store()->GetChildren(2100, [](Status s, std::vector<Item> items) {
    EXPECT_EQ(s, plenko::ds::SUCCESS);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].id(), "c2");
  });
}

TEST_F(SqliteLocalStoreTest, QueryByIdsAnswersPartialWhenSomeAreMissing) {
  const int64_t root = SetUpRoot();
  Item tomb = MakeItem("tomb", 2200, {{"root-id", root}});
  tomb.set_is_tombstone(true);
  ASSERT_EQ(Persist(tomb), plenko::ds::SUCCESS);
  struct Case {
    const char* name;
    std::vector<std::string> ids;
    std::vector<int64_t> stable_ids;
    bool skip_tombstones;
    Status expected;
    std::vector<std::string> found;
  };
  const Case cases[] = {
      {"root alias and a missing id", {"root", "nope"}, {}, false, plenko::ds::PARTIAL_RESULTS,
       {"root-id"}},
      {"all found", {"root-id", "tomb"}, {}, false, plenko::ds::SUCCESS, {"root-id", "tomb"}},
      {"tombstone skipped", {}, {root, 2200}, true, plenko::ds::PARTIAL_RESULTS, {"root-id"}},
      {"both kinds", {"tomb"}, {2200}, false, plenko::ds::INVALID_ARGUMENT, {}},
      {"empty", {}, {}, false, plenko::ds::SUCCESS, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plenko::ds::FindByIdsRequest request;
    for (const std::string& id : c.ids) request.add_id(id);
    for (int64_t id : c.stable_ids) request.add_stable_id(id);
    request.set_skip_tombstones(c.skip_tombstones);
    store()->QueryByIds(request, [&](std::unique_ptr<plenko::ds::ItemQueryResponse> response) {
      EXPECT_EQ(response->status(), c.expected);
      std::vector<std::string> found;
      for (const Item& item : response->item()) found.push_back(item.id());
      EXPECT_EQ(found, c.found);
    });
  }
}

TEST_F(SqliteLocalStoreTest, InconsistentParentsAreReported) {
  const int64_t root = SetUpRoot();
  metrics_.codes.clear();
  ASSERT_EQ(Persist(MakeItem("wrong", 2300, {{"root-id", root + 1}})), plenko::ds::SUCCESS);
  EXPECT_THAT(metrics_.codes, ElementsAre(1112207529u));
}


// --- Transactions -------------------------------------------------------------------------------

TEST_F(SqliteLocalStoreTest, OneTransactionAtATimeNamedByItsId) {
  auto begin = [this] {
    std::pair<Status, int64_t> result{plenko::ds::UNKNOWN_STATUS, -1};
    store()->BeginTransaction([&](Status s, int64_t id) { result = {s, id}; });
    return result;
  };
  auto commit = [this](int64_t id) {
    Status result = plenko::ds::UNKNOWN_STATUS;
    store()->CommitTransaction(id, [&](Status s) { result = s; });
    return result;
  };
  EXPECT_EQ(commit(0), plenko::ds::INVALID_ARGUMENT);
  EXPECT_EQ(begin(), std::make_pair(plenko::ds::SUCCESS, int64_t{1}));
  EXPECT_EQ(begin(), std::make_pair(plenko::ds::SQLITE_LOCAL_STORE_ERROR, int64_t{0}));
  EXPECT_EQ(commit(1), plenko::ds::SUCCESS);
  EXPECT_EQ(commit(1), plenko::ds::INVALID_ARGUMENT);
  EXPECT_EQ(begin(), std::make_pair(plenko::ds::SUCCESS, int64_t{2}));
  EXPECT_EQ(commit(1), plenko::ds::INVALID_ARGUMENT);
  EXPECT_EQ(commit(2), plenko::ds::SUCCESS);
}

TEST_F(SqliteLocalStoreTest, RollbackDiscardsWritesAndTheCachedCacheType) {
  int64_t id = 0;
  store()->BeginTransaction([&](Status, int64_t i) { id = i; });
  ASSERT_EQ(Persist(MakeItem("gone", 3000)), plenko::ds::SUCCESS);
  store()->SetCacheType(FULL, [](Status s) { EXPECT_EQ(s, plenko::ds::SUCCESS); });
  store()->RollbackTransaction(id, [](Status s) { EXPECT_EQ(s, plenko::ds::SUCCESS); });
  Item item;
  EXPECT_EQ(store()->GetItemByStableId(3000, &item), plenko::ds::UNAVAILABLE_RESOURCE);
  // A clone initialised now reads FENCE_ONLY from the file, so it collects no orphan rows.
  ExecuteOnFile("INSERT INTO item_properties VALUES (999, 'pinned', 1, 1)");
  auto clone = store()->Clone();
  store_->Shutdown();
  ASSERT_EQ(Init(clone.get()), plenko::ds::SUCCESS);
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM item_properties"), 1);
}

TEST_F(SqliteLocalStoreTest, IncrementLocalCounterReportsMinusOneOnRefusal) {
  int64_t first = 0;
  store()->IncrementLocalCounter(3, [&](Status s, int64_t v) {
    EXPECT_EQ(s, plenko::ds::SUCCESS);
    first = v;
  });
  store()->IncrementLocalCounter(0, [&](Status s, int64_t v) {
    EXPECT_EQ(s, plenko::ds::SUCCESS);
    EXPECT_EQ(v, first);
  });
  store()->IncrementLocalCounter(-1, [](Status s, int64_t v) {
    EXPECT_EQ(s, plenko::ds::INVALID_LOCAL_COUNTER_MUTATION);
    EXPECT_EQ(v, -1);
  });
}


// --- Deletion and operations ------------------------------------------------------------------

TEST_F(SqliteLocalStoreTest, DeleteKeepsATombstoneOrRemovesAndRemembers) {
  const int64_t root = SetUpRoot();
  ASSERT_EQ(Persist(MakeItem("keep", 4000, {{"root-id", root}})), plenko::ds::SUCCESS);
  ASSERT_EQ(Persist(MakeItem("drop", 4001, {{"root-id", root}})), plenko::ds::SUCCESS);
  Item do_not_upload = MakeItem("dnu", 4002, {{"root-id", root}});
  SetBoolLocalOnlyProperty(GetLocalPropertyKeyName(LocalPropertyKey::DO_NOT_UPLOAD), true,
                           &do_not_upload);
  ASSERT_EQ(Persist(do_not_upload), plenko::ds::SUCCESS);

  MutateItemRequest request;
  request.set_stable_id(4000);
  request.set_store_tombstone(true);
  plenko::ds::MutateItemResponse response = store()->DeleteItem(request);
  EXPECT_EQ(response.status(), plenko::ds::SUCCESS);
  EXPECT_EQ(response.item_id(), "keep");
  Item read;
  ASSERT_EQ(store()->GetItemByStableId(4000, &read), plenko::ds::SUCCESS);
  EXPECT_TRUE(read.is_tombstone());
  EXPECT_EQ(CountRows("SELECT is_tombstone FROM items WHERE stable_id = 4000"), 1);

  request.set_stable_id(4002);
  EXPECT_EQ(store()->DeleteItem(request).status(), plenko::ds::SUCCESS);
  EXPECT_EQ(store()->GetItemByStableId(4002, &read), plenko::ds::UNAVAILABLE_RESOURCE);
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM deleted_items"), 0);

  request.set_stable_id(4001);
  request.set_store_tombstone(false);
  EXPECT_EQ(store()->DeleteItem(request).status(), plenko::ds::SUCCESS);
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM deleted_items WHERE stable_id = 4001"), 1);
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM stable_parents WHERE item_stable_id = 4001"), 0);
  EXPECT_EQ(Persist(MakeItem("drop", 4001, {{"root-id", root}})), plenko::ds::DELETED_RESOURCE);

  request.set_stable_id(4999);
  response = store()->DeleteItem(request);
  EXPECT_EQ(response.status(), plenko::ds::SUCCESS);
  EXPECT_EQ(response.stable_id(), 4999);
  EXPECT_FALSE(response.has_item_id());
}

TEST_F(SqliteLocalStoreTest, OperationsLoadInIdOrderAndDropADamagedRecord) {
  for (int64_t id : {9, 2, 5}) {
    auto operation = std::make_unique<Operation>();
    operation->set_id(id);
    operation->set_item_id(absl::StrCat("item", id));
    if (id == 5) operation->mutable_content_upload()->mutable_content_entry()->set_id(77);
    ASSERT_EQ(store()->PersistOperation(std::move(operation)), plenko::ds::SUCCESS);
  }
  std::vector<int64_t> ids;
  store()->LoadOperationQueue([&](Status s, std::list<Operation> operations) {
    EXPECT_EQ(s, plenko::ds::SUCCESS);
    for (const Operation& op : operations) ids.push_back(op.id());
  });
  EXPECT_THAT(ids, ElementsAre(2, 5, 9));
  int64_t count = 0;
  bool pending = false;
  ASSERT_EQ(store()->GetOperationCount(&count), plenko::ds::SUCCESS);
  EXPECT_EQ(count, 3);
  ASSERT_EQ(store()->HasPendingContentUploads(&pending), plenko::ds::SUCCESS);
  EXPECT_TRUE(pending);
  ASSERT_EQ(store()->DeleteOperation(5), plenko::ds::SUCCESS);
  ASSERT_EQ(store()->DeleteOperation(5), plenko::ds::SUCCESS);
  ASSERT_EQ(store()->HasPendingContentUploads(&pending), plenko::ds::SUCCESS);
  EXPECT_FALSE(pending);

  // A damaged record costs only itself: the rest loads, the check is reported, and the row is
  // gone so the next load is clean.
  ExecuteOnFile("INSERT INTO operations VALUES (4, x'ffffffff')");
  ASSERT_EQ(store()->GetOperationCount(&count), plenko::ds::SUCCESS);
  EXPECT_EQ(count, 2);
  for (int load = 0; load < 2; ++load) {
    SCOPED_TRACE(load);
    ids.clear();
    metrics_.codes.clear();
    store()->LoadOperationQueue([&](Status s, std::list<Operation> operations) {
      EXPECT_EQ(s, plenko::ds::SUCCESS);
      for (const Operation& op : operations) ids.push_back(op.id());
    });
    EXPECT_THAT(ids, ElementsAre(2, 9));
    EXPECT_EQ(metrics_.codes.size(), load == 0 ? 1u : 0u);
  }
}



// --- Local properties -------------------------------------------------------------------------

TEST_F(SqliteLocalStoreTest, MergeLetsTheItemsOwnPropertiesWinAndFollowsPinned) {
  Item stored = MakeItem("cloud-m", 7000);
  stored.clear_property();
  SetInt64LocalOnlyProperty("a", int64_t{1}, &stored);
  SetBoolLocalOnlyProperty("pinned", true, &stored);
  SetStringLocalOnlyProperty("local-title", "m", &stored);
  ASSERT_EQ(Persist(stored), plenko::ds::SUCCESS);
  Item item;
  item.set_id("cloud-m");
  item.set_stable_id(7000);
  SetInt64LocalOnlyProperty("a", int64_t{2}, &item);
  ASSERT_EQ(store()->MergeLocalProperties(&item), plenko::ds::SUCCESS);
  std::vector<std::string> keys;
  for (const auto& property : item.property()) keys.push_back(property.key());
  EXPECT_THAT(keys, ElementsAre("a", "local-title", "pinned"));
  EXPECT_EQ(item.property(0).int64_value(), 2);
  EXPECT_TRUE(item.offline_data().pinned());
  EXPECT_TRUE(item.offline_data().available_offline());

  plenko::ds::LocalOnlyProperty property;
  ASSERT_EQ(store()->GetLocalProperty(7000, "pinned", &property), plenko::ds::SUCCESS);
  EXPECT_TRUE(property.bool_value());
  EXPECT_EQ(store()->GetLocalProperty(7000, "absent", &property),
            plenko::ds::UNAVAILABLE_RESOURCE);
  ExecuteOnFile("UPDATE item_properties SET value_type = 7 WHERE key = 'a'");
  Item untouched = item;
  EXPECT_EQ(store()->MergeLocalProperties(&untouched), plenko::ds::INVALID_ARGUMENT);
  EXPECT_TRUE(ItemsEqual(untouched, item));
  Item no_stable_id;
  no_stable_id.set_id("x");
  EXPECT_EQ(store()->MergeLocalProperties(&no_stable_id), plenko::ds::MISSING_STABLE_ID);
}

TEST_F(SqliteLocalStoreTest, CorpusPropertiesStayAwayFromTheStoresOwnKeys) {
  plenko::ds::LocalOnlyProperty property;
  property.set_key("root_id");
  property.set_string_value("x");
  store()->PersistCorpusLocalProperty(
      property, [](Status s) { EXPECT_EQ(s, plenko::ds::INVALID_ARGUMENT); });
  store()->GetCorpusLocalProperty("root_id", [](Status s, plenko::ds::LocalOnlyProperty) {
    EXPECT_EQ(s, plenko::ds::INVALID_ARGUMENT);
  });
  store()->GetCorpusLocalProperty("theme", [](Status s, plenko::ds::LocalOnlyProperty) {
    EXPECT_EQ(s, plenko::ds::UNAVAILABLE_RESOURCE);
  });
  property.set_key("theme");
  store()->PersistCorpusLocalProperty(property,
                                      [](Status s) { EXPECT_EQ(s, plenko::ds::SUCCESS); });
  store()->GetCorpusLocalProperty("theme", [](Status s, plenko::ds::LocalOnlyProperty read) {
    EXPECT_EQ(s, plenko::ds::SUCCESS);
    EXPECT_EQ(read.string_value(), "x");
  });
  ExecuteOnFile("UPDATE properties SET value = x'ff' WHERE property = 'theme'");
  store()->GetCorpusLocalProperty("theme", [](Status s, plenko::ds::LocalOnlyProperty) {
    EXPECT_EQ(s, plenko::ds::PROTO_DESERIALIZATION_ERROR);
  });
}


TEST_F(SqliteLocalStoreTest, KeyMigrationPrefixesForeignKeysOnceAndTreatsThePrefixAsBytes) {
  Item item = MakeItem("cloud-k", 7100);
  SetBoolLocalOnlyProperty("pinned", true, &item);
  SetStringLocalOnlyProperty("app-key", "v", &item);
  SetStringLocalOnlyProperty("X_%app-old", "p", &item);  // already carries the prefix
  SetStringLocalOnlyProperty("x_%APP-other", "q", &item);  // LIKE would take it as prefixed
  SetStringLocalOnlyProperty("tmp-1", "gone", &item);
  ASSERT_EQ(Persist(item), plenko::ds::SUCCESS);
  plenko::ds::LocalPropertyMigrateRequest request;
  request.set_corpus_property("migrated-v1");
  request.set_prefix("X_%");
  request.add_remove("tmp-%");
  ASSERT_EQ(store()->MigrateLocalPropertyKeys(request), plenko::ds::SUCCESS);
  Item read;
  ASSERT_EQ(store()->GetItemByStableId(7100, &read), plenko::ds::SUCCESS);
  std::vector<std::string> keys;
  for (const auto& property : read.property()) keys.push_back(property.key());
  EXPECT_THAT(keys, UnorderedElementsAre("local-title", "pinned", "X_%app-key", "X_%app-old",
                                         "X_%x_%APP-other"));
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM item_properties WHERE item_stable_id = 7100"), 5);
  EXPECT_EQ(store()->MigrateLocalPropertyKeys(request), plenko::ds::NO_OP);
  request.set_corpus_property("largest_change_id");
  EXPECT_EQ(store()->MigrateLocalPropertyKeys(request), plenko::ds::INVALID_ARGUMENT);
}


// --- Workspaces ------------------------------------------------------------------------------

TEST_F(SqliteLocalStoreTest, WorkspacesGetStableIdsAndAreListedFoundAndDeleted) {
  LocalDataSource::WorkspaceChanges changes;
  for (const char* id : {"w-b", "w-a"}) {
    auto change = std::make_unique<plenko::ds::WorkspaceChange>();
    change->mutable_workspace()->set_id(id);
    change->mutable_workspace()->set_title(id == std::string("w-a") ? "Alpha" : "Beta");
    change->mutable_workspace()->set_state(plenko::ds::Workspace::ACTIVE);
    change->set_workspace_id(id);
    changes.push_back(std::move(change));
  }
  store()->MergeStableIdsIntoWorkspaceCloudChanges(
      std::move(changes), [&](Status s, LocalDataSource::WorkspaceChanges merged) {
        ASSERT_EQ(s, plenko::ds::SUCCESS);
        for (const auto& change : merged) {
          EXPECT_GT(change->workspace().stable_id(), kMinimumCounterForIncrement);
          EXPECT_EQ(change->workspace_stable_id(), change->workspace().stable_id());
          EXPECT_EQ(store()->PersistWorkspace(change->workspace()), plenko::ds::SUCCESS);
        }
        changes = std::move(merged);
      });
  plenko::ds::WorkspaceQueryRequest list;
  list.mutable_sort_spec()->set_type(plenko::ds::WorkspaceSortSpec::TITLE);
  store()->ListWorkspaces(list, [](std::unique_ptr<plenko::ds::WorkspaceQueryResponse> r) {
    EXPECT_EQ(r->status(), plenko::ds::SUCCESS);
    ASSERT_EQ(r->workspace_size(), 2);
    EXPECT_EQ(r->workspace(0).title(), "Alpha");
  });
  list.set_state(plenko::ds::Workspace::ARCHIVED);
  store()->ListWorkspaces(list, [](std::unique_ptr<plenko::ds::WorkspaceQueryResponse> r) {
    EXPECT_EQ(r->workspace_size(), 0);
  });
  plenko::ds::WorkspaceFindByIdsRequest find;
  find.add_id("w-a");
  find.add_id("w-missing");
  store()->ListWorkspacesByIds(find, [](std::unique_ptr<plenko::ds::WorkspaceFindByIdsResponse> r) {
    EXPECT_EQ(r->status(), plenko::ds::PARTIAL_RESULTS);
    EXPECT_EQ(r->workspace().count("w-a"), 1u);
  });
  const int64_t stable_id = changes.front()->workspace().stable_id();
  find.add_stable_id(stable_id);
  store()->ListWorkspacesByIds(find, [](std::unique_ptr<plenko::ds::WorkspaceFindByIdsResponse> r) {
    EXPECT_EQ(r->status(), plenko::ds::INVALID_ARGUMENT);
  });
  ASSERT_EQ(store()->DeleteWorkspace(stable_id), plenko::ds::SUCCESS);
  ASSERT_EQ(store()->DeleteWorkspace(stable_id), plenko::ds::SUCCESS);
  plenko::ds::Workspace read;
  EXPECT_EQ(store()->GetWorkspaceByStableId(stable_id, &read), plenko::ds::UNAVAILABLE_RESOURCE);
  // The stable id stays mapped: the same workspace id keeps its stable id.
  EXPECT_THAT(Merge({"w-b"}), ElementsAre(stable_id));
}

// --- Local file-system queries ----------------------------------------------------------------

// A folder "p" (stable id 5000) holding "a.txt", "A.TXT", a trashed "t.txt" and a tombstone.
class SqliteLocalStoreFsTest : public SqliteLocalStoreTest {
 protected:
  void SetUp() override {
    SqliteLocalStoreTest::SetUp();
    ASSERT_EQ(Persist(Titled(MakeItem("p", 5000, {}, kFolderMimeType), "p")), plenko::ds::SUCCESS);
    ASSERT_EQ(Persist(Titled(MakeItem("a1", 5001, {{"p", 5000}}), "a.txt")), plenko::ds::SUCCESS);
    ASSERT_EQ(Persist(Titled(MakeItem("a2", 5002, {{"p", 5000}}), "A.TXT")), plenko::ds::SUCCESS);
    Item trashed = Titled(MakeItem("t", 5003, {{"p", 5000}}), "t.txt");
    trashed.set_trashed(true);
    ASSERT_EQ(Persist(trashed), plenko::ds::SUCCESS);
    Item tomb = Titled(MakeItem("g", 5004, {{"p", 5000}}), "g.txt");
    tomb.set_is_tombstone(true);
    ASSERT_EQ(Persist(tomb), plenko::ds::SUCCESS);
  }

  static Item Titled(Item item, const std::string& local_title) {
    SetStringLocalOnlyProperty(GetLocalPropertyKeyName(LocalPropertyKey::LOCAL_TITLE), local_title,
                               &item);
    return item;
  }

  std::pair<Status, std::vector<std::string>> Run(const plenko::ds::PlenkoFSQuery& query) {
    std::pair<Status, std::vector<std::string>> answer{plenko::ds::UNKNOWN_STATUS, {}};
    store()->RunLocalFSQuery(query, [&](Status s, std::shared_ptr<const std::vector<Item>> items) {
      answer.first = s;
      for (const Item& item : *items) answer.second.push_back(item.id());
    });
    return answer;
  }
};

TEST_F(SqliteLocalStoreFsTest, QueriesByStableIdParentAndTitle) {
  using Ids = std::vector<std::string>;
  struct Case {
    const char* name;
    std::string text;  // PlenkoFSQuery in text form
    Status expected;
    Ids ids;
  };
  const Case cases[] = {
      {"stable id", "item_stable_id: 5003", plenko::ds::SUCCESS, {"t"}},
      {"tombstone by stable id", "item_stable_id: 5004", plenko::ds::UNAVAILABLE_RESOURCE, {}},
      {"children leave out trashed and tombstones", "parent_stable_id: 5000", plenko::ds::SUCCESS,
       {"a1", "a2"}},
      {"children with trashed", "parent_stable_id: 5000 return_trashed_items: true",
       plenko::ds::SUCCESS, {"a1", "a2", "t"}},
      {"one child by title", "parent_stable_id: 5000 child_local_title: 'A.txt'",
       plenko::ds::SUCCESS, {"a1"}},
      {"no child by title", "parent_stable_id: 5000 child_local_title: 'b.txt'",
       plenko::ds::UNAVAILABLE_RESOURCE, {}},
      {"empty folder", "parent_stable_id: 5001", plenko::ds::SUCCESS, {}},
      {"by local property", "local_property { key: 'local-title' string_value: 't.txt' }",
       plenko::ds::SUCCESS, {"t"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plenko::ds::PlenkoFSQuery query;
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(c.text, &query));
    auto [status, ids] = Run(query);
    EXPECT_EQ(status, c.expected);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, c.ids);
  }
  Item child;
  ASSERT_EQ(store()->GetItemByParentStableIdAndLocalTitle(5000, "a.TXT", &child),
            plenko::ds::SUCCESS);
  EXPECT_TRUE(child.id() == "a1" || child.id() == "a2");
}

TEST_F(SqliteLocalStoreFsTest, NameClashesIgnoreTheItemItselfTrashedItemsAndTombstones) {
  struct Case {
    const char* name;
    int64_t ignore;
    std::string title;
    std::vector<int64_t> parents;
    bool exists;
  };
  ASSERT_EQ(Persist(Titled(MakeItem("u", 5005, {{"p", 5000}}), "u.txt")), plenko::ds::SUCCESS);
  const Case cases[] = {
      {"taken", 0, "a.txt", {5000}, true},
      {"taken under the second parent", 0, "a.txt", {4999, 5000}, true},
      {"by another item in other case", 5001, "a.txt", {5000}, true},
      {"only by the item itself", 5005, "U.txt", {5000}, false},
      {"trashed", 0, "t.txt", {5000}, false},
      {"tombstone", 0, "g.txt", {5000}, false},
      {"no parents", 0, "a.txt", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool exists = !c.exists;
    ASSERT_EQ(store()->CheckLocalFileNameExists(c.ignore, c.title, c.parents, &exists),
              plenko::ds::SUCCESS);
    EXPECT_EQ(exists, c.exists);
  }
}

TEST_F(SqliteLocalStoreFsTest, SharedStoreRootByTitleFollowsTheCaseRule) {
  Item root = Titled(MakeItem("tp", 6000, {}, kFolderMimeType), "Team");
  root.set_team_plenko_id("tp");
  root.set_team_plenko_stable_id(6000);
  ASSERT_EQ(Persist(root), plenko::ds::SUCCESS);
  Item hidden = Titled(MakeItem("tp2", 6001, {}, kFolderMimeType), "Team");
  hidden.set_team_plenko_id("tp2");
  hidden.set_team_plenko_stable_id(6001);
  hidden.mutable_team_plenko_root_data()->set_hidden(true);
  ASSERT_EQ(Persist(hidden), plenko::ds::SUCCESS);
  plenko::ds::PlenkoFSQuery query;
  query.set_child_local_title("team");
  EXPECT_EQ(Run(query), std::make_pair(plenko::ds::SUCCESS, std::vector<std::string>{"tp"}));
  platform_delegate_->case_sensitive = true;
  EXPECT_EQ(Run(query).first, plenko::ds::UNAVAILABLE_RESOURCE);
}

TEST_F(SqliteLocalStoreFsTest, ChildTitlesAndSubscriptionItems) {
  absl::flat_hash_map<int64_t, absl::flat_hash_set<std::string>> titles;
  ASSERT_EQ(store()->GetAllLocalTitlesByParent(&titles), plenko::ds::SUCCESS);
  EXPECT_THAT(titles[5000], UnorderedElementsAre("a.txt", "A.TXT", "t.txt", "g.txt"));
  std::vector<std::unique_ptr<Item>> items;
  ASSERT_EQ(store()->GetItemsForSubscriptionTask(&items), plenko::ds::SUCCESS);
  // Every live unsubscribed item outside the shared stores; the tombstone never.
  std::vector<std::string> ids;
  for (const auto& item : items) ids.push_back(item->id());
  EXPECT_THAT(ids, UnorderedElementsAre("p", "a1", "a2", "t"));
  absl::flat_hash_set<int64_t> with_title;
  store()->GetStableIdsByLocalPropertyKey("local-title",
                                          [&](Status s, absl::flat_hash_set<int64_t> found) {
                                            EXPECT_EQ(s, plenko::ds::SUCCESS);
                                            with_title = std::move(found);
                                          });
  EXPECT_EQ(with_title.size(), 5u);
}


// --- Paged queries and the fence ---------------------------------------------------------------

class PagedQueryTest : public SqliteLocalStoreTest {
 public:
  static constexpr int64_t kFolder = 3000;

  // A subscribed folder under the root with `count` files; every third pair of files shares a
  // title, so that paging has ties to get through.
  void SetUpFolder(int count) {
    const int64_t root = SetUpRoot();
    Item folder = MakeItem("folder", kFolder, {{"root-id", root}}, kFolderMimeType);
    folder.set_subscribed(true);
    ASSERT_EQ(Persist(folder), plenko::ds::SUCCESS);
    for (int i = 0; i < count; ++i) {
      Item child = MakeItem(absl::StrCat("c", i), kFolder + 1 + i, {{"folder", kFolder}});
      child.set_title(absl::StrCat("t", i / 3 * 3 + (i % 3 == 2 ? 1 : 0)));
      ASSERT_EQ(Persist(child), plenko::ds::SUCCESS);
    }
  }

  static plenko::ds::ItemQueryRequest ChildrenQuery(bool sorted = true) {
    plenko::ds::ItemQueryRequest request;
    auto* parent = request.add_parent();
    parent->set_value("folder");
    if (sorted) {
      request.mutable_sort()->set_type(plenko::ds::SortSpec::TITLE);
      request.mutable_sort()->set_direction(plenko::ds::SortSpec::ASCENDING);
    }
    return request;
  }

  std::unique_ptr<plenko::ds::ItemQueryResponse> Page(const plenko::ds::ItemQueryRequest& request,
                                                      const std::string& token = "",
                                                      int32_t page_size = 10) {
    plenko::ds::ItemQueryWithOptions with_options;
    *with_options.mutable_request() = request;
    with_options.set_continuation_token(token);
    LocalQueryOptions options;
    options.page_size = page_size;
    options.use_id_sort = true;
    std::unique_ptr<plenko::ds::ItemQueryResponse> result;
    int calls = 0;
    store()->PagedQuery(options, with_options,
                        [&](std::unique_ptr<plenko::ds::ItemQueryResponse> response) {
                          result = std::move(response);
                          ++calls;
                        });
    EXPECT_EQ(calls, 1);
    return result;
  }

  Status Store(const plenko::ds::ItemQueryRequest& request, bool complete, int32_t size,
               int32_t reset_counter = -1) {
    Status status = plenko::ds::UNKNOWN_STATUS;
    store()->StoreQuery(request, complete, size, reset_counter, [&](Status s) { status = s; });
    return status;
  }

  void SetCacheType(CachedCorpusType type) {
    store()->SetCacheType(type, [](Status s) { EXPECT_EQ(s, plenko::ds::SUCCESS); });
  }
};

TEST_F(PagedQueryTest, PagesVisitEveryMatchOnceInTitleOrder) {
  SetUpFolder(23);
  SetCacheType(FULL);
  std::vector<std::string> seen;
  std::string token;
  int pages = 0;
  for (;;) {
    auto response = Page(ChildrenQuery(), token, 5);
    ASSERT_NE(response, nullptr);
    ASSERT_EQ(response->status(), plenko::ds::SUCCESS) << response->error_message();
    EXPECT_EQ(response->unfenced_results_count(), 0);
    EXPECT_EQ(response->results_source(), plenko::ds::LOCAL_STORE);
    for (const Item& item : response->item()) {
      seen.push_back(item.id());
    }
    ++pages;
    ASSERT_LE(pages, 10);
    if (!response->has_more_data()) {
      EXPECT_FALSE(response->has_continuation_token());
      break;
    }
    ASSERT_FALSE(response->continuation_token().empty());
    EXPECT_EQ(response->item_size(), 5);
    token = response->continuation_token();
  }
  EXPECT_EQ(pages, 5);
  std::vector<std::string> expected;
  for (int i = 0; i < 23; ++i) expected.push_back(absl::StrCat("c", i));
  std::vector<std::string> sorted_seen = seen;
  std::sort(sorted_seen.begin(), sorted_seen.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sorted_seen, expected);  // every child once: no repeats, no gaps
  // Paging keeps the order of the whole result read in one page.
  auto whole = Page(ChildrenQuery(), "", std::numeric_limits<int32_t>::max());
  ASSERT_EQ(whole->status(), plenko::ds::SUCCESS);
  EXPECT_FALSE(whole->has_more_data());
  std::vector<std::string> whole_ids;
  for (const Item& item : whole->item()) whole_ids.push_back(item.id());
  EXPECT_EQ(seen, whole_ids);

  // A page size that divides the count ends with an empty last page without a token.
  token.clear();
  int items = 0;
  for (int i = 0; i < 10; ++i) {
    auto response = Page(ChildrenQuery(), token, 23);
    items += response->item_size();
    if (!response->has_more_data()) {
      EXPECT_EQ(response->status(), plenko::ds::SUCCESS);
      EXPECT_FALSE(response->has_continuation_token());
      break;
    }
    token = response->continuation_token();
  }
  EXPECT_EQ(items, 23);
}

TEST_F(PagedQueryTest, DamagedForgedOrSpentTokensAreRefused) {
  SetUpFolder(3);
  SetCacheType(FULL);
  auto first = Page(ChildrenQuery(), "", 1);
  ASSERT_TRUE(first->has_more_data());
  SqliteQueryState good;
  ASSERT_EQ(DecodeContinuationToken(first->continuation_token(), &good), plenko::ds::SUCCESS);

  struct Case {
    const char* name;
    std::function<void(SqliteQueryState*)> forge;
  };
  const std::vector<Case> cases = {
      {"zero page size", [](SqliteQueryState* s) { s->set_page_size(0); }},
      {"page size beyond int32", [](SqliteQueryState* s) { s->set_page_size(1LL << 32); }},
      {"negative count", [](SqliteQueryState* s) { s->set_item_count(-4); }},
      {"negative limit", [](SqliteQueryState* s) { s->set_query_limit(-1); }},
      {"completed query", [](SqliteQueryState* s) { s->set_query_completed(true); }},
      {"failed query", [](SqliteQueryState* s) { s->set_status(plenko::ds::PARTIAL_RESULTS); }},
      {"query the store cannot run",
       [](SqliteQueryState* s) { s->mutable_query()->add_owner()->set_value("someone"); }},
  };
  std::vector<std::string> tokens = {"not base64!", first->continuation_token() + "A",
                                     "AAAA"};
  for (const Case& c : cases) {
    SqliteQueryState forged = good;
    c.forge(&forged);
    tokens.push_back(EncodeContinuationToken(forged));
  }
  for (size_t i = 0; i < tokens.size(); ++i) {
    SCOPED_TRACE(i < 3 ? tokens[i] : cases[i - 3].name);
    auto response = Page(ChildrenQuery(), tokens[i], 1);
    EXPECT_EQ(response->status(), plenko::ds::INVALID_ARGUMENT);
    EXPECT_EQ(response->error_message(), "Invalid continuation token.");
    EXPECT_FALSE(response->has_more_data());
    EXPECT_EQ(response->item_size(), 0);
  }
  // The genuine token still works.
  EXPECT_EQ(Page(ChildrenQuery(), first->continuation_token(), 1)->status(), plenko::ds::SUCCESS);
}

TEST_F(PagedQueryTest, QueryLeavingADefaultedRequiredFieldUnsetPagesToTheEnd) {
  SetUpFolder(5);
  SetCacheType(FULL);
  plenko::ds::ItemQueryRequest request = ChildrenQuery(false);
  request.mutable_sort()->set_type(plenko::ds::SortSpec::TITLE);  // no direction
  std::vector<std::string> seen;
  std::string token;
  for (int page = 0; page < 5; ++page) {
    auto response = Page(request, token, 2);
    ASSERT_EQ(response->status(), plenko::ds::SUCCESS) << response->error_message();
    for (const Item& item : response->item()) seen.push_back(item.id());
    if (!response->has_more_data()) break;
    token = response->continuation_token();
  }
  auto whole = Page(ChildrenQuery(), "", std::numeric_limits<int32_t>::max());
  std::vector<std::string> expected;
  for (const Item& item : whole->item()) expected.push_back(item.id());
  EXPECT_EQ(seen, expected);
}

TEST_F(PagedQueryTest, FenceLimitsWhatTheLocalCopyVouchesFor) {
  struct Case {
    const char* name;
    std::function<void(PagedQueryTest*)> stored;
    Status status;
    int unfenced;
  };
  const std::vector<Case> cases = {
      {"nothing stored", [](PagedQueryTest*) {}, plenko::ds::PARTIAL_RESULTS, 5},
      {"first three", [](PagedQueryTest* t) { t->Store(ChildrenQuery(), false, 3); },
       plenko::ds::PARTIAL_RESULTS, 2},
      {"complete, stored with its sort",
       [](PagedQueryTest* t) { EXPECT_EQ(t->Store(ChildrenQuery(), true, 5), plenko::ds::SUCCESS); },
       plenko::ds::SUCCESS, 0},
      {"sorted incomplete, sortless complete",
       [](PagedQueryTest* t) {
         t->Store(ChildrenQuery(false), true, 5);
         t->Store(ChildrenQuery(), false, 2);
       },
       plenko::ds::SUCCESS, 0},
      {"sorted and sortless incomplete",
       [](PagedQueryTest* t) {
         t->Store(ChildrenQuery(false), false, 4);
         t->Store(ChildrenQuery(), false, 2);
       },
       plenko::ds::PARTIAL_RESULTS, 1},
      {"complete after a reset", [](PagedQueryTest* t) { t->Store(ChildrenQuery(), true, 5, 7); },
       plenko::ds::PARTIAL_RESULTS, 0},
  };
  SetUpFolder(5);
  SetCacheType(FENCE_ONLY);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExecuteOnFile("DELETE FROM queries");
    c.stored(this);
    auto response = Page(ChildrenQuery());
    EXPECT_EQ(response->status(), c.status);
    EXPECT_EQ(response->unfenced_results_count(), c.unfenced);
    EXPECT_EQ(response->item_size(), 5);
    EXPECT_FALSE(response->has_more_data());
    EXPECT_FALSE(response->has_continuation_token());
  }
}

TEST_F(PagedQueryTest, StoredCompleteQueryKeepsOnlyItsSortlessRow) {
  SetUpFolder(2);
  int64_t resets = -1;
  store()->GetResetCounter([&](Status s, int64_t count) {
    EXPECT_EQ(s, plenko::ds::SUCCESS);
    resets = count;
  });
  EXPECT_EQ(resets, 0);
  ASSERT_EQ(Store(ChildrenQuery(), false, 1, 0), plenko::ds::SUCCESS);
  ASSERT_EQ(Store(ChildrenQuery(), true, 2), plenko::ds::SUCCESS);
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM queries"), 1);
  EXPECT_EQ(CountRows("SELECT complete FROM queries"), 1);
  // A reset since the query started makes it incomplete.
  ASSERT_EQ(Store(ChildrenQuery(false), true, 2, 3), plenko::ds::SUCCESS);
  EXPECT_EQ(CountRows("SELECT complete FROM queries"), 0);
  // Requests that differ only in what the hash ignores share one row.
  plenko::ds::ItemQueryRequest other = ChildrenQuery(false);
  other.set_limit(7);
  other.add_field(plenko::ds::TITLE);
  ASSERT_EQ(Store(other, false, 9), plenko::ds::SUCCESS);
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM queries"), 1);
  EXPECT_EQ(CountRows("SELECT size FROM queries"), 9);
}

TEST_F(PagedQueryTest, QueryByStableIdAndUnsupportedQueries) {
  SetUpFolder(1);
  Item tomb = MakeItem("tomb", 3900, {{"folder", kFolder}});
  tomb.set_is_tombstone(true);
  ASSERT_EQ(Persist(tomb), plenko::ds::SUCCESS);

  plenko::ds::ItemQueryRequest by_id;
  by_id.set_stable_id(kFolder + 1);
  auto found = Page(by_id);
  EXPECT_EQ(found->status(), plenko::ds::SUCCESS);
  ASSERT_EQ(found->item_size(), 1);
  EXPECT_EQ(found->item(0).id(), "c0");
  EXPECT_FALSE(found->has_more_data());

  by_id.set_stable_id(3900);
  auto tombstone = Page(by_id);
  EXPECT_EQ(tombstone->status(), plenko::ds::PARTIAL_RESULTS);
  EXPECT_EQ(tombstone->item_size(), 0);
  EXPECT_FALSE(tombstone->has_more_data());

  by_id.set_stable_id(98765);
  auto missing = Page(by_id);
  EXPECT_EQ(missing->status(), plenko::ds::UNAVAILABLE_RESOURCE);
  EXPECT_TRUE(missing->has_more_data());
  EXPECT_FALSE(missing->has_continuation_token());

  plenko::ds::ItemQueryRequest full_text = ChildrenQuery();
  full_text.add_full_text();
  EXPECT_EQ(Page(full_text)->error_message(), "unsupported query field");
  plenko::ds::ItemQueryRequest owner = ChildrenQuery();
  owner.add_owner()->set_value("someone@example.com");
  auto unsupported = Page(owner);
  EXPECT_EQ(unsupported->status(), plenko::ds::UNSUPPORTED);
  EXPECT_EQ(unsupported->error_message(), "fields not in items table");
  owner.mutable_owner(0)->set_value("me");
  EXPECT_NE(Page(owner)->status(), plenko::ds::UNSUPPORTED);

  EXPECT_EQ(Page(ChildrenQuery(), "", 0)->status(), plenko::ds::INVALID_ARGUMENT);
  plenko::ds::ItemQueryRequest unknown_parent = ChildrenQuery();
  unknown_parent.mutable_parent(0)->set_value("no-such-folder");
  auto failed = Page(unknown_parent);
  EXPECT_EQ(failed->error_message(), "Failed to fill stable ids in for query.");
  EXPECT_TRUE(failed->has_more_data());
}

}  // namespace
}  // namespace ombrel
