// The content-range database of a disk content cache: which byte ranges of each entry's content
// file hold valid data, and how long the entry is. One SQLite file ("chunks.db", user version 4)
// with one table:
//
//   ranges (id INTEGER PRIMARY KEY NOT NULL, ranges_proto BLOB)
//
// where `ranges_proto` is a serialized ombrel::ContentRangeList. Stored ranges are sorted by begin,
// never overlap and never touch, and lie within [0, length]. A row read from disk that breaks these
// rules (or does not parse, or has no length) is read as an entry without ranges, so a damaged row
// can only make content look absent, never present.
//
// ContentRangeDb keeps a one-entry memo of the last entry loaded or written, which spares the
// SELECT on the common sequences (a write followed by a count, repeated reads of one file).
//
// Threading: used only on the cache's I/O executor (the SQLite connection is bound to the thread
// that ran Init); no lock.

#ifndef CLIENT_COMMON_CONTENT_RANGE_DB_H_
#define CLIENT_COMMON_CONTENT_RANGE_DB_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dataservice/proto/status.pb.h"

namespace ombrel {

class ContentRangeList;
class Tracer;

namespace sql {
class Database;
}  // namespace sql

class ContentRangeDb {
 public:
  // A half-open byte range [begin, end).
  struct Range {
    int64_t begin = 0;
    int64_t end = 0;
    bool operator==(const Range& other) const {
      return begin == other.begin && end == other.end;
    }
  };

  // Brings an existing database from `old_version` to `new_version` inside Init's transaction.
  using MigrationFunction =
      std::function<plenko::ds::Status(int old_version, int new_version, sql::Database* db)>;

  static constexpr int kSchemaVersion = 4;
  static constexpr const char* kFileName = "chunks.db";
  static constexpr const char* kCreateTableSql =
      "CREATE TABLE IF NOT EXISTS ranges (id INTEGER PRIMARY KEY NOT NULL, ranges_proto BLOB)";
  static constexpr const char* kInsertSql =
      "INSERT OR REPLACE INTO ranges (id, ranges_proto) VALUES (?,?)";

  ContentRangeDb();
  ~ContentRangeDb();
  ContentRangeDb(const ContentRangeDb&) = delete;
  ContentRangeDb& operator=(const ContentRangeDb&) = delete;

  // Opens or creates the database at `path` (WAL journal, synchronous writes off, a corrupt file
  // set aside and started afresh), runs `migrate` for an existing database, sets the user version
  // to 4 and creates the table, all in one transaction. On success the object owns the database
  // (closing one it had). `full` and `corrupt` are the database's callbacks for a full disk and for
  // corruption met later. `tracer` may be null.
  plenko::ds::Status Init(const std::string& path, Tracer* tracer, std::function<void()> full,
                          std::function<void()> corrupt, MigrationFunction migrate);
  // Closes and releases the database; further calls fail with SQLITE_LOCAL_STORE_ERROR.
  void Close();
  bool is_open() const;

  // Fills the memo for `id` (empty when the entry has no valid row).
  plenko::ds::Status LoadRanges(int64_t id);
  // Stores the entry's row and makes it the memo. `ranges` must be valid for `length`.
  plenko::ds::Status WriteRanges(int64_t id, const std::vector<Range>& ranges, int64_t length);
  // Deletes the entry's row (and the memo when it is the entry's).
  plenko::ds::Status DeleteRanges(int64_t id);
  // Records [offset, offset + length) as present, merged with overlapping and touching ranges; the
  // stored length never shrinks here. `contiguous` gets the present bytes from `offset` on,
  // `overlap` the bytes of the new range that were present already.
  plenko::ds::Status AddRange(int64_t id, int64_t offset, int64_t length, int64_t* contiguous,
                              int64_t* overlap);
  // Cuts the ranges at `new_length`, which becomes the stored length.
  plenko::ds::Status TruncateRanges(int64_t id, int64_t new_length);
  // Present bytes from `offset` to the end of its range; 0 in a hole; INT64_MAX when
  // `ignore_holes`.
  plenko::ds::Status GetAvailableLength(int64_t id, int64_t offset, bool ignore_holes,
                                        int64_t* length);
  // The first start >= offset with `wanted` bytes present in one range, -1 when none; `offset`
  // itself when `ignore_holes` or `wanted` <= 0.
  plenko::ds::Status GetNextAvailableRange(int64_t id, int64_t offset, bool ignore_holes,
                                           int64_t wanted, int64_t* out);
  // Sum of the lengths of the entry's ranges; 0 without a row.
  plenko::ds::Status GetCachedByteCount(int64_t id, int64_t* count);

  // Whether `list` has a length and sorted, non-overlapping, non-touching ranges, each with both
  // ends, within [0, length] (an empty range is allowed only as the last one, at the length, as a
  // truncation leaves it).
  static bool IsValidRangeList(const ContentRangeList& list);
  // The stored form of (ranges, length).
  static std::string Serialize(const std::vector<Range>& ranges, int64_t length);

  // The memo, for tests.
  int64_t memo_id() const { return memo_id_; }
  const std::vector<Range>& memo_ranges() const { return memo_ranges_; }
  int64_t memo_length() const { return memo_length_; }
  sql::Database* database() const { return db_.get(); }

 private:
  void ClearMemo();
  plenko::ds::Status NotOpen() const;

  std::unique_ptr<sql::Database> db_;
  int64_t memo_id_ = 0;
  std::vector<Range> memo_ranges_;
  int64_t memo_length_ = 0;
};

}  // namespace ombrel

#endif  // CLIENT_COMMON_CONTENT_RANGE_DB_H_
