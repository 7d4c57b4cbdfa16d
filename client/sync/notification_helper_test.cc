#include "client/sync/notification_helper.h"

#include <memory>
#include <utility>
#include <vector>

#include "client/sync/local_store_fixture_for_test.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::ItemChange;
using testing_support::RecordingTarget;

std::unique_ptr<ItemChange> Change(int64_t stable_id, const std::string& title,
                                   const std::string& old_title = "") {
  auto change = std::make_unique<ItemChange>();
  if (stable_id != 0) change->set_stable_id(stable_id);
  change->set_item_id("id" + std::to_string(stable_id));
  change->mutable_item()->set_title(title);
  if (!old_title.empty()) change->mutable_old_item()->set_title(old_title);
  return change;
}

TEST(NotificationHelperTest, DeliversMergedChangesThenWorkspacesAndEmpties) {
  RecordingTarget target;
  NotificationHelper helper(&target);
  std::vector<std::unique_ptr<ItemChange>> changes;
  changes.push_back(Change(1, "first", "original"));
  changes.push_back(Change(2, "other"));
  changes.push_back(Change(1, "second", "first"));
  helper.AddChanges(std::move(changes));
  std::vector<std::unique_ptr<plenko::ds::WorkspaceChange>> workspaces;
  workspaces.push_back(std::make_unique<plenko::ds::WorkspaceChange>());
  helper.AddWorkspaceChanges(std::move(workspaces));

  helper.SendNotifications();
  ASSERT_EQ(target.item_changes.size(), 2u);
  // One record per stable id at its first place: the last contents, the first old item.
  EXPECT_EQ(target.item_changes[0].item().title(), "second");
  EXPECT_EQ(target.item_changes[0].old_item().title(), "original");
  EXPECT_TRUE(target.item_changes[0].result_of_local_operation());
  EXPECT_EQ(target.item_changes[1].item().title(), "other");
  EXPECT_EQ(target.workspace_changes.size(), 1u);
  EXPECT_TRUE(helper.empty());
  helper.SendNotifications();
  EXPECT_EQ(target.item_changes.size(), 2u);
}

TEST(NotificationHelperTest, MergeMarksOnlyCompletedLocalWorkAndMutedHelperSendsNothing) {
  RecordingTarget target;
  NotificationHelper helper(2, &target, false);
  helper.set_local_operation_stable_ids({2});
  helper.AddChange(Change(1, "a"));
  helper.AddChange(Change(2, "b"));
  helper.AddChange(nullptr);
  auto workspace = std::make_unique<plenko::ds::WorkspaceChange>();
  workspace->set_workspace_stable_id(2);
  helper.AddWorkspaceChange(std::move(workspace));
  helper.SendNotifications();
  ASSERT_EQ(target.item_changes.size(), 2u);
  EXPECT_FALSE(target.item_changes[0].has_result_of_local_operation());
  EXPECT_TRUE(target.item_changes[1].result_of_local_operation());
  ASSERT_EQ(target.responses.size(), 1u);
  EXPECT_FALSE(target.responses[0].client_initiated());
  ASSERT_EQ(target.workspace_changes.size(), 1u);
  EXPECT_TRUE(target.workspace_changes[0].result_of_local_operation());

  NotificationHelper muted(1, &target, true);
  muted.AddChange(Change(3, "c"));
  muted.SendNotifications();
  EXPECT_TRUE(muted.empty());
  EXPECT_EQ(target.item_changes.size(), 2u);
}

TEST(NotificationHelperTest, LocalMutationIsClientInitiatedAndWorkspaceOnlySendsNoItemResponse) {
  RecordingTarget target;
  NotificationHelper helper(&target);
  helper.AddWorkspaceChange(std::make_unique<plenko::ds::WorkspaceChange>());
  helper.SendNotifications();
  EXPECT_TRUE(target.responses.empty());
  EXPECT_TRUE(target.workspace_changes[0].result_of_local_operation());

  helper.AddChange(Change(4, "d"));
  helper.SendNotifications();
  ASSERT_EQ(target.responses.size(), 1u);
  EXPECT_TRUE(target.responses[0].has_client_initiated());
  EXPECT_TRUE(target.responses[0].client_initiated());
  EXPECT_EQ(target.responses[0].change_type(), plenko::ds::UPDATE_ITEMS);
}

// Listing positions: item ids the listing does not hold come first, the rest by position, and one
// record per stable id stays at the place of its first record with the last record's contents.
TEST(NotificationHelperTest, OrdersByListingThenFoldsEachStableIdAtItsFirstPlace) {
  RecordingTarget target;
  NotificationHelper helper(1, &target, false);
  auto at = [](int64_t stable_id, const std::string& item_id, const std::string& title) {
    auto change = Change(stable_id, title);
    change->set_item_id(item_id);
    return change;
  };
  helper.AddChange(at(7, "seven-c", "listed ninth"));
  helper.AddChange(at(8, "eight", "listed third"));
  helper.AddChange(at(7, "seven-a", "listed second"));
  auto root = Change(9, "shared root");
  root->clear_item_id();
  root->set_team_plenko_id("team");
  helper.AddChange(std::move(root));
  helper.AddChange(at(7, "seven-b", "listed fifth"));
  helper.AddChange(at(10, "unlisted", "not in the listing"));
  helper.set_change_order({{"seven-a", 2}, {"eight", 3}, {"seven-b", 5}, {"seven-c", 9}});
  helper.SendNotifications();

  std::vector<std::string> titles;
  for (const auto& change : target.item_changes) titles.push_back(change.item().title());
  EXPECT_THAT(titles, ::testing::ElementsAre("shared root", "not in the listing", "listed ninth",
                                           "listed third"));
}

// A locally created item reported under its local id and then under its cloud id keeps the local
// id, since observers know it by that; swap and local-property records never fold.
TEST(NotificationHelperTest, FoldingKeepsLocalIdsAndLeavesSwapsAndPropertyChangesAlone) {
  RecordingTarget target;
  NotificationHelper helper(1, &target, false);
  auto local = Change(5, "local version");
  local->set_item_id("local-5");
  local->set_team_plenko_id("local-3");
  helper.AddChange(std::move(local));
  auto swap = Change(5, "swap");
  swap->set_swapped_stable_id_one(5);
  swap->set_swapped_stable_id_two(6);
  helper.AddChange(std::move(swap));
  auto property = Change(5, "property");
  property->add_local_property_change()->set_key("pinned");
  helper.AddChange(std::move(property));
  auto cloud = Change(5, "cloud version");
  cloud->set_item_id("cloud-5");
  cloud->set_team_plenko_id("team-3");
  helper.AddChange(std::move(cloud));
  helper.SendNotifications();

  ASSERT_EQ(target.item_changes.size(), 3u);
  EXPECT_EQ(target.item_changes[0].item().title(), "cloud version");
  EXPECT_EQ(target.item_changes[0].item_id(), "local-5");
  EXPECT_EQ(target.item_changes[0].team_plenko_id(), "local-3");
  EXPECT_EQ(target.item_changes[1].item().title(), "swap");
  EXPECT_EQ(target.item_changes[2].item().title(), "property");
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
