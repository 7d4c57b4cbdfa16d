#include "client/common/prefetched_id_store.h"

#include <utility>
#include <vector>

#include "absl/strings/match.h"
#include "client/base/errno_status.h"
#include "client/base/logging.h"
#include "client/common/item_util.h"

namespace ombrel {

using plenko::ds::Status;

namespace {

bool IsConstraintViolation(Status status) {
  return status >= plenko::ds::SQLITE_CONSTRAINT_ERROR &&
         status <= plenko::ds::SQLITE_CONSTRAINT_VTAB_ERROR;
}

// Runs one insert or delete; the statement's status on failure.
Status RunStatement(sql::Database* db, const char* sql,
                    const std::function<bool(sql::UpdateStatement*)>& bind) {
  sql::UpdateStatement statement = db->CreateUpdateStatement(sql, "");
  if (statement.status() != plenko::ds::SUCCESS) return statement.status();
  if (!bind(&statement) || !statement.Execute(sql)) return statement.status();
  return plenko::ds::SUCCESS;
}

}  // namespace

PrefetchedCloudIdStore::PrefetchedCloudIdStore(std::string path, sql::Database::Options options,
                                               std::function<void()> on_disk_full,
                                               std::function<void()> on_corruption,
                                               MetricsDelegate* metrics_delegate, Tracer* tracer)
    : path_(std::move(path)),
      options_(options),
      on_disk_full_(std::move(on_disk_full)),
      on_corruption_(std::move(on_corruption)),
      metrics_delegate_(metrics_delegate),
      tracer_(tracer) {}

PrefetchedCloudIdStore::~PrefetchedCloudIdStore() = default;

Status PrefetchedCloudIdStore::MaybeInitialize() {
  if (db_ != nullptr) return plenko::ds::SUCCESS;
  metrics_delegate_->NoteLocation(OMBREL_FROM_HERE);
  sql::Database::Options options = options_;
  options.synchronous_mode = sql::Database::kSynchronousDefault;
  options.recover_from_corruption = true;
  options.delete_db_on_corruption = true;
  auto db = std::make_unique<sql::Database>(path_, options, on_disk_full_, on_corruption_,
                                            tracer_);
  Status status = db->Initialize(nullptr).status();
  if (status != plenko::ds::SUCCESS) {
    OMBREL_LOG(ERROR) << "Failed to initialize prefetched ID database: " << StatusString(status);
    return status;
  }
  if (db->reset_after_corruption()) metrics_delegate_->RecordPrefetchedIdDbCorruption();
  for (const char* sql :
       {"CREATE TABLE IF NOT EXISTS cloud_ids(cloud_id TEXT PRIMARY KEY NOT NULL, type INTEGER "
        "NOT NULL)",
        "CREATE TABLE IF NOT EXISTS cloud_id_history(cloud_id TEXT PRIMARY KEY NOT NULL)"}) {
    status = db->ExecuteQuery(sql, "");
    if (status != plenko::ds::SUCCESS) return status;
  }
  db_ = std::move(db);
  return plenko::ds::SUCCESS;
}

Status PrefetchedCloudIdStore::StorePrefetchedIds(const absl::flat_hash_set<std::string>& ids,
                                                  plenko::ds::GenerateIdsRequest::Type type) {
  Status status = MaybeInitialize();
  if (status != plenko::ds::SUCCESS) return status;
  sql::Transaction txn = db_->StartTransaction();
  if (txn.status() != plenko::ds::SUCCESS) return txn.status();
  for (const std::string& id : ids) {
    if (absl::StartsWith(id, kLocalIdPrefix)) {
      ReportFailedCheck(metrics_delegate_, 3939993042u, "!IsLocalId(item_id)", OMBREL_FROM_HERE);
    }
    status = RunStatement(db_.get(), "INSERT INTO cloud_id_history (cloud_id) VALUES (?)",
                    [&id](sql::UpdateStatement* insert) {
                      return insert->BindTextParam(id, 1, "cloud id");
                    });
    if (IsConstraintViolation(status)) {
      OMBREL_LOG(INFO) << "Prefetched ID history already contains cloud ID " << id;
      metrics_delegate_->RecordDuplicatePrefetchedId();
      continue;
    }
    if (status != plenko::ds::SUCCESS) return status;
    status = RunStatement(db_.get(), "INSERT INTO cloud_ids (cloud_id, type) VALUES (?, ?)",
                    [&id, type](sql::UpdateStatement* insert) {
                      return insert->BindTextParam(id, 1, "cloud id") &&
                             insert->BindIntParam(type, 2, "type");
                    });
    if (IsConstraintViolation(status)) {
      OMBREL_LOG(INFO) << "Skipping already fetched cloud ID " << id;
      metrics_delegate_->RecordDuplicatePrefetchedId();
      continue;
    }
    if (status != plenko::ds::SUCCESS) return status;
  }
  return txn.Commit() ? plenko::ds::SUCCESS : txn.status();
}

std::unique_ptr<plenko::ds::GenerateIdsResponse> PrefetchedCloudIdStore::TakePrefetchedIds(
    const plenko::ds::GenerateIdsRequest& request) {
  auto response = std::make_unique<plenko::ds::GenerateIdsResponse>();
  auto fail = [&response](Status status) {
    response->clear_id();
    response->set_status(status);
    return std::move(response);
  };
  Status status = MaybeInitialize();
  if (status != plenko::ds::SUCCESS) return fail(status);
  sql::Transaction txn = db_->StartTransaction();
  if (txn.status() != plenko::ds::SUCCESS) return fail(txn.status());
  // The ids are read to the end before any is deleted: deleting rows under a statement that is
  // still stepping over them leaves what it returns undefined.
  std::vector<std::string> ids;
  {
    sql::SelectStatement select = db_->CreateSelectStatement(
        "SELECT cloud_id FROM cloud_ids WHERE type = ? ORDER BY cloud_id LIMIT ?", "take ids");
    if (select.status() != plenko::ds::SUCCESS) return fail(select.status());
    if (!select.BindIntParam(request.type(), 1, "type") ||
        !select.BindInt64Param(request.limit(), 2, "limit")) {
      return fail(select.status());
    }
    sql::QueryResult result = select.Execute("take ids");
    for (const sql::Row& row : result) ids.push_back(row.GetString(0));
    if (result.failed()) return fail(result.status());
  }
  for (const std::string& id : ids) {
    if (absl::StartsWith(id, kLocalIdPrefix)) {
      ReportFailedCheck(metrics_delegate_, 2672178603u, "!IsLocalId(id)", OMBREL_FROM_HERE);
    }
    status = RunStatement(db_.get(), "DELETE FROM cloud_ids WHERE cloud_id = ?",
                    [&id](sql::UpdateStatement* remove) {
                      return remove->BindTextParam(id, 1, "cloud id");
                    });
    if (status != plenko::ds::SUCCESS) return fail(status);
    response->add_id(id);
  }
  if (!txn.Commit()) return fail(txn.status());
  response->set_status(plenko::ds::SUCCESS);
  return response;
}

Status PrefetchedCloudIdStore::ClearPrefetchedIds() {
  Status status = MaybeInitialize();
  if (status != plenko::ds::SUCCESS) return status;
  sql::Transaction txn = db_->StartTransaction();
  if (txn.status() != plenko::ds::SUCCESS) return txn.status();
  for (const char* sql : {"DELETE FROM cloud_ids", "DELETE FROM cloud_id_history"}) {
    status = db_->ExecuteQuery(sql, "clear prefetched ids");
    if (status != plenko::ds::SUCCESS) return status;
  }
  return txn.Commit() ? plenko::ds::SUCCESS : txn.status();
}

}  // namespace ombrel
