// The direct-JSON store's approval operations: listing pages, named approvals through one batch,
// the bodies of the six mutations, their shared answer, and ids that name no resource.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/common/text_proto_for_test.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/store_fixture_for_test.h"
#include "dataservice/proto/approval.pb.h"
#include "gtest/gtest.h"

namespace ombrel::no_combra {
namespace {

using plenko::ds::MutateApprovalResponse;

class ApprovalsTest : public StoreFixture {
 protected:
  void SetUp() override {
    init_options_.set_feature_label("desk");
    MakeInitializedStore();
  }

  template <typename Response, typename Request, typename Call>
  std::shared_ptr<std::optional<Response>> Run(Call call, const std::string& request) {
    auto answer = std::make_shared<std::optional<Response>>();
    call(ParseTextProto<Request>(request),
         [answer](std::unique_ptr<Response> r) { *answer = *r; });
    return answer;
  }

  auto ListApprovals(const std::string& request) {
    return Run<plenko::ds::ApprovalQueryResponse, plenko::ds::ApprovalQueryRequest>(
        [&](const auto& r, auto cb) { store_->ListApprovals(r, std::move(cb)); }, request);
  }
  auto ListEvents(const std::string& request) {
    return Run<plenko::ds::ApprovalEventQueryResponse, plenko::ds::ApprovalEventQueryRequest>(
        [&](const auto& r, auto cb) { store_->ListApprovalEvents(r, std::move(cb)); }, request);
  }
  auto FindApprovals(const std::string& request) {
    return Run<plenko::ds::ApprovalFindByIdsResponse, plenko::ds::ApprovalFindByIdsRequest>(
        [&](const auto& r, auto cb) { store_->ListApprovalsByIds(r, std::move(cb)); }, request);
  }
};

TEST_F(ApprovalsTest, ListingsPutThePageTokenBeforeTheDescriptorAndKeepEarlierPages) {
  auto approvals = ListApprovals("item_id: 'f 1' request_descriptor { retry_count: 3 }");
  EXPECT_EQ(exchanges()[0].context.url,
            "https://api.test/plenko/v2/files/f%201/approvals?retryCount=3&featureLabel=desk");
  client().Respond(0, Reply(200, R"({"nextPageToken": "p2", "items": [{"id": "a1"}, 4]})"));
  EXPECT_EQ(exchanges()[1].context.url,
            "https://api.test/plenko/v2/files/f%201/approvals?pageToken=p2&retryCount=3&"
            "featureLabel=desk");
  client().Respond(1, Reply(200, "{\"items\": ["));
  ASSERT_TRUE(approvals->has_value());
  EXPECT_EQ((*approvals)->status(), plenko::ds::PLENKO_CLOUD_STORE_ERROR);
  EXPECT_EQ((*approvals)->error_message(), "Couldn't parse approvals response.");
  EXPECT_EQ((*approvals)->approval_size(), 2);

  auto events = ListEvents("item_id: 'f' approval_id: 'a/1'");
  EXPECT_EQ(exchanges()[2].context.url,
            "https://api.test/plenko/v2/files/f/approvals/a%2f1/events?featureLabel=desk");
  client().Respond(2, Reply(200, R"({"nextPageToken": "", "items": {"eventId": "e"},
                                     "extra": [{"eventId": "x"}]})"));
  ASSERT_TRUE(events->has_value());
  EXPECT_EQ((*events)->status(), plenko::ds::SUCCESS);
  EXPECT_EQ((*events)->approval_event_size(), 0);
  EXPECT_EQ(exchanges().size(), 3u);
}

TEST_F(ApprovalsTest, EventPagesAreReadWithTheirReader) {
  auto events = ListEvents("item_id: 'f' approval_id: 'a'");
  client().Respond(0, Reply(200, R"({"items": [
      {"eventId": "e1", "creator": "people/1", "commentEvent": {"commentText": "hi"}}]})"));
  ASSERT_TRUE(events->has_value());
  ASSERT_EQ((*events)->approval_event_size(), 1);
  EXPECT_EQ((*events)->approval_event(0).id(), "e1");
  EXPECT_EQ((*events)->approval_event(0).comment_event().comment(), "hi");
}

TEST_F(ApprovalsTest, NamedApprovalsComeThroughOneBatchAndAMissingOneAmongSeveralIsNoError) {
  auto none = FindApprovals("item_id: 'f'");
  ASSERT_TRUE(none->has_value());
  EXPECT_EQ((*none)->ShortDebugString(), "status: SUCCESS");
  EXPECT_TRUE(exchanges().empty());

  auto several = FindApprovals("item_id: 'f' approval_id: 'a1' approval_id: 'a2'");
  ASSERT_EQ(exchanges().size(), 1u);
  client().Respond(0, MultipartReply(Multipart({
                          Part(404, R"({"error": {"message": "no a1"}})", "0"),
                          Part(200, R"({"id": "a2", "initiatorId": "people/9"})", "1"),
                      })));
  ASSERT_TRUE(several->has_value());
  EXPECT_EQ((*several)->status(), plenko::ds::SUCCESS);
  ASSERT_EQ((*several)->approval_size(), 1);
  EXPECT_EQ((*several)->approval().at("a2").initiator_id(), "people/9");

  auto single = FindApprovals("item_id: 'f' approval_id: 'a1'");
  ASSERT_EQ(exchanges().size(), 2u);
  EXPECT_EQ(exchanges()[1].context.url,
            "https://api.test/plenko/v2/files/f/approvals/a1?featureLabel=desk");
  client().Respond(1, Reply(404, R"({"error": {"message": "no a1"}})"));
  ASSERT_TRUE(single->has_value());
  EXPECT_EQ((*single)->status(), plenko::ds::UNAVAILABLE_RESOURCE);
  EXPECT_EQ((*single)->error_message(), "no a1");
  EXPECT_EQ((*single)->approval_size(), 0) << "nothing is stored under an empty id";
}

TEST_F(ApprovalsTest, MutationsPostTheirBodyToTheirAction) {
  struct Case {
    const char* name;
    std::function<void(CloudDataSource::ApprovalMutationCallback)> call;
    const char* url;
    const char* body;
  };
  auto done = [](const MutateApprovalResponse&) {};
  const std::vector<Case> cases = {
      {"create with nothing",
       [&](auto cb) {
         store_->CreateApproval(ParseTextProto<plenko::ds::CreateApprovalRequest>("item_id: 'f'"),
                                cb);
       },
       "https://api.test/plenko/v2/files/f/approvals?featureLabel=desk",
       "{\"type\":\"zarnok_plenko_api::ApprovalCapabilities\"}\n"},
      {"create with everything",
       [&](auto cb) {
         store_->CreateApproval(
             ParseTextProto<plenko::ds::CreateApprovalRequest>(
                 "item_id: 'f' reviewer_id: 'people/1' reviewer_id: 'people/2' "
                 "reviewer_email_address: 'x@y' comment: 'please' due_time_millis: -1"),
             cb);
       },
       "https://api.test/plenko/v2/files/f/approvals?featureLabel=desk",
       "{\"commentText\":\"please\",\"dueDate\":\"1969-12-31T23:59:59.999Z\","
       "\"reviewerPersonNames\":[\"people/1\",\"people/2\"],"
       "\"type\":\"zarnok_plenko_api::ApprovalCapabilities\"}\n"},
      {"cancel",
       [&](auto cb) {
         store_->CancelApproval(ParseTextProto<plenko::ds::CancelApprovalRequest>(
                                    "item_id: 'f' approval_id: 'a' comment: 'ok' "
                                    "request_descriptor { retry_count: 1 }"),
                                cb);
       },
       "https://api.test/plenko/v2/files/f/approvals/a/cancel?retryCount=1&featureLabel=desk",
       "{\"commentText\":\"ok\",\"type\":\"zarnok_plenko_api::ApprovalEventRequest\"}\n"},
      {"comment",
       [&](auto cb) {
         store_->CommentApproval(ParseTextProto<plenko::ds::CommentApprovalRequest>(
                                     "item_id: 'f' approval_id: 'a'"),
                                 cb);
       },
       "https://api.test/plenko/v2/files/f/approvals/a/comment?featureLabel=desk",
       "{\"type\":\"zarnok_plenko_api::ApprovalEventRequest\"}\n"},
      {"decision without a decision",
       [&](auto cb) {
         store_->RecordApprovalDecision(
             ParseTextProto<plenko::ds::RecordApprovalDecisionRequest>(
                 "item_id: 'f' approval_id: 'a' decision: NO_DECISION comment: 'hm'"),
             cb);
       },
       "https://api.test/plenko/v2/files/f/approvals/a/recordDecision?featureLabel=desk",
       "{\"commentText\":\"hm\",\"decision\":\"\",\"type\":\"zarnok_plenko_api::"
       "ApprovalDecisionRequest\"}\n"},
      {"approval",
       [&](auto cb) {
         store_->RecordApprovalDecision(
             ParseTextProto<plenko::ds::RecordApprovalDecisionRequest>(
                 "item_id: 'f' approval_id: 'a' decision: APPROVED"),
             cb);
       },
       "https://api.test/plenko/v2/files/f/approvals/a/recordDecision?featureLabel=desk",
       "{\"decision\":\"approved\",\"type\":\"zarnok_plenko_api::ApprovalDecisionRequest\"}\n"},
      {"due time",
       [&](auto cb) {
         store_->SetApprovalDueTime(ParseTextProto<plenko::ds::SetApprovalDueTimeRequest>(
                                        "item_id: 'f' approval_id: 'a' due_time_millis: 1500"),
                                    cb);
       },
       "https://api.test/plenko/v2/files/f/approvals/a/setDueDate?featureLabel=desk",
       "{\"dueDate\":\"1970-01-01T00:00:01.500Z\",\"type\":\"zarnok_plenko_api::"
       "ApprovalDueDate\"}\n"},
      {"reviewers",
       [&](auto cb) {
         store_->ChangeApprovalReviewers(
             ParseTextProto<plenko::ds::ChangeApprovalReviewersRequest>(
                 "item_id: 'f' approval_id: 'a' reviewer_reassignment { "
                 "reviewer_email_address_to_remove: 'old@x' }"),
             cb);
       },
       "https://api.test/plenko/v2/files/f/approvals/a/changeReviewers?featureLabel=desk",
       "{\"reviewerReassignments\":[{\"reviewerEmailAddressToRemove\":\"old@x\","
       "\"type\":\"zarnok_plenko_api::ReviewerReassignmentTemplate\"}],"
       "\"type\":\"zarnok_plenko_api::ApprovalChangeReviewers\"}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.call(done);
    const size_t index = exchanges().size() - 1;
    EXPECT_EQ(exchanges()[index].context.method, kPost);
    EXPECT_EQ(exchanges()[index].context.url, c.url);
    EXPECT_EQ(client().ReadAsyncRequestBody(index, 16), c.body);
  }
}

TEST_F(ApprovalsTest, MutationAnswersCarryTheApprovalOrAStoreError) {
  struct Case {
    FakeCurlApi::Answer answer;
    plenko::ds::Status status;
    const char* approval_id;
  };
  const std::vector<Case> cases = {
      {Reply(200, R"({"id": "a", "status": "approved"})"), plenko::ds::SUCCESS, "a"},
      {Reply(200, "not json"), plenko::ds::PLENKO_CLOUD_STORE_ERROR, ""},
      {Reply(403, R"({"error": {"message": "no", "errors": [{"reason": "userAccess"}]}})"),
       plenko::ds::PLENKO_CLOUD_STORE_ERROR, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.body);
    std::optional<MutateApprovalResponse> answer;
    store_->CommentApproval(
        ParseTextProto<plenko::ds::CommentApprovalRequest>("item_id: 'f' approval_id: 'a'"),
        [&](const MutateApprovalResponse& r) { answer = r; });
    client().Respond(exchanges().size() - 1, c.answer);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status(), c.status);
    EXPECT_TRUE(answer->has_approval());
    EXPECT_EQ(answer->approval().id(), c.approval_id);
  }
}

TEST_F(ApprovalsTest, IdsThatNameNoResourceAreRefusedUnsent) {
  std::vector<plenko::ds::Status> statuses;
  auto record = [&](const MutateApprovalResponse& r) { statuses.push_back(r.status()); };
  store_->CreateApproval(ParseTextProto<plenko::ds::CreateApprovalRequest>(""), record);
  store_->CancelApproval(
      ParseTextProto<plenko::ds::CancelApprovalRequest>("item_id: 'f' approval_id: '..'"), record);
  store_->SetApprovalDueTime(
      ParseTextProto<plenko::ds::SetApprovalDueTimeRequest>("item_id: '.' approval_id: 'a'"),
      record);
  auto listing = ListApprovals("item_id: ''");
  auto events = ListEvents("item_id: 'f'");
  auto named = FindApprovals("item_id: 'f' approval_id: '..'");
  EXPECT_EQ(statuses, std::vector<plenko::ds::Status>(3, plenko::ds::INVALID_ARGUMENT));
  for (plenko::ds::Status status : {(*listing)->status(), (*events)->status(), (*named)->status()}) {
    EXPECT_EQ(status, plenko::ds::INVALID_ARGUMENT);
  }
  EXPECT_TRUE(exchanges().empty());
}

}  // namespace
}  // namespace ombrel::no_combra
