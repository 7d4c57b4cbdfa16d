// Workspace mutations of the sync engine. They are never queued: each goes to the cloud at once,
// the cloud's answer is merged into the local store, and only then is the caller answered, with
// the workspace as the merge reported it.

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "client/base/logging.h"
#include "client/common/item_util.h"
#include "client/common/metrics_delegate.h"
#include "client/sync/mutation_util.h"
#include "client/sync/sync_engine_impl.h"

namespace ombrel {
namespace sync {

using plenko::ds::MutateWorkspaceResponse;
using plenko::ds::Status;

namespace {

// Failed-check codes of the workspace paths (0x5E109xxx). Never reuse or renumber.
enum WorkspaceCheckCode : uint32_t {
  kCheckMutatedWorkspaceAnsweredSuccess = 0x5E109001,
};

MutateWorkspaceResponse WorkspaceStatusOnly(Status status) {
  MutateWorkspaceResponse response;
  response.set_status(status);
  return response;
}

// The converted request, or nothing once `callback` has been answered with the conversion's
// failure.
template <typename Request>
std::optional<MutateWorkspaceRequest> ConvertWorkspaceRequest(
    Status (*convert)(const Request&, MutateWorkspaceRequest*), const Request& request,
    const SyncEngine::MutateWorkspaceCallback& callback) {
  MutateWorkspaceRequest converted;
  const Status status = convert(request, &converted);
  if (status != plenko::ds::SUCCESS) {
    callback(WorkspaceStatusOnly(status));
    return std::nullopt;
  }
  return converted;
}

// The one change that the merge applies for a successful workspace mutation.
std::unique_ptr<plenko::ds::WorkspaceChange> MutatedWorkspaceChange(
    const MutateWorkspaceRequest& request, const MutateWorkspaceResponse& cloud_response) {
  if (request.type() != MutateWorkspaceRequest::DELETE_WORKSPACE) {
    return MakeWorkspaceChangeMergingWorkspace(cloud_response.workspace());
  }
  auto change = std::make_unique<plenko::ds::WorkspaceChange>();
  change->set_workspace_id(request.id());
  change->set_workspace_stable_id(request.stable_id());
  change->set_deleted(true);
  return change;
}

}  // namespace

void SyncEngineImpl::CreateWorkspace(const plenko::ds::CreateWorkspaceRequest& request,
                                     MutateWorkspaceCallback callback) {
  if (auto converted =
          ConvertWorkspaceRequest(&ConvertCreateWorkspaceToMutateRequest, request, callback)) {
    ProcessMutateWorkspaceRequest(*converted, callback);
  }
}

void SyncEngineImpl::UpdateWorkspace(const plenko::ds::UpdateWorkspaceRequest& request,
                                     MutateWorkspaceCallback callback) {
  if (auto converted =
          ConvertWorkspaceRequest(&ConvertUpdateWorkspaceToMutateRequest, request, callback)) {
    ProcessMutateWorkspaceRequest(*converted, callback);
  }
}

void SyncEngineImpl::DeleteWorkspace(const plenko::ds::DeleteWorkspaceRequest& request,
                                     MutateWorkspaceCallback callback) {
  if (auto converted =
          ConvertWorkspaceRequest(&ConvertDeleteWorkspaceToMutateRequest, request, callback)) {
    ProcessMutateWorkspaceRequest(*converted, callback);
  }
}

void SyncEngineImpl::ProcessMutateWorkspaceRequest(const MutateWorkspaceRequest& request,
                                                   const MutateWorkspaceCallback& callback) {
  const MutateWorkspaceResponse validation = ValidateMutateWorkspaceRequest(request);
  if (validation.status() != plenko::ds::SUCCESS) {
    OMBREL_LOG(ERROR) << validation.extended_status().message();
    callback(validation);
    return;
  }
  auto send = [this, callback](const MutateWorkspaceRequest& to_send) {
    cloud_store_->MutateWorkspace(
        to_send, [this, to_send, callback](const MutateWorkspaceResponse& cloud_response) {
          OnMutateWorkspaceComplete(to_send, callback, cloud_response);
        });
  };
  if (request.type() == MutateWorkspaceRequest::CREATE_WORKSPACE || !request.id().empty()) {
    send(request);
    return;
  }
  LookUpCloudId(request.stable_id(),
                [request, callback, send](std::optional<std::string> id) {
                  if (!id.has_value()) {
                    MutateWorkspaceResponse response =
                        WorkspaceStatusOnly(plenko::ds::ITEM_ID_LOOKUP_ERROR);
                    response.mutable_extended_status()->set_message(kNoCloudIdForStableIdMessage);
                    callback(response);
                    return;
                  }
                  MutateWorkspaceRequest with_id = request;
                  with_id.set_id(*std::move(id));
                  send(with_id);
                });
}

void SyncEngineImpl::OnMutateWorkspaceComplete(const MutateWorkspaceRequest& request,
                                               const MutateWorkspaceCallback& callback,
                                               const MutateWorkspaceResponse& cloud_response) {
  if (cloud_response.status() != plenko::ds::SUCCESS) {
    callback(cloud_response);
    return;
  }
  NotifyMutatedWorkspaceFromCloud(request, cloud_response, callback);
}

void SyncEngineImpl::NotifyMutatedWorkspaceFromCloud(
    const MutateWorkspaceRequest& request, const MutateWorkspaceResponse& cloud_response,
    const MutateWorkspaceCallback& callback) {
  OMBREL_CHECK_WITH_CODE(metrics_delegate_,
                         cloud_response.status() == Status::SUCCESS,
                         kCheckMutatedWorkspaceAnsweredSuccess);
  MergeContext input;
  input.workspace_changes.push_back(MutatedWorkspaceChange(request, cloud_response));
  std::set<std::string> ids_of_interest;
  if (cloud_response.workspace().has_id()) ids_of_interest.insert(cloud_response.workspace().id());
  auto queried_client = std::make_shared<NotifyQueriedResultsSyncEngineClient>(
      client_, options_.send_change_notifications_for_queries(), std::move(ids_of_interest));
  const bool is_delete = request.type() == MutateWorkspaceRequest::DELETE_WORKSPACE;
  RunMergeTask(std::move(input), queried_client.get(),
               [cloud_response, queried_client, callback, is_delete](Status merge_status) {
                 MutateWorkspaceResponse reply = cloud_response;
                 if (merge_status != plenko::ds::SUCCESS) {
                   reply.set_status(merge_status);
                 } else if (!is_delete) {
                   std::vector<std::unique_ptr<plenko::ds::Workspace>> captured =
                       queried_client->TakeWorkspaces();
                   if (!captured.empty()) *reply.mutable_workspace() = std::move(*captured.front());
                 }
                 callback(reply);
               });
}

}  // namespace sync
}  // namespace ombrel
