// Workspaces: their rows in `workspaces`, keyed by a stable id from the same mapping as items.

#include <algorithm>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/str_cat.h"
#include "client/base/logging.h"
#include "client/common/sqlite_store_impl.h"
#include "client/common/sqlite_util.h"

namespace ombrel::internal {

using plenko::ds::Status;
using plenko::ds::Workspace;

namespace {

Status GetWorkspaceByStableIdInternal(int64_t stable_id, sql::Database* db, Workspace* out) {
  if (db == nullptr) return NoDatabase();
  sql::SelectStatement select =
      db->CreateSelectStatement("SELECT proto FROM workspaces WHERE stable_id = ?", "workspace");
  if (select.status() != plenko::ds::SUCCESS) return select.status();
  if (!select.BindInt64Param(stable_id, 1, "stable id")) return select.status();
  sql::QueryResult result = select.Execute("workspace");
  if (result.failed()) return result.status();
  if (result.empty()) return plenko::ds::UNAVAILABLE_RESOURCE;
  auto workspace = internal::ParseProtoStringFromColumn<Workspace>(0, *result.begin());
  if (workspace == nullptr) return plenko::ds::PROTO_DESERIALIZATION_ERROR;
  out->Swap(workspace.get());
  return plenko::ds::SUCCESS;
}

// The list order of a workspace sort: by title (bytes) or by update time, reversed when descending.
void SortWorkspaces(const plenko::ds::WorkspaceSortSpec& sort_spec,
                    google::protobuf::RepeatedPtrField<Workspace>* workspaces) {
  if (sort_spec.type() == plenko::ds::WorkspaceSortSpec::TYPE_UNSPECIFIED) return;
  const bool descending = sort_spec.direction() == plenko::ds::WorkspaceSortSpec::DESCENDING;
  auto base_less = [&sort_spec](const Workspace& a, const Workspace& b) {
    switch (sort_spec.type()) {
      case plenko::ds::WorkspaceSortSpec::TITLE:
        return a.title() < b.title();
      case plenko::ds::WorkspaceSortSpec::MODIFIED_DATE:
        return a.update_time_millis() < b.update_time_millis();
      default:
        return false;
    }
  };
  std::stable_sort(workspaces->begin(), workspaces->end(),
                   [&](const Workspace& a, const Workspace& b) {
                     return descending ? base_less(b, a) : base_less(a, b);
                   });
}

}  // namespace

Status SqliteStoreImpl::GetWorkspaceByStableId(int64_t stable_id, Workspace* workspace) {
  return GetWorkspaceByStableIdInternal(stable_id, db_.get(), workspace);
}

void SqliteStoreImpl::ListWorkspaces(
    const plenko::ds::WorkspaceQueryRequest& request,
    std::function<void(std::unique_ptr<plenko::ds::WorkspaceQueryResponse>)> callback) {
  auto response = std::make_unique<plenko::ds::WorkspaceQueryResponse>();
  auto answer = [&](Status status, const char* message) {
    response->set_status(status);
    if (message != nullptr) response->set_error_message(message);
    callback(std::move(response));
  };
  if (query_db_ == nullptr) return answer(NoDatabase(), "Can't create workspace list query.");
  sql::SelectStatement select =
      query_db_->CreateSelectStatement("SELECT proto FROM workspaces", "workspaces");
  if (select.status() != plenko::ds::SUCCESS) {
    return answer(select.status(), "Can't create workspace list query.");
  }
  sql::QueryResult result = select.Execute("workspaces");
  for (const sql::Row& row : result) {
    auto workspace = internal::ParseProtoStringFromColumn<Workspace>(0, row);
    if (workspace == nullptr) {
      return answer(plenko::ds::PROTO_DESERIALIZATION_ERROR, "Error parsing workspace.");
    }
    if (request.has_state() && workspace->state() != request.state()) continue;
    *response->add_workspace() = std::move(*workspace);
  }
  if (result.failed()) return answer(result.status(), "Error running Workspace list query.");
  SortWorkspaces(request.sort_spec(), response->mutable_workspace());
  answer(plenko::ds::SUCCESS, nullptr);
}

void SqliteStoreImpl::ListWorkspacesByIds(
    const plenko::ds::WorkspaceFindByIdsRequest& request,
    std::function<void(std::unique_ptr<plenko::ds::WorkspaceFindByIdsResponse>)> callback) {
  auto response = std::make_unique<plenko::ds::WorkspaceFindByIdsResponse>();
  if (request.id_size() > 0 && request.stable_id_size() > 0) {
    response->set_status(plenko::ds::INVALID_ARGUMENT);
    response->set_error_message(
        "Cannot specify both workspace ids and stable ids in WorkspaceFindByIdsRequest.");
    return callback(std::move(response));
  }
  response->set_status(plenko::ds::SQLITE_LOCAL_STORE_ERROR);
  const bool by_ids = request.id_size() > 0;
  const int count = by_ids ? request.id_size() : request.stable_id_size();
  for (int i = 0; i < count; ++i) {
    int64_t stable_id = by_ids ? 0 : request.stable_id(i);
    if (by_ids) {
      Status status = GetStableIdByItemIdInternal(request.id(i), db_.get(), &stable_id);
      if (status == plenko::ds::UNAVAILABLE_RESOURCE) continue;
      if (status != plenko::ds::SUCCESS) {
        response->set_status(status);
        response->set_error_message(
            absl::StrCat("Failed to retrieve stable ID for workspace ID ", request.id(i)));
        return callback(std::move(response));
      }
    }
    Workspace workspace;
    Status status = GetWorkspaceByStableIdInternal(stable_id, db_.get(), &workspace);
    if (status == plenko::ds::UNAVAILABLE_RESOURCE) continue;
    if (status != plenko::ds::SUCCESS) {
      response->set_error_message(absl::StrCat("Failed to retrieve workspace ",
                                               by_ids ? request.id(i) : absl::StrCat(stable_id)));
      return callback(std::move(response));
    }
    if (by_ids) {
      OMBREL_CHECK_WITH_CODE(metrics_delegate_, workspace.has_id(), 3942068829u);
      (*response->mutable_workspace())[workspace.id()] = std::move(workspace);
    } else {
      OMBREL_CHECK_WITH_CODE(metrics_delegate_, workspace.has_stable_id(), 3763868997u);
      (*response->mutable_workspace_by_stable_id())[workspace.stable_id()] =
          std::move(workspace);
    }
  }
  const int found = by_ids ? response->workspace_size() : response->workspace_by_stable_id_size();
  response->set_status(found == count ? plenko::ds::SUCCESS : plenko::ds::PARTIAL_RESULTS);
  callback(std::move(response));
}

void SqliteStoreImpl::MergeStableIdsIntoWorkspaceCloudChanges(
    WorkspaceChanges changes, std::function<void(Status, WorkspaceChanges)> callback) {
  std::vector<std::string> ids;
  for (const auto& change : changes) {
    if (change->has_workspace()) ids.push_back(change->workspace().id());
    if (change->has_workspace_id()) {
      OMBREL_CHECK_WITH_CODE(metrics_delegate_, !change->workspace_id().empty(), 2203108307u);
      ids.push_back(change->workspace_id());
    }
  }
  std::vector<std::string> merged_ids = ids;
  std::vector<int64_t> stable_ids;
  Status status = MergeStableIdsInternal(&merged_ids, &stable_ids);
  if (status != plenko::ds::SUCCESS) return callback(status, std::move(changes));
  absl::flat_hash_map<std::string, int64_t> id_map;
  for (size_t i = 0; i < ids.size(); ++i) id_map.emplace(ids[i], stable_ids[i]);
  for (auto& change : changes) {
    if (change->has_workspace()) {
      change->mutable_workspace()->set_stable_id(id_map[change->workspace().id()]);
    }
    if (change->has_workspace_id()) {
      change->set_workspace_stable_id(id_map[change->workspace_id()]);
    }
  }
  callback(plenko::ds::SUCCESS, std::move(changes));
}

Status SqliteStoreImpl::PersistWorkspace(const Workspace& workspace) {
  if (db_ == nullptr) return NoDatabase();
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, workspace.has_id(), 251531847u);
  OMBREL_CHECK_WITH_CODE(metrics_delegate_,
                         workspace.has_stable_id() && workspace.stable_id() > 0, 330651536u);
  Status status =
      PersistStableIdToItemIdMappingsInternal({{workspace.stable_id(), workspace.id()}});
  if (status != plenko::ds::SUCCESS) return status;
  sql::UpdateStatement insert = db_->CreateUpdateStatement(
      "INSERT OR REPLACE INTO workspaces (stable_id, id, proto) VALUES (?,?,?)", "workspace");
  if (insert.status() != plenko::ds::SUCCESS) return insert.status();
  if (!insert.BindInt64Param(workspace.stable_id(), 1, "stable id") ||
      !insert.BindTextParam(workspace.id(), 2, "id") ||
      !insert.BindBlobParam(workspace.SerializePartialAsString(), 3, "workspace") ||
      !insert.Execute("persist workspace")) {
    return insert.status();
  }
  return plenko::ds::SUCCESS;
}

Status SqliteStoreImpl::DeleteWorkspace(int64_t stable_id) {
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, stable_id > 0, 2166816420u);
  Workspace stored;
  Status status = GetWorkspaceByStableIdInternal(stable_id, db_.get(), &stored);
  if (status == plenko::ds::UNAVAILABLE_RESOURCE) return plenko::ds::SUCCESS;
  if (status != plenko::ds::SUCCESS) return status;
  status = ExecuteWithStableId(stable_id, "DELETE FROM workspaces WHERE stable_id = ?", db_.get());
  return status == plenko::ds::DELETED_RESOURCE ? plenko::ds::SUCCESS : status;
}

}  // namespace ombrel::internal
