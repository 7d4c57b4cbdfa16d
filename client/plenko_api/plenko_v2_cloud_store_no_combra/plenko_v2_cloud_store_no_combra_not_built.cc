// The operations of the direct-JSON store that are not built yet: each answers UNSUPPORTED at once
// and logs that it is not built, so that callers see a plain failure rather than a silent success.
// Building an operation means deleting its one definition here and defining it in its group's file.
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "client/base/logging.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/plenko_v2_cloud_store_no_combra_impl.h"
#include "client/proto/activity_minimal.pb.h"
#include "dataservice/proto/account.pb.h"
#include "dataservice/proto/app.pb.h"
#include "dataservice/proto/approval.pb.h"
#include "dataservice/proto/change.pb.h"
#include "dataservice/proto/dumpombrel_stats.pb.h"
#include "dataservice/proto/enterprise_metadata.pb.h"
#include "dataservice/proto/mutate.pb.h"
#include "dataservice/proto/query.pb.h"
#include "dataservice/proto/revision.pb.h"
#include "dataservice/proto/suggest.pb.h"
#include "dataservice/proto/user_pref.pb.h"
#include "dataservice/proto/workspace.pb.h"

namespace ombrel {
namespace {

plenko::ds::Status NotBuilt(const char* operation) {
  OMBREL_LOG(ERROR) << operation << ": not built";
  return plenko::ds::UNSUPPORTED;
}

template <typename Response>
Response NotBuiltAnswer(const char* operation) {
  Response answer;
  answer.set_status(NotBuilt(operation));
  return answer;
}

template <typename Response>
std::unique_ptr<Response> NotBuiltOwned(const char* operation) {
  return std::make_unique<Response>(NotBuiltAnswer<Response>(operation));
}

}  // namespace

void PlenkoV2CloudStoreNoCombraImpl::GetAccountSettings(const plenko::ds::ListUserPrefsRequest&, std::function<void(const plenko::ds::ListUserPrefsResponse&)> callback) {
  callback(NotBuiltAnswer<plenko::ds::ListUserPrefsResponse>("GetAccountSettings"));
}

void PlenkoV2CloudStoreNoCombraImpl::GetAccount(const plenko::ds::UserAccountRequest&, std::function<void(const plenko::ds::UserAccountResponse&)> callback) {
  callback(NotBuiltAnswer<plenko::ds::UserAccountResponse>("GetAccount"));
}

void PlenkoV2CloudStoreNoCombraImpl::GetAppList(std::function<void(const plenko::ds::AppSettingsResponse&)> callback) {
  callback(NotBuiltAnswer<plenko::ds::AppSettingsResponse>("GetAppList"));
}

void PlenkoV2CloudStoreNoCombraImpl::GetCategoryMetadata(const plenko::ds::CategoryMetadataRequest&, std::function<void(const plenko::ds::CategoryMetadataResponse&)> callback) {
  callback(NotBuiltAnswer<plenko::ds::CategoryMetadataResponse>("GetCategoryMetadata"));
}

void PlenkoV2CloudStoreNoCombraImpl::PagedQuery(const plenko::ds::ItemQueryWithOptions&, ItemQueryCallback callback) {
  callback(NotBuiltOwned<plenko::ds::ItemQueryResponse>("PagedQuery"));
}

void PlenkoV2CloudStoreNoCombraImpl::GetDumpStats(std::function<void(plenko::ds::Status, plenko::ds::DumpombrelStats)> callback) {
  callback(NotBuilt("GetDumpStats"), plenko::ds::DumpombrelStats());
}

void PlenkoV2CloudStoreNoCombraImpl::ListPlenkos(const plenko::ds::TeamPlenkoQueryRequest&, ItemQueryCallback callback) {
  callback(NotBuiltOwned<plenko::ds::ItemQueryResponse>("ListPlenkos"));
}

void PlenkoV2CloudStoreNoCombraImpl::ListMachineRoots(const plenko::ds::MachineRootQueryRequest&, ItemQueryCallback callback) {
  callback(NotBuiltOwned<plenko::ds::ItemQueryResponse>("ListMachineRoots"));
}

void PlenkoV2CloudStoreNoCombraImpl::ListExternalMediaRoots(const plenko::ds::MachineRootQueryRequest&, ItemQueryCallback callback) {
  callback(NotBuiltOwned<plenko::ds::ItemQueryResponse>("ListExternalMediaRoots"));
}

void PlenkoV2CloudStoreNoCombraImpl::ListArbitrarySyncFolders(const plenko::ds::ArbitrarySyncFolderQueryRequest&, ItemQueryCallback callback) {
  callback(NotBuiltOwned<plenko::ds::ItemQueryResponse>("ListArbitrarySyncFolders"));
}

void PlenkoV2CloudStoreNoCombraImpl::ListWorkspaces(const plenko::ds::WorkspaceQueryRequest&, std::function<void(std::unique_ptr<plenko::ds::WorkspaceQueryResponse>)> callback) {
  callback(NotBuiltOwned<plenko::ds::WorkspaceQueryResponse>("ListWorkspaces"));
}

void PlenkoV2CloudStoreNoCombraImpl::ListWorkspacesByIds(const plenko::ds::WorkspaceFindByIdsRequest&, std::function<void(std::unique_ptr<plenko::ds::WorkspaceFindByIdsResponse>)> callback) {
  callback(NotBuiltOwned<plenko::ds::WorkspaceFindByIdsResponse>("ListWorkspacesByIds"));
}

void PlenkoV2CloudStoreNoCombraImpl::ListApprovals(const plenko::ds::ApprovalQueryRequest&, std::function<void(std::unique_ptr<plenko::ds::ApprovalQueryResponse>)> callback) {
  callback(NotBuiltOwned<plenko::ds::ApprovalQueryResponse>("ListApprovals"));
}

void PlenkoV2CloudStoreNoCombraImpl::ListApprovalsByIds(const plenko::ds::ApprovalFindByIdsRequest&, std::function<void(std::unique_ptr<plenko::ds::ApprovalFindByIdsResponse>)> callback) {
  callback(NotBuiltOwned<plenko::ds::ApprovalFindByIdsResponse>("ListApprovalsByIds"));
}

void PlenkoV2CloudStoreNoCombraImpl::ListApprovalEvents(const plenko::ds::ApprovalEventQueryRequest&, std::function<void(std::unique_ptr<plenko::ds::ApprovalEventQueryResponse>)> callback) {
  callback(NotBuiltOwned<plenko::ds::ApprovalEventQueryResponse>("ListApprovalEvents"));
}

void PlenkoV2CloudStoreNoCombraImpl::CreateApproval(const plenko::ds::CreateApprovalRequest&, ApprovalMutationCallback callback) {
  callback(NotBuiltAnswer<plenko::ds::MutateApprovalResponse>("CreateApproval"));
}

void PlenkoV2CloudStoreNoCombraImpl::CancelApproval(const plenko::ds::CancelApprovalRequest&, ApprovalMutationCallback callback) {
  callback(NotBuiltAnswer<plenko::ds::MutateApprovalResponse>("CancelApproval"));
}

void PlenkoV2CloudStoreNoCombraImpl::CommentApproval(const plenko::ds::CommentApprovalRequest&, ApprovalMutationCallback callback) {
  callback(NotBuiltAnswer<plenko::ds::MutateApprovalResponse>("CommentApproval"));
}

void PlenkoV2CloudStoreNoCombraImpl::RecordApprovalDecision(const plenko::ds::RecordApprovalDecisionRequest&, ApprovalMutationCallback callback) {
  callback(NotBuiltAnswer<plenko::ds::MutateApprovalResponse>("RecordApprovalDecision"));
}

void PlenkoV2CloudStoreNoCombraImpl::SetApprovalDueTime(const plenko::ds::SetApprovalDueTimeRequest&, ApprovalMutationCallback callback) {
  callback(NotBuiltAnswer<plenko::ds::MutateApprovalResponse>("SetApprovalDueTime"));
}

void PlenkoV2CloudStoreNoCombraImpl::ChangeApprovalReviewers(const plenko::ds::ChangeApprovalReviewersRequest&, ApprovalMutationCallback callback) {
  callback(NotBuiltAnswer<plenko::ds::MutateApprovalResponse>("ChangeApprovalReviewers"));
}

void PlenkoV2CloudStoreNoCombraImpl::MutateWorkspace(const MutateWorkspaceRequest&, std::function<void(const plenko::ds::MutateWorkspaceResponse&)> callback) {
  callback(NotBuiltAnswer<plenko::ds::MutateWorkspaceResponse>("MutateWorkspace"));
}

void PlenkoV2CloudStoreNoCombraImpl::FetchCloudIds(const plenko::ds::GenerateIdsRequest&, std::function<void(std::unique_ptr<plenko::ds::GenerateIdsResponse>)> callback) {
  callback(NotBuiltOwned<plenko::ds::GenerateIdsResponse>("FetchCloudIds"));
}

void PlenkoV2CloudStoreNoCombraImpl::ListRevisions(const plenko::ds::ListRevisionsRequest&, std::function<void(const plenko::ds::ListRevisionsResponse&)> callback) {
  callback(NotBuiltAnswer<plenko::ds::ListRevisionsResponse>("ListRevisions"));
}

void PlenkoV2CloudStoreNoCombraImpl::GetRevision(const plenko::ds::GetRevisionRequest&, std::function<void(const plenko::ds::GetRevisionResponse&)> callback) {
  callback(NotBuiltAnswer<plenko::ds::GetRevisionResponse>("GetRevision"));
}

void PlenkoV2CloudStoreNoCombraImpl::QueryPlenkoActivity(const ActivityQueryRequest&, std::function<void(const ActivityQueryResponse&)> callback) {
  callback(NotBuiltAnswer<ActivityQueryResponse>("QueryPlenkoActivity"));
}

void PlenkoV2CloudStoreNoCombraImpl::DownloadContent(const std::string&, const std::string&, int64_t, int64_t, int64_t, DownloadPriority, ContentCache*, DataCallback, StatusCallback done) {
  done(NotBuilt("DownloadContent"));
}

void PlenkoV2CloudStoreNoCombraImpl::DownloadThumbnail(const plenko::ds::ThumbnailRequest&, DataCallback, StatusCallback done) {
  done(NotBuilt("DownloadThumbnail"));
}

void PlenkoV2CloudStoreNoCombraImpl::GetRootId(std::function<void(plenko::ds::Status, std::string)> callback) {
  callback(NotBuilt("GetRootId"), std::string());
}

void PlenkoV2CloudStoreNoCombraImpl::GetResumableUploadUrl(const plenko::ds::Item&, const MutateItemRequest&, std::function<void(plenko::ds::Status, std::string)> callback) {
  callback(NotBuilt("GetResumableUploadUrl"), std::string());
}

void PlenkoV2CloudStoreNoCombraImpl::GetResumableUploadStatus(const std::string&, std::function<void(plenko::ds::Status, int64_t)> callback) {
  callback(NotBuilt("GetResumableUploadStatus"), 0);
}

void PlenkoV2CloudStoreNoCombraImpl::ResumableUpload(const std::string&, const plenko::ds::Item&, int64_t, int64_t, CacheStream*, ContentCache*, MutateCallback callback) {
  callback(NotBuiltAnswer<plenko::ds::MutateItemResponse>("ResumableUpload"));
}

}  // namespace ombrel
