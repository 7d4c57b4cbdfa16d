// The file system's local lookups (by stable id, local property, parent and local title, shared-
// store root title), name clashes, child titles, the subscription task's items, and the searches
// of items by local-only property.
//
// Titles are found by their hash first and then compared with the platform's rule, so a hash
// collision never merges two names.

#include <utility>

#include "client/base/logging.h"
#include "client/common/item_util.h"
#include "client/common/shortcut_util.h"
#include "client/common/sqlite_store_impl.h"
#include "client/common/sqlite_util.h"

namespace ombrel::internal {

using plenko::ds::Item;
using plenko::ds::Status;

namespace {

// Pinned items that are not subscribed, then every unsubscribed item outside the shared stores;
// never the root (?1) and never tombstones.
constexpr char kGetItemsForSubscriptionTaskQuery[] =
    "SELECT items.proto FROM item_properties JOIN items ON (items.stable_id = "
    "item_properties.item_stable_id) WHERE item_properties.key = 'pinned' AND "
    "item_properties.value = 1 AND items.subscribed = 0 AND items.stable_id != ?1 AND "
    "items.is_tombstone = 0 UNION ALL SELECT items.proto FROM items WHERE team_plenko_stable_id "
    "IS NULL AND subscribed = 0 AND items.stable_id != ?1 AND items.is_tombstone = 0";

// Parses the row's record; null (after the check `code`, when nonzero) for one that does not load.
std::unique_ptr<Item> ParseItemRow(const sql::Row& row, MetricsDelegate* metrics_delegate,
                                   uint32_t code) {
  auto item = internal::ParseProtoStringFromColumn<Item>(0, row);
  if (item != nullptr && ValidateContentEntries(*item) == plenko::ds::SUCCESS) return item;
  if (code != 0) ReportFailedCheck(metrics_delegate, code, "false", OMBREL_FROM_HERE);
  return nullptr;
}

}  // namespace

bool SqliteStoreImpl::MatchLocalTitle(const std::string& a, const std::string& b) const {
  if (platform_ == nullptr || platform_->delegate == nullptr) return a == b;
  return platform_->delegate->MatchLocalTitle(a, b);
}

bool SqliteStoreImpl::IsLocalTitleCaseSensitive() const {
  return platform_ == nullptr || platform_->delegate == nullptr ||
         platform_->delegate->IsLocalTitleCaseSensitive();
}

Status SqliteStoreImpl::HashLocalTitle(const std::string& title, int64_t* hash) const {
  if (platform_ == nullptr || platform_->delegate == nullptr) {
    OMBREL_LOG(ERROR) << "No platform to hash local titles with";
    return plenko::ds::SQLITE_LOCAL_STORE_ERROR;
  }
  *hash = platform_->delegate->HashLocalTitle(title);
  return plenko::ds::SUCCESS;
}

Status SqliteStoreImpl::GetStableIdsByLocalPropertyInternal(
    const plenko::ds::LocalOnlyProperty& property, sql::Database* db,
    const std::function<Status(int64_t)>& per_id) {
  if (db == nullptr) return NoDatabase();
  Trace trace = StartTrace(tracer_, "GetStableIdsByLocalPropertyInternal",
                           {{"property", property.key()}}, OMBREL_FROM_HERE);
  if (property.has_binary_value()) {
    ReportFailedCheck(metrics_delegate_, 1480724654u, "false", OMBREL_FROM_HERE);
    return plenko::ds::INVALID_ARGUMENT;
  }
  const bool by_value =
      property.has_bool_value() || property.has_int64_value() || property.has_string_value();
  sql::SelectStatement select = db->CreateSelectStatement(
      by_value ? "SELECT item_stable_id FROM item_properties WHERE key = ? AND value = ?"
               : "SELECT item_stable_id FROM item_properties WHERE key = ?",
      "ids by property");
  if (select.status() != plenko::ds::SUCCESS) return select.status();
  bool bound = select.BindTextParam(property.key(), 1, "key");
  if (bound && property.has_bool_value()) {
    bound = select.BindBoolParam(property.bool_value(), 2, "value");
  } else if (bound && property.has_int64_value()) {
    bound = select.BindInt64Param(property.int64_value(), 2, "value");
  } else if (bound && property.has_string_value()) {
    bound = select.BindTextParam(property.string_value(), 2, "value");
  }
  if (!bound) return select.status();
  // Collected before the callbacks run: they read (and their callers may write) on the same
  // connection, which must not happen under a statement that is still stepping.
  std::vector<int64_t> ids;
  sql::QueryResult result = select.Execute("ids by property");
  for (const sql::Row& row : result) ids.push_back(row.GetInt64(0));
  if (result.failed()) return result.status();
  for (int64_t id : ids) {
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, id > 0, 3469749686u);
    Status status = per_id(id);
    if (status != plenko::ds::SUCCESS) return status;
  }
  return plenko::ds::SUCCESS;
}

Status SqliteStoreImpl::GetItemsByLocalPropertyInternal(
    const plenko::ds::LocalOnlyProperty& property, sql::Database* db,
    const std::function<void(Item*)>& per_item) {
  Trace trace = StartTrace(tracer_, "GetItemsByLocalPropertyInternal",
                           {{"property", property.key()}}, OMBREL_FROM_HERE);
  Item scratch;
  return GetStableIdsByLocalPropertyInternal(property, db, [&](int64_t stable_id) {
    scratch.Clear();
    Status status = GetItemByStableIdInternal(stable_id, options_, db, &scratch);
    if (status == plenko::ds::UNAVAILABLE_RESOURCE) return plenko::ds::SUCCESS;
    if (status != plenko::ds::SUCCESS) return status;
    if (!HasLocalOnlyProperty(property.key(), scratch)) {
      ReportFailedCheck(metrics_delegate_, 1356776179u, "false", OMBREL_FROM_HERE);
      return plenko::ds::SUCCESS;
    }
    per_item(&scratch);
    return plenko::ds::SUCCESS;
  });
}

void SqliteStoreImpl::GetStableIdsByLocalPropertyKey(
    const std::string& key, std::function<void(Status, absl::flat_hash_set<int64_t>)> callback) {
  plenko::ds::LocalOnlyProperty property;
  property.set_key(key);
  absl::flat_hash_set<int64_t> ids;
  Status status = GetStableIdsByLocalPropertyInternal(property, db_.get(), [&ids](int64_t id) {
    ids.insert(id);
    return plenko::ds::SUCCESS;
  });
  callback(status, std::move(ids));
}

void SqliteStoreImpl::RunLocalFSQuery(
    const plenko::ds::PlenkoFSQuery& query,
    std::function<void(Status, std::shared_ptr<const std::vector<Item>>)> callback) {
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, schema_group_ == options::SchemaGroup::FS,
                         754753078u);
  std::vector<Item> items;
  Status status = RunLocalFSQueryInternal(query, &items);
  if (status == plenko::ds::SUCCESS && options_.return_shortcut_target_items()) {
    for (Item& item : items) {
      MaybePopulateShortcutTarget(
          [this](int64_t stable_id, Item* target) {
            return GetItemByStableIdInternal(stable_id, options_, query_db_.get(), target);
          },
          &item);
    }
  }
  callback(status, std::make_shared<const std::vector<Item>>(std::move(items)));
}

Status SqliteStoreImpl::RunLocalFSQueryInternal(const plenko::ds::PlenkoFSQuery& query,
                                                std::vector<Item>* items) {
  if (query_db_ == nullptr) return plenko::ds::SQLITE_LOCAL_STORE_ERROR;
  if (query.has_item_stable_id()) {
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, !query.has_parent_stable_id(), 2014059295u);
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, !query.has_child_local_title(), 4194905465u);
    Item item;
    Status status =
        GetItemByStableIdInternal(query.item_stable_id(), options_, query_db_.get(), &item);
    if (status != plenko::ds::SUCCESS) return status;
    if (item.is_tombstone()) return plenko::ds::UNAVAILABLE_RESOURCE;
    items->push_back(std::move(item));
    return plenko::ds::SUCCESS;
  }
  if (query.has_local_property()) {
    return GetItemsByLocalPropertyInternal(query.local_property(), query_db_.get(),
                                           [&](Item* item) {
                                             if (query.has_child_local_title() &&
                                                 !MatchLocalTitle(GetLocalTitle(*item),
                                                                  query.child_local_title())) {
                                               return;
                                             }
                                             if (item->is_tombstone()) return;
                                             items->push_back(*item);
                                           });
  }
  if (query.has_parent_stable_id()) return QueryChildren(query, items);
  return QueryTeamPlenkoRootByTitle(query, items);
}

Status SqliteStoreImpl::QueryChildren(const plenko::ds::PlenkoFSQuery& query,
                                      std::vector<Item>* items) {
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, query.parent_stable_id() > 0, 3891245705u);
  const bool by_title = query.has_child_local_title();
  int64_t hash = 0;
  if (by_title) {
    Status status = HashLocalTitle(query.child_local_title(), &hash);
    if (status != plenko::ds::SUCCESS) return status;
  }
  sql::SelectStatement select = query_db_->CreateSelectStatement(
      by_title ? "SELECT proto FROM items WHERE stable_id IN (SELECT item_stable_id FROM "
                 "stable_parents WHERE parent_stable_id = ? AND local_title_hash = ?)"
               : "SELECT proto FROM items WHERE stable_id IN (SELECT item_stable_id FROM "
                 "stable_parents WHERE parent_stable_id = ?)",
      "children");
  if (select.status() != plenko::ds::SUCCESS) return select.status();
  if (!select.BindInt64Param(query.parent_stable_id(), 1, "parent stable id") ||
      (by_title && !select.BindInt64Param(hash, 2, "local title hash"))) {
    return select.status();
  }
  sql::QueryResult result = select.Execute("children");
  for (const sql::Row& row : result) {
    std::unique_ptr<Item> item = ParseItemRow(row, metrics_delegate_, 519371138u);
    if (item == nullptr || item->is_tombstone()) continue;
    if (item->trashed() && !query.return_trashed_items()) continue;
    if (!by_title) {
      items->push_back(std::move(*item));
      continue;
    }
    if (MatchLocalTitle(GetLocalTitle(*item), query.child_local_title())) {
      items->push_back(std::move(*item));
      break;
    }
  }
  if (result.failed()) return result.status();
  return by_title && items->empty() ? plenko::ds::UNAVAILABLE_RESOURCE : plenko::ds::SUCCESS;
}

Status SqliteStoreImpl::QueryTeamPlenkoRootByTitle(const plenko::ds::PlenkoFSQuery& query,
                                                   std::vector<Item>* items) {
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, query.has_child_local_title(), 1585313745u);
  std::string sql =
      "SELECT proto FROM items WHERE stable_id = team_plenko_stable_id AND local_title = ?";
  if (!IsLocalTitleCaseSensitive()) sql += " COLLATE CASEINSENSITIVE ";
  sql::SelectStatement select = query_db_->CreateSelectStatement(sql, "shared store by title");
  if (select.status() != plenko::ds::SUCCESS) return select.status();
  if (!select.BindTextParam(query.child_local_title(), 1, "local title")) return select.status();
  const size_t first = items->size();
  sql::QueryResult result = select.Execute("shared store by title");
  for (const sql::Row& row : result) {
    std::unique_ptr<Item> item = ParseItemRow(row, metrics_delegate_, 74222817u);
    if (item == nullptr || item->team_plenko_root_data().hidden()) continue;
    if (!MatchLocalTitle(GetLocalTitle(*item), query.child_local_title())) {
      ReportFailedCheck(metrics_delegate_, 4137945313u,
                        "platform_->MatchLocalTitle(GetLocalTitle(*item), "
                        "query.child_local_title())",
                        OMBREL_FROM_HERE);
    }
    items->push_back(std::move(*item));
  }
  if (result.failed()) return result.status();
  if (items->size() - first > 1 && options_.file_name_uniqueness()) {
    OMBREL_LOG(ERROR) << "Multiple items found for same local title";
    items->resize(first + 1);
    ReportFailedCheck(metrics_delegate_, 2823353142u, "false", OMBREL_FROM_HERE);
  }
  return items->size() == first ? plenko::ds::UNAVAILABLE_RESOURCE : plenko::ds::SUCCESS;
}

Status SqliteStoreImpl::GetItemByParentStableIdAndLocalTitle(int64_t parent_stable_id,
                                                             const std::string& local_title,
                                                             Item* out) {
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, schema_group_ == options::SchemaGroup::FS,
                         4284679277u);
  plenko::ds::PlenkoFSQuery query;
  query.set_parent_stable_id(parent_stable_id);
  query.set_child_local_title(local_title);
  std::vector<Item> items;
  Status status = RunLocalFSQueryInternal(query, &items);
  if (status != plenko::ds::SUCCESS) return status;
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, items.size() == 1, 2777605956u);
  *out = std::move(items.front());
  return status;
}

Status SqliteStoreImpl::CheckLocalFileNameExists(int64_t stable_id, const std::string& local_title,
                                                 const std::vector<int64_t>& parent_stable_ids,
                                                 bool* exists) {
  if (db_ == nullptr) return NoDatabase();
  if (!IsFs()) return plenko::ds::UNSUPPORTED;
  int64_t hash = 0;
  Status status = HashLocalTitle(local_title, &hash);
  if (status != plenko::ds::SUCCESS) return status;
  const char* sql =
      IsLocalTitleCaseSensitive()
          ? "SELECT COUNT(*) FROM items WHERE stable_id IN (  SELECT item_stable_id FROM "
            "stable_parents   WHERE parent_stable_id = ? AND local_title_hash = ?         AND "
            "item_stable_id != ?) AND local_title = ? AND trashed = 0 AND is_tombstone = 0"
          : "SELECT COUNT(*) FROM items WHERE stable_id IN (  SELECT item_stable_id FROM "
            "stable_parents   WHERE parent_stable_id = ? AND local_title_hash = ?         AND "
            "item_stable_id != ?) AND local_title = ? COLLATE CASEINSENSITIVE AND trashed = 0 "
            "AND is_tombstone = 0";
  for (int64_t parent : parent_stable_ids) {
    sql::SelectStatement select = db_->CreateSelectStatement(sql, "name clash");
    if (select.status() != plenko::ds::SUCCESS) return select.status();
    if (!select.BindInt64Param(parent, 1, "parent") || !select.BindInt64Param(hash, 2, "hash") ||
        !select.BindInt64Param(stable_id, 3, "stable id") ||
        !select.BindTextParam(local_title, 4, "local title")) {
      return select.status();
    }
    sql::QueryResult result = select.Execute("name clash");
    if (result.failed()) return result.status();
    if (result.empty()) return plenko::ds::UNEXPECTED_EMPTY_RESULT;
    const int64_t file_name_count = result.begin()->GetInt64(0);
    if (file_name_count >= 1) {
      OMBREL_CHECK_WITH_CODE(metrics_delegate_, file_name_count <= 1, 3557820153u);
      *exists = true;
      return plenko::ds::SUCCESS;
    }
  }
  *exists = false;
  return plenko::ds::SUCCESS;
}

Status SqliteStoreImpl::GetAllLocalTitlesByParent(
    absl::flat_hash_map<int64_t, absl::flat_hash_set<std::string>>* titles) {
  if (db_ == nullptr) return NoDatabase();
  absl::flat_hash_map<int64_t, std::vector<int64_t>> parents;
  {
    sql::SelectStatement select = db_->CreateSelectStatement(
        "SELECT item_stable_id, parent_stable_id FROM stable_parents", "parents");
    if (select.status() != plenko::ds::SUCCESS) return select.status();
    sql::QueryResult result = select.Execute("parents");
    for (const sql::Row& row : result) parents[row.GetInt64(0)].push_back(row.GetInt64(1));
    if (result.failed()) return result.status();
  }
  sql::SelectStatement select =
      db_->CreateSelectStatement("SELECT stable_id, local_title FROM items", "titles");
  if (select.status() != plenko::ds::SUCCESS) return select.status();
  sql::QueryResult result = select.Execute("titles");
  for (const sql::Row& row : result) {
    auto it = parents.find(row.GetInt64(0));
    if (it == parents.end()) continue;
    const std::string title = row.GetString(1);
    for (int64_t parent : it->second) (*titles)[parent].insert(title);
  }
  return result.status();
}

Status SqliteStoreImpl::GetItemsForSubscriptionTask(std::vector<std::unique_ptr<Item>>* items) {
  if (db_ == nullptr) return NoDatabase();
  Trace trace = StartTrace(tracer_, "SQLite Util Get Items For SubscriptionTask",
                           {{"sql_statement", kGetItemsForSubscriptionTaskQuery}},
                           OMBREL_FROM_HERE);
  sql::SelectStatement select =
      db_->CreateSelectStatement(kGetItemsForSubscriptionTaskQuery, "subscription items");
  if (select.status() != plenko::ds::SUCCESS) return select.status();
  // The root is left out; a store that does not know its root yet has none to leave out.
  int64_t root_stable_id = 0;
  GetRootStableIdSync(&root_stable_id);
  if (!select.BindInt64Param(root_stable_id, 1, "root stable id")) return select.status();
  sql::QueryResult result = select.Execute("subscription items");
  for (const sql::Row& row : result) {
    std::unique_ptr<Item> item = ParseItemRow(row, metrics_delegate_, 0);
    if (item != nullptr) items->push_back(std::move(item));
  }
  return result.status();
}

}  // namespace ombrel::internal
