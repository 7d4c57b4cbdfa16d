// The item store's item rows: reads, the root folder, the stable-id mapping and item persistence.
//
// Every statement runs on the calling thread; writes go through `db_` inside whatever transaction
// the caller opened.

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "client/base/errno_status.h"
#include "client/base/logging.h"
#include "client/common/item_util.h"
#include "client/common/sqlite_schema_migration.h"
#include "client/common/sqlite_store_impl.h"
#include "client/common/sqlite_util.h"
#include "client/common/structured_logger.h"
#include "client/proto/field_event.pb.h"
#include "client/proto/structured_log.pb.h"

namespace ombrel::internal {

using plenko::ds::Item;
using plenko::ds::Status;

namespace {

constexpr char kPersistStableParentQuery[] =
    "INSERT OR REPLACE INTO stable_parents (item_stable_id, parent_stable_id) VALUES (?,?)";
constexpr char kPersistStableParentWithLocalTitleHashQuery[] =
    "INSERT OR REPLACE INTO stable_parents (item_stable_id, parent_stable_id, local_title_hash) "
    "VALUES (?,?,?)";
constexpr char kPersistLocalPropertyQuery[] =
    "INSERT OR REPLACE INTO item_properties (item_stable_id, key, value, value_type) "
    "VALUES (?,?,?,?)";

// Binds the value of a local-only property to `position`: the first value field present wins.
// False when it carries none.
bool BindPropertyValue(const plenko::ds::LocalOnlyProperty& property, int position,
                       sql::UpdateStatement* insert, int* value_type) {
  if (property.has_bool_value()) {
    *value_type = 1;
    return insert->BindBoolParam(property.bool_value(), position, "bool value");
  }
  if (property.has_int64_value()) {
    *value_type = 2;
    return insert->BindInt64Param(property.int64_value(), position, "int64 value");
  }
  if (property.has_string_value()) {
    *value_type = 3;
    return insert->BindTextParam(property.string_value(), position, "string value");
  }
  if (property.has_binary_value()) {
    *value_type = 4;
    return insert->BindBlobParam(property.binary_value(), position, "binary value");
  }
  *value_type = 0;
  return true;
}

bool HasValue(const plenko::ds::LocalOnlyProperty& property) {
  return property.has_bool_value() || property.has_int64_value() || property.has_string_value() ||
         property.has_binary_value();
}

// Writes the item's local-only properties in place of its stored ones. Every property is checked
// before any row is touched, so a bad one cannot cost the item its stored state.
Status PersistLocalOnlyProperties(const Item& item, MetricsDelegate* metrics_delegate,
                                  sql::Database* db) {
  for (const plenko::ds::LocalOnlyProperty& property : item.property()) {
    if (!HasValue(property)) {
      ReportFailedCheck(metrics_delegate, 3318086091u, "false", OMBREL_FROM_HERE);
      return plenko::ds::INVALID_ARGUMENT;
    }
  }
  Status status = ExecuteWithStableId(
      item.stable_id(), "DELETE FROM item_properties WHERE item_stable_id = ?", db);
  if (status != plenko::ds::SUCCESS) return status;
  for (const plenko::ds::LocalOnlyProperty& property : item.property()) {
    sql::UpdateStatement insert =
        db->CreateUpdateStatement(kPersistLocalPropertyQuery, "persist property");
    if (insert.status() != plenko::ds::SUCCESS) return insert.status();
    int value_type = 0;
    if (!insert.BindInt64Param(item.stable_id(), 1, "stable id") ||
        !insert.BindTextParam(property.key(), 2, "key") ||
        !BindPropertyValue(property, 3, &insert, &value_type) ||
        !insert.BindIntParam(value_type, 4, "value type") || !insert.Execute("persist property")) {
      return insert.status();
    }
  }
  return plenko::ds::SUCCESS;
}

bool HasSpace(const Item& item, plenko::ds::SpaceSpec::Space space) {
  for (const plenko::ds::SpaceSpec& space_spec : item.spaces()) {
    if (space_spec.space() == space) return true;
  }
  return false;
}

bool HasFolderFeature(const Item& item, const char* feature) {
  for (const std::string& f : item.folder_features()) {
    if (f == feature) return true;
  }
  return false;
}

// Runs `sql` once per value with (stable id, value) bound; the first failure is returned.
template <typename Values, typename Bind>
Status InsertRowsForStableId(sql::Database* db, const char* sql, int64_t stable_id,
                             const Values& values, Bind bind) {
  for (const auto& value : values) {
    sql::UpdateStatement insert = db->CreateUpdateStatement(sql, sql);
    if (insert.status() != plenko::ds::SUCCESS) return insert.status();
    if (!insert.BindInt64Param(stable_id, 1, "stable id") || !bind(&insert, value) ||
        !insert.Execute(sql)) {
      return insert.status();
    }
  }
  return plenko::ds::SUCCESS;
}

// The record of a permanently deleted stable id. The statement is finished before the caller
// writes on the same connection.
Status ReadDeletedItem(int64_t stable_id, sql::Database* db, bool* found,
                       std::unique_ptr<Item>* deleted) {
  sql::SelectStatement select =
      db->CreateSelectStatement("SELECT proto FROM deleted_items WHERE stable_id = ?", "deleted");
  if (select.status() != plenko::ds::SUCCESS) return select.status();
  if (!select.BindInt64Param(stable_id, 1, "stable id")) return select.status();
  sql::QueryResult result = select.Execute("deleted item");
  if (result.failed()) return result.status();
  *found = !result.empty();
  if (*found) *deleted = internal::ParseProtoStringFromColumn<Item>(0, *result.begin());
  return plenko::ds::SUCCESS;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Reads.

Status SqliteStoreImpl::GetItem(const std::string& item_id, Item* item) {
  return GetItemByItemIdInternal(item_id, options_, db_.get(), item);
}

Status SqliteStoreImpl::GetItemByStableId(int64_t stable_id, Item* item) {
  return GetItemByStableIdInternal(stable_id, options_, db_.get(), item);
}

void SqliteStoreImpl::QueryByIds(
    const plenko::ds::FindByIdsRequest& request,
    std::function<void(std::unique_ptr<plenko::ds::ItemQueryResponse>)> callback) {
  auto response = std::make_unique<plenko::ds::ItemQueryResponse>();
  response->set_has_more_data(false);
  if (request.id_size() > 0 && request.stable_id_size() > 0) {
    response->set_status(plenko::ds::INVALID_ARGUMENT);
    response->set_error_message("Cannot specify both item ids and stable ids in FindByIdsRequest.");
    callback(std::move(response));
    return;
  }
  response->set_status(plenko::ds::SQLITE_LOCAL_STORE_ERROR);
  const bool by_ids = request.id_size() > 0;
  const int count = by_ids ? request.id_size() : request.stable_id_size();
  for (int i = 0; i < count; ++i) {
    Item item;
    Status status;
    if (by_ids) {
      std::string id = request.id(i);
      if (id == kRootSpecialName) GetRootIdSync(&id);
      status = GetItemByItemIdInternal(id, options_, query_db_.get(), &item);
    } else {
      status = GetItemByStableIdInternal(request.stable_id(i), options_, db_.get(), &item);
    }
    if (status == plenko::ds::UNAVAILABLE_RESOURCE || status == plenko::ds::DELETED_RESOURCE) {
      continue;
    }
    if (status == plenko::ds::SUCCESS && request.skip_tombstones() && item.is_tombstone()) {
      continue;
    }
    if (status != plenko::ds::SUCCESS) {
      response->set_error_message(absl::StrCat(
          "Failed to retrieve item ", by_ids ? request.id(i) : absl::StrCat(request.stable_id(i))));
      callback(std::move(response));
      return;
    }
    *response->add_item() = std::move(item);
  }
  response->set_status(response->item_size() == count ? plenko::ds::SUCCESS
                                                      : plenko::ds::PARTIAL_RESULTS);
  callback(std::move(response));
}

void SqliteStoreImpl::GetChildren(int64_t parent_stable_id,
                                  std::function<void(Status, std::vector<Item>)> callback) {
  if (db_ == nullptr) return callback(NoDatabase(), {});
  sql::SelectStatement select = db_->CreateSelectStatement(
      "SELECT proto FROM items JOIN stable_parents ON items.stable_id = "
      "stable_parents.item_stable_id WHERE stable_parents.parent_stable_id = ?",
      "children");
  if (select.status() != plenko::ds::SUCCESS ||
      !select.BindInt64Param(parent_stable_id, 1, "parent stable id")) {
    callback(select.status(), {});
    return;
  }
  std::vector<Item> children;
  sql::QueryResult result = select.Execute("children");
  for (const sql::Row& row : result) {
    auto item = internal::ParseProtoStringFromColumn<Item>(0, row);
    if (item != nullptr && ValidateContentEntries(*item) == plenko::ds::SUCCESS) {
      children.push_back(std::move(*item));
    }
  }
  if (result.failed()) {
    callback(result.status(), {});
    return;
  }
  callback(plenko::ds::SUCCESS, std::move(children));
}

// ---------------------------------------------------------------------------------------------
// The root folder and parents.

void SqliteStoreImpl::SetRootId(const std::string& root_id, StatusCallback callback) {
  if (root_id.empty()) {
    callback(plenko::ds::INVALID_ARGUMENT);
    return;
  }
  Status status = PersistPropertyInternal(
      GetGlobalPropertyKeyName(GlobalPropertyKey::ROOT_ID), root_id, db_.get());
  if (status != plenko::ds::SUCCESS) {
    callback(status);
    return;
  }
  std::vector<std::string> ids{root_id};
  std::vector<int64_t> stable_ids;
  status = MergeStableIdsInternal(&ids, &stable_ids);
  if (status != plenko::ds::SUCCESS) {
    callback(status);
    return;
  }
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, stable_ids.size() == 1, 4269562057u);
  cached_root_id_ = root_id;
  cached_root_stable_id_ = stable_ids.front();
  callback(plenko::ds::SUCCESS);
}

void SqliteStoreImpl::PersistPrefetchedCloudIds(std::unique_ptr<std::vector<std::string>> cloud_ids,
                                                plenko::ds::GenerateIdsRequest::Type type,
                                                StatusCallback callback) {
  if (prefetched_id_store_ == nullptr) return callback(NoDatabase());
  absl::flat_hash_set<std::string> new_ids;
  for (const std::string& cloud_id : *cloud_ids) {
    int64_t stable_id = 0;
    if (GetStableIdByItemIdInternal(cloud_id, db_.get(), &stable_id) != plenko::ds::SUCCESS) {
      new_ids.insert(cloud_id);
      continue;
    }
    OMBREL_LOG(ERROR) << "Prefetched existing cloud id " << cloud_id;
    StartTraceByKind(tracer_, FieldEvent::PREFETCHED_EXISTING_CLOUD_ID, {}, OMBREL_FROM_HERE);
  }
  callback(prefetched_id_store_->StorePrefetchedIds(new_ids, type));
}

void SqliteStoreImpl::TakePrefetchedCloudIds(
    const plenko::ds::GenerateIdsRequest& request,
    std::function<void(std::unique_ptr<plenko::ds::GenerateIdsResponse>)> callback) {
  if (prefetched_id_store_ == nullptr) {
    auto response = std::make_unique<plenko::ds::GenerateIdsResponse>();
    response->set_status(NoDatabase());
    return callback(std::move(response));
  }
  callback(prefetched_id_store_->TakePrefetchedIds(request));
}

void SqliteStoreImpl::ClearPrefetchedCloudIds(StatusCallback callback) {
  if (prefetched_id_store_ == nullptr) return callback(NoDatabase());
  Status status = prefetched_id_store_->ClearPrefetchedIds();
  if (structured_logger_ != nullptr) {
    StructuredLogEntry entry;
    entry.set_type(StructuredLogEntry::CACHE_RESET);
    entry.set_cache_reset_type(StructuredLogEntry::PREFETCHED_IDS);
    entry.set_status(status);
    structured_logger_->LogLevel(3, std::move(entry));
  }
  callback(status);
}

Status SqliteStoreImpl::PopulateCachedRootIds() {
  if (db_ == nullptr) return plenko::ds::SQLITE_LOCAL_STORE_ERROR;
  bool found = false;
  std::string root_id;
  Status status = ReadPropertyInternal(GetGlobalPropertyKeyName(GlobalPropertyKey::ROOT_ID),
                                       db_.get(), &found, &root_id);
  if (status != plenko::ds::SUCCESS) return status;
  if (!found) return plenko::ds::UNAVAILABLE_RESOURCE;
  int64_t stable_id = 0;
  status = GetStableIdByItemIdInternal(root_id, db_.get(), &stable_id);
  if (status != plenko::ds::SUCCESS) return status;
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, !root_id.empty(), 2312429956u);
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, stable_id > 0, 1552337179u);
  cached_root_id_ = std::move(root_id);
  cached_root_stable_id_ = stable_id;
  return plenko::ds::SUCCESS;
}

Status SqliteStoreImpl::GetRootIdSync(std::string* root_id) {
  if (cached_root_id_.empty()) {
    Status status = PopulateCachedRootIds();
    if (status != plenko::ds::SUCCESS) return status;
  }
  *root_id = cached_root_id_;
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, !root_id->empty(), 2313659224u);
  return plenko::ds::SUCCESS;
}

Status SqliteStoreImpl::GetRootStableIdSync(int64_t* out) {
  if (cached_root_stable_id_ == 0) {
    Status status = PopulateCachedRootIds();
    if (status != plenko::ds::SUCCESS) {
      *out = 0;
      return status;
    }
  }
  *out = cached_root_stable_id_;
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, *out > 0, 709121619u);
  return plenko::ds::SUCCESS;
}

void SqliteStoreImpl::GetRootId(std::function<void(Status, std::string)> callback) {
  std::string root_id;
  Status status = GetRootIdSync(&root_id);
  callback(status, status == plenko::ds::SUCCESS ? root_id : std::string());
}

void SqliteStoreImpl::GetRootStableId(std::function<void(Status, int64_t)> callback) {
  int64_t stable_id = 0;
  Status status = GetRootStableIdSync(&stable_id);
  callback(status, status == plenko::ds::SUCCESS ? stable_id : 0);
}

Status SqliteStoreImpl::GetStableId(const std::string& item_id, int64_t* stable_id) {
  if (item_id == kRootSpecialName) return GetRootStableIdSync(stable_id);
  return GetStableIdByItemIdInternal(item_id, query_db_.get(), stable_id);
}

Status SqliteStoreImpl::GetChildStableIds(int64_t stable_id, std::vector<int64_t>* out) {
  std::vector<int64_t> ids;
  Status status = GetStableIdsByQueryInternal(
      stable_id,
      "SELECT stable_id FROM items JOIN stable_parents ON items.stable_id = "
      "stable_parents.item_stable_id WHERE stable_parents.parent_stable_id = ?",
      db_.get(), &ids);
  if (status == plenko::ds::SUCCESS) *out = std::move(ids);
  return status;
}

Status SqliteStoreImpl::GetParentStableIds(int64_t stable_id, std::vector<int64_t>* out) {
  std::vector<int64_t> ids;
  Status status = GetStableIdsByQueryInternal(
      stable_id, "SELECT parent_stable_id FROM stable_parents WHERE item_stable_id = ?",
      db_.get(), &ids);
  if (status == plenko::ds::SUCCESS) *out = std::move(ids);
  return status;
}

Status SqliteStoreImpl::GetFolderParentMap(absl::flat_hash_map<int64_t, std::vector<int64_t>>* out) {
  if (db_ == nullptr) return NoDatabase();
  sql::SelectStatement select = db_->CreateSelectStatement(
      "SELECT item_stable_id, parent_stable_id FROM stable_parents JOIN items ON "
      "stable_parents.item_stable_id = items.stable_id WHERE items.is_folder = 1",
      "folder parents");
  if (select.status() != plenko::ds::SUCCESS) return select.status();
  sql::QueryResult result = select.Execute("folder parents");
  for (const sql::Row& row : result) (*out)[row.GetInt64(0)].push_back(row.GetInt64(1));
  // A read that stopped part-way is reported, not passed off as the whole map.
  return result.status();
}

void SqliteStoreImpl::GetMissingPinnedItemIds(
    std::function<void(Status, std::set<std::string>)> callback) {
  if (db_ == nullptr) return callback(NoDatabase(), {});
  sql::SelectStatement select = db_->CreateSelectStatement(
      "SELECT cloud_id FROM stable_ids INNER JOIN item_properties ON stable_ids.stable_id = "
      "item_properties.item_stable_id LEFT OUTER JOIN items ON item_properties.item_stable_id = "
      "items.stable_id WHERE items.id IS NULL AND (key = 'offlineStatus' OR key = ?)",
      "missing pinned items");
  if (select.status() != plenko::ds::SUCCESS ||
      !select.BindTextParam(GetLocalPropertyKeyName(LocalPropertyKey::PINNED), 1, "pinned key")) {
    return callback(select.status(), {});
  }
  std::set<std::string> ids;
  sql::QueryResult result = select.Execute("missing pinned items");
  for (const sql::Row& row : result) ids.insert(row.GetString(0));
  if (result.failed()) return callback(result.status(), {});
  callback(plenko::ds::SUCCESS, std::move(ids));
}

void SqliteStoreImpl::TakePermanentlyDeletedItems(std::function<void(Status, ItemList)> callback) {
  if (db_ == nullptr) return callback(NoDatabase(), {});
  ItemList items;
  {
    sql::SelectStatement select =
        db_->CreateSelectStatement("SELECT proto FROM deleted_items", "deleted items");
    if (select.status() != plenko::ds::SUCCESS) return callback(select.status(), {});
    sql::QueryResult result = select.Execute("deleted items");
    for (const sql::Row& row : result) {
      std::unique_ptr<Item> item = ParseProtoStringFromColumn<Item>(0, row);
      if (item == nullptr || ValidateContentEntries(*item) != plenko::ds::SUCCESS) {
        return callback(plenko::ds::PROTO_DESERIALIZATION_ERROR, {});
      }
      items.push_back(std::move(item));
    }
    // Rows that were never read must not be deleted: a read that stopped part-way hands out
    // nothing and keeps the table.
    if (result.failed()) return callback(result.status(), {});
  }
  // The select is finished before the table is written on the same connection.
  Status status = db_->ExecuteQuery("DELETE FROM deleted_items", "take deleted items");
  if (status != plenko::ds::SUCCESS) return callback(status, {});
  callback(plenko::ds::SUCCESS, std::move(items));
}

// ---------------------------------------------------------------------------------------------
// Stable ids.

Status SqliteStoreImpl::MergeStableIdsInternal(std::vector<std::string>* item_ids,
                                               std::vector<int64_t>* stable_ids) {
  std::string root_id;
  for (std::string& id : *item_ids) {
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, !id.empty(), 2606457131u);
    if (id != kRootSpecialName) continue;
    if (root_id.empty()) {
      Status status = GetRootIdSync(&root_id);
      if (status != plenko::ds::SUCCESS) return status;
    }
    id = root_id;
  }
  stable_ids->assign(item_ids->size(), 0);
  absl::flat_hash_set<std::string> new_ids;
  for (size_t i = 0; i < item_ids->size(); ++i) {
    const std::string& item_id = (*item_ids)[i];
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, item_id != kRootSpecialName, 3410637767u);
    if (new_ids.contains(item_id)) continue;
    int64_t stable_id = -1;
    Status status = GetStableIdByItemIdInternal(item_id, db_.get(), &stable_id);
    if (status == plenko::ds::SUCCESS) {
      // A malformed local id names no stable id; handing out 0 would be stored as a real one.
      if (!OMBREL_CHECK_WITH_CODE(metrics_delegate_, stable_id > 0, 2333406045u)) {
        return plenko::ds::INVALID_STABLE_ID;
      }
      (*stable_ids)[i] = stable_id;
    } else if (status == plenko::ds::UNAVAILABLE_RESOURCE) {
      new_ids.insert(item_id);
    } else {
      OMBREL_CHECK_WITH_CODE(metrics_delegate_, status != plenko::ds::MULTIPLE_STABLE_IDS_FOUND,
                             2680556595u);
      return status;
    }
  }
  if (new_ids.empty()) return plenko::ds::SUCCESS;
  int64_t counter = 0;
  Status status = local_counter_store_.Increment(static_cast<int64_t>(new_ids.size()), &counter);
  if (status != plenko::ds::SUCCESS) return status;
  absl::flat_hash_map<std::string, int64_t> assigned;
  absl::flat_hash_map<int64_t, std::string> new_mappings;
  for (size_t i = 0; i < item_ids->size(); ++i) {
    const std::string& item_id = (*item_ids)[i];
    if (!new_ids.contains(item_id)) {
      OMBREL_CHECK_WITH_CODE(metrics_delegate_, (*stable_ids)[i] > 0, 3112454258u);
      continue;
    }
    auto [it, inserted] = assigned.emplace(item_id, counter);
    if (inserted) {
      --counter;
      OMBREL_CHECK_WITH_CODE(metrics_delegate_, counter >= kMinimumCounterForIncrement, 2952079352u);
      new_mappings.emplace(it->second, item_id);
    }
    (*stable_ids)[i] = it->second;
  }
  return PersistStableIdToItemIdMappingsInternal(new_mappings);
}

void SqliteStoreImpl::MergeStableIds(std::unique_ptr<std::vector<std::string>> item_ids,
                                     std::function<void(Status, std::vector<int64_t>)> callback) {
  std::vector<int64_t> stable_ids;
  Status status = MergeStableIdsInternal(item_ids.get(), &stable_ids);
  callback(status, std::move(stable_ids));
}

void SqliteStoreImpl::MergeStableIdsIntoCloudChanges(
    ItemChanges changes, std::function<void(Status, ItemChanges)> callback) {
  // One merge for the whole page: one counter reservation and one lookup per distinct id.
  std::vector<std::string> ids;
  for (const std::unique_ptr<plenko::ds::ItemChange>& change : changes) {
    if (change->has_item()) {
      const Item& item = change->item();
      ids.push_back(item.id());
      ids.insert(ids.end(), item.parent().begin(), item.parent().end());
      if (item.has_team_plenko_id()) ids.push_back(item.team_plenko_id());
      ids.insert(ids.end(), item.workspace_id().begin(), item.workspace_id().end());
      if (item.shortcut_details().has_target_id()) {
        ids.push_back(item.shortcut_details().target_id());
      }
      if (item.has_single_parent_id()) ids.push_back(item.single_parent_id());
    }
    if (change->has_item_id()) {
      OMBREL_CHECK_WITH_CODE(metrics_delegate_, !change->item_id().empty(), 1990866851u);
      ids.push_back(change->item_id());
    }
    if (change->has_team_plenko_id()) {
      OMBREL_CHECK_WITH_CODE(metrics_delegate_, !change->team_plenko_id().empty(), 1422299316u);
      ids.push_back(change->team_plenko_id());
    }
  }
  std::vector<std::string> merged_ids = ids;
  std::vector<int64_t> stable_ids;
  Status status = MergeStableIdsInternal(&merged_ids, &stable_ids);
  if (status != plenko::ds::SUCCESS) {
    callback(status, std::move(changes));
    return;
  }
  // Keyed by the ids as collected, so that "root" finds the root folder's stable id.
  absl::flat_hash_map<std::string, int64_t> id_map;
  for (size_t i = 0; i < ids.size(); ++i) id_map.emplace(ids[i], stable_ids[i]);
  for (std::unique_ptr<plenko::ds::ItemChange>& change : changes) {
    if (change->has_item()) {
      Item* item = change->mutable_item();
      item->set_stable_id(id_map[item->id()]);
      item->clear_parent_stable_id();
      for (const std::string& parent : item->parent()) item->add_parent_stable_id(id_map[parent]);
      if (item->has_team_plenko_id()) {
        item->set_team_plenko_stable_id(id_map[item->team_plenko_id()]);
        OMBREL_CHECK_WITH_CODE(metrics_delegate_, item->team_plenko_stable_id() > 0, 1013067480u);
      }
      for (const std::string& workspace_id : item->workspace_id()) {
        OMBREL_CHECK_WITH_CODE(metrics_delegate_, id_map[workspace_id] > 0, 2637632399u);
        item->add_workspace_stable_id(id_map[workspace_id]);
      }
      if (item->shortcut_details().has_target_id()) {
        plenko::ds::ShortcutDetails* details = item->mutable_shortcut_details();
        details->set_target_stable_id(id_map[details->target_id()]);
        OMBREL_CHECK_WITH_CODE(metrics_delegate_,
                               item->shortcut_details().target_stable_id() > 0, 2441603309u);
      }
      if (item->has_single_parent_id()) {
        item->set_single_parent_stable_id(id_map[item->single_parent_id()]);
      }
    }
    if (change->has_item_id()) change->set_stable_id(id_map[change->item_id()]);
    if (change->has_team_plenko_id()) {
      change->set_team_plenko_stable_id(id_map[change->team_plenko_id()]);
    }
  }
  callback(plenko::ds::SUCCESS, std::move(changes));
}

Status SqliteStoreImpl::PersistOneMapping(int64_t stable_id, const std::string& item_id,
                                          bool* inserted) {
  *inserted = false;
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, !item_id.empty(), 3964374171u);
  if (stable_id <= 0 || item_id.empty()) return plenko::ds::STABLE_ID_EMPTY_ID_MAPPING_ERROR;
  if (absl::StartsWith(item_id, kLocalIdPrefix)) {
    if (GetStableIdFromLocalId(item_id) == stable_id) return plenko::ds::SUCCESS;
    OMBREL_LOG(ERROR) << "local item id does not match stable id " << stable_id
                      << " != " << item_id;
    ReportFailedCheck(metrics_delegate_, 2985394532u, "false", OMBREL_FROM_HERE);
    return plenko::ds::STABLE_ID_LOCAL_ID_MAPPING_ERROR;
  }
  const bool skip_assert = options_.testing_options().skip_ombrel_assert();
  int64_t existing_stable_id = 0;
  Status status = GetStableIdByItemIdInternal(item_id, db_.get(), &existing_stable_id);
  if (status == plenko::ds::SUCCESS) {
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, existing_stable_id > 0, 1348885380u);
    if (existing_stable_id == stable_id) return plenko::ds::SUCCESS;
    OMBREL_LOG(ERROR) << "Trying to remap stable ids for cloud id " << item_id << ", "
                      << existing_stable_id << " vs " << stable_id;
    Item existing;
    if (GetItemByStableIdInternal(existing_stable_id, options_, db_.get(), &existing) ==
        plenko::ds::SUCCESS) {
      OMBREL_LOG(INFO) << "Existing item: " << existing.ShortDebugString();
      if (!absl::StartsWith(existing.id(), kLocalIdPrefix)) {
        if (existing.id() != item_id) {
          ReportFailedCheck(metrics_delegate_, 929519811u, "false", OMBREL_FROM_HERE);
          return plenko::ds::OUT_OF_SYNC_ITEM_ID;
        }
        if (existing.stable_id() != existing_stable_id) {
          ReportFailedCheck(metrics_delegate_, 1274666761u, "false", OMBREL_FROM_HERE);
          return plenko::ds::OUT_OF_SYNC_STABLE_ID;
        }
      }
    }
    if (!skip_assert) ReportFailedCheck(metrics_delegate_, 4038988078u, "false", OMBREL_FROM_HERE);
    return plenko::ds::STABLE_ID_CLOUD_ID_MAPPING_ERROR;
  }
  if (status == plenko::ds::MULTIPLE_STABLE_IDS_FOUND) {
    ReportFailedCheck(metrics_delegate_, 1098067448u,
                      "status != Status::MULTIPLE_STABLE_IDS_FOUND", OMBREL_FROM_HERE);
    return status;
  }
  if (status != plenko::ds::UNAVAILABLE_RESOURCE) return status;
  std::string cloud_id;
  status = GetCloudIdByStableIdInternal(stable_id, db_.get(), &cloud_id);
  if (status == plenko::ds::SUCCESS) {
    if (cloud_id == item_id) return plenko::ds::SUCCESS;
    OMBREL_LOG(ERROR) << "Stable ID " << stable_id << " is already mapped to item ID " << cloud_id
                      << " vs " << item_id;
    if (!skip_assert) ReportFailedCheck(metrics_delegate_, 4159050803u, "false", OMBREL_FROM_HERE);
    return plenko::ds::ITEM_WITH_SAME_STABLE_ID_EXISTS;
  }
  if (status != plenko::ds::UNAVAILABLE_RESOURCE && status != plenko::ds::MALFORMED_CLOUD_ID) {
    return status;
  }
  sql::UpdateStatement insert = db_->CreateUpdateStatement(
      "INSERT OR REPLACE INTO stable_ids (stable_id, cloud_id) VALUES (?,?)", "map stable id");
  if (insert.status() != plenko::ds::SUCCESS) return insert.status();
  if (!insert.BindInt64Param(stable_id, 1, "stable id") ||
      !insert.BindTextParam(item_id, 2, "cloud id") || !insert.Execute("map stable id")) {
    return insert.status();
  }
  *inserted = true;
  return plenko::ds::SUCCESS;
}

Status SqliteStoreImpl::PersistStableIdToItemIdMappingsInternal(
    const absl::flat_hash_map<int64_t, std::string>& mappings) {
  StructuredLogEntry entry;
  // A stable id already taken by another cloud id is tolerated unless reuse detection is on, but
  // it never stops the remaining mappings from being written: those items would otherwise get
  // second stable ids later.
  Status reuse = plenko::ds::SUCCESS;
  for (const auto& [stable_id, item_id] : mappings) {
    bool inserted = false;
    Status status = PersistOneMapping(stable_id, item_id, &inserted);
    if (status == plenko::ds::ITEM_WITH_SAME_STABLE_ID_EXISTS) {
      if (options_.detect_stable_id_reuse()) reuse = status;
      continue;
    }
    if (status != plenko::ds::SUCCESS) return status;
    if (!inserted) continue;
    StructuredLogEntry::StableIdCloudIdMapping* mapping = entry.add_stable_id_cloud_id_mapping();
    mapping->set_stable_id(stable_id);
    mapping->set_cloud_id(item_id);
  }
  if (structured_logger_ != nullptr && entry.stable_id_cloud_id_mapping_size() > 0) {
    entry.set_type(StructuredLogEntry::STABLE_ID_CLOUD_ID_MAPPINGS);
    structured_logger_->LogLevel(3, std::move(entry));
  }
  return reuse;
}

void SqliteStoreImpl::PersistStableIdToItemIdMappings(
    std::unique_ptr<absl::flat_hash_map<int64_t, std::string>> mappings,
    StatusCallback callback) {
  Status status = PersistStableIdToItemIdMappingsInternal(*mappings);
  if (status == plenko::ds::STABLE_ID_CLOUD_ID_MAPPING_ERROR) {
    StartTraceByKind(tracer_, FieldEvent::PREFETCHED_EXISTING_CLOUD_ID, {}, OMBREL_FROM_HERE);
  }
  callback(status);
}

void SqliteStoreImpl::ClearStableIdCloudIdMapping(int64_t stable_id, StatusCallback callback) {
  callback(ExecuteWithStableId(stable_id, "DELETE FROM stable_ids WHERE stable_id = ?", db_.get()));
}

void SqliteStoreImpl::MarkStableIdAsLocal(int64_t stable_id, bool is_local,
                                          StatusCallback callback) {
  callback(ExecuteWithStableId(stable_id,
                               is_local ? "INSERT OR REPLACE INTO local_stable_ids (stable_id) "
                                          "VALUES (?)"
                                        : "DELETE FROM local_stable_ids WHERE stable_id = ?",
                               db_.get()));
}

void SqliteStoreImpl::GetMappedCloudId(int64_t stable_id,
                                       std::function<void(Status, std::string)> callback) {
  std::string cloud_id;
  Status status = GetCloudIdByStableIdInternal(stable_id, db_.get(), &cloud_id);
  callback(status, std::move(cloud_id));
}

void SqliteStoreImpl::GetItemIds(
    std::unique_ptr<std::vector<int64_t>> stable_ids,
    std::function<void(Status, absl::flat_hash_map<int64_t, std::string>)> callback) {
  absl::flat_hash_map<int64_t, std::string> ids;
  for (int64_t stable_id : *stable_ids) {
    bool is_local = false;
    Status status = IsLocalStableIdInternal(stable_id, db_.get(), &is_local);
    if (status != plenko::ds::SUCCESS) {
      callback(status, {});
      return;
    }
    std::string item_id = absl::StrCat(kLocalIdPrefix, stable_id);
    if (!is_local) {
      std::string cloud_id;
      status = GetCloudIdByStableIdInternal(stable_id, db_.get(), &cloud_id);
      if (status == plenko::ds::SUCCESS) {
        item_id = std::move(cloud_id);
      } else if (status != plenko::ds::UNAVAILABLE_RESOURCE) {
        callback(status, std::move(ids));
        return;
      }
    }
    ids.emplace(stable_id, std::move(item_id));
  }
  callback(plenko::ds::SUCCESS, std::move(ids));
}

void SqliteStoreImpl::GetAllStableIds(std::function<void(Status, std::vector<int64_t>)> callback) {
  if (query_db_ == nullptr) return callback(NoDatabase(), {});
  sql::SelectStatement select =
      query_db_->CreateSelectStatement("SELECT DISTINCT stable_id FROM stable_ids", "all ids");
  if (select.status() != plenko::ds::SUCCESS) {
    callback(select.status(), {});
    return;
  }
  std::vector<int64_t> ids;
  sql::QueryResult result = select.Execute("all stable ids");
  for (const sql::Row& row : result) ids.push_back(row.GetInt64(0));
  if (result.failed()) {
    callback(result.status(), {});
    return;
  }
  callback(plenko::ds::SUCCESS, std::move(ids));
}

// ---------------------------------------------------------------------------------------------
// Persistence.

Status SqliteStoreImpl::PersistItem(Item* item, PersistItemOptions options) {
  if (db_ == nullptr) return NoDatabase();
  if (IsTeamPlenkoRoot(*item)) {
    std::vector<std::unique_ptr<Item>> roots;
    roots.push_back(std::make_unique<Item>(*item));
    return PersistTeamPlenkos(std::move(roots));
  }
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, item->has_id(), 1446367177u);
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, item->has_stable_id(), 2063445312u);
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, !item->shortcut_details().has_target_item(),
                         2836940303u);
  std::string root_id;
  for (std::string& parent : *item->mutable_parent()) {
    if (parent != kRootSpecialName) continue;
    if (root_id.empty()) {
      Status status = GetRootIdSync(&root_id);
      if (status != plenko::ds::SUCCESS) {
        OMBREL_LOG(ERROR) << "Could not retrieve root id: " << StatusString(status);
        return plenko::ds::SQLITE_LOCAL_STORE_ERROR;
      }
      OMBREL_CHECK_WITH_CODE(metrics_delegate_, !root_id.empty(), 369732480u);
    }
    parent = root_id;
  }
  if (item->primary_sync_parent() == kRootSpecialName && !root_id.empty()) {
    item->set_primary_sync_parent(root_id);
  }
  if (item->property_size() > 0) {
    Item properties_only;
    properties_only.set_id(item->id());
    properties_only.set_stable_id(item->stable_id());
    *properties_only.mutable_property() = item->property();
    Item stored;
    if (ItemsEqual(*item, properties_only) &&
        GetItemByStableIdInternal(item->stable_id(), options_, db_.get(), &stored) ==
            plenko::ds::UNAVAILABLE_RESOURCE) {
      return PersistLocalOnlyProperties(*item, metrics_delegate_, db_.get());
    }
  }
  std::unique_ptr<Item> deleted;
  bool found = false;
  Status status = ReadDeletedItem(item->stable_id(), db_.get(), &found, &deleted);
  if (status != plenko::ds::SUCCESS) return status;
  if (!found) return PersistLocalItem(*item, options);
  if (deleted == nullptr || ValidateContentEntries(*deleted) != plenko::ds::SUCCESS) {
    return plenko::ds::PROTO_DESERIALIZATION_ERROR;
  }
  if (deleted->owned_by_me() || item->version() <= deleted->version()) {
    return plenko::ds::DELETED_RESOURCE;
  }
  status = PersistLocalItem(*item, options);
  if (status != plenko::ds::SUCCESS) return status;
  return ExecuteWithStableId(item->stable_id(), "DELETE FROM deleted_items WHERE stable_id = ?",
                             db_.get());
}

Status SqliteStoreImpl::PersistTeamPlenkos(std::vector<std::unique_ptr<Item>> items) {
  shared_data_->ClearRecencyCache();
  const PersistItemOptions all{true, true, true, true};
  for (std::unique_ptr<Item>& plenko : items) {
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, plenko->has_team_plenko_id(), 1105770406u);
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, plenko->has_team_plenko_stable_id(), 761146730u);
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, plenko->property_size() > 0, 1457381427u);
    for (LocalPropertyKey key : {LocalPropertyKey::TP_ACTIVE, LocalPropertyKey::TP_CACHE_TYPE,
                                 LocalPropertyKey::TP_CHANGE_ID, LocalPropertyKey::TP_LAST_USED}) {
      const std::string name = GetLocalPropertyKeyName(key);
      if (FindLocalOnlyProperty(name, *plenko) != nullptr) continue;
      plenko::ds::LocalOnlyProperty* property = plenko->add_property();
      property->set_key(name);
      property->set_int64_value(0);
    }
    Status status = PersistLocalItem(*plenko, all);
    if (!Succeeded(status)) {
      OMBREL_LOG(ERROR) << "Error while persisting shared plenko with id " << plenko->id();
      return status;
    }
  }
  return plenko::ds::SUCCESS;
}

Status SqliteStoreImpl::HasValidParentStableIds(const Item& item, bool* valid) {
  if (item.parent_size() != item.parent_stable_id_size()) {
    OMBREL_LOG(ERROR) << "Mismatch between number of parent ids.\n " << item.ShortDebugString();
    *valid = false;
    return plenko::ds::SUCCESS;
  }
  absl::flat_hash_set<int64_t> expected(item.parent_stable_id().begin(),
                                        item.parent_stable_id().end());
  absl::flat_hash_set<int64_t> found;
  for (const std::string& parent : item.parent()) {
    int64_t stable_id = 0;
    Status status = GetStableIdByItemIdInternal(parent, db_.get(), &stable_id);
    if (status == plenko::ds::UNAVAILABLE_RESOURCE) {
      OMBREL_LOG(ERROR) << "No stable id exists for item id " << parent;
      *valid = false;
      return plenko::ds::SUCCESS;
    }
    if (status != plenko::ds::SUCCESS) {
      OMBREL_LOG(ERROR) << "Failed to lookup stable id for item id " << parent << " with "
                        << StatusString(status);
      return status;
    }
    found.insert(stable_id);
  }
  *valid = expected == found;
  if (!*valid) {
    OMBREL_LOG(ERROR) << "Parent ids are inconsistent for " << item.ShortDebugString();
  }
  return plenko::ds::SUCCESS;
}

Status SqliteStoreImpl::CheckFsNames(const Item& item, const std::string& local_title) {
  if (!item.title().empty() && !local_title.empty() && !item.mime_type().empty()) {
    return plenko::ds::SUCCESS;
  }
  Item stored;
  if (GetItemByStableIdInternal(item.stable_id(), options_, db_.get(), &stored) !=
      plenko::ds::SUCCESS) {
    if (item.title().empty()) return plenko::ds::ITEM_WITHOUT_TITLE_ERROR;
    if (item.mime_type().empty()) return plenko::ds::ITEM_WITHOUT_MIME_TYPE_ERROR;
    return plenko::ds::ITEM_WITHOUT_LOCAL_TITLE_ERROR;
  }
  struct NameCheck {
    bool missing;
    const char* log;
    uint32_t missing_code;
    bool stored_has_it;
    uint32_t stored_code;
    Status error;
  };
  const NameCheck checks[] = {
      {item.title().empty(), "Item without title: ", 1891175732u, !stored.title().empty(),
       2875748680u, plenko::ds::ITEM_WITHOUT_TITLE_ERROR},
      {item.mime_type().empty(), "Item without mime type: ", 386044332u,
       !stored.mime_type().empty(), 1541932401u, plenko::ds::ITEM_WITHOUT_MIME_TYPE_ERROR},
      {local_title.empty(), "Item without local title: ", 1056307197u, HasLocalTitle(stored),
       128475102u, plenko::ds::ITEM_WITHOUT_LOCAL_TITLE_ERROR},
  };
  for (const NameCheck& check : checks) {
    if (!check.missing) continue;
    ReportFailedCheck(metrics_delegate_, check.missing_code, "false", OMBREL_FROM_HERE);
    OMBREL_LOG(ERROR) << check.log << item.ShortDebugString();
    if (check.stored_has_it) {
      ReportFailedCheck(metrics_delegate_, check.stored_code, "false", OMBREL_FROM_HERE);
      return check.error;
    }
  }
  OMBREL_LOG(ERROR) << "Persisting item with empty mime type/(local) title";
  return plenko::ds::SUCCESS;
}

Status SqliteStoreImpl::BindItemColumns(const Item& item, const std::string& local_title,
                                        sql::UpdateStatement* insert) {
  const std::string proto = item.SerializePartialAsString();
  bool ok = insert->BindTextParamByName(item.id(), ":id", "id") &&
            insert->BindInt64ParamByName(item.stable_id(), ":stable_id", "stable id") &&
            insert->BindBlobParamByName(proto, ":proto", "proto") &&
            insert->BindBoolParamByName(item.trashed(), ":trashed", "trashed") &&
            insert->BindBoolParamByName(item.owned_by_me(), ":is_owner", "is owner") &&
            insert->BindTextParamByName(item.mime_type(), ":mime_type", "mime type") &&
            insert->BindBoolParamByName(IsFolderOrShortcutToFolder(item), ":is_folder",
                                        "is folder") &&
            insert->BindInt64ParamByName(item.modified_date_millis(), ":modified_date",
                                         "modified") &&
            insert->BindInt64ParamByName(item.last_viewed_by_me_date_millis(),
                                         ":viewed_by_me_date", "viewed") &&
            insert->BindBoolParamByName(item.is_tombstone(), ":is_tombstone", "tombstone") &&
            insert->BindBoolParamByName(item.subscribed(), ":subscribed", "subscribed");
  if (ok && IsFs()) {
    ok = insert->BindBoolParamByName(item.shared_with_me_date_millis() != 0,
                                     ":shared_with_me_date", "shared") &&
         insert->BindInt64ParamByName(item.file_size(), ":file_size", "file size") &&
         insert->BindTextParamByName(local_title, ":local_title", "local title");
  } else if (ok) {
    ok = insert->BindBoolParamByName(item.starred(), ":starred", "starred") &&
         insert->BindTextParamByName(item.title(), ":title", "title") &&
         insert->BindBoolParamByName(item.explicitly_trashed(), ":explicitly_trashed",
                                     "explicitly trashed") &&
         insert->BindBoolParamByName(item.hidden(), ":hidden", "hidden") &&
         insert->BindInt64ParamByName(item.create_date_millis(), ":created_date", "created") &&
         insert->BindInt64ParamByName(item.modified_by_me_date_millis(), ":modified_by_me_date",
                                      "modified by me") &&
         insert->BindInt64ParamByName(item.shared_with_me_date_millis(), ":shared_with_me_date",
                                      "shared") &&
         insert->BindInt64ParamByName(item.quota_bytes_used(), ":quota_bytes", "quota") &&
         insert->BindInt64ParamByName(item.recency_date_millis(), ":recency_date", "recency") &&
         insert->BindBoolParamByName(HasSpace(item, plenko::ds::SpaceSpec::PLENKO),
                                     ":plenko_space", "space") &&
         insert->BindBoolParamByName(HasSpace(item, plenko::ds::SpaceSpec::APP_DATA_FOLDER),
                                     ":app_data_folder_space", "space") &&
         insert->BindBoolParamByName(HasSpace(item, plenko::ds::SpaceSpec::ZARNOK_LUMBRA),
                                     ":lumbra_space", "space") &&
         insert->BindBoolParamByName(HasSpace(item, plenko::ds::SpaceSpec::MOBRIX_BACKUP),
                                     ":mobrix_backup_space", "space") &&
         insert->BindBoolParamByName(HasFolderFeature(item, kMachineRoot),
                                     ":machine_root_folder", "machine root") &&
         insert->BindBoolParamByName(HasFolderFeature(item, kArbitrarySync),
                                     ":arbitrary_sync_folder", "arbitrary sync") &&
         (!item.has_trashed_date_millis() ||
          insert->BindInt64ParamByName(item.trashed_date_millis(), ":trashed_date",
                                       "trashed date"));
  }
  if (ok && item.has_team_plenko_stable_id()) {
    ok = insert->BindInt64ParamByName(item.team_plenko_stable_id(), ":team_plenko_stable_id",
                                      "team plenko stable id");
  }
  return ok ? plenko::ds::SUCCESS : insert->status();
}

Status SqliteStoreImpl::PersistParents(const Item& item, const std::string& local_title) {
  Status status = ExecuteWithStableId(
      item.stable_id(), "DELETE FROM stable_parents WHERE item_stable_id = ?", db_.get());
  if (status != plenko::ds::SUCCESS) return status;
  if (!IsFs()) {
    return InsertRowsForStableId(
        db_.get(), kPersistStableParentQuery, item.stable_id(), item.parent_stable_id(),
        [](sql::UpdateStatement* insert, int64_t parent) {
          return insert->BindInt64Param(parent, 2, "parent stable id");
        });
  }
  int64_t hash = 0;
  status = HashLocalTitle(local_title, &hash);
  if (status != plenko::ds::SUCCESS) return status;
  return InsertRowsForStableId(
      db_.get(), kPersistStableParentWithLocalTitleHashQuery, item.stable_id(),
      item.parent_stable_id(), [hash](sql::UpdateStatement* insert, int64_t parent) {
        return insert->BindInt64Param(parent, 2, "parent stable id") &&
               insert->BindInt64Param(hash, 3, "local title hash");
      });
}

Status SqliteStoreImpl::PersistSideRows(const Item& item, const PersistItemOptions& options) {
  const int64_t stable_id = item.stable_id();
  Status status;
  if (options.properties_changed) {
    status = PersistLocalOnlyProperties(item, metrics_delegate_, db_.get());
    if (status != plenko::ds::SUCCESS) return status;
  }
  if (options.workspaces_changed && !IsFs()) {
    status = ExecuteWithStableId(
        stable_id, "DELETE FROM item_workspaces WHERE item_stable_id = ?", db_.get());
    if (status != plenko::ds::SUCCESS) return status;
    status = InsertRowsForStableId(
        db_.get(),
        "INSERT OR REPLACE INTO item_workspaces (item_stable_id, workspace_stable_id) "
        "VALUES (?,?)",
        stable_id, item.workspace_stable_id(), [](sql::UpdateStatement* insert, int64_t id) {
          return insert->BindInt64Param(id, 2, "workspace stable id");
        });
    if (status != plenko::ds::SUCCESS) return status;
  }
  if (item.mime_type() == kShortcutMimeType) {
    const plenko::ds::ShortcutDetails& details = item.shortcut_details();
    if (details.target_stable_id() < 1) {
      OMBREL_LOG(ERROR) << "Invalid target stable ID for shortcut " << item.id();
    } else {
      sql::UpdateStatement insert = db_->CreateUpdateStatement(
          "INSERT OR REPLACE INTO shortcut_details (shortcut_stable_id, target_stable_id, "
          "target_mime_type) VALUES (:shortcut_stable_id, :target_stable_id, "
          ":target_mime_type)",
          "shortcut");
      if (insert.status() != plenko::ds::SUCCESS) return insert.status();
      if (!insert.BindInt64ParamByName(stable_id, ":shortcut_stable_id", "shortcut") ||
          !insert.BindInt64ParamByName(details.target_stable_id(), ":target_stable_id",
                                       "target") ||
          !insert.BindTextParamByName(details.target_mime_type(), ":target_mime_type",
                                      "target mime type") ||
          !insert.Execute("shortcut")) {
        return insert.status();
      }
    }
  }
  if (item.folder_features_size() > 0) {
    status = ExecuteWithStableId(stable_id, "DELETE FROM folder_features WHERE stable_id = ?",
                                 db_.get());
    if (status != plenko::ds::SUCCESS) return status;
    status = InsertRowsForStableId(
        db_.get(), "INSERT OR REPLACE INTO folder_features (stable_id, feature) VALUES (?,?)",
        stable_id, item.folder_features(),
        [](sql::UpdateStatement* insert, const std::string& feature) {
          return insert->BindTextParam(feature, 2, "feature");
        });
    if (status != plenko::ds::SUCCESS) return status;
  }
  return plenko::ds::SUCCESS;
}

Status SqliteStoreImpl::PersistLocalItem(const Item& item, const PersistItemOptions& options) {
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, item.has_stable_id() && item.stable_id() > 0,
                         2193514884u);
  if (!options_.testing_options().skip_parent_stable_id_validation()) {
    bool valid = true;
    if (HasValidParentStableIds(item, &valid) == plenko::ds::SUCCESS) {
      OMBREL_CHECK_WITH_CODE(metrics_delegate_, valid, 1112207529u);
    }
  }
  if (item.has_team_plenko_id()) {
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, item.team_plenko_stable_id() > 0, 1803170951u);
  }
  Status status =
      PersistStableIdToItemIdMappingsInternal({{item.stable_id(), item.id()}});
  if (status != plenko::ds::SUCCESS) return status;
  const std::string local_title = IsFs() ? GetLocalTitle(item) : std::string();
  if (IsFs()) {
    status = CheckFsNames(item, local_title);
    if (status != plenko::ds::SUCCESS) return status;
  }
  sql::UpdateStatement insert = db_->CreateUpdateStatement(GetInsertItemSql(options_), "item");
  if (insert.status() != plenko::ds::SUCCESS) return insert.status();
  status = BindItemColumns(item, local_title, &insert);
  if (status != plenko::ds::SUCCESS) return status;
  if (!insert.Execute("persist item")) return insert.status();
  if (!IsTeamPlenkoRoot(item) && (options.parents_changed || options.local_title_changed)) {
    status = PersistParents(item, local_title);
    if (status != plenko::ds::SUCCESS) return status;
  }
  return PersistSideRows(item, options);
}

}  // namespace ombrel::internal
