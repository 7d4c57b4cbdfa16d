// Search suggestions and the shared-plenko listing.

#include <memory>
#include <string>
#include <vector>

#include "client/common/ombrel/ombrel_fixture_for_test.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

using plenko::ds::Item;
using plenko::ds::ItemQueryResponse;
using plenko::ds::Status;
using testing_support::OmbrelImplTest;

class OmbrelTeamPlenkosTest : public OmbrelImplTest {
 protected:
  void SetUp() override {
    OmbrelImplTest::SetUp();
    RunTasksConcurrently();
  }

  static Item SharedRoot(const std::string& id, int64_t stable_id, const std::string& title) {
    Item root;
    root.set_id(id);
    root.set_stable_id(stable_id);
    root.set_title(title);
    root.set_mime_type(kFolderMimeType);
    root.set_team_plenko_id(id);
    root.set_team_plenko_stable_id(stable_id);
    return root;
  }

  void MarkStoredListComplete() {
    Status status = plenko::ds::UNKNOWN_STATUS;
    params_.local_store->SetTeamPlenkosCacheState(kRootsCached, [&](Status s) { status = s; });
    ASSERT_EQ(status, plenko::ds::SUCCESS);
  }

  // The service lists `roots`.
  void CloudLists(const std::vector<Item>& roots) {
    cloud_->list_plenkos.Push([roots](const plenko::ds::TeamPlenkoQueryRequest&) {
      auto answer = std::make_unique<ItemQueryResponse>();
      answer->set_status(plenko::ds::SUCCESS);
      for (const Item& root : roots) *answer->add_item() = root;
      return answer;
    });
  }

  std::unique_ptr<ItemQueryResponse> List(const plenko::ds::TeamPlenkoQueryRequest& query) {
    std::unique_ptr<ItemQueryResponse> answer;
    ombrel_->ListTeamPlenkos(query,
                             [&](std::unique_ptr<ItemQueryResponse> r) { answer = std::move(r); });
    executor_.RunUntilIdle();
    return answer;
  }

  static std::vector<std::string> Ids(const ItemQueryResponse& answer) {
    std::vector<std::string> ids;
    for (const Item& item : answer.item()) ids.push_back(item.id());
    return ids;
  }
};

TEST_F(OmbrelTeamPlenkosTest, ListingBeforeInitializeTouchesNoStore) {
  Create();
  std::unique_ptr<ItemQueryResponse> answer = List(plenko::ds::TeamPlenkoQueryRequest());
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->status(), plenko::ds::PRECONDITION_FAILED);
  EXPECT_EQ(answer->error_message(), "Initialization has not completed.");
  EXPECT_TRUE(cloud_->call_log().empty());
}

// A complete stored list is answered by title, equal titles by id, without the service.
TEST_F(OmbrelTeamPlenkosTest, CompleteStoredListIsAnsweredSortedByTitle) {
  InitializeFully();
  Put(SharedRoot("c", 3, "Beta"));
  Put(SharedRoot("b", 2, "Alpha"));
  Put(SharedRoot("a", 1, "Beta"));
  MarkStoredListComplete();
  std::unique_ptr<ItemQueryResponse> answer = List(plenko::ds::TeamPlenkoQueryRequest());
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->status(), plenko::ds::SUCCESS);
  EXPECT_EQ(Ids(*answer), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(cloud_->list_plenkos.call_count(), 0u);
}

TEST_F(OmbrelTeamPlenkosTest, PartialStoredListStandsWhenTheServiceFails) {
  InitializeFully();
  Put(SharedRoot("a", 1, "Alpha"));
  cloud_->list_plenkos.PushStatus(plenko::ds::TEMPORARILY_UNAVAILABLE);
  std::unique_ptr<ItemQueryResponse> answer = List(plenko::ds::TeamPlenkoQueryRequest());
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->status(), plenko::ds::PARTIAL_RESULTS);
  EXPECT_EQ(Ids(*answer), std::vector<std::string>{"a"});
}

// The service is asked for every shared plenko; the caller's hidden choice filters what the
// engine stored, and items that state no hidden state stay.
TEST_F(OmbrelTeamPlenkosTest, ServiceListingIsStoredThenFilteredByHiddenState) {
  InitializeFully();
  Item shown = SharedRoot("shown", 1, "Shown");
  shown.mutable_team_plenko_root_data()->set_hidden(false);
  Item hidden = SharedRoot("hidden", 2, "Hidden");
  hidden.mutable_team_plenko_root_data()->set_hidden(true);
  Item unstated = SharedRoot("unstated", 3, "Unstated");
  CloudLists({shown, hidden, unstated});
  plenko::ds::TeamPlenkoQueryRequest query;
  query.set_hidden(false);
  std::unique_ptr<ItemQueryResponse> answer;
  ombrel_->ListTeamPlenkos(query,
                           [&](std::unique_ptr<ItemQueryResponse> r) { answer = std::move(r); });
  executor_.RunUntilIdle();
  ASSERT_EQ(cloud_->list_plenkos.call_count(), 1u);
  EXPECT_FALSE(cloud_->list_plenkos.requests()[0].has_hidden());
  ASSERT_NE(RunningMerge(), nullptr);
  EXPECT_TRUE(RunningMerge()->merge_input->team_plenko_roots_fetched);
  PlayMerge({unstated, hidden, shown}, {}, plenko::ds::SUCCESS);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->status(), plenko::ds::SUCCESS);
  // The engine's order, not sorted by title.
  EXPECT_EQ(Ids(*answer), (std::vector<std::string>{"unstated", "shown"}));
}

TEST_F(OmbrelTeamPlenkosTest, FailedStoringIsAnsweredWithItsStatus) {
  InitializeFully();
  CloudLists({SharedRoot("a", 1, "Alpha")});
  plenko::ds::TeamPlenkoQueryRequest query;
  query.set_skip_localstore(true);
  std::unique_ptr<ItemQueryResponse> answer;
  ombrel_->ListTeamPlenkos(query,
                           [&](std::unique_ptr<ItemQueryResponse> r) { answer = std::move(r); });
  executor_.RunUntilIdle();
  PlayMerge({}, {}, plenko::ds::TEMPORARILY_UNAVAILABLE);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->status(), plenko::ds::TEMPORARILY_UNAVAILABLE);
}

TEST_F(OmbrelTeamPlenkosTest, ServiceFailureWithoutTheStoreIsAnsweredUnchanged) {
  InitializeFully();
  Put(SharedRoot("a", 1, "Alpha"));
  cloud_->list_plenkos.PushStatus(plenko::ds::TEMPORARILY_UNAVAILABLE);
  plenko::ds::TeamPlenkoQueryRequest query;
  query.set_skip_localstore(true);
  std::unique_ptr<ItemQueryResponse> answer = List(query);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->status(), plenko::ds::TEMPORARILY_UNAVAILABLE);
  EXPECT_EQ(answer->item_size(), 0);
}

TEST_F(OmbrelTeamPlenkosTest, ListingWithALimitIsReportedAndStillAnswered) {
  InitializeFully();
  MarkStoredListComplete();
  plenko::ds::TeamPlenkoQueryRequest query;
  query.set_limit(5);
  std::unique_ptr<ItemQueryResponse> answer = List(query);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->status(), plenko::ds::SUCCESS);
  EXPECT_EQ(FailedChecks(3701948555), 1u);
}

// Every suggestion answer is timed and passed on, failures included.
TEST_F(OmbrelTeamPlenkosTest, SuggestionsAreTimedAndPassedOn) {
  InitializeFully();
  cloud_->get_query_suggestions.PushStatus(plenko::ds::TEMPORARILY_UNAVAILABLE);
  Status answered = plenko::ds::UNKNOWN_STATUS;
  ombrel_->GetQuerySuggestions(
      plenko::ds::GetQuerySuggestionsRequest(),
      [&](const plenko::ds::GetQuerySuggestionsResponse& r) { answered = r.status(); });
  executor_.RunUntilIdle();
  EXPECT_EQ(answered, plenko::ds::TEMPORARILY_UNAVAILABLE);
  ASSERT_EQ(metrics_->suggestion_latencies.size(), 1u);
  EXPECT_GE(metrics_->suggestion_latencies[0], absl::ZeroDuration());
}

// A suggestion answered after the library is gone still reaches the caller, untimed.
TEST_F(OmbrelTeamPlenkosTest, SuggestionAnsweredAfterTheLibraryIsGoneStillArrives) {
  InitializeFully();
  cloud_->SetAnswerMode(FakeAnswerMode::kHeld);
  bool answered = false;
  ombrel_->GetQuerySuggestions(
      plenko::ds::GetQuerySuggestionsRequest(),
      [&](const plenko::ds::GetQuerySuggestionsResponse&) { answered = true; });
  ASSERT_EQ(cloud_->held_count(), 1u);
  ombrel_->Shutdown(nullptr);
  ombrel_.reset();
  cloud_->DeliverHeld();
  EXPECT_TRUE(answered);
  EXPECT_TRUE(metrics_->suggestion_latencies.empty());
}

}  // namespace
}  // namespace ombrel
