// The one wrapper through which every SQLite file of the program is opened and used.
//
// A Database owns one connection to one file. Initialize opens the file, applies the pragmas,
// registers the `regexp` SQL function and the two title collations, and sets a corrupt file aside
// (or deletes it) and starts afresh. Statements prepared from a connection carry their own status,
// fixed by their first failure; every SQLite result code becomes a plenko::ds::Status through
// SqliteStatusToOmbrelStatus, which also closes the connection and calls its owner back when the
// file is corrupt or the disk is full.
//
//   ombrel::sql::Database db(path, {}, on_full, on_corrupt, tracer);
//   if (db.Initialize(nullptr).status() != plenko::ds::SUCCESS) ...
//   auto txn = db.StartTransaction();
//   auto select = db.CreateSelectStatement("SELECT id FROM items WHERE stable_id = ?", "lookup");
//   select.BindInt64Param(stable_id, 1, "stable id");
//   auto result = select.Execute("lookup");
//   for (const auto& row : result) Use(row.GetString(0));
//   if (result.failed()) return result.status();  // a step failure mid-result is kept here
//   txn.Commit();
//
// Threading: SQLite runs in multi-thread mode (InitializeSqliteOnce before any connection opens).
// A Database, and everything made from it, is used only on the thread that constructed it; the
// owner's callbacks run synchronously on that thread inside the failing call. Statements, results,
// rows and transactions refer into their connection and must not outlive it.

#ifndef CLIENT_COMMON_SQLITE_API_H_
#define CLIENT_COMMON_SQLITE_API_H_

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "absl/time/time.h"
#include "client/base/location.h"
#include "client/base/thread_checker.h"
#include "client/base/tracing.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel {

// Starts a field-event span on `tracer` (an empty span when `tracer` is null or records nothing).
Trace StartTraceByKind(Tracer* tracer, int field_event, TraceArgs args, const Location& location);

namespace sql {

class Database;
class Row;
class Statement;

// Process-wide set-up for multi-threaded use. Must run before any connection opens; later calls
// return the first call's result without touching SQLite again. Safe to call from any thread.
plenko::ds::Status InitializeSqliteOnce();

// Whether a library of this version number supports partial indexes (3.8.0 and later).
bool SupportsPartialIndexes(int sqlite_version_number);

// Compiled patterns of the `regexp` SQL function of one connection. Bounded: when full, the oldest
// pattern is dropped, so callers that build patterns from user input cannot grow it without limit.
// Used on the connection's thread only.
class RegexCache {
 public:
  static constexpr size_t kMaxEntries = 128;

  // The compiled form of `pattern` (ECMAScript, case-insensitive). A pattern that does not compile
  // is logged and yields null, which matches nothing. Never throws.
  std::shared_ptr<const std::regex> GetRegex(const std::string& pattern);

  size_t size() const { return entries_.size(); }

 private:
  ThreadChecker thread_checker_;
  std::unordered_map<std::string, std::shared_ptr<const std::regex>> entries_;
  std::list<std::string> order_;  // insertion order, oldest first
};

// The mapping of one SQLite result code, without side effects. `handle` may be null; when it is
// given and `code` is a failure, the connection's extended and system error codes are read, logged
// and stored.
plenko::ds::ExtendedStatus SqliteStatusToOmbrelStatusInternal(int code, sqlite3* handle);

// The mapping of a result code that came from `db`, with the connection's reactions: a corrupt file
// (SQLITE_CORRUPT, SQLITE_NOTADB) closes the connection, writes the corruption marker and calls the
// owner; a full disk closes it with the closed status SQLITE_FULL_ERROR and calls the owner.
// SQLITE_SCHEMA (the schema changed under a prepared statement) is transient and answers
// SQLITE_RETRY_ERROR without closing anything.
plenko::ds::Status SqliteStatusToOmbrelStatus(Database* db, int code);

// A view of a BLOB column's bytes; valid until the statement steps, resets or is released.
using BlobView = std::string_view;

// The statement's current result row. Reads whatever row the statement stands on.
class Row {
 public:
  Row(sqlite3_stmt* handle, Statement* statement) : handle_(handle), statement_(statement) {}

  int GetInt(int column) const { return sqlite3_column_int(handle_, column); }
  int64_t GetInt64(int column) const { return sqlite3_column_int64(handle_, column); }
  bool GetBool(int column) const { return GetInt(column) != 0; }
  // The column's text up to its first NUL byte; NULL reads as "".
  std::string GetString(int column) const;
  // The column's bytes; NULL or empty gives an empty view.
  BlobView GetBlob(int column) const;
  bool IsNull(int column) const { return sqlite3_column_type(handle_, column) == SQLITE_NULL; }

  // By column name; a name that is not a column gives 0, 0, false and "".
  int GetIntByName(const std::string& name) const;
  int64_t GetInt64ByName(const std::string& name) const;
  bool GetBoolByName(const std::string& name) const;
  std::string GetStringByName(const std::string& name) const;

  // Column number of `name` (the lowest one for duplicates), or -1 after an ERROR line.
  int ColumnNameToIndex(const std::string& name) const;

  sqlite3_stmt* handle() const { return handle_; }
  Statement* statement() const { return statement_; }

 private:
  sqlite3_stmt* handle_;
  Statement* statement_;
  mutable bool index_built_ = false;
  mutable std::unordered_map<std::string, int> column_index_;
};

// Iterates the rows of a select statement's result. Stepping past the last row gives the end
// iterator; a step failure also ends the iteration, and records the failure in the statement, so
// the caller sees it through QueryResult::status() once the loop is over.
class RowIterator {
 public:
  RowIterator() = default;
  RowIterator(Row* row, int row_number) : row_(row), row_number_(row_number) {}

  const Row& operator*() const { return *row_; }
  const Row* operator->() const { return row_; }
  RowIterator& operator++();
  bool operator==(const RowIterator& other) const {
    if (row_ == nullptr || other.row_ == nullptr) return row_ == other.row_;
    return row_ == other.row_ && row_number_ == other.row_number_;
  }
  bool operator!=(const RowIterator& other) const { return !(*this == other); }

 private:
  Row* row_ = nullptr;
  int row_number_ = -1;
};

// The result of executing a select statement. Valid while the statement lives and until it is
// executed or reset again. status() reads the statement's status, so a failure while iterating is
// reported here after the loop.
class QueryResult {
 public:
  QueryResult(plenko::ds::Status status, Row* row, int row_number, const Statement* statement)
      : status_(status), row_(row), row_number_(row_number), statement_(statement) {}

  plenko::ds::Status status() const;
  bool failed() const { return status() != plenko::ds::SUCCESS; }
  bool empty() const { return row_ == nullptr; }
  RowIterator begin() const { return RowIterator(row_, row_number_); }
  RowIterator end() const { return RowIterator(); }

 private:
  plenko::ds::Status status_;
  Row* row_;
  int row_number_;
  const Statement* statement_;
};

// A prepared statement. Movable, not copyable. Its handle returns to the connection's statement
// cache when the statement is destroyed or fails.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  virtual ~Statement();

  plenko::ds::Status status() const { return status_; }
  const std::string& sql() const { return sql_; }

  // Binders by 1-based position. On failure: an ERROR line, the statement is released, its status
  // set from the SQLite code, and false is returned. Text and blobs are copied at bind time.
  bool BindTextParam(std::string_view value, int position, const std::string& error_text);
  bool BindBlobParam(std::string_view value, int position, const std::string& error_text);
  bool BindIntParam(int32_t value, int position, const std::string& error_text);
  bool BindInt64Param(int64_t value, int position, const std::string& error_text);
  bool BindBoolParam(bool value, int position, const std::string& error_text);
  bool BindNullParam(int position, const std::string& error_text);

  // Binders by name (with its prefix character, ":ROOT"). An unknown name sets the status to
  // SQLITE_UNKNOWN_PARAM and returns false.
  bool BindTextParamByName(std::string_view value, const std::string& name,
                           const std::string& error_text);
  bool BindBlobParamByName(std::string_view value, const std::string& name,
                           const std::string& error_text);
  bool BindIntParamByName(int32_t value, const std::string& name, const std::string& error_text);
  bool BindInt64ParamByName(int64_t value, const std::string& name,
                            const std::string& error_text);
  bool BindBoolParamByName(bool value, const std::string& name, const std::string& error_text);
  bool BindNullParamByName(const std::string& name, const std::string& error_text);

  // Position of a named parameter, or 0 after an ERROR line (status left alone).
  int GetParamIndex(const std::string& name) const;

  // Makes an executed statement ready for new bindings. A failed statement cannot be reset.
  bool Reset(const std::string& error_text);

  // Sets the status from a SQLite code (through the connection's mapping) and releases the handle.
  // Used by the row iterator when a step fails in the middle of a result.
  void FailWithCode(int code);

 protected:
  Statement(Database* db, std::string sql);

  // Returns the handle to the statement cache (or finalizes it when the connection it came from is
  // no longer open) and clears recorded values.
  void Release();
  int GetParamPosition(const std::string& name, const std::string& error_text);
  bool CheckBind(int code, int position, std::string recorded, const std::string& error_text);
  // Steps once; retries a few times when SQLite reports that the schema changed.
  int Step();
  void LogWithExpandedParams() const;

  friend class Database;

  std::string sql_;
  sqlite3_stmt* handle_ = nullptr;
  plenko::ds::Status status_ = plenko::ds::SUCCESS;
  Database* db_ = nullptr;
  bool record_values_ = false;
  std::vector<std::string> recorded_values_;
};

class SelectStatement : public Statement {
 public:
  SelectStatement(SelectStatement&& other) noexcept;
  SelectStatement& operator=(SelectStatement&& other) noexcept;

  // Steps to the first (or next, without Reset) row.
  QueryResult Execute(const std::string& error_text);

 private:
  friend class Database;
  using Statement::Statement;
  std::unique_ptr<Row> row_;
};

class UpdateStatement : public Statement {
 public:
  UpdateStatement(UpdateStatement&&) noexcept = default;
  UpdateStatement& operator=(UpdateStatement&&) noexcept = default;

  // Runs the statement to completion; true on SQLITE_DONE. A statement that yields a row returns
  // false while its status stays SUCCESS. A statement that already failed (a bind included) does
  // not run: false, its status unchanged.
  bool Execute(const std::string& error_text);

 private:
  friend class Database;
  using Statement::Statement;
};

// A transaction on one connection. Rolls back on destruction unless committed. A transaction whose
// BEGIN failed is not open: Commit and Rollback answer SQLITE_TRANSACTION_NOT_STARTED and the
// destructor sends nothing. A failed COMMIT is rolled back, so the connection never stays inside
// a transaction that the object believes finished.
class Transaction {
 public:
  enum State { kOpen = 0, kCommitted = 1, kRolledBack = 2, kNotStarted = 3 };

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&& other) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  bool Commit();
  bool Rollback();
  plenko::ds::Status status() const { return status_; }
  State state() const { return state_; }
  bool is_open() const { return state_ == kOpen && db_ != nullptr; }

 private:
  friend class Database;
  Transaction(plenko::ds::Status status, Database* db, State state)
      : status_(status), db_(db), state_(state) {}

  plenko::ds::Status status_;
  Database* db_;
  State state_;
};

class Database {
 public:
  enum SynchronousMode { kSynchronousDefault = 0, kSynchronousNormal = 1, kSynchronousOff = 2 };

  struct Options {
    SynchronousMode synchronous_mode = kSynchronousDefault;
    int32_t sqlite_autocheckpoint_page_count = 1000;
    bool enable_sql_logging = false;
    bool recover_from_corruption = true;
    bool delete_db_on_corruption = false;
    bool enable_write_ahead_log = true;
    bool use_exclusive_transactions = true;
    // A file marked corrupt that still opens is checked with PRAGMA quick_check before it is set
    // aside: SQLite can report corruption for a connection whose own write just failed while the
    // file on disk is sound. Set to skip the check and always recover.
    bool ignore_quick_integrity_check_on_corruption = false;
  };

  using CollationFunction = int (*)(void*, int, const void*, int, const void*);

  // Stores the arguments; opens nothing. `tracer` is not owned and may be null.
  Database(std::string path, Options options, std::function<void()> on_disk_full,
           std::function<void()> on_corruption, Tracer* tracer);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Opens the file and prepares the connection; recovers from a corrupt file when the options
  // allow. `compare` (may be null) replaces both title collations.
  plenko::ds::ExtendedStatus Initialize(CollationFunction compare);

  plenko::ds::Status SetBusyTimeout(absl::Duration timeout);

  // Finalizes cached statements and closes the connection. Statements still held elsewhere are
  // finalized when they are released; the connection's resources are freed then at the latest.
  void Close();

  SelectStatement CreateSelectStatement(std::string sql, const std::string& error_text);
  UpdateStatement CreateUpdateStatement(std::string sql, const std::string& error_text);
  plenko::ds::Status ExecuteQuery(std::string sql, const std::string& error_text);
  Transaction StartTransaction();

  // Whether the connection is inside a transaction (not in autocommit mode).
  bool InTransaction() const;

  bool reset_after_corruption() const { return reset_after_corruption_; }
  bool is_open() const { return handle_ != nullptr; }
  const std::string& path() const { return path_; }
  const Options& options() const { return options_; }
  Tracer* tracer() const { return tracer_; }
  sqlite3* handle() const { return handle_; }
  plenko::ds::Status closed_status() const { return closed_status_; }
  size_t cached_statement_count() const { return statement_cache_.size(); }
  size_t cached_statement_count(const std::string& sql) const {
    return statement_cache_.count(sql);
  }
  RegexCache* regex_cache() { return &regex_cache_; }

  // The corruption marker beside the database file.
  std::string CorruptionMarkerPath() const { return path_ + "_is_corrupted"; }
  // Writes the corruption marker (an existing one is fine).
  void CreateDbCorruptionIndicatorFile();

 private:
  friend class Statement;
  friend plenko::ds::Status SqliteStatusToOmbrelStatus(Database* db, int code);

  plenko::ds::ExtendedStatus InitializeInternal(CollationFunction compare);
  plenko::ds::ExtendedStatus OpenDbInternal();
  plenko::ds::Status EnablePragmaInternal(const std::string& assignment, const std::string& query,
                                          int expected);
  plenko::ds::Status EnableWriteAheadLogging();
  plenko::ds::Status AddRegexMatching();
  plenko::ds::Status AddTitleCollators(CollationFunction compare);
  plenko::ds::Status RecoverFiles();
  // Whether PRAGMA quick_check finds the open file sound.
  bool PassesQuickCheck();
  void PrepareSqliteStatement(Statement* statement, const std::string& error_text);
  // Puts a released handle into the cache, or finalizes it when it belongs to a closed connection.
  void ReturnToCache(std::string sql, sqlite3_stmt* handle);

  std::string path_;
  Options options_;
  std::function<void()> on_disk_full_;
  std::function<void()> on_corruption_;
  sqlite3* handle_ = nullptr;
  Tracer* tracer_;
  std::unordered_multimap<std::string, sqlite3_stmt*> statement_cache_;
  plenko::ds::Status closed_status_ = plenko::ds::SQLITE_UNKNOWN_ERROR;
  RegexCache regex_cache_;
  ThreadChecker thread_checker_;
  bool reset_after_corruption_ = false;
};

// Schema queries used by the schema migrations.
plenko::ds::Status SetUserVersion(int version, Database* db);
plenko::ds::Status GetUserVersion(Database* db, int* version);
plenko::ds::Status TableExists(const std::string& table, Database* db, bool* exists);
plenko::ds::Status ColumnExists(const std::string& table, const std::string& column, Database* db,
                                bool* exists);

// Quotes an identifier that comes from data ("name" with inner quotes doubled).
std::string QuoteIdentifier(std::string_view name);

// Escapes `\`, `%` and `_` for a LIKE pattern used with ESCAPE '\'.
std::string EscapeLikeValue(std::string_view value);

}  // namespace sql
}  // namespace ombrel

#endif  // CLIENT_COMMON_SQLITE_API_H_
