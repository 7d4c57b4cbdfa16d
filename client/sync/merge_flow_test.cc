// Tests of the merge flow against the real local store, with local work queued by the real commit
// task.

#include "client/sync/merge_flow.h"

#include <memory>
#include <utility>
#include <vector>

#include "client/sync/merge_fixture_for_test.h"
#include "client/sync/notification_helper.h"
#include "client/sync/operation_util.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::Item;
using plenko::ds::ItemChange;
using plenko::ds::Status;
using testing_support::kMergeFile;
using testing_support::kMergeFolder;
using testing_support::MakeItem;

class MergeFlowTest : public testing_support::MergeFixture {
 protected:
  // One merge flow inside a transaction whose changes `target_` hears on commit.
  Status RunFlow(std::unique_ptr<ItemChange> change) {
    NotificationHelper notifications(1, &target_, false);
    return InTransaction(&notifications, [&](ExecutionContext* context) {
      OperationQueue queue(options_);
      Status status = OperationQueue::LoadSync(store_.get(), nullptr, &metrics_, &queue, context);
      if (status != plenko::ds::SUCCESS) return status;
      status = RunMergeFlow(options_, std::move(change), &queue, &notifications, store_.get(),
                            &metrics_, context);
      if (status != plenko::ds::SUCCESS) return status;
      return OperationQueue::SaveSync(&queue, store_.get(), context);
    });
  }

  static LocalStore::PersistOptions GeneratedTitles() {
    LocalStore::PersistOptions options;
    options.generate_local_title = true;
    return options;
  }

  testing_support::RecordingTarget target_;
};

TEST_F(MergeFlowTest, QueuedUpdateIsAppliedAgainOnTopOfTheCloudItem) {
  Item renamed = MakeItem("cloud-f", kMergeFile, "Renamed.txt", {{"cloud-p", kMergeFolder}});
  QueueLocally(FileOperation(&renamed));

  ASSERT_EQ(RunFlow(CloudChange(CloudFile())), plenko::ds::SUCCESS);

  const Item stored = Stored(kMergeFile);
  EXPECT_EQ(stored.title(), "Renamed.txt");
  EXPECT_EQ(stored.description(), "from the cloud");
  EXPECT_EQ(stored.id(), "cloud-f");
  const std::vector<Operation> queued = QueuedOperations();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].initial_item().description(), "from the cloud");
  EXPECT_EQ(queued[0].initial_item().title(), "F.txt");
  EXPECT_EQ(queued[0].final_item().title(), "Renamed.txt");
  EXPECT_EQ(queued[0].final_item().description(), "from the cloud");
  ASSERT_EQ(target_.item_changes.size(), 1u);
  EXPECT_EQ(target_.item_changes[0].item_id(), "cloud-f");
  EXPECT_EQ(target_.item_changes[0].item().title(), "Renamed.txt");
}

TEST_F(MergeFlowTest, QueuedMoveTakesTheSharedStoreOfItsNewParent) {
  Item root = MakeItem("team", 4, "Team", {}, kFolderMimeType);
  Item shared = MakeItem("cloud-s", 5, "S", {{"team", 4}}, kFolderMimeType);
  for (Item* item : {&root, &shared}) {
    item->set_team_plenko_id("team");
    item->set_team_plenko_stable_id(4);
  }
  ASSERT_EQ(Persist({root, shared}, GeneratedTitles()), plenko::ds::SUCCESS);
  Item moved = MakeItem("cloud-f", kMergeFile, "F.txt", {{"cloud-s", 5}});
  QueueLocally(FileOperation(&moved));

  ASSERT_EQ(RunFlow(CloudChange(CloudFile())), plenko::ds::SUCCESS);

  const Item stored = Stored(kMergeFile);
  ASSERT_EQ(stored.parent_stable_id_size(), 1);
  EXPECT_EQ(stored.parent_stable_id(0), 5);
  EXPECT_EQ(stored.team_plenko_stable_id(), 4);
  EXPECT_EQ(stored.team_plenko_id(), "team");
  EXPECT_FALSE(stored.owned_by_me());
}

TEST_F(MergeFlowTest, QueuedDeleteKeepsTheItemAwayAndStartsFromTheCloudItem) {
  QueueLocally(FileOperation(nullptr));

  ASSERT_EQ(RunFlow(CloudChange(CloudFile())), plenko::ds::SUCCESS);

  Stored(kMergeFile, plenko::ds::UNAVAILABLE_RESOURCE);
  const std::vector<Operation> queued = QueuedOperations();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(GetOperationType(queued[0]), METADATA_DELETE);
  EXPECT_EQ(queued[0].initial_item().description(), "from the cloud");
  EXPECT_TRUE(target_.item_changes.empty());
}

TEST_F(MergeFlowTest, CloudDeletionWinsOverQueuedMetadataWork) {
  Item renamed = MakeItem("cloud-f", kMergeFile, "Renamed.txt", {{"cloud-p", kMergeFolder}});
  QueueLocally(FileOperation(&renamed));

  ASSERT_EQ(RunFlow(CloudDeletion("cloud-f", kMergeFile)), plenko::ds::SUCCESS);

  Stored(kMergeFile, plenko::ds::UNAVAILABLE_RESOURCE);
  EXPECT_TRUE(QueuedOperations().empty());
  ASSERT_EQ(target_.item_changes.size(), 1u);
  EXPECT_EQ(target_.item_changes[0].stable_id(), kMergeFile);
  EXPECT_TRUE(target_.item_changes[0].deleted());
}

// Changes the store needs nothing for, or must refuse, touch nothing and announce nothing.
TEST_F(MergeFlowTest, UnstoredDeletionsTombstonesAndMissingStableIds) {
  struct Case {
    const char* name;
    std::unique_ptr<ItemChange> change;
    Status expected;
  };
  Item tombstone = MakeItem("cloud-t", 40, "T.txt", {{"cloud-p", kMergeFolder}});
  tombstone.set_is_tombstone(true);
  auto no_stable_id = CloudChange(CloudFile());
  no_stable_id->clear_stable_id();
  std::vector<Case> cases;
  cases.push_back(
      {"deletion of an unstored item", CloudDeletion("cloud-x", 99), plenko::ds::SUCCESS});
  cases.push_back({"tombstone", CloudChange(tombstone), plenko::ds::SUCCESS});
  cases.push_back({"no stable id", std::move(no_stable_id), plenko::ds::INVALID_STABLE_ID});
  for (Case& c : cases) {
    EXPECT_EQ(RunFlow(std::move(c.change)), c.expected) << c.name;
    EXPECT_TRUE(target_.item_changes.empty()) << c.name;
  }
  EXPECT_EQ(metrics_.failed_checks.size(), 1u);
  EXPECT_EQ(Stored(kMergeFile).description(), "");
}

// The service has created a folder that was made here: its children follow it to its cloud id,
// and observers hear of the folder under the local id they know.
TEST_F(MergeFlowTest, OptimisticCreateMovesChildrenToTheCloudId) {
  ASSERT_EQ(Persist({MakeItem("local-30", 30, "New", {{"cloud-p", kMergeFolder}}, kFolderMimeType),
                     MakeItem("local-31", 31, "Child.txt", {{"local-30", 30}})},
                    GeneratedTitles()),
            plenko::ds::SUCCESS);
  // What the first transaction learns from the service: the folder's cloud id.
  RunOnThread([this] {
    auto mapping = std::make_unique<absl::flat_hash_map<int64_t, std::string>>();
    (*mapping)[30] = "cloud-30";
    data_source_->PersistStableIdToItemIdMappings(
        std::move(mapping), [](Status status) { EXPECT_EQ(status, plenko::ds::SUCCESS); });
  });
  auto change =
      CloudChange(MakeItem("cloud-30", 30, "New", {{"cloud-p", kMergeFolder}}, kFolderMimeType));
  change->set_item_id("local-30");

  ASSERT_EQ(RunFlow(std::move(change)), plenko::ds::SUCCESS);

  EXPECT_EQ(Stored(30).id(), "cloud-30");
  ASSERT_EQ(Stored(31).parent_size(), 1);
  EXPECT_EQ(Stored(31).parent(0), "cloud-30");
  ASSERT_EQ(target_.item_changes.size(), 2u);
  EXPECT_EQ(target_.item_changes[0].item_id(), "local-30");
  EXPECT_EQ(target_.item_changes[0].item().id(), "cloud-30");
  EXPECT_EQ(target_.item_changes[1].stable_id(), 31);
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
