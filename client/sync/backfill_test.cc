// Backfill creation and runs, through the real sync-side cloud store over the scripted cloud.

#include "client/sync/backfill.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/base/log_capture_for_test.h"
#include "client/sync/cloud_store_fixture_for_test.h"
#include "client/sync/text_proto_for_test.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::ItemQueryRequest;
using plenko::ds::ItemQueryResponse;
using plenko::ds::ItemQueryWithOptions;
using plenko::ds::Status;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kRootQuery = "id: \"root\"";

// One page of answer: `count` items named after `prefix`, and whether more data follows behind
// `token`.
std::unique_ptr<ItemQueryResponse> Page(const std::string& prefix, int count, bool more = false,
                                        const std::string& token = "") {
  auto response = std::make_unique<ItemQueryResponse>();
  response->set_status(plenko::ds::SUCCESS);
  for (int i = 0; i < count; ++i) response->add_item()->set_id(prefix + std::to_string(i));
  response->set_has_more_data(more);
  if (!token.empty()) response->set_continuation_token(token);
  return response;
}

std::unique_ptr<ItemQueryResponse> Failed(Status status, const std::string& token = "") {
  auto response = Page("", 0, !token.empty(), token);
  response->set_status(status);
  return response;
}

ItemQueryRequest Query(const std::string& text) {
  return testing_support::ParseTextProto<ItemQueryRequest>(text);
}

class BackfillTest : public CloudStoreTest {
 protected:
  BackfillTest() {
    Initialize();
    descriptor_.set_retry_count(7);
    // A query ends on its first page unless a test says otherwise.
    fake_.paged_query.SetDefault([](const ItemQueryWithOptions&) { return Page("x", 0); });
  }

  BackfillCallback Callback() {
    return [this](BackfillResult result) {
      ++reports_;
      result_ = std::move(result);
    };
  }

  void StartMyPlenko(const options::InitializeOptions& options) {
    StartMyPlenkoBackfill(options, store_.get(), executor_.get(), descriptor_, Callback(),
                          executor_->clock());
    RunUntilIdle();
  }
  void StartTeamPlenkos(const std::set<TeamPlenkoStats>& stats,
                        const options::InitializeOptions& options) {
    StartTeamPlenkosBackfill(stats, options, store_.get(), executor_.get(), descriptor_,
                             Callback(), executor_->clock());
  }

  // The first page request of every query sent so far, as text without the descriptor; a page
  // that follows a continuation token reads "page <token>".
  std::vector<std::string> SentQueries() {
    std::vector<std::string> sent;
    for (const ItemQueryWithOptions& request : fake_.paged_query.requests()) {
      if (!request.has_request()) {
        sent.push_back("page " + request.continuation_token());
        continue;
      }
      EXPECT_EQ(request.request().request_descriptor().retry_count(), 7);
      ItemQueryRequest query = request.request();
      query.clear_request_descriptor();
      sent.push_back(query.ShortDebugString());
    }
    return sent;
  }

  std::vector<std::string> CompletedQueries() {
    std::vector<std::string> texts;
    for (const CompletedQuery& completed : result_->completed_queries) {
      ItemQueryRequest query = completed.query;
      query.clear_request_descriptor();
      texts.push_back(query.ShortDebugString() + (completed.complete ? " complete" : " partial") +
                      " limit " + std::to_string(completed.limit));
    }
    return texts;
  }

  std::shared_ptr<LogCapture> log_ = LogCapture::Install();
  plenko::ds::DataserviceRequestDescriptor descriptor_;
  int reports_ = 0;
  std::optional<BackfillResult> result_;
};

// --- My Plenko ---------------------------------------------------------------------------------

TEST_F(BackfillTest, WithoutConfiguredQueriesOnlyTheRootIsFetchedAtFenceOnly) {
  options::InitializeOptions empty_list;
  empty_list.mutable_backfill_options()->set_max_initial_cached_items(5);
  options::InitializeOptions filtered;
  *filtered.mutable_corpus_filter() = Query("id: \"x\"");
  for (const options::InitializeOptions& options :
       {options::InitializeOptions(), empty_list, filtered}) {
    SCOPED_TRACE(options.ShortDebugString());
    fake_.paged_query.ClearRequests();
    reports_ = 0;
    StartMyPlenko(options);
    EXPECT_EQ(fake_.get_dump_stats.call_count(), 0u);
    EXPECT_THAT(SentQueries(), ElementsAre(kRootQuery));
    ASSERT_EQ(reports_, 1);
    EXPECT_EQ(result_->type, BackfillResult::kMyPlenko);
    EXPECT_EQ(result_->my_plenko_status, plenko::ds::SUCCESS);
    EXPECT_EQ(result_->team_plenkos_status, plenko::ds::GENERIC_ERROR);
    ASSERT_TRUE(result_->my_plenko_cache_type.has_value());
    EXPECT_EQ(result_->my_plenko_cache_type.value(), FENCE_ONLY);
    EXPECT_THAT(CompletedQueries(), ElementsAre("id: \"root\" complete limit 50"));
  }
}

TEST_F(BackfillTest, ConfiguredQueriesWaitForTheStatisticsAndRunBeforeTheRoot) {
  options::InitializeOptions options;
  for (const char* text : {"parent { value: \"a\" }", "parent { value: \"b\" }",
                           "parent { value: \"c\" }"}) {
    *options.mutable_backfill_options()->add_backfill_queries() = Query(text);
  }
  fake_.SetAnswerMode(FakeAnswerMode::kHeld);
  StartMyPlenko(options);
  EXPECT_EQ(fake_.get_dump_stats.call_count(), 1u);
  EXPECT_EQ(fake_.paged_query.call_count(), 0u);

  fake_.SetAnswerMode(FakeAnswerMode::kInline);
  // Statistics that allow no more than fences.
  fake_.DeliverHeld();
  RunUntilIdle();
  EXPECT_THAT(SentQueries(), ElementsAre("parent { value: \"a\" }", "parent { value: \"b\" }",
                                         "parent { value: \"c\" }", kRootQuery));
  ASSERT_EQ(reports_, 1);
  EXPECT_EQ(result_->my_plenko_cache_type.value(), FENCE_ONLY);
  EXPECT_EQ(CompletedQueries().size(), 4u);
}

TEST_F(BackfillTest, ConfiguredQueriesUnderACorpusFilterRunWithoutStatistics) {
  options::InitializeOptions options;
  *options.mutable_backfill_options()->add_backfill_queries() = Query("parent { value: \"a\" }");
  *options.mutable_corpus_filter() = Query("id: \"x\"");
  StartMyPlenko(options);
  EXPECT_EQ(fake_.get_dump_stats.call_count(), 0u);
  EXPECT_THAT(SentQueries(), ElementsAre("parent { value: \"a\" }", kRootQuery));
  EXPECT_EQ(result_->my_plenko_cache_type.value(), FENCE_ONLY);
}

TEST_F(BackfillTest, StatisticsChooseTheCacheTypeAndItsQueries) {
  struct Case {
    const char* name;
    Status status;
    std::string stats;
    bool allow_linked;
    CachedCorpusType type;
    std::vector<std::string> queries;
  };
  const std::string configured = "parent { value: \"a\" }";
  const std::string root_children = "parent { value: \"root\" }";
  const std::string folders =
      "mime_type { value: \"application/vnd.zarnok-apps.folder\" } spaces { space: PLENKO } "
      "ancestor { value: \"root\" }";
  const std::string linked_items =
      "spaces { space: PLENKO } spaces { space: ZARNOK_LUMBRA } ancestor { value: \"root\" }";
  const std::string full = "spaces { space: PLENKO } spaces { space: ZARNOK_LUMBRA }";
  const std::vector<Case> cases = {
      {"small store", plenko::ds::SUCCESS, "subscribed_item_count: 9", true, FULL,
       {full, kRootQuery}},
      {"subscribed at the limit", plenko::ds::SUCCESS,
       "subscribed_item_count: 10 linked_item_count: 9", true, LINKED_ITEMS,
       {linked_items, configured, kRootQuery}},
      {"no subscribed count", plenko::ds::SUCCESS, "linked_item_count: 10 linked_folder_count: 3",
       true, LINKED_FOLDERS, {configured, root_children, folders, kRootQuery}},
      {"linked backfill not allowed", plenko::ds::SUCCESS,
       "subscribed_item_count: 10 linked_item_count: 1", false, FENCE_ONLY,
       {configured, root_children, kRootQuery}},
      {"partial statistics", plenko::ds::PARTIAL_RESULTS, "subscribed_item_count: 1", true,
       FENCE_ONLY, {configured, root_children, kRootQuery}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.paged_query.ClearRequests();
    options::InitializeOptions options;
    options::BackfillOptions* backfill = options.mutable_backfill_options();
    backfill->set_max_initial_cached_items(10);
    backfill->set_allow_linked_backfill(c.allow_linked);
    *backfill->add_backfill_queries() = Query(configured);
    *backfill->add_backfill_queries() = Query(root_children);
    fake_.get_dump_stats.Push([&c](const FakeNoRequest&) {
      return FakeStatusAnd<plenko::ds::DumpombrelStats>{
          c.status, testing_support::ParseTextProto<plenko::ds::DumpombrelStats>(c.stats)};
    });
    StartMyPlenko(options);
    EXPECT_THAT(SentQueries(), ::testing::ElementsAreArray(c.queries));
    ASSERT_TRUE(result_->my_plenko_cache_type.has_value());
    EXPECT_EQ(result_->my_plenko_cache_type.value(), c.type);
  }
  EXPECT_EQ(log_->Count("Couldn't retrieve user stats (Status::PARTIAL_RESULTS). Falling back on "
                        "caching only 'backfill_queries.'"),
            1);
  EXPECT_EQ(log_->Count("Using cache type: FULL"), 1);
}

// --- Pages -------------------------------------------------------------------------------------

TEST_F(BackfillTest, PagesFollowTokensUntilTheServiceOrTheLimitEndsTheQuery) {
  options::InitializeOptions options;
  *options.mutable_corpus_filter() = Query("id: \"x\"");
  *options.mutable_backfill_options()->add_backfill_queries() =
      Query("parent { value: \"a\" } limit: 3");
  *options.mutable_backfill_options()->add_backfill_queries() = Query("parent { value: \"b\" }");
  // Query a: a full first page with more data behind it reaches the limit.
  fake_.paged_query.Push([](const ItemQueryWithOptions& request) {
    EXPECT_EQ(request.options().page_size(), 3);
    return Page("a", 3, true, "ta");
  });
  // Query b: a token is followed; more data without a token ends the query.
  fake_.paged_query.Push([](const ItemQueryWithOptions& request) {
    EXPECT_EQ(request.options().page_size(), 2147483647);
    return Page("b", 2, true, "tb");
  });
  fake_.paged_query.Push([](const ItemQueryWithOptions&) { return Page("c", 1, true); });
  StartMyPlenko(options);
  EXPECT_THAT(SentQueries(), ElementsAre("parent { value: \"a\" } limit: 3",
                                         "parent { value: \"b\" }", "page tb", kRootQuery));
  ASSERT_EQ(reports_, 1);
  EXPECT_THAT(CompletedQueries(),
              ElementsAre("parent { value: \"a\" } limit: 3 partial limit 3",
                          "parent { value: \"b\" } partial limit 50",
                          "id: \"root\" complete limit 50"));
  EXPECT_THAT(result_->item_ids, ElementsAre("a0", "a1", "a2", "b0", "b1", "c0"));
  ASSERT_EQ(result_->item_changes.size(), 6u);
  EXPECT_EQ(result_->item_changes[5]->item().id(), "c0");
}

TEST_F(BackfillTest, PassingFailuresRetryThePageAfterTheBackOffDelay) {
  options::InitializeOptions options;
  options.mutable_exponential_backoff_options()->set_start_ms(1000);
  fake_.paged_query.Push([](const ItemQueryWithOptions&) { return Page("a", 1, true, "t1"); });
  fake_.paged_query.Push(
      [](const ItemQueryWithOptions&) { return Failed(plenko::ds::THROTTLED, "t1"); });
  StartMyPlenko(options);
  EXPECT_THAT(SentQueries(), ElementsAre(kRootQuery, "page t1"));
  EXPECT_EQ(reports_, 0);
  executor_->AdvanceTime(absl::Milliseconds(999));
  EXPECT_EQ(fake_.paged_query.call_count(), 2u);
  executor_->AdvanceTime(absl::Milliseconds(1));
  EXPECT_THAT(SentQueries(), ElementsAre(kRootQuery, "page t1", "page t1"));
  ASSERT_EQ(reports_, 1);
  EXPECT_EQ(result_->my_plenko_status, plenko::ds::SUCCESS);
  EXPECT_EQ(log_->Count("Retrying a page with status Status::THROTTLED:\n"), 1);
}

TEST_F(BackfillTest, AFailedQueryIsSkippedAtFenceOnlyAndEndsAWiderBackfill) {
  struct Case {
    const char* name;
    std::string stats;
    Status answer;
    std::vector<std::string> sent;
    Status status;
  };
  const std::string configured = "parent { value: \"a\" }";
  const std::vector<Case> cases = {
      // Fence only: the failing configured query is dropped and the root still runs.
      {"fence only", "", plenko::ds::GENERIC_ERROR, {configured, kRootQuery}, plenko::ds::SUCCESS},
      // THROTTLED without a token cannot be retried: it fails the linked-items query and the
      // backfill ends at once.
      {"linked items", "subscribed_item_count: 20 linked_item_count: 1", plenko::ds::THROTTLED,
       {"spaces { space: PLENKO } spaces { space: ZARNOK_LUMBRA } ancestor { value: \"root\" }"},
       plenko::ds::THROTTLED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.paged_query.ClearRequests();
    result_.reset();
    options::InitializeOptions options;
    options.mutable_backfill_options()->set_max_initial_cached_items(10);
    *options.mutable_backfill_options()->add_backfill_queries() = Query(configured);
    fake_.get_dump_stats.Push([&c](const FakeNoRequest&) {
      return FakeStatusAnd<plenko::ds::DumpombrelStats>{
          plenko::ds::SUCCESS,
          testing_support::ParseTextProto<plenko::ds::DumpombrelStats>(c.stats)};
    });
    fake_.paged_query.Push(
        [&c](const ItemQueryWithOptions&) { return Failed(c.answer); });
    StartMyPlenko(options);
    EXPECT_THAT(SentQueries(), ::testing::ElementsAreArray(c.sent));
    ASSERT_TRUE(result_.has_value());
    EXPECT_EQ(result_->my_plenko_status, c.status);
    EXPECT_EQ(result_->my_plenko_cache_type.has_value(), c.status == plenko::ds::SUCCESS);
    const std::vector<std::string> completed =
        c.status == plenko::ds::SUCCESS
            ? std::vector<std::string>{"id: \"root\" complete limit 50"}
            : std::vector<std::string>{};
    EXPECT_EQ(CompletedQueries(), completed);
  }
  EXPECT_EQ(log_->Count("Error Status::GENERIC_ERROR() encountered prefetching query"), 1);
}

TEST_F(BackfillTest, BackfillLivesUntilItHasReported) {
  auto backfill = std::make_shared<MyPlenkoBackfill>(store_.get(), executor_.get(), descriptor_,
                                                     options::InitializeOptions(), Callback(),
                                                     executor_->clock());
  std::weak_ptr<MyPlenkoBackfill> weak = backfill;
  backfill->Start(options::BackfillOptions(), false);
  backfill.reset();
  EXPECT_FALSE(weak.expired()) << "its page request holds it";
  RunUntilIdle();
  EXPECT_EQ(reports_, 1);
  EXPECT_TRUE(weak.expired());
}

// --- Shared stores -----------------------------------------------------------------------------

TEST_F(BackfillTest, SharedStoreCountsChooseTheirCacheTypes) {
  const std::set<TeamPlenkoStats> stats = {
      {"a", 1000, 1000}, {"b", 1001, 1000}, {"c", 5, 1001}, {"d", 0, 0}};
  options::InitializeOptions options;
  StartTeamPlenkos(stats, options);
  RunUntilIdle();
  ASSERT_EQ(reports_, 1);
  EXPECT_THAT(result_->team_plenko_cache_types,
              ElementsAre(std::pair{std::string("a"), LINKED_ITEMS},
                          std::pair{std::string("b"), LINKED_FOLDERS},
                          std::pair{std::string("c"), FENCE_ONLY},
                          std::pair{std::string("d"), LINKED_ITEMS}));
  EXPECT_THAT(SentQueries(),
              ElementsAre("team_plenko_id: \"a\"",
                          "mime_type { value: \"application/vnd.zarnok-apps.folder\" } "
                          "team_plenko_id: \"b\"",
                          "team_plenko_id: \"d\""));
  EXPECT_EQ(result_->type, BackfillResult::kTeamPlenkos);
  EXPECT_EQ(result_->team_plenkos_status, plenko::ds::SUCCESS);
  EXPECT_FALSE(result_->my_plenko_cache_type.has_value());

  // With stores without statistics skipped.
  options.mutable_backfill_options()->set_skip_shared_plenkos_with_missing_stats(true);
  StartTeamPlenkos({{"d", 0, 0}, {"e", 0, 5}, {"f", 1001, 5}}, options);
  RunUntilIdle();
  EXPECT_THAT(result_->team_plenko_cache_types,
              ElementsAre(std::pair{std::string("d"), FENCE_ONLY},
                          std::pair{std::string("e"), FENCE_ONLY},
                          std::pair{std::string("f"), LINKED_FOLDERS}));
}

TEST_F(BackfillTest, SharedStoresUnderACorpusFilterAreFencesReportedAtOnce) {
  options::InitializeOptions options;
  *options.mutable_corpus_filter() = Query("id: \"x\"");
  StartTeamPlenkos({{"a", 1, 1}, {"b", 2000, 1}}, options);
  // Reported before anything ran on the executor.
  ASSERT_EQ(reports_, 1);
  EXPECT_EQ(result_->team_plenkos_status, plenko::ds::SUCCESS);
  EXPECT_THAT(result_->team_plenko_cache_types,
              ElementsAre(std::pair{std::string("a"), FENCE_ONLY},
                          std::pair{std::string("b"), FENCE_ONLY}));
  RunUntilIdle();
  EXPECT_EQ(fake_.paged_query.call_count(), 0u);
  EXPECT_EQ(log_->Count("Backfilling team plenko a using cache type: FENCE_ONLY"), 1);
}

TEST_F(BackfillTest, ASharedStoreWhoseQueryFailsIsLeftOut) {
  fake_.paged_query.Push(
      [](const ItemQueryWithOptions&) { return Failed(plenko::ds::PERMISSION_DENIED); });
  StartTeamPlenkos({{"a", 1, 1}, {"b", 1, 1}}, options::InitializeOptions());
  RunUntilIdle();
  ASSERT_EQ(reports_, 1);
  EXPECT_EQ(result_->team_plenkos_status, plenko::ds::SUCCESS);
  EXPECT_THAT(result_->team_plenko_cache_types,
              ElementsAre(std::pair{std::string("b"), LINKED_ITEMS}));
}

// A backfill result of `type` with `status` on its own side and one change per id.
BackfillResult MakeBackfillResult(BackfillResult::Type type, Status status,
                                  const std::vector<std::string>& ids) {
  BackfillResult result;
  result.type = type;
  (type == BackfillResult::kMyPlenko ? result.my_plenko_status : result.team_plenkos_status) =
      status;
  if (type == BackfillResult::kMyPlenko) result.my_plenko_cache_type.set_value(LINKED_ITEMS);
  if (type == BackfillResult::kTeamPlenkos) result.team_plenko_cache_types["tp"] = FULL;
  for (const std::string& id : ids) {
    auto change = std::make_unique<plenko::ds::ItemChange>();
    change->set_item_id(id);
    result.item_changes.push_back(std::move(change));
    result.item_ids.insert(id);
    CompletedQuery query;
    query.query.set_id(id);
    result.completed_queries.push_back(query);
  }
  return result;
}

std::vector<std::string> ChangeIds(const BackfillResult& result) {
  std::vector<std::string> ids;
  for (const auto& change : result.item_changes) ids.push_back(change->item_id());
  return ids;
}

TEST(CombineBackfillResultsTest, ASingleResultComesBackUnchanged) {
  std::vector<BackfillResult> results;
  results.push_back(MakeBackfillResult(BackfillResult::kTeamPlenkos, plenko::ds::THROTTLED, {"a"}));
  const BackfillResult joined = CombineBackfillResults(results);
  EXPECT_EQ(joined.type, BackfillResult::kTeamPlenkos);
  EXPECT_EQ(joined.team_plenkos_status, plenko::ds::THROTTLED);
  EXPECT_THAT(ChangeIds(joined), ElementsAre("a"));
}

TEST(CombineBackfillResultsTest, BothSidesJoinInEitherOrderWhenTheyAgree) {
  for (const bool my_plenko_first : {true, false}) {
    for (const Status status : {plenko::ds::SUCCESS, plenko::ds::PERMISSION_DENIED}) {
      SCOPED_TRACE(::testing::Message() << my_plenko_first << " " << Status_Name(status));
      std::vector<BackfillResult> results;
      results.push_back(MakeBackfillResult(BackfillResult::kMyPlenko, status, {"m1", "m2"}));
      results.push_back(MakeBackfillResult(BackfillResult::kTeamPlenkos, status, {"t1"}));
      if (!my_plenko_first) std::swap(results[0], results[1]);
      const BackfillResult joined = CombineBackfillResults(results);
      EXPECT_EQ(joined.type, BackfillResult::kCombined);
      EXPECT_EQ(joined.my_plenko_status, status);
      EXPECT_EQ(joined.team_plenkos_status, status);
      EXPECT_THAT(ChangeIds(joined), ElementsAre("m1", "m2", "t1"));
      EXPECT_THAT(joined.item_ids, ElementsAre("m1", "m2", "t1"));
      ASSERT_EQ(joined.completed_queries.size(), 3u);
      EXPECT_EQ(joined.completed_queries[2].query.id(), "t1");
      EXPECT_EQ(joined.my_plenko_cache_type.value(), LINKED_ITEMS);
      EXPECT_THAT(joined.team_plenko_cache_types,
                  ElementsAre(std::pair{std::string("tp"), FULL}));
    }
  }
}

TEST(CombineBackfillResultsTest, OnlyTheSucceedingSideIsKeptAndLearnsTheOtherStatus) {
  std::shared_ptr<LogCapture> log = LogCapture::Install();
  std::vector<BackfillResult> results;
  results.push_back(MakeBackfillResult(BackfillResult::kTeamPlenkos, plenko::ds::SUCCESS, {"t"}));
  results.push_back(MakeBackfillResult(BackfillResult::kMyPlenko, plenko::ds::THROTTLED, {"m"}));
  const BackfillResult team = CombineBackfillResults(results);
  EXPECT_EQ(team.type, BackfillResult::kTeamPlenkos);
  EXPECT_EQ(team.my_plenko_status, plenko::ds::THROTTLED);
  EXPECT_THAT(ChangeIds(team), ElementsAre("t"));
  EXPECT_EQ(log->Count("Error backfilling My Plenko: Status::THROTTLED"), 1);

  results.clear();
  results.push_back(MakeBackfillResult(BackfillResult::kMyPlenko, plenko::ds::PARTIAL_RESULTS, {"m"}));
  results.push_back(MakeBackfillResult(BackfillResult::kTeamPlenkos, plenko::ds::GENERIC_ERROR, {"t"}));
  const BackfillResult mine = CombineBackfillResults(results);
  EXPECT_EQ(mine.type, BackfillResult::kMyPlenko);
  EXPECT_EQ(mine.team_plenkos_status, plenko::ds::GENERIC_ERROR);
  EXPECT_THAT(ChangeIds(mine), ElementsAre("m"));
  EXPECT_EQ(log->Count("Error backfilling team plenkos: Status::GENERIC_ERROR"), 1);
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
