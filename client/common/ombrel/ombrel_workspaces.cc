// The user's workspaces, listed or found by id. The request's strategy says where the answer
// comes from: the local store only, or the service with or without falling back to the local
// store. What the service answers is stored through the sync engine before it is answered, so
// that the local store keeps the same workspaces.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/match.h"
#include "client/base/logging.h"
#include "client/common/item_util.h"
#include "client/common/ombrel/ombrel_impl.h"

namespace ombrel {
namespace {

using WorkspaceList = std::vector<std::unique_ptr<plenko::ds::Workspace>>;

std::unique_ptr<plenko::ds::WorkspaceFindByIdsResponse> FoundWorkspacesAnswer(
    plenko::ds::Status status) {
  auto response = std::make_unique<plenko::ds::WorkspaceFindByIdsResponse>();
  response->set_status(status);
  return response;
}

// The stored workspaces keyed as the caller asked: by stable id or by cloud id.
std::unique_ptr<plenko::ds::WorkspaceFindByIdsResponse> KeyStoredWorkspaces(
    const plenko::ds::WorkspaceQueryResponse& stored, bool by_stable_id) {
  auto found = FoundWorkspacesAnswer(stored.status());
  for (const plenko::ds::Workspace& workspace : stored.workspace()) {
    if (by_stable_id) {
      (*found->mutable_workspace_by_stable_id())[workspace.stable_id()] = workspace;
    } else {
      (*found->mutable_workspace())[workspace.id()] = workspace;
    }
  }
  return found;
}

}  // namespace

void OmbrelImpl::ListWorkspaces(const plenko::ds::WorkspaceQueryRequest& request,
                                WorkspacesCallback callback) {
  if (!CheckInitialized(callback,
                        StatusOnlyAnswer<std::unique_ptr<plenko::ds::WorkspaceQueryResponse>>::Make(
                            plenko::ds::PRECONDITION_FAILED))) {
    return;
  }
  if (request.cache_checking_strategy() == plenko::ds::CACHE_ONLY) {
    local_store_->ListWorkspaces(request, LocalWorkspacesAnswer(std::move(callback)));
    return;
  }
  cloud_store_->ListWorkspaces(
      request,
      WeakCallback(
          std::function<void(OmbrelImpl*, std::unique_ptr<plenko::ds::WorkspaceQueryResponse>)>(
              [request, callback = std::move(callback)](
                  OmbrelImpl* self, std::unique_ptr<plenko::ds::WorkspaceQueryResponse> cloud) {
                self->OnCloudWorkspacesListed(request, callback, std::move(cloud));
              })));
}

OmbrelImpl::WorkspacesCallback OmbrelImpl::LocalWorkspacesAnswer(WorkspacesCallback callback) {
  return
      [callback = std::move(callback)](std::unique_ptr<plenko::ds::WorkspaceQueryResponse> local) {
        if (!SucceededAtLeastPartly(local->status())) {
          OMBREL_LOG(ERROR) << "Error getting workspaces from LocalStore: "
                            << local->ShortDebugString();
        }
        callback(std::move(local));
      };
}

void OmbrelImpl::OnCloudWorkspacesListed(
    const plenko::ds::WorkspaceQueryRequest& request, WorkspacesCallback callback,
    std::unique_ptr<plenko::ds::WorkspaceQueryResponse> cloud) {
  if (SucceededAtLeastPartly(cloud->status())) {
    WorkspaceList workspaces;
    for (plenko::ds::Workspace& workspace : *cloud->mutable_workspace()) {
      workspaces.push_back(std::make_unique<plenko::ds::Workspace>(std::move(workspace)));
    }
    // The listing replaces every stored workspace.
    StoreCloudWorkspaces(std::move(workspaces), /*replace=*/true, std::move(callback));
    return;
  }
  if (request.cache_checking_strategy() == plenko::ds::FALLBACK_TO_CACHE) {
    local_store_->ListWorkspaces(request, LocalWorkspacesAnswer(std::move(callback)));
    return;
  }
  callback(std::move(cloud));
}

void OmbrelImpl::StoreCloudWorkspaces(
    std::vector<std::unique_ptr<plenko::ds::Workspace>> workspaces, bool replace,
    WorkspacesCallback next) {
  sync_engine_->NotifyQueriedWorkspacesFromCloud(
      std::move(workspaces), replace,
      WeakCallback(
          std::function<void(OmbrelImpl*, std::unique_ptr<plenko::ds::WorkspaceQueryResponse>)>(
              [next = std::move(next)](OmbrelImpl*,
                                       std::unique_ptr<plenko::ds::WorkspaceQueryResponse> stored) {
                // What the service listed stands even though storing it failed.
                if (!SucceededAtLeastPartly(stored->status())) {
                  OMBREL_LOG(ERROR) << "Error saving workspaces " << stored->ShortDebugString();
                  stored->set_status(plenko::ds::SUCCESS);
                  stored->clear_error_message();
                }
                next(std::move(stored));
              })));
}

void OmbrelImpl::ListWorkspacesByIds(const plenko::ds::WorkspaceFindByIdsRequest& request,
                                     FoundWorkspacesCallback callback) {
  if (!CheckInitialized(callback, FoundWorkspacesAnswer(plenko::ds::PRECONDITION_FAILED))) return;
  if (request.cache_checking_strategy() == plenko::ds::CACHE_ONLY) {
    ListWorkspacesByIdsLocally(request, std::move(callback));
    return;
  }
  if (request.stable_id_size() == 0) {
    FindCloudWorkspaces(request, request, /*by_stable_id=*/false, std::move(callback));
    return;
  }
  if (request.id_size() > 0) {
    OMBREL_LOG(ERROR) << "WorkspaceFindByIdsRequest with both stable and non-stable IDs. Ignoring "
                         "non-stable IDs.";
  }
  local_store_->GetItemIds(
      std::make_unique<std::vector<int64_t>>(request.stable_id().begin(),
                                             request.stable_id().end()),
      WeakCallback(std::function<void(OmbrelImpl*, plenko::ds::Status,
                                      absl::flat_hash_map<int64_t, std::string>)>(
          [request, callback = std::move(callback)](
              OmbrelImpl* self, plenko::ds::Status status,
              absl::flat_hash_map<int64_t, std::string> item_ids) {
            self->OnGetWorkspaceIds(request, callback, status, item_ids);
          })));
}

void OmbrelImpl::ListWorkspacesByIdsLocally(const plenko::ds::WorkspaceFindByIdsRequest& request,
                                            FoundWorkspacesCallback callback) {
  local_store_->ListWorkspacesByIds(
      request, [callback = std::move(callback)](
                   std::unique_ptr<plenko::ds::WorkspaceFindByIdsResponse> local) {
        if (local->status() == plenko::ds::PARTIAL_RESULTS) {
          local->set_status(plenko::ds::SUCCESS);
        } else if (local->status() != plenko::ds::SUCCESS) {
          OMBREL_LOG(ERROR) << "Error getting workspaces from LocalStore: "
                            << local->ShortDebugString();
        }
        callback(std::move(local));
      });
}

void OmbrelImpl::OnGetWorkspaceIds(const plenko::ds::WorkspaceFindByIdsRequest& request,
                                   FoundWorkspacesCallback callback, plenko::ds::Status status,
                                   const absl::flat_hash_map<int64_t, std::string>& item_ids) {
  if (!SucceededAtLeastPartly(status)) {
    auto failed = FoundWorkspacesAnswer(status);
    failed->set_error_message("Failed to map stable -> cloud IDs.");
    callback(std::move(failed));
    return;
  }
  // The stable ids stand for the request: its cloud ids are left out, as the log line said.
  plenko::ds::WorkspaceFindByIdsRequest cloud_query = request;
  cloud_query.clear_stable_id();
  cloud_query.clear_id();
  for (const auto& [stable_id, item_id] : item_ids) {
    if (!IsCloudId(item_id)) {
      OMBREL_LOG(ERROR) << "Ignoring workspace with stable ID " << stable_id
                        << " mapped to local ID " << item_id << ": no cloud ID found.";
      continue;
    }
    cloud_query.add_id(item_id);
  }
  FindCloudWorkspaces(cloud_query, request, /*by_stable_id=*/true, std::move(callback));
}

void OmbrelImpl::FindCloudWorkspaces(const plenko::ds::WorkspaceFindByIdsRequest& cloud_query,
                                     const plenko::ds::WorkspaceFindByIdsRequest& request,
                                     bool by_stable_id, FoundWorkspacesCallback callback) {
  cloud_store_->ListWorkspacesByIds(
      cloud_query,
      WeakCallback(
          std::function<void(OmbrelImpl*, std::unique_ptr<plenko::ds::WorkspaceFindByIdsResponse>)>(
              [request, by_stable_id, callback = std::move(callback)](
                  OmbrelImpl* self, std::unique_ptr<plenko::ds::WorkspaceFindByIdsResponse> cloud) {
                self->OnCloudWorkspacesByIdQuery(request, by_stable_id, callback, std::move(cloud));
              })));
}

void OmbrelImpl::OnCloudWorkspacesByIdQuery(
    const plenko::ds::WorkspaceFindByIdsRequest& request, bool by_stable_id,
    FoundWorkspacesCallback callback,
    std::unique_ptr<plenko::ds::WorkspaceFindByIdsResponse> cloud) {
  if (!SucceededAtLeastPartly(cloud->status())) {
    if (request.cache_checking_strategy() == plenko::ds::FALLBACK_TO_CACHE) {
      ListWorkspacesByIdsLocally(request, std::move(callback));
      return;
    }
    callback(std::move(cloud));
    return;
  }
  WorkspaceList workspaces;
  for (const auto& [id, workspace] : cloud->workspace()) {
    workspaces.push_back(std::make_unique<plenko::ds::Workspace>(workspace));
  }
  // Found workspaces join the stored ones.
  StoreCloudWorkspaces(std::move(workspaces), /*replace=*/false,
                       [by_stable_id, callback = std::move(callback)](
                           std::unique_ptr<plenko::ds::WorkspaceQueryResponse> stored) {
                         callback(KeyStoredWorkspaces(*stored, by_stable_id));
                       });
}

}  // namespace ombrel
