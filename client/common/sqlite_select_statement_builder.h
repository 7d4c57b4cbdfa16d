// The item store's SQL: the CREATE statements of its schema at the current version in both
// layouts, its index table, and (below) the builder that turns a local item query into one SELECT.
//
// The layout follows ombrel::options::SchemaGroup, tested as bits: IOS (2) is the full layout, FS
// (4) the compact one that the application uses.
//
// Everything here is pure and thread-safe.

#ifndef CLIENT_COMMON_SQLITE_SELECT_STATEMENT_BUILDER_H_
#define CLIENT_COMMON_SQLITE_SELECT_STATEMENT_BUILDER_H_

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "client/common/sqlite_api.h"
#include "dataservice/proto/item.pb.h"
#include "dataservice/proto/query.pb.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel {

// Schema group bits (the values of ombrel::options::SchemaGroup).
inline constexpr int kSchemaGroupIos = 2;
inline constexpr int kSchemaGroupFs = 4;

// The current schema version of the item store.
inline constexpr int kCurrentSchemaVersion = 116;

// `items`: the FS text when the group has bit 4, else the IOS text.
std::string CreateItemsTableStatement(int schema_group);
// `stable_parents`, with local_title_hash when the group has bit 4.
std::string CreateStableParentsTableStatement(int schema_group);
// `item_properties`: key-first primary key for bit 2, item-first for bit 4, else empty.
std::string CreateItemPropertiesTableStatement(int schema_group);

// The fixed CREATE statements of the other tables, in creation order after the three above.
inline constexpr const char* kCreateQueriesTable =
    "CREATE TABLE IF NOT EXISTS queries (hash INTEGER PRIMARY KEY, proto BLOB, complete BOOLEAN, "
    "size INTEGER)";
inline constexpr const char* kCreateTeamPlenkoQueryTable =
    "CREATE TABLE IF NOT EXISTS teamplenko_query (team_plenko_stable_id INTEGER NOT NULL,"
    "query_hash INTEGER NOT NULL,FOREIGN KEY(query_hash) REFERENCES queries(hash) ON DELETE "
    "CASCADE)";
inline constexpr const char* kCreateOperationsTable =
    "CREATE TABLE IF NOT EXISTS operations (id INTEGER PRIMARY KEY NOT NULL, proto BLOB)";
inline constexpr const char* kCreatePropertiesTable =
    "CREATE TABLE IF NOT EXISTS properties (property TEXT PRIMARY KEY NOT NULL, value BLOB)";
inline constexpr const char* kCreateDeletedItemsTable =
    "CREATE TABLE IF NOT EXISTS deleted_items (stable_id INTEGER PRIMARY KEY NOT NULL, proto "
    "BLOB)";
inline constexpr const char* kCreateStableIdsTable =
    "CREATE TABLE IF NOT EXISTS stable_ids (stable_id INTEGER PRIMARY KEY NOT NULL, cloud_id "
    "TEXT)";
inline constexpr const char* kCreateLocalStableIdsTable =
    "CREATE TABLE IF NOT EXISTS local_stable_ids (stable_id INTEGER PRIMARY KEY NOT NULL)";
inline constexpr const char* kCreateWorkspacesTable =
    "CREATE TABLE IF NOT EXISTS workspaces (stable_id INTEGER PRIMARY KEY NOT NULL, id TEXT "
    "UNIQUE NOT NULL, proto BLOB)";
inline constexpr const char* kCreateFolderFeaturesTable =
    "CREATE TABLE IF NOT EXISTS folder_features (stable_id INTEGER NOT NULL, feature TEXT NOT "
    "NULL, PRIMARY KEY(stable_id, feature))";
inline constexpr const char* kCreateItemWorkspacesTable =
    "CREATE TABLE IF NOT EXISTS item_workspaces (item_stable_id INTEGER NOT NULL, "
    "workspace_stable_id INTEGER NOT NULL, PRIMARY KEY(workspace_stable_id, item_stable_id))";
inline constexpr const char* kCreateShortcutDetailsTable =
    "CREATE TABLE IF NOT EXISTS shortcut_details (shortcut_stable_id INTEGER PRIMARY KEY NOT "
    "NULL, target_stable_id INTEGER NOT NULL, target_mime_type TEXT NOT NULL)";

// Companion databases beside the item store file.
inline constexpr const char* kPrefetchedIdsSuffix = "_prefetched_ids";
inline constexpr const char* kLocalCounterSuffix = "_local_counter";
// The `properties` row of the counter (in the item database before version 92, then in its own).
inline constexpr const char* kLocalCounterProperty = "local_counter";
inline constexpr const char* kCreateCloudIdsTable =
    "CREATE TABLE IF NOT EXISTS cloud_ids(cloud_id TEXT PRIMARY KEY NOT NULL, type INTEGER NOT "
    "NULL)";
inline constexpr const char* kCreateCloudIdHistoryTable =
    "CREATE TABLE IF NOT EXISTS cloud_id_history(cloud_id TEXT PRIMARY KEY NOT NULL)";
inline constexpr const char* kCreateLocalCounterPropertiesTable =
    "CREATE TABLE IF NOT EXISTS properties (property TEXT PRIMARY KEY NOT NULL,  value BLOB)";

struct IndexInfo {
  const char* name;       // the index that `statement` creates; what drops use
  const char* statement;
  int schema_groups;      // applies when it shares a bit with the store's group
  bool partial;           // needs partial-index support
};

inline constexpr int kIndexCount = 12;
extern const IndexInfo kIndexes[kIndexCount];
// Never dropped: lookups of stable ids by cloud id depend on it at all times.
inline constexpr const char* kStableIdsCloudIdIndexName = "stable_ids_cloud_id_idx";

// Turns one local item query into one paged SELECT over the item store and binds its parameters.
// Text from the query travels only as bound parameters; the statement text holds fixed SQL and
// decimal numbers the builder formats itself. One builder serves one page: Build once, then
// BindParams once on the prepared statement. Used on the store's database thread.
//
// Filters the FS layout cannot answer (starred, hidden, explicitly trashed, dates, spaces, folder
// features) make status() UNSUPPORTED: a wider result must not pass for the answer, and the
// caller falls back to the cloud store.
class SqliteSelectStatementBuilder {
 public:
  SqliteSelectStatementBuilder(const plenko::ds::ItemQueryRequest& query, int schema_group,
                               int64_t root_stable_id, bool use_id_sort, bool use_local_title,
                               bool case_sensitive_titles);

  // The statement for one page of at most `limit` rows (0: no limit; negative: INVALID_ARGUMENT)
  // that starts after `start_after` (null for the first page). Check status() before use.
  std::string Build(int limit, const plenko::ds::Item* start_after);

  // Binds every parameter emitted by Build, by name. False when a name is missing or a bind fails.
  bool BindParams(sql::Statement* statement);

  // SUCCESS, or why the statement must not be used.
  plenko::ds::Status status() const { return status_; }

  // The `items` column expressions that a sort type orders by.
  static std::vector<std::string> SortTypeToFieldNames(plenko::ds::SortSpec::Type type,
                                                       bool use_local_title);

 private:
  using Value = std::variant<int64_t, std::string>;

  std::string NextParam(const char* family, int* counter, Value value);
  std::string PropertyCondition(const plenko::ds::LocalOnlyProperty& property,
                                const char* key_column, const char* value_column);
  void AddLocalPropertyJoins();
  void AddSortPropertyJoin();
  void AddStoreSelection();
  void AddBooleanFilters();
  void AddDateRanges();
  void AddDateSpec(const plenko::ds::DateSpec& query_spec);
  void AddTitles();
  void AddMimeTypes();
  void AddParentsAndAncestors();
  void AddSpacesAndFeatures();
  // The position of `item` in each of the sort's `fields`, in the NULL convention of the ORDER BY.
  std::vector<std::string> StartAfterValues(const plenko::ds::Item& item,
                                            const std::vector<std::string>& fields);
  void AddStartAfter(const plenko::ds::Item& item);
  void AddOrdering();
  void Unsupported(const char* what);

  plenko::ds::ItemQueryRequest query_;
  int schema_group_;
  int64_t root_stable_id_;
  bool use_id_sort_;
  bool use_local_title_;
  bool case_sensitive_titles_;
  bool single_parent_ = false;
  bool sort_by_local_property_ = false;
  std::string sql_;
  std::vector<std::string> property_where_;  // conditions of the grouped property join
  int parent_counter_ = 0;
  int ancestor_counter_ = 0;
  int local_property_key_counter_ = 0;
  int local_property_value_counter_ = 0;
  int exact_title_counter_ = 0;
  int contains_title_counter_ = 0;
  int mime_type_counter_ = 0;
  std::vector<std::pair<std::string, Value>> params_;  // in emission order
  plenko::ds::Status status_ = plenko::ds::SUCCESS;
};

}  // namespace ombrel

#endif  // CLIENT_COMMON_SQLITE_SELECT_STATEMENT_BUILDER_H_
