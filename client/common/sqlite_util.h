// The item store's shared SQL helpers: reading serialized messages out of BLOB columns, the row
// readers by stable id and by item id, the stable-id mapping lookups, the store-wide `properties`
// rows and the corpus cache type.
//
// Threading: every function runs on the thread that owns the connection it is given.

#ifndef CLIENT_COMMON_SQLITE_UTIL_H_
#define CLIENT_COMMON_SQLITE_UTIL_H_

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>
#include <string_view>

#include "client/base/logging.h"
#include "client/common/local_data_source.h"
#include "client/common/metrics_delegate.h"
#include "client/common/sqlite_api.h"
#include "dataservice/proto/item.pb.h"
#include "dataservice/proto/query.pb.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel {

// Writes an integer store-wide value into the item database's `properties` table.
plenko::ds::Status SetIntegerProperty(const std::string& key, int64_t value, sql::Database* db);

// The shared-store root items (stable_id equal to team_plenko_stable_id), filtered by `hidden`
// when the request sets it. PARTIAL_RESULTS when the stored list of shared stores is not known to
// be complete ("teamplenko_cache" other than 1).
plenko::ds::ItemQueryResponse ListTeamPlenkoRootItems(
    sql::Database* db, const plenko::ds::TeamPlenkoQueryRequest& request);

// The answer of an operation whose connection is not open (a query-only store asked to write, a
// main-only store asked to read through its query connection): SQLITE_LOCAL_STORE_ERROR. Every
// helper below gives it for a null `db`.
plenko::ds::Status NoDatabase();

// Deletes a database file with its "-journal", "-wal" and "-shm" companions. Missing files are
// fine; the first other failure is returned after every file was tried.
plenko::ds::Status DeleteSqlite3DBFiles(const std::string& path);

// Prepares `sql`, binds `stable_id` to its only parameter and runs it to completion.
plenko::ds::Status ExecuteWithStableId(int64_t stable_id, const std::string& sql,
                                       sql::Database* db);

// Reads the `properties` row of `key`: `*found` tells whether there is one, and only then `read`
// gets the row, whose column 0 is the row's `value`. The item database and its counter database
// keep their store-wide values in tables of this shape.
plenko::ds::Status ReadPropertyRow(const std::string& key, sql::Database* db, bool* found,
                                   const std::function<void(const sql::Row&)>& read);
// Reads the `properties` row of `key` into `*value` (its raw bytes) and `*found`.
plenko::ds::Status ReadPropertyInternal(const std::string& key, sql::Database* db, bool* found,
                                        std::string* value);
// Writes `value` (raw bytes, as a blob) under `key`, replacing any earlier row.
plenko::ds::Status PersistPropertyInternal(const std::string& key, const std::string& value,
                                           sql::Database* db);
// The stored largest change id, -1 when none was stored.
plenko::ds::Status GetLargestChangeIdInternal(int64_t* out, sql::Database* db);
plenko::ds::Status SetLargestChangeIdInternal(int64_t value, sql::Database* db);
// Writes the cache type and, once written, caches it in `shared_data`.
plenko::ds::Status SetCacheTypeInternal(CachedCorpusType cache_type,
                                        LocalStoreSharedData* shared_data, sql::Database* db);
// The corpus cache type: from `shared_data` when cached, else from the row (then cached). A
// missing row answers FENCE_ONLY without caching it.
plenko::ds::Status GetCacheType(LocalStoreSharedData* shared_data, sql::Database* db,
                                MetricsDelegate* metrics_delegate, CachedCorpusType* out);

// The stored item of `stable_id`: UNAVAILABLE_RESOURCE when there is none,
// PROTO_DESERIALIZATION_ERROR when its record or content entries do not load. `*out` changes
// only on success. Without subfolder sharing, a folder inside a shared store (not its root)
// reads as not shareable.
plenko::ds::Status GetItemByStableIdInternal(int64_t stable_id,
                                             const options::InitializeOptions& options,
                                             sql::Database* db, plenko::ds::Item* out);
// The stable id of an item id: a local id names its own (no database read), a cloud id is looked
// up in `stable_ids`. EMPTY_ITEM_ID, UNAVAILABLE_RESOURCE or MULTIPLE_STABLE_IDS_FOUND otherwise.
plenko::ds::Status GetStableIdByItemIdInternal(const std::string& item_id, sql::Database* db,
                                               int64_t* out);
plenko::ds::Status GetItemByItemIdInternal(const std::string& item_id,
                                           const options::InitializeOptions& options,
                                           sql::Database* db, plenko::ds::Item* out);
// The cloud id mapped to `stable_id`: UNAVAILABLE_RESOURCE without a row, MALFORMED_CLOUD_ID for
// an empty one.
plenko::ds::Status GetCloudIdByStableIdInternal(int64_t stable_id, sql::Database* db,
                                                std::string* out);
plenko::ds::Status IsLocalStableIdInternal(int64_t stable_id, sql::Database* db, bool* out);
// Column 0 of every row of `sql` run with `stable_id` bound to its only parameter.
plenko::ds::Status GetStableIdsByQueryInternal(int64_t stable_id, const std::string& sql,
                                               sql::Database* db, std::vector<int64_t>* out);

// Normalizes `query` in place and returns its hash (the key of `queries`); the normalized bytes go
// to `proto_out` when it is not null.
int64_t HashQuery(plenko::ds::ItemQueryRequest* query, std::string* proto_out);

// What the fence reads besides the query: the store's options and layout, its root, whether the
// shared stores' own fence is skipped, the data shared by the account's stores, and the connection.
struct QueryLimitContext {
  const options::InitializeOptions& options;
  bool is_fs;
  int64_t root_stable_id;
  bool skip_team_plenko_fence;
  LocalStoreSharedData* shared_data;
  sql::Database* db;
};

// How many results of `query`, in its order, the local copy vouches for: the largest int32 for all
// of them, 0 for none, n for the first n. Reads items and `queries` through `context.db`; a failed
// read makes the answer 0, never larger.
int32_t DetermineQueryLimit(plenko::ds::ItemQueryRequest query, CachedCorpusType cache_type,
                            const QueryLimitContext& context);

// Whether the query's own item or one of its parents is the root or a linked (subscribed) folder.
bool IsQueryForLinkedItems(const plenko::ds::ItemQueryRequest& query,
                           const options::InitializeOptions& options, int64_t root_stable_id,
                           sql::Database* db);

// One page of `query` (at most `page_size` items, all of them for the largest int32), after
// `offset_item` when it is not null. Rows that do not parse, fail their content check or are
// tombstones are dropped. With tracing on, `tracer` (may be null) records the query and its SQL.
plenko::ds::Status QueryItems(sql::Database* db, const plenko::ds::ItemQueryRequest& query,
                              int schema_group, int64_t root_stable_id, bool use_id_sort,
                              bool is_fs, bool case_sensitive, int32_t page_size,
                              const plenko::ds::Item* offset_item, Tracer* tracer,
                              std::vector<std::unique_ptr<plenko::ds::Item>>* out);

// The item `request.stable_id` names, appended unless it is a tombstone. A deleted item is
// SUCCESS with nothing appended; a missing one UNAVAILABLE_RESOURCE.
plenko::ds::Status QueryItemByStableId(const plenko::ds::ItemQueryRequest& request,
                                       const options::InitializeOptions& options,
                                       sql::Database* db,
                                       std::vector<std::unique_ptr<plenko::ds::Item>>* out);

// Links a stored query to the shared stores it names.
plenko::ds::Status PersistTeamPlenkoQueryHashes(int64_t hash,
                                                const std::set<int64_t>& team_plenko_ids,
                                                sql::Database* db);

namespace internal {

// Whether a step of the store went through: SUCCESS, or PARTIAL_RESULTS for a step that returned
// what it could.
inline bool Succeeded(plenko::ds::Status status) {
  return status == plenko::ds::SUCCESS || status == plenko::ds::PARTIAL_RESULTS;
}

// A short printable description of column bytes for log lines: their length and a hex prefix. The
// bytes themselves are user data (titles, ids) and are never logged whole.
std::string DescribeColumnBytes(std::string_view bytes);

// Parses column `column` of `row` as a serialized T. Records are written partially (the service
// and the queue leave required fields unset), so they are read partially: only bytes that are not
// a message fail. A NULL or empty column is a message with no field set. On failure logs
// "Could not parse proto message " at ERROR and returns null.
template <typename T>
std::unique_ptr<T> ParseProtoStringFromColumn(int column, const sql::Row& row) {
  sql::BlobView bytes = row.GetBlob(column);
  auto message = std::make_unique<T>();
  if (!message->ParsePartialFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    OMBREL_LOG(ERROR) << "Could not parse proto message " << DescribeColumnBytes(bytes);
    return nullptr;
  }
  return message;
}

}  // namespace internal
}  // namespace ombrel

#endif  // CLIENT_COMMON_SQLITE_UTIL_H_
