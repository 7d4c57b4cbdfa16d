// Tests of the commit flow's updates against the real local store and content cache (see
// commit_flow_fixture_for_test.h).

#include <memory>
#include <string>
#include <vector>

#include "client/common/item_util.h"
#include "client/sync/commit_flow.h"
#include "client/sync/commit_flow_fixture_for_test.h"
#include "client/sync/operation_util.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::Item;
using plenko::ds::Status;
using testing_support::MakeItem;

constexpr int64_t kUpdateFolder = testing_support::CommitFlowFixture::kFlowFolder;
constexpr int64_t kUpdateFile = testing_support::CommitFlowFixture::kFlowFile;
constexpr int64_t kUpdateTeamRoot = 50;
constexpr int64_t kUpdateTeamFolder = 51;

class CommitFlowUpdateTest : public testing_support::CommitFlowFixture {
 protected:
  Item Reload(int64_t stable_id) {
    Status status = Status::UNKNOWN_STATUS;
    std::unique_ptr<Item> item = Load(stable_id, &status);
    EXPECT_EQ(status, Status::SUCCESS);
    return item != nullptr ? *item : Item();
  }
};

TEST_F(CommitFlowUpdateTest, RenameQueuesAnUpdateAndDatesTheFolder) {
  MutateItemRequest rename = UpdateRequest(kUpdateFile);
  rename.set_title("Notes.link");
  ASSERT_EQ(Commit(rename), Status::SUCCESS);
  // With unique file names the user's name is the local title; the cloud gets the platform's.
  Item stored = Reload(kUpdateFile);
  EXPECT_EQ(GetLocalTitle(stored), "Notes.link");
  EXPECT_EQ(stored.title(), "Notes");
  EXPECT_EQ(response_.item().title(), "Notes");
  std::vector<Operation> updates = QueuedFor(kUpdateFile);
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(GetOperationType(updates[0]), METADATA_UPDATE);
  EXPECT_EQ(updates[0].initial_item().title(), "F.txt");
  EXPECT_TRUE(HasLocalContentModifiedDate(Reload(kUpdateFolder)));
}

TEST_F(CommitFlowUpdateTest, MovesFollowTheSharedStoreOfTheNewParent) {
  Item root = MakeItem("tp-1", kUpdateTeamRoot, "Team", {}, kFolderMimeType);
  root.set_team_plenko_id("tp-1");
  root.set_team_plenko_stable_id(kUpdateTeamRoot);
  Item folder = MakeItem("tp-folder", kUpdateTeamFolder, "Shared", {{"tp-1", kUpdateTeamRoot}},
                         kFolderMimeType);
  folder.set_team_plenko_id("tp-1");
  folder.set_team_plenko_stable_id(kUpdateTeamRoot);
  Item mine = MakeItem("cloud-mine", 30, "Mine.txt", {{"cloud-p", kUpdateFolder}});
  mine.set_owned_by_me(true);
  ASSERT_EQ(Persist({root, folder, mine}, Generate()), Status::SUCCESS);

  MutateItemRequest in = UpdateRequest(30);
  in.add_parent_stable_ids_to_remove(kUpdateFolder);
  in.add_parent_stable_ids_to_add(kUpdateTeamFolder);
  ASSERT_EQ(Commit(in), Status::SUCCESS);
  Item moved = Reload(30);
  EXPECT_EQ(moved.team_plenko_id(), "tp-1");
  EXPECT_EQ(moved.team_plenko_stable_id(), kUpdateTeamRoot);
  EXPECT_FALSE(moved.owned_by_me());

  MutateItemRequest out = UpdateRequest(30);
  out.add_parent_stable_ids_to_remove(kUpdateTeamFolder);
  out.add_parent_stable_ids_to_add(kUpdateFolder);
  ASSERT_EQ(Commit(out), Status::SUCCESS);
  moved = Reload(30);
  EXPECT_FALSE(moved.has_team_plenko_id());
  EXPECT_FALSE(moved.has_team_plenko_stable_id());
  EXPECT_TRUE(moved.owned_by_me());

  // A new parent the store does not hold brings no shared store.
  MutateItemRequest away = UpdateRequest(30);
  away.add_parents_to_remove("cloud-p");
  away.add_parents_to_add("cloud-elsewhere");
  ASSERT_EQ(Commit(away), Status::SUCCESS);
  EXPECT_FALSE(Reload(30).has_team_plenko_stable_id());
}

TEST_F(CommitFlowUpdateTest, SubscriptionChanges) {
  MutateItemRequest unsubscribe = UpdateRequest(kUpdateFile);
  unsubscribe.set_subscribed(false);
  ASSERT_EQ(Commit(unsubscribe), Status::SUCCESS);
  const plenko::ds::Item reloaded = Reload(kUpdateFile);
  const plenko::ds::LocalOnlyProperty* flag =
      FindLocalOnlyProperty("unsubscribed-by-client", reloaded);
  ASSERT_NE(flag, nullptr);
  EXPECT_TRUE(flag->bool_value());

  MutateItemRequest subscribe = UpdateRequest(kUpdateFile);
  subscribe.set_subscribed(true);
  ASSERT_EQ(Commit(subscribe), Status::SUCCESS);
  EXPECT_FALSE(HasLocalOnlyProperty("unsubscribed-by-client", Reload(kUpdateFile)));

  // Unsubscribed and without a folder, the item is gone for this client.
  MutateItemRequest drop = UpdateRequest(kUpdateFile);
  drop.set_subscribed(false);
  drop.add_parent_stable_ids_to_remove(kUpdateFolder);
  ASSERT_EQ(Commit(drop), Status::SUCCESS);
  EXPECT_TRUE(response_.item().is_tombstone());
}

TEST_F(CommitFlowUpdateTest, LocalPropertyUpdatesQueueNothingAndDateNoFolder) {
  MutateItemRequest local = UpdateRequest(kUpdateFile);
  SetProperty("pinned", true, &local);
  ASSERT_EQ(Commit(local), Status::SUCCESS);
  EXPECT_TRUE(queued_.empty());
  EXPECT_TRUE(IsPinned(response_.item()));
  EXPECT_FALSE(HasLocalContentModifiedDate(Reload(kUpdateFolder)));

  // The file system's store holds every item it shows: properties of a missing one are refused.
  MutateItemRequest missing = UpdateRequest(999);
  SetProperty("pinned", true, &missing);
  EXPECT_EQ(Commit(missing), Status::UNAVAILABLE_RESOURCE);
}

// Dates a file system writes after creating a file reach the create still waiting in the queue;
// the placeholder creation date of some applications does not.
TEST_F(CommitFlowUpdateTest, LocalDatesReachTheQueuedCreate) {
  const int64_t file = Create(CreateRequest("Dated.txt", kUpdateFolder));
  ASSERT_GT(file, 0);
  const int64_t created = QueuedFor(file)[0].final_item().create_date_millis();
  const struct {
    int64_t crtime;
    int64_t expected_created;
  } cases[] = {{443779200000, created}, {1600000000000, 1600000000000}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.crtime);
    MutateItemRequest dates = UpdateRequest(file);
    plenko::ds::LocalOnlyProperty* crtime = dates.add_property_to_set();
    crtime->set_key("crtime");
    crtime->set_int64_value(test.crtime);
    plenko::ds::LocalOnlyProperty* modified = dates.add_property_to_set();
    modified->set_key("local-content-modified-date");
    modified->set_int64_value(1700000000000);
    ASSERT_EQ(Commit(dates), Status::SUCCESS);
    std::vector<Operation> queued = QueuedFor(file);
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].final_item().create_date_millis(), test.expected_created);
    EXPECT_EQ(queued[0].final_item().modified_date_millis(), 1700000000000);
  }
}

TEST_F(CommitFlowUpdateTest, ViewedUpdatesStampTheItem) {
  MutateItemRequest viewed = UpdateRequest(kUpdateFile);
  viewed.set_update_last_viewed_by_me_date_millis(true);
  ASSERT_EQ(Commit(viewed), Status::SUCCESS);
  EXPECT_GT(response_.item().last_viewed_by_me_date_millis(), 0);
  std::vector<Operation> updates = QueuedFor(kUpdateFile);
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_TRUE(updates[0].update_last_viewed_by_me_date_millis());
}

TEST_F(CommitFlowUpdateTest, TheFileDanceMaySendTheUpdateToAnotherItem) {
  ASSERT_EQ(Persist({MakeItem("cloud-g", 31, "G.txt", {{"cloud-p", kUpdateFolder}})},
                    Generate()),
            Status::SUCCESS);
  testing_support::ScriptedCommitFlowDelegate delegate;
  delegate.handled = false;
  delegate.redirect = 31;
  MutateItemRequest rename = UpdateRequest(kUpdateFile);
  rename.set_title("H.txt");
  ASSERT_EQ(Commit(rename, &delegate), Status::SUCCESS);
  EXPECT_EQ(response_.stable_id(), 31);
  EXPECT_EQ(Reload(31).title(), "H.txt");
  EXPECT_EQ(Reload(kUpdateFile).title(), "F.txt");
}

// Outside the file system's layout, local-only properties may be recorded ahead of their item.
class CommitFlowUpdateOutsideFilesTest : public CommitFlowUpdateTest {
 protected:
  void AdjustStoreOptions() override { options_.set_schema_group(options::IOS); }
};

TEST_F(CommitFlowUpdateOutsideFilesTest, PropertiesOfAMissingItemAreKept) {
  MutateItemRequest missing = UpdateRequest(999);
  SetProperty("pinned", true, &missing);
  ASSERT_EQ(Commit(missing), Status::SUCCESS);
  EXPECT_TRUE(queued_.empty());
  EXPECT_EQ(response_.stable_id(), 999);
  EXPECT_TRUE(target_.item_changes.empty());
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
