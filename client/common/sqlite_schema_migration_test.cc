#include "client/common/sqlite_schema_migration.h"

#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "client/base/log_capture_for_test.h"
#include "client/base/temp_dir_for_test.h"
#include "client/common/item_util.h"
#include "client/common/sqlite_fault_vfs_for_test.h"
#include "client/common/sqlite_select_statement_builder.h"
#include "client/common/sqlite_store_schema.h"
#include "client/proto/content.pb.h"
#include "client/proto/operation.pb.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

using plenko::ds::Status;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

class FakePlatformDelegate : public PlatformDelegate {
 public:
  // Nothing here runs library tasks.
  void PostTask(absl::Duration, const Location&, std::function<void()>) override { std::abort(); }
  int64_t HashLocalTitle(const std::string& title) override {
    return static_cast<int64_t>(std::hash<std::string>()(title) & 0x7fffffffffff);
  }
};

class MigrationMetricsDelegate : public MetricsDelegate {
 public:
  void ReportFailedCheck(uint32_t code) override { codes.push_back(code); }
  void RecordSchemaMigration(int version) override { migrations.push_back(version); }
  std::vector<uint32_t> codes;
  std::vector<int> migrations;
};

std::vector<std::string> Strings(sql::Database* db, const std::string& query) {
  std::vector<std::string> out;
  sql::SelectStatement select = db->CreateSelectStatement(query, "");
  sql::QueryResult result = select.Execute("");
  for (const sql::Row& row : result) out.push_back(row.GetString(0));
  EXPECT_FALSE(result.failed()) << query;
  return out;
}

std::string One(sql::Database* db, const std::string& query) {
  std::vector<std::string> rows = Strings(db, query);
  return rows.empty() ? "<none>" : rows[0];
}

// Every table with its columns (name, type, not null, primary key position) and every index: what
// makes two schemas the same for the store.
std::map<std::string, std::string> SchemaOf(sql::Database* db) {
  std::map<std::string, std::string> schema;
  for (const std::string& table :
       Strings(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
    schema[table] = absl::StrJoin(
        Strings(db, absl::StrCat("SELECT name || ' ' || type || ' ' || \"notnull\" || ' ' || pk "
                                 "FROM pragma_table_info(",
                                 sql::QuoteIdentifier(table), ")")),
        ", ");
  }
  for (const std::string& index : Strings(
           db, "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL")) {
    schema["index " + index] = "";
  }
  return schema;
}

plenko::ds::Item MakeItem(const std::string& id, int64_t stable_id, const std::string& title,
                          const std::string& mime_type) {
  plenko::ds::Item item;
  item.set_id(id);
  item.set_stable_id(stable_id);
  item.set_title(title);
  item.set_mime_type(mime_type);
  if (!title.empty()) {
    plenko::ds::LocalOnlyProperty* local_title = item.add_property();
    local_title->set_key("local-title");
    local_title->set_string_value(title);
  }
  return item;
}

class SchemaMigrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sql::InitializeSqliteOnce(), plenko::ds::SUCCESS);
    platform_.delegate = std::make_shared<FakePlatformDelegate>();
  }

  std::string Path(const std::string& name = "items.db") { return dir_.Join(name); }

  std::unique_ptr<sql::Database> Open(const std::string& path) {
    auto db = std::make_unique<sql::Database>(path, sql::Database::Options(), nullptr, nullptr,
                                              nullptr);
    EXPECT_EQ(db->Initialize(nullptr).status(), plenko::ds::SUCCESS);
    return db;
  }

  options::InitializeOptions Options(int group) {
    options::InitializeOptions options;
    options.set_schema_group(static_cast<options::SchemaGroup>(group));
    options.mutable_content_cache_options()->set_root_directory(dir_.Join("cache"));
    return options;
  }

  Status Initialize(sql::Database* db, int group) {
    return InitializeItemDatabaseSchema(Options(group), &platform_, db, nullptr, &metrics_,
                                        nullptr, nullptr);
  }

  void Exec(sql::Database* db, const std::string& sql) {
    ASSERT_EQ(db->ExecuteQuery(sql, ""), plenko::ds::SUCCESS) << sql;
  }

  void InsertBlobRow(sql::Database* db, const std::string& sql,
                     const std::vector<std::string>& texts, const std::string& blob) {
    sql::UpdateStatement update = db->CreateUpdateStatement(sql, "");
    int n = 0;
    for (const std::string& text : texts) ASSERT_TRUE(update.BindTextParam(text, ++n, ""));
    ASSERT_TRUE(update.BindBlobParam(blob, ++n, ""));
    ASSERT_TRUE(update.Execute("")) << sql;
  }

  void InsertItem(sql::Database* db, const plenko::ds::Item& item, bool fs) {
    sql::UpdateStatement update = db->CreateUpdateStatement(
        absl::StrCat("INSERT INTO items (id, stable_id, proto, mime_type, title, is_folder",
                     fs ? ", local_title" : "", ", team_plenko_id) VALUES (?,?,?,?,?,?",
                     fs ? ",?" : "", ",?)"),
        "");
    int n = 0;
    ASSERT_TRUE(update.BindTextParam(item.id(), ++n, ""));
    ASSERT_TRUE(update.BindInt64Param(item.stable_id(), ++n, ""));
    ASSERT_TRUE(update.BindBlobParam(item.SerializePartialAsString(), ++n, ""));
    ASSERT_TRUE(update.BindTextParam(item.mime_type(), ++n, ""));
    ASSERT_TRUE(update.BindTextParam(item.title(), ++n, ""));
    ASSERT_TRUE(update.BindBoolParam(item.mime_type() == kFolderMimeType, ++n, ""));
    if (fs) {
      ASSERT_TRUE(update.BindTextParam(item.title(), ++n, ""));
    }
    ++n;
    if (item.has_team_plenko_id()) {
      ASSERT_TRUE(update.BindTextParam(item.team_plenko_id(), n, ""));
    }
    ASSERT_TRUE(update.Execute(""));
  }

  // A database as the store left it at version 80: item ids as keys, cached content in three
  // properties, team plenkos in their own table, the counter in the item database.
  void BuildVersion80(const std::string& path, int group) {
    const bool fs = group == kSchemaGroupFs;
    auto db = Open(path);
    Exec(db.get(), absl::StrCat(
                       "CREATE TABLE items (stable_id INTEGER PRIMARY KEY NOT NULL, id TEXT "
                       "UNIQUE NOT NULL, proto BLOB, trashed BOOLEAN NOT NULL DEFAULT 0, starred "
                       "BOOLEAN NOT NULL DEFAULT 0, is_owner BOOLEAN NOT NULL DEFAULT 0, "
                       "mime_type TEXT NOT NULL COLLATE NOCASE, is_folder BOOLEAN NOT NULL, title "
                       "TEXT NOT NULL, explicitly_trashed BOOLEAN NOT NULL DEFAULT 0, hidden "
                       "BOOLEAN NOT NULL DEFAULT 0, created_date INTEGER, modified_date INTEGER, "
                       "modified_by_me_date INTEGER, shared_with_me_date INTEGER, "
                       "viewed_by_me_date INTEGER, quota_bytes INTEGER NOT NULL DEFAULT 0, "
                       "recency_date INTEGER, plenko_space BOOLEAN NOT NULL DEFAULT 1, "
                       "app_data_folder_space BOOLEAN NOT NULL DEFAULT 0, lumbra_space BOOLEAN "
                       "NOT NULL DEFAULT 0, mobrix_backup_space BOOLEAN NOT NULL DEFAULT 0, "
                       "is_tombstone BOOLEAN NOT NULL DEFAULT 0, machine_root_folder BOOLEAN NOT "
                       "NULL DEFAULT 0, arbitrary_sync_folder BOOLEAN NOT NULL DEFAULT 0, "
                       "subscribed BOOLEAN NOT NULL DEFAULT 1, ",
                       fs ? "local_title TEXT, " : "", "team_plenko_id TEXT)"));
    Exec(db.get(), "CREATE INDEX title_idx ON items (title)");
    Exec(db.get(), "CREATE INDEX items_item_id_idx ON items (id)");
    Exec(db.get(), "CREATE TABLE item_properties (item_id TEXT NOT NULL, key TEXT NOT NULL, "
                   "value BLOB NOT NULL, value_type INTEGER NOT NULL, PRIMARY KEY(item_id, key))");
    Exec(db.get(), kCreateOperationsTable);
    Exec(db.get(), kCreatePropertiesTable);
    Exec(db.get(), kCreateStableIdsTable);
    Exec(db.get(), kCreateQueriesTable);
    Exec(db.get(), kCreateDeletedItemsTable);
    Exec(db.get(), "CREATE TABLE stable_parents (item_stable_id INTEGER NOT NULL, "
                   "parent_stable_id INTEGER NOT NULL, PRIMARY KEY(item_stable_id, "
                   "parent_stable_id))");
    Exec(db.get(), "CREATE TABLE teamplenko_query (team_plenko_id TEXT NOT NULL, query_hash "
                   "INTEGER NOT NULL, FOREIGN KEY(query_hash) REFERENCES queries(hash) ON DELETE "
                   "CASCADE)");
    Exec(db.get(), "CREATE TABLE teamplenkos (stable_id INTEGER, id TEXT, proto BLOB, active "
                   "BOOLEAN, largest_change_id INTEGER, cache_type INTEGER, last_used INTEGER)");
    Exec(db.get(), "CREATE TABLE parents (item_id TEXT, parent_id TEXT)");
    Exec(db.get(), "CREATE TABLE notifications (id INTEGER)");
    Exec(db.get(), "CREATE TABLE prefetched_cloud_ids (prefetched_cloud_id TEXT)");

    Exec(db.get(), "INSERT INTO properties VALUES ('local_counter', 500)");
    Exec(db.get(), "INSERT INTO stable_ids VALUES (200, 'f1'), (250, 'x1'), (260, 's1'), "
                   "(270, 'u1'), (300, NULL), (400, 'tp1')");
    Exec(db.get(), "INSERT INTO stable_parents VALUES (300, 200), (250, 200), (999, 200)");
    Exec(db.get(), "INSERT INTO prefetched_cloud_ids VALUES ('pf1'), ('0zz'), ('f1')");
    Exec(db.get(), "INSERT INTO queries (hash, complete) VALUES (77, 1)");
    Exec(db.get(), "INSERT INTO teamplenko_query VALUES ('tp1', 77)");

    InsertItem(db.get(), MakeItem("f1", 200, "Docs", kFolderMimeType), fs);
    plenko::ds::Item file = MakeItem("local-300", 300, "a.txt", "text/plain");
    file.add_parent_stable_id(200);
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"cid", ""}, {"cached-revision-id", "rev9"}}) {
      plenko::ds::LocalOnlyProperty* p = file.add_property();
      p->set_key(key);
      p->set_string_value(value);
    }
    InsertItem(db.get(), file, fs);
    Exec(db.get(), "INSERT INTO item_properties VALUES ('local-300', 'cid', 42, 2), "
                   "('local-300', 'cached-revision-id', 'rev9', 3), ('local-300', "
                   "'cached-revision-size', 1234, 2), ('local-300', 'pinned', 1, 1), "
                   "('ghost', 'pinned', 1, 1)");
    plenko::ds::Item in_team = MakeItem("x1", 250, "Shared.doc", "text/plain");
    in_team.set_team_plenko_id("tp1");
    InsertItem(db.get(), in_team, fs);
    plenko::ds::Item shortcut = MakeItem("s1", 260, "Link", kShortcutMimeType);
    shortcut.mutable_shortcut_details()->set_target_stable_id(200);
    shortcut.mutable_shortcut_details()->set_target_mime_type(kFolderMimeType);
    InsertItem(db.get(), shortcut, fs);
    InsertItem(db.get(), MakeItem("u1", 270, "", "text/plain"), fs);

    plenko::ds::Item root = MakeItem("tp1", 400, "Team", kFolderMimeType);
    InsertBlobRow(db.get(),
                  "INSERT INTO teamplenkos VALUES (400, 'tp1', ?, 1, 1234, 3, 99)", {},
                  root.SerializePartialAsString());

    Operation create;
    create.set_id(1);
    create.set_item_id("local-300");
    *create.mutable_final_item() = file;
    create.mutable_content_upload()->set_title("a.txt");
    InsertBlobRow(db.get(), "INSERT INTO operations (id, proto) VALUES (1, ?)", {},
                  create.SerializePartialAsString());
    ASSERT_EQ(sql::SetUserVersion(80, db.get()), plenko::ds::SUCCESS);
  }

  TempDirForTest dir_;
  Platform platform_;
  MigrationMetricsDelegate metrics_;
};

TEST_F(SchemaMigrationTest, FreshStoreHasTheCurrentSchemaInEitherLayout) {
  for (int group : {kSchemaGroupFs, kSchemaGroupIos}) {
    auto db = Open(Path(absl::StrCat("fresh", group, ".db")));
    ASSERT_EQ(Initialize(db.get(), group), plenko::ds::SUCCESS);
    EXPECT_EQ(One(db.get(), "PRAGMA user_version"), "116");
    EXPECT_THAT(Strings(db.get(), "SELECT name FROM sqlite_master WHERE type = 'table' "
                                  "ORDER BY rowid"),
                ElementsAre("items", "stable_parents", "queries", "teamplenko_query",
                            "operations", "properties", "item_properties", "deleted_items",
                            "stable_ids", "local_stable_ids", "workspaces", "folder_features",
                            "item_workspaces", "shortcut_details"));
    bool has = true;
    ASSERT_EQ(sql::ColumnExists("items", "title", db.get(), &has), plenko::ds::SUCCESS);
    EXPECT_EQ(has, group == kSchemaGroupIos);
    ASSERT_EQ(sql::ColumnExists("stable_parents", "local_title_hash", db.get(), &has),
              plenko::ds::SUCCESS);
    EXPECT_EQ(has, group == kSchemaGroupFs);
    EXPECT_EQ(One(db.get(), "SELECT group_concat(name) FROM pragma_table_info('item_properties') "
                            "WHERE pk = 1"),
              group == kSchemaGroupFs ? "item_stable_id" : "key");
    std::vector<std::string> indexes = Strings(
        db.get(), "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL");
    if (group == kSchemaGroupFs) {
      EXPECT_THAT(indexes, UnorderedElementsAre(
                               "trashed_tombstone_idx", "simple_stable_parent_idx", "tp_root_idx",
                               "teamplenko_query_idx", "stable_ids_cloud_id_idx",
                               "item_folder_idx", "internal_item_properties_idx",
                               "unsubscribed_item_idx"));
    } else {
      EXPECT_THAT(indexes,
                  UnorderedElementsAre("viewed_date_idx", "tp_root_idx", "teamplenko_query_idx",
                                       "stable_ids_cloud_id_idx",
                                       "internal_item_properties_item_idx", "trashed_date_idx"));
    }
    std::map<std::string, std::string> before = SchemaOf(db.get());
    ASSERT_EQ(Initialize(db.get(), group), plenko::ds::SUCCESS);
    EXPECT_EQ(SchemaOf(db.get()), before);
    // Every index of the group can be dropped by its name (the stable-id index stays).
    ASSERT_EQ(DropIndexesInternal(group, db.get()), plenko::ds::SUCCESS);
    EXPECT_THAT(Strings(db.get(), "SELECT name FROM sqlite_master WHERE type = 'index' AND sql "
                                  "IS NOT NULL"),
                ElementsAre("stable_ids_cloud_id_idx"));
  }
}

TEST_F(SchemaMigrationTest, UnknownSchemaGroupCreatesNothing) {
  auto db = Open(Path());
  EXPECT_EQ(Initialize(db.get(), 1), plenko::ds::INVALID_ARGUMENT);
  EXPECT_THAT(metrics_.codes, ElementsAre(3960009658u));
  EXPECT_EQ(One(db.get(), "SELECT COUNT(*) FROM sqlite_master"), "0");
  EXPECT_EQ(One(db.get(), "PRAGMA user_version"), "0");
}

TEST_F(SchemaMigrationTest, VersionsThatAreNotMigrated) {
  struct Case {
    int stored;
    Status expected;
    std::string version_after;
    std::string tables_after;
  };
  const Case cases[] = {
      {116, plenko::ds::SUCCESS, "116", "1"},
      {117, plenko::ds::UNSUPPORTED_SCHEMA_DOWNGRADE, "117", "1"},
      {79, plenko::ds::SUCCESS, "116", "0"},
      {-4, plenko::ds::SUCCESS, "116", "0"},
  };
  for (const Case& c : cases) {
    auto db = Open(Path(absl::StrCat("v", c.stored, ".db")));
    Exec(db.get(), "CREATE TABLE items (x)");
    ASSERT_EQ(sql::SetUserVersion(c.stored, db.get()), plenko::ds::SUCCESS);
    sql::Transaction txn = db->StartTransaction();
    EXPECT_EQ(MigrateSchema(116, Options(kSchemaGroupFs), &platform_, db.get(), nullptr,
                            &metrics_, nullptr, nullptr),
              c.expected)
        << c.stored;
    ASSERT_TRUE(txn.Commit());
    EXPECT_EQ(One(db.get(), "PRAGMA user_version"), c.version_after) << c.stored;
    EXPECT_EQ(One(db.get(), "SELECT COUNT(*) FROM sqlite_master WHERE name = 'items'"),
              c.tables_after)
        << c.stored;
  }
  EXPECT_TRUE(metrics_.migrations.empty());
}

TEST_F(SchemaMigrationTest, MigrationOutsideATransactionIsRefused) {
  BuildVersion80(Path(), kSchemaGroupFs);
  auto db = Open(Path());
  EXPECT_EQ(MigrateSchema(116, Options(kSchemaGroupFs), &platform_, db.get(), nullptr, &metrics_,
                          nullptr, nullptr),
            plenko::ds::SQLITE_TRANSACTION_NOT_STARTED);
  EXPECT_EQ(One(db.get(), "PRAGMA user_version"), "80");
  EXPECT_EQ(One(db.get(), "SELECT COUNT(*) FROM sqlite_master WHERE name = 'parents'"), "1");
}

// A version-80 database migrated to 116 ends with exactly the schema of a fresh store, and its
// rows carried over the way each step moves them.
TEST_F(SchemaMigrationTest, Version80ReachesTheCurrentSchemaWithItsData) {
  for (int group : {kSchemaGroupFs, kSchemaGroupIos}) {
    const bool fs = group == kSchemaGroupFs;
    const std::string path = Path(absl::StrCat("old", group, ".db"));
    BuildVersion80(path, group);
    auto fresh = Open(Path(absl::StrCat("new", group, ".db")));
    ASSERT_EQ(Initialize(fresh.get(), group), plenko::ds::SUCCESS);
    auto db = Open(path);
    ASSERT_EQ(Initialize(db.get(), group), plenko::ds::SUCCESS);
    EXPECT_THAT(metrics_.migrations, ElementsAre(116));
    metrics_.migrations.clear();

    EXPECT_EQ(One(db.get(), "PRAGMA user_version"), "116");
    EXPECT_EQ(SchemaOf(db.get()), SchemaOf(fresh.get())) << group;

    // Untitled items nobody refers to are gone from FS stores only.
    std::vector<std::string> expected_ids = {"f1", "x1", "s1", "u1", "local-300", "tp1"};
    if (fs) expected_ids.erase(expected_ids.begin() + 3);
    EXPECT_EQ(Strings(db.get(), "SELECT id FROM items ORDER BY stable_id"), expected_ids);
    EXPECT_EQ(One(db.get(), "SELECT team_plenko_stable_id FROM items WHERE id = 'x1'"), "400");
    // The content-cache properties became one content entry, keyed by stable id.
    std::vector<std::string> keys = Strings(
        db.get(), "SELECT key FROM item_properties WHERE item_stable_id = 300 ORDER BY key");
    EXPECT_THAT(keys, ElementsAre("content-entry", "pinned"));
    sql::SelectStatement entry_select = db->CreateSelectStatement(
        "SELECT value FROM item_properties WHERE item_stable_id = 300 AND key = "
        "'content-entry'",
        "");
    sql::QueryResult entry_row = entry_select.Execute("");
    ASSERT_FALSE(entry_row.empty());
    LocalContentEntry entry;
    ASSERT_TRUE(entry.ParseFromString(std::string(entry_row.begin()->GetBlob(0))));
    EXPECT_EQ(entry.id(), 42);
    EXPECT_EQ(entry.revision_id(), "rev9");
    EXPECT_EQ(entry.revision_size(), 1234);
    // Team plenko state moved into properties of the root, now an item.
    EXPECT_THAT(Strings(db.get(), "SELECT key || '=' || value FROM item_properties WHERE "
                                  "item_stable_id = 400 ORDER BY key"),
                ElementsAre("local-title=Team", "tp-active=1", "tp-cache-type=3",
                            "tp-change-id=1234", "tp-last-used=99"));
    EXPECT_EQ(One(db.get(), "SELECT value FROM properties WHERE property = 'teamplenko_cache'"),
              "0");
    EXPECT_EQ(One(db.get(), "SELECT team_plenko_stable_id || ':' || query_hash FROM "
                            "teamplenko_query"),
              "400:77");
    // The operation lost its cloud id, kept its stable id and got its content entry.
    sql::SelectStatement op_select =
        db->CreateSelectStatement("SELECT proto FROM operations", "");
    sql::QueryResult op_row = op_select.Execute("");
    ASSERT_FALSE(op_row.empty());
    Operation operation;
    ASSERT_TRUE(operation.ParsePartialFromString(std::string(op_row.begin()->GetBlob(0))));
    EXPECT_FALSE(operation.has_item_id());
    EXPECT_EQ(operation.stable_id(), 300);
    EXPECT_EQ(operation.content_upload().content_entry().id(), 42);
    EXPECT_EQ(One(db.get(), "SELECT group_concat(stable_id) FROM local_stable_ids"), "300");
    EXPECT_EQ(One(db.get(), "SELECT shortcut_stable_id || ':' || target_stable_id || ':' || "
                            "target_mime_type FROM shortcut_details"),
              absl::StrCat("260:200:", kFolderMimeType));
    if (fs) {
      // Parent links keep only items that exist, with the hash of their local title.
      EXPECT_THAT(Strings(db.get(), "SELECT item_stable_id FROM stable_parents ORDER BY 1"),
                  ElementsAre("250", "300"));
      FakePlatformDelegate hasher;
      EXPECT_EQ(One(db.get(), "SELECT local_title_hash FROM stable_parents WHERE "
                              "item_stable_id = 300"),
                std::to_string(hasher.HashLocalTitle("a.txt")));
    } else {
      EXPECT_EQ(One(db.get(), "SELECT is_folder FROM items WHERE id = 's1'"), "1");
    }

    auto counter = Open(path + "_local_counter");
    EXPECT_EQ(One(counter.get(), "SELECT value FROM properties WHERE property = "
                                 "'local_counter'"),
              "500");
    auto prefetched = Open(path + "_prefetched_ids");
    EXPECT_THAT(Strings(prefetched.get(), "SELECT cloud_id || ':' || type FROM cloud_ids"),
                ElementsAre("pf1:1"));
  }
}

// Stops the migration at many points by failing a write or sync of the item database: the file
// stays at version 80 with all of its rows, readable, and a later start migrates it.
TEST_F(SchemaMigrationTest, InterruptedMigrationLeavesTheLastCommittedState) {
  const std::string pristine = Path("pristine.db");
  BuildVersion80(pristine, kSchemaGroupFs);
  bool completed = false;
  for (int fail_at : {1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 377, 610, 987, 100000}) {
    std::filesystem::remove_all(dir_.Join("run"));
    std::filesystem::create_directories(dir_.Join("run"));
    const std::string path = dir_.Join("run/items.db");
    std::filesystem::copy_file(pristine, path);
    Status status;
    {
      sql::FaultInjectingVfs vfs(fail_at);
      sql::Database db(path, sql::Database::Options(), nullptr, nullptr, nullptr);
      status = db.Initialize(nullptr).status();
      if (status == plenko::ds::SUCCESS) status = Initialize(&db, kSchemaGroupFs);
      if (status == plenko::ds::SUCCESS && vfs.fired()) status = plenko::ds::GENERIC_ERROR;
    }
    auto db = Open(path);
    ASSERT_FALSE(db->reset_after_corruption()) << fail_at;
    EXPECT_EQ(One(db.get(), "PRAGMA integrity_check"), "ok") << fail_at;
    if (status == plenko::ds::SUCCESS) {
      completed = true;
      EXPECT_EQ(One(db.get(), "PRAGMA user_version"), "116");
      break;
    }
    EXPECT_EQ(One(db.get(), "PRAGMA user_version"), "80") << fail_at;
    EXPECT_EQ(One(db.get(), "SELECT COUNT(*) FROM items"), "5") << fail_at;
    EXPECT_EQ(One(db.get(), "SELECT COUNT(*) FROM item_properties WHERE item_id = 'local-300'"),
              "4")
        << fail_at;
    ASSERT_EQ(Initialize(db.get(), kSchemaGroupFs), plenko::ds::SUCCESS) << fail_at;
    EXPECT_EQ(One(db.get(), "SELECT team_plenko_stable_id FROM items WHERE id = 'x1'"), "400");
  }
  EXPECT_TRUE(completed);
}

TEST_F(SchemaMigrationTest, FailingStepStopsTheChainAndKeepsTheVersion) {
  BuildVersion80(Path(), kSchemaGroupFs);
  auto db = Open(Path());
  // Step 86 rebuilds teamplenkos; a table already holding its new name makes it fail.
  Exec(db.get(), "CREATE TABLE teamplenkos2 (x UNIQUE)");
  Exec(db.get(), "INSERT INTO teamplenkos2 VALUES (400)");
  auto capture = LogCapture::Install();
  EXPECT_NE(Initialize(db.get(), kSchemaGroupFs), plenko::ds::SUCCESS);
  EXPECT_EQ(capture->Count("Failed to migrate from schema v85 to v86"), 1);
  EXPECT_EQ(One(db.get(), "PRAGMA user_version"), "80");
  EXPECT_EQ(One(db.get(), "SELECT COUNT(*) FROM sqlite_master WHERE name = 'parents'"), "1");
  EXPECT_FALSE(db->InTransaction());
}

// The counter is raised above every id in use, content-cache files included, and written even
// when its row is missing; an unreadable cache folder fails the step rather than guessing.
TEST_F(SchemaMigrationTest, LocalCounterIsRaisedAboveEveryIdInUse) {
  for (bool unreadable : {false, true}) {
    const std::string path = Path(absl::StrCat("counter", unreadable, ".db"));
    auto db = Open(path);
    ASSERT_EQ(Initialize(db.get(), kSchemaGroupFs), plenko::ds::SUCCESS);
    Exec(db.get(), "INSERT INTO stable_ids VALUES (120, 'a')");
    ASSERT_EQ(sql::SetUserVersion(107, db.get()), plenko::ds::SUCCESS);
    const std::string cache = dir_.Join("cache");
    std::filesystem::remove_all(cache);
    std::filesystem::create_directories(cache + "/d3/x");
    std::ofstream(cache + "/d3/x/170").put('a');
    std::ofstream(cache + "/d3/x/99999a").put('a');
    std::ofstream(cache + "/d3/5000").put('a');  // first level: not a cache file
    // A cache folder that cannot be listed (here a file where a folder belongs, which fails for
    // every user, root included).
    if (unreadable) std::ofstream(cache + "/d2").put('a');
    Status status = Initialize(db.get(), kSchemaGroupFs);
    if (unreadable) {
      EXPECT_NE(status, plenko::ds::SUCCESS);
      EXPECT_EQ(One(db.get(), "PRAGMA user_version"), "107");
      continue;
    }
    ASSERT_EQ(status, plenko::ds::SUCCESS);
    auto counter = Open(path + "_local_counter");
    EXPECT_EQ(One(counter.get(), "SELECT value FROM properties WHERE property = "
                                 "'local_counter'"),
              "171");
  }
}

TEST_F(SchemaMigrationTest, InsertItemSqlNamesEveryColumn) {
  for (int group : {kSchemaGroupFs, kSchemaGroupIos, 0}) {
    std::string sql = GetInsertItemSql(Options(group));
    auto db = Open(Path(absl::StrCat("insert", group, ".db")));
    ASSERT_EQ(Initialize(db.get(), group == 0 ? kSchemaGroupIos : group), plenko::ds::SUCCESS);
    sql::UpdateStatement update = db->CreateUpdateStatement(sql, "");
    ASSERT_EQ(update.status(), plenko::ds::SUCCESS) << sql;
    EXPECT_EQ(std::count(sql.begin(), sql.end(), ':'), group == kSchemaGroupFs ? 15 : 28);
    EXPECT_TRUE(update.BindInt64ParamByName(7, ":team_plenko_stable_id", ""));
  }
}

}  // namespace
}  // namespace ombrel
