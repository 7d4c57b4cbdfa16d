// Contract and wire tests of the approval schema: records and events, the three queries (with the
// map answer of the lookup by ids) and the mutations.

#include <string>

#include <gtest/gtest.h>

#include "dataservice/proto/approval.pb.h"
#include "dataservice/proto/schema_contract_testing.h"

namespace plenko::ds {
namespace {

using schema_testing::DescribeFile;
using schema_testing::DeterministicWireHex;
using schema_testing::ExpectContracts;
using schema_testing::ExpectRoundTrips;
using schema_testing::ParseHex;
using schema_testing::WireHex;

TEST(ApprovalSchemaTest, DescriptorContract) {
  EXPECT_EQ(DescribeFile(*Approval::descriptor()->file()), R"(package plenko.ds
import dataservice/proto/dataservice_request_descriptor.proto
import dataservice/proto/status.proto
import apps/jspb/jspb.proto
messages: Approval ReviewerDecision ReviewerDecisionCapabilities ApprovalCapabilities ApprovalEvent ReassignedReviewers ApprovalQueryRequest ApprovalQueryResponse ApprovalFindByIdsRequest ApprovalFindByIdsResponse ApprovalEventQueryRequest ApprovalEventQueryResponse CreateApprovalRequest CancelApprovalRequest CommentApprovalRequest ApproveApprovalRequest DeclineApprovalRequest RecordApprovalDecisionRequest SetApprovalDueTimeRequest ReviewerReassignment ChangeApprovalReviewersRequest MutateApprovalResponse
enums:
)");
  ExpectContracts({
      {Approval::descriptor(),
       R"(enum Status: STATUS_UNSPECIFIED=0 IN_PROGRESS=1 APPROVED=2 CANCELLED=3 DECLINED=4
1 id optional string
2 initiator_id optional string
3 reviewer_decision repeated plenko.ds.ReviewerDecision
4 capabilities optional plenko.ds.ApprovalCapabilities
5 revision_id optional string
6 latest optional bool
7 status optional plenko.ds.Approval.Status
8 create_time_millis optional int64
9 modify_time_millis optional int64
10 complete_time_millis optional int64
11 due_time_millis optional int64
)"},
      {ReviewerDecision::descriptor(),
       R"(enum Decision: DECISION_UNSPECIFIED=0 NO_DECISION=1 APPROVED=2 DECLINED=3
1 reviewer_id optional string
2 decision optional plenko.ds.ReviewerDecision.Decision
3 capabilities optional plenko.ds.ReviewerDecisionCapabilities
)"},
      {ReviewerDecisionCapabilities::descriptor(),
       R"(1 can_reassign optional bool
)"},
      {ApprovalCapabilities::descriptor(),
       R"(1 can_cancel optional bool
2 can_comment optional bool
3 can_review optional bool
4 can_add_reviewers optional bool
5 can_modify_due_date optional bool
)"},
      {ApprovalEvent::descriptor(),
       R"(1 id optional string
2 creator_id optional string
3 create_time_millis optional int64
4 decision_event optional plenko.ds.ApprovalEvent.DecisionEvent
5 comment_event optional plenko.ds.ApprovalEvent.CommentEvent
6 create_event optional plenko.ds.ApprovalEvent.CreateEvent
7 complete_event optional plenko.ds.ApprovalEvent.CompleteEvent
8 due_time_change_event optional plenko.ds.ApprovalEvent.DueTimeChangeEvent
9 reviewer_change_event optional plenko.ds.ApprovalEvent.ReviewerChangeEvent
)"},
      {ApprovalEvent_DecisionEvent::descriptor(),
       R"(1 reviewer_decision optional plenko.ds.ReviewerDecision
2 comment optional string
)"},
      {ApprovalEvent_CommentEvent::descriptor(),
       R"(1 comment optional string
)"},
      {ApprovalEvent_CreateEvent::descriptor(),
       R"(1 comment optional string
2 due_time_millis optional int64
3 reviewer_ids repeated string
)"},
      {ApprovalEvent_CompleteEvent::descriptor(),
       R"(1 status optional plenko.ds.Approval.Status
2 comment optional string
)"},
      {ApprovalEvent_DueTimeChangeEvent::descriptor(),
       R"(1 due_time_millis optional int64
2 prior_due_time_millis optional int64
)"},
      {ApprovalEvent_ReviewerChangeEvent::descriptor(),
       R"(1 added_reviewer_ids repeated string
2 reassigned_reviewers repeated plenko.ds.ReassignedReviewers
3 comment optional string
)"},
      {ReassignedReviewers::descriptor(),
       R"(1 removed_reviewer_id optional string
2 added_reviewer_id optional string
)"},
      {ApprovalQueryRequest::descriptor(),
       R"(1 item_id optional string
2 request_descriptor optional plenko.ds.DataserviceRequestDescriptor
3 item_stable_id optional int64
)"},
      {ApprovalQueryResponse::descriptor(),
       R"(1 status optional plenko.ds.Status
2 approval repeated plenko.ds.Approval
3 error_message optional string
)"},
      {ApprovalFindByIdsRequest::descriptor(),
       R"(1 item_id optional string
2 approval_id repeated string
3 request_descriptor optional plenko.ds.DataserviceRequestDescriptor
4 item_stable_id optional int64
)"},
      {ApprovalFindByIdsResponse::descriptor(),
       R"(1 status optional plenko.ds.Status
2 approval repeated plenko.ds.ApprovalFindByIdsResponse.ApprovalEntry
3 error_message optional string
)"},
      {ApprovalEventQueryRequest::descriptor(),
       R"(1 item_id optional string
2 approval_id optional string
3 request_descriptor optional plenko.ds.DataserviceRequestDescriptor
4 item_stable_id optional int64
)"},
      {ApprovalEventQueryResponse::descriptor(),
       R"(1 status optional plenko.ds.Status
2 approval_event repeated plenko.ds.ApprovalEvent
3 error_message optional string
)"},
      {CreateApprovalRequest::descriptor(),
       R"(1 item_id optional string
2 request_descriptor optional plenko.ds.DataserviceRequestDescriptor
3 item_stable_id optional int64
4 reviewer_id repeated string deprecated
7 reviewer_email_address repeated string
5 comment optional string
6 due_time_millis optional int64
)"},
      {CancelApprovalRequest::descriptor(),
       R"(1 item_id optional string
2 approval_id optional string
3 request_descriptor optional plenko.ds.DataserviceRequestDescriptor
4 item_stable_id optional int64
5 comment optional string
)"},
      {CommentApprovalRequest::descriptor(),
       R"(1 item_id optional string
2 approval_id optional string
3 request_descriptor optional plenko.ds.DataserviceRequestDescriptor
4 item_stable_id optional int64
5 comment optional string
)"},
      {ApproveApprovalRequest::descriptor(),
       R"(1 item_id optional string
2 approval_id optional string
3 request_descriptor optional plenko.ds.DataserviceRequestDescriptor
4 item_stable_id optional int64
5 comment optional string
)"},
      {DeclineApprovalRequest::descriptor(),
       R"(1 item_id optional string
2 approval_id optional string
3 request_descriptor optional plenko.ds.DataserviceRequestDescriptor
4 item_stable_id optional int64
5 comment optional string
)"},
      {RecordApprovalDecisionRequest::descriptor(),
       R"(1 item_id optional string
2 approval_id optional string
3 request_descriptor optional plenko.ds.DataserviceRequestDescriptor
4 item_stable_id optional int64
5 decision optional plenko.ds.ReviewerDecision.Decision
6 comment optional string
)"},
      {SetApprovalDueTimeRequest::descriptor(),
       R"(1 item_id optional string
2 approval_id optional string
3 request_descriptor optional plenko.ds.DataserviceRequestDescriptor
4 item_stable_id optional int64
5 due_time_millis optional int64
)"},
      {ReviewerReassignment::descriptor(),
       R"(1 reviewer_email_address_to_remove optional string
2 reviewer_email_address_to_add optional string
)"},
      {ChangeApprovalReviewersRequest::descriptor(),
       R"(1 item_id optional string
2 approval_id optional string
3 request_descriptor optional plenko.ds.DataserviceRequestDescriptor
4 item_stable_id optional int64
5 reviewer_email_addresses_to_add repeated string
6 reviewer_reassignment repeated plenko.ds.ReviewerReassignment
7 comment optional string
)"},
      {MutateApprovalResponse::descriptor(),
       R"(1 status optional plenko.ds.Status
2 approval optional plenko.ds.Approval
3 error_message optional string
4 error_reason optional string
)"},
  });
}

TEST(ApprovalSchemaTest, DeprecatedRequestsAreMarked) {
  EXPECT_TRUE(ApproveApprovalRequest::descriptor()->options().deprecated());
  EXPECT_TRUE(DeclineApprovalRequest::descriptor()->options().deprecated());
  EXPECT_FALSE(CancelApprovalRequest::descriptor()->options().deprecated());
}

// Approval.Status (also the item's approval summaries) and ReviewerDecision.Decision are separate
// enumerations: DECLINED is 4 in one and 3 in the other.
TEST(ApprovalSchemaTest, StatusAndDecisionNumbersDiffer) {
  EXPECT_EQ(Approval::DECLINED, 4);
  EXPECT_EQ(ReviewerDecision::DECLINED, 3);
  EXPECT_TRUE(Approval_Status_IsValid(4));
  EXPECT_FALSE(ReviewerDecision_Decision_IsValid(4));

  Approval approval;
  ApprovalEvent_CompleteEvent complete;
  ReviewerDecision decision;
  RecordApprovalDecisionRequest record;
  MutateApprovalResponse response;
  ExpectRoundTrips({
      {"approval status 5", &approval, "38 05 0A 01 61", "0A 01 61 38 05"},
      {"complete status -1", &complete, "08 FF FF FF FF FF FF FF FF FF 01",
       "08 FF FF FF FF FF FF FF FF FF 01"},
      {"reviewer decision 4", &decision, "10 04", "10 04"},
      {"record decision 4", &record, "28 04 12 01 61", "12 01 61 28 04"},
      {"mutate status 256", &response, "08 80 02", "08 80 02"},
  });
  // No message of the file has a required field.
  EXPECT_TRUE(record.IsInitialized());
  EXPECT_TRUE(response.IsInitialized());
  EXPECT_EQ(approval.status(), Approval::STATUS_UNSPECIFIED);
  EXPECT_FALSE(complete.has_status());
  EXPECT_EQ(decision.decision(), ReviewerDecision::DECISION_UNSPECIFIED);
  EXPECT_FALSE(record.has_decision());
  EXPECT_EQ(response.status(), SUCCESS);
  EXPECT_FALSE(response.has_status());
}

TEST(ApprovalSchemaTest, CreateRequestWritesFieldsInNumberOrder) {
  CreateApprovalRequest request;
  request.add_reviewer_email_address("e");
  request.set_due_time_millis(-1);
  request.set_comment("c");
  request.set_item_stable_id(2);
  EXPECT_EQ(WireHex(request), "18 02 2A 01 63 30 FF FF FF FF FF FF FF FF FF 01 3A 01 65");
}

TEST(ApprovalSchemaTest, EventPartsAreIndependent) {
  ApprovalEvent event;
  event.mutable_decision_event()->mutable_reviewer_decision()->set_decision(ReviewerDecision::APPROVED);
  event.mutable_comment_event()->set_comment("x");
  const std::string hex = WireHex(event);
  EXPECT_EQ(hex, "22 04 0A 02 10 02 2A 03 0A 01 78");
  ApprovalEvent parsed;
  ASSERT_TRUE(ParseHex(hex, &parsed));
  EXPECT_TRUE(parsed.has_decision_event());
  EXPECT_TRUE(parsed.has_comment_event());
}

// Map entries: key 1, value 2. A repeated key keeps the later value whole; an entry without key
// files its value under "".
TEST(ApprovalSchemaTest, FindByIdsMapEntries) {
  ApprovalFindByIdsResponse response;
  ASSERT_TRUE(ParseHex(
      "12 0A 0A 01 61 12 05 0A 01 61 30 01"  // "a" -> {id "a", latest}
      " 12 08 0A 01 61 12 03 12 01 69"       // "a" -> {initiator_id "i"}
      " 12 04 12 02 30 01",                  // no key -> {latest}
      &response));
  ASSERT_EQ(response.approval_size(), 2);
  const Approval& a = response.approval().at("a");
  EXPECT_FALSE(a.has_id());
  EXPECT_FALSE(a.has_latest());
  EXPECT_EQ(a.initiator_id(), "i");
  EXPECT_TRUE(response.approval().at("").latest());

  // A value that fails to parse fails the whole message.
  ApprovalFindByIdsResponse broken;
  EXPECT_FALSE(ParseHex("12 06 0A 01 62 12 01 0A", &broken));
}

TEST(ApprovalSchemaTest, FindByIdsDeterministicOrderAndMergeReplacesValues) {
  ApprovalFindByIdsResponse response;
  (*response.mutable_approval())["ab"].set_latest(true);
  (*response.mutable_approval())["a"].set_id("x");
  (*response.mutable_approval())["b"];
  EXPECT_EQ(DeterministicWireHex(response),
            "12 08 0A 01 61 12 03 0A 01 78"  // "a"
            " 12 08 0A 02 61 62 12 02 30 01"  // "ab"
            " 12 05 0A 01 62 12 00");        // "b"

  ApprovalFindByIdsResponse source;
  (*source.mutable_approval())["a"].set_revision_id("r");
  response.MergeFrom(source);
  EXPECT_FALSE(response.approval().at("a").has_id());
  EXPECT_EQ(response.approval().at("a").revision_id(), "r");
  EXPECT_TRUE(response.approval().at("ab").latest());
}

}  // namespace
}  // namespace plenko::ds
