// Tests of the subscription task against the real local store on a temporary database: which
// candidates are subscribed again, the operations queued for them, the limit, and that an item
// the store lists twice is handled once.

#include "client/sync/subscription_task.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "client/base/log_capture_for_test.h"
#include "client/sync/task_fixture_for_test.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::Item;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using testing_support::MakeItem;

constexpr char kPinnedKey[] = "pinned";
constexpr char kUnsubscribedKey[] = "unsubscribed-by-client";
constexpr char kResubscribeTimeKey[] = "last-resubscribe-time";

Item Pinned(Item item) {
  SetBoolLocalOnlyProperty(kPinnedKey, true, &item);
  return item;
}

Item Subscribed(Item item) {
  item.set_subscribed(true);
  return item;
}

Item ResubscribedAgo(absl::Duration ago, Item item) {
  SetInt64LocalOnlyProperty(kResubscribeTimeKey, absl::ToUnixMillis(absl::Now() - ago), &item);
  return item;
}

// A shortcut (stable id `shortcut`) to the item `target_stable_id`.
Item ShortcutTo(int64_t shortcut, int64_t target_stable_id) {
  Item item = MakeItem("shortcut-" + std::to_string(shortcut), shortcut,
                       "S" + std::to_string(shortcut), {}, kShortcutMimeType);
  item.set_subscribed(true);
  item.mutable_shortcut_details()->set_target_id("target-" + std::to_string(target_stable_id));
  item.mutable_shortcut_details()->set_target_stable_id(target_stable_id);
  item.mutable_shortcut_details()->set_target_mime_type("text/plain");
  return item;
}

class SubscriptionTaskTest : public testing_support::TaskFixture {
 protected:
  SyncEngineTask::Result RunTask() {
    task_context_.options = options_;
    return RunToResult(
        CreateSubscriptionTaskImpl(SyncEngineTask::TypeId("SubscriptionTask"), &task_context_));
  }

  std::vector<int64_t> QueuedStableIds() {
    std::vector<int64_t> ids;
    for (const Operation& operation : Queued()) ids.push_back(operation.stable_id());
    return ids;
  }
};

TEST_F(SubscriptionTaskTest, NothingToSubscribeQueuesNothing) {
  Store({Subscribed(Pinned(MakeItem("a", 10, "A"))), MakeItem("plain", 11, "Plain")});
  SyncEngineTask::Result result = RunTask();
  EXPECT_EQ(result.status, plenko::ds::SUCCESS);
  EXPECT_FALSE(result.push_requested);
  EXPECT_TRUE(Queued().empty());
  EXPECT_TRUE(metrics_.resubscribe_counts.empty());
  EXPECT_FALSE(Stored(11).subscribed());
}

TEST_F(SubscriptionTaskTest, PinnedItemsAreSubscribedOnceAndTheirPinnedChildrenAreCovered) {
  Store({Pinned(MakeItem("folder", 1, "Folder", {}, kFolderMimeType)),
         Pinned(MakeItem("child", 2, "Child", {{"folder", 1}})),
         Pinned(MakeItem("alone", 3, "Alone"))});
  SyncEngineTask::Result result = RunTask();
  ASSERT_EQ(result.status, plenko::ds::SUCCESS);
  EXPECT_TRUE(result.push_requested);
  // The store lists each pinned item outside shared stores twice; each gets one operation.
  const std::vector<Operation> queued = Queued();
  std::vector<int64_t> ids;
  for (const Operation& operation : queued) {
    ids.push_back(operation.stable_id());
    EXPECT_TRUE(operation.final_item().subscribed());
    EXPECT_FALSE(operation.initial_item().subscribed());
    EXPECT_FALSE(operation.has_request_descriptor());
  }
  EXPECT_THAT(ids, UnorderedElementsAre(1, 3));
  EXPECT_THAT(metrics_.resubscribe_counts, ElementsAre(2));
  EXPECT_TRUE(Stored(1).subscribed());
  EXPECT_FALSE(Stored(2).subscribed());
  const Item alone = Stored(3);
  EXPECT_TRUE(alone.subscribed());
  const plenko::ds::LocalOnlyProperty* stamp = FindLocalOnlyProperty(kResubscribeTimeKey, alone);
  ASSERT_NE(stamp, nullptr);
  EXPECT_LE(std::abs(stamp->int64_value() - absl::ToUnixMillis(absl::Now())), 60000);
}

TEST_F(SubscriptionTaskTest, AnItemSubscribedAgainRecentlyWaitsForTheRetryInterval) {
  Store({ResubscribedAgo(absl::Minutes(10), Pinned(MakeItem("recent", 4, "Recent"))),
         ResubscribedAgo(absl::Milliseconds(3700000), Pinned(MakeItem("old", 5, "Old")))});
  ASSERT_EQ(RunTask().status, plenko::ds::SUCCESS);
  EXPECT_THAT(QueuedStableIds(), ElementsAre(5));
  EXPECT_FALSE(Stored(4).subscribed());
}

TEST_F(SubscriptionTaskTest, ShortcutTargetsOutsideSharedStoresAreSubscribedWithTheirReason) {
  Item unsubscribed_by_client = MakeItem("t2", 32, "T2");
  SetBoolLocalOnlyProperty(kUnsubscribedKey, true, &unsubscribed_by_client);
  Item shared_child = MakeItem("t3", 33, "T3");
  shared_child.set_team_plenko_id("shared-root");
  Item shared_root = MakeItem("shared-root-2", 34, "T4", {}, kFolderMimeType);
  shared_root.set_team_plenko_id("shared-root-2");
  Store({MakeItem("t1", 31, "T1"), unsubscribed_by_client, shared_child, shared_root,
         ShortcutTo(41, 31), ShortcutTo(42, 32), ShortcutTo(43, 33), ShortcutTo(44, 34)});
  SyncEngineTask::Result result = RunTask();
  ASSERT_EQ(result.status, plenko::ds::SUCCESS);
  const std::vector<Operation> queued = Queued();
  std::vector<int64_t> ids;
  for (const Operation& operation : queued) {
    ids.push_back(operation.stable_id());
    EXPECT_EQ(operation.request_descriptor().reason(),
              apps::plenko::common::data::RequestDescriptor::SHORTCUT_TARGET_SUBSCRIBE);
  }
  EXPECT_THAT(ids, UnorderedElementsAre(31, 34));
  EXPECT_FALSE(Stored(32).subscribed());
  EXPECT_FALSE(Stored(33).subscribed());
}

TEST_F(SubscriptionTaskTest, TheLimitTrimsTheRun) {
  options_.set_subscription_task_max_operations(2);
  std::shared_ptr<LogCapture> capture = LogCapture::Install();
  Store({Pinned(MakeItem("p1", 51, "P1")), Pinned(MakeItem("p2", 52, "P2")),
         Pinned(MakeItem("p3", 53, "P3")), Pinned(MakeItem("p4", 54, "P4")),
         Pinned(MakeItem("p5", 55, "P5"))});
  ASSERT_EQ(RunTask().status, plenko::ds::SUCCESS);
  const std::vector<int64_t> ids = QueuedStableIds();
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_EQ(capture->Count("Too many items to re-subscribe, trimmed to 2"), 1);
}

TEST_F(SubscriptionTaskTest, AQueuedTaskAbsorbsAnotherOfItsType) {
  task_context_.options = options_;
  auto first =
      CreateSubscriptionTaskImpl(SyncEngineTask::TypeId("SubscriptionTask"), &task_context_);
  auto second =
      CreateSubscriptionTaskImpl(SyncEngineTask::TypeId("SubscriptionTask"), &task_context_);
  auto other = CreateSubscriptionTaskImpl(SyncEngineTask::TypeId("OtherTask"), &task_context_);
  EXPECT_TRUE(first->Merge(second.get()));
  EXPECT_FALSE(first->Merge(other.get()));
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
