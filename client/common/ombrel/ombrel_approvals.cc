// Approval workflows of an item: the library keeps none of their data. Each request is checked,
// its item's stable id is turned into the item's cloud id, and the service answers it unchanged.

#include <utility>

#include "client/common/ombrel/ombrel_impl.h"

namespace ombrel {
namespace {

plenko::ds::MutateApprovalResponse UnsupportedApprovalChange() {
  plenko::ds::MutateApprovalResponse response;
  response.set_status(plenko::ds::UNSUPPORTED);
  return response;
}

}  // namespace

void OmbrelImpl::ListApprovals(
    const plenko::ds::ApprovalQueryRequest& request,
    std::function<void(std::unique_ptr<plenko::ds::ApprovalQueryResponse>)> callback) {
  CallCloudStoreWithItemId(request, std::move(callback), &CloudDataSource::ListApprovals);
}

void OmbrelImpl::ListApprovalsByIds(
    const plenko::ds::ApprovalFindByIdsRequest& request,
    std::function<void(std::unique_ptr<plenko::ds::ApprovalFindByIdsResponse>)> callback) {
  CallCloudStoreWithItemId(request, std::move(callback), &CloudDataSource::ListApprovalsByIds);
}

void OmbrelImpl::ListApprovalEvents(
    const plenko::ds::ApprovalEventQueryRequest& request,
    std::function<void(std::unique_ptr<plenko::ds::ApprovalEventQueryResponse>)> callback) {
  CallCloudStoreWithItemId(request, std::move(callback), &CloudDataSource::ListApprovalEvents);
}

// The changes check their own fields before anything else, the start-up check included.
void OmbrelImpl::CreateApproval(const plenko::ds::CreateApprovalRequest& request,
                                ApprovalMutationCallback callback) {
  // Exactly one way of naming the reviewers. The ids are superseded in the schema, but a request
  // that still names reviewers by id must be told it cannot also name them by address.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  const bool named_by_id = request.reviewer_id_size() > 0;
#pragma GCC diagnostic pop
  if (named_by_id == (request.reviewer_email_address_size() > 0)) {
    return callback(UnsupportedApprovalChange());
  }
  CallCloudStoreWithItemId(request, std::move(callback), &CloudDataSource::CreateApproval);
}

void OmbrelImpl::CancelApproval(const plenko::ds::CancelApprovalRequest& request,
                                ApprovalMutationCallback callback) {
  if (!request.has_approval_id()) return callback(UnsupportedApprovalChange());
  CallCloudStoreWithItemId(request, std::move(callback), &CloudDataSource::CancelApproval);
}

void OmbrelImpl::CommentApproval(const plenko::ds::CommentApprovalRequest& request,
                                 ApprovalMutationCallback callback) {
  if (!request.has_approval_id() || !request.has_comment()) {
    return callback(UnsupportedApprovalChange());
  }
  CallCloudStoreWithItemId(request, std::move(callback), &CloudDataSource::CommentApproval);
}

void OmbrelImpl::RecordApprovalDecision(const plenko::ds::RecordApprovalDecisionRequest& request,
                                        ApprovalMutationCallback callback) {
  if (!request.has_approval_id() || !request.has_decision()) {
    return callback(UnsupportedApprovalChange());
  }
  CallCloudStoreWithItemId(request, std::move(callback), &CloudDataSource::RecordApprovalDecision);
}

void OmbrelImpl::SetApprovalDueTime(const plenko::ds::SetApprovalDueTimeRequest& request,
                                    ApprovalMutationCallback callback) {
  if (!request.has_approval_id()) return callback(UnsupportedApprovalChange());
  CallCloudStoreWithItemId(request, std::move(callback), &CloudDataSource::SetApprovalDueTime);
}

void OmbrelImpl::ChangeApprovalReviewers(const plenko::ds::ChangeApprovalReviewersRequest& request,
                                         ApprovalMutationCallback callback) {
  if (!request.has_approval_id()) return callback(UnsupportedApprovalChange());
  CallCloudStoreWithItemId(request, std::move(callback), &CloudDataSource::ChangeApprovalReviewers);
}

}  // namespace ombrel
