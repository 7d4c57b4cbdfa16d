// Shared stores: their root items, the order of recent use, the flag that the list is complete,
// the reset of a store's local copy and its per-store properties. Also the list cache states in
// `properties` that the special roots reuse.
//
// A shared store is its root row (stable_id equal to team_plenko_stable_id) plus every row that
// carries its team_plenko_stable_id; there is no table of its own.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "client/base/logging.h"
#include "client/common/item_query_support.h"
#include "client/common/item_util.h"
#include "client/common/sqlite_store_impl.h"
#include "client/common/sqlite_util.h"

namespace ombrel::internal {

using plenko::ds::Item;
using plenko::ds::ItemQueryResponse;
using plenko::ds::Status;

namespace {

// Far below SQLite's limit of bound parameters per statement.
constexpr size_t kMaxIdsPerStatement = 500;

// Runs `sql_prefix` + "(?,?,...)" once per chunk of `ids`, binding the chunk's ids in order;
// `run` executes the prepared statement. The first failure ends it; nothing runs with an unbound
// parameter.
template <typename StatementT, typename Create, typename Run>
Status ForEachIdChunk(const absl::flat_hash_set<int64_t>& ids, const std::string& sql_prefix,
                      Create create, Run run) {
  std::vector<int64_t> all(ids.begin(), ids.end());
  for (size_t begin = 0; begin < all.size(); begin += kMaxIdsPerStatement) {
    const size_t end = std::min(all.size(), begin + kMaxIdsPerStatement);
    std::string sql = sql_prefix;
    for (size_t i = begin; i < end; ++i) sql += "?,";
    sql.back() = ')';
    StatementT statement = create(sql);
    if (statement.status() != plenko::ds::SUCCESS) return statement.status();
    for (size_t i = begin; i < end; ++i) {
      if (!statement.BindInt64Param(all[i], static_cast<int>(i - begin + 1), "shared store id")) {
        return statement.status();
      }
    }
    Status status = run(&statement);
    if (status != plenko::ds::SUCCESS) return status;
  }
  return plenko::ds::SUCCESS;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// List cache states.

Status GetRootsCacheStateInternal(const std::string& key, int* state, sql::Database* db) {
  bool found = false;
  int value = 0;
  const Status status =
      ReadPropertyRow(key, db, &found, [&value](const sql::Row& row) { value = row.GetInt(0); });
  if (status != plenko::ds::SUCCESS) return status;
  *state = value;
  return plenko::ds::SUCCESS;
}

Status SetRootsCacheStateInternal(const std::string& key, int state, sql::Database* db) {
  if (db == nullptr) return NoDatabase();
  sql::UpdateStatement update = db->CreateUpdateStatement(
      "INSERT OR REPLACE INTO properties (property, value) VALUES (?,?)", "set cache state");
  if (update.status() != plenko::ds::SUCCESS) return update.status();
  if (!update.BindTextParam(key, 1, "cache state key") ||
      !update.BindIntParam(state, 2, "cache state") || !update.Execute("set cache state")) {
    return update.status();
  }
  return plenko::ds::SUCCESS;
}

void ApplyRootsCacheState(const std::string& key, ItemQueryResponse* response,
                          sql::Database* db) {
  int state = 0;
  Status status = GetRootsCacheStateInternal(key, &state, db);
  if (status != plenko::ds::SUCCESS) {
    response->Clear();
    response->set_status(status);
    response->set_error_message("Error retrieving roots cache state for " + key);
    return;
  }
  if (state != kRootsCached) response->set_status(plenko::ds::PARTIAL_RESULTS);
}

// ---------------------------------------------------------------------------------------------
// Listing.

std::unique_ptr<ItemQueryResponse> ListTeamPlenkosInternal(
    const plenko::ds::TeamPlenkoQueryRequest& request, sql::Database* db) {
  if (db == nullptr) {
    return MakeItemQueryResponse(NoDatabase(), false, "Can't create shared plenko list query.");
  }
  sql::SelectStatement select = db->CreateSelectStatement(
      "SELECT proto FROM items WHERE stable_id = team_plenko_stable_id", "list shared plenkos");
  if (select.status() != plenko::ds::SUCCESS) {
    return MakeItemQueryResponse(select.status(), false, "Can't create shared plenko list query.");
  }
  auto response = std::make_unique<ItemQueryResponse>();
  response->set_status(plenko::ds::SUCCESS);
  sql::QueryResult result = select.Execute("list shared plenkos");
  for (const sql::Row& row : result) {
    std::unique_ptr<Item> item = ParseProtoStringFromColumn<Item>(0, row);
    if (item == nullptr || ValidateContentEntries(*item) != plenko::ds::SUCCESS) {
      return MakeItemQueryResponse(plenko::ds::PROTO_DESERIALIZATION_ERROR, false,
                                   "Error parsing shared plenko.");
    }
    // Roots without the flag are listed whatever the request asks.
    if (request.has_hidden() && item->team_plenko_root_data().has_hidden() &&
        item->team_plenko_root_data().hidden() != request.hidden()) {
      continue;
    }
    *response->add_item() = std::move(*item);
  }
  // A failed step would otherwise pass for the end of the list.
  if (result.failed()) {
    return MakeItemQueryResponse(result.status(), false,
                                 "Error running shared plenkos select query.");
  }
  ApplyRootsCacheState(kTeamPlenkoCacheKey, response.get(), db);
  return response;
}

void SqliteStoreImpl::ListTeamPlenkos(const plenko::ds::TeamPlenkoQueryRequest& request,
                                      ItemQueryCallback callback) {
  callback(ListTeamPlenkosInternal(request, query_db_.get()));
}

Status SqliteStoreImpl::GetAllTeamPlenkos(ItemList* out) {
  std::unique_ptr<ItemQueryResponse> response =
      ListTeamPlenkosInternal(plenko::ds::TeamPlenkoQueryRequest(), query_db_.get());
  if (!Succeeded(response->status())) return response->status();
  for (Item& item : *response->mutable_item()) out->push_back(std::make_unique<Item>(item));
  return plenko::ds::SUCCESS;
}

Status SqliteStoreImpl::CheckLocalTeamPlenkoNameExists(int64_t stable_id_to_ignore,
                                                       const std::string& name,
                                                       bool case_sensitive, bool* exists) {
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, schema_group_ == options::SchemaGroup::FS,
                         2533957679u);
  if (db_ == nullptr) return NoDatabase();
  std::string sql =
      "SELECT stable_id, proto, local_title FROM items WHERE stable_id = team_plenko_stable_id "
      "AND local_title = ?";
  if (!case_sensitive) sql += " COLLATE CASEINSENSITIVE ";
  sql::SelectStatement select = db_->CreateSelectStatement(sql, "shared plenko name");
  if (select.status() != plenko::ds::SUCCESS) return select.status();
  if (!select.BindTextParam(name, 1, "name")) return select.status();
  sql::QueryResult result = select.Execute("shared plenko name");
  for (const sql::Row& row : result) {
    std::unique_ptr<Item> item = ParseProtoStringFromColumn<Item>(1, row);
    if (item == nullptr || ValidateContentEntries(*item) != plenko::ds::SUCCESS) {
      return plenko::ds::PROTO_DESERIALIZATION_ERROR;
    }
    if (row.GetInt64(0) == stable_id_to_ignore) continue;
    if (MatchLocalTitle(row.GetString(2), name)) {
      *exists = true;
      return plenko::ds::SUCCESS;
    }
  }
  // No verdict from a read that stopped part-way.
  if (result.failed()) return result.status();
  *exists = false;
  return plenko::ds::SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Recency.

Status SqliteStoreImpl::CacheTeamPlenkosByLastUsed() {
  if (shared_data_->HasRecencyEntries()) return plenko::ds::SUCCESS;
  std::unique_ptr<ItemQueryResponse> response =
      ListTeamPlenkosInternal(plenko::ds::TeamPlenkoQueryRequest(), db_.get());
  if (!Succeeded(response->status())) {
    OMBREL_LOG(ERROR) << "Error getting shared plenkos: " << response->ShortDebugString();
    return response->status();
  }
  shared_data_->RebuildRecencyCache(
      std::vector<Item>(response->item().begin(), response->item().end()));
  return plenko::ds::SUCCESS;
}

void SqliteStoreImpl::ListTeamPlenkoIdsByMostRecentlyUsed(
    size_t count, std::function<void(Status, std::vector<LastUsedTeamPlenko>)> callback) {
  Status status = CacheTeamPlenkosByLastUsed();
  if (!Succeeded(status)) return callback(status, {});
  callback(status, shared_data_->ListRecentTeamPlenkos(count));
}

void SqliteStoreImpl::MarkTeamPlenkoMostRecentlyUsed(int64_t team_plenko_stable_id) {
  auto report = [](Status status) {
    if (!Succeeded(status)) {
      OMBREL_LOG(ERROR) << "Error setting most-recently-used team plenko Status::"
                        << plenko::ds::Status_Name(status) << ".";
    }
  };
  if (!Succeeded(CacheTeamPlenkosByLastUsed())) return report(plenko::ds::UNAVAILABLE_RESOURCE);
  std::optional<int64_t> stamp = shared_data_->MarkTeamPlenkoMostRecent(team_plenko_stable_id);
  if (!stamp.has_value()) return report(plenko::ds::SUCCESS);
  plenko::ds::LocalOnlyProperty last_used;
  last_used.set_key(GetLocalPropertyKeyName(LocalPropertyKey::TP_LAST_USED));
  last_used.set_int64_value(*stamp);
  // Through the interface: a linked data source takes the write and may answer later.
  UpdateTeamPlenkoProperties({team_plenko_stable_id}, {last_used}, report);
}

// ---------------------------------------------------------------------------------------------
// Cache state of the list.

void SqliteStoreImpl::GetTeamPlenkosCacheState(
    std::function<void(Status, RootsCacheState)> callback) {
  int state = 0;
  Status status = GetRootsCacheStateInternal(kTeamPlenkoCacheKey, &state, query_db_.get());
  callback(status, status == plenko::ds::SUCCESS ? static_cast<RootsCacheState>(state)
                                                 : kRootsNotCached);
}

void SqliteStoreImpl::SetTeamPlenkosCacheState(RootsCacheState state, StatusCallback callback) {
  callback(SetTeamPlenkosCacheStateSync(state));
}

Status SqliteStoreImpl::SetTeamPlenkosCacheStateSync(RootsCacheState state) {
  return SetRootsCacheStateInternal(kTeamPlenkoCacheKey, state, db_.get());
}

// ---------------------------------------------------------------------------------------------
// Properties and reset.

void SqliteStoreImpl::UpdateTeamPlenkoProperties(
    const absl::flat_hash_set<int64_t>& team_plenko_stable_ids,
    const std::vector<plenko::ds::LocalOnlyProperty>& properties, StatusCallback callback) {
  if (linked_data_source_ != nullptr) {
    linked_data_source_->UpdateTeamPlenkoProperties(team_plenko_stable_ids, properties,
                                                    std::move(callback));
    return;
  }
  callback(UpdateTeamPlenkoPropertiesInternal(team_plenko_stable_ids, properties));
}

Status SqliteStoreImpl::UpdateTeamPlenkoPropertiesInternal(
    const absl::flat_hash_set<int64_t>& team_plenko_stable_ids,
    const std::vector<plenko::ds::LocalOnlyProperty>& properties) {
  std::vector<std::unique_ptr<Item>> changed;
  for (int64_t stable_id : team_plenko_stable_ids) {
    auto root = std::make_unique<Item>();
    Status status = GetItemByStableIdInternal(stable_id, options_, db_.get(), root.get());
    if (status != plenko::ds::SUCCESS) return status;
    bool any_change = false;
    for (const plenko::ds::LocalOnlyProperty& property : properties) {
      if (property.has_bool_value()) {
        any_change |= SetBoolLocalOnlyProperty(property.key(), property.bool_value(), root.get());
      } else if (property.has_int64_value()) {
        any_change |=
            SetInt64LocalOnlyProperty(property.key(), property.int64_value(), root.get());
      } else if (property.has_string_value()) {
        any_change |=
            SetStringLocalOnlyProperty(property.key(), property.string_value(), root.get());
      }
    }
    if (!any_change) continue;
    changed.push_back(std::move(root));
    shared_data_->ClearRecencyCache();
  }
  return PersistTeamPlenkos(std::move(changed));
}

std::vector<Item> SqliteStoreImpl::LoadItemsByStableIds(
    const absl::flat_hash_set<int64_t>& stable_ids) {
  std::vector<Item> items;
  for (int64_t stable_id : stable_ids) {
    Item item;
    if (GetItemByStableIdInternal(stable_id, options_, db_.get(), &item) == plenko::ds::SUCCESS) {
      items.push_back(std::move(item));
    }
  }
  return items;
}

void SqliteStoreImpl::ResetSharedPlenkos(
    const SharedPlenkosResetOptions& options,
    std::function<void(Status, std::vector<std::unique_ptr<plenko::ds::ItemChange>>)> callback) {
  std::vector<std::unique_ptr<plenko::ds::ItemChange>> changes;
  shared_data_->ClearRecencyCache();
  if (db_ == nullptr) return callback(NoDatabase(), std::move(changes));
  const std::string folder_queried = GetLocalPropertyKeyName(LocalPropertyKey::FOLDER_QUERIED);
  for (int64_t id : options.team_plenko_stable_ids) {
    Status status = ExecuteWithStableId(
        id,
        "DELETE FROM queries WHERE hash IN  (SELECT query_hash FROM teamplenko_query WHERE "
        "team_plenko_stable_id = ?)",
        db_.get());
    if (status != plenko::ds::SUCCESS) return callback(status, std::move(changes));
    if (!IsFs()) continue;
    sql::UpdateStatement update = db_->CreateUpdateStatement(
        "DELETE FROM item_properties WHERE key = ? AND item_stable_id IN (SELECT stable_id FROM "
        "items WHERE team_plenko_stable_id = ?)",
        "reset folder queried");
    if (update.status() != plenko::ds::SUCCESS || !update.BindTextParam(folder_queried, 1, "key") ||
        !update.BindInt64Param(id, 2, "shared store id") ||
        !update.Execute("reset folder queried")) {
      return callback(update.status(), std::move(changes));
    }
  }

  Status status = plenko::ds::SUCCESS;
  if (!options.team_plenko_stable_ids.empty()) {
    const std::vector<Item> kept = LoadItemsByStableIds(options.stable_ids_to_keep);
    if (options.report_deleted_items) {
      status = ForEachIdChunk<sql::SelectStatement>(
          options.team_plenko_stable_ids,
          "SELECT id, stable_id FROM items WHERE subscribed = 0 AND team_plenko_stable_id != "
          "stable_id AND team_plenko_stable_id IN(",
          [this](const std::string& sql) {
            return db_->CreateSelectStatement(sql, "shared plenko items");
          },
          [&](sql::SelectStatement* select) {
            sql::QueryResult result = select->Execute("shared plenko items");
            for (const sql::Row& row : result) {
              const int64_t stable_id = row.GetInt64(1);
              if (options.stable_ids_to_keep.contains(stable_id)) continue;
              auto change = std::make_unique<plenko::ds::ItemChange>();
              change->set_item_id(row.GetString(0));
              change->set_stable_id(stable_id);
              change->set_deleted(true);
              changes.push_back(std::move(change));
            }
            return result.status();
          });
      if (status != plenko::ds::SUCCESS) return callback(status, std::move(changes));
    }
    status = ForEachIdChunk<sql::UpdateStatement>(
        options.team_plenko_stable_ids,
        "DELETE FROM items WHERE subscribed = 0 AND team_plenko_stable_id != stable_id AND "
        "team_plenko_stable_id IN (",
        [this](const std::string& sql) {
          return db_->CreateUpdateStatement(sql, "Deleting shared plenko items.");
        },
        [](sql::UpdateStatement* update) {
          update->Execute("Deleting shared plenko items.");
          return update->status();
        });
    if (status != plenko::ds::SUCCESS) return callback(status, std::move(changes));
    const PersistItemOptions all{true, true, true, true};
    for (const Item& item : kept) {
      status = PersistLocalItem(item, all);
      if (!Succeeded(status)) return callback(status, std::move(changes));
    }
    status = plenko::ds::SUCCESS;
  }

  if (options.reset_properties) {
    std::vector<plenko::ds::LocalOnlyProperty> properties(4);
    properties[0].set_key(GetLocalPropertyKeyName(LocalPropertyKey::TP_ACTIVE));
    properties[0].set_bool_value(false);
    properties[1].set_key(GetLocalPropertyKeyName(LocalPropertyKey::TP_CHANGE_ID));
    properties[1].set_int64_value(0);
    properties[2].set_key(GetLocalPropertyKeyName(LocalPropertyKey::TP_CACHE_TYPE));
    properties[2].set_int64_value(0);
    properties[3].set_key(folder_queried);
    properties[3].set_bool_value(false);
    status = UpdateTeamPlenkoPropertiesInternal(options.team_plenko_stable_ids, properties);
  }
  callback(status, std::move(changes));
}

Status SqliteStoreImpl::ResetAllTeamPlenkos() {
  std::unique_ptr<ItemQueryResponse> response =
      ListTeamPlenkosInternal(plenko::ds::TeamPlenkoQueryRequest(), db_.get());
  if (!Succeeded(response->status())) {
    OMBREL_LOG(ERROR) << "Error getting TPs: " << response->ShortDebugString();
    return response->status();
  }
  SharedPlenkosResetOptions options;
  for (const Item& root : response->item()) options.team_plenko_stable_ids.insert(root.stable_id());
  options.reset_properties = true;
  Status result = plenko::ds::UNKNOWN_STATUS;
  ResetSharedPlenkos(options, [&result](Status status, auto) { result = status; });
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, result != plenko::ds::UNKNOWN_STATUS, 2823038235u);
  return result;
}

}  // namespace ombrel::internal
