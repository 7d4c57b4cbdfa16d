#include "client/common/content_range_db.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "client/base/errno_status.h"
#include "client/base/file_system.h"
#include "client/base/logging.h"
#include "client/common/sqlite_api.h"
#include "client/common/sqlite_util.h"
#include "client/proto/content.pb.h"
#include "client/proto/field_event.pb.h"

namespace ombrel {

using plenko::ds::Status;

namespace {

constexpr char kSelectSql[] = "SELECT ranges_proto FROM ranges WHERE id = ?";
constexpr char kDeleteSql[] = "DELETE FROM ranges WHERE id = ?";

}  // namespace

ContentRangeDb::ContentRangeDb() = default;
ContentRangeDb::~ContentRangeDb() = default;

bool ContentRangeDb::is_open() const { return db_ != nullptr && db_->is_open(); }

Status ContentRangeDb::NotOpen() const { return plenko::ds::SQLITE_LOCAL_STORE_ERROR; }

void ContentRangeDb::Close() {
  ClearMemo();
  db_.reset();
}

void ContentRangeDb::ClearMemo() {
  memo_id_ = 0;
  memo_ranges_.clear();
  memo_length_ = 0;
}

Status ContentRangeDb::Init(const std::string& path, Tracer* tracer, std::function<void()> full,
                            std::function<void()> corrupt, MigrationFunction migrate) {
  filesystem::FileMetadata metadata;
  const Status stat_status = filesystem::GetFileMetadata(path, &metadata, false);
  if (stat_status != plenko::ds::SUCCESS && stat_status != plenko::ds::UNAVAILABLE_RESOURCE) {
    OMBREL_LOG(ERROR) << "Unexpected error while stat'ing database file " << path << ": "
                      << StatusString(stat_status);
    return stat_status;
  }

  sql::Database::Options db_options;
  db_options.synchronous_mode = sql::Database::kSynchronousOff;
  db_options.enable_write_ahead_log = true;
  db_options.recover_from_corruption = true;
  db_options.delete_db_on_corruption = false;
  auto db = std::make_unique<sql::Database>(path, db_options, std::move(full), std::move(corrupt),
                                            tracer);
  const Status open_status = db->Initialize(nullptr).status();
  if (open_status != plenko::ds::SUCCESS) return open_status;

  if (db->reset_after_corruption()) {
    OMBREL_LOG(ERROR) << "Content range database corruption detected.";
    if (tracer != nullptr && (tracer->tracing_enabled() || tracer->field_events_enabled())) {
      StartTraceByKind(tracer, CONTENT_CACHE_DATABASE_CORRUPTION, {}, OMBREL_FROM_HERE);
    }
  }

  {
    sql::Transaction transaction = db->StartTransaction();
    if (transaction.status() != plenko::ds::SUCCESS) return transaction.status();
    int version = 0;
    Status status = sql::GetUserVersion(db.get(), &version);
    if (status != plenko::ds::SUCCESS) return status;
    if (version != 0 && migrate) {
      status = migrate(version, kSchemaVersion, db.get());
      if (status != plenko::ds::SUCCESS) return status;
    }
    status = sql::SetUserVersion(kSchemaVersion, db.get());
    if (status != plenko::ds::SUCCESS) return status;
    status = db->ExecuteQuery(kCreateTableSql, "Could not create range table");
    if (status != plenko::ds::SUCCESS) return status;
    if (!transaction.Commit()) {
      OMBREL_LOG(ERROR) << "Failed to commit initial transaction.";
      return transaction.status();
    }
  }
  ClearMemo();
  db_ = std::move(db);
  return plenko::ds::SUCCESS;
}

bool ContentRangeDb::IsValidRangeList(const ContentRangeList& list) {
  if (!list.has_length() || list.length() < 0) return false;
  int64_t previous_end = 0;
  for (const ContentRange& range : list.range()) {
    if (!range.has_begin() || !range.has_end() || range.begin() < previous_end ||
        range.begin() > range.end() || range.end() > list.length()) {
      return false;
    }
    previous_end = range.end();
  }
  return true;
}

std::string ContentRangeDb::Serialize(const std::vector<Range>& ranges, int64_t length) {
  ContentRangeList list;
  list.set_length(length);
  for (const Range& range : ranges) {
    ContentRange* stored = list.add_range();
    stored->set_begin(range.begin);
    stored->set_end(range.end);
  }
  std::string bytes;
  list.SerializePartialToString(&bytes);
  return bytes;
}

Status ContentRangeDb::LoadRanges(int64_t id) {
  if (memo_id_ == id && !memo_ranges_.empty()) return plenko::ds::SUCCESS;
  ClearMemo();
  if (!is_open()) return NotOpen();
  sql::SelectStatement select = db_->CreateSelectStatement(kSelectSql, "Range lookup");
  if (select.status() == plenko::ds::SUCCESS) select.BindInt64Param(id, 1, "Range lookup id");
  if (select.status() != plenko::ds::SUCCESS) {
    OMBREL_LOG(ERROR) << "Range lookup failed: " << StatusString(select.status());
    return select.status();
  }
  sql::QueryResult result = select.Execute("Range lookup");
  if (result.failed()) {
    OMBREL_LOG(ERROR) << "Range lookup failed: " << StatusString(result.status());
    return result.status();
  }
  if (result.empty()) return plenko::ds::SUCCESS;
  std::unique_ptr<ContentRangeList> list =
      internal::ParseProtoStringFromColumn<ContentRangeList>(0, *result.begin());
  // A row that breaks the stored invariants (negative or unsorted ranges, ranges past the length)
  // would make holes read as data or reach the file with a negative length: read it as no ranges.
  if (list == nullptr || !IsValidRangeList(*list)) return plenko::ds::SUCCESS;
  memo_id_ = id;
  memo_length_ = list->length();
  memo_ranges_.reserve(list->range_size());
  for (const ContentRange& range : list->range()) {
    memo_ranges_.push_back(Range{range.begin(), range.end()});
  }
  return plenko::ds::SUCCESS;
}

Status ContentRangeDb::WriteRanges(int64_t id, const std::vector<Range>& ranges, int64_t length) {
  ClearMemo();
  if (!is_open()) return NotOpen();
  sql::UpdateStatement insert = db_->CreateUpdateStatement(kInsertSql, "Range update");
  if (insert.status() == plenko::ds::SUCCESS) {
    insert.BindInt64Param(id, 1, "Range update id");
    insert.BindBlobParam(Serialize(ranges, length), 2, "Range update blob");
  }
  if (insert.status() == plenko::ds::SUCCESS) insert.Execute("Range update");
  if (insert.status() != plenko::ds::SUCCESS) {
    OMBREL_LOG(ERROR) << "Failed to write ranges for file " << id << ": "
                      << StatusString(insert.status());
    return insert.status();
  }
  memo_id_ = id;
  memo_ranges_ = ranges;
  memo_length_ = length;
  return plenko::ds::SUCCESS;
}

Status ContentRangeDb::DeleteRanges(int64_t id) {
  if (memo_id_ == id) ClearMemo();
  if (!is_open()) return NotOpen();
  sql::UpdateStatement remove = db_->CreateUpdateStatement(kDeleteSql, "Range delete");
  if (remove.status() == plenko::ds::SUCCESS) remove.BindInt64Param(id, 1, "Range delete id");
  if (remove.status() == plenko::ds::SUCCESS) remove.Execute("Range delete");
  return remove.status();
}

Status ContentRangeDb::AddRange(int64_t id, int64_t offset, int64_t length, int64_t* contiguous,
                                int64_t* overlap) {
  const Status status = LoadRanges(id);
  if (status != plenko::ds::SUCCESS) return status;
  std::vector<Range> ranges = memo_ranges_;
  const int64_t stored_length = memo_length_;
  const Range added{offset, offset + length};
  // After every range that begins at or before the offset.
  auto position = std::upper_bound(ranges.begin(), ranges.end(), offset,
                                   [](int64_t value, const Range& r) { return value < r.begin; });
  size_t current = static_cast<size_t>(position - ranges.begin());
  ranges.insert(position, added);

  int64_t overlap_bytes = 0;
  // Backwards: fold the new range into earlier ranges that reach it.
  while (current > 0 && ranges[current - 1].end >= ranges[current].begin) {
    Range& previous = ranges[current - 1];
    const Range& now = ranges[current];
    if (previous.end < now.end) {
      overlap_bytes += previous.end - now.begin;
      previous.end = now.end;
    } else {
      overlap_bytes += now.end - now.begin;
    }
    ranges.erase(ranges.begin() + static_cast<std::ptrdiff_t>(current));
    --current;
  }
  // Forwards: swallow later ranges that begin within the merged one.
  while (current + 1 < ranges.size() && ranges[current + 1].begin <= ranges[current].end) {
    Range& now = ranges[current];
    const Range& next = ranges[current + 1];
    overlap_bytes += std::min(now.end, next.end) - next.begin;
    now.end = std::max(now.end, next.end);
    ranges.erase(ranges.begin() + static_cast<std::ptrdiff_t>(current + 1));
  }
  *contiguous = ranges[current].end - offset;
  *overlap = overlap_bytes;
  return WriteRanges(id, ranges, std::max(offset + length, stored_length));
}

Status ContentRangeDb::TruncateRanges(int64_t id, int64_t new_length) {
  const Status status = LoadRanges(id);
  if (status != plenko::ds::SUCCESS) return status;
  std::vector<Range> ranges;
  for (const Range& range : memo_ranges_) {
    if (range.begin > new_length) break;
    if (range.end >= new_length) {
      ranges.push_back(Range{range.begin, new_length});
      break;
    }
    ranges.push_back(range);
  }
  return WriteRanges(id, ranges, new_length);
}

Status ContentRangeDb::GetAvailableLength(int64_t id, int64_t offset, bool ignore_holes,
                                          int64_t* length) {
  if (ignore_holes) {
    *length = std::numeric_limits<int64_t>::max();
    return plenko::ds::SUCCESS;
  }
  const Status status = LoadRanges(id);
  if (status != plenko::ds::SUCCESS) return status;
  *length = 0;
  for (const Range& range : memo_ranges_) {
    if (range.begin > offset) break;
    if (offset < range.end) {
      *length = range.end - offset;
      break;
    }
  }
  return plenko::ds::SUCCESS;
}

Status ContentRangeDb::GetNextAvailableRange(int64_t id, int64_t offset, bool ignore_holes,
                                             int64_t wanted, int64_t* out) {
  if (ignore_holes || wanted <= 0) {
    *out = offset;
    return plenko::ds::SUCCESS;
  }
  const Status status = LoadRanges(id);
  if (status != plenko::ds::SUCCESS) return status;
  *out = -1;
  for (const Range& range : memo_ranges_) {
    const int64_t start = std::max(range.begin, offset);
    if (range.end >= start + wanted) {
      *out = start;
      break;
    }
  }
  return plenko::ds::SUCCESS;
}

Status ContentRangeDb::GetCachedByteCount(int64_t id, int64_t* count) {
  const Status status = LoadRanges(id);
  if (status != plenko::ds::SUCCESS) return status;
  int64_t sum = 0;
  for (const Range& range : memo_ranges_) sum += range.end - range.begin;
  *count = sum;
  return plenko::ds::SUCCESS;
}

}  // namespace ombrel
