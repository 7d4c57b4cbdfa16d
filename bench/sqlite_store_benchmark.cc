// The item store's two heavy SQLite paths, each against its baseline in the same run:
// - migrating a version-80 database of N items to the current schema, against creating a fresh
//   current store and inserting the same N items;
// - one page of a sorted item query built by the select-statement builder (build, prepare, bind,
//   step), against the same statement text written by hand and bound directly.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "absl/strings/str_cat.h"
#include "client/common/item_util.h"
#include "client/common/sqlite_api.h"
#include "client/common/sqlite_schema_migration.h"
#include "client/common/sqlite_select_statement_builder.h"
#include "client/common/sqlite_store_schema.h"
#include "dataservice/proto/item.pb.h"

namespace ombrel {
namespace {

class Hasher : public PlatformDelegate {
 public:
  // Nothing here runs library tasks.
  void PostTask(absl::Duration, const Location&, std::function<void()>) override { std::abort(); }
  int64_t HashLocalTitle(const std::string& title) override {
    return static_cast<int64_t>(std::hash<std::string>()(title) & 0x7fffffffffff);
  }
};

std::string ScratchDir(const std::string& name) {
  std::string dir = (std::filesystem::temp_directory_path() /
                     absl::StrCat("plenko_bench_", getpid(), "_", name))
                        .string();
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

std::unique_ptr<sql::Database> Open(const std::string& path) {
  auto db = std::make_unique<sql::Database>(path, sql::Database::Options(), nullptr, nullptr,
                                            nullptr);
  if (db->Initialize(nullptr).status() != plenko::ds::SUCCESS) std::abort();
  return db;
}

void Run(sql::Database* db, const std::string& sql) {
  if (db->ExecuteQuery(sql, "") != plenko::ds::SUCCESS) std::abort();
}

plenko::ds::Item MakeItem(int64_t stable_id) {
  plenko::ds::Item item;
  item.set_id(absl::StrCat("cloud", stable_id));
  item.set_stable_id(stable_id);
  item.set_title(absl::StrCat("file ", stable_id, ".txt"));
  item.set_mime_type(stable_id % 10 == 0 ? kFolderMimeType : "text/plain");
  item.set_modified_date_millis(1700000000000 + (stable_id * 7919) % 100000);
  item.add_parent_stable_id(stable_id < 110 ? 100 : 100 + stable_id % 10 * 10);
  plenko::ds::LocalOnlyProperty* title = item.add_property();
  title->set_key("local-title");
  title->set_string_value(item.title());
  return item;
}

// A version-80 FS database: items keyed by id in the wide layout, properties keyed by item id.
void BuildVersion80(const std::string& path, int count) {
  auto db = Open(path);
  Run(db.get(),
      "CREATE TABLE items (stable_id INTEGER PRIMARY KEY NOT NULL, id TEXT UNIQUE NOT NULL, "
      "proto BLOB, trashed BOOLEAN NOT NULL DEFAULT 0, starred BOOLEAN NOT NULL DEFAULT 0, "
      "is_owner BOOLEAN NOT NULL DEFAULT 1, mime_type TEXT NOT NULL COLLATE NOCASE, is_folder "
      "BOOLEAN NOT NULL, title TEXT NOT NULL, explicitly_trashed BOOLEAN NOT NULL DEFAULT 0, "
      "hidden BOOLEAN NOT NULL DEFAULT 0, created_date INTEGER, modified_date INTEGER, "
      "modified_by_me_date INTEGER, shared_with_me_date INTEGER, viewed_by_me_date INTEGER, "
      "quota_bytes INTEGER NOT NULL DEFAULT 0, recency_date INTEGER, plenko_space BOOLEAN NOT "
      "NULL DEFAULT 1, app_data_folder_space BOOLEAN NOT NULL DEFAULT 0, lumbra_space BOOLEAN "
      "NOT NULL DEFAULT 0, mobrix_backup_space BOOLEAN NOT NULL DEFAULT 0, is_tombstone BOOLEAN "
      "NOT NULL DEFAULT 0, machine_root_folder BOOLEAN NOT NULL DEFAULT 0, "
      "arbitrary_sync_folder BOOLEAN NOT NULL DEFAULT 0, subscribed BOOLEAN NOT NULL DEFAULT 1, "
      "local_title TEXT, team_plenko_id TEXT)");
  Run(db.get(), "CREATE TABLE item_properties (item_id TEXT NOT NULL, key TEXT NOT NULL, value "
                "BLOB NOT NULL, value_type INTEGER NOT NULL, PRIMARY KEY(item_id, key))");
  Run(db.get(), kCreateOperationsTable);
  Run(db.get(), kCreatePropertiesTable);
  Run(db.get(), kCreateStableIdsTable);
  Run(db.get(), kCreateQueriesTable);
  Run(db.get(), "CREATE TABLE stable_parents (item_stable_id INTEGER NOT NULL, parent_stable_id "
                "INTEGER NOT NULL, PRIMARY KEY(item_stable_id, parent_stable_id))");
  Run(db.get(), "CREATE TABLE teamplenko_query (team_plenko_id TEXT NOT NULL, query_hash "
                "INTEGER NOT NULL)");
  Run(db.get(), "CREATE TABLE teamplenkos (stable_id INTEGER, id TEXT, proto BLOB, active "
                "BOOLEAN, largest_change_id INTEGER, cache_type INTEGER, last_used INTEGER)");
  Run(db.get(), "CREATE TABLE prefetched_cloud_ids (prefetched_cloud_id TEXT)");
  Run(db.get(), "INSERT INTO properties VALUES ('local_counter', 100)");
  sql::Transaction txn = db->StartTransaction();
  for (int64_t stable_id = 101; stable_id < 101 + count; ++stable_id) {
    plenko::ds::Item item = MakeItem(stable_id);
    sql::UpdateStatement insert = db->CreateUpdateStatement(
        "INSERT INTO items (stable_id, id, proto, mime_type, is_folder, title, modified_date, "
        "local_title) VALUES (?,?,?,?,?,?,?,?)",
        "");
    insert.BindInt64Param(stable_id, 1, "");
    insert.BindTextParam(item.id(), 2, "");
    insert.BindBlobParam(item.SerializePartialAsString(), 3, "");
    insert.BindTextParam(item.mime_type(), 4, "");
    insert.BindBoolParam(item.mime_type() == kFolderMimeType, 5, "");
    insert.BindTextParam(item.title(), 6, "");
    insert.BindInt64Param(item.modified_date_millis(), 7, "");
    insert.BindTextParam(item.title(), 8, "");
    if (!insert.Execute("")) std::abort();
    sql::UpdateStatement parent = db->CreateUpdateStatement(
        "INSERT INTO stable_parents (item_stable_id, parent_stable_id) VALUES (?,?)", "");
    parent.BindInt64Param(stable_id, 1, "");
    parent.BindInt64Param(item.parent_stable_id(0), 2, "");
    if (!parent.Execute("")) std::abort();
    sql::UpdateStatement ids = db->CreateUpdateStatement(
        "INSERT INTO stable_ids (stable_id, cloud_id) VALUES (?,?)", "");
    ids.BindInt64Param(stable_id, 1, "");
    ids.BindTextParam(item.id(), 2, "");
    if (!ids.Execute("")) std::abort();
  }
  if (!txn.Commit() || sql::SetUserVersion(80, db.get()) != plenko::ds::SUCCESS) std::abort();
}

options::InitializeOptions FsOptions() {
  options::InitializeOptions options;
  options.set_schema_group(options::FS);
  return options;
}

void BM_MigrateVersion80ToCurrent(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::string dir = ScratchDir("migrate");
  const std::string pristine = dir + "/pristine.db";
  BuildVersion80(pristine, count);
  Platform platform;
  platform.delegate = std::make_shared<Hasher>();
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path = absl::StrCat(dir, "/run", run++, ".db");
    std::filesystem::copy_file(pristine, path);
    state.ResumeTiming();
    auto db = Open(path);
    if (InitializeItemDatabaseSchema(FsOptions(), &platform, db.get(), nullptr, nullptr, nullptr,
                                     nullptr) != plenko::ds::SUCCESS) {
      state.SkipWithError("migration failed");
    }
  }
  std::filesystem::remove_all(dir);
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_MigrateVersion80ToCurrent)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CreateCurrentAndInsert(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::string dir = ScratchDir("fresh");
  Platform platform;
  platform.delegate = std::make_shared<Hasher>();
  const std::string insert_sql = GetInsertItemSql(FsOptions());
  int run = 0;
  for (auto _ : state) {
    auto db = Open(absl::StrCat(dir, "/run", run++, ".db"));
    if (InitializeItemDatabaseSchema(FsOptions(), &platform, db.get(), nullptr, nullptr, nullptr,
                                     nullptr) != plenko::ds::SUCCESS) {
      state.SkipWithError("initialisation failed");
    }
    sql::Transaction txn = db->StartTransaction();
    for (int64_t stable_id = 101; stable_id < 101 + count; ++stable_id) {
      plenko::ds::Item item = MakeItem(stable_id);
      sql::UpdateStatement insert = db->CreateUpdateStatement(insert_sql, "");
      bool ok = insert.BindTextParamByName(item.id(), ":id", "") &&
                insert.BindInt64ParamByName(stable_id, ":stable_id", "") &&
                insert.BindBlobParamByName(item.SerializePartialAsString(), ":proto", "") &&
                insert.BindBoolParamByName(false, ":trashed", "") &&
                insert.BindBoolParamByName(true, ":is_owner", "") &&
                insert.BindBoolParamByName(item.mime_type() == kFolderMimeType, ":is_folder",
                                           "") &&
                insert.BindTextParamByName(item.mime_type(), ":mime_type", "") &&
                insert.BindInt64ParamByName(item.modified_date_millis(), ":modified_date", "") &&
                insert.BindInt64ParamByName(0, ":shared_with_me_date", "") &&
                insert.BindInt64ParamByName(0, ":viewed_by_me_date", "") &&
                insert.BindInt64ParamByName(0, ":file_size", "") &&
                insert.BindBoolParamByName(false, ":is_tombstone", "") &&
                insert.BindTextParamByName(item.title(), ":local_title", "") &&
                insert.BindBoolParamByName(true, ":subscribed", "") && insert.Execute("");
      sql::UpdateStatement parent = db->CreateUpdateStatement(
          "INSERT INTO stable_parents (item_stable_id, parent_stable_id, local_title_hash) "
          "VALUES (?,?,?)",
          "");
      ok = ok && parent.BindInt64Param(stable_id, 1, "") &&
           parent.BindInt64Param(item.parent_stable_id(0), 2, "") &&
           parent.BindInt64Param(platform.delegate->HashLocalTitle(item.title()), 3, "") &&
           parent.Execute("");
      if (!ok) std::abort();
    }
    if (!txn.Commit()) std::abort();
  }
  std::filesystem::remove_all(dir);
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_CreateCurrentAndInsert)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

// One store of 100k items shared by the two paging benchmarks.
sql::Database* PagingStore() {
  static sql::Database* const db = [] {
    const std::string dir = ScratchDir("paging");
    BuildVersion80(dir + "/items.db", 100000);
    sql::Database* opened = Open(dir + "/items.db").release();
    Platform platform;
  platform.delegate = std::make_shared<Hasher>();
    if (InitializeItemDatabaseSchema(FsOptions(), &platform, opened, nullptr, nullptr, nullptr,
                                     nullptr) != plenko::ds::SUCCESS) {
      std::abort();
    }
    return opened;
  }();
  return db;
}

plenko::ds::ItemQueryRequest FolderPageQuery() {
  plenko::ds::ItemQueryRequest query;
  query.add_parent()->set_stable_id(150);
  query.mutable_sort()->set_type(plenko::ds::SortSpec::LAST_MODIFIED);
  query.mutable_sort()->set_direction(plenko::ds::SortSpec::DESCENDING);
  return query;
}

int StepAll(sql::SelectStatement* select) {
  int rows = 0;
  sql::QueryResult result = select->Execute("");
  for (const sql::Row& row : result) rows += row.GetBlob(0).empty() ? 0 : 1;
  return rows;
}

void BM_PagedSelectBuiltByBuilder(benchmark::State& state) {
  sql::Database* db = PagingStore();
  const plenko::ds::ItemQueryRequest query = FolderPageQuery();
  for (auto _ : state) {
    SqliteSelectStatementBuilder builder(query, kSchemaGroupFs, 1, false, true, false);
    sql::SelectStatement select = db->CreateSelectStatement(builder.Build(50, nullptr), "");
    if (!builder.BindParams(&select)) state.SkipWithError("bind failed");
    benchmark::DoNotOptimize(StepAll(&select));
  }
}
BENCHMARK(BM_PagedSelectBuiltByBuilder)->Unit(benchmark::kMicrosecond);

void BM_PagedSelectHandWritten(benchmark::State& state) {
  sql::Database* db = PagingStore();
  const std::string sql =
      "SELECT items.proto FROM items INNER JOIN stable_parents ON items.stable_id = "
      "stable_parents.item_stable_id WHERE items.stable_id != :ROOT AND "
      "(items.team_plenko_stable_id IS NULL OR items.stable_id != items.team_plenko_stable_id) "
      "AND (items.subscribed = 1 OR items.team_plenko_stable_id IS NULL) AND "
      "stable_parents.parent_stable_id = :PAR0 ORDER BY COALESCE(items.modified_date, "
      "-9223372036854775808) DESC, items.id ASC LIMIT 50";
  for (auto _ : state) {
    sql::SelectStatement select = db->CreateSelectStatement(sql, "");
    bool ok = select.BindInt64ParamByName(1, ":ROOT", "") &&
              select.BindInt64ParamByName(150, ":PAR0", "");
    if (!ok) state.SkipWithError("bind failed");
    benchmark::DoNotOptimize(StepAll(&select));
  }
}
BENCHMARK(BM_PagedSelectHandWritten)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ombrel

int main(int argc, char** argv) {
  if (ombrel::sql::InitializeSqliteOnce() != plenko::ds::SUCCESS) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
