// Tests of the REST store's change listing over a scripted transport: the page request's
// parameters, pages followed by their tokens, several feeds in one multipart batch answered in
// request order, failed parts, and the checks that an answer belongs to the shared store asked for.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/plenko_api/plenko_v2_cloud_store/plenko_v2_cloud_store_impl.h"
#include "client/plenko_api/plenko_v2_cloud_store/recording_metrics_delegate_for_test.h"
#include "client/plenko_api/plenko_v2_cloud_store/scripted_store_fixture_for_test.h"
#include "dataservice/proto/change.pb.h"
#include "google/protobuf/text_format.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class ListChangesTest : public ScriptedStoreTest {
 protected:
  void Start() {
    ScriptedStoreTest::Start();
    store_->SetMetricsDelegate(&metrics_);
  }

  // Lists the changes of `requests` and runs every task until the answer came.
  std::vector<plenko::ds::ListChangesResponse> List(
      const std::vector<plenko::ds::ListChangesRequest>& requests) {
    std::vector<plenko::ds::ListChangesResponse> responses;
    bool answered = false;
    store_->ListChanges(requests,
                        [&](std::vector<plenko::ds::ListChangesResponse> answer) {
                          responses = std::move(answer);
                          answered = true;
                        });
    RunUntil([&answered] { return answered; });
    EXPECT_TRUE(answered);
    return responses;
  }

  // One multipart answer holding `parts` (code, body) in order.
  void AnswerBatch(const std::vector<std::pair<int, std::string>>& parts) {
    std::string body;
    for (const auto& [code, part] : parts) {
      body += "--r\r\nContent-Type: application/http\r\n\r\nHTTP/1.1 " + std::to_string(code) +
              " X\r\nContent-Type: application/json\r\n\r\n" + part + "\r\n";
    }
    body += "--r--\r\n";
    transport_->AddAnswer(
        {200, {{"Content-Type", "multipart/mixed; boundary=r"}}, std::move(body), absl::OkStatus()});
  }

  RecordingMetricsDelegate metrics_;
};

plenko::ds::ListChangesRequest RequestFromText(const std::string& text) {
  plenko::ds::ListChangesRequest request;
  google::protobuf::TextFormat::Parser parser;
  parser.AllowPartialMessage(true);
  EXPECT_TRUE(parser.ParseFromString(text, &request)) << text;
  return request;
}

TEST_F(ListChangesTest, PageRequestCarriesTheFeedAsParameters) {
  struct Case {
    std::string request;
    bool use_shared_plenkos_api;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const std::vector<Case> cases = {
      {"start_change_id: 7 max_results: 5000", false,
       {"filters=PLENKO_DATASERVICE", "startChangeId=7", "maxResults=1000", "spaces=PLENKO",
        "includeDeleted=true", "includeSubscribed=true", "supportsTeamPlenkos=true",
        "includeTeamPlenkoItems=true", "fields=kind%2ClargestChangeId%2CnextPageToken"},
       {"teamPlenkoId=", "plenkoId=", "pageToken", "supportsAllPlenkos"}},
      {"start_change_id: 3 max_results: 20 team_plenko_id: \"t1\" include_deleted: false", true,
       {"plenkoId=t1", "maxResults=20", "includeDeleted=false", "supportsAllPlenkos=true",
        "includeItemsFromAllPlenkos=true"},
       {"filters=", "teamPlenkoId="}},
      {"start_change_id: 3 max_results: 20 team_plenko_id: \"t1\"", false,
       {"teamPlenkoId=t1"}, {"plenkoId=", "filters="}},
      {"start_change_id: 9 max_results: 1", false,
       {"fields=kind%2ClargestChangeId%2CselfLink", "startChangeId=9"}, {"maxResults"}},
      {"start_change_id: 1 request_descriptor { open_plenko: true retry_count: 2 }", false,
       {"openPlenko=true", "retryCount=2", "maxResults=100"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    options_.set_use_shared_plenkos_api(c.use_shared_plenkos_api);
    Start();
    Answer(200, R"({"largestChangeId": "4", "selfLink": "x?plenkoId=t1&teamPlenkoId=t1"})");
    const std::vector<plenko::ds::ListChangesResponse> responses =
        List({RequestFromText(c.request)});
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].status(), plenko::ds::SUCCESS);
    EXPECT_EQ(responses[0].largest_change_id(), 4);
    ASSERT_EQ(transport_->sent().size(), 1u);
    EXPECT_EQ(transport_->sent()[0].method, "GET");
    for (const std::string& text : c.present) EXPECT_THAT(SentQuery(0), HasSubstr(text));
    for (const std::string& text : c.absent) EXPECT_THAT(SentQuery(0), Not(HasSubstr(text)));
  }
}

TEST_F(ListChangesTest, PagesAreFollowedUntilEnoughChangesOrNoToken) {
  struct Case {
    int max_results;
    std::vector<std::string> pages;
    int sent;
    int changes;
    bool has_more;
  };
  const std::string page_a =
      R"({"largestChangeId": "9", "nextPageToken": "p2", "items": [{"id": "1", "fileId": "a", "deleted": true}, {"id": "2", "fileId": "b", "deleted": true}]})";
  const std::string page_b =
      R"({"largestChangeId": "9", "items": [{"id": "3", "fileId": "c", "deleted": true}]})";
  const std::vector<Case> cases = {
      {5, {page_a, page_b}, 2, 3, false},
      // Enough changes after the first page: no second page, more remain.
      {2, {page_a}, 1, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max_results);
    Start();
    for (const std::string& page : c.pages) Answer(200, page);
    plenko::ds::ListChangesRequest request;
    request.set_start_change_id(1);
    request.set_max_results(c.max_results);
    const std::vector<plenko::ds::ListChangesResponse> responses = List({request});
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].status(), plenko::ds::SUCCESS);
    ASSERT_EQ(static_cast<int>(transport_->sent().size()), c.sent);
    EXPECT_THAT(SentQuery(0), Not(HasSubstr("pageToken")));
    if (c.sent > 1) {
      EXPECT_THAT(SentQuery(1), HasSubstr("pageToken=p2"));
      EXPECT_THAT(SentQuery(1), HasSubstr("startChangeId=1"));
    }
    ASSERT_EQ(responses[0].item_change_size(), c.changes);
    for (int i = 0; i < c.changes; ++i) {
      EXPECT_EQ(responses[0].item_change(i).change_id(), i + 1);
    }
    EXPECT_EQ(responses[0].has_more_changes(), c.has_more);
  }
}

TEST_F(ListChangesTest, SeveralFeedsShareOneBatchAndAreAnsweredInRequestOrder) {
  Start();
  AnswerBatch({
      {200, R"({"largestChangeId": "10", "selfLink": "s?teamPlenkoId=t1"})"},
      {500, R"({"error": {"errors": [{"reason": "backendError"}]}})"},
      {200, R"({"largestChangeId": "30", "selfLink": "s?teamPlenkoId=t3"})"},
      {200, R"({"items": []})"},
  });
  std::vector<plenko::ds::ListChangesRequest> requests;
  for (const char* id : {"t1", "t2", "t3", ""}) {
    plenko::ds::ListChangesRequest request;
    request.set_start_change_id(1);
    request.set_team_plenko_id(id);
    requests.push_back(request);
  }
  const std::vector<plenko::ds::ListChangesResponse> responses = List(requests);
  ASSERT_EQ(transport_->sent().size(), 1u);
  EXPECT_EQ(transport_->sent()[0].method, "POST");
  ASSERT_EQ(responses.size(), 4u);
  EXPECT_EQ(responses[0].status(), plenko::ds::SUCCESS);
  EXPECT_EQ(responses[0].largest_change_id(), 10);
  EXPECT_EQ(responses[1].status(), plenko::ds::TEMPORARILY_UNAVAILABLE);
  EXPECT_EQ(responses[2].status(), plenko::ds::SUCCESS);
  EXPECT_EQ(responses[2].largest_change_id(), 30);
  // A body without the largest change id is not a change page.
  EXPECT_EQ(responses[3].status(), plenko::ds::PLENKO_CLOUD_STORE_ERROR);
  EXPECT_THAT(metrics_.failed_checks, ::testing::IsEmpty());
}

TEST_F(ListChangesTest, MoreThanOneHundredFeedsGoOutInSeveralBatches) {
  Start();
  std::vector<std::pair<int, std::string>> parts;
  std::vector<plenko::ds::ListChangesRequest> requests(101);
  for (size_t i = 0; i < requests.size(); ++i) {
    requests[i].set_start_change_id(1);
    requests[i].set_team_plenko_id("t" + std::to_string(i));
    if (i < 100) {
      parts.emplace_back(200, R"({"largestChangeId": ")" + std::to_string(i) +
                                  R"(", "selfLink": "teamPlenkoId=t)" + std::to_string(i) + "\"}");
    }
  }
  AnswerBatch(parts);
  Answer(200, R"({"largestChangeId": "100", "selfLink": "teamPlenkoId=t100"})");
  const std::vector<plenko::ds::ListChangesResponse> responses = List(requests);
  ASSERT_EQ(transport_->sent().size(), 2u);
  EXPECT_EQ(transport_->sent()[0].method, "POST");
  EXPECT_THAT(transport_->sent()[1].url, HasSubstr("teamPlenkoId=t100"));
  ASSERT_EQ(responses.size(), requests.size());
  for (size_t i = 0; i < responses.size(); ++i) {
    EXPECT_EQ(responses[i].status(), plenko::ds::SUCCESS) << i;
    EXPECT_EQ(responses[i].largest_change_id(), static_cast<int64_t>(i));
  }
  EXPECT_THAT(metrics_.failed_checks, ::testing::IsEmpty());
}

TEST_F(ListChangesTest, ShutdownWhileWaitingAnswersNothing) {
  Start();
  bool answered = false;
  plenko::ds::ListChangesRequest request;
  request.set_start_change_id(1);
  store_->ListChanges({request},
                      [&answered](std::vector<plenko::ds::ListChangesResponse>) { answered = true; });
  store_->Shutdown();
  Answer(200, R"({"largestChangeId": "1"})");
  RunUntil([] { return false; });
  EXPECT_FALSE(answered);
}

TEST_F(ListChangesTest, BatchLostOnTheWayFailsEveryFeedAsOffline) {
  Start();
  transport_->AddAnswer({0, {}, "", absl::UnavailableError("connection reset")});
  std::vector<plenko::ds::ListChangesRequest> requests(2);
  requests[0].set_start_change_id(1);
  requests[1].set_start_change_id(1);
  requests[1].set_team_plenko_id("t2");
  const std::vector<plenko::ds::ListChangesResponse> responses = List(requests);
  ASSERT_EQ(responses.size(), 2u);
  for (const plenko::ds::ListChangesResponse& response : responses) {
    EXPECT_EQ(response.status(), plenko::ds::UNAVAILABLE_WHILE_OFFLINE);
  }
}

TEST_F(ListChangesTest, AnswerForAnotherSharedStoreIsReported) {
  struct Case {
    std::string self_link;
    bool reported;
  };
  const std::vector<Case> cases = {
      {"s?teamPlenkoId=t1", false},
      {"s?teamPlenkoId=t9", true},
      // A match at the very start still counts as containing the id.
      {"teamPlenkoId=t1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.self_link);
    metrics_.failed_checks.clear();
    Start();
    Answer(200, R"({"largestChangeId": "1", "selfLink": ")" + c.self_link + R"("})");
    plenko::ds::ListChangesRequest request;
    request.set_start_change_id(1);
    request.set_team_plenko_id("t1");
    ASSERT_EQ(List({request}).size(), 1u);
    EXPECT_EQ(metrics_.failed_checks.size(), c.reported ? 1u : 0u);
  }
}

TEST_F(ListChangesTest, ChangesAreConvertedOneByOne) {
  struct Case {
    std::string change;
    std::string expected;
    size_t failed_checks;
  };
  const std::vector<Case> cases = {
      {R"({"id": "5", "fileId": "f", "file": {"id": "f", "title": "T"},
           "modificationDate": "1970-01-01T00:00:02.750Z"})",
       R"(change_id: 5 item_id: "f" item { id: "f" title: "T" } modification_date_millis: 2000)",
       0},
      {R"({"id": "6", "fileId": "g", "deleted": true})",
       R"(change_id: 6 item_id: "g" deleted: true team_plenko_id: "t1")", 0},
      {R"({"id": "x7", "fileId": "", "deleted": true})",
       R"(change_id: 0 item_id: "" deleted: true team_plenko_id: "t1")", 1},
      {R"({"id": "8", "teamPlenkoId": "t1"})", R"(change_id: 8 team_plenko_id: "t1")", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    metrics_.failed_checks.clear();
    Start();
    Answer(200, R"({"largestChangeId": "9", "selfLink": "teamPlenkoId=t1", "items": [)" +
                    c.change + "]}");
    plenko::ds::ListChangesRequest request;
    request.set_start_change_id(1);
    request.set_team_plenko_id("t1");
    const std::vector<plenko::ds::ListChangesResponse> responses = List({request});
    ASSERT_EQ(responses.size(), 1u);
    ASSERT_EQ(responses[0].item_change_size(), 1);
    plenko::ds::ItemChange expected;
    google::protobuf::TextFormat::Parser parser;
    parser.AllowPartialMessage(true);
    ASSERT_TRUE(parser.ParseFromString(c.expected, &expected));
    const plenko::ds::ItemChange& got = responses[0].item_change(0);
    EXPECT_EQ(got.change_id(), expected.change_id());
    EXPECT_EQ(got.has_item_id(), expected.has_item_id());
    EXPECT_EQ(got.item_id(), expected.item_id());
    EXPECT_EQ(got.deleted(), expected.deleted());
    EXPECT_EQ(got.team_plenko_id(), expected.team_plenko_id());
    EXPECT_EQ(got.item().id(), expected.item().id());
    EXPECT_EQ(got.item().title(), expected.item().title());
    EXPECT_EQ(got.modification_date_millis(), expected.modification_date_millis());
    EXPECT_EQ(metrics_.failed_checks.size(), c.failed_checks);
  }
}

TEST_F(ListChangesTest, FailedLaterPageKeepsEarlierChangesAndEndsTheFeed) {
  struct Case {
    std::string name;
    int second_code;
    std::string second_body;
    plenko::ds::Status status;
  };
  const std::vector<Case> cases = {
      {"server error", 503, "{}", plenko::ds::TEMPORARILY_UNAVAILABLE},
      {"unparsable", 200, "{not json", plenko::ds::PLENKO_CLOUD_STORE_ERROR},
      // A service handing back the asked token would chain pages forever.
      {"repeated token", 200, R"({"largestChangeId": "9", "nextPageToken": "p2", "items": []})",
       plenko::ds::PLENKO_CLOUD_STORE_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start();
    Answer(200,
           R"({"largestChangeId": "9", "nextPageToken": "p2", "items": [{"id": "1", "fileId": "a", "deleted": true}]})");
    Answer(c.second_code, c.second_body);
    plenko::ds::ListChangesRequest request;
    request.set_start_change_id(1);
    const std::vector<plenko::ds::ListChangesResponse> responses = List({request});
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(transport_->sent().size(), 2u);
    EXPECT_EQ(responses[0].status(), c.status);
    EXPECT_EQ(responses[0].item_change_size(), 1);
  }
}

TEST_F(ListChangesTest, NoRequestsAreAnsweredWithNothingUnsent) {
  Start();
  EXPECT_TRUE(List({}).empty());
  EXPECT_TRUE(transport_->sent().empty());
}

}  // namespace
}  // namespace ombrel
