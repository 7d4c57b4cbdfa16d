#include "client/common/sqlite_select_statement_builder.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "client/base/temp_dir_for_test.h"
#include "client/common/item_util.h"
#include "client/common/sqlite_store_schema.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

using plenko::ds::Item;
using plenko::ds::ItemQueryRequest;
using plenko::ds::SortSpec;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

constexpr int64_t kRoot = 1;

class SelectBuilderTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    ASSERT_EQ(sql::InitializeSqliteOnce(), plenko::ds::SUCCESS);
    db_ = std::make_unique<sql::Database>(dir_.Join("items.db"), sql::Database::Options(),
                                          nullptr, nullptr, nullptr);
    ASSERT_EQ(db_->Initialize(nullptr).status(), plenko::ds::SUCCESS);
    options::InitializeOptions options;
    options.set_schema_group(static_cast<options::SchemaGroup>(group()));
    ASSERT_EQ(InitializeItemDatabaseSchema(options, nullptr, db_.get(), nullptr, nullptr, nullptr,
                                           nullptr),
              plenko::ds::SUCCESS);
  }

  int group() const { return GetParam(); }
  bool fs() const { return group() == kSchemaGroupFs; }

  // Stores an item with the columns the builder reads; `title` is also the local title.
  Item Add(int64_t stable_id, const std::string& title, const std::string& mime_type,
           int64_t viewed = 0, int64_t created = 0, std::optional<int64_t> trashed_date = {}) {
    Item item;
    item.set_id(absl::StrCat("id", stable_id));
    item.set_stable_id(stable_id);
    item.set_title(title);
    item.set_mime_type(mime_type);
    item.set_last_viewed_by_me_date_millis(viewed);
    item.set_create_date_millis(created);
    item.add_parent_stable_id(kRoot);
    if (trashed_date) item.set_trashed_date_millis(*trashed_date);
    plenko::ds::LocalOnlyProperty* local_title = item.add_property();
    local_title->set_key("local-title");
    local_title->set_string_value(title);
    const std::string sql =
        fs() ? "INSERT INTO items (stable_id, id, proto, trashed, is_owner, mime_type, is_folder, "
               "viewed_by_me_date, is_tombstone, local_title, subscribed) VALUES "
               "(?1, ?2, ?3, 0, 1, ?4, ?5, ?6, 0, ?7, 1)"
             : "INSERT INTO items (stable_id, id, proto, trashed, starred, is_owner, mime_type, "
               "is_folder, title, explicitly_trashed, hidden, viewed_by_me_date, created_date, "
               "quota_bytes, plenko_space, app_data_folder_space, lumbra_space, "
               "mobrix_backup_space, is_tombstone, machine_root_folder, arbitrary_sync_folder, "
               "subscribed, trashed_date) VALUES (?1, ?2, ?3, 0, 0, 1, ?4, ?5, ?7, 0, 0, ?6, ?8, "
               "0, 1, 0, 0, 0, 0, 0, 0, 1, ?9)";
    sql::UpdateStatement insert = db_->CreateUpdateStatement(sql, "");
    EXPECT_TRUE(insert.BindInt64Param(stable_id, 1, ""));
    EXPECT_TRUE(insert.BindTextParam(item.id(), 2, ""));
    EXPECT_TRUE(insert.BindBlobParam(item.SerializePartialAsString(), 3, ""));
    EXPECT_TRUE(insert.BindTextParam(mime_type, 4, ""));
    EXPECT_TRUE(insert.BindBoolParam(mime_type == kFolderMimeType, 5, ""));
    EXPECT_TRUE(insert.BindInt64Param(viewed, 6, ""));
    EXPECT_TRUE(insert.BindTextParam(title, 7, ""));
    if (!fs()) {
      EXPECT_TRUE(insert.BindInt64Param(created, 8, ""));
      if (trashed_date) {
        EXPECT_TRUE(insert.BindInt64Param(*trashed_date, 9, ""));
      }
    }
    EXPECT_TRUE(insert.Execute(""));
    Exec(absl::StrCat("INSERT INTO stable_parents VALUES (", stable_id, ", ", kRoot,
                      fs() ? ", 0)" : ")"));
    return item;
  }

  // Adds `parent` as a further parent of `child`.
  void Link(int64_t child, int64_t parent) {
    Exec(absl::StrCat("INSERT INTO stable_parents VALUES (", child, ", ", parent,
                      fs() ? ", 0)" : ")"));
  }

  void Exec(const std::string& sql) { ASSERT_EQ(db_->ExecuteQuery(sql, ""), plenko::ds::SUCCESS); }

  void SetProperty(int64_t stable_id, const std::string& key, int value) {
    Exec(absl::StrCat("INSERT INTO item_properties VALUES (", stable_id, ", '", key, "', ", value,
                      ", 1)"));
  }

  // One page: the items after `start_after`, with the builder's status.
  std::vector<Item> Page(const ItemQueryRequest& query, int limit, const Item* start_after,
                         plenko::ds::Status* status = nullptr) {
    SqliteSelectStatementBuilder builder(query, group(), kRoot, false, fs(), false);
    std::string sql = builder.Build(limit, start_after);
    if (status != nullptr) *status = builder.status();
    std::vector<Item> items;
    if (builder.status() != plenko::ds::SUCCESS) return items;
    sql::SelectStatement select = db_->CreateSelectStatement(sql, "page");
    EXPECT_EQ(select.status(), plenko::ds::SUCCESS) << sql;
    EXPECT_TRUE(builder.BindParams(&select)) << sql;
    sql::QueryResult result = select.Execute("");
    for (const sql::Row& row : result) {
      Item item;
      EXPECT_TRUE(item.ParsePartialFromString(std::string(row.GetBlob(0))));
      items.push_back(item);
    }
    EXPECT_FALSE(result.failed()) << sql;
    return items;
  }

  std::vector<std::string> Ids(const ItemQueryRequest& query) {
    std::vector<std::string> ids;
    for (const Item& item : Page(query, 0, nullptr)) ids.push_back(item.id());
    return ids;
  }

  // Pages through the whole result two items at a time.
  std::vector<std::string> PagedIds(const ItemQueryRequest& query) {
    std::vector<std::string> ids;
    std::vector<Item> page = Page(query, 2, nullptr);
    while (!page.empty()) {
      for (const Item& item : page) ids.push_back(item.id());
      if (page.size() < 2 || ids.size() > 100) break;
      Item last = page.back();
      page = Page(query, 2, &last);
    }
    return ids;
  }

  // For each sort type, in both directions, with and without folders first: the unpaged result
  // holds `rows` distinct items, and paging two at a time yields exactly that result.
  void ExpectPagingYieldsEachRowOnce(const std::vector<SortSpec::Type>& types, size_t rows) {
    for (SortSpec::Type type : types) {
      for (auto direction : {SortSpec::ASCENDING, SortSpec::DESCENDING}) {
        for (bool folders_first : {false, true}) {
          ItemQueryRequest query;
          query.mutable_sort()->set_type(type);
          query.mutable_sort()->set_direction(direction);
          query.mutable_sort()->set_folders_first(folders_first);
          const std::string name = absl::StrCat(SortSpec::Type_Name(type), " ", direction, " ",
                                                folders_first);
          const std::vector<std::string> all = Ids(query);
          EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), rows) << name;
          EXPECT_EQ(PagedIds(query), all) << name;
        }
      }
    }
  }

  TempDirForTest dir_;
  std::unique_ptr<sql::Database> db_;
};

INSTANTIATE_TEST_SUITE_P(Layouts, SelectBuilderTest,
                         ::testing::Values(kSchemaGroupIos, kSchemaGroupFs),
                         [](const auto& info) { return info.param == kSchemaGroupFs ? "FS" : "IOS"; });

// Paging after the last item of each page yields every row exactly once, in the order of the
// unpaged result, also where sort values tie, are NULL, are empty titles or span two columns.
TEST_P(SelectBuilderTest, KeysetPagingNeitherRepeatsNorSkips) {
  Add(10, "", "text/plain", 5, 1, std::nullopt);
  Add(11, "b", kFolderMimeType, 5, 2, 100);
  Add(12, "", "text/plain", 5, 2, std::nullopt);
  Add(13, "a", "text/plain", 7, 0, 50);
  Add(14, "B", "text/plain", 7, 9, 100);
  Add(15, "c", kFolderMimeType, 1, 3, std::nullopt);
  Add(16, "a", "text/plain", 5, 1, 50);
  std::vector<SortSpec::Type> types = {SortSpec::TITLE, SortSpec::LAST_VIEWED_BY_ME};
  if (!fs()) {
    types.push_back(SortSpec::TRASHED_DATE);
    types.push_back(SortSpec::LAST_VIEWED_BY_ME_OR_CREATED);
  }
  ExpectPagingYieldsEachRowOnce(types, 7);
  ItemQueryRequest unsorted;
  EXPECT_EQ(PagedIds(unsorted), Ids(unsorted));
  EXPECT_EQ(Ids(unsorted).size(), 7u);
}

// What one sort column of a row holds, and so what its item carries: NULL (a row written before
// the column was filled, the field unset), 0 (the writer's value for an unset field), or a value
// that the item carries too.
enum class Cell { kNull, kZero, kLow, kHigh };

struct SortColumn {
  SortSpec::Type type;
  const char* column;
  bool in_fs_layout;
  bool nullable;  // NOT NULL columns hold 0 where the pattern says NULL
  std::function<void(Item*, int64_t)> set;
  int64_t low;
  int64_t high;
};

const std::vector<SortColumn>& SortColumns() {
  static const auto* const kColumns = new std::vector<SortColumn>{
      {SortSpec::LAST_MODIFIED, "modified_date", true, true,
       [](Item* i, int64_t v) { i->set_modified_date_millis(v); }, 5, 9},
      {SortSpec::LAST_VIEWED_BY_ME, "viewed_by_me_date", true, true,
       [](Item* i, int64_t v) { i->set_last_viewed_by_me_date_millis(v); }, 5, 9},
      {SortSpec::LAST_MODIFIED_BY_ME, "modified_by_me_date", false, true,
       [](Item* i, int64_t v) { i->set_modified_by_me_date_millis(v); }, 5, 9},
      {SortSpec::USER_QUOTA, "quota_bytes", false, false,
       [](Item* i, int64_t v) { i->set_quota_bytes_used(v); }, 5, 9},
      {SortSpec::SHARED_DATE, "shared_with_me_date", false, true,
       [](Item* i, int64_t v) { i->set_shared_with_me_date_millis(v); }, 5, 9},
      {SortSpec::STARRED, "starred", false, false,
       [](Item* i, int64_t v) { i->set_starred(v != 0); }, 1, 1},
      {SortSpec::CREATED_DATE, "created_date", false, true,
       [](Item* i, int64_t v) { i->set_create_date_millis(v); }, 5, 9},
      {SortSpec::RECENT, "recency_date", false, true,
       [](Item* i, int64_t v) { i->set_recency_date_millis(v); }, 5, 9},
      {SortSpec::TRASHED_DATE, "trashed_date", false, true,
       [](Item* i, int64_t v) { i->set_trashed_date_millis(v); }, 5, 9},
  };
  return *kColumns;
}

// Paging after the last item of each page yields every row exactly once for every sort order of
// the layout, where sort columns hold NULL, 0 for an unset field, ties, and empty or missing
// titles, in both directions and with folders first.
TEST_P(SelectBuilderTest, PagingOverEverySortColumnWithNullsAndTiesYieldsEachRowOnce) {
  const Cell pattern[] = {Cell::kNull, Cell::kZero, Cell::kLow, Cell::kLow,
                          Cell::kNull, Cell::kHigh, Cell::kZero, Cell::kLow};
  const char* const titles[] = {"a", "", "B", "a", "b", "", "c", "a", "B", ""};
  constexpr int kRows = 10;
  for (int r = 0; r < kRows; ++r) {
    const int64_t stable_id = 10 + r;
    Item item = Add(stable_id, titles[r], r % 4 == 1 ? kFolderMimeType : "text/plain");
    item.clear_last_viewed_by_me_date_millis();
    item.clear_create_date_millis();
    std::string assignments;
    if (fs() && r % 3 == 0) {
      // A missing local title is stored as NULL and sorts as the empty title.
      item.clear_property();
      assignments = "local_title = NULL, ";
    }
    int c = 0;
    for (const SortColumn& column : SortColumns()) {
      if (fs() && !column.in_fs_layout) continue;
      Cell cell = pattern[(r + c++) % std::size(pattern)];
      if (cell == Cell::kNull && !column.nullable) cell = Cell::kZero;
      std::string stored = cell == Cell::kNull ? "NULL" : "0";
      if (cell == Cell::kLow || cell == Cell::kHigh) {
        const int64_t value = cell == Cell::kLow ? column.low : column.high;
        column.set(&item, value);
        stored = absl::StrCat(value);
      }
      absl::StrAppend(&assignments, column.column, " = ", stored, ", ");
    }
    sql::UpdateStatement update = db_->CreateUpdateStatement(
        absl::StrCat("UPDATE items SET ", assignments, "proto = ? WHERE stable_id = ",
                     stable_id),
        "");
    ASSERT_TRUE(update.BindBlobParam(item.SerializePartialAsString(), 1, ""));
    ASSERT_TRUE(update.Execute("")) << assignments;
  }
  std::vector<SortSpec::Type> types = {SortSpec::TITLE, SortSpec::RELEVANCE};
  if (!fs()) types.push_back(SortSpec::LAST_VIEWED_BY_ME_OR_CREATED);
  for (const SortColumn& column : SortColumns()) {
    if (!fs() || column.in_fs_layout) types.push_back(column.type);
  }
  ExpectPagingYieldsEachRowOnce(types, kRows);
}

TEST_P(SelectBuilderTest, InvertedLocalPropertyMatchesItemsWithoutProperties) {
  Add(10, "pinned", "text/plain");
  Add(11, "plain", "text/plain");
  Add(12, "other-property", "text/plain");
  SetProperty(10, "pinned", 1);
  SetProperty(12, "dirty-handle", 1);
  ItemQueryRequest not_pinned;
  plenko::ds::LocalPropertySpec* query_spec = not_pinned.add_local_property();
  query_spec->mutable_property()->set_key("pinned");
  query_spec->mutable_property()->set_bool_value(true);
  query_spec->set_invert(true);
  EXPECT_THAT(Ids(not_pinned), UnorderedElementsAre("id11", "id12"));

  ItemQueryRequest offline;
  offline.set_offline(true);
  EXPECT_THAT(Ids(offline), ElementsAre("id10"));

  // pinned OR not dirty.
  ItemQueryRequest either;
  plenko::ds::LocalPropertySpec* first = either.add_local_property();
  first->mutable_property()->set_key("pinned");
  first->mutable_property()->set_bool_value(true);
  plenko::ds::LocalPropertySpec* second = first->mutable_or_local_property_spec();
  second->mutable_property()->set_key("dirty-handle");
  second->mutable_property()->set_bool_value(true);
  second->set_invert(true);
  EXPECT_THAT(Ids(either), UnorderedElementsAre("id10", "id11"));
}

TEST_P(SelectBuilderTest, TextFiltersAreBoundAndMatchedLiterally) {
  Add(10, "a.b report_c", "application/pdf");
  Add(11, "axb report c", "application/x-50%off");
  Add(12, "' OR 1=1 --", "image/png");
  struct Case {
    std::function<void(ItemQueryRequest*)> fill;
    std::vector<std::string> expected;
  };
  auto title = [](plenko::ds::TitleSpec::Operator op, const char* value, bool invert) {
    return [=](ItemQueryRequest* q) {
      auto* t = q->add_title();
      t->set_operator_(op);
      t->set_value(value);
      t->set_invert(invert);
    };
  };
  const auto kContains = plenko::ds::TitleSpec::CONTAINS;
  const auto kEquals = plenko::ds::TitleSpec::EQUALS;
  const Case cases[] = {
      {title(kContains, "a.b_c", false), {"id10"}},
      // Words match at the start of a word of the title, case-blind.
      {title(kContains, "REP", false), {"id10", "id11"}},
      {title(kContains, "port", false), {}},
      // An inverted query_spec drops the items holding all of its words.
      {title(kContains, "report c", true), {"id12"}},
      {title(kContains, "report b", true), {"id11", "id12"}},
      {title(kContains, " _ ", false), {"id10", "id11", "id12"}},
      // Local titles (FS) compare case-blind unless the platform says otherwise.
      {title(kEquals, "A.B REPORT_C", false), fs() ? std::vector<std::string>{"id10"}
                                                  : std::vector<std::string>{}},
      {title(kEquals, "' OR 1=1 --", true), {"id10", "id11"}},
      {[](ItemQueryRequest* q) {
         auto* t = q->add_title();
         t->set_operator_(plenko::ds::TitleSpec::EQUALS);
         t->set_value("' OR 1=1 --");
       },
       {"id12"}},
      {[](ItemQueryRequest* q) {
         auto* m = q->add_mime_type();
         m->set_operator_(plenko::ds::MimeTypeSpec::CONTAINS);
         m->set_value("50%");
       },
       {"id11"}},
      {[](ItemQueryRequest* q) {
         auto* m = q->add_mime_type();
         m->set_operator_(plenko::ds::MimeTypeSpec::CONTAINS);
         m->set_value("%");
       },
       {"id11"}},
      {[](ItemQueryRequest* q) {
         auto* m = q->add_mime_type();
         m->set_operator_(plenko::ds::MimeTypeSpec::CONTAINS);
         m->set_value("image/");
         m->set_invert(true);
       },
       {"id10", "id11"}},
  };
  for (const Case& c : cases) {
    ItemQueryRequest query;
    c.fill(&query);
    EXPECT_EQ(Ids(query), c.expected) << query.ShortDebugString();
  }
}

TEST_P(SelectBuilderTest, FiltersTheLayoutCannotAnswerAreRefused) {
  Add(10, "a", "text/plain");
  ItemQueryRequest starred;
  starred.set_starred(true);
  plenko::ds::Status status;
  std::vector<Item> items = Page(starred, 10, nullptr, &status);
  EXPECT_EQ(status, fs() ? plenko::ds::UNSUPPORTED : plenko::ds::SUCCESS);
  EXPECT_TRUE(items.empty());

  SqliteSelectStatementBuilder negative(ItemQueryRequest(), group(), kRoot, false, fs(), false);
  negative.Build(-1, nullptr);
  EXPECT_EQ(negative.status(), plenko::ds::INVALID_ARGUMENT);
}

// The recursive view reaches every descendant through any of its parents, terminates on a
// cycle, and combines with the other filters and with paging.
TEST_P(SelectBuilderTest, AncestorsReachEveryDescendant) {
  Add(20, "top", kFolderMimeType);
  Add(21, "mid", kFolderMimeType);
  Add(22, "leaf", "text/plain");
  Add(23, "elsewhere", "text/plain");
  Add(24, "second parent", kFolderMimeType);
  Add(25, "loop a", kFolderMimeType);
  Add(26, "loop b", kFolderMimeType);
  Link(21, 20);
  Link(22, 21);
  Link(22, 24);
  Link(25, 20);
  Link(26, 25);
  Link(25, 26);  // a cycle must not make the view endless
  struct Case {
    std::vector<int64_t> ancestors;
    std::vector<int64_t> parents;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {{20}, {}, {"id21", "id22", "id25", "id26"}},
      {{21}, {}, {"id22"}},
      {{24}, {}, {"id22"}},
      {{20, 24}, {}, {"id22"}},  // every ancestor query_spec is required
      {{23}, {}, {}},
      {{kRoot}, {}, {"id20", "id21", "id22", "id23", "id24", "id25", "id26"}},
      {{20}, {21}, {"id22"}},      // with the single-parent join
      {{20}, {21, 25}, {}},        // with several parent specs, all required
  };
  for (const Case& c : cases) {
    ItemQueryRequest query;
    for (int64_t id : c.ancestors) query.add_ancestor()->set_stable_id(id);
    for (int64_t id : c.parents) query.add_parent()->set_stable_id(id);
    EXPECT_EQ(Ids(query), c.expected) << query.ShortDebugString();
  }
  ItemQueryRequest sorted;
  sorted.add_ancestor()->set_stable_id(20);
  sorted.mutable_sort()->set_type(SortSpec::TITLE);
  sorted.mutable_sort()->set_folders_first(true);
  EXPECT_THAT(PagedIds(sorted), ElementsAre("id25", "id26", "id21", "id22"));
}

TEST_P(SelectBuilderTest, WorkspaceFilterKeepsItsMembersOnly) {
  Add(10, "a", "text/plain");
  Add(11, "b", kFolderMimeType);
  Add(12, "c", "text/plain");
  Link(12, 11);
  Exec("INSERT INTO item_workspaces (item_stable_id, workspace_stable_id) VALUES "
       "(10, 7), (11, 7), (12, 8), (12, 7)");
  const std::pair<int64_t, std::vector<std::string>> cases[] = {
      {7, {"id10", "id11", "id12"}}, {8, {"id12"}}, {9, {}}};
  for (const auto& [workspace, expected] : cases) {
    ItemQueryRequest query;
    query.set_workspace_stable_id(workspace);
    EXPECT_EQ(Ids(query), expected) << workspace;
    EXPECT_EQ(PagedIds(query), expected) << workspace;
  }
  ItemQueryRequest inside;
  inside.set_workspace_stable_id(7);
  inside.add_ancestor()->set_stable_id(11);
  EXPECT_THAT(Ids(inside), ElementsAre("id12"));
  inside.set_workspace_stable_id(8);
  inside.mutable_sort()->set_type(SortSpec::TITLE);
  EXPECT_THAT(Ids(inside), ElementsAre("id12"));
}

// Each filter against a store whose rows differ in exactly the column that filter reads. Filters
// of columns the FS layout lacks run in the IOS layout only (the FS layout refuses them, above).
TEST_P(SelectBuilderTest, FiltersSelectTheMatchingRows) {
  for (int64_t id = 10; id <= 19; ++id) {
    Add(id, absl::StrCat("t", id), id == 17 ? kShortcutMimeType : "text/plain");
  }
  Exec("UPDATE items SET trashed = 1 WHERE stable_id IN (12, 13)");
  Exec("UPDATE items SET is_owner = 0 WHERE stable_id IN (13, 14)");
  Exec("UPDATE items SET shared_with_me_date = 500 WHERE stable_id = 14");
  Exec("UPDATE items SET team_plenko_stable_id = 40, subscribed = 0 WHERE stable_id = 15");
  Exec("UPDATE items SET team_plenko_stable_id = 41 WHERE stable_id = 16");
  Exec("UPDATE items SET modified_date = 1000 WHERE stable_id = 18");
  Exec("UPDATE items SET modified_date = 10 WHERE stable_id = 19");
  Exec("INSERT INTO shortcut_details VALUES (17, 10, 'text/plain')");
  if (!fs()) {
    Exec("UPDATE items SET starred = 1, hidden = 1 WHERE stable_id = 11");
    Exec("UPDATE items SET explicitly_trashed = 1 WHERE stable_id = 12");
    Exec("UPDATE items SET app_data_folder_space = 1, plenko_space = 0 WHERE stable_id = 19");
    Exec("UPDATE items SET machine_root_folder = 1 WHERE stable_id = 18");
  }
  struct Case {
    const char* name;
    bool ios_only;
    std::function<void(ItemQueryRequest*)> fill;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {"no filter", false, [](ItemQueryRequest*) {}, {10, 11, 12, 13, 14, 16, 17, 18, 19}},
      {"all stores", false, [](ItemQueryRequest* q) { q->set_corpora(ItemQueryRequest::ALL); },
       {10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
      {"shared stores", false,
       [](ItemQueryRequest* q) { q->set_corpora(ItemQueryRequest::TEAM_PLENKO); }, {15, 16}},
      {"one shared store", false, [](ItemQueryRequest* q) { q->add_team_plenko_stable_id(40); },
       {15}},
      {"trashed and mine", false, [](ItemQueryRequest* q) { q->set_trashed(true); }, {12}},
      {"not trashed", false, [](ItemQueryRequest* q) { q->set_trashed(false); },
       {10, 11, 14, 16, 17, 18, 19}},
      {"owned by me", false, [](ItemQueryRequest* q) { q->add_owner()->set_value("me"); },
       {10, 11, 12, 16, 17, 18, 19}},
      {"not owned by me", false,
       [](ItemQueryRequest* q) {
         q->add_owner()->set_value("me");
         q->mutable_owner(0)->set_invert(true);
       },
       {13, 14}},
      {"shared with me", false, [](ItemQueryRequest* q) { q->set_shared_with_me(true); }, {14}},
      {"shortcut target", false, [](ItemQueryRequest* q) { q->set_shortcut_target_stable_id(10); },
       {17}},
      {"shortcut target type", false,
       [](ItemQueryRequest* q) {
         auto* m = q->add_mime_type();
         m->set_value("text/plain");
         m->set_is_shortcut(true);
       },
       {17}},
      {"not a shortcut to that type", false,
       [](ItemQueryRequest* q) {
         auto* m = q->add_mime_type();
         m->set_value("text/plain");
         m->set_is_shortcut(true);
         m->set_invert(true);
       },
       {10, 11, 12, 13, 14, 16, 18, 19}},
      {"starred", true, [](ItemQueryRequest* q) { q->set_starred(true); }, {11}},
      {"hidden", true, [](ItemQueryRequest* q) { q->set_hidden(true); }, {11}},
      {"explicitly trashed", true, [](ItemQueryRequest* q) { q->set_explicitly_trashed(true); },
       {12}},
      {"modified in a range", true,
       [](ItemQueryRequest* q) {
         auto* after = q->add_modified_date();
         after->set_operator_(plenko::ds::DateSpec::GREATER_EQUALS);
         after->set_date_millis(10);
         auto* before = q->add_modified_date();
         before->set_operator_(plenko::ds::DateSpec::LESS_THAN);
         before->set_date_millis(1000);
       },
       {19}},
      {"app data space", true,
       [](ItemQueryRequest* q) { q->add_spaces()->set_space(plenko::ds::SpaceSpec::APP_DATA_FOLDER); },
       {19}},
      {"either space", true,
       [](ItemQueryRequest* q) {
         q->add_spaces()->set_space(plenko::ds::SpaceSpec::APP_DATA_FOLDER);
         q->add_spaces()->set_space(plenko::ds::SpaceSpec::PLENKO);
       },
       {10, 11, 12, 13, 14, 16, 17, 18, 19}},
      {"machine root", true,
       [](ItemQueryRequest* q) { q->add_folder_feature()->set_value(kMachineRoot); }, {18}},
  };
  for (const Case& c : cases) {
    if (c.ios_only && fs()) continue;
    ItemQueryRequest query;
    c.fill(&query);
    std::vector<std::string> expected;
    for (int id : c.expected) expected.push_back(absl::StrCat("id", id));
    plenko::ds::Status status;
    std::vector<std::string> ids;
    for (const Item& item : Page(query, 0, nullptr, &status)) ids.push_back(item.id());
    EXPECT_EQ(status, plenko::ds::SUCCESS) << c.name;
    EXPECT_EQ(ids, expected) << c.name;
  }
}

// Items that carry the sort property come first; paging continues across the boundary between
// the two groups, also combined with folders first, without repeating or skipping rows.
TEST_P(SelectBuilderTest, PropertyFirstSortPagesAcrossBothGroups) {
  Add(10, "c", "text/plain");
  Add(11, "a", "text/plain");
  Add(12, "b", kFolderMimeType);
  Add(13, "d", kFolderMimeType);
  Add(14, "e", "text/plain");
  Add(15, "a", "text/plain");
  SetProperty(10, "pinned", 1);
  SetProperty(12, "pinned", 1);
  SetProperty(14, "pinned", 0);  // another value: does not count as carrying it
  SetProperty(15, "dirty-handle", 1);
  for (bool folders_first : {false, true}) {
    ItemQueryRequest query;
    query.mutable_sort()->set_type(SortSpec::TITLE);
    query.mutable_sort()->set_folders_first(folders_first);
    query.mutable_sort()->mutable_property_first()->set_key("pinned");
    query.mutable_sort()->mutable_property_first()->set_bool_value(true);
    const std::vector<std::string> expected =
        folders_first ? std::vector<std::string>{"id12", "id10", "id13", "id11", "id15", "id14"}
                      : std::vector<std::string>{"id12", "id10", "id11", "id15", "id13", "id14"};
    EXPECT_EQ(Ids(query), expected) << folders_first;
    EXPECT_EQ(PagedIds(query), expected) << folders_first;
  }
}

TEST(SelectBuilderTextTest, QueryWithoutFiltersAndOneColumnKeyset) {
  ItemQueryRequest query;
  SqliteSelectStatementBuilder plain(query, kSchemaGroupIos, kRoot, false, false, false);
  EXPECT_EQ(plain.Build(50, nullptr),
            "SELECT items.proto FROM items WHERE items.stable_id != :ROOT AND "
            "(items.team_plenko_stable_id IS NULL OR items.stable_id != "
            "items.team_plenko_stable_id) AND (items.subscribed = 1 OR "
            "items.team_plenko_stable_id IS NULL) ORDER BY items.id ASC LIMIT 50");
  query.mutable_sort()->set_type(SortSpec::LAST_MODIFIED);
  query.mutable_sort()->set_direction(SortSpec::DESCENDING);
  Item last;
  last.set_id("x");
  last.set_modified_date_millis(42);
  SqliteSelectStatementBuilder paged(query, kSchemaGroupIos, kRoot, false, false, false);
  EXPECT_THAT(paged.Build(0, &last),
              ::testing::HasSubstr(
                  " AND (COALESCE(items.modified_date, -9223372036854775808) < 42 OR "
                  "(COALESCE(items.modified_date, -9223372036854775808) = 42 AND items.id > "
                  ":OID))"));
}

}  // namespace
}  // namespace ombrel
