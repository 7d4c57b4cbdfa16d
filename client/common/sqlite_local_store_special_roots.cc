// Special roots: the folders the service marks with a folder feature (the roots of the user's
// computers, of external media, and folders synchronised under a computer), listed from the local
// copy, with the cache states that say whether each local list is complete; and the set of all
// shortcut targets.

#include <memory>
#include <string>
#include <utility>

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

constexpr char kMachineRoots[] = "machine roots";
constexpr char kMachineRootFeature[] = "machineRoot";
constexpr char kExternalMediaRoots[] = "external media roots";
constexpr char kExternalMediaFeature[] = "externalMedia";
constexpr char kArbitrarySyncFolders[] = "arbitrary sync folders";
constexpr char kArbitrarySyncFolderFeature[] = "arbitrarySyncFolder";

Status GetMachineRootsCacheStateInternal(MachineRootsCacheState* state, sql::Database* db) {
  int value = 0;
  Status status = GetRootsCacheStateInternal(kMachineRootCacheKey, &value, db);
  if (status == plenko::ds::SUCCESS) *state = static_cast<MachineRootsCacheState>(value);
  return status;
}

std::unique_ptr<ItemQueryResponse> QuerySpecialRoots(const std::string& name,
                                                     const std::string& feature, int64_t parent,
                                                     bool check_cache_state, bool include_trashed,
                                                     sql::Database* db) {
  const std::string cannot_create = "Can't create " + name + " list query.";
  if (db == nullptr) return MakeItemQueryResponse(NoDatabase(), false, cannot_create);
  const char* sql =
      parent <= 0
          ? "SELECT proto FROM items JOIN folder_features ON items.stable_id = "
            "folder_features.stable_id WHERE folder_features.feature = ?"
          : "SELECT proto FROM items JOIN folder_features ON items.stable_id = "
            "folder_features.stable_id JOIN stable_parents ON items.stable_id = "
            "stable_parents.item_stable_id WHERE folder_features.feature = ? AND "
            "stable_parents.parent_stable_id = ?";
  sql::SelectStatement select = db->CreateSelectStatement(sql, name);
  if (select.status() != plenko::ds::SUCCESS || !select.BindTextParam(feature, 1, "feature") ||
      (parent > 0 && !select.BindInt64Param(parent, 2, "parent"))) {
    return MakeItemQueryResponse(select.status(), false, cannot_create);
  }
  auto response = std::make_unique<ItemQueryResponse>();
  response->set_status(plenko::ds::SUCCESS);
  sql::QueryResult result = select.Execute(name);
  for (const sql::Row& row : result) {
    std::unique_ptr<Item> item = ParseProtoStringFromColumn<Item>(0, row);
    if (item == nullptr || ValidateContentEntries(*item) != plenko::ds::SUCCESS) {
      return MakeItemQueryResponse(plenko::ds::PROTO_DESERIALIZATION_ERROR, false,
                                   "Error parsing item from " + name + " select query.");
    }
    if (item->is_tombstone() || (item->trashed() && !include_trashed)) continue;
    *response->add_item() = std::move(*item);
  }
  // A failed step would otherwise pass for the end of the list.
  if (result.failed()) {
    return MakeItemQueryResponse(result.status(), false, "Error running " + name + " select query.");
  }
  if (!check_cache_state) return response;
  if (feature == kArbitrarySyncFolderFeature) {
    ApplyRootsCacheState(kArbitrarySyncFolderCacheKey, response.get(), db);
    return response;
  }
  const MachineRootsCacheState threshold =
      feature == kExternalMediaFeature ? kExternalMediaRootsCached : kMachineRootsCached;
  MachineRootsCacheState state = kMachineRootsNotCached;
  Status status = GetMachineRootsCacheStateInternal(&state, db);
  if (status != plenko::ds::SUCCESS) {
    response->Clear();
    response->set_status(status);
    response->set_error_message("Error retrieving machine roots cache state.");
  } else if (state < threshold) {
    response->set_status(plenko::ds::PARTIAL_RESULTS);
  }
  return response;
}

}  // namespace

void SqliteStoreImpl::ListSpecialRoots(const std::string& name, const std::string& feature,
                                       int64_t parent, bool include_trashed,
                                       const ItemQueryCallback& callback) {
  if (!default_fields_.empty() && default_fields_.count(plenko::ds::FOLDER_FEATURES) == 0) {
    callback(MakeItemQueryResponse(
        plenko::ds::UNSUPPORTED, false,
        "Listing " + name + " not supported without adding FOLDER_FEATURES to default fields."));
    return;
  }
  callback(QuerySpecialRoots(name, feature, parent, /*check_cache_state=*/true, include_trashed,
                             query_db_.get()));
}

Status SqliteStoreImpl::GetAllSpecialRoots(const std::string& name, const std::string& feature,
                                           ItemList* out) {
  std::unique_ptr<ItemQueryResponse> response =
      QuerySpecialRoots(name, feature, /*parent=*/0, /*check_cache_state=*/false,
                        /*include_trashed=*/true, query_db_.get());
  if (!Succeeded(response->status())) return response->status();
  for (Item& item : *response->mutable_item()) out->push_back(std::make_unique<Item>(item));
  return plenko::ds::SUCCESS;
}

void SqliteStoreImpl::ListMachineRoots(const plenko::ds::MachineRootQueryRequest& request,
                                       ItemQueryCallback callback) {
  ListSpecialRoots(kMachineRoots, kMachineRootFeature, 0, request.return_trashed_items(),
                   callback);
}

void SqliteStoreImpl::ListExternalMediaRoots(const plenko::ds::MachineRootQueryRequest& request,
                                             ItemQueryCallback callback) {
  ListSpecialRoots(kExternalMediaRoots, kExternalMediaFeature, 0, request.return_trashed_items(),
                   callback);
}

void SqliteStoreImpl::ListArbitrarySyncFolders(
    const plenko::ds::ArbitrarySyncFolderQueryRequest& request, ItemQueryCallback callback) {
  int64_t parent = 0;
  if (request.has_machine_root_stable_id()) {
    parent = request.machine_root_stable_id();
  } else if (!request.machine_root_id().empty()) {
    Status status = GetStableId(request.machine_root_id(), &parent);
    if (status != plenko::ds::SUCCESS) {
      if (status == plenko::ds::UNAVAILABLE_RESOURCE) {
        // The machine root may simply not be stored yet while the list is incomplete.
        MachineRootsCacheState state = kMachineRootsNotCached;
        if (GetMachineRootsCacheStateInternal(&state, query_db_.get()) == plenko::ds::SUCCESS &&
            state != kMachineRootsCached) {
          status = plenko::ds::PARTIAL_RESULTS;
        }
      }
      callback(MakeItemQueryResponse(
          status, false, "Failed to get stable id from id: " + request.machine_root_id()));
      return;
    }
  }
  ListSpecialRoots(kArbitrarySyncFolders, kArbitrarySyncFolderFeature, parent,
                   request.return_trashed_items(), callback);
}

void SqliteStoreImpl::GetMachineRootsCacheState(
    std::function<void(Status, MachineRootsCacheState)> callback) {
  MachineRootsCacheState state = kMachineRootsNotCached;
  Status status = GetMachineRootsCacheStateInternal(&state, query_db_.get());
  callback(status, status == plenko::ds::SUCCESS ? state : kMachineRootsNotCached);
}

void SqliteStoreImpl::GetArbitrarySyncFoldersCacheState(
    std::function<void(Status, RootsCacheState)> callback) {
  int state = 0;
  Status status =
      GetRootsCacheStateInternal(kArbitrarySyncFolderCacheKey, &state, query_db_.get());
  callback(status, status == plenko::ds::SUCCESS ? static_cast<RootsCacheState>(state)
                                                 : kRootsNotCached);
}

Status SqliteStoreImpl::SetMachineRootsCacheState(MachineRootsCacheState state) {
  return SetRootsCacheStateInternal(kMachineRootCacheKey, state, db_.get());
}

Status SqliteStoreImpl::SetArbitrarySyncFoldersCacheState(RootsCacheState state) {
  return SetRootsCacheStateInternal(kArbitrarySyncFolderCacheKey, state, db_.get());
}

Status SqliteStoreImpl::GetAllMachineRoots(ItemList* out) {
  return GetAllSpecialRoots(kMachineRoots, kMachineRootFeature, out);
}

Status SqliteStoreImpl::GetAllExternalMediaRoots(ItemList* out) {
  return GetAllSpecialRoots(kExternalMediaRoots, kExternalMediaFeature, out);
}

Status SqliteStoreImpl::GetAllArbitrarySyncFolders(ItemList* out) {
  return GetAllSpecialRoots(kArbitrarySyncFolders, kArbitrarySyncFolderFeature, out);
}

Status SqliteStoreImpl::GetAllShortcutTargetStableIds(absl::flat_hash_set<int64_t>* out) {
  if (query_db_ == nullptr) return NoDatabase();
  sql::SelectStatement select = query_db_->CreateSelectStatement(
      "SELECT DISTINCT target_stable_id FROM shortcut_details", "shortcut targets");
  if (select.status() != plenko::ds::SUCCESS) return select.status();
  sql::QueryResult result = select.Execute("shortcut targets");
  for (const sql::Row& row : result) out->insert(row.GetInt64(0));
  return result.status();
}

}  // namespace ombrel::internal
