// Tests of the REST store's paged item queries over a scripted transport: the list request's
// parameters, the continuation tokens that carry a query from page to page, error pages and the
// halving of a page that came back too large.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/plenko_api/plenko_v2_cloud_store/plenko_v2_cloud_store_impl.h"
#include "client/plenko_api/plenko_v2_cloud_store/scripted_store_fixture_for_test.h"
#include "client/proto_util/continuation_token.h"
#include "dataservice/proto/query.pb.h"
#include "google/protobuf/text_format.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class PagedQueryTest : public ScriptedStoreTest {
 protected:
  PagedQueryTest() { options_.set_max_query_page_size(50); }

  // Asks for one page and runs every task until it is answered; null when it never was.
  std::unique_ptr<plenko::ds::ItemQueryResponse> Page(const plenko::ds::ItemQueryWithOptions& query) {
    std::unique_ptr<plenko::ds::ItemQueryResponse> page;
    store_->PagedQuery(query, [&page](std::unique_ptr<plenko::ds::ItemQueryResponse> answer) {
      page = std::move(answer);
    });
    RunUntil([&page] { return page != nullptr; });
    return page;
  }
};

plenko::ds::ItemQueryWithOptions QueryFromText(const std::string& request_text) {
  plenko::ds::ItemQueryWithOptions query;
  google::protobuf::TextFormat::Parser parser;
  parser.AllowPartialMessage(true);
  EXPECT_TRUE(parser.ParseFromString(request_text, query.mutable_request())) << request_text;
  return query;
}

TEST_F(PagedQueryTest, FirstPageSendsTheQueryAsListParameters) {
  struct Case {
    std::string request;
    bool use_shared_plenkos_api;
    std::string query;
  };
  const std::vector<Case> cases = {
      {"", false,
       "allProperties=false&includeTeamPlenkoItems=true&maxResults=50&supportsTeamPlenkos=true"},
      {"team_plenko_id: \"t1\" team_plenko_id: \"t2\"", true,
       "allProperties=false&corpora=plenko&plenkoId=t1&includeItemsFromAllPlenkos=true&"
       "maxResults=50&supportsAllPlenkos=true"},
      {"team_plenko_id: \"t1\"", false,
       "allProperties=false&corpora=teamPlenko&includeTeamPlenkoItems=true&maxResults=50&"
       "supportsTeamPlenkos=true&teamPlenkoId=t1"},
      {"corpora: ALL", false,
       "allProperties=false&corpora=default%2CallTeamPlenkos&includeTeamPlenkoItems=true&"
       "maxResults=50&supportsTeamPlenkos=true"},
      {"corpora: SUBSCRIBED domain_search: true", false,
       "allProperties=false&corpus=DOMAIN&includeTeamPlenkoItems=true&maxResults=50&"
       "supportsTeamPlenkos=true"},
  };
  for (const Case& c : cases) {
    options_.set_use_shared_plenkos_api(c.use_shared_plenkos_api);
    Start();
    Answer(200, R"({"items": []})");
    ASSERT_NE(Page(QueryFromText(c.request)), nullptr) << c.request;
    EXPECT_EQ(SentQuery(0), c.query) << c.request;
  }
}

TEST_F(PagedQueryTest, TokensCarryTheQueryToTheLastPage) {
  Start();
  Answer(200, R"({"items": [{"id": "b", "title": "B"}, {"id": "a", "title": "A"}],
                  "nextPageToken": "p2"})");
  Answer(200, R"({"items": [{"id": "c", "title": "C"}], "nextPageToken": ""})");
  plenko::ds::ItemQueryWithOptions query = QueryFromText("sort { type: TITLE direction: ASCENDING }");
  query.mutable_options()->set_page_size(7);
  std::unique_ptr<plenko::ds::ItemQueryResponse> first = Page(query);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->status(), plenko::ds::SUCCESS);
  EXPECT_TRUE(first->has_more_data());
  ASSERT_EQ(first->item_size(), 2);
  EXPECT_EQ(first->item(0).id(), "a");  // Sorted locally by title.
  EXPECT_EQ(first->results_source(), plenko::ds::CLOUD_STORE);

  // The accompanying request is ignored once a token is given.
  plenko::ds::ItemQueryWithOptions next = QueryFromText("corpora: ALL");
  next.set_continuation_token(first->continuation_token());
  std::unique_ptr<plenko::ds::ItemQueryResponse> last = Page(next);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->item_size(), 1);
  EXPECT_FALSE(last->has_more_data());
  EXPECT_FALSE(last->has_continuation_token());
  EXPECT_THAT(SentQuery(1), HasSubstr("maxResults=7&"));
  EXPECT_THAT(SentQuery(1), HasSubstr("pageToken=p2"));
  EXPECT_THAT(SentQuery(1), Not(HasSubstr("corpora")));
}

// A sort order that leaves a field to its default still makes a token that the next page
// accepts, and the next page is sorted as the first.
TEST_F(PagedQueryTest, TokensOfASortOrderWithDefaultedFieldsAreFollowed) {
  for (const char* request : {"sort { type: LAST_MODIFIED }", "sort { direction: DESCENDING }",
                              "sort { }"}) {
    SCOPED_TRACE(request);
    Start();
    Answer(200, R"({"items": [{"id": "a", "title": "A"}], "nextPageToken": "p2"})");
    Answer(200, R"({"items": [{"id": "b", "title": "B"}]})");
    std::unique_ptr<plenko::ds::ItemQueryResponse> first = Page(QueryFromText(request));
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(first->has_continuation_token());
    plenko::ds::ItemQueryWithOptions next;
    next.set_continuation_token(first->continuation_token());
    std::unique_ptr<plenko::ds::ItemQueryResponse> last = Page(next);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->status(), plenko::ds::SUCCESS) << last->error_message();
    ASSERT_EQ(transport_->sent().size(), 2u);
    const std::string first_query = SentQuery(0);
    const size_t order = first_query.find("orderBy=");
    ASSERT_NE(order, std::string::npos) << first_query;
    const std::string order_by = first_query.substr(order, first_query.find('&', order) - order);
    EXPECT_THAT(SentQuery(1), HasSubstr(order_by));
  }
}

TEST_F(PagedQueryTest, TokensThatCannotBeFollowedAreRefusedUnsent) {
  Start();
  CloudQueryState done;
  done.set_page_size(5);
  done.set_is_done(true);
  struct Case {
    std::string token;
    plenko::ds::Status status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"not base64!", plenko::ds::INVALID_ARGUMENT, "Invalid continuation token."},
      {EncodeContinuationToken(done), plenko::ds::CLOUD_QUERY_PAGE_ERROR, "Query is finished"},
  };
  for (const Case& c : cases) {
    plenko::ds::ItemQueryWithOptions query;
    query.set_continuation_token(c.token);
    std::unique_ptr<plenko::ds::ItemQueryResponse> page = Page(query);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->status(), c.status);
    EXPECT_EQ(page->error_message(), c.message);
    EXPECT_FALSE(page->has_more_data());
  }
  EXPECT_TRUE(transport_->sent().empty());
}

TEST_F(PagedQueryTest, PageSizeOfATokenIsClampedToTheLibraryMaximum) {
  Start();
  Answer(200, R"({"items": []})");
  CloudQueryState state;
  state.set_page_size(1 << 30);
  state.set_next_page_token("p");
  plenko::ds::ItemQueryWithOptions query;
  query.set_continuation_token(EncodeContinuationToken(state));
  ASSERT_NE(Page(query), nullptr);
  EXPECT_THAT(SentQuery(0), HasSubstr("maxResults=50&"));
}

TEST_F(PagedQueryTest, TooLargePagesAreResentWithHalfTheSizeUntilOne) {
  Start();
  const std::string too_large = R"({"error": {"errors": [{"reason": "responseTooLarge"}]}})";
  Answer(500, too_large);
  Answer(500, too_large);
  plenko::ds::ItemQueryWithOptions query;
  query.mutable_options()->set_page_size(3);
  std::unique_ptr<plenko::ds::ItemQueryResponse> page = Page(query);
  ASSERT_NE(page, nullptr);
  ASSERT_EQ(transport_->sent().size(), 2u);
  EXPECT_THAT(SentQuery(0), HasSubstr("maxResults=3&"));
  EXPECT_THAT(SentQuery(1), HasSubstr("maxResults=1&"));
  EXPECT_EQ(page->status(), plenko::ds::RESPONSE_TOO_LARGE_ERROR);
  EXPECT_FALSE(page->has_more_data());
}

TEST_F(PagedQueryTest, ServiceRepeatingTheAskedTokenEndsTheQuery) {
  Start();
  Answer(200, R"({"items": [], "nextPageToken": "same"})");
  CloudQueryState state;
  state.set_page_size(5);
  state.set_next_page_token("same");
  plenko::ds::ItemQueryWithOptions query;
  query.set_continuation_token(EncodeContinuationToken(state));
  std::unique_ptr<plenko::ds::ItemQueryResponse> page = Page(query);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->status(), plenko::ds::CLOUD_QUERY_PAGE_ERROR);
  EXPECT_FALSE(page->has_more_data());
  EXPECT_FALSE(page->has_continuation_token());
}

TEST_F(PagedQueryTest, SharedStoreRootsAndUntitledItemsAreLeftOut) {
  Start();
  Answer(200, R"({"items": [{"id": "t", "teamPlenkoId": "t", "title": "Team"},
                            {"id": "x", "title": ""}, {"id": "y", "title": null},
                            {"id": "in", "teamPlenkoId": "t", "title": "Inside"}]})");
  std::unique_ptr<plenko::ds::ItemQueryResponse> page = Page({});
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->status(), plenko::ds::SUCCESS);
  ASSERT_EQ(page->item_size(), 1);
  EXPECT_EQ(page->item(0).id(), "in");
}

TEST_F(PagedQueryTest, LinkedItemKeysGoInOneHeaderUnlessDisabledAndNeverInTheLog) {
  for (const bool disabled : {false, true}) {
    options_.set_disable_sending_resource_keys(disabled);
    Start();
    Answer(200, R"({"items": []})");
    ::testing::internal::CaptureStderr();
    const bool answered =
        Page(QueryFromText(R"(authorized_item_id { id: "a" resource_key: "k1" }
                              authorized_item_id { id: "" resource_key: "k" }
                              authorized_item_id { id: "b" resource_key: "k2" })")) != nullptr;
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(answered);
    EXPECT_THAT(log, HasSubstr("Running query: "));
    EXPECT_THAT(log, Not(HasSubstr("k1")));
    const auto& headers = transport_->sent().at(0).headers;
    const auto header = headers.find("X-Zarn-Plenko-Resource-Keys");
    if (disabled) {
      EXPECT_EQ(header, headers.end());
    } else {
      ASSERT_NE(header, headers.end());
      EXPECT_EQ(header->second, "a/k1;b/k2;");
    }
  }
}

}  // namespace
}  // namespace ombrel
