#include "client/common/sqlite_api.h"

#include <cctype>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "absl/strings/str_join.h"
#include "client/base/clock.h"
#include "client/base/errno_status.h"
#include "client/base/file_system.h"
#include "client/base/logging.h"
#include "client/base/text.h"
#include "client/proto/field_event.pb.h"

namespace ombrel {

Trace StartTraceByKind(Tracer* tracer, int field_event, TraceArgs args, const Location& location) {
  if (tracer == nullptr) return Trace();
  return tracer->StartFieldEventTrace(static_cast<FieldEvent>(field_event), std::move(args),
                                      location);
}

namespace sql {
namespace {

using plenko::ds::ExtendedStatus;
using plenko::ds::Status;

// SQLite retries a statement whose schema changed a number of times itself; a few more attempts
// cover a schema that keeps changing under a long sequence of statements.
constexpr int kSchemaChangeRetries = 3;

Status PrimaryCodeToStatus(int code) {
  switch (code) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return plenko::ds::SUCCESS;
    case SQLITE_ERROR: return plenko::ds::SQLITE_GENERIC_ERROR;
    case SQLITE_PERM: return plenko::ds::DATABASE_PERMISSION_DENIED;
    case SQLITE_ABORT: return plenko::ds::SQLITE_ABORT_ERROR;
    case SQLITE_BUSY: return plenko::ds::SQLITE_BUSY_ERROR;
    case SQLITE_LOCKED: return plenko::ds::SQLITE_LOCKED_ERROR;
    case SQLITE_NOMEM: return plenko::ds::DATABASE_OUT_OF_MEMORY;
    case SQLITE_READONLY: return plenko::ds::SQLITE_READONLY_ERROR;
    case SQLITE_INTERRUPT: return plenko::ds::DATABASE_OPERATION_INTERRUPTED;
    case SQLITE_IOERR: return plenko::ds::SQLITE_IO_ERROR;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return plenko::ds::DATABASE_CORRUPT;
    // The schema changed under a prepared statement: transient, never a sign of a damaged file.
    case SQLITE_SCHEMA: return plenko::ds::SQLITE_RETRY_ERROR;
    case SQLITE_FULL: return plenko::ds::SQLITE_FULL_ERROR;
    case SQLITE_CANTOPEN: return plenko::ds::SQLITE_CANTOPEN_ERROR;
    case SQLITE_PROTOCOL: return plenko::ds::SQLITE_PROTOCOL_ERROR;
    case SQLITE_TOOBIG: return plenko::ds::SQLITE_TOOBIG_ERROR;
    case SQLITE_CONSTRAINT: return plenko::ds::SQLITE_CONSTRAINT_ERROR;
    case SQLITE_MISMATCH:
    case SQLITE_RANGE:
      return plenko::ds::DATABASE_INVALID_ARGUMENT;
    case SQLITE_MISUSE:
    case SQLITE_NOLFS:
      return plenko::ds::DATABASE_MISUSE;
    default:
      OMBREL_LOG(ERROR) << "Unhandled SQLite error " << code;
      return plenko::ds::SQLITE_UNKNOWN_ERROR;
  }
}

bool ExtendedCodeToStatus(int code, Status* out) {
  static const std::unordered_map<int, Status>* const kTable = new std::unordered_map<int, Status>{
      {SQLITE_ERROR_MISSING_COLLSEQ, plenko::ds::SQLITE_MISSING_COLLSEQ_ERROR},
      {SQLITE_ERROR_RETRY, plenko::ds::SQLITE_RETRY_ERROR},
      {SQLITE_BUSY_RECOVERY, plenko::ds::SQLITE_BUSY_RECOVERY_ERROR},
      {SQLITE_BUSY_SNAPSHOT, plenko::ds::SQLITE_BUSY_SNAPSHOT_ERROR},
      {SQLITE_LOCKED_SHAREDCACHE, plenko::ds::SQLITE_LOCKED_SHAREDCACHE_ERROR},
      {SQLITE_LOCKED_VTAB, plenko::ds::SQLITE_LOCKED_VTAB_ERROR},
      {SQLITE_ABORT_ROLLBACK, plenko::ds::SQLITE_ABORT_ROLLBACK_ERROR},
      {SQLITE_CORRUPT_VTAB, plenko::ds::SQLITE_CORRUPT_VTAB_ERROR},
      {SQLITE_CORRUPT_SEQUENCE, plenko::ds::SQLITE_CORRUPT_SEQUENCE_ERROR},
      {SQLITE_READONLY_RECOVERY, plenko::ds::SQLITE_READONLY_RECOVERY_ERROR},
      {SQLITE_READONLY_CANTLOCK, plenko::ds::SQLITE_READONLY_CANTLOCK_ERROR},
      {SQLITE_READONLY_ROLLBACK, plenko::ds::SQLITE_READONLY_ROLLBACK_ERROR},
      {SQLITE_READONLY_DBMOVED, plenko::ds::SQLITE_READONLY_DBMOVED_ERROR},
      {SQLITE_READONLY_CANTINIT, plenko::ds::SQLITE_READONLY_CANTINIT_ERROR},
      {SQLITE_READONLY_DIRECTORY, plenko::ds::SQLITE_READONLY_DIRECTORY_ERROR},
      {SQLITE_CANTOPEN_NOTEMPDIR, plenko::ds::SQLITE_CANTOPEN_NOTEMPDIR_ERROR},
      {SQLITE_CANTOPEN_ISDIR, plenko::ds::SQLITE_CANTOPEN_ISDIR_ERROR},
      {SQLITE_CANTOPEN_FULLPATH, plenko::ds::SQLITE_CANTOPEN_FULLPATH_ERROR},
      {SQLITE_CANTOPEN_CONVPATH, plenko::ds::SQLITE_CANTOPEN_CONVPATH_ERROR},
      {SQLITE_CANTOPEN_DIRTYWAL, plenko::ds::SQLITE_CANTOPEN_DIRTYWAL_ERROR},
      {SQLITE_CONSTRAINT_CHECK, plenko::ds::SQLITE_CONSTRAINT_CHECK_ERROR},
      {SQLITE_CONSTRAINT_COMMITHOOK, plenko::ds::SQLITE_CONSTRAINT_COMMITHOOK_ERROR},
      {SQLITE_CONSTRAINT_FOREIGNKEY, plenko::ds::SQLITE_CONSTRAINT_FOREIGNKEY_ERROR},
      {SQLITE_CONSTRAINT_FUNCTION, plenko::ds::SQLITE_CONSTRAINT_FUNCTION_ERROR},
      {SQLITE_CONSTRAINT_NOTNULL, plenko::ds::SQLITE_CONSTRAINT_NOTNULL_ERROR},
      {SQLITE_CONSTRAINT_PRIMARYKEY, plenko::ds::SQLITE_CONSTRAINT_PRIMARYKEY_ERROR},
      {SQLITE_CONSTRAINT_TRIGGER, plenko::ds::SQLITE_CONSTRAINT_TRIGGER_ERROR},
      {SQLITE_CONSTRAINT_UNIQUE, plenko::ds::SQLITE_CONSTRAINT_UNIQUE_ERROR},
      {SQLITE_CONSTRAINT_VTAB, plenko::ds::SQLITE_CONSTRAINT_VTAB_ERROR},
      {SQLITE_CONSTRAINT_ROWID, plenko::ds::SQLITE_CONSTRAINT_ROWID_ERROR},
      {SQLITE_IOERR_READ, plenko::ds::SQLITE_READ_IO_ERROR},
      {SQLITE_IOERR_SHORT_READ, plenko::ds::SQLITE_SHORT_READ_IO_ERROR},
      {SQLITE_IOERR_WRITE, plenko::ds::SQLITE_WRITE_IO_ERROR},
      {SQLITE_IOERR_FSYNC, plenko::ds::SQLITE_FSYNC_IO_ERROR},
      {SQLITE_IOERR_DIR_FSYNC, plenko::ds::SQLITE_DIR_FSYNC_IO_ERROR},
      {SQLITE_IOERR_TRUNCATE, plenko::ds::SQLITE_TRUNCATE_IO_ERROR},
      {SQLITE_IOERR_FSTAT, plenko::ds::SQLITE_FSTAT_IO_ERROR},
      {SQLITE_IOERR_UNLOCK, plenko::ds::SQLITE_UNLOCK_IO_ERROR},
      {SQLITE_IOERR_RDLOCK, plenko::ds::SQLITE_RDLOCK_IO_ERROR},
      {SQLITE_IOERR_DELETE, plenko::ds::SQLITE_DELETE_IO_ERROR},
      {SQLITE_IOERR_BLOCKED, plenko::ds::SQLITE_BLOCKED_IO_ERROR},
      {SQLITE_IOERR_NOMEM, plenko::ds::SQLITE_NOMEM_IO_ERROR},
      {SQLITE_IOERR_ACCESS, plenko::ds::SQLITE_ACCESS_IO_ERROR},
      {SQLITE_IOERR_CHECKRESERVEDLOCK, plenko::ds::SQLITE_CHECKRESERVEDLOCK_IO_ERROR},
      {SQLITE_IOERR_LOCK, plenko::ds::SQLITE_LOCK_IO_ERROR},
      {SQLITE_IOERR_CLOSE, plenko::ds::SQLITE_CLOSE_IO_ERROR},
      {SQLITE_IOERR_DIR_CLOSE, plenko::ds::SQLITE_DIR_CLOSE_IO_ERROR},
      {SQLITE_IOERR_SHMOPEN, plenko::ds::SQLITE_SHMOPEN_IO_ERROR},
      {SQLITE_IOERR_SHMSIZE, plenko::ds::SQLITE_SHMSIZE_IO_ERROR},
      {SQLITE_IOERR_SHMLOCK, plenko::ds::SQLITE_SHMLOCK_IO_ERROR},
      {SQLITE_IOERR_SHMMAP, plenko::ds::SQLITE_SHMMAP_IO_ERROR},
      {SQLITE_IOERR_SEEK, plenko::ds::SQLITE_SEEK_IO_ERROR},
      {SQLITE_IOERR_DELETE_NOENT, plenko::ds::SQLITE_DELETE_NOENT_IO_ERROR},
      {SQLITE_IOERR_MMAP, plenko::ds::SQLITE_MMAP_IO_ERROR},
      {SQLITE_IOERR_GETTEMPPATH, plenko::ds::SQLITE_GETTEMPPATH_IO_ERROR},
      {SQLITE_IOERR_CONVPATH, plenko::ds::SQLITE_CONVPATH_IO_ERROR},
  };
  auto it = kTable->find(code);
  if (it == kTable->end()) return false;
  *out = it->second;
  return true;
}

bool IsCorruption(Status status) {
  return status == plenko::ds::DATABASE_CORRUPT ||
         status == plenko::ds::SQLITE_CORRUPT_SEQUENCE_ERROR ||
         status == plenko::ds::SQLITE_CORRUPT_VTAB_ERROR;
}

void SqliteLogCallback(void*, int code, const char* message) {
  if (code == 0 || code == SQLITE_SCHEMA || code == SQLITE_CONSTRAINT) {
    OMBREL_LOG(FINE) << "(" << code << ") " << message << "\n";
  } else {
    OMBREL_LOG(INFO) << "(" << code << ") " << message << "\n";
  }
}

void EnableSqliteLoggingOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sqlite3_config(SQLITE_CONFIG_LOG, &SqliteLogCallback, nullptr) != SQLITE_OK) {
      OMBREL_LOG(ERROR) << "Could not configure sqlite logging.";
    }
  });
}

// SQL function regexp(pattern, text): the text of the first match, or NULL. Never lets an
// exception cross into SQLite; a failure becomes the statement's error.
void RegexpFunction(sqlite3_context* context, int argc, sqlite3_value** argv) {
  if (argc != 2 || sqlite3_value_type(argv[0]) != SQLITE_TEXT ||
      sqlite3_value_type(argv[1]) != SQLITE_TEXT) {
    sqlite3_result_error(context, "Improper argument types", -1);
    return;
  }
  auto* cache = static_cast<RegexCache*>(sqlite3_user_data(context));
  const char* pattern = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const char* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
  int text_length = sqlite3_value_bytes(argv[1]);
  try {
    std::shared_ptr<const std::regex> regex = cache->GetRegex(pattern);
    if (regex == nullptr) {
      sqlite3_result_null(context);
      return;
    }
    std::cmatch match;
    if (!std::regex_search(text, text + text_length, match, *regex)) {
      sqlite3_result_null(context);
      return;
    }
    sqlite3_result_text(context, match[0].first, static_cast<int>(match[0].length()),
                        SQLITE_TRANSIENT);
  } catch (const std::regex_error& e) {
    // Matching can fail on its own (complexity or stack limits of the engine).
    sqlite3_result_error(context, e.what(), -1);
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(context);
  }
}

int CaseInsensitiveCompare(void*, int a_length, const void* a, int b_length, const void* b) {
  if (a == nullptr || b == nullptr) return (a != nullptr) - (b != nullptr);
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  int common = a_length < b_length ? a_length : b_length;
  for (int i = 0; i < common; ++i) {
    unsigned char cx = x[i] < 128 ? static_cast<unsigned char>(std::tolower(x[i])) : x[i];
    unsigned char cy = y[i] < 128 ? static_cast<unsigned char>(std::tolower(y[i])) : y[i];
    if (cx != cy) return cx < cy ? -1 : 1;
  }
  return a_length - b_length;
}

// The title collation: the program's one text order, so that SQL ORDER BY and paging positions
// agree with titles sorted in C++.
int TitleCompare(void*, int a_length, const void* a, int b_length, const void* b) {
  return CollateCompare(static_cast<const char*>(a), a_length, static_cast<const char*>(b),
                        b_length);
}

std::string StatusName(Status status) { return StatusString(status); }

}  // namespace

plenko::ds::Status InitializeSqliteOnce() {
  static std::once_flag once;
  static int result = SQLITE_OK;
  std::call_once(once, [] {
    result = sqlite3_config(SQLITE_CONFIG_MULTITHREAD);
    if (result != SQLITE_OK) {
      OMBREL_LOG(ERROR) << "Could not enable SQLite multi-threaded mode";
    }
  });
  return SqliteStatusToOmbrelStatusInternal(result, nullptr).status();
}

bool SupportsPartialIndexes(int sqlite_version_number) { return sqlite_version_number > 3007999; }

std::shared_ptr<const std::regex> RegexCache::GetRegex(const std::string& pattern) {
  thread_checker_.AssertCalledOnConstructionThread(OMBREL_FROM_HERE);
  auto it = entries_.find(pattern);
  if (it != entries_.end()) return it->second;
  std::shared_ptr<const std::regex> compiled;
  try {
    compiled = std::make_shared<const std::regex>(
        pattern, std::regex::ECMAScript | std::regex::icase | std::regex::optimize |
                     std::regex::collate);
  } catch (const std::regex_error&) {
    OMBREL_LOG(ERROR) << "Can't create regex [" << pattern << "]";
  }
  if (entries_.size() >= kMaxEntries) {
    entries_.erase(order_.front());
    order_.pop_front();
  }
  entries_.emplace(pattern, compiled);
  order_.push_back(pattern);
  return compiled;
}

plenko::ds::ExtendedStatus SqliteStatusToOmbrelStatusInternal(int code, sqlite3* handle) {
  ExtendedStatus result;
  if (handle != nullptr && code != SQLITE_OK && code != SQLITE_ROW && code != SQLITE_DONE) {
    int extended = sqlite3_extended_errcode(handle);
    result.set_sqlite_extended_error_code(extended);
    OMBREL_LOG(ERROR) << "Extended error code: " << extended;
    int system = sqlite3_system_errno(handle);
    result.set_system_error_code(system);
    OMBREL_LOG(ERROR) << "System error code: " << system;
    Status status;
    if (ExtendedCodeToStatus(extended, &status)) {
      result.set_status(status);
      return result;
    }
  }
  result.set_status(PrimaryCodeToStatus(code));
  return result;
}

plenko::ds::Status SqliteStatusToOmbrelStatus(Database* db, int code) {
  switch (code) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      db->Close();
      db->CreateDbCorruptionIndicatorFile();
      if (db->on_corruption_) db->on_corruption_();
      break;
    case SQLITE_SCHEMA:
      return plenko::ds::SQLITE_RETRY_ERROR;
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
      StartTraceByKind(db->tracer_, SQLITE_IO_ERROR, {}, OMBREL_FROM_HERE);
      break;
    case SQLITE_FULL:
      StartTraceByKind(db->tracer_, SQLITE_IO_ERROR, {}, OMBREL_FROM_HERE);
      if (db->on_disk_full_) db->on_disk_full_();
      db->closed_status_ = plenko::ds::SQLITE_FULL_ERROR;
      db->Close();
      return plenko::ds::SQLITE_FULL_ERROR;
    default:
      break;
  }
  return SqliteStatusToOmbrelStatusInternal(code, db->handle_).status();
}

// ---------------------------------------------------------------------------------------------
// Row, iterator, result.

std::string Row::GetString(int column) const {
  const unsigned char* text = sqlite3_column_text(handle_, column);
  if (text == nullptr) return std::string();
  return std::string(reinterpret_cast<const char*>(text));
}

BlobView Row::GetBlob(int column) const {
  const void* data = sqlite3_column_blob(handle_, column);
  int length = sqlite3_column_bytes(handle_, column);
  if (data == nullptr || length <= 0) return BlobView();
  return BlobView(static_cast<const char*>(data), static_cast<size_t>(length));
}

int Row::ColumnNameToIndex(const std::string& name) const {
  if (!index_built_) {
    int count = sqlite3_column_count(handle_);
    for (int i = 0; i < count; ++i) {
      const char* column = sqlite3_column_name(handle_, i);
      if (column != nullptr) column_index_.emplace(column, i);  // keeps the lowest number
    }
    index_built_ = true;
  }
  auto it = column_index_.find(name);
  if (it == column_index_.end()) {
    OMBREL_LOG(ERROR) << "Column \"" << name << "\" is not available!";
    return -1;
  }
  return it->second;
}

int Row::GetIntByName(const std::string& name) const {
  int column = ColumnNameToIndex(name);
  return column < 0 ? 0 : GetInt(column);
}

int64_t Row::GetInt64ByName(const std::string& name) const {
  int column = ColumnNameToIndex(name);
  return column < 0 ? 0 : GetInt64(column);
}

bool Row::GetBoolByName(const std::string& name) const {
  int column = ColumnNameToIndex(name);
  return column < 0 ? false : GetBool(column);
}

std::string Row::GetStringByName(const std::string& name) const {
  int column = ColumnNameToIndex(name);
  return column < 0 ? std::string() : GetString(column);
}

RowIterator& RowIterator::operator++() {
  if (row_ == nullptr) return *this;
  int code = sqlite3_step(row_->handle());
  if (code == SQLITE_ROW) {
    ++row_number_;
    return *this;
  }
  if (code != SQLITE_DONE) {
    OMBREL_LOG(ERROR) << "Error while stepping statement.";
    OMBREL_LOG(ERROR) << "Error code: " << code;
    // Kept in the statement: a result cut short must never read as a complete one.
    row_->statement()->FailWithCode(code);
  }
  row_ = nullptr;
  row_number_ = -1;
  return *this;
}

plenko::ds::Status QueryResult::status() const {
  if (statement_ != nullptr && statement_->status() != plenko::ds::SUCCESS) {
    return statement_->status();
  }
  return status_;
}

// ---------------------------------------------------------------------------------------------
// Statements.

Statement::Statement(Database* db, std::string sql)
    : sql_(std::move(sql)), db_(db), record_values_(OMBREL_LOG_IS_ON(FINE)) {}

Statement::Statement(Statement&& other) noexcept
    : sql_(std::move(other.sql_)),
      handle_(std::exchange(other.handle_, nullptr)),
      status_(std::exchange(other.status_, plenko::ds::SQLITE_API_ERROR)),
      db_(std::exchange(other.db_, nullptr)),
      record_values_(other.record_values_),
      recorded_values_(std::move(other.recorded_values_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this == &other) return *this;
  Release();
  sql_ = std::move(other.sql_);
  handle_ = std::exchange(other.handle_, nullptr);
  status_ = std::exchange(other.status_, plenko::ds::SQLITE_API_ERROR);
  db_ = std::exchange(other.db_, nullptr);
  record_values_ = other.record_values_;
  recorded_values_ = std::move(other.recorded_values_);
  return *this;
}

Statement::~Statement() { Release(); }

void Statement::Release() {
  recorded_values_.clear();
  if (handle_ == nullptr) return;
  sqlite3_stmt* handle = std::exchange(handle_, nullptr);
  if (db_ == nullptr) {
    sqlite3_finalize(handle);
    return;
  }
  db_->ReturnToCache(sql_, handle);
}

void Statement::FailWithCode(int code) {
  Release();
  status_ = db_ == nullptr ? plenko::ds::SQLITE_API_ERROR : SqliteStatusToOmbrelStatus(db_, code);
  if (status_ == plenko::ds::SUCCESS) status_ = plenko::ds::SQLITE_UNKNOWN_ERROR;
}

bool Statement::CheckBind(int code, int position, std::string recorded,
                          const std::string& error_text) {
  if (code != SQLITE_OK) {
    OMBREL_LOG(ERROR) << "Error code: " << code << ", text: " << error_text;
    Release();
    status_ = db_ == nullptr ? plenko::ds::SQLITE_API_ERROR : SqliteStatusToOmbrelStatus(db_, code);
    return false;
  }
  if (record_values_ && position > 0) {
    if (recorded_values_.size() < static_cast<size_t>(position)) {
      recorded_values_.resize(position);
    }
    recorded_values_[position - 1] = std::move(recorded);
  }
  return true;
}

bool Statement::BindTextParam(std::string_view value, int position,
                              const std::string& error_text) {
  int code = sqlite3_bind_text(handle_, position, value.data(), static_cast<int>(value.size()),
                               SQLITE_TRANSIENT);
  return CheckBind(code, position, record_values_ ? std::string(value) : std::string(),
                   error_text);
}

bool Statement::BindBlobParam(std::string_view value, int position,
                              const std::string& error_text) {
  int code = sqlite3_bind_blob(handle_, position, value.data(), static_cast<int>(value.size()),
                               SQLITE_TRANSIENT);
  return CheckBind(code, position, "<bin>", error_text);
}

bool Statement::BindIntParam(int32_t value, int position, const std::string& error_text) {
  return CheckBind(sqlite3_bind_int(handle_, position, value), position, std::to_string(value),
                   error_text);
}

bool Statement::BindInt64Param(int64_t value, int position, const std::string& error_text) {
  return CheckBind(sqlite3_bind_int64(handle_, position, value), position, std::to_string(value),
                   error_text);
}

bool Statement::BindBoolParam(bool value, int position, const std::string& error_text) {
  return CheckBind(sqlite3_bind_int(handle_, position, value ? 1 : 0), position,
                   value ? "true" : "false", error_text);
}

bool Statement::BindNullParam(int position, const std::string& error_text) {
  return CheckBind(sqlite3_bind_null(handle_, position), position, "NULL", error_text);
}

int Statement::GetParamPosition(const std::string& name, const std::string& error_text) {
  int position = handle_ == nullptr ? 0 : sqlite3_bind_parameter_index(handle_, name.c_str());
  if (position == 0) {
    OMBREL_LOG(ERROR) << "Unknown parameter: " << name << ", text: " << error_text;
    status_ = plenko::ds::SQLITE_UNKNOWN_PARAM;
  }
  return position;
}

int Statement::GetParamIndex(const std::string& name) const {
  int position = handle_ == nullptr ? 0 : sqlite3_bind_parameter_index(handle_, name.c_str());
  if (position == 0) {
    OMBREL_LOG(ERROR) << "Could not find index for param: " << name;
  }
  return position;
}

bool Statement::BindTextParamByName(std::string_view value, const std::string& name,
                                    const std::string& error_text) {
  int position = GetParamPosition(name, error_text);
  return position != 0 && BindTextParam(value, position, error_text);
}

bool Statement::BindBlobParamByName(std::string_view value, const std::string& name,
                                    const std::string& error_text) {
  int position = GetParamPosition(name, error_text);
  return position != 0 && BindBlobParam(value, position, error_text);
}

bool Statement::BindIntParamByName(int32_t value, const std::string& name,
                                   const std::string& error_text) {
  int position = GetParamPosition(name, error_text);
  return position != 0 && BindIntParam(value, position, error_text);
}

bool Statement::BindInt64ParamByName(int64_t value, const std::string& name,
                                     const std::string& error_text) {
  int position = GetParamPosition(name, error_text);
  return position != 0 && BindInt64Param(value, position, error_text);
}

bool Statement::BindBoolParamByName(bool value, const std::string& name,
                                    const std::string& error_text) {
  int position = GetParamPosition(name, error_text);
  return position != 0 && BindBoolParam(value, position, error_text);
}

bool Statement::BindNullParamByName(const std::string& name, const std::string& error_text) {
  int position = GetParamPosition(name, error_text);
  return position != 0 && BindNullParam(position, error_text);
}

bool Statement::Reset(const std::string& error_text) {
  recorded_values_.clear();
  if (status_ != plenko::ds::SUCCESS) {
    OMBREL_LOG(ERROR) << "Cannot reuse a Statement in a failed status: " << StatusName(status_);
    return false;
  }
  for (int code : {sqlite3_reset(handle_), sqlite3_clear_bindings(handle_)}) {
    if (code != SQLITE_OK) {
      OMBREL_LOG(ERROR) << "Error code: " << code << ", text: " << error_text;
      FailWithCode(code);
      return false;
    }
  }
  return true;
}

int Statement::Step() {
  int code = sqlite3_step(handle_);
  for (int attempt = 0; code == SQLITE_SCHEMA && attempt < kSchemaChangeRetries; ++attempt) {
    sqlite3_reset(handle_);
    code = sqlite3_step(handle_);
  }
  return code;
}

void Statement::LogWithExpandedParams() const {
  if (!OMBREL_LOG_IS_ON(FINE)) return;
  std::vector<std::string> words = absl::StrSplit(sql_, ' ');
  size_t cursor = 0;
  for (std::string& word : words) {
    if (cursor >= recorded_values_.size() || word.empty()) continue;
    bool paren = word[0] == '(';
    size_t first = paren ? 1 : 0;
    if (first >= word.size()) continue;
    char marker = word[first];
    if (marker != '?' && marker != ':' && marker != '@' && marker != '$') continue;
    char last = word.back();
    std::string replaced = paren ? "(" : "";
    replaced += recorded_values_[cursor++];
    if (word.size() > first + 1 && (last == ',' || last == ')')) replaced += last;
    word = std::move(replaced);
  }
  OMBREL_LOG(FINE) << "sql: " << absl::StrJoin(words, " ");
}

SelectStatement::SelectStatement(SelectStatement&& other) noexcept
    : Statement(std::move(other)), row_(std::move(other.row_)) {
  if (row_ != nullptr) row_ = std::make_unique<Row>(row_->handle(), this);
}

SelectStatement& SelectStatement::operator=(SelectStatement&& other) noexcept {
  Statement::operator=(std::move(other));
  row_ = std::move(other.row_);
  if (row_ != nullptr) row_ = std::make_unique<Row>(row_->handle(), this);
  return *this;
}

QueryResult SelectStatement::Execute(const std::string& error_text) {
  if (status_ != plenko::ds::SUCCESS) {
    Release();
    return QueryResult(status_, nullptr, -1, this);
  }
  LogWithExpandedParams();
  int code = Step();
  if (code == SQLITE_ROW) {
    row_ = std::make_unique<Row>(handle_, this);
    return QueryResult(plenko::ds::SUCCESS, row_.get(), 0, this);
  }
  if (code == SQLITE_DONE) return QueryResult(plenko::ds::SUCCESS, nullptr, -1, this);
  if (!error_text.empty()) {
    OMBREL_LOG(ERROR) << "Error code: " << code << ", text: " << error_text;
  } else {
    OMBREL_LOG(ERROR) << "Could not execute select query " << sql_;
    OMBREL_LOG(ERROR) << "Error code: " << code;
  }
  FailWithCode(code);
  return QueryResult(status_, nullptr, -1, this);
}

bool UpdateStatement::Execute(const std::string& error_text) {
  // A failed bind leaves a parameter unbound (NULL): running the statement would write a row the
  // caller never asked for while its status reports the failure.
  if (status_ != plenko::ds::SUCCESS) {
    Release();
    return false;
  }
  LogWithExpandedParams();
  int code = handle_ == nullptr ? SQLITE_MISUSE : Step();
  if (code == SQLITE_DONE) return true;
  if (!error_text.empty()) {
    OMBREL_LOG(ERROR) << "Error code: " << code << ", text: " << error_text;
  } else {
    OMBREL_LOG(ERROR) << "Could not execute query " << sql_;
    OMBREL_LOG(ERROR) << "Error code: " << code;
  }
  Release();
  if (code == SQLITE_ROW) return false;  // status stays as it was
  if (status_ == plenko::ds::SUCCESS) {
    status_ = db_ == nullptr ? plenko::ds::SQLITE_API_ERROR : SqliteStatusToOmbrelStatus(db_, code);
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Transactions.

Transaction::Transaction(Transaction&& other) noexcept
    : status_(other.status_), db_(std::exchange(other.db_, nullptr)), state_(other.state_) {}

Transaction::~Transaction() {
  if (state_ == kOpen && db_ != nullptr) Rollback();
}

bool Transaction::Commit() {
  if (state_ != kOpen || db_ == nullptr) {
    status_ = plenko::ds::SQLITE_TRANSACTION_NOT_STARTED;
    return false;
  }
  state_ = kCommitted;
  status_ = db_->ExecuteQuery("END TRANSACTION;", "Failed to end transaction.");
  if (status_ == plenko::ds::SUCCESS) return true;
  // A COMMIT that failed may leave SQLite's transaction open; end it so the connection is usable
  // and the file keeps its last committed state. A closed connection has nothing to roll back.
  if (db_->is_open() && db_->InTransaction()) {
    db_->ExecuteQuery("ROLLBACK;", "Failed to rollback transaction.");
  }
  state_ = kRolledBack;
  return false;
}

bool Transaction::Rollback() {
  if (state_ != kOpen || db_ == nullptr) {
    status_ = plenko::ds::SQLITE_TRANSACTION_NOT_STARTED;
    return false;
  }
  state_ = kRolledBack;
  // SQLite may already have rolled back on its own (after an I/O error, for example).
  if (db_->is_open() && !db_->InTransaction()) {
    status_ = plenko::ds::SUCCESS;
    return true;
  }
  status_ = db_->ExecuteQuery("ROLLBACK;", "Failed to rollback transaction.");
  return status_ == plenko::ds::SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Database.

Database::Database(std::string path, Options options, std::function<void()> on_disk_full,
                   std::function<void()> on_corruption, Tracer* tracer)
    : path_(std::move(path)),
      options_(options),
      on_disk_full_(std::move(on_disk_full)),
      on_corruption_(std::move(on_corruption)),
      tracer_(tracer) {}

Database::~Database() { Close(); }

void Database::Close() {
  for (auto& [sql, handle] : statement_cache_) sqlite3_finalize(handle);
  statement_cache_.clear();
  if (handle_ != nullptr) {
    // close_v2 never leaves the connection half-open: with statements still held by their
    // objects it becomes a zombie that SQLite frees when the last of them is finalized.
    sqlite3_close_v2(handle_);
    handle_ = nullptr;
  }
}

void Database::ReturnToCache(std::string sql, sqlite3_stmt* handle) {
  if (handle_ == nullptr || sqlite3_db_handle(handle) != handle_) {
    sqlite3_finalize(handle);
    return;
  }
  sqlite3_reset(handle);
  sqlite3_clear_bindings(handle);
  statement_cache_.emplace(std::move(sql), handle);
}

bool Database::InTransaction() const {
  return handle_ != nullptr && sqlite3_get_autocommit(handle_) == 0;
}

void Database::CreateDbCorruptionIndicatorFile() {
  Status status = filesystem::CreateFileExclusively(CorruptionMarkerPath());
  if (status != plenko::ds::SUCCESS && status != plenko::ds::FILE_EXISTS) {
    OMBREL_LOG(ERROR) << "Could not create corruption indicator file: " << StatusName(status);
  }
}

plenko::ds::ExtendedStatus Database::Initialize(CollationFunction compare) {
  std::function<void()> owner_callback = std::move(on_corruption_);
  on_corruption_ = [] {};
  struct Restore {
    Database* db;
    std::function<void()>* callback;
    ~Restore() { db->on_corruption_ = std::move(*callback); }
  } restore{this, &owner_callback};

  ExtendedStatus result = InitializeInternal(compare);
  if (IsCorruption(result.status())) {
    CreateDbCorruptionIndicatorFile();
    if (!options_.recover_from_corruption) {
      if (owner_callback) owner_callback();
      return result;
    }
  }
  if (result.status() == plenko::ds::SUCCESS &&
      filesystem::PathExists(CorruptionMarkerPath(), false)) {
    if (!options_.ignore_quick_integrity_check_on_corruption && PassesQuickCheck() &&
        filesystem::DeleteFile(CorruptionMarkerPath()) == plenko::ds::SUCCESS) {
      OMBREL_LOG(INFO) << "Database marked corrupt passed the integrity check; keeping it.";
      return result;
    }
    result.set_status(plenko::ds::DATABASE_CORRUPT);
  }
  if (!IsCorruption(result.status()) || !options_.recover_from_corruption) return result;

  Close();
  reset_after_corruption_ = true;
  StartTraceByKind(tracer_, DATABASE_CORRUPTION, {}, OMBREL_FROM_HERE);
  Status recovered = RecoverFiles();
  if (recovered != plenko::ds::SUCCESS) {
    result.set_status(recovered);
    return result;
  }
  Status removed = filesystem::DeleteFile(CorruptionMarkerPath());
  if (removed != plenko::ds::SUCCESS && removed != plenko::ds::UNAVAILABLE_RESOURCE) {
    OMBREL_LOG(ERROR) << "Could not remove file " << CorruptionMarkerPath() << ": "
                      << StatusName(removed);
    // Reopening now would make every later start treat the fresh database as corrupt.
    ExtendedStatus failed;
    failed.set_status(removed);
    return failed;
  }
  return InitializeInternal(compare);
}

bool Database::PassesQuickCheck() {
  SelectStatement check = CreateSelectStatement("PRAGMA quick_check", "");
  QueryResult result = check.Execute("");
  return !result.failed() && !result.empty() && result.begin()->GetString(0) == "ok" &&
         is_open();
}

Status Database::RecoverFiles() {
  const std::vector<std::string> files = {path_, path_ + "-journal", path_ + "-wal",
                                          path_ + "-shm"};
  if (options_.delete_db_on_corruption) {
    OMBREL_LOG(INFO) << "Deleting SQLite database files.";
    for (const std::string& file : files) {
      Status status = filesystem::DeleteFile(file);
      if (status == plenko::ds::UNAVAILABLE_RESOURCE) {
        OMBREL_LOG(ERROR) << "Tried to delete DB file that doesn't exist: " << file;
      } else if (status != plenko::ds::SUCCESS) {
        OMBREL_LOG(ERROR) << "Failed to delete DB file " << file << ", error "
                          << StatusName(status);
        return status;
      }
    }
    return plenko::ds::SUCCESS;
  }
  OMBREL_LOG(INFO) << "Renaming SQLite database files.";
  const std::string suffix = ".corrupt." + NowMillisString();
  for (const std::string& file : files) {
    Status status = filesystem::Rename(file, file + suffix);
    if (status == plenko::ds::UNAVAILABLE_RESOURCE) {
      OMBREL_LOG(ERROR) << "Tried to rename DB file that doesn't exist: " << file;
    } else if (status != plenko::ds::SUCCESS) {
      OMBREL_LOG(ERROR) << "Failed to rename DB file " << file << ", error " << StatusName(status);
      return status;
    }
  }
  return plenko::ds::SUCCESS;
}

plenko::ds::ExtendedStatus Database::InitializeInternal(CollationFunction compare) {
  thread_checker_.AssertCalledOnConstructionThread(OMBREL_FROM_HERE);
  if (options_.enable_sql_logging) EnableSqliteLoggingOnce();
  ExtendedStatus result = OpenDbInternal();
  if (result.status() != plenko::ds::SUCCESS) return result;

  auto fail = [&result](Status status) {
    result.set_status(status);
    return result;
  };
  Status status = EnablePragmaInternal("PRAGMA foreign_keys = ON", "PRAGMA foreign_keys", 1);
  if (status != plenko::ds::SUCCESS) return fail(status);
  status = EnableWriteAheadLogging();
  if (status != plenko::ds::SUCCESS) return fail(status);
  if (options_.synchronous_mode == kSynchronousNormal) {
    status = EnablePragmaInternal("PRAGMA synchronous = NORMAL", "PRAGMA synchronous", 1);
    if (status != plenko::ds::SUCCESS) return fail(status);
    if (options_.sqlite_autocheckpoint_page_count != 1000) {
      int code = sqlite3_wal_autocheckpoint(handle_, options_.sqlite_autocheckpoint_page_count);
      if (code != SQLITE_OK) return fail(SqliteStatusToOmbrelStatus(this, code));
    }
  } else if (options_.synchronous_mode == kSynchronousOff) {
    status = EnablePragmaInternal("PRAGMA synchronous = OFF", "PRAGMA synchronous", 0);
    if (status != plenko::ds::SUCCESS) return fail(status);
  }
  status = AddRegexMatching();
  if (status != plenko::ds::SUCCESS) return fail(status);
  status = AddTitleCollators(compare);
  if (status != plenko::ds::SUCCESS) return fail(status);
  return result;
}

plenko::ds::ExtendedStatus Database::OpenDbInternal() {
  sqlite3* handle = nullptr;
  int code = sqlite3_open(path_.c_str(), &handle);
  if (code != SQLITE_OK) {
    OMBREL_LOG(ERROR) << "Failed to open db path: " << path_ << ".";
    OMBREL_LOG(ERROR) << "Error code: " << code;
    ExtendedStatus result = SqliteStatusToOmbrelStatusInternal(code, handle);
    sqlite3_close_v2(handle);
    return result;
  }
  handle_ = handle;
  closed_status_ = plenko::ds::SQLITE_UNKNOWN_ERROR;
  ExtendedStatus result;
  result.set_status(plenko::ds::SUCCESS);
  return result;
}

Status Database::EnablePragmaInternal(const std::string& assignment, const std::string& query,
                                      int expected) {
  Status status = ExecuteQuery(assignment, "");
  if (status != plenko::ds::SUCCESS) return status;
  SelectStatement select = CreateSelectStatement(query, "");
  QueryResult result = select.Execute("");
  if (!result.failed() && !result.empty() && result.begin()->GetInt(0) == expected) {
    return plenko::ds::SUCCESS;
  }
  OMBREL_LOG(ERROR) << "Failed to enable pragma '" << assignment
                    << "': " << StatusName(result.status());
  return result.failed() ? result.status() : plenko::ds::SQLITE_PRAGMA_ERROR;
}

Status Database::EnableWriteAheadLogging() {
  bool wal = options_.enable_write_ahead_log;
  SelectStatement select =
      CreateSelectStatement(wal ? "PRAGMA journal_mode = WAL" : "PRAGMA journal_mode = OFF", "");
  QueryResult result = select.Execute("");
  if (result.failed()) return result.status();
  if (result.empty()) return plenko::ds::SQLITE_WAL_ERROR;
  std::string mode = result.begin()->GetString(0);
  if (wal && mode != "WAL" && mode != "wal" && mode != "MEMORY" && mode != "memory") {
    OMBREL_LOG(ERROR) << "Failed to enable write ahead logging. Journal mode = " << mode;
  } else if (!wal && mode != "OFF" && mode != "off") {
    OMBREL_LOG(ERROR) << "Failed to disable write ahead logging. Journal mode = " << mode;
  }
  return plenko::ds::SUCCESS;
}

Status Database::AddRegexMatching() {
  int code = sqlite3_create_function_v2(handle_, "regexp", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                        &regex_cache_, &RegexpFunction, nullptr, nullptr,
                                        nullptr);
  if (code != SQLITE_OK) {
    OMBREL_LOG(ERROR) << "Couldn't add regex matching function: " << code;
    return SqliteStatusToOmbrelStatus(this, code);
  }
  return plenko::ds::SUCCESS;
}

Status Database::AddTitleCollators(CollationFunction compare) {
  const std::pair<const char*, CollationFunction> collations[] = {
      {"CASEINSENSITIVE", compare != nullptr ? compare : &CaseInsensitiveCompare},
      {"UTF8NOCASE", compare != nullptr ? compare : &TitleCompare},
  };
  for (const auto& [name, function] : collations) {
    int code = sqlite3_create_collation(handle_, name, SQLITE_UTF8, nullptr, function);
    if (code != SQLITE_OK) {
      OMBREL_LOG(ERROR) << "Couldn't add collation support: " << code;
      return SqliteStatusToOmbrelStatus(this, code);
    }
  }
  return plenko::ds::SUCCESS;
}

plenko::ds::Status Database::SetBusyTimeout(absl::Duration timeout) {
  if (handle_ == nullptr) return closed_status_;
  int code = sqlite3_busy_timeout(handle_, static_cast<int>(absl::ToInt64Milliseconds(timeout)));
  return SqliteStatusToOmbrelStatus(this, code);
}

void Database::PrepareSqliteStatement(Statement* statement, const std::string& error_text) {
  if (handle_ == nullptr) {
    statement->status_ = closed_status_;
    return;
  }
  auto it = statement_cache_.find(statement->sql_);
  if (it != statement_cache_.end()) {
    statement->handle_ = it->second;
    statement_cache_.erase(it);
    return;
  }
  sqlite3_stmt* handle = nullptr;
  int code = sqlite3_prepare_v2(handle_, statement->sql_.data(),
                                static_cast<int>(statement->sql_.size()), &handle, nullptr);
  if (code != SQLITE_OK) {
    sqlite3_finalize(handle);
    statement->status_ = SqliteStatusToOmbrelStatus(this, code);
    OMBREL_LOG(ERROR) << "Failed to prepare query: " << statement->sql_
                      << ".\nOmbrel Status: " << StatusName(statement->status_)
                      << "\nError code: " << code << "\n"
                      << error_text;
    return;
  }
  statement->handle_ = handle;
}

SelectStatement Database::CreateSelectStatement(std::string sql, const std::string& error_text) {
  thread_checker_.AssertCalledOnConstructionThread(OMBREL_FROM_HERE);
  SelectStatement statement(this, std::move(sql));
  PrepareSqliteStatement(&statement, error_text);
  return statement;
}

UpdateStatement Database::CreateUpdateStatement(std::string sql, const std::string& error_text) {
  thread_checker_.AssertCalledOnConstructionThread(OMBREL_FROM_HERE);
  UpdateStatement statement(this, std::move(sql));
  PrepareSqliteStatement(&statement, error_text);
  return statement;
}

plenko::ds::Status Database::ExecuteQuery(std::string sql, const std::string& error_text) {
  thread_checker_.AssertCalledOnConstructionThread(OMBREL_FROM_HERE);
  UpdateStatement statement = CreateUpdateStatement(std::move(sql), error_text);
  if (statement.status() != plenko::ds::SUCCESS) return statement.status();
  statement.Execute("");
  return statement.status();
}

Transaction Database::StartTransaction() {
  thread_checker_.AssertCalledOnConstructionThread(OMBREL_FROM_HERE);
  Status status = ExecuteQuery(options_.use_exclusive_transactions
                                   ? "BEGIN EXCLUSIVE TRANSACTION;"
                                   : "BEGIN TRANSACTION;",
                               "Failed to begin transaction.");
  return Transaction(status, this,
                     status == plenko::ds::SUCCESS ? Transaction::kOpen : Transaction::kNotStarted);
}

// ---------------------------------------------------------------------------------------------
// Schema queries.

plenko::ds::Status SetUserVersion(int version, Database* db) {
  return db->ExecuteQuery(absl::StrCat("PRAGMA user_version = ", version), "");
}

plenko::ds::Status GetUserVersion(Database* db, int* version) {
  *version = 0;
  SelectStatement select = db->CreateSelectStatement("PRAGMA user_version", "");
  QueryResult result = select.Execute("");
  if (result.failed()) return result.status();
  if (!result.empty()) *version = result.begin()->GetInt(0);
  return plenko::ds::SUCCESS;
}

namespace {

Status CountIsOne(SelectStatement* select, bool* out) {
  QueryResult result = select->Execute("");
  if (result.failed()) return result.status();
  *out = !result.empty() && result.begin()->GetInt64(0) == 1;
  return plenko::ds::SUCCESS;
}

}  // namespace

plenko::ds::Status TableExists(const std::string& table, Database* db, bool* exists) {
  SelectStatement select = db->CreateSelectStatement(
      "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name=?", "");
  if (!select.BindTextParam(table, 1, "table name")) return select.status();
  return CountIsOne(&select, exists);
}

plenko::ds::Status ColumnExists(const std::string& table, const std::string& column, Database* db,
                                bool* exists) {
  SelectStatement select =
      db->CreateSelectStatement("SELECT COUNT(*) FROM pragma_table_info(?) WHERE name=?", "");
  if (!select.BindTextParam(table, 1, "table name") ||
      !select.BindTextParam(column, 2, "column name")) {
    return select.status();
  }
  return CountIsOne(&select, exists);
}

std::string QuoteIdentifier(std::string_view name) {
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string EscapeLikeValue(std::string_view value) {
  std::string escaped;
  escaped.reserve(value.size());
  for (char c : value) {
    if (c == '\\' || c == '%' || c == '_') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

}  // namespace sql
}  // namespace ombrel
