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

TEST(NotificationHelperTest, FilterMarksOnlyListedStableIdsAndMutedHelperSendsNothing) {
  RecordingTarget target;
  NotificationHelper helper(&target);
  helper.SetStableIdFilter({2});
  helper.AddChange(Change(1, "a"));
  helper.AddChange(Change(2, "b"));
  helper.AddChange(nullptr);
  helper.SendNotifications();
  ASSERT_EQ(target.item_changes.size(), 2u);
  EXPECT_FALSE(target.item_changes[0].has_result_of_local_operation());
  EXPECT_TRUE(target.item_changes[1].result_of_local_operation());

  NotificationHelper muted(&target);
  muted.set_muted(true);
  muted.AddChange(Change(3, "c"));
  muted.SendNotifications();
  EXPECT_TRUE(muted.empty());
  EXPECT_EQ(target.item_changes.size(), 2u);
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
