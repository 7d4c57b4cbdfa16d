#include "client/plenko_api/plenko_util_no_combra/workspaces_and_approvals.h"

#include <string>
#include <vector>

#include "client/plenko_api/plenko_util_no_combra/json_test_util_for_test.h"
#include "gtest/gtest.h"

namespace ombrel::no_combra {
namespace {

struct Case {
  std::string json;
  std::string expected;  // Text form of the message.
};

// Runs `parse` over every case's JSON and compares the result with its expected text.
template <typename M>
void ExpectParses(bool (*parse)(json::Parser*, M*), const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    bool parsed = false;
    const M message =
        ReadJson<M>(c.json, [&](json::Parser* parser, M* out) { parsed = parse(parser, out); });
    EXPECT_TRUE(parsed) << c.json;
    EXPECT_EQ(message.ShortDebugString(), Canonical<M>(c.expected)) << c.json;
  }
}

TEST(ParseWorkspaceTest, ReadsWorkspaceMembers) {
  const std::string long_title = std::string(3999, 'a') + "\xc3\xa9" + "tail";
  ExpectParses<plenko::ds::Workspace>(
      &ParseWorkspace,
      {
          {R"({"id": "w1", "title": "Plans", "createdDate": "2020-01-02T03:04:05.678Z",
               "modifiedDate": "2020-01-02T03:04:05+01:00", "state": "archived"})",
           R"(id: "w1" title: "Plans" create_time_millis: 1577934245678
              update_time_millis: 1577930645000 state: ARCHIVED)"},
          {R"({"state": "active"})", "state: ACTIVE"},
          {R"({"state": "Archived"})", "state: STATE_UNKNOWN"},
          {R"({"state": null})", "state: STATE_UNKNOWN"},
          {R"({"state": 2})", "state: STATE_UNKNOWN"},
          {R"({"id": 5, "createdDate": "2020-01-02 03:04:05Z"})", ""},
          {R"({"title": ")" + long_title + R"("})", "title: \"" + std::string(3999, 'a') + "\""},
          {"[]", ""},
      });
}

TEST(ParseApprovalTest, ReadsApprovalMembers) {
  ExpectParses<plenko::ds::Approval>(
      &ParseApproval,
      {
          {R"({"id": "ap1", "initiatorId": "u1", "revisionId": "r7", "latest": true,
               "status": "inProgress", "dueDate": "2021-03-04T05:06:07.890Z",
               "reviewerDecisions": [{"reviewer": "u2", "decision": "approved"},
                                     {"reviewer": "u3", "decision": "noDecision"}, 4],
               "capabilities": {"canCancel": true, "canComment": "yes", "canReview": false,
                                "canAddReviewers": true, "canModifyDueDate": false}})",
           R"(id: "ap1" initiator_id: "u1"
              reviewer_decision { reviewer_id: "u2" decision: APPROVED }
              reviewer_decision { reviewer_id: "u3" decision: NO_DECISION }
              reviewer_decision { }
              capabilities { can_cancel: true can_review: false can_add_reviewers: true
                             can_modify_due_date: false }
              revision_id: "r7" latest: true status: IN_PROGRESS
              due_time_millis: 1614834367890)"},
          {R"({"status": "Approved"})", "status: STATUS_UNSPECIFIED"},
          {R"({"status": 2})", ""},
          {R"({"status": "cancelled", "capabilities": null})",
           "capabilities { } status: CANCELLED"},
          {R"({"status": "declined", "createdDate": "2020-01-02T03:04:05Z",
               "modifiedDate": "2020-01-02T03:04:06Z", "completedDate": "2020-01-02T03:04:07Z"})",
           R"(status: DECLINED create_time_millis: 1577934245000
              modify_time_millis: 1577934246000 complete_time_millis: 1577934247000)"},
      });
}

TEST(ParseReviewerDecisionTest, ReassignIsFalseUnlessABoolean) {
  ExpectParses<plenko::ds::ReviewerDecision>(
      &ParseReviewerDecision,
      {
          {R"({"capabilities": {"canReassign": "true"}})",
           "capabilities { can_reassign: false }"},
          {R"({"capabilities": {"canReassign": true}})", "capabilities { can_reassign: true }"},
          {R"({"capabilities": {}})", ""},
          {R"({"capabilities": {"canreassign": true}})", ""},
          {R"({"decision": "declined"})", "decision: DECLINED"},
          {R"({"decision": null})", "decision: DECISION_UNSPECIFIED"},
      });
}

TEST(ParseApprovalEventTest, ReadsEveryEventKind) {
  ExpectParses<plenko::ds::ApprovalEvent>(
      &ParseApprovalEvent,
      {
          {R"({"eventId": "e1", "creator": "u1", "createdDate": "2020-01-02T03:04:05.678Z",
               "approvalCompleteEvent": {"status": "declined", "commentText": "no"}})",
           R"(id: "e1" creator_id: "u1" create_time_millis: 1577934245678
              complete_event { status: DECLINED comment: "no" })"},
          {R"({"reviewerChangeEvent": {
                 "addedReviewers": [{"id": "u4"}, {"name": "x"}, {"id": "u5"}],
                 "reassignedReviewers": [{"removedReviewer": "u2", "addedReviewer": "u6"}, 1]}})",
           R"(reviewer_change_event { added_reviewer_ids: "u4" added_reviewer_ids: "u5"
                reassigned_reviewers { removed_reviewer_id: "u2" added_reviewer_id: "u6" }
                reassigned_reviewers { } })"},
          {R"({"commentEvent": {}})", "comment_event { }"},
          {R"({"decisionEvent": {"reviewerDecision": {"reviewer": "u2", "decision": "approved"},
                                 "commentText": "fine"},
               "approvalCreateEvent": {"commentText": "please", "reviewers": ["u2", 3, "u3"],
                                       "dueDate": "2020-01-02T03:04:05Z"},
               "dueDateChangeEvent": {"dueDate": "2020-01-02T03:04:05Z",
                                      "priorDueDate": "2020-01-01T03:04:05Z"}})",
           R"(decision_event { reviewer_decision { reviewer_id: "u2" decision: APPROVED }
                               comment: "fine" }
              create_event { comment: "please" due_time_millis: 1577934245000
                             reviewer_ids: "u2" reviewer_ids: "u3" }
              due_time_change_event { due_time_millis: 1577934245000
                                      prior_due_time_millis: 1577847845000 })"},
          {R"({"decisionEvent": 7})", "decision_event { }"},
      });
}

TEST(ParseRevisionTest, ReadsRevisionMembers) {
  ExpectParses<plenko::ds::Revision>(
      &ParseRevision,
      {
          {R"({"id": "r1", "fileSize": "1048576", "pinned": true, "mimeType": "text/plain",
               "modifiedDate": "2020-01-02T03:04:05.678Z", "originalFilename": "a.txt",
               "downloadUrl": "https://host.test/r1",
               "lastModifyingUser": {"displayName": "Ann"}})",
           R"(id: "r1" modified_date_millis: 1577934245678 pinned: true
              download_url: "https://host.test/r1" original_item_name: "a.txt" file_size: 1048576
              last_modifying_user { type: USER name: "Ann" })"},
          {R"({"fileSize": 1048576, "pinned": "true"})", "file_size: 1048576"},
          {R"({"lastModifyingUser": null})", "last_modifying_user { type: USER }"},
      });
}

TEST(WorkspacesAndApprovalsTest, FailedDocumentFailsEveryEntryAndTouchesNothing) {
  json::Parser parser;
  parser.Parse(R"({"id": )");
  plenko::ds::Workspace workspace;
  plenko::ds::Approval approval;
  plenko::ds::ApprovalEvent event;
  plenko::ds::Revision revision;
  plenko::ds::ReviewerDecision decision;
  EXPECT_FALSE(ParseWorkspace(&parser, &workspace));
  EXPECT_FALSE(ParseApproval(&parser, &approval));
  EXPECT_FALSE(ParseApprovalEvent(&parser, &event));
  EXPECT_FALSE(ParseRevision(&parser, &revision));
  EXPECT_FALSE(ParseReviewerDecision(&parser, &decision));
  EXPECT_EQ(workspace.ByteSizeLong() + approval.ByteSizeLong() + event.ByteSizeLong() +
                revision.ByteSizeLong() + decision.ByteSizeLong(),
            0u);
}

}  // namespace
}  // namespace ombrel::no_combra
