// The item store's removals and its persistent operation queue.

#include <utility>
#include <vector>

#include "client/base/errno_status.h"
#include "client/base/logging.h"
#include "client/common/item_util.h"
#include "client/common/sqlite_store_impl.h"
#include "client/common/sqlite_util.h"

namespace ombrel::internal {

using plenko::ds::Item;
using plenko::ds::Status;

namespace {

// Every queued operation of `db` in id order. A record that does not parse cannot be carried
// out or repaired; it is left out (logged) and its id added to `unreadable` (may be null), so
// one damaged row cannot keep the whole queue from loading at every start.
Status LoadOperationsInternal(sql::Database* db, std::list<Operation>* out,
                              std::vector<int64_t>* unreadable) {
  if (db == nullptr) return plenko::ds::SQLITE_LOCAL_STORE_ERROR;
  sql::SelectStatement select =
      db->CreateSelectStatement("SELECT id, proto FROM operations ORDER BY id", "load operations");
  if (select.status() != plenko::ds::SUCCESS) return select.status();
  sql::QueryResult result = select.Execute("load operations");
  for (const sql::Row& row : result) {
    std::unique_ptr<Operation> operation = internal::ParseProtoStringFromColumn<Operation>(1, row);
    if (operation == nullptr) {
      const int64_t id = row.GetInt64(0);
      OMBREL_LOG(ERROR) << "Dropping queued operation " << id << ": its record does not parse";
      if (unreadable != nullptr) unreadable->push_back(id);
      continue;
    }
    out->push_back(std::move(*operation));
  }
  return result.status();
}

}  // namespace

plenko::ds::MutateItemResponse SqliteStoreImpl::DeleteItem(const MutateItemRequest& request) {
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, request.stable_id() > 0, 76300077u);
  plenko::ds::MutateItemResponse response;
  response.set_stable_id(request.stable_id());
  if (request.is_team_plenko()) response.set_is_team_plenko(true);
  Item stored;
  Status status = GetItemByStableIdInternal(request.stable_id(), options_, db_.get(), &stored);
  if (status == plenko::ds::UNAVAILABLE_RESOURCE) {
    response.set_status(plenko::ds::SUCCESS);
    return response;
  }
  if (status != plenko::ds::SUCCESS) {
    response.set_status(status);
    return response;
  }
  response.set_item_id(stored.id());
  if (!request.store_tombstone() || IsTeamPlenkoRoot(stored) || IsDoNotUpload(stored)) {
    status = DeleteItemInternal(stored);
  } else {
    stored.set_is_tombstone(true);
    status = PersistLocalItem(stored, {true, true, true, true});
  }
  response.set_status(status == plenko::ds::DELETED_RESOURCE ? plenko::ds::SUCCESS : status);
  return response;
}

Status SqliteStoreImpl::DeleteItemInternal(const Item& item) {
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, item.has_id(), 2643856754u);
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, item.has_stable_id(), 2316500932u);
  const bool root = IsTeamPlenkoRoot(item);
  std::vector<const char*> statements;
  if (!root) statements.push_back("DELETE FROM stable_parents WHERE item_stable_id = ?");
  statements.push_back("DELETE FROM item_properties WHERE item_stable_id = ?");
  statements.push_back("DELETE FROM folder_features WHERE stable_id = ?");
  if (item.mime_type() == kShortcutMimeType) {
    statements.push_back("DELETE FROM shortcut_details WHERE shortcut_stable_id = ?");
  }
  statements.push_back("DELETE FROM items WHERE stable_id = ?");
  for (const char* sql : statements) {
    Status status = ExecuteWithStableId(item.stable_id(), sql, db_.get());
    if (status != plenko::ds::SUCCESS) return status;
  }
  if (root || IsDoNotUpload(item)) return plenko::ds::SUCCESS;
  sql::UpdateStatement insert = db_->CreateUpdateStatement(
      "INSERT OR REPLACE INTO deleted_items (stable_id, proto) VALUES (?,?)", "deleted item");
  if (insert.status() != plenko::ds::SUCCESS) return insert.status();
  if (!insert.BindInt64Param(item.stable_id(), 1, "stable id") ||
      !insert.BindBlobParam(item.SerializePartialAsString(), 2, "deleted item") ||
      !insert.Execute("remember deleted item")) {
    return insert.status();
  }
  return plenko::ds::SUCCESS;
}

Status SqliteStoreImpl::PersistOperation(std::unique_ptr<Operation> operation) {
  if (db_ == nullptr) return NoDatabase();
  sql::UpdateStatement insert = db_->CreateUpdateStatement(
      "INSERT OR REPLACE INTO operations (id, proto) VALUES (?,?)", "persist operation");
  if (insert.status() != plenko::ds::SUCCESS) return insert.status();
  if (!insert.BindInt64Param(operation->id(), 1, "operation id") ||
      !insert.BindBlobParam(operation->SerializePartialAsString(), 2, "operation") ||
      !insert.Execute("persist operation")) {
    return insert.status();
  }
  return plenko::ds::SUCCESS;
}

Status SqliteStoreImpl::DeleteOperation(int64_t id) {
  return ExecuteWithStableId(id, "DELETE FROM operations WHERE id = ?", db_.get());
}

void SqliteStoreImpl::LoadOperationQueue(
    std::function<void(Status, std::list<Operation>)> callback) {
  std::list<Operation> operations;
  std::vector<int64_t> unreadable;
  Status status = LoadOperationsInternal(db_.get(), &operations, &unreadable);
  // The rows go only after the read has finished: no write under an open SELECT. A row that
  // stays (the delete failed) is skipped again at the next load.
  for (int64_t id : unreadable) {
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, false && "queued operation does not parse",
                           3127550184u);
    const Status deleted = DeleteOperation(id);
    if (deleted != plenko::ds::SUCCESS) {
      OMBREL_LOG(ERROR) << "Could not drop queued operation " << id << ": "
                        << StatusString(deleted);
    }
  }
  callback(status, std::move(operations));
}

Status SqliteStoreImpl::HasPendingContentUploads(bool* pending) {
  std::list<Operation> operations;
  Status status = LoadOperationsInternal(query_db_.get(), &operations, nullptr);
  if (status != plenko::ds::SUCCESS) return status;
  *pending = false;
  for (const Operation& operation : operations) {
    if (operation.has_content_upload() && operation.content_upload().has_content_entry()) {
      *pending = true;
    }
  }
  return plenko::ds::SUCCESS;
}

Status SqliteStoreImpl::GetOperationCount(int64_t* count) {
  std::list<Operation> operations;
  Status status = LoadOperationsInternal(query_db_.get(), &operations, nullptr);
  if (status == plenko::ds::SUCCESS) *count = static_cast<int64_t>(operations.size());
  return status;
}

}  // namespace ombrel::internal
