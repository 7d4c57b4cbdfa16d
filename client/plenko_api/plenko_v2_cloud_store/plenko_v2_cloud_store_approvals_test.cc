// Tests of the REST cloud store's approval operations over a scripted transport: the requests and
// bodies the approval changes send, what the store makes of the service's answers, the page chains
// of the approval and event listings, and the activity query that is not offered.
#include <json/json.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/time/time.h"
#include "client/plenko_api/plenko_v2_cloud_store/scripted_store_fixture_for_test.h"
#include "client/proto/activity_minimal.pb.h"
#include "common/data/request_descriptor.pb.h"
#include "dataservice/proto/approval.pb.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr char kApprovalsBase[] = "https://www.plenkoapis.com/plenko/v2internal/";
constexpr char kApprovalAnswer[] = R"({"approvalId":"ap1","status":"IN_PROGRESS"})";

// `text` parsed as JSON; null for text that is not JSON, so that a mismatch shows in the check.
Json::Value ParseApprovalJson(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) return {};
  return value;
}

// A service error answer with one entry.
std::string ApprovalErrorBody(const std::string& reason, const std::string& message) {
  return R"({"error":{"errors":[{"reason":")" + reason + R"(","message":")" + message +
         R"("}],"message":")" + message + R"("}})";
}

using Change = std::function<void(PlenkoV2CloudStoreImpl* store,
                                  CloudDataSource::ApprovalMutationCallback callback)>;

// The change that `send` makes of a request on item "f1" (and approval "ap1", where the request
// names one), then filled by `fill`.
template <typename Request>
Change MakeChange(
    void (PlenkoV2CloudStoreImpl::*send)(const Request&, CloudDataSource::ApprovalMutationCallback),
    std::function<void(Request*)> fill = [](Request*) {}) {
  return [send, fill](PlenkoV2CloudStoreImpl* store,
                      CloudDataSource::ApprovalMutationCallback callback) {
    Request request;
    request.set_item_id("f1");
    if constexpr (requires { request.set_approval_id("ap1"); }) request.set_approval_id("ap1");
    fill(&request);
    (store->*send)(request, std::move(callback));
  };
}

class ApprovalOperationsTest : public ScriptedStoreTest {
 protected:
  // Runs `change` to its answer; the status is GENERIC_ERROR when no answer came.
  plenko::ds::MutateApprovalResponse RunChange(const Change& change) {
    plenko::ds::MutateApprovalResponse answer;
    answer.set_status(plenko::ds::GENERIC_ERROR);
    int answers = 0;
    change(store_.get(), [&](const plenko::ds::MutateApprovalResponse& response) {
      answer = response;
      ++answers;
    });
    RunUntil([&] { return answers > 0; });
    EXPECT_EQ(answers, 1);
    return answer;
  }

  // The n-th sent URL without the service's base.
  std::string SentPath(size_t n) const {
    std::string url = transport_->sent().at(n).url;
    if (url.rfind(kApprovalsBase, 0) == 0) url.erase(0, sizeof(kApprovalsBase) - 1);
    return url;
  }

  template <typename Response, typename Request, typename Operation>
  std::unique_ptr<Response> RunListing(const Request& request, Operation operation) {
    std::unique_ptr<Response> answer;
    int answers = 0;
    (store_.get()->*operation)(request, [&](std::unique_ptr<Response> response) {
      answer = std::move(response);
      ++answers;
    });
    RunUntil([&] { return answers > 0; });
    EXPECT_EQ(answers, 1);
    return answer;
  }

  std::unique_ptr<plenko::ds::ApprovalEventQueryResponse> ListEvents() {
    plenko::ds::ApprovalEventQueryRequest request;
    request.set_item_id("f1");
    request.set_approval_id("ap1");
    return RunListing<plenko::ds::ApprovalEventQueryResponse>(
        request, &PlenkoV2CloudStoreImpl::ListApprovalEvents);
  }

  std::unique_ptr<plenko::ds::ApprovalQueryResponse> ListApprovals() {
    plenko::ds::ApprovalQueryRequest request;
    request.set_item_id("f1");
    return RunListing<plenko::ds::ApprovalQueryResponse>(request,
                                                         &PlenkoV2CloudStoreImpl::ListApprovals);
  }
};

// Each change is one POST with its path, the store's feature label and a body holding exactly the
// members its request sets.
TEST_F(ApprovalOperationsTest, ChangesSendTheirPathAndBody) {
  struct Case {
    std::string name;
    Change change;
    std::string path;
    std::string body;
  };
  using Impl = PlenkoV2CloudStoreImpl;
  const auto create = [](std::function<void(plenko::ds::CreateApprovalRequest*)> fill) {
    return MakeChange(&Impl::CreateApproval, std::move(fill));
  };
  const auto due = [](int64_t millis) {
    return MakeChange<plenko::ds::SetApprovalDueTimeRequest>(
        &Impl::SetApprovalDueTime,
        [millis](auto* request) { request->set_due_time_millis(millis); });
  };
  const auto decide = [](plenko::ds::ReviewerDecision::Decision decision, const char* comment) {
    return MakeChange<plenko::ds::RecordApprovalDecisionRequest>(
        &Impl::RecordApprovalDecision, [decision, comment](auto* request) {
          request->set_decision(decision);
          if (comment != nullptr) request->set_comment(comment);
        });
  };
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  const std::vector<Case> cases = {
      {"create with two reviewer ids only", create([](auto* request) {
         request->add_reviewer_id("p1");
         request->add_reviewer_id("p2");
       }),
       "files/f1/approvals", R"({"reviewerPersonNames":["p1","p2"]})"},
      {"create with addresses, comment and the epoch as due time", create([](auto* request) {
         request->add_reviewer_email_address("a@example.com");
         request->add_reviewer_email_address("b@example.com");
         request->set_comment("please");
         request->set_due_time_millis(0);
       }),
       "files/f1/approvals",
       R"({"reviewerEmailAddresses":["a@example.com","b@example.com"],"commentText":"please",
           "dueDate":"1970-01-01T00:00:00.000Z"})"},
      {"create with a negative due time leaves the date out",
       create([](auto* request) { request->set_due_time_millis(-5000); }), "files/f1/approvals",
       "{}"},
      {"due time with milliseconds", due(1700000000250), "files/f1/approvals/ap1/setDueDate",
       R"({"dueDate":"2023-11-14T22:13:20.250Z"})"},
      {"negative due time is not sent", due(-1), "files/f1/approvals/ap1/setDueDate", "{}"},
      {"cancel without comment", MakeChange(&Impl::CancelApproval), "files/f1/approvals/ap1/cancel",
       "{}"},
      {"comment without comment still sends the member", MakeChange(&Impl::CommentApproval),
       "files/f1/approvals/ap1/comment", R"({"commentText":""})"},
      {"no decision is an empty word", decide(plenko::ds::ReviewerDecision::NO_DECISION, nullptr),
       "files/f1/approvals/ap1/recordDecision", R"({"decision":""})"},
      {"approval with comment", decide(plenko::ds::ReviewerDecision::APPROVED, "fine"),
       "files/f1/approvals/ap1/recordDecision", R"({"decision":"approved","commentText":"fine"})"},
      {"decline", decide(plenko::ds::ReviewerDecision::DECLINED, nullptr),
       "files/f1/approvals/ap1/recordDecision", R"({"decision":"declined"})"},
      {"reviewer change keeps one entry per reassignment",
       MakeChange<plenko::ds::ChangeApprovalReviewersRequest>(
           &Impl::ChangeApprovalReviewers,
           [](auto* request) {
             request->add_reviewer_email_addresses_to_add("new@example.com");
             request->add_reviewer_reassignment()->set_reviewer_email_address_to_remove(
                 "old@example.com");
             request->add_reviewer_reassignment();
             plenko::ds::ReviewerReassignment* swap = request->add_reviewer_reassignment();
             swap->set_reviewer_email_address_to_remove("x@example.com");
             swap->set_reviewer_email_address_to_add("y@example.com");
             request->set_comment("swap");
           }),
       "files/f1/approvals/ap1/changeReviewers",
       R"({"reviewerEmailAddressesToAdd":["new@example.com"],
           "reviewerReassignments":[{"reviewerEmailAddressToRemove":"old@example.com"},null,
             {"reviewerEmailAddressToRemove":"x@example.com",
              "reviewerEmailAddressToAdd":"y@example.com"}],
           "commentText":"swap"})"},
      {"ids are escaped in the path",
       MakeChange<plenko::ds::CancelApprovalRequest>(&Impl::CancelApproval,
                                                     [](auto* request) {
                                                       request->set_item_id("a/b?c");
                                                       request->set_approval_id("d#e");
                                                       request->set_comment("stop");
                                                     }),
       "files/a%2Fb%3Fc/approvals/d%23e/cancel", R"({"commentText":"stop"})"},
  };
#pragma GCC diagnostic pop
  options_.set_feature_label("label");
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Start();
    Answer(200, kApprovalAnswer);
    const plenko::ds::MutateApprovalResponse response = RunChange(test.change);
    EXPECT_EQ(response.status(), plenko::ds::SUCCESS);
    EXPECT_EQ(response.approval().id(), "ap1");
    ASSERT_EQ(transport_->sent().size(), 1u);
    EXPECT_EQ(transport_->sent()[0].method, "POST");
    EXPECT_EQ(SentPath(0), test.path + "?featureLabel=label");
    EXPECT_EQ(ParseApprovalJson(transport_->sent()[0].body), ParseApprovalJson(test.body))
        << transport_->sent()[0].body;
  }
}

TEST_F(ApprovalOperationsTest, ChangeAnswersBecomeResponses) {
  struct Case {
    std::string name;
    int code;
    std::string body;
    plenko::ds::Status status;
    std::string error_message;
    std::string error_reason;
    bool has_approval;
  };
  const std::vector<Case> cases = {
      {"approval returned", 200, kApprovalAnswer, plenko::ds::SUCCESS, "", "", true},
      {"success whose body is no approval", 200, "not json", plenko::ds::PLENKO_CLOUD_STORE_ERROR,
       "", "", false},
      {"refusal keeps the service's message and reason", 403,
       ApprovalErrorBody("exceedsMaxInProgressApprovalsPerItem", "Too many approvals"),
       plenko::ds::MAX_IN_PROGRESS_APPROVALS_EXCEEDED, "Too many approvals",
       "exceedsMaxInProgressApprovalsPerItem", false},
      {"missing approval", 404, ApprovalErrorBody("notFound", "Approval not found"),
       plenko::ds::UNAVAILABLE_RESOURCE, "Approval not found", "notFound", false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Start();
    Answer(test.code, test.body);
    const plenko::ds::MutateApprovalResponse response =
        RunChange(MakeChange(&PlenkoV2CloudStoreImpl::CancelApproval));
    EXPECT_EQ(response.status(), test.status);
    EXPECT_EQ(response.error_message(), test.error_message);
    EXPECT_EQ(response.error_reason(), test.error_reason);
    EXPECT_EQ(response.has_approval(), test.has_approval);
  }
}

// The descriptor's parameters go on listings and changes alike, after the feature label.
TEST_F(ApprovalOperationsTest, DescriptorParametersAreSent) {
  plenko::ds::DataserviceRequestDescriptor descriptor;
  descriptor.set_reason(apps::plenko::common::data::RequestDescriptor::SYNC_OTHER);
  descriptor.set_retry_count(2);
  options_.set_feature_label("label");
  Start();
  Answer(200, R"({"items":[]})");
  Answer(200, kApprovalAnswer);
  plenko::ds::ApprovalQueryRequest list;
  list.set_item_id("f1");
  *list.mutable_request_descriptor() = descriptor;
  RunListing<plenko::ds::ApprovalQueryResponse>(list, &PlenkoV2CloudStoreImpl::ListApprovals);
  RunChange(MakeChange<plenko::ds::CommentApprovalRequest>(
      &PlenkoV2CloudStoreImpl::CommentApproval, [&descriptor](auto* request) {
        request->set_comment("hi");
        *request->mutable_request_descriptor() = descriptor;
      }));
  const std::string reason =
      std::to_string(static_cast<int>(apps::plenko::common::data::RequestDescriptor::SYNC_OTHER));
  ASSERT_EQ(transport_->sent().size(), 2u);
  EXPECT_EQ(SentPath(0),
            "files/f1/approvals?featureLabel=label&reason=" + reason + "&retryCount=2");
  EXPECT_EQ(SentPath(1),
            "files/f1/approvals/ap1/comment?featureLabel=label&reason=" + reason + "&retryCount=2");
}

// Pages are followed in order; only the first page waits for a read token, so a bucket with one
// token per window never holds a later page back.
TEST_F(ApprovalOperationsTest, EventListingFollowsPagesWithoutFurtherTokens) {
  options_.mutable_read_token_bucket_options()->set_min_qps(1);
  options_.mutable_read_token_bucket_options()->set_max_qps(1);
  Start();
  Answer(200, R"({"items":[{"eventId":"e1"},{"eventId":"e2"}],"nextPageToken":"t1"})");
  Answer(200, R"({"items":[{"eventId":"e3"}]})");
  std::unique_ptr<plenko::ds::ApprovalEventQueryResponse> response = ListEvents();
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(response->status(), plenko::ds::SUCCESS);
  std::vector<std::string> ids;
  for (const plenko::ds::ApprovalEvent& event : response->approval_event()) {
    ids.push_back(event.id());
  }
  EXPECT_THAT(ids, ElementsAre("e1", "e2", "e3"));
  ASSERT_EQ(transport_->sent().size(), 2u);
  EXPECT_EQ(SentPath(0), "files/f1/approvals/ap1/events");
  EXPECT_EQ(SentPath(1), "files/f1/approvals/ap1/events?pageToken=t1");
  for (absl::Duration delay : executor_->delays) EXPECT_EQ(delay, absl::ZeroDuration());
}

TEST_F(ApprovalOperationsTest, ListingFailures) {
  struct Case {
    std::string name;
    std::vector<std::pair<int, std::string>> pages;
    plenko::ds::Status status;
    std::string error_message;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases = {
      {"first page refused",
       {{404, ApprovalErrorBody("notFound", "File not found")}},
       plenko::ds::UNAVAILABLE_RESOURCE,
       "File not found",
       {}},
      {"body that is not a list",
       {{200, "[1,2"}},
       plenko::ds::PLENKO_CLOUD_STORE_ERROR,
       "Couldn't parse approvals response.",
       {}},
      {"a later page fails, earlier entries stay",
       {{200, R"({"items":[{"approvalId":"a1"}],"nextPageToken":"t1"})"},
        {500, ApprovalErrorBody("backendError", "Backend Error")}},
       plenko::ds::TEMPORARILY_UNAVAILABLE,
       "Backend Error",
       {"a1"}},
      {"a repeated page token ends the chain",
       {{200, R"({"items":[{"approvalId":"a1"}],"nextPageToken":"t1"})"},
        {200, R"({"items":[{"approvalId":"a2"}],"nextPageToken":"t1"})"}},
       plenko::ds::PLENKO_CLOUD_STORE_ERROR,
       "The service repeated a page token of approvals.",
       {"a1", "a2"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Start();
    for (const auto& [code, body] : test.pages) Answer(code, body);
    std::unique_ptr<plenko::ds::ApprovalQueryResponse> response = ListApprovals();
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->status(), test.status);
    EXPECT_EQ(response->error_message(), test.error_message);
    std::vector<std::string> ids;
    for (const plenko::ds::Approval& approval : response->approval()) ids.push_back(approval.id());
    EXPECT_EQ(ids, test.ids);
    EXPECT_EQ(transport_->sent().size(), test.pages.size());
  }
}

TEST_F(ApprovalOperationsTest, EventListingParseFailureNamesEvents) {
  Start();
  Answer(200, R"({"items":[{"eventId":"e1"})");
  std::unique_ptr<plenko::ds::ApprovalEventQueryResponse> response = ListEvents();
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(response->status(), plenko::ds::PLENKO_CLOUD_STORE_ERROR);
  EXPECT_EQ(response->error_message(), "Couldn't parse approval events response.");
}

// After Shutdown no callback of a listing or a change in flight is called, and a change asked for
// afterwards is not sent.
TEST_F(ApprovalOperationsTest, ShutdownDropsRequestsAndCallbacks) {
  Start();
  int answers = 0;
  plenko::ds::ApprovalQueryRequest list;
  list.set_item_id("f1");
  store_->ListApprovals(list, [&answers](auto) { ++answers; });
  plenko::ds::CommentApprovalRequest comment;
  comment.set_item_id("f1");
  comment.set_approval_id("ap1");
  store_->CommentApproval(comment, [&answers](const auto&) { ++answers; });
  store_->Shutdown();
  plenko::ds::CreateApprovalRequest create;
  create.set_item_id("late");
  store_->CreateApproval(create, [&answers](const auto&) { ++answers; });
  Answer(200, R"({"items":[]})");
  Answer(200, kApprovalAnswer);
  Answer(200, kApprovalAnswer);
  RunUntil([] { return false; });
  EXPECT_EQ(answers, 0);
  for (const zarnokapis_client::SentRequest& sent : transport_->sent()) {
    EXPECT_EQ(sent.url.find("files/late"), std::string::npos) << sent.url;
  }
}

TEST_F(ApprovalOperationsTest, ActivityQueryIsUnsupportedAtOnce) {
  Start();
  ActivityQueryRequest request;
  request.set_id("f1");
  std::vector<ActivityQueryResponse> answers;
  store_->QueryPlenkoActivity(
      request, [&answers](const ActivityQueryResponse& response) { answers.push_back(response); });
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status(), plenko::ds::UNSUPPORTED);
  EXPECT_EQ(answers[0].error_message(), "Activity query unsupported.");
  RunUntil([] { return false; });
  EXPECT_THAT(transport_->sent(), IsEmpty());
}

}  // namespace
}  // namespace ombrel
