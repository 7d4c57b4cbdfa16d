#include "fs/core/stream/sqlite_database_files.h"

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "client/base/file_system.h"
#include "client/base/temp_dir_for_test.h"
#include "gtest/gtest.h"

namespace ombrel::fs {
namespace {

void Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << error;
}

// Opens the database as the item store does, in WAL mode, and looks for `table`.
bool HasTable(const std::string& path, const char* table) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  Exec(db, "PRAGMA journal_mode=WAL;");
  sqlite3_stmt* statement = nullptr;
  const std::string sql = std::string("SELECT 1 FROM sqlite_master WHERE name='") + table + "'";
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK);
  const bool found = sqlite3_step(statement) == SQLITE_ROW;
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return found;
}

// A database left by a process that died with committed rows still only in its write-ahead log:
// a copy of the files taken while the writer is open.
void MakeCrashedDatabase(const std::string& live, const std::string& crashed) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(live.c_str(), &db), SQLITE_OK);
  Exec(db, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
  Exec(db, "CREATE TABLE items(x); INSERT INTO items VALUES (1);");
  for (const char* suffix : {"", "-wal"}) {
    std::filesystem::copy_file(live + suffix, crashed + suffix);
  }
  sqlite3_close(db);
}

TEST(SqliteDatabaseFilesTest, StartingOverLeavesNoLogToReplayOntoTheNewDatabase) {
  TempDirForTest dir;
  const std::string path = dir.Join("items.db");
  MakeCrashedDatabase(dir.Join("live.db"), path);
  ASSERT_TRUE(filesystem::PathExists(path + "-wal", false));
  std::ofstream(path + "_local_counter") << "counter";
  std::ofstream(path + "_is_corrupted") << "";
  std::ofstream(dir.Join("items.dbx")) << "not ours";

  DeleteSqliteDatabaseFiles(path);

  for (const std::string& file : SqliteDatabaseFiles(path)) {
    EXPECT_FALSE(filesystem::PathExists(file, false)) << file;
  }
  EXPECT_TRUE(filesystem::PathExists(dir.Join("items.dbx"), false));
  EXPECT_FALSE(HasTable(path, "items"));
}

}  // namespace
}  // namespace ombrel::fs
