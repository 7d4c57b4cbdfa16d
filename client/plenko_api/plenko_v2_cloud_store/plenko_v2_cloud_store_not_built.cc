// The store's operations whose groups are not built yet. Each answers UNSUPPORTED through its
// callback at once and logs "not built", so callers see a plain failure rather than silence. A
// group's source file replaces the definitions of the operations it builds, which are then removed
// from this file.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/base/logging.h"
#include "client/plenko_api/plenko_v2_cloud_store/plenko_v2_cloud_store_impl.h"
#include "client/proto/activity_minimal.pb.h"
#include "client/proto/mutation.pb.h"
#include "dataservice/proto/account.pb.h"
#include "dataservice/proto/app.pb.h"
#include "dataservice/proto/approval.pb.h"
#include "dataservice/proto/change.pb.h"
#include "dataservice/proto/dumpombrel_stats.pb.h"
#include "dataservice/proto/enterprise_metadata.pb.h"
#include "dataservice/proto/mutate.pb.h"
#include "dataservice/proto/query.pb.h"
#include "dataservice/proto/revision.pb.h"
#include "dataservice/proto/user_pref.pb.h"
#include "dataservice/proto/workspace.pb.h"

namespace ombrel {
namespace {

void LogNotBuilt(const char* operation) {
  OMBREL_LOG(ERROR) << operation << ": not built";
}

// A response message whose only field is the status UNSUPPORTED.
template <typename Response>
Response NotBuilt(const char* operation) {
  LogNotBuilt(operation);
  Response response;
  response.set_status(plenko::ds::UNSUPPORTED);
  return response;
}

template <typename Response>
std::unique_ptr<Response> NotBuiltOwned(const char* operation) {
  return std::make_unique<Response>(NotBuilt<Response>(operation));
}

}  // namespace

void PlenkoV2CloudStoreImpl::ListWorkspaces(
    const plenko::ds::WorkspaceQueryRequest&,
    std::function<void(std::unique_ptr<plenko::ds::WorkspaceQueryResponse>)> callback) {
  callback(NotBuiltOwned<plenko::ds::WorkspaceQueryResponse>("ListWorkspaces"));
}

void PlenkoV2CloudStoreImpl::ListWorkspacesByIds(
    const plenko::ds::WorkspaceFindByIdsRequest&,
    std::function<void(std::unique_ptr<plenko::ds::WorkspaceFindByIdsResponse>)> callback) {
  callback(NotBuiltOwned<plenko::ds::WorkspaceFindByIdsResponse>("ListWorkspacesByIds"));
}

void PlenkoV2CloudStoreImpl::ListApprovals(
    const plenko::ds::ApprovalQueryRequest&,
    std::function<void(std::unique_ptr<plenko::ds::ApprovalQueryResponse>)> callback) {
  callback(NotBuiltOwned<plenko::ds::ApprovalQueryResponse>("ListApprovals"));
}

void PlenkoV2CloudStoreImpl::ListApprovalsByIds(
    const plenko::ds::ApprovalFindByIdsRequest&,
    std::function<void(std::unique_ptr<plenko::ds::ApprovalFindByIdsResponse>)> callback) {
  callback(NotBuiltOwned<plenko::ds::ApprovalFindByIdsResponse>("ListApprovalsByIds"));
}

void PlenkoV2CloudStoreImpl::ListApprovalEvents(
    const plenko::ds::ApprovalEventQueryRequest&,
    std::function<void(std::unique_ptr<plenko::ds::ApprovalEventQueryResponse>)> callback) {
  callback(NotBuiltOwned<plenko::ds::ApprovalEventQueryResponse>("ListApprovalEvents"));
}

void PlenkoV2CloudStoreImpl::CreateApproval(const plenko::ds::CreateApprovalRequest&,
                                            ApprovalMutationCallback callback) {
  callback(NotBuilt<plenko::ds::MutateApprovalResponse>("CreateApproval"));
}

void PlenkoV2CloudStoreImpl::CancelApproval(const plenko::ds::CancelApprovalRequest&,
                                            ApprovalMutationCallback callback) {
  callback(NotBuilt<plenko::ds::MutateApprovalResponse>("CancelApproval"));
}

void PlenkoV2CloudStoreImpl::CommentApproval(const plenko::ds::CommentApprovalRequest&,
                                             ApprovalMutationCallback callback) {
  callback(NotBuilt<plenko::ds::MutateApprovalResponse>("CommentApproval"));
}

void PlenkoV2CloudStoreImpl::RecordApprovalDecision(
    const plenko::ds::RecordApprovalDecisionRequest&, ApprovalMutationCallback callback) {
  callback(NotBuilt<plenko::ds::MutateApprovalResponse>("RecordApprovalDecision"));
}

void PlenkoV2CloudStoreImpl::SetApprovalDueTime(const plenko::ds::SetApprovalDueTimeRequest&,
                                                ApprovalMutationCallback callback) {
  callback(NotBuilt<plenko::ds::MutateApprovalResponse>("SetApprovalDueTime"));
}

void PlenkoV2CloudStoreImpl::ChangeApprovalReviewers(
    const plenko::ds::ChangeApprovalReviewersRequest&, ApprovalMutationCallback callback) {
  callback(NotBuilt<plenko::ds::MutateApprovalResponse>("ChangeApprovalReviewers"));
}

void PlenkoV2CloudStoreImpl::MutateWorkspace(
    const MutateWorkspaceRequest&,
    std::function<void(const plenko::ds::MutateWorkspaceResponse&)> callback) {
  callback(NotBuilt<plenko::ds::MutateWorkspaceResponse>("MutateWorkspace"));
}

void PlenkoV2CloudStoreImpl::FetchCloudIds(
    const plenko::ds::GenerateIdsRequest&,
    std::function<void(std::unique_ptr<plenko::ds::GenerateIdsResponse>)> callback) {
  callback(NotBuiltOwned<plenko::ds::GenerateIdsResponse>("FetchCloudIds"));
}

void PlenkoV2CloudStoreImpl::ListRevisions(
    const plenko::ds::ListRevisionsRequest&,
    std::function<void(const plenko::ds::ListRevisionsResponse&)> callback) {
  callback(NotBuilt<plenko::ds::ListRevisionsResponse>("ListRevisions"));
}

void PlenkoV2CloudStoreImpl::GetRevision(
    const plenko::ds::GetRevisionRequest&,
    std::function<void(const plenko::ds::GetRevisionResponse&)> callback) {
  callback(NotBuilt<plenko::ds::GetRevisionResponse>("GetRevision"));
}

void PlenkoV2CloudStoreImpl::QueryPlenkoActivity(
    const ActivityQueryRequest&, std::function<void(const ActivityQueryResponse&)> callback) {
  callback(NotBuilt<ActivityQueryResponse>("QueryPlenkoActivity"));
}

}  // namespace ombrel
