// Tests of the dance-card manager on a manual executor and clock: freshness at the 15-second edge,
// what updates widen, lookups by title and parents, and the scheduling of collections.

#include "client/sync/dance_card_manager.h"

#include <memory>
#include <set>
#include <string>

#include "absl/time/time.h"
#include "client/base/manual_task_executor_for_test.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::DANCE_CARD_MANAGER_ERROR;
using plenko::ds::SUCCESS;

class DanceCardManagerTest : public ::testing::Test {
 protected:
  DanceCardManagerTest() : manager_(CreateDanceCardManager(&executor_, executor_.clock())) {}

  // Moves the clock without running the collections it makes due.
  void Age(absl::Duration d) { executor_.clock()->Advance(d); }

  // The stable id that FindDanceCard answers, or -1.
  int64_t Find(const std::string& local_title, const std::set<int64_t>& parents,
               std::string* title = nullptr) {
    int64_t id = -1;
    std::string found_title;
    std::set<int64_t> found_parents;
    if (!manager_->FindDanceCard(local_title, parents, &id, &found_title, &found_parents)) {
      return -1;
    }
    if (title != nullptr) *title = found_title;
    return id;
  }

  ManualTaskExecutor executor_;
  std::unique_ptr<DanceCardManager> manager_;
};

TEST_F(DanceCardManagerTest, SecondCreateFailsWhileFreshAndReplacesOnceStale) {
  ASSERT_EQ(manager_->CreateDanceCard(1, "a.txt", "a", {10}), SUCCESS);
  Age(absl::Seconds(10));
  EXPECT_EQ(manager_->CreateDanceCard(1, "b.txt", "b", {20}), DANCE_CARD_MANAGER_ERROR);
  EXPECT_EQ(Find("a.txt", {10}), 1);
  EXPECT_EQ(Find("b.txt", {20}), -1);
  // The first card's age still counts from its own creation.
  Age(absl::Seconds(5) + absl::Milliseconds(1));
  EXPECT_EQ(manager_->CreateDanceCard(1, "b.txt", "b", {20}), SUCCESS);
  EXPECT_EQ(Find("a.txt", {10}), -1);
  EXPECT_EQ(Find("b.txt", {20}), 1);
}

TEST_F(DanceCardManagerTest, TakeCountsACardExactlyFifteenSecondsOldAsFresh) {
  ASSERT_EQ(manager_->CreateDanceCard(1, "a", "a", {10}), SUCCESS);
  ASSERT_EQ(manager_->CreateDanceCard(2, "b", "b", {10}), SUCCESS);
  Age(absl::Seconds(15));
  EXPECT_EQ(manager_->TakeDanceCard(1), SUCCESS);
  EXPECT_EQ(manager_->TakeDanceCard(1), DANCE_CARD_MANAGER_ERROR);
  Age(absl::Nanoseconds(1));
  EXPECT_EQ(manager_->TakeDanceCard(2), DANCE_CARD_MANAGER_ERROR);
  // The stale card was taken away too.
  EXPECT_EQ(Find("b", {10}), -1);
  EXPECT_EQ(manager_->TakeDanceCard(3), DANCE_CARD_MANAGER_ERROR);
}

TEST_F(DanceCardManagerTest, HasRemovesAStaleCardSoThatANewOneCanBeCreated) {
  ASSERT_EQ(manager_->CreateDanceCard(1, "a", "a", {10}), SUCCESS);
  EXPECT_TRUE(manager_->HasDanceCard(1));
  Age(absl::Seconds(16));
  EXPECT_EQ(Find("a", {10}), 1);  // Stale but not yet collected: still found.
  EXPECT_FALSE(manager_->HasDanceCard(1));
  EXPECT_EQ(Find("a", {10}), -1);
  EXPECT_EQ(manager_->CreateDanceCard(1, "a", "a", {10}), SUCCESS);
  EXPECT_FALSE(manager_->HasDanceCard(2));
}

TEST_F(DanceCardManagerTest, UpdateWidensWhatFindMatchesAndKeepsTheCreationTime) {
  ASSERT_EQ(manager_->CreateDanceCard(1, "doc.txt", "doc", {10}), SUCCESS);
  manager_->UpdateDanceCard(1, "doc-2.txt", "doc 2", {20, 30});
  std::string title;
  EXPECT_EQ(Find("doc.txt", {30}, &title), 1);
  EXPECT_EQ(title, "doc");
  EXPECT_EQ(Find("doc-2.txt", {20}, &title), 1);
  EXPECT_EQ(title, "doc 2");
  // The parents were replaced, not added to.
  EXPECT_EQ(Find("doc.txt", {10}), -1);
  manager_->UpdateDanceCard(2, "x", "x", {10});
  EXPECT_EQ(Find("x", {10}), -1);
  Age(absl::Seconds(15) + absl::Milliseconds(1));
  EXPECT_FALSE(manager_->HasDanceCard(1));
}

TEST_F(DanceCardManagerTest, FindNeedsASharedParent) {
  ASSERT_EQ(manager_->CreateDanceCard(1, "a", "a", {10, 11}), SUCCESS);
  EXPECT_EQ(Find("a", {12, 13}), -1);
  EXPECT_EQ(Find("a", {}), -1);
  EXPECT_EQ(Find("A", {10}), -1);
  EXPECT_EQ(Find("a", {5, 11}), 1);
  int64_t id = 99;
  std::string title = "unchanged";
  std::set<int64_t> parents = {7};
  EXPECT_FALSE(manager_->FindDanceCard("a", {12}, &id, &title, &parents));
  EXPECT_EQ(id, 99);
  EXPECT_EQ(title, "unchanged");
  EXPECT_EQ(parents, std::set<int64_t>({7}));
  EXPECT_TRUE(manager_->FindDanceCard("a", {10}, &id, &title, &parents));
  EXPECT_EQ(parents, std::set<int64_t>({10, 11}));
  manager_->RemoveDanceCard(1);
  EXPECT_EQ(Find("a", {10}), -1);
}

TEST_F(DanceCardManagerTest, CollectionsRemoveStaleCardsAndStopWhenNoneIsLeft) {
  // Many creates within two seconds post one collection.
  for (int64_t id = 1; id <= 5; ++id) {
    ASSERT_EQ(manager_->CreateDanceCard(id, "t", "t", {10}), SUCCESS);
    Age(absl::Milliseconds(300));
  }
  EXPECT_EQ(executor_.pending_count(), 1u);
  // A create after the mark has lapsed posts a second one.
  Age(absl::Seconds(1));
  ASSERT_EQ(manager_->CreateDanceCard(6, "u", "u", {10}), SUCCESS);
  EXPECT_EQ(executor_.pending_count(), 2u);

  // The first collection runs 15 s after the first create, when card 1 is exactly 15 s old and
  // nothing is stale yet, so it schedules another; the second removes the first five cards.
  executor_.AdvanceTime(absl::Seconds(15));
  EXPECT_TRUE(manager_->HasDanceCard(6));
  EXPECT_EQ(Find("t", {10}), -1);
  // Card 6 goes at a later collection, after which nothing is scheduled any more.
  executor_.AdvanceTime(absl::Seconds(60));
  EXPECT_EQ(Find("u", {10}), -1);
  EXPECT_EQ(executor_.pending_count(), 0u);
  ASSERT_EQ(manager_->CreateDanceCard(7, "v", "v", {10}), SUCCESS);
  EXPECT_EQ(executor_.pending_count(), 1u);
}

TEST_F(DanceCardManagerTest, ACollectionPendingAfterTheManagerIsGoneDoesNothing) {
  ASSERT_EQ(manager_->CreateDanceCard(1, "a", "a", {10}), SUCCESS);
  manager_.reset();
  EXPECT_EQ(executor_.AdvanceTime(absl::Seconds(20)), 1);
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
