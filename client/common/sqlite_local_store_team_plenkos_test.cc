// Shared stores and the store reset of the SQLite item store.

#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "client/common/item_util.h"
#include "client/common/sqlite_local_store.h"
#include "client/common/sqlite_local_store_test_fixture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

using plenko::ds::Item;
using plenko::ds::Status;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

std::string Key(LocalPropertyKey key) { return GetLocalPropertyKeyName(key); }

class TeamPlenkoTest : public testing_sqlite::SqliteLocalStoreTest {
 protected:
  // A shared-store root named `title` (also its local title).
  static Item MakeRoot(const std::string& id, int64_t stable_id, const std::string& title,
                       int64_t last_used = 0) {
    Item root = MakeItem(id, stable_id, {}, kFolderMimeType);
    root.set_title(title);
    root.set_team_plenko_id(id);
    root.set_team_plenko_stable_id(stable_id);
    SetStringLocalOnlyProperty(Key(LocalPropertyKey::LOCAL_TITLE), title, &root);
    if (last_used != 0) {
      SetInt64LocalOnlyProperty(Key(LocalPropertyKey::TP_LAST_USED), last_used, &root);
    }
    return root;
  }

  // An item inside the shared store of `root`, directly under it.
  static Item MakeMember(const std::string& id, int64_t stable_id, const Item& root,
                         bool subscribed = false) {
    Item item = MakeItem(id, stable_id, {{root.id(), root.stable_id()}});
    item.set_team_plenko_id(root.id());
    item.set_team_plenko_stable_id(root.stable_id());
    item.set_subscribed(subscribed);
    SetBoolLocalOnlyProperty(Key(LocalPropertyKey::FOLDER_QUERIED), true, &item);
    return item;
  }

  std::unique_ptr<plenko::ds::ItemQueryResponse> List(
      const plenko::ds::TeamPlenkoQueryRequest& request = {}) {
    std::unique_ptr<plenko::ds::ItemQueryResponse> answer;
    store()->ListTeamPlenkos(request, [&](std::unique_ptr<plenko::ds::ItemQueryResponse> r) {
      answer = std::move(r);
    });
    return answer;
  }

  std::pair<Status, std::vector<LocalDataSource::LastUsedTeamPlenko>> Recent(
      LocalDataSource* source, size_t count) {
    std::pair<Status, std::vector<LocalDataSource::LastUsedTeamPlenko>> answer{
        plenko::ds::UNKNOWN_STATUS, {}};
    source->ListTeamPlenkoIdsByMostRecentlyUsed(
        count, [&](Status s, std::vector<LocalDataSource::LastUsedTeamPlenko> list) {
          answer = {s, std::move(list)};
        });
    return answer;
  }

  std::vector<int64_t> RecentIds(size_t count = 100) {
    std::vector<int64_t> ids;
    for (const auto& entry : Recent(store(), count).second) ids.push_back(entry.stable_id);
    return ids;
  }

  const plenko::ds::LocalOnlyProperty* StoredProperty(int64_t stable_id, LocalPropertyKey key) {
    stored_ = Item();
    EXPECT_EQ(store()->GetItemByStableId(stable_id, &stored_), plenko::ds::SUCCESS);
    return FindLocalOnlyProperty(Key(key), stored_);
  }

  std::pair<Status, std::vector<std::unique_ptr<plenko::ds::ItemChange>>> ResetShared(
      const LocalDataSource::SharedPlenkosResetOptions& options) {
    std::pair<Status, std::vector<std::unique_ptr<plenko::ds::ItemChange>>> answer;
    answer.first = plenko::ds::UNKNOWN_STATUS;
    int calls = 0;
    store()->ResetSharedPlenkos(
        options, [&](Status s, std::vector<std::unique_ptr<plenko::ds::ItemChange>> changes) {
          answer.first = s;
          answer.second = std::move(changes);
          ++calls;
        });
    EXPECT_EQ(calls, 1);
    return answer;
  }

  Status StoreQueryOf(const plenko::ds::ItemQueryRequest& request) {
    Status status = plenko::ds::UNKNOWN_STATUS;
    store()->StoreQuery(request, false, 3, -1, [&](Status s) { status = s; });
    return status;
  }

  Item stored_;
};

TEST_F(TeamPlenkoTest, ListingFollowsTheHiddenFilterAndTheCacheState) {
  EXPECT_EQ(List()->status(), plenko::ds::PARTIAL_RESULTS);
  EXPECT_EQ(List()->item_size(), 0);
  LocalDataSource::ItemList all;
  EXPECT_EQ(store()->GetAllTeamPlenkos(&all), plenko::ds::SUCCESS);
  EXPECT_THAT(all, IsEmpty());

  Item hidden = MakeRoot("tp-hidden", 9001, "Hidden");
  hidden.mutable_team_plenko_root_data()->set_hidden(true);
  Item shown = MakeRoot("tp-shown", 9002, "Shown");
  shown.mutable_team_plenko_root_data()->set_hidden(false);
  for (const Item& root : {hidden, shown, MakeRoot("tp-plain", 9003, "Plain")}) {
    ASSERT_EQ(Persist(root), plenko::ds::SUCCESS);
  }
  auto ids = [](const plenko::ds::ItemQueryResponse& response) {
    std::vector<std::string> out;
    for (const Item& item : response.item()) out.push_back(item.id());
    return out;
  };
  plenko::ds::TeamPlenkoQueryRequest request;
  EXPECT_THAT(ids(*List(request)), UnorderedElementsAre("tp-hidden", "tp-shown", "tp-plain"));
  request.set_hidden(true);
  EXPECT_THAT(ids(*List(request)), UnorderedElementsAre("tp-hidden", "tp-plain"));
  request.set_hidden(false);
  EXPECT_THAT(ids(*List(request)), UnorderedElementsAre("tp-shown", "tp-plain"));

  ASSERT_EQ(store()->SetTeamPlenkosCacheStateSync(kRootsCached), plenko::ds::SUCCESS);
  EXPECT_EQ(List()->status(), plenko::ds::SUCCESS);
  RootsCacheState state = kRootsNotCached;
  store()->GetTeamPlenkosCacheState([&](Status s, RootsCacheState value) {
    EXPECT_EQ(s, plenko::ds::SUCCESS);
    state = value;
  });
  EXPECT_EQ(state, kRootsCached);
  store()->SetTeamPlenkosCacheState(kRootsNotCached,
                                    [](Status s) { EXPECT_EQ(s, plenko::ds::SUCCESS); });
  EXPECT_EQ(List()->status(), plenko::ds::PARTIAL_RESULTS);
  // The complete list is not asked for here: every root, whatever the cache state.
  EXPECT_EQ(store()->GetAllTeamPlenkos(&all), plenko::ds::SUCCESS);
  EXPECT_EQ(all.size(), 3u);
}

TEST_F(TeamPlenkoTest, RecencyOrderKeepsSameNamedStoresApart) {
  // A clone made before either is opened shares the order.
  store_ = NewStore();
  std::unique_ptr<LocalDataSource> clone = store_->Clone();
  ASSERT_EQ(Init(store_.get()), plenko::ds::SUCCESS);
  ASSERT_EQ(Init(clone.get()), plenko::ds::SUCCESS);
  Item active = MakeRoot("tp-same-2", 9102, "Same");
  SetBoolLocalOnlyProperty(Key(LocalPropertyKey::TP_ACTIVE), true, &active);
  for (const Item& root : {MakeRoot("tp-same-1", 9101, "Same"), active,
                           MakeRoot("tp-zeta", 9103, "Zeta"), MakeRoot("tp-alpha", 9104, "Alpha"),
                           MakeRoot("tp-recent", 9105, "Recent", 7)}) {
    ASSERT_EQ(Persist(root), plenko::ds::SUCCESS);
  }
  // Largest stamp first, then titles in byte order; both stores named "Same" are listed.
  EXPECT_THAT(RecentIds(), ElementsAre(9105, 9104, 9101, 9102, 9103));
  auto [status, recent] = Recent(store(), 4);
  EXPECT_EQ(status, plenko::ds::SUCCESS);
  ASSERT_EQ(recent.size(), 4u);
  EXPECT_EQ(recent[3].id, "tp-same-2");
  EXPECT_TRUE(recent[3].active);
  EXPECT_FALSE(recent[2].active);
  EXPECT_THAT(Recent(store(), 0).second, IsEmpty());

  EXPECT_EQ(Recent(clone.get(), 1).second.at(0).stable_id, 9105);
}

TEST_F(TeamPlenkoTest, QueriesMarkTheirSharedStoreUsedAndActive) {
  SetUpRoot();
  const Item older = MakeRoot("tp-older", 9201, "Older", 3);
  const Item newer = MakeRoot("tp-newer", 9202, "Newer", 9);
  ASSERT_EQ(Persist(older), plenko::ds::SUCCESS);
  ASSERT_EQ(Persist(newer), plenko::ds::SUCCESS);
  ASSERT_EQ(Persist(MakeMember("member", 9203, older)), plenko::ds::SUCCESS);
  EXPECT_THAT(RecentIds(), ElementsAre(9202, 9201));

  plenko::ds::ItemQueryRequest request;
  request.add_parent()->set_value("tp-older");
  plenko::ds::ItemQueryWithOptions with_options;
  *with_options.mutable_request() = request;
  LocalQueryOptions options;
  options.page_size = 10;
  std::unique_ptr<plenko::ds::ItemQueryResponse> page;
  store()->PagedQuery(options, with_options,
                      [&](std::unique_ptr<plenko::ds::ItemQueryResponse> r) { page = std::move(r); });
  ASSERT_NE(page, nullptr);
  EXPECT_THAT(page->queried_team_plenko_stable_id(), ElementsAre(9201));
  EXPECT_THAT(RecentIds(), ElementsAre(9201, 9202));
  const plenko::ds::LocalOnlyProperty* stamp = StoredProperty(9201, LocalPropertyKey::TP_LAST_USED);
  ASSERT_NE(stamp, nullptr);
  EXPECT_EQ(stamp->int64_value(), 10);

  // Keeping a query's results makes the store active; a missing store is no failure.
  EXPECT_FALSE(Recent(store(), 1).second.at(0).active);
  ASSERT_EQ(StoreQueryOf(request), plenko::ds::SUCCESS);
  const plenko::ds::LocalOnlyProperty* active = StoredProperty(9201, LocalPropertyKey::TP_ACTIVE);
  ASSERT_NE(active, nullptr);
  EXPECT_TRUE(active->bool_value());
  EXPECT_TRUE(Recent(store(), 1).second.at(0).active);
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM teamplenko_query WHERE team_plenko_stable_id = 9201"),
            1);
  plenko::ds::ItemQueryRequest missing;
  missing.add_team_plenko_stable_id(9999);
  EXPECT_EQ(StoreQueryOf(missing), plenko::ds::SUCCESS);
}

TEST_F(TeamPlenkoTest, PropertyUpdatesGoToTheLinkedDataSourceWhileOneIsSet) {
  const Item root = MakeRoot("tp", 9301, "Shared");
  ASSERT_EQ(Persist(root), plenko::ds::SUCCESS);
  // The linked source is a store on a file of its own, so that its writes are told apart.
  auto linked = CreateSqliteLocalStore(dir_.Join("linked.db"), nullptr, nullptr, nullptr);
  ASSERT_EQ(Init(linked.get()), plenko::ds::SUCCESS);
  Item linked_root = root;
  ASSERT_EQ(linked->PersistItem(&linked_root, {true, true, true, true}), plenko::ds::SUCCESS);

  plenko::ds::LocalOnlyProperty change_id;
  change_id.set_key(Key(LocalPropertyKey::TP_CHANGE_ID));
  change_id.set_int64_value(77);
  auto update = [&](int64_t id) {
    Status status = plenko::ds::UNKNOWN_STATUS;
    store()->UpdateTeamPlenkoProperties({id}, {change_id}, [&](Status s) { status = s; });
    return status;
  };
  store()->SetLinkedDataSource(linked.get());
  ASSERT_EQ(update(9301), plenko::ds::SUCCESS);
  EXPECT_EQ(StoredProperty(9301, LocalPropertyKey::TP_CHANGE_ID)->int64_value(), 0);
  Item read;
  ASSERT_EQ(linked->GetItemByStableId(9301, &read), plenko::ds::SUCCESS);
  EXPECT_EQ(FindLocalOnlyProperty(Key(LocalPropertyKey::TP_CHANGE_ID), read)->int64_value(), 77);

  store()->SetLinkedDataSource(nullptr);
  ASSERT_EQ(update(9301), plenko::ds::SUCCESS);
  EXPECT_EQ(StoredProperty(9301, LocalPropertyKey::TP_CHANGE_ID)->int64_value(), 77);
  // A store that is not stored fails the whole update.
  EXPECT_EQ(update(9399), plenko::ds::UNAVAILABLE_RESOURCE);
}

TEST_F(TeamPlenkoTest, ResetDropsTheContentsOfTheChosenStoresOnly) {
  const Item reset = MakeRoot("tp-reset", 9401, "Reset");
  const Item other = MakeRoot("tp-other", 9402, "Other");
  Item active_reset = reset;
  SetBoolLocalOnlyProperty(Key(LocalPropertyKey::TP_ACTIVE), true, &active_reset);
  SetInt64LocalOnlyProperty(Key(LocalPropertyKey::TP_CHANGE_ID), 55, &active_reset);
  ASSERT_EQ(Persist(active_reset), plenko::ds::SUCCESS);
  ASSERT_EQ(Persist(other), plenko::ds::SUCCESS);
  for (const Item& item :
       {MakeMember("gone-1", 9411, reset), MakeMember("gone-2", 9412, reset),
        MakeMember("subscribed", 9413, reset, true), MakeMember("kept", 9414, reset),
        MakeMember("elsewhere", 9421, other)}) {
    ASSERT_EQ(Persist(item), plenko::ds::SUCCESS);
  }
  plenko::ds::ItemQueryRequest reset_query;
  reset_query.add_team_plenko_stable_id(9401);
  plenko::ds::ItemQueryRequest other_query;
  other_query.add_team_plenko_stable_id(9402);
  ASSERT_EQ(StoreQueryOf(reset_query), plenko::ds::SUCCESS);
  ASSERT_EQ(StoreQueryOf(other_query), plenko::ds::SUCCESS);
  ASSERT_EQ(RecentIds().size(), 2u);

  LocalDataSource::SharedPlenkosResetOptions options;
  options.team_plenko_stable_ids = {9401};
  options.stable_ids_to_keep = {9414, 9876};
  options.report_deleted_items = true;
  options.reset_properties = true;
  auto [status, changes] = ResetShared(options);
  EXPECT_EQ(status, plenko::ds::SUCCESS);
  std::vector<std::string> deleted;
  for (const auto& change : changes) {
    EXPECT_TRUE(change->deleted());
    EXPECT_EQ(change->stable_id(), change->item_id() == "gone-1" ? 9411 : 9412);
    deleted.push_back(change->item_id());
  }
  EXPECT_THAT(deleted, UnorderedElementsAre("gone-1", "gone-2"));

  Item read;
  EXPECT_EQ(store()->GetItemByStableId(9411, &read), plenko::ds::UNAVAILABLE_RESOURCE);
  EXPECT_EQ(store()->GetItemByStableId(9412, &read), plenko::ds::UNAVAILABLE_RESOURCE);
  for (int64_t survivor : {9401, 9402, 9413, 9414, 9421}) {
    EXPECT_EQ(store()->GetItemByStableId(survivor, &read), plenko::ds::SUCCESS) << survivor;
  }
  // The stored queries and "folder_queried" marks of the reset store are gone (a kept item keeps
  // what it carries), the other store's stay.
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM teamplenko_query"), 1);
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM queries"), 1);
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM item_properties WHERE key = 'folder_queried' AND "
                      "item_stable_id IN (9411, 9412, 9413)"),
            0);
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM item_properties WHERE key = 'folder_queried' AND "
                      "item_stable_id = 9421"),
            1);
  EXPECT_FALSE(StoredProperty(9401, LocalPropertyKey::TP_ACTIVE)->bool_value());
  EXPECT_EQ(StoredProperty(9401, LocalPropertyKey::TP_CHANGE_ID)->int64_value(), 0);
  EXPECT_EQ(StoredProperty(9401, LocalPropertyKey::TP_CACHE_TYPE)->int64_value(), 0);

  // Nothing chosen: only the recency list is emptied.
  auto [empty_status, no_changes] = ResetShared({{}, {}, true, true});
  EXPECT_EQ(empty_status, plenko::ds::SUCCESS);
  EXPECT_THAT(no_changes, IsEmpty());
}

TEST_F(TeamPlenkoTest, NameCheckIgnoresTheStoreItselfAndFollowsTheCaseChoice) {
  ASSERT_EQ(Persist(MakeRoot("tp-a", 9501, "Projects")), plenko::ds::SUCCESS);
  struct Case {
    int64_t ignore;
    const char* name;
    bool case_sensitive;
    bool exists;
  };
  for (const Case& c : {Case{0, "Projects", true, true}, Case{0, "PROJECTS", false, true},
                        Case{0, "PROJECTS", true, false}, Case{9501, "Projects", false, false},
                        Case{0, "Other", false, false}}) {
    SCOPED_TRACE(absl::StrCat(c.name, " ignoring ", c.ignore, c.case_sensitive ? " exact" : ""));
    bool exists = !c.exists;
    EXPECT_EQ(store()->CheckLocalTeamPlenkoNameExists(c.ignore, c.name, c.case_sensitive, &exists),
              plenko::ds::SUCCESS);
    EXPECT_EQ(exists, c.exists);
  }
}

// --- Reset ---------------------------------------------------------------------------------------

class ResetTest : public TeamPlenkoTest {
 protected:
  Status RunReset(LocalDataSource* source, LocalDataSource::ResetOptions options) {
    Status status = plenko::ds::UNKNOWN_STATUS;
    int calls = 0;
    source->Reset(std::move(options), [&](Status s) {
      status = s;
      ++calls;
    });
    EXPECT_EQ(calls, 1);
    return status;
  }

  int64_t ResetCount(LocalDataSource* source) {
    int64_t count = -1;
    source->GetResetCounter([&](Status, int64_t value) { count = value; });
    return count;
  }

  // A root folder, a shared store with one member, and two plain items with folder features.
  void Fill() {
    const int64_t root = SetUpRoot();
    ASSERT_EQ(Persist(MakeRoot("tp", 9601, "Shared")), plenko::ds::SUCCESS);
    ASSERT_EQ(Persist(MakeMember("member", 9602, MakeRoot("tp", 9601, "Shared"))),
              plenko::ds::SUCCESS);
    Item kept = MakeItem("kept", 9603, {{"root-id", root}}, kFolderMimeType);
    kept.add_folder_features("machineRoot");
    SetBoolLocalOnlyProperty(Key(LocalPropertyKey::FOLDER_QUERIED), true, &kept);
    ASSERT_EQ(Persist(kept), plenko::ds::SUCCESS);
    ASSERT_EQ(Persist(MakeItem("plain", 9604, {{"root-id", root}})), plenko::ds::SUCCESS);
    store()->SetLargestChangeId(123, [](Status s) { ASSERT_EQ(s, plenko::ds::SUCCESS); });
    store()->SetCacheType(FULL, [](Status s) { ASSERT_EQ(s, plenko::ds::SUCCESS); });
    ASSERT_EQ(store()->SetTeamPlenkosCacheStateSync(kRootsCached), plenko::ds::SUCCESS);
    ASSERT_EQ(store()->SetMachineRootsCacheState(kMachineRootsCached), plenko::ds::SUCCESS);
    ASSERT_EQ(store()->SetArbitrarySyncFoldersCacheState(kRootsCached), plenko::ds::SUCCESS);
    plenko::ds::ItemQueryRequest query;
    query.add_parent()->set_value("root-id");
    ASSERT_EQ(StoreQueryOf(query), plenko::ds::SUCCESS);
  }

  std::vector<int64_t> StoredIds() {
    std::vector<int64_t> ids;
    sql::Database db(DbPath(), sql::Database::Options(), nullptr, nullptr, nullptr);
    EXPECT_EQ(db.Initialize(nullptr).status(), plenko::ds::SUCCESS);
    sql::SelectStatement select =
        db.CreateSelectStatement("SELECT stable_id FROM items ORDER BY stable_id", "ids");
    sql::QueryResult result = select.Execute("ids");
    for (const sql::Row& row : result) ids.push_back(row.GetInt64(0));
    return ids;
  }
};

TEST_F(ResetTest, KeepsRootsAndChosenItemsAndForgetsEverythingElse) {
  Fill();
  ASSERT_EQ(RunReset(store(), {false, {9603, 424242}}), plenko::ds::SUCCESS);
  EXPECT_EQ(ResetCount(store()), 1);
  EXPECT_THAT(StoredIds(), ElementsAre(9601, 9603));
  Item kept;
  ASSERT_EQ(store()->GetItemByStableId(9603, &kept), plenko::ds::SUCCESS);
  EXPECT_FALSE(HasLocalOnlyProperty(Key(LocalPropertyKey::FOLDER_QUERIED), kept));
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM item_properties WHERE key = 'folder_queried'"), 0);
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM queries"), 0);
  // The kept item's features come back with it; the rest are forgotten.
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM folder_features"), 1);
  for (const char* key : {"teamplenko_cache", "machine_root_cache", "arbitrary_sync_folder_cache"}) {
    EXPECT_EQ(CountRows(absl::StrCat("SELECT value FROM properties WHERE property = '", key, "'")),
              0)
        << key;
  }
  int64_t change_id = -1;
  store()->GetLargestChangeId([&](Status, int64_t value) { change_id = value; });
  EXPECT_EQ(change_id, 0);
  EXPECT_EQ(CountRows("SELECT value FROM properties WHERE property = 'cache_type'"), FENCE_ONLY);
  // The stable-id mapping stays; the shared store is reset like any reset shared store.
  int64_t root = 0;
  EXPECT_EQ(store()->GetStableId("root", &root), plenko::ds::SUCCESS);
  EXPECT_FALSE(StoredProperty(9601, LocalPropertyKey::TP_ACTIVE)->bool_value());

  ASSERT_EQ(RunReset(store(), {}), plenko::ds::SUCCESS);
  EXPECT_EQ(ResetCount(store()), 2);
  EXPECT_THAT(StoredIds(), ElementsAre(9601));
}

TEST_F(ResetTest, DeleteAllItemsTakesTheRootsUnlessItemsAreKept) {
  Fill();
  ASSERT_EQ(RunReset(store(), {true, {9603}}), plenko::ds::SUCCESS);
  EXPECT_THAT(metrics_.codes, Contains(73363659u));
  EXPECT_THAT(StoredIds(), ElementsAre(9601, 9603));
  ASSERT_EQ(RunReset(store(), {true, {}}), plenko::ds::SUCCESS);
  EXPECT_THAT(StoredIds(), IsEmpty());
}

TEST_F(ResetTest, FailedResetStillCountsAndKeepsChangeIdWhenAsked) {
  options_.set_reset_zeroes_largest_change_id(false);
  Fill();
  ASSERT_EQ(RunReset(store(), {}), plenko::ds::SUCCESS);
  int64_t change_id = -1;
  store()->GetLargestChangeId([&](Status, int64_t value) { change_id = value; });
  EXPECT_EQ(change_id, 123);

  // A store without its main connection fails at once, yet the reset is counted.
  auto query_only = NewStore();
  ASSERT_EQ(query_only->SimpleInitForQueryingOnly(options_, &platform_), plenko::ds::SUCCESS);
  EXPECT_EQ(RunReset(query_only.get(), {}), plenko::ds::SQLITE_LOCAL_STORE_ERROR);
  EXPECT_EQ(ResetCount(query_only.get()), 1);
}

}  // namespace
}  // namespace ombrel
