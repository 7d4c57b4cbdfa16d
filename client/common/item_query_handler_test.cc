#include "client/common/item_query_handler.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/base/manual_task_executor_for_test.h"
#include "client/common/fake_local_data_source_for_test.h"
#include "client/common/item_util.h"
#include "client/common/metrics_delegate.h"
#include "client/common/text_proto_for_test.h"
#include "client/proto_util/continuation_token.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/fake_cloud/fake_cloud_data_source.h"

namespace ombrel {
namespace {

using plenko::ds::FindByIdsRequest;
using plenko::ds::Item;
using plenko::ds::ItemQueryRequest;
using plenko::ds::ItemQueryResponse;
using plenko::ds::ItemQueryWithOptions;
using ResponsePtr = std::unique_ptr<ItemQueryResponse>;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A page of items named by id (each with stable id = its position + 100 unless given).
ResponsePtr MakePage(plenko::ds::Status status, const std::vector<std::string>& ids,
                     bool has_more_data, const std::string& token = "") {
  auto page = std::make_unique<ItemQueryResponse>();
  page->set_status(status);
  for (const std::string& id : ids) page->add_item()->set_id(id);
  page->set_has_more_data(has_more_data);
  if (!token.empty()) page->set_continuation_token(token);
  return page;
}

std::vector<std::string> Ids(const ItemQueryResponse& page) {
  std::vector<std::string> ids;
  for (const auto& item : page.item()) ids.push_back(item.id());
  return ids;
}

// Stores what it is given and hands it back, each item with a stable id when it has none.
class FakeQueryPageDelegate : public QueryPageDelegate {
 public:
  struct Call {
    bool has_query;
    bool complete;
    int32_t id_count;
    int32_t reset_counter;
    std::vector<std::string> ids;
  };
  void NotifyQueriedItemsFromCloud(std::unique_ptr<ItemQueryRequest> query, bool query_complete,
                                   int32_t id_count, int32_t reset_counter, ItemList items,
                                   NotifiedCallback callback) override {
    Call call{query != nullptr, query_complete, id_count, reset_counter, {}};
    for (auto& item : items) {
      call.ids.push_back(item->id());
      if (!item->has_stable_id()) item->set_stable_id(next_stable_id++);
    }
    calls.push_back(call);
    callback(status, std::move(items));
  }
  std::vector<Call> calls;
  plenko::ds::Status status = plenko::ds::SUCCESS;
  int64_t next_stable_id = 500;
};

class ItemQueryHandlerTest : public ::testing::Test {
 protected:
  ItemQueryHandlerTest() { MakeHandler(/*with_local_store=*/true); }

  void MakeHandler(bool with_local_store) {
    handler_ = ItemQueryHandler::Create(options_, delegate_, with_local_store ? &local_ : nullptr,
                                        &cloud_, &executor_, &metrics_);
  }

  ResponsePtr Run(const ItemQueryWithOptions& query) {
    ResponsePtr answer;
    int calls = 0;
    handler_->PagedQuery(query, [&](ResponsePtr response) {
      ++calls;
      answer = std::move(response);
    });
    executor_.RunUntilIdle();
    EXPECT_EQ(calls, 1);
    return answer;
  }
  ResponsePtr First(const std::string& request, const std::string& options = "") {
    ItemQueryWithOptions query;
    *query.mutable_request() = ParseTextProto<ItemQueryRequest>(request);
    if (!options.empty())
      *query.mutable_options() = ParseTextProto<plenko::ds::QueryOptions>(options);
    return Run(query);
  }
  ResponsePtr Next(const std::string& token) {
    ItemQueryWithOptions query;
    query.set_continuation_token(token);
    return Run(query);
  }
  ResponsePtr ByIds(const std::string& request) {
    ResponsePtr answer;
    handler_->QueryByIds(ParseTextProto<FindByIdsRequest>(request),
                         [&](ResponsePtr response) { answer = std::move(response); });
    executor_.RunUntilIdle();
    return answer;
  }
  void PushLocal(ResponsePtr page) {
    auto held = std::make_shared<ResponsePtr>(std::move(page));
    local_.pages.push_back(
        [held](const LocalQueryOptions&, const ItemQueryWithOptions&) { return std::move(*held); });
  }
  void PushCloud(ResponsePtr page) {
    auto held = std::make_shared<ResponsePtr>(std::move(page));
    cloud_.paged_query.Push([held](const ItemQueryWithOptions&) { return std::move(*held); });
  }

  options::InitializeOptions options_;
  std::shared_ptr<FakeQueryPageDelegate> delegate_ = std::make_shared<FakeQueryPageDelegate>();
  FakeLocalDataSource local_;
  FakeCloudDataSource cloud_;
  ManualTaskExecutor executor_;
  MetricsDelegate metrics_;
  std::shared_ptr<ItemQueryHandler> handler_;
};

TEST_F(ItemQueryHandlerTest, CompleteLocalAnswerEndsTheQuery) {
  PushLocal(MakePage(plenko::ds::SUCCESS, {"a", "b"}, false));
  ResponsePtr page = First("parent { value: 'p' }", "page_size: 7");
  EXPECT_EQ(page->status(), plenko::ds::SUCCESS);
  EXPECT_THAT(Ids(*page), ElementsAre("a", "b"));
  EXPECT_FALSE(page->has_more_data());
  EXPECT_FALSE(page->has_continuation_token());
  EXPECT_EQ(page->results_source(), plenko::ds::LOCAL_STORE);
  EXPECT_EQ(local_.page_requests.at(0).first.page_size, 7);
  EXPECT_EQ(cloud_.paged_query.call_count(), 0u);
  EXPECT_THAT(delegate_->calls, IsEmpty());
}

// A partial local answer continues in the cloud; items already returned never come again, and
// cloud items are stored before they are returned.
TEST_F(ItemQueryHandlerTest, PartialLocalAnswerContinuesInTheCloudWithoutRepeats) {
  PushLocal(MakePage(plenko::ds::PARTIAL_RESULTS, {"a", "b"}, false));
  ResponsePtr first = First("parent { value: 'p' }", "page_size: 2");
  EXPECT_THAT(Ids(*first), ElementsAre("a", "b"));
  ASSERT_TRUE(first->has_more_data());
  ASSERT_FALSE(first->continuation_token().empty());

  PushCloud(MakePage(plenko::ds::SUCCESS, {"b", "c"}, true, "cloud-1"));
  ResponsePtr second = Next(first->continuation_token());
  EXPECT_THAT(Ids(*second), ElementsAre("c"));
  EXPECT_EQ(second->results_source(), plenko::ds::CLOUD_STORE);
  ASSERT_EQ(cloud_.paged_query.call_count(), 1u);
  const ItemQueryWithOptions asked = cloud_.paged_query.requests()[0];
  EXPECT_EQ(asked.request().parent(0).value(), "p");
  EXPECT_EQ(asked.options().page_size(), 2);
  EXPECT_TRUE(asked.continuation_token().empty());
  ASSERT_EQ(delegate_->calls.size(), 1u);
  EXPECT_THAT(delegate_->calls[0].ids, ElementsAre("c"));
  EXPECT_FALSE(delegate_->calls[0].complete);
  EXPECT_EQ(delegate_->calls[0].id_count, 3);

  PushCloud(MakePage(plenko::ds::SUCCESS, {"a", "d"}, false));
  ResponsePtr third = Next(second->continuation_token());
  EXPECT_EQ(cloud_.paged_query.requests()[1].continuation_token(), "cloud-1");
  EXPECT_THAT(Ids(*third), ElementsAre("d"));
  EXPECT_FALSE(third->has_more_data());
  EXPECT_FALSE(third->has_continuation_token());
  EXPECT_TRUE(delegate_->calls[1].complete);
  EXPECT_EQ(delegate_->calls[1].id_count, 0);
}

TEST_F(ItemQueryHandlerTest, CloudPageEmptiedOfRepeatsIsNotReturned) {
  PushCloud(MakePage(plenko::ds::SUCCESS, {"a"}, true, "t1"));
  ResponsePtr first = First("", "skip_localstore: true");
  EXPECT_THAT(local_.page_requests, IsEmpty());
  PushCloud(MakePage(plenko::ds::SUCCESS, {"a"}, true, "t2"));
  PushCloud(MakePage(plenko::ds::SUCCESS, {"b"}, false));
  ResponsePtr second = Next(first->continuation_token());
  EXPECT_THAT(Ids(*second), ElementsAre("b"));
  EXPECT_EQ(cloud_.paged_query.requests()[2].continuation_token(), "t2");
}

// A store that hands back the token it was given (or none) while announcing more data would be
// asked the same page for ever.
TEST_F(ItemQueryHandlerTest, PagingThatDoesNotAdvanceEndsWithAnError) {
  PushCloud(MakePage(plenko::ds::SUCCESS, {"a"}, true, "same"));
  ResponsePtr first = First("", "skip_localstore: true");
  PushCloud(MakePage(plenko::ds::SUCCESS, {"a"}, true, "same"));
  ResponsePtr looped = Next(first->continuation_token());
  EXPECT_EQ(looped->status(), plenko::ds::QUERY_PAGE_ERROR);
  EXPECT_FALSE(looped->has_more_data());

  PushLocal(MakePage(plenko::ds::SUCCESS, {"a"}, true));
  EXPECT_EQ(First("")->status(), plenko::ds::QUERY_PAGE_ERROR);
}

TEST_F(ItemQueryHandlerTest, TokensAreCallerInput) {
  EXPECT_EQ(Next("not base64!")->status(), plenko::ds::INVALID_ARGUMENT);

  // A token whose query a request could not have asked is refused like a broken one.
  OmbrelQueryState forged;
  forged.mutable_query()->add_sources()->set_value("s");
  forged.set_current_store(plenko::ds::CLOUD_STORE);
  forged.set_store_to_use(plenko::ds::CLOUD_STORE);
  ResponsePtr refused = Next(EncodeContinuationToken(forged));
  EXPECT_EQ(refused->status(), plenko::ds::INVALID_ARGUMENT);
  EXPECT_EQ(refused->error_message(), kInvalidContinuationTokenMessage);
  EXPECT_EQ(cloud_.paged_query.call_count(), 0u);

  OmbrelQueryState nowhere;
  nowhere.set_store_to_use(plenko::ds::NONE);
  EXPECT_EQ(Next(EncodeContinuationToken(nowhere))->status(), plenko::ds::INVALID_ARGUMENT);
}

TEST_F(ItemQueryHandlerTest, CacheResetBetweenPagesInterruptsTheQuery) {
  local_.reset_counter = 4;
  PushLocal(MakePage(plenko::ds::PARTIAL_RESULTS, {"a"}, false));
  ResponsePtr first = First("");
  local_.reset_counter = 5;
  EXPECT_EQ(Next(first->continuation_token())->status(), plenko::ds::INTERRUPTED_BY_CACHE_RESET);
  local_.reset_counter_status = plenko::ds::GENERIC_ERROR;
  EXPECT_EQ(First("")->status(), plenko::ds::QUERY_PAGE_ERROR);
}

TEST_F(ItemQueryHandlerTest, NewQueriesAreChecked) {
  options_.mutable_corpus_filter()->add_mime_type()->set_value("application/pdf");
  MakeHandler(true);
  const struct {
    const char* request;
    plenko::ds::Status status;
  } cases[] = {
      {"id: 'a' stable_id: 3", plenko::ds::INVALID_ARGUMENT},
      {"mime_type { value: 'text/plain' }", plenko::ds::INVALID_ARGUMENT},
      {"sort { type: RELEVANCE direction: DESCENDING }", plenko::ds::UNSUPPORTED},
  };
  for (const auto& c : cases) EXPECT_EQ(First(c.request)->status(), c.status) << c.request;
  // A query by id is not combined with the corpus filter.
  PushLocal(MakePage(plenko::ds::SUCCESS, {"a"}, false));
  EXPECT_EQ(First("id: 'a' mime_type { value: 'text/plain' }")->status(), plenko::ds::SUCCESS);
  PushLocal(MakePage(plenko::ds::SUCCESS, {}, false));
  First("parent { value: 'p' }");
  EXPECT_EQ(local_.page_requests.back().second.request().mime_type(0).value(), "application/pdf");
}

TEST_F(ItemQueryHandlerTest, WithoutLocalStoreNothingIsStoredAndTokensContinue) {
  MakeHandler(/*with_local_store=*/false);
  PushCloud(MakePage(plenko::ds::SUCCESS, {"a"}, true, "t1"));
  ResponsePtr first = First("");
  PushCloud(MakePage(plenko::ds::SUCCESS, {"b"}, false));
  ResponsePtr second = Next(first->continuation_token());
  EXPECT_THAT(Ids(*second), ElementsAre("b"));
  EXPECT_THAT(delegate_->calls, IsEmpty());
  OmbrelQueryState state;
  ASSERT_EQ(DecodeContinuationToken(first->continuation_token(), &state), plenko::ds::SUCCESS);
  EXPECT_TRUE(state.query_options().skip_localstore());
  EXPECT_TRUE(state.query_options().do_not_cache());
}

// Without dedupe of partial results the unfenced tail is neither compared nor remembered; a count
// beyond the page is taken as the whole page.
TEST_F(ItemQueryHandlerTest, UnfencedTailOfPartialPage) {
  ResponsePtr partial = MakePage(plenko::ds::PARTIAL_RESULTS, {"a", "a", "b", "b"}, false);
  partial->set_unfenced_results_count(1);
  PushLocal(std::move(partial));
  ResponsePtr first = First("", "dedupe_partial_results: false");
  EXPECT_THAT(Ids(*first), ElementsAre("a", "b", "b"));
  OmbrelQueryState state;
  ASSERT_EQ(DecodeContinuationToken(first->continuation_token(), &state), plenko::ds::SUCCESS);
  EXPECT_THAT(state.item_id_cache(), ElementsAre("a", "b"));

  ResponsePtr overcounted = MakePage(plenko::ds::PARTIAL_RESULTS, {"c", "c"}, false);
  overcounted->set_unfenced_results_count(99);
  PushLocal(std::move(overcounted));
  EXPECT_THAT(Ids(*First("", "dedupe_partial_results: false")), ElementsAre("c", "c"));
}

TEST_F(ItemQueryHandlerTest, RootAnsweredByTheCloudIsRecorded) {
  PushLocal(MakePage(plenko::ds::PARTIAL_RESULTS, {}, false));
  ResponsePtr first = First("id: 'root'");
  PushCloud(MakePage(plenko::ds::SUCCESS, {"real-root"}, false));
  Next(first->continuation_token());
  EXPECT_THAT(local_.root_ids, ElementsAre("real-root"));
}

TEST_F(ItemQueryHandlerTest, FailedFullTextQueryFallsBackToTitleSearch) {
  PushCloud(MakePage(plenko::ds::TEMPORARILY_UNAVAILABLE, {}, true));
  PushLocal(MakePage(plenko::ds::SUCCESS, {"t"}, false));
  ResponsePtr page = First("full_text { value: 'plan' }", "skip_localstore: true");
  EXPECT_TRUE(page->title_fallback_response());
  EXPECT_THAT(Ids(*page), ElementsAre("t"));
  ASSERT_EQ(local_.page_requests.size(), 1u);
  const ItemQueryRequest& asked = local_.page_requests[0].second.request();
  EXPECT_EQ(asked.full_text_size(), 0);
  EXPECT_EQ(asked.title(0).value(), "plan");
}

TEST_F(ItemQueryHandlerTest, FailedCloudPageIsReturnedAsItCame) {
  ResponsePtr failed = MakePage(plenko::ds::TEMPORARILY_UNAVAILABLE, {}, true);
  failed->set_error_message("later");
  PushCloud(std::move(failed));
  ResponsePtr page = First("", "skip_localstore: true");
  EXPECT_EQ(page->status(), plenko::ds::TEMPORARILY_UNAVAILABLE);
  EXPECT_EQ(page->error_message(), "later");
  EXPECT_THAT(delegate_->calls, IsEmpty());
}

// A failed page gives no store token: continuing asks the store for the query again, never for an
// empty query, and what was returned before is left out.
TEST_F(ItemQueryHandlerTest, ContinuingAfterAFailedPageRestartsTheStoresPart) {
  PushCloud(MakePage(plenko::ds::SUCCESS, {"a"}, true, "t1"));
  ResponsePtr first = First("parent { value: 'p' }", "skip_localstore: true");
  PushCloud(MakePage(plenko::ds::TEMPORARILY_UNAVAILABLE, {}, true));
  ResponsePtr failed = Next(first->continuation_token());
  ASSERT_TRUE(failed->has_more_data());
  PushCloud(MakePage(plenko::ds::SUCCESS, {"a", "b"}, false));
  ResponsePtr resumed = Next(failed->continuation_token());
  const ItemQueryWithOptions asked = cloud_.paged_query.requests().at(2);
  EXPECT_TRUE(asked.continuation_token().empty());
  EXPECT_EQ(asked.request().parent(0).value(), "p");
  EXPECT_THAT(Ids(*resumed), ElementsAre("b"));
}

TEST_F(ItemQueryHandlerTest, AnswersFillDerivedFieldsAndKeepOnlyRequestedOnes) {
  PushLocal(MakePage(plenko::ds::SUCCESS, {"f"}, false));
  ResponsePtr all = First("");
  EXPECT_TRUE(all->item(0).has_open_url() && all->item(0).has_downloadable());

  options_.set_return_shortcut_target_items(true);
  MakeHandler(true);
  ResponsePtr shortcut = MakePage(plenko::ds::SUCCESS, {"s"}, false);
  Item* item = shortcut->mutable_item(0);
  item->set_title("x");
  item->set_mime_type(kShortcutMimeType);
  PushLocal(std::move(shortcut));
  ResponsePtr titles = First("field: TITLE field: ID");
  EXPECT_FALSE(titles->item(0).has_open_url() || titles->item(0).has_downloadable() ||
               titles->item(0).has_mime_type());
  EXPECT_EQ(titles->item(0).title(), "x");
  EXPECT_EQ(local_.scheduled_work, 0);

  PushLocal(MakePage(plenko::ds::SUCCESS, {"s"}, false));
  EXPECT_EQ(First("")->status(), plenko::ds::SUCCESS);
  EXPECT_EQ(local_.scheduled_work, 1);
}

TEST_F(ItemQueryHandlerTest, GoneDelegateFailsCloudPages) {
  delegate_.reset();
  MakeHandler(true);
  PushCloud(MakePage(plenko::ds::SUCCESS, {"a"}, false));
  ResponsePtr page = First("", "skip_localstore: true");
  EXPECT_EQ(page->status(), plenko::ds::PRECONDITION_FAILED);
  EXPECT_EQ(page->error_message(), "No notification delegate available.");
}

// ---- Lookups by ids ----

ResponsePtr ItemsWithStableIds(plenko::ds::Status status,
                               const std::vector<std::pair<std::string, int64_t>>& items) {
  auto answer = std::make_unique<ItemQueryResponse>();
  answer->set_status(status);
  for (const auto& [id, stable_id] : items) {
    Item* item = answer->add_item();
    item->set_id(id);
    item->set_stable_id(stable_id);
  }
  return answer;
}

TEST_F(ItemQueryHandlerTest, CachedOnlyLookupNeverAsksTheCloud) {
  local_.by_ids = [](const FindByIdsRequest&) {
    return ItemsWithStableIds(plenko::ds::PARTIAL_RESULTS, {{"a", 1}});
  };
  ResponsePtr answer = ByIds("id: 'a' id: 'b' cached_only: true");
  EXPECT_EQ(answer->status(), plenko::ds::SUCCESS);
  EXPECT_THAT(Ids(*answer), ElementsAre("a"));
  EXPECT_EQ(cloud_.query_by_ids.call_count(), 0u);
}

TEST_F(ItemQueryHandlerTest, MissingItemsAreAskedOnceAndAbsentOnesMakeTheAnswerPartial) {
  local_.by_ids = [](const FindByIdsRequest&) {
    return ItemsWithStableIds(plenko::ds::PARTIAL_RESULTS, {{"a", 1}});
  };
  local_.item_ids = {{2, "b"}, {3, "local-3"}};
  cloud_.query_by_ids.Push([](const FindByIdsRequest&) {
    return ItemsWithStableIds(plenko::ds::SUCCESS, {{"b", 2}});
  });
  ResponsePtr answer = ByIds("id: 'a' id: 'b' stable_id: 1 stable_id: 2 stable_id: 3");
  ASSERT_EQ(cloud_.query_by_ids.call_count(), 1u);
  EXPECT_THAT(cloud_.query_by_ids.requests()[0].id(), ElementsAre("b"));
  EXPECT_THAT(local_.item_id_requests, ElementsAre(ElementsAre(2, 3)));
  EXPECT_THAT(Ids(*answer), ElementsAre("a", "b"));
  // Stable id 3 exists only locally and was not found: the answer must not read as complete.
  EXPECT_EQ(answer->status(), plenko::ds::PARTIAL_RESULTS);
  EXPECT_FALSE(delegate_->calls.at(0).has_query);
  EXPECT_EQ(delegate_->calls.at(0).reset_counter, -1);
}

TEST_F(ItemQueryHandlerTest, LookupStatusComesFromTheCloudPart) {
  local_.by_ids = [](const FindByIdsRequest&) {
    return ItemsWithStableIds(plenko::ds::PARTIAL_RESULTS, {{"a", 1}});
  };
  cloud_.query_by_ids.Push(
      [](const FindByIdsRequest&) { return ItemsWithStableIds(plenko::ds::PARTIAL_RESULTS, {}); });
  EXPECT_EQ(ByIds("id: 'a' id: 'b'")->status(), plenko::ds::PARTIAL_RESULTS);

  // Nothing left to ask after the mapping: the delegate is still told, and the answer succeeds.
  local_.item_ids = {{1, "a"}};
  EXPECT_EQ(ByIds("id: 'a' stable_id: 1")->status(), plenko::ds::SUCCESS);
  EXPECT_EQ(cloud_.query_by_ids.call_count(), 1u);
  EXPECT_EQ(delegate_->calls.size(), 2u);

  cloud_.query_by_ids.PushStatus(plenko::ds::UNAVAILABLE_WHILE_OFFLINE);
  ResponsePtr offline = ByIds("id: 'a' id: 'c'");
  EXPECT_EQ(offline->status(), plenko::ds::UNAVAILABLE_WHILE_OFFLINE);
  EXPECT_THAT(Ids(*offline), ElementsAre("a"));
}

TEST_F(ItemQueryHandlerTest, QuickAccessAnswersInSuggestionOrder) {
  cloud_.get_quick_access_items.Push([](const FakeQuickAccessRequest&) {
    auto suggestions = ItemsWithStableIds(plenko::ds::SUCCESS, {{"a", 0}, {"b", 0}, {"c", 0}});
    for (auto& item : *suggestions->mutable_item()) {
      item.mutable_quick_access()->set_explanation_message("why " + item.id());
    }
    return suggestions;
  });
  local_.by_ids = [](const FindByIdsRequest&) {
    return ItemsWithStableIds(plenko::ds::PARTIAL_RESULTS, {{"c", 3}, {"x", 9}, {"a", 1}});
  };
  cloud_.query_by_ids.PushStatus(plenko::ds::SUCCESS);
  ResponsePtr answer = First("is_quick_access_request: true");
  EXPECT_EQ(answer->status(), plenko::ds::SUCCESS);
  EXPECT_THAT(Ids(*answer), ElementsAre("a", "c", "x"));
  EXPECT_EQ(answer->item(0).quick_access().explanation_message(), "why a");
  EXPECT_EQ(answer->item(1).quick_access().explanation_message(), "why c");
  EXPECT_FALSE(answer->item(2).has_quick_access());
}

// ---- Aggregated queries ----

TEST_F(ItemQueryHandlerTest, AggregatedQueryStopsAtItsLimit) {
  const std::vector<std::vector<std::string>> pages = {
      {"a1", "a2", "a3", "a4"}, {"b1", "b2", "b3", "b4"}, {"c1", "c2", "c3", "c4"}};
  for (size_t i = 0; i < pages.size(); ++i) {
    PushCloud(MakePage(plenko::ds::SUCCESS, pages[i], true, "t" + std::to_string(i)));
  }
  ResponsePtr answer = First("limit: 10", "aggregate_responses: true skip_localstore: true");
  EXPECT_EQ(answer->item_size(), 10);
  EXPECT_EQ(cloud_.paged_query.call_count(), 3u);
  EXPECT_EQ(cloud_.paged_query.requests()[0].options().page_size(), 10);
  EXPECT_FALSE(answer->has_continuation_token());
  EXPECT_TRUE(answer->has_more_data());
}

TEST_F(ItemQueryHandlerTest, AggregatedQueryEndsAfterTwoToleratedPagesInARow) {
  PushCloud(MakePage(plenko::ds::SUCCESS, {"a"}, true, "t1"));
  PushCloud(MakePage(plenko::ds::UNAVAILABLE_WHILE_OFFLINE, {}, true));
  PushCloud(MakePage(plenko::ds::UNAVAILABLE_WHILE_OFFLINE, {}, true));
  PushCloud(MakePage(plenko::ds::SUCCESS, {"never"}, false));
  ResponsePtr answer = First("", "aggregate_responses: true skip_localstore: true");
  EXPECT_EQ(answer->status(), plenko::ds::UNAVAILABLE_WHILE_OFFLINE);
  EXPECT_THAT(Ids(*answer), ElementsAre("a"));
  EXPECT_EQ(cloud_.paged_query.call_count(), 3u);
}

}  // namespace
}  // namespace ombrel
