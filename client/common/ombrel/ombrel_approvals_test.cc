// Approval operations: request checks, the item's cloud id, and the service's answer.

#include <memory>
#include <string>
#include <vector>

#include "client/common/ombrel/ombrel_fixture_for_test.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

using plenko::ds::MutateApprovalResponse;
using plenko::ds::Status;
using testing_support::OmbrelImplTest;

class OmbrelApprovalsTest : public OmbrelImplTest {
 protected:
  void StoreItem(const std::string& id, int64_t stable_id) {
    plenko::ds::Item item;
    item.set_id(id);
    item.set_stable_id(stable_id);
    item.set_title(id);
    Put(item);
  }

  template <typename Request, typename Method>
  Status Change(const Request& request, Method method) {
    Status status = plenko::ds::UNKNOWN_STATUS;
    (ombrel_.get()->*method)(request,
                             [&](const MutateApprovalResponse& r) { status = r.status(); });
    executor_.RunUntilIdle();
    return status;
  }
};

// The changes check their own fields before anything else; queries need the start-up first.
TEST_F(OmbrelApprovalsTest, OwnChecksComeBeforeTheStartUpCheck) {
  Create();
  Status listed = plenko::ds::UNKNOWN_STATUS;
  ombrel_->ListApprovals(
      plenko::ds::ApprovalQueryRequest(),
      [&](std::unique_ptr<plenko::ds::ApprovalQueryResponse> r) { listed = r->status(); });
  EXPECT_EQ(listed, plenko::ds::PRECONDITION_FAILED);
  EXPECT_EQ(Change(plenko::ds::CancelApprovalRequest(), &Ombrel::CancelApproval),
            plenko::ds::UNSUPPORTED);
  plenko::ds::CancelApprovalRequest complete;
  complete.set_approval_id("a1");
  complete.set_item_stable_id(5);
  EXPECT_EQ(Change(complete, &Ombrel::CancelApproval), plenko::ds::PRECONDITION_FAILED);
}

TEST_F(OmbrelApprovalsTest, ChangesWithIncompleteFieldsAreRefused) {
  InitializeFully();
  StoreItem("cloud-a", 700);
  auto create = [](std::vector<std::string> ids, std::vector<std::string> emails) {
    plenko::ds::CreateApprovalRequest request;
    request.set_item_stable_id(700);
    // Superseded in the schema, still accepted from older callers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    for (const std::string& id : ids) request.add_reviewer_id(id);
#pragma GCC diagnostic pop
    for (const std::string& email : emails) request.add_reviewer_email_address(email);
    return request;
  };
  EXPECT_EQ(Change(create({"r"}, {"r@example.com"}), &Ombrel::CreateApproval),
            plenko::ds::UNSUPPORTED);
  EXPECT_EQ(Change(create({}, {}), &Ombrel::CreateApproval), plenko::ds::UNSUPPORTED);
  EXPECT_EQ(Change(create({}, {"r@example.com"}), &Ombrel::CreateApproval), plenko::ds::SUCCESS);

  plenko::ds::CommentApprovalRequest comment;
  comment.set_item_stable_id(700);
  comment.set_approval_id("a1");
  EXPECT_EQ(Change(comment, &Ombrel::CommentApproval), plenko::ds::UNSUPPORTED);
  plenko::ds::RecordApprovalDecisionRequest decision;
  decision.set_item_stable_id(700);
  decision.set_approval_id("a1");
  EXPECT_EQ(Change(decision, &Ombrel::RecordApprovalDecision), plenko::ds::UNSUPPORTED);
  plenko::ds::SetApprovalDueTimeRequest due;
  due.set_item_stable_id(700);
  due.set_approval_id("a1");
  EXPECT_EQ(Change(due, &Ombrel::SetApprovalDueTime), plenko::ds::SUCCESS);
  plenko::ds::ChangeApprovalReviewersRequest no_stable_id;
  no_stable_id.set_approval_id("a1");
  EXPECT_EQ(Change(no_stable_id, &Ombrel::ChangeApprovalReviewers), plenko::ds::UNSUPPORTED);

  EXPECT_EQ(cloud_->create_approval.call_count(), 1u);
  EXPECT_EQ(cloud_->comment_approval.call_count(), 0u);
  EXPECT_EQ(cloud_->record_approval_decision.call_count(), 0u);
  EXPECT_EQ(cloud_->set_approval_due_time.call_count(), 1u);
}

// The caller's item id is replaced by the one the store maps the stable id to.
TEST_F(OmbrelApprovalsTest, RequestsReachTheServiceWithTheMappedItemId) {
  InitializeFully();
  StoreItem("cloud-a", 700);
  plenko::ds::ApprovalFindByIdsRequest request;
  request.set_item_stable_id(700);
  request.set_item_id("stale");
  cloud_->list_approvals_by_ids.PushStatus(plenko::ds::TEMPORARILY_UNAVAILABLE);
  Status status = plenko::ds::UNKNOWN_STATUS;
  ombrel_->ListApprovalsByIds(
      request,
      [&](std::unique_ptr<plenko::ds::ApprovalFindByIdsResponse> r) { status = r->status(); });
  executor_.RunUntilIdle();
  EXPECT_EQ(status, plenko::ds::TEMPORARILY_UNAVAILABLE);
  ASSERT_EQ(cloud_->list_approvals_by_ids.call_count(), 1u);
  EXPECT_EQ(cloud_->list_approvals_by_ids.requests()[0].item_id(), "cloud-a");
}

// An item the service does not know (a local id, or no id at all) is not asked about: an empty
// or local id would name no item, or the wrong one.
TEST_F(OmbrelApprovalsTest, ItemsWithoutACloudIdAreNotSentToTheService) {
  InitializeFully();
  StoreItem("local-801", 801);
  for (int64_t stable_id : {801, 999}) {
    plenko::ds::ApprovalEventQueryRequest request;
    request.set_item_stable_id(stable_id);
    Status status = plenko::ds::UNKNOWN_STATUS;
    ombrel_->ListApprovalEvents(
        request,
        [&](std::unique_ptr<plenko::ds::ApprovalEventQueryResponse> r) { status = r->status(); });
    executor_.RunUntilIdle();
    EXPECT_EQ(status, plenko::ds::UNAVAILABLE_RESOURCE) << stable_id;
  }
  EXPECT_EQ(cloud_->list_approval_events.call_count(), 0u);
}

}  // namespace
}  // namespace ombrel
