// The REST cloud store's approval operations against the fake service over loopback HTTPS, through
// the whole HTTP stack the cloud-store factory builds: an approval's life from its creation to a
// decision, its history and the item's approvals read back over several pages, and the changes
// the service refuses.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/base/manual_task_executor_for_test.h"
#include "client/plenko_api/curl_test_support_for_test.h"
#include "client/plenko_api/plenko_v2_cloud_store/plenko_v2_cloud_store_impl.h"
#include "dataservice/proto/approval.pb.h"
#include "fs/cloud/plenko_v2_cloud_store_factory.h"
#include "fs/core/fake_credential.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/condition_wait_for_test.h"
#include "testing/fake_plenko_service/fake_plenko_service_for_test.h"

namespace ombrel {
namespace {

using ::testing::ElementsAre;

// Which kinds of event an approval event carries, as one word each.
std::string EventKinds(const plenko::ds::ApprovalEvent& event) {
  std::string kinds;
  if (event.has_create_event()) kinds += "create ";
  if (event.has_comment_event()) kinds += "comment ";
  if (event.has_reviewer_change_event()) kinds += "reviewers ";
  if (event.has_due_time_change_event()) kinds += "due ";
  if (event.has_decision_event()) kinds += "decision ";
  if (event.has_complete_event()) kinds += "complete ";
  if (!kinds.empty()) kinds.pop_back();
  return kinds;
}

class ApprovalsOverFakeServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_id_ = fake_.SeedFile("report.txt", "draft");
    PlenkoV2CloudStoreFactory factory([] { return true; }, &api_options_, &client_factory_,
                                      executor_.get(), nullptr,
                                      [](const PlenkoApiOptions*, HttpClientFactory*,
                                         std::shared_ptr<Credential>, Tracer*) { return nullptr; });
    store_ = std::dynamic_pointer_cast<PlenkoV2CloudStoreImpl>(factory.CreatePlenkoV2CloudStore(
        std::make_shared<FakeCredential>(fake_.service().access_token()), nullptr, nullptr));
    ASSERT_NE(store_, nullptr);
    plenko::ds::Status status = plenko::ds::GENERIC_ERROR;
    store_->Initialize(options::InitializeOptions(), {}, false, nullptr, nullptr, nullptr,
                       executor_, nullptr,
                       [&status](plenko::ds::Status answer) { status = answer; });
    ASSERT_EQ(status, plenko::ds::SUCCESS);
  }

  void TearDown() override {
    if (store_ != nullptr) store_->Shutdown();
    executor_->RunUntilIdle();
  }

  // Runs the store's thread until `done` holds; false when it does not within the deadline.
  bool RunUntil(const std::function<bool()>& done) {
    return PollUntil([&] {
      executor_->RunUntilIdle();
      return done();
    });
  }

  // Sends one change made by `send` and waits for its answer.
  template <typename Request>
  plenko::ds::MutateApprovalResponse Change(
      void (PlenkoV2CloudStoreImpl::*send)(const Request&,
                                           CloudDataSource::ApprovalMutationCallback),
      Request request) {
    std::optional<plenko::ds::MutateApprovalResponse> answer;
    if (request.item_id().empty()) request.set_item_id(file_id_);
    ((*store_).*send)(request, [&answer](const plenko::ds::MutateApprovalResponse& response) {
      answer = response;
    });
    EXPECT_TRUE(RunUntil([&] { return answer.has_value(); }));
    return answer.value_or(plenko::ds::MutateApprovalResponse());
  }

  // A new approval of the seeded file with reviewers "a@example.com" and "b@example.com".
  plenko::ds::MutateApprovalResponse Create(std::optional<int64_t> due_time_millis = {}) {
    plenko::ds::CreateApprovalRequest request;
    request.add_reviewer_email_address("a@example.com");
    request.add_reviewer_email_address("b@example.com");
    request.set_comment("please review");
    if (due_time_millis) request.set_due_time_millis(*due_time_millis);
    return Change(&PlenkoV2CloudStoreImpl::CreateApproval, request);
  }

  template <typename Response, typename Request>
  std::unique_ptr<Response> List(
      void (PlenkoV2CloudStoreImpl::*list)(const Request&,
                                           std::function<void(std::unique_ptr<Response>)>),
      const Request& request) {
    std::unique_ptr<Response> answer;
    ((*store_).*list)(
        request, [&answer](std::unique_ptr<Response> response) { answer = std::move(response); });
    EXPECT_TRUE(RunUntil([&] { return answer != nullptr; }));
    return answer;
  }

  testing::FakePlenkoServiceForTest fake_;
  PlenkoApiOptions api_options_ = fake_.Options();
  std::shared_ptr<ManualTaskExecutor> executor_ = std::make_shared<ManualTaskExecutor>();
  FakeBandwidthThrottler throttler_;
  CurlHttpClientFactory client_factory_{absl::Seconds(600),
                                        false,
                                        api_options_,
                                        executor_.get(),
                                        &throttler_,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
  std::string file_id_;
  std::shared_ptr<PlenkoV2CloudStoreImpl> store_;
};

TEST_F(ApprovalsOverFakeServiceTest, ApprovalLifeIsRecordedInItsHistory) {
  const plenko::ds::MutateApprovalResponse created = Create(1700000000250);
  ASSERT_EQ(created.status(), plenko::ds::SUCCESS) << created.error_message();
  const std::string approval_id = created.approval().id();
  EXPECT_EQ(created.approval().status(), plenko::ds::Approval::IN_PROGRESS);
  EXPECT_EQ(created.approval().due_time_millis(), 1700000000250);
  EXPECT_EQ(created.approval().reviewer_decision_size(), 2);

  plenko::ds::CommentApprovalRequest comment;
  comment.set_approval_id(approval_id);
  comment.set_comment("looking");
  EXPECT_EQ(Change(&PlenkoV2CloudStoreImpl::CommentApproval, comment).status(),
            plenko::ds::SUCCESS);
  plenko::ds::ChangeApprovalReviewersRequest reviewers;
  reviewers.set_approval_id(approval_id);
  plenko::ds::ReviewerReassignment* swap = reviewers.add_reviewer_reassignment();
  swap->set_reviewer_email_address_to_remove("b@example.com");
  swap->set_reviewer_email_address_to_add("c@example.com");
  EXPECT_EQ(Change(&PlenkoV2CloudStoreImpl::ChangeApprovalReviewers, reviewers).status(),
            plenko::ds::SUCCESS);
  plenko::ds::SetApprovalDueTimeRequest due;
  due.set_approval_id(approval_id);
  due.set_due_time_millis(0);
  EXPECT_EQ(Change(&PlenkoV2CloudStoreImpl::SetApprovalDueTime, due).approval().due_time_millis(),
            0);
  plenko::ds::RecordApprovalDecisionRequest decision;
  decision.set_approval_id(approval_id);
  decision.set_decision(plenko::ds::ReviewerDecision::APPROVED);
  const plenko::ds::MutateApprovalResponse decided =
      Change(&PlenkoV2CloudStoreImpl::RecordApprovalDecision, decision);
  EXPECT_EQ(decided.status(), plenko::ds::SUCCESS);
  EXPECT_EQ(decided.approval().status(), plenko::ds::Approval::APPROVED);

  plenko::ds::ApprovalEventQueryRequest events_request;
  events_request.set_item_id(file_id_);
  events_request.set_approval_id(approval_id);
  std::unique_ptr<plenko::ds::ApprovalEventQueryResponse> events =
      List(&PlenkoV2CloudStoreImpl::ListApprovalEvents, events_request);
  ASSERT_NE(events, nullptr);
  EXPECT_EQ(events->status(), plenko::ds::SUCCESS) << events->error_message();
  std::vector<std::string> kinds;
  for (const plenko::ds::ApprovalEvent& event : events->approval_event()) {
    kinds.push_back(EventKinds(event));
  }
  // Five events come in three pages of the fake's two.
  EXPECT_THAT(kinds, ElementsAre("create", "comment", "reviewers", "due", "decision"));
  ASSERT_EQ(events->approval_event_size(), 5);
  EXPECT_EQ(events->approval_event(0).create_event().due_time_millis(), 1700000000250);
  EXPECT_EQ(
      events->approval_event(2).reviewer_change_event().reassigned_reviewers(0).added_reviewer_id(),
      "c@example.com");
}

TEST_F(ApprovalsOverFakeServiceTest, ItemApprovalsAreListedOverPages) {
  std::vector<std::string> created;
  for (int i = 0; i < 3; ++i) created.push_back(Create().approval().id());
  plenko::ds::ApprovalQueryRequest request;
  request.set_item_id(file_id_);
  std::unique_ptr<plenko::ds::ApprovalQueryResponse> response =
      List(&PlenkoV2CloudStoreImpl::ListApprovals, request);
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(response->status(), plenko::ds::SUCCESS) << response->error_message();
  std::vector<std::string> listed;
  for (const plenko::ds::Approval& approval : response->approval()) listed.push_back(approval.id());
  EXPECT_EQ(listed, created);
}

// The service's refusals come back with its message and leave the approval as it was; the changes
// run in order on one approval.
TEST_F(ApprovalsOverFakeServiceTest, RefusedChangesKeepTheApproval) {
  const plenko::ds::MutateApprovalResponse created = Create(1000);
  ASSERT_EQ(created.status(), plenko::ds::SUCCESS) << created.error_message();
  const std::string approval_id = created.approval().id();
  plenko::ds::CancelApprovalRequest cancel;
  cancel.set_approval_id(approval_id);

  struct Case {
    std::string name;
    std::function<plenko::ds::MutateApprovalResponse()> change;
    plenko::ds::Status status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"negative due time is not sent as a date",
       [&] {
         plenko::ds::SetApprovalDueTimeRequest due;
         due.set_approval_id(approval_id);
         due.set_due_time_millis(-1);
         return Change(&PlenkoV2CloudStoreImpl::SetApprovalDueTime, due);
       },
       plenko::ds::INVALID_ARGUMENT, "Missing dueDate"},
      {"approval that does not exist",
       [&] {
         plenko::ds::CommentApprovalRequest comment;
         comment.set_approval_id("missing");
         comment.set_comment("hello");
         return Change(&PlenkoV2CloudStoreImpl::CommentApproval, comment);
       },
       plenko::ds::UNAVAILABLE_RESOURCE, "Approval not found: missing"},
      {"cancel without comment sends an empty object",
       [&] { return Change(&PlenkoV2CloudStoreImpl::CancelApproval, cancel); }, plenko::ds::SUCCESS,
       ""},
      {"cancel of a cancelled approval",
       [&] { return Change(&PlenkoV2CloudStoreImpl::CancelApproval, cancel); },
       plenko::ds::INVALID_ARGUMENT, "Approval is not in progress"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const plenko::ds::MutateApprovalResponse response = test.change();
    EXPECT_EQ(response.status(), test.status);
    EXPECT_EQ(response.error_message(), test.message);
    EXPECT_EQ(response.has_approval(), test.status == plenko::ds::SUCCESS);
  }
  const std::optional<Json::Value> held = fake_.service().GetApproval(file_id_, approval_id);
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ((*held)["status"], "cancelled");
  EXPECT_EQ((*held)["dueDate"], "1970-01-01T00:00:01.000Z");
}

}  // namespace
}  // namespace ombrel
