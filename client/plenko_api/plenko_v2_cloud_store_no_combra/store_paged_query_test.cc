// The direct-JSON store's paged item query: the list request of each page, the token that carries
// the paging state from page to page, the statuses that end or keep a query open, the halving of
// pages the service finds too large, and the items a page never reports.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/strings/escaping.h"
#include "client/common/text_proto_for_test.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/store_fixture_for_test.h"
#include "client/proto/paged_query_state.pb.h"
#include "client/proto_util/continuation_token.h"
#include "dataservice/proto/query.pb.h"
#include "gtest/gtest.h"

namespace ombrel::no_combra {
namespace {

using plenko::ds::ItemQueryResponse;
using plenko::ds::ItemQueryWithOptions;

class PagedQueryTest : public StoreFixture {
 protected:
  void SetUp() override { MakeInitializedStore(); }

  // Runs PagedQuery; the answer, once it comes, lands in the returned cell.
  std::shared_ptr<std::optional<ItemQueryResponse>> Query(const std::string& request) {
    auto answer = std::make_shared<std::optional<ItemQueryResponse>>();
    store_->PagedQuery(ParseTextProto<ItemQueryWithOptions>(request),
                       [answer](std::unique_ptr<ItemQueryResponse> response) {
                         ASSERT_FALSE(answer->has_value()) << "answered twice";
                         *answer = *response;
                       });
    return answer;
  }

  const std::string& LastUrl() { return exchanges().back().context.url; }
  bool LastUrlHas(const std::string& part) { return LastUrl().find(part) != std::string::npos; }
};

constexpr char kFirstPage[] = R"({
  "kind": "plenko#fileList",
  "nextPageToken": "page two",
  "incompleteSearch": true,
  "suggestedNlpQueries": ["budget 2024", 7, "plans"],
  "spellResponse": {"spellCorrections": [{"spellFragments": [
      {"original": "budgte", "correction": "budget", "status": "SUSPICIOUS"},
      {"original": "a", "status": "CORRECT"},
      {"original": "b", "status": ""},
      {"original": "c", "status": "odd"},
      {"original": "d"}]}]},
  "items": [
    {"id": "b", "title": "Beta", "mimeType": "text/plain"},
    {"id": "td", "teamPlenkoId": "td", "title": "Shared root"},
    {"id": "nt", "mimeType": "text/plain"},
    {"id": "a", "title": "Alpha", "mimeType": "text/plain"}
  ]})";

TEST_F(PagedQueryTest, PagesFollowEachOtherThroughTheContinuationToken) {
  auto first = Query("request { title { value: 'a' } } options { page_size: 100 }");
  ASSERT_EQ(exchanges().size(), 1u);
  EXPECT_EQ(exchanges()[0].context.method, kGet);
  EXPECT_TRUE(LastUrlHas("https://api.test/plenko/v2/files?maxResults=100")) << LastUrl();
  EXPECT_FALSE(LastUrlHas("pageToken")) << LastUrl();
  client().Respond(0, Reply(200, kFirstPage, {}, {7, 300}));
  ASSERT_TRUE(first->has_value());
  const ItemQueryResponse& page = **first;
  EXPECT_EQ(page.status(), plenko::ds::SUCCESS);
  EXPECT_TRUE(page.has_more_data());
  EXPECT_TRUE(page.incomplete_search());
  EXPECT_EQ(page.results_source(), plenko::ds::CLOUD_STORE);
  ASSERT_EQ(page.item_size(), 2);
  EXPECT_EQ(page.item(0).id(), "b");
  EXPECT_EQ(page.item(1).id(), "a");
  EXPECT_EQ(page.query_suggestions().ShortDebugString(),
            ParseTextProto<plenko::ds::QuerySuggestions>(R"(
      spell_response { result {
        fragment { original: "budgte" status: SUSPICIOUS correction: "budget" }
        fragment { original: "a" status: CORRECT }
        fragment { original: "b" status: INCORRECT }
        fragment { original: "c" status: INCORRECT }
        fragment { original: "d" } } }
      nlp_response { suggested_query: "budget 2024" suggested_query: "plans" })")
                .ShortDebugString());
  CloudQueryState state;
  ASSERT_EQ(DecodeContinuationToken(page.continuation_token(), &state), plenko::ds::SUCCESS);
  EXPECT_EQ(state.next_page_token(), "page two");
  EXPECT_EQ(state.page_size(), 100);
  EXPECT_EQ(state.max_page_size(), 1000);
  EXPECT_FALSE(state.is_done());

  // The next page needs only the token: the request and options given with it are not read.
  auto second = Query("continuation_token: '" + page.continuation_token() +
                      "' options { page_size: 3 }");
  ASSERT_EQ(exchanges().size(), 2u);
  EXPECT_TRUE(LastUrlHas("maxResults=100")) << LastUrl();
  EXPECT_TRUE(LastUrlHas("&pageToken=page%20two")) << LastUrl();
  client().Respond(1, Reply(200, R"({"items": [{"id": "c", "title": "Gamma"}]})"));
  ASSERT_TRUE(second->has_value());
  EXPECT_EQ((*second)->item_size(), 1);
  EXPECT_FALSE((*second)->has_more_data());
  EXPECT_FALSE((*second)->has_continuation_token());
}

TEST_F(PagedQueryTest, RefusedTokensAndQueriesAreAnsweredUnsent) {
  CloudQueryState no_page_size;
  no_page_size.mutable_query();
  std::string serialized;
  no_page_size.SerializePartialToString(&serialized);
  struct Case {
    std::string request;
    plenko::ds::Status status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"continuation_token: '!!not base64'", plenko::ds::INVALID_ARGUMENT,
       "Invalid continuation token."},
      {"continuation_token: '" + absl::WebSafeBase64Escape("\xff\xff\xff garbage") + "'",
       plenko::ds::INVALID_ARGUMENT, "Invalid continuation token."},
      {"continuation_token: '" + absl::WebSafeBase64Escape(serialized) + "'",
       plenko::ds::INVALID_ARGUMENT, "Invalid continuation token."},
      {"request { id: 'x' title { value: 'a' } }", plenko::ds::PLENKO_CLOUD_STORE_ERROR,
       "Unsupported query: ID on top of other constraints."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    auto answer = Query(c.request);
    ASSERT_TRUE(answer->has_value());
    EXPECT_EQ((*answer)->status(), c.status);
    EXPECT_EQ((*answer)->error_message(), c.message);
    EXPECT_FALSE((*answer)->has_more_data());
  }
  EXPECT_TRUE(exchanges().empty());
}

TEST_F(PagedQueryTest, PagesTooLargeAreAskedAgainWithHalfTheItemsDownToOne) {
  const FakeCurlApi::Answer too_large =
      Reply(500, R"({"error": {"errors": [{"reason": "responseTooLarge"}]}})");
  auto answer = Query("options { page_size: 5 }");
  for (const char* size : {"maxResults=5", "maxResults=2", "maxResults=1"}) {
    EXPECT_TRUE(LastUrlHas(size)) << LastUrl();
    EXPECT_FALSE(answer->has_value());
    client().Respond(exchanges().size() - 1, too_large);
  }
  EXPECT_EQ(exchanges().size(), 3u);
  ASSERT_TRUE(answer->has_value());
  EXPECT_EQ((*answer)->status(), plenko::ds::RESPONSE_TOO_LARGE_ERROR);
  EXPECT_FALSE((*answer)->has_more_data());
}

TEST_F(PagedQueryTest, RetryableFailuresKeepTheQueryOpenWithoutAToken) {
  struct Case {
    const char* name;
    FakeCurlApi::Answer answer;
    bool quota_fatal;
    plenko::ds::Status status;
    bool more;
  };
  const FakeCurlApi::Answer quota = Reply(403, R"({"error": {"errors": [{"reason": "quotaExceeded"}]}})");
  const std::vector<Case> cases = {
      {"unavailable", Reply(503, "{}"), false, plenko::ds::TEMPORARILY_UNAVAILABLE, true},
      {"quota", quota, false, plenko::ds::QUOTA_EXCEEDED, true},
      {"fatal quota", quota, true, plenko::ds::QUOTA_EXCEEDED, false},
      {"not found", Reply(404, "{}"), false, plenko::ds::UNAVAILABLE_RESOURCE, false},
      {"not json", Reply(200, "{\"items\": [", {}, {3}), false,
       plenko::ds::PLENKO_CLOUD_STORE_ERROR, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    init_options_.set_treat_quota_exceeded_as_fatal(c.quota_fatal);
    MakeInitializedStore();
    auto answer = Query("options { page_size: 10 }");
    client().Respond(0, c.answer);
    ASSERT_TRUE(answer->has_value());
    EXPECT_EQ((*answer)->status(), c.status);
    EXPECT_EQ((*answer)->has_more_data(), c.more);
    EXPECT_FALSE((*answer)->has_continuation_token());
    EXPECT_EQ((*answer)->item_size(), 0);
  }
}

TEST_F(PagedQueryTest, TheStoreSortsAllButRelevanceOrders) {
  constexpr char kPage[] = R"({"items": [{"id": "2", "title": "b"}, {"id": "1", "title": "a"},
                                          {"id": "3", "title": "c"}]})";
  struct Case {
    const char* request;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"request { sort { type: TITLE direction: ASCENDING } }", {"1", "2", "3"}},
      {"request { sort { type: TITLE direction: DESCENDING } }", {"3", "2", "1"}},
      {"request { sort { type: RELEVANCE } }", {"2", "1", "3"}},
      {"request { }", {"2", "1", "3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    auto answer = Query(c.request);
    client().Respond(exchanges().size() - 1, Reply(200, kPage));
    ASSERT_TRUE(answer->has_value());
    std::vector<std::string> ids;
    for (const auto& item : (*answer)->item()) ids.push_back(item.id());
    EXPECT_EQ(ids, c.ids);
  }
}

TEST_F(PagedQueryTest, ResourceKeysTravelInTheirHeaderUnlessDisabled) {
  const char* query =
      "request { authorized_item_id { id: 'f1' resource_key: 'k1' } "
      "authorized_item_id { id: 'f2' } }";
  Query(query);
  EXPECT_EQ(HeaderOf(0, kResourceKeysHeader), "f1/k1;");
  init_options_.set_disable_sending_resource_keys(true);
  MakeInitializedStore();
  Query(query);
  EXPECT_EQ(HeaderOf(0, kResourceKeysHeader), std::nullopt);
}

}  // namespace
}  // namespace ombrel::no_combra
