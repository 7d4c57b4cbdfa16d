#include "client/plenko_api/plenko_util_approval.h"

#include <memory>
#include <sstream>
#include <string>

#include "client/common/text_proto_for_test.h"
#include "google/protobuf/util/message_differencer.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

// The resource T of `json`, owning its value.
template <typename T>
std::unique_ptr<T> ParsedResource(const std::string& json) {
  std::unique_ptr<T> resource = T::NewCapsule();
  std::istringstream stream(json);
  EXPECT_TRUE(resource->ParseFromStream(&stream).ok()) << json;
  return resource;
}

template <typename M>
void ExpectConverted(const M& actual, const std::string& expected) {
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(actual, ParseTextProto<M>(expected)))
      << actual.ShortDebugString() << "\nwanted: " << expected;
}

TEST(ConvertSpellResponseTest, KeepsCorrectionsThatCarryFragments) {
  auto spell = ParsedResource<zarnok_plenko_api::SpellResponseTemplate>(R"({"spellCorrections":[
      {"other":1},
      {"spellFragments":[
        {"original":"helo","correction":"hello","status":"INCORRECT"},
        {"original":"wrld","status":"SUSPICIOUS"},
        {"original":"is","status":"CORRECT"},
        {"original":"x","status":"odd"},
        {"original":"y","status":null},
        {"correction":"z"}]}]})");
  plenko::ds::SpellResponse response;
  ConvertSpellResponse(*spell, &response);
  ExpectConverted(response, R"(result {
      fragment { original: "helo" correction: "hello" status: INCORRECT }
      fragment { original: "wrld" status: SUSPICIOUS }
      fragment { original: "is" status: CORRECT }
      fragment { original: "x" status: CORRECT }
      fragment { original: "y" status: CORRECT }
      fragment { correction: "z" } })");
}

TEST(ConvertWorkspaceTest, ReadsMembersByTheirRules) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"state":"archived"})", R"(id: "" state: ARCHIVED)"},
      {R"({"id":"w1","state":"frozen"})", R"(id: "w1" state: STATE_UNKNOWN)"},
      {R"({"id":"w2","title":"Plans","state":"active","createdDate":"2020-05-01T10:00:00.750Z",
          "modifiedDate":null})",
       R"(id: "w2" title: "Plans" state: ACTIVE create_time_millis: 1588327200750
          update_time_millis: -1)"},
      // A mistyped member reads as absent would: the id is still always set.
      {R"({"id":7,"title":false})", R"(id: "" title: "")"},
  };
  for (const auto& [json, expected] : cases) {
    plenko::ds::Workspace workspace;
    ConvertWorkspace(*ParsedResource<zarnok_plenko_api::Workspace>(json), &workspace);
    ExpectConverted(workspace, expected);
  }
}

TEST(ConvertWorkspaceTest, CutsLongTitlesAtACharacterBoundary) {
  plenko::ds::Workspace workspace;
  ConvertWorkspace(
      *ParsedResource<zarnok_plenko_api::Workspace>(R"({"title":")" + std::string(5000, 'a') + "\"}"),
      &workspace);
  EXPECT_EQ(workspace.title(), std::string(4000, 'a'));

  // A two-byte character across the 4000th byte is dropped whole.
  const std::string title = std::string(3999, 'a') + "\xC3\xA9" + "tail";
  ConvertWorkspace(*ParsedResource<zarnok_plenko_api::Workspace>(R"({"title":")" + title + "\"}"),
                   &workspace);
  EXPECT_EQ(workspace.title(), std::string(3999, 'a'));
}

TEST(ConvertApprovalTest, ConvertsApprovalWithReviewers) {
  auto approval = ParsedResource<zarnok_plenko_api::Approval>(R"({
      "approvalId":"ap1","initiator":{"displayName":"No id"},
      "reviewerDecisions":[
        {"reviewer":{"id":"u2"},"decision":"declined","capabilities":{"canReassign":true}},
        {"reviewer":{"id":"u3"},"decision":"noDecision"},
        {"decision":"maybe"}],
      "capabilities":{"canCancel":true,"canReview":false,"canModifyDueDate":null},
      "revisionId":"r9","latest":true,"status":"declined",
      "createdDate":"2020-05-01T10:00:00Z","completedDate":"garbage","dueDate":"2020-05-02T00:00:00Z"})");
  plenko::ds::Approval converted;
  ConvertApproval(*approval, &converted);
  ExpectConverted(converted, R"(id: "ap1" initiator_id: ""
      reviewer_decision { reviewer_id: "u2" decision: DECLINED capabilities { can_reassign: true } }
      reviewer_decision { reviewer_id: "u3" decision: NO_DECISION }
      reviewer_decision { decision: DECISION_UNSPECIFIED }
      capabilities { can_cancel: true can_review: false can_modify_due_date: false }
      revision_id: "r9" latest: true status: DECLINED
      create_time_millis: 1588327200000 complete_time_millis: -1
      due_time_millis: 1588377600000)");
  EXPECT_EQ(converted.status(), 4);
  EXPECT_EQ(converted.reviewer_decision(0).decision(), 3);
}

TEST(ConvertApprovalTest, StatusWords) {
  const std::pair<std::string, plenko::ds::Approval::Status> cases[] = {
      {"inProgress", plenko::ds::Approval::IN_PROGRESS},
      {"approved", plenko::ds::Approval::APPROVED},
      {"cancelled", plenko::ds::Approval::CANCELLED},
      {"declined", plenko::ds::Approval::DECLINED},
      {"noDecision", plenko::ds::Approval::STATUS_UNSPECIFIED},
      {"Approved", plenko::ds::Approval::STATUS_UNSPECIFIED},
  };
  for (const auto& [word, status] : cases) {
    plenko::ds::Approval converted;
    ConvertApproval(*ParsedResource<zarnok_plenko_api::Approval>(R"({"status":")" + word + "\"}"),
                    &converted);
    EXPECT_TRUE(converted.has_status()) << word;
    EXPECT_EQ(converted.status(), status) << word;
  }
}

TEST(ConvertApprovalEventTest, FillsEveryEventKindPresent) {
  auto event = ParsedResource<zarnok_plenko_api::ApprovalEvent>(R"({
      "eventId":"e1","creator":{"id":"u1"},"createdDate":"2020-05-01T10:00:00Z",
      "commentEvent":{"commentText":"looks fine"},
      "dueDateChangeEvent":{"dueDate":"2020-05-02T00:00:00Z","priorDueDate":null},
      "decisionEvent":{"reviewerDecision":{"reviewer":{"id":"u2"},"decision":"approved"},
                       "commentText":"ok"},
      "approvalCreateEvent":{"commentText":"please","reviewers":[{"id":"u2"},{"id":"u3"}]},
      "approvalCompleteEvent":{"status":"approved"},
      "reviewerChangeEvent":{"addedReviewers":[{"id":"u4"}],"commentText":"swap",
        "reassignedReviewers":[{"removedReviewer":{"id":"u2"},"addedReviewer":{"id":"u5"}},
                               {"addedReviewer":{"id":"u6"}}]}})");
  plenko::ds::ApprovalEvent converted;
  ConvertApprovalEvent(*event, &converted);
  ExpectConverted(converted, R"(id: "e1" creator_id: "u1" create_time_millis: 1588327200000
      comment_event { comment: "looks fine" }
      due_time_change_event { due_time_millis: 1588377600000 prior_due_time_millis: -1 }
      decision_event { reviewer_decision { reviewer_id: "u2" decision: APPROVED } comment: "ok" }
      create_event { comment: "please" reviewer_ids: "u2" reviewer_ids: "u3" }
      complete_event { status: APPROVED }
      reviewer_change_event { added_reviewer_ids: "u4" comment: "swap"
        reassigned_reviewers { removed_reviewer_id: "u2" added_reviewer_id: "u5" }
        reassigned_reviewers { added_reviewer_id: "u6" } })");

  plenko::ds::ApprovalEvent only_comment;
  ConvertApprovalEvent(
      *ParsedResource<zarnok_plenko_api::ApprovalEvent>(R"({"commentEvent":{}})"), &only_comment);
  ExpectConverted(only_comment, "comment_event {}");
}

TEST(ReviewerDecisionToApiStringTest, OnlyDecisionsTheServiceTakes) {
  EXPECT_EQ(ReviewerDecisionToApiString(plenko::ds::ReviewerDecision::APPROVED), "approved");
  EXPECT_EQ(ReviewerDecisionToApiString(plenko::ds::ReviewerDecision::DECLINED), "declined");
  EXPECT_EQ(ReviewerDecisionToApiString(plenko::ds::ReviewerDecision::NO_DECISION), "");
  EXPECT_EQ(ReviewerDecisionToApiString(plenko::ds::ReviewerDecision::DECISION_UNSPECIFIED), "");
}

}  // namespace
}  // namespace ombrel
