#include "client/common/sqlite_api.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/base/log_capture_for_test.h"
#include "client/base/logging.h"
#include "client/base/temp_dir_for_test.h"
#include "client/base/text.h"
#include "client/common/sqlite_fault_vfs_for_test.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel::sql {
namespace {

using plenko::ds::Status;

class SqliteApiTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(InitializeSqliteOnce(), plenko::ds::SUCCESS); }

  std::unique_ptr<Database> Open(const std::string& name, Database::Options options = {}) {
    auto db = std::make_unique<Database>(
        dir_.Join(name), options, [this] { ++disk_full_calls_; },
        [this] { ++corruption_calls_; }, nullptr);
    EXPECT_EQ(db->Initialize(nullptr).status(), plenko::ds::SUCCESS);
    return db;
  }

  static std::vector<std::string> Column0(Database* db, const std::string& sql) {
    std::vector<std::string> out;
    SelectStatement select = db->CreateSelectStatement(sql, "");
    QueryResult result = select.Execute("");
    for (const Row& row : result) out.push_back(row.GetString(0));
    EXPECT_FALSE(result.failed()) << sql;
    return out;
  }

  TempDirForTest dir_;
  int disk_full_calls_ = 0;
  int corruption_calls_ = 0;
};

TEST_F(SqliteApiTest, OpensWithPragmasAndReadsBackRows) {
  auto db = Open("a.db");
  EXPECT_EQ(Column0(db.get(), "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  EXPECT_EQ(Column0(db.get(), "PRAGMA foreign_keys"), std::vector<std::string>{"1"});
  ASSERT_EQ(db->ExecuteQuery("CREATE TABLE t (a INTEGER, b TEXT, c BLOB)", ""), plenko::ds::SUCCESS);
  UpdateStatement insert = db->CreateUpdateStatement("INSERT INTO t VALUES (:A, :B, :C)", "");
  ASSERT_TRUE(insert.BindInt64ParamByName(int64_t{1} << 40, ":A", ""));
  ASSERT_TRUE(insert.BindTextParamByName("x", ":B", ""));
  ASSERT_TRUE(insert.BindBlobParamByName(std::string("\0\1", 2), ":C", ""));
  ASSERT_TRUE(insert.Execute(""));

  SelectStatement select = db->CreateSelectStatement("SELECT a, b, c, NULL AS n FROM t", "");
  QueryResult result = select.Execute("");
  ASSERT_FALSE(result.empty());
  const Row& row = *result.begin();
  EXPECT_EQ(row.GetInt64(0), int64_t{1} << 40);
  EXPECT_EQ(row.GetStringByName("b"), "x");
  EXPECT_EQ(row.GetBlob(2), std::string_view("\0\1", 2));
  EXPECT_EQ(row.GetString(3), "");
  EXPECT_EQ(row.GetInt64ByName("missing"), 0);
  EXPECT_TRUE(row.GetBlob(3).empty());
}

TEST_F(SqliteApiTest, StatementsWithTheSameTextGetDistinctHandlesAndReturnToTheCache) {
  auto db = Open("a.db");
  const std::string sql = "SELECT 1";
  {
    SelectStatement first = db->CreateSelectStatement(sql, "");
    SelectStatement second = db->CreateSelectStatement(sql, "");
    EXPECT_EQ(first.status(), plenko::ds::SUCCESS);
    EXPECT_EQ(second.status(), plenko::ds::SUCCESS);
    EXPECT_EQ(db->cached_statement_count(sql), 0u);
  }
  EXPECT_EQ(db->cached_statement_count(sql), 2u);
  SelectStatement again = db->CreateSelectStatement(sql, "");
  EXPECT_EQ(db->cached_statement_count(sql), 1u);
  EXPECT_EQ(again.Execute("").begin()->GetInt(0), 1);
}

TEST_F(SqliteApiTest, EmptyResultAndDuplicateColumnNames) {
  auto db = Open("a.db");
  SelectStatement none = db->CreateSelectStatement("SELECT 1 WHERE 0", "");
  QueryResult empty = none.Execute("");
  EXPECT_FALSE(empty.failed());
  EXPECT_TRUE(empty.empty());
  EXPECT_TRUE(empty.begin() == empty.end());

  SelectStatement dup = db->CreateSelectStatement("SELECT 1 AS x, 2 AS x", "");
  EXPECT_EQ(dup.Execute("").begin()->GetIntByName("x"), 1);
}

// A failure while stepping through a result must not look like the end of a complete result.
TEST_F(SqliteApiTest, StepFailureInTheMiddleOfAResultIsReportedAfterTheLoop) {
  auto db = Open("a.db");
  ASSERT_EQ(db->ExecuteQuery("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)", ""),
            plenko::ds::SUCCESS);
  ASSERT_EQ(db->ExecuteQuery("INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, NULL), (4, 'd')", ""),
            plenko::ds::SUCCESS);
  SelectStatement select =
      db->CreateSelectStatement("SELECT id FROM t WHERE v REGEXP 'x' IS NULL ORDER BY id", "");
  QueryResult result = select.Execute("");
  int rows = 0;
  for (const Row& row : result) {
    (void)row;
    ++rows;
  }
  EXPECT_EQ(rows, 2);
  EXPECT_TRUE(result.failed());
  EXPECT_EQ(result.status(), plenko::ds::SQLITE_GENERIC_ERROR);
  EXPECT_EQ(select.status(), plenko::ds::SQLITE_GENERIC_ERROR);
  EXPECT_TRUE(db->is_open());
}

TEST_F(SqliteApiTest, RegexpIsCaseInsensitiveAndSafeOnBadInput) {
  auto db = Open("a.db");
  struct Case {
    std::string sql;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"SELECT 'xAbc' REGEXP 'ab'", {"Ab"}},
      {"SELECT ('xyz' REGEXP 'ab') IS NULL", {"1"}},
      // A pattern that does not compile matches nothing and fails nothing.
      {"SELECT ('abc' REGEXP '([') IS NULL", {"1"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Column0(db.get(), c.sql), c.expected) << c.sql;

  // Patterns from callers are bound, never spliced.
  SelectStatement bound = db->CreateSelectStatement("SELECT 'a''b' REGEXP ?", "");
  ASSERT_TRUE(bound.BindTextParam("'", 1, ""));
  EXPECT_EQ(bound.Execute("").begin()->GetString(0), "'");

  SelectStatement null_arg = db->CreateSelectStatement("SELECT NULL REGEXP 'a'", "");
  EXPECT_EQ(null_arg.Execute("").status(), plenko::ds::SQLITE_GENERIC_ERROR);
  EXPECT_STREQ(sqlite3_errmsg(db->handle()), "Improper argument types");
}

TEST_F(SqliteApiTest, RegexCacheIsBounded) {
  auto db = Open("a.db");
  for (size_t i = 0; i < RegexCache::kMaxEntries + 20; ++i) {
    SelectStatement select = db->CreateSelectStatement("SELECT 'a' REGEXP ?", "");
    ASSERT_TRUE(select.BindTextParam("a" + std::to_string(i), 1, ""));
    ASSERT_FALSE(select.Execute("").failed());
  }
  EXPECT_EQ(db->regex_cache()->size(), RegexCache::kMaxEntries);
}

TEST_F(SqliteApiTest, CaseInsensitiveCollationOrdersAsciiCaseBlind) {
  auto db = Open("a.db");
  ASSERT_EQ(db->ExecuteQuery("CREATE TABLE t (v TEXT)", ""), plenko::ds::SUCCESS);
  ASSERT_EQ(db->ExecuteQuery("INSERT INTO t VALUES ('Banana'), ('apple'), ('\xC3\xA9'), ('Zed')",
                             ""),
            plenko::ds::SUCCESS);
  EXPECT_EQ(Column0(db.get(), "SELECT v FROM t ORDER BY v COLLATE CASEINSENSITIVE"),
            (std::vector<std::string>{"apple", "Banana", "Zed", "\xC3\xA9"}));
  EXPECT_EQ(Column0(db.get(), "SELECT 'ABC' = 'abc' COLLATE CASEINSENSITIVE"),
            std::vector<std::string>{"1"});
  EXPECT_EQ(Column0(db.get(), "SELECT COUNT(*) FROM t ORDER BY v COLLATE UTF8NOCASE"),
            std::vector<std::string>{"4"});
}

// Titles are ordered in SQL (ORDER BY, paging positions) and in C++ (CollateCompare); both must
// give one order, or pages repeat and skip rows. Ties keep insertion order on both sides.
TEST_F(SqliteApiTest, TitleCollationOrdersLikeCollateCompare) {
  auto db = Open("a.db");
  ASSERT_EQ(db->ExecuteQuery("CREATE TABLE t (v TEXT)", ""), plenko::ds::SUCCESS);
  const std::vector<std::string> titles = {
      "file10", "Banana", "\xC3\xA9t\xC3\xA9", "file2", "apple", "Zed", "\xC3\x89" "cole",
      "etc", "A", "a", "", "10", "9", "\xC3\xA4pfel", "Apfel", "zebra",
      // Differ only after an embedded NUL, which takes no part in the comparison.
      std::string("same\0second", 11), std::string("same\0first", 10)};
  for (const std::string& title : titles) {
    UpdateStatement insert = db->CreateUpdateStatement("INSERT INTO t (v) VALUES (?)", "");
    ASSERT_TRUE(insert.BindTextParam(title, 1, ""));
    ASSERT_TRUE(insert.Execute(""));
  }
  std::vector<std::string> expected(titles.size());
  std::vector<size_t> order(titles.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&titles](size_t x, size_t y) {
    const std::string& a = titles[x];
    const std::string& b = titles[y];
    return CollateCompare(a.data(), static_cast<int>(a.size()), b.data(),
                          static_cast<int>(b.size())) < 0;
  });
  for (size_t i = 0; i < order.size(); ++i) expected[i] = std::to_string(order[i] + 1);
  EXPECT_EQ(Column0(db.get(), "SELECT rowid FROM t ORDER BY v COLLATE UTF8NOCASE, rowid"),
            expected);
}

TEST_F(SqliteApiTest, UnknownNamedParameterFailsTheStatement) {
  auto db = Open("a.db");
  SelectStatement select = db->CreateSelectStatement("SELECT :A", "");
  EXPECT_FALSE(select.BindIntParamByName(1, ":B", "test"));
  EXPECT_EQ(select.status(), plenko::ds::SQLITE_UNKNOWN_PARAM);
  EXPECT_EQ(select.Execute("").status(), plenko::ds::SQLITE_UNKNOWN_PARAM);
  EXPECT_FALSE(select.Reset(""));
}

// A statement whose bind failed must not run: it would write the row with NULL where the value
// was meant to go, while its status reports the failure.
TEST_F(SqliteApiTest, UpdateWithAFailedNamedBindWritesNothing) {
  auto db = Open("a.db");
  ASSERT_EQ(db->ExecuteQuery("CREATE TABLE t (a INTEGER, b TEXT)", ""), plenko::ds::SUCCESS);
  UpdateStatement insert = db->CreateUpdateStatement("INSERT INTO t VALUES (:A, :B)", "");
  ASSERT_TRUE(insert.BindIntParamByName(1, ":A", ""));
  EXPECT_FALSE(insert.BindTextParamByName("x", ":MISSING", "test"));
  EXPECT_FALSE(insert.Execute("insert"));
  EXPECT_EQ(insert.status(), plenko::ds::SQLITE_UNKNOWN_PARAM);
  EXPECT_EQ(Column0(db.get(), "SELECT COUNT(*) FROM t"), std::vector<std::string>{"0"});
}

TEST_F(SqliteApiTest, ExpandedSqlIsLoggedOnlyAtFine) {
  auto db = Open("a.db");
  auto capture = LogCapture::Install();
  SetGlobalLogLevel(static_cast<int>(LogLevel::FINE));
  {
    SelectStatement select =
        db->CreateSelectStatement("SELECT 1 WHERE 1 = ? AND 2 IN (?, ?)", "");
    ASSERT_TRUE(select.BindIntParam(1, 1, ""));
    ASSERT_TRUE(select.BindBoolParam(true, 3, ""));
    ASSERT_TRUE(select.BindIntParam(2, 2, ""));
    select.Execute("");
  }
  SetGlobalLogLevel(static_cast<int>(LogLevel::INFO));
  EXPECT_EQ(capture->Count("sql: SELECT 1 WHERE 1 = 1 AND 2 IN (2, true)"), 1);
}

TEST_F(SqliteApiTest, TransactionsCommitOnceAndRollBackOnDestruction) {
  auto db = Open("a.db");
  ASSERT_EQ(db->ExecuteQuery("CREATE TABLE t (v INTEGER)", ""), plenko::ds::SUCCESS);
  {
    Transaction txn = db->StartTransaction();
    ASSERT_EQ(txn.status(), plenko::ds::SUCCESS);
    EXPECT_TRUE(db->InTransaction());
    ASSERT_EQ(db->ExecuteQuery("INSERT INTO t VALUES (1)", ""), plenko::ds::SUCCESS);
    EXPECT_TRUE(txn.Commit());
    EXPECT_FALSE(txn.Commit());
    EXPECT_EQ(txn.status(), plenko::ds::SQLITE_TRANSACTION_NOT_STARTED);
  }
  {
    Transaction txn = db->StartTransaction();
    ASSERT_EQ(db->ExecuteQuery("INSERT INTO t VALUES (2)", ""), plenko::ds::SUCCESS);
    Transaction moved(std::move(txn));
  }
  EXPECT_FALSE(db->InTransaction());
  EXPECT_EQ(Column0(db.get(), "SELECT v FROM t"), std::vector<std::string>{"1"});
}

TEST_F(SqliteApiTest, FailedBeginIsNotAnOpenTransaction) {
  auto db = Open("a.db");
  ASSERT_EQ(db->ExecuteQuery("CREATE TABLE t (v INTEGER)", ""), plenko::ds::SUCCESS);
  Transaction outer = db->StartTransaction();
  ASSERT_EQ(db->ExecuteQuery("INSERT INTO t VALUES (1)", ""), plenko::ds::SUCCESS);
  {
    Transaction inner = db->StartTransaction();  // nested BEGIN fails
    EXPECT_NE(inner.status(), plenko::ds::SUCCESS);
    EXPECT_FALSE(inner.is_open());
    EXPECT_FALSE(inner.Commit());
    EXPECT_EQ(inner.status(), plenko::ds::SQLITE_TRANSACTION_NOT_STARTED);
  }
  // The outer transaction was neither ended nor rolled back by the inner object.
  EXPECT_TRUE(db->InTransaction());
  EXPECT_TRUE(outer.Commit());
  EXPECT_EQ(Column0(db.get(), "SELECT v FROM t"), std::vector<std::string>{"1"});
}

TEST_F(SqliteApiTest, FailedCommitRollsBackAndFreesTheConnection) {
  auto db = Open("a.db");
  ASSERT_EQ(db->ExecuteQuery("CREATE TABLE p (id INTEGER PRIMARY KEY)", ""), plenko::ds::SUCCESS);
  ASSERT_EQ(db->ExecuteQuery("CREATE TABLE c (p INTEGER REFERENCES p(id) "
                             "DEFERRABLE INITIALLY DEFERRED)",
                             ""),
            plenko::ds::SUCCESS);
  Transaction txn = db->StartTransaction();
  ASSERT_EQ(db->ExecuteQuery("INSERT INTO c VALUES (7)", ""), plenko::ds::SUCCESS);
  EXPECT_FALSE(txn.Commit());
  EXPECT_EQ(txn.status(), plenko::ds::SQLITE_CONSTRAINT_FOREIGNKEY_ERROR);
  EXPECT_FALSE(db->InTransaction());
  EXPECT_EQ(Column0(db.get(), "SELECT COUNT(*) FROM c"), std::vector<std::string>{"0"});
  Transaction next = db->StartTransaction();
  EXPECT_EQ(next.status(), plenko::ds::SUCCESS);
}

TEST_F(SqliteApiTest, SchemaQueries) {
  auto db = Open("a.db");
  int version = -1;
  ASSERT_EQ(GetUserVersion(db.get(), &version), plenko::ds::SUCCESS);
  EXPECT_EQ(version, 0);
  ASSERT_EQ(SetUserVersion(93, db.get()), plenko::ds::SUCCESS);
  ASSERT_EQ(GetUserVersion(db.get(), &version), plenko::ds::SUCCESS);
  EXPECT_EQ(version, 93);
  ASSERT_EQ(db->ExecuteQuery("CREATE TABLE \"odd\"\"name\" (a, b)", ""), plenko::ds::SUCCESS);
  bool exists = false;
  ASSERT_EQ(TableExists("odd\"name", db.get(), &exists), plenko::ds::SUCCESS);
  EXPECT_TRUE(exists);
  ASSERT_EQ(TableExists("t' OR '1'='1", db.get(), &exists), plenko::ds::SUCCESS);
  EXPECT_FALSE(exists);
  ASSERT_EQ(ColumnExists("odd\"name", "b", db.get(), &exists), plenko::ds::SUCCESS);
  EXPECT_TRUE(exists);
  ASSERT_EQ(ColumnExists("odd\"name", "c", db.get(), &exists), plenko::ds::SUCCESS);
  EXPECT_FALSE(exists);
  EXPECT_EQ(QuoteIdentifier("odd\"name"), "\"odd\"\"name\"");
  EXPECT_EQ(EscapeLikeValue("50%_a\\b"), "50\\%\\_a\\\\b");
}

TEST_F(SqliteApiTest, ResultMapping) {
  auto db = Open("a.db");
  ASSERT_EQ(db->ExecuteQuery("CREATE TABLE t (v INTEGER UNIQUE)", ""), plenko::ds::SUCCESS);
  ASSERT_EQ(db->ExecuteQuery("INSERT INTO t VALUES (1)", ""), plenko::ds::SUCCESS);
  EXPECT_EQ(db->ExecuteQuery("INSERT INTO t VALUES (1)", ""),
            plenko::ds::SQLITE_CONSTRAINT_UNIQUE_ERROR);

  EXPECT_EQ(SqliteStatusToOmbrelStatusInternal(SQLITE_MISUSE, nullptr).status(),
            plenko::ds::DATABASE_MISUSE);
  EXPECT_EQ(SqliteStatusToOmbrelStatusInternal(SQLITE_DONE, nullptr).status(),
            plenko::ds::SUCCESS);
  EXPECT_EQ(SqliteStatusToOmbrelStatusInternal(12345, nullptr).status(),
            plenko::ds::SQLITE_UNKNOWN_ERROR);

  // A changed schema is transient: nothing is closed or marked corrupt.
  EXPECT_EQ(SqliteStatusToOmbrelStatus(db.get(), SQLITE_SCHEMA), plenko::ds::SQLITE_RETRY_ERROR);
  EXPECT_TRUE(db->is_open());
  EXPECT_FALSE(std::filesystem::exists(db->CorruptionMarkerPath()));
  EXPECT_EQ(corruption_calls_, 0);

  EXPECT_EQ(SqliteStatusToOmbrelStatus(db.get(), SQLITE_FULL), plenko::ds::SQLITE_FULL_ERROR);
  EXPECT_EQ(disk_full_calls_, 1);
  EXPECT_FALSE(db->is_open());
  EXPECT_EQ(db->ExecuteQuery("SELECT 1", ""), plenko::ds::SQLITE_FULL_ERROR);
}

TEST_F(SqliteApiTest, CloseWhileAStatementIsAliveReleasesTheConnection) {
  auto db = Open("a.db");
  ASSERT_EQ(db->ExecuteQuery("CREATE TABLE t (v INTEGER)", ""), plenko::ds::SUCCESS);
  ASSERT_EQ(db->ExecuteQuery("INSERT INTO t VALUES (1), (2)", ""), plenko::ds::SUCCESS);
  SelectStatement select = db->CreateSelectStatement("SELECT v FROM t", "");
  QueryResult result = select.Execute("");
  ASSERT_FALSE(result.empty());
  db->Close();
  EXPECT_FALSE(db->is_open());
  select = db->CreateSelectStatement("SELECT v FROM t", "");  // releases the old handle
  EXPECT_EQ(select.status(), plenko::ds::SQLITE_UNKNOWN_ERROR);
  EXPECT_EQ(db->cached_statement_count(), 0u);
  // The file is free again: another connection can take an exclusive lock at once.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(dir_.Join("a.db").c_str(), &other), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(other, "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; COMMIT;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close_v2(other);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(SqliteApiTest, FileThatIsNotADatabaseIsSetAsideAndReplaced) {
  const std::string path = dir_.Join("items.db");
  WriteFile(path, std::string(8192, 'x'));
  Database db(path, {}, nullptr, [this] { ++corruption_calls_; }, nullptr);
  EXPECT_EQ(db.Initialize(nullptr).status(), plenko::ds::SUCCESS);
  EXPECT_TRUE(db.reset_after_corruption());
  EXPECT_EQ(corruption_calls_, 0);
  EXPECT_FALSE(std::filesystem::exists(db.CorruptionMarkerPath()));
  EXPECT_EQ(db.ExecuteQuery("CREATE TABLE t (v)", ""), plenko::ds::SUCCESS);
  std::vector<std::string> files = FilesIn(dir_.path());
  EXPECT_EQ(std::count_if(files.begin(), files.end(),
                          [](const std::string& f) {
                            return f.rfind("items.db.corrupt.", 0) == 0;
                          }),
            1);
}

TEST_F(SqliteApiTest, CorruptFileWithRecoveryOffIsReportedOnce) {
  const std::string path = dir_.Join("items.db");
  WriteFile(path, std::string(8192, 'x'));
  Database::Options options;
  options.recover_from_corruption = false;
  Database db(path, options, nullptr, [this] { ++corruption_calls_; }, nullptr);
  EXPECT_EQ(db.Initialize(nullptr).status(), plenko::ds::DATABASE_CORRUPT);
  EXPECT_EQ(corruption_calls_, 1);
  EXPECT_TRUE(std::filesystem::exists(db.CorruptionMarkerPath()));
}

TEST_F(SqliteApiTest, HealthyFileWithAMarkerIsKeptAfterItsCheckOrRecreatedWithout) {
  const std::string path = dir_.Join("items.db");
  {
    auto db = Open("items.db");
    ASSERT_EQ(db->ExecuteQuery("CREATE TABLE t (v)", ""), plenko::ds::SUCCESS);
  }
  bool exists = false;
  WriteFile(path + "_is_corrupted", "");
  {
    Database db(path, {}, nullptr, nullptr, nullptr);
    EXPECT_EQ(db.Initialize(nullptr).status(), plenko::ds::SUCCESS);
    EXPECT_FALSE(db.reset_after_corruption());
    ASSERT_EQ(TableExists("t", &db, &exists), plenko::ds::SUCCESS);
    EXPECT_TRUE(exists);
    EXPECT_FALSE(std::filesystem::exists(db.CorruptionMarkerPath()));
  }
  WriteFile(path + "_is_corrupted", "");
  Database::Options unchecked;
  unchecked.ignore_quick_integrity_check_on_corruption = true;
  Database::Options off = unchecked;
  off.recover_from_corruption = false;
  {
    Database db(path, off, nullptr, nullptr, nullptr);
    EXPECT_EQ(db.Initialize(nullptr).status(), plenko::ds::DATABASE_CORRUPT);
    EXPECT_TRUE(db.is_open());
  }
  Database::Options remove = unchecked;
  remove.delete_db_on_corruption = true;
  Database db(path, remove, nullptr, nullptr, nullptr);
  EXPECT_EQ(db.Initialize(nullptr).status(), plenko::ds::SUCCESS);
  EXPECT_TRUE(db.reset_after_corruption());
  ASSERT_EQ(TableExists("t", &db, &exists), plenko::ds::SUCCESS);
  EXPECT_FALSE(exists);
  for (const std::string& file : FilesIn(dir_.path())) {
    EXPECT_EQ(file.find("corrupt"), std::string::npos) << file;
  }
}

// A real database whose table pages are overwritten: the read fails with SQLITE_CORRUPT, the
// connection closes and marks the file, the owner hears of it, and the next start recovers.
TEST_F(SqliteApiTest, TrulyCorruptedPagesAreDetectedAndRecoveredOnNextStart) {
  const std::string path = dir_.Join("items.db");
  Database::Options options;
  options.enable_write_ahead_log = false;
  {
    auto db = Open("items.db", options);
    ASSERT_EQ(db->ExecuteQuery("CREATE TABLE t (v TEXT)", ""), plenko::ds::SUCCESS);
    Transaction txn = db->StartTransaction();
    for (int i = 0; i < 500; ++i) {
      ASSERT_EQ(db->ExecuteQuery("INSERT INTO t VALUES (hex(randomblob(64)))", ""),
                plenko::ds::SUCCESS);
    }
    ASSERT_TRUE(txn.Commit());
  }
  {
    int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    std::string garbage(4096 * 8, '\xA5');
    ASSERT_EQ(::pwrite(fd, garbage.data(), garbage.size(), 4096 * 2),
              static_cast<ssize_t>(garbage.size()));
    ::close(fd);
  }
  {
    auto db = Open("items.db", options);
    ASSERT_FALSE(db->reset_after_corruption());  // the header is still sound
    SelectStatement select = db->CreateSelectStatement("SELECT COUNT(*), MAX(v) FROM t", "");
    QueryResult result = select.Execute("");
    EXPECT_EQ(result.status(), plenko::ds::DATABASE_CORRUPT);
    EXPECT_EQ(corruption_calls_, 1);
    EXPECT_FALSE(db->is_open());
    EXPECT_TRUE(std::filesystem::exists(db->CorruptionMarkerPath()));
  }
  auto db = Open("items.db", options);
  EXPECT_TRUE(db->reset_after_corruption());
  bool exists = true;
  ASSERT_EQ(TableExists("t", db.get(), &exists), plenko::ds::SUCCESS);
  EXPECT_FALSE(exists);
}

// Fails the Nth write or sync of a transaction's commit, for every N until the commit gets through:
// each interrupted commit leaves the file at its last committed state, readable by a new
// connection. (With the write-ahead log turned off the journal is off too, and a file interrupted
// mid-write is not expected to survive; owners that need crash safety keep the log on.)
TEST_F(SqliteApiTest, InterruptedCommitLeavesTheLastCommittedState) {
  for (bool wal : {true}) {
    const std::string name = "wal.db";
    Database::Options options;
    options.enable_write_ahead_log = wal;
    {
      auto db = Open(name, options);
      ASSERT_EQ(db->ExecuteQuery("CREATE TABLE t (v TEXT)", ""), plenko::ds::SUCCESS);
      ASSERT_EQ(db->ExecuteQuery("INSERT INTO t VALUES ('committed')", ""), plenko::ds::SUCCESS);
    }
    bool completed = false;
    for (int fail_at = 1; fail_at < 200 && !completed; ++fail_at) {
      {
        FaultInjectingVfs vfs(fail_at);
        auto db = std::make_unique<Database>(dir_.Join(name), options, nullptr, nullptr, nullptr);
        if (db->Initialize(nullptr).status() == plenko::ds::SUCCESS) {
          Transaction txn = db->StartTransaction();
          bool ok = txn.status() == plenko::ds::SUCCESS;
          for (int i = 0; ok && i < 50; ++i) {
            ok = db->ExecuteQuery("INSERT INTO t VALUES (hex(randomblob(200)))", "") ==
                 plenko::ds::SUCCESS;
          }
          if (ok) ok = db->ExecuteQuery("DELETE FROM t WHERE v = 'committed'", "") ==
                       plenko::ds::SUCCESS;
          completed = ok && txn.Commit() && !vfs.fired();
        }
      }
      auto db = Open(name, options);
      EXPECT_FALSE(db->reset_after_corruption()) << "fail at " << fail_at;
      std::vector<std::string> committed =
          Column0(db.get(), "SELECT COUNT(*) FROM t WHERE v = 'committed'");
      std::vector<std::string> count = Column0(db.get(), "SELECT COUNT(*) FROM t");
      if (completed) {
        EXPECT_EQ(committed, std::vector<std::string>{"0"});
        EXPECT_EQ(count, std::vector<std::string>{"50"});
      } else {
        EXPECT_EQ(committed, std::vector<std::string>{"1"}) << "fail at " << fail_at;
        EXPECT_EQ(count, std::vector<std::string>{"1"}) << "fail at " << fail_at;
      }
      EXPECT_EQ(Column0(db.get(), "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    }
    EXPECT_TRUE(completed) << name;
  }
}

}  // namespace
}  // namespace ombrel::sql
