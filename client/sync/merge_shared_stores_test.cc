// Tests of the shared-store merge against the real local store and operation queue: each call
// runs in one transaction, as the merge task's second transaction runs it, with a recording
// capability propagation.

#include "client/sync/merge_shared_stores.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/common/item_util.h"
#include "client/sync/local_store_fixture_for_test.h"
#include "client/sync/operation_queue.h"
#include "client/sync/operation_util.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::Item;
using plenko::ds::ItemChange;
using plenko::ds::Status;

// A shared store's root: its id is the store's id, its stable id the store's stable id.
Item Root(const std::string& id, int64_t stable_id, int64_t version,
          const std::string& title = "Team") {
  Item item = testing_support::MakeItem(id, stable_id, title, {}, kFolderMimeType);
  item.set_team_plenko_id(id);
  item.set_team_plenko_stable_id(stable_id);
  item.set_version(version);
  return item;
}

Item Inside(const std::string& id, int64_t stable_id, const Item& root) {
  Item item = testing_support::MakeItem(id, stable_id, "In.txt", {{root.id(), root.stable_id()}});
  item.set_team_plenko_id(root.id());
  item.set_team_plenko_stable_id(root.stable_id());
  return item;
}

std::unique_ptr<ItemChange> RootChange(const Item& root, int64_t change_id, bool deleted) {
  auto change = std::make_unique<ItemChange>();
  change->set_team_plenko_id(root.id());
  change->set_team_plenko_stable_id(root.stable_id());
  change->set_change_id(change_id);
  if (deleted) {
    change->set_deleted(true);
  } else {
    *change->mutable_item() = root;
  }
  return change;
}

class MergeSharedStoresTest : public testing_support::LocalStoreFixture {
 protected:
  void SetUp() override {
    LocalStoreFixture::SetUp();
    Start();
  }

  void Store(const std::vector<Item>& items) {
    LocalStore::PersistOptions options;
    options.generate_local_title = true;
    ASSERT_EQ(Persist(items, options), plenko::ds::SUCCESS);
  }

  Status Merge(bool replace_roots) {
    SharedStoreMergeState state;
    state.cloud_changes = &changes_;
    state.replace_roots = replace_roots;
    state.shared_stores_to_reset = &to_reset_;
    state.change_ids = &change_ids_;
    state.cache_types = &cache_types_;
    state.reset_stable_ids = &reset_stable_ids_;
    state.cloud_merge_log_entry = &log_entry_;
    return InTransaction(&notifications_, [&](ExecutionContext* context) {
      OperationQueue queue(options_);
      Status status = OperationQueue::LoadSync(store_.get(), nullptr, &metrics_, &queue, context);
      if (status != plenko::ds::SUCCESS) return status;
      return ProcessTeamPlenkos(
          state, queue, store_.get(), &metrics_,
          [this](const std::vector<const ItemChange*>& roots,
                 absl::flat_hash_set<int64_t>* keep, ExecutionContext*) {
            propagated_ += static_cast<int>(roots.size());
            keep->insert(keep_.begin(), keep_.end());
            return plenko::ds::SUCCESS;
          },
          context);
    });
  }

  bool IsStored(int64_t stable_id) {
    Item item;
    Status status = plenko::ds::UNKNOWN_STATUS;
    RunOnThread([&] { status = data_source_->GetItemByStableId(stable_id, &item); });
    return status == plenko::ds::SUCCESS && !item.is_tombstone();
  }

  testing_support::RecordingTarget target_;
  NotificationHelper notifications_{&target_};
  std::deque<std::unique_ptr<ItemChange>> changes_;
  absl::flat_hash_set<std::string> to_reset_;
  std::map<std::string, int64_t> change_ids_;
  std::map<std::string, CachedCorpusType> cache_types_;
  absl::flat_hash_set<int64_t> reset_stable_ids_;
  StructuredLogEntry log_entry_;
  std::vector<int64_t> keep_;
  int propagated_ = 0;
};

// Whether a store deleted and listed in one listing stays: the later of the two wins, a tie
// deletes.
TEST_F(MergeSharedStoresTest, LatestOfDeletionAndListingDecides) {
  const struct {
    const char* name;
    int64_t deletion_change_id;
    int64_t listing_change_id;
    bool deletion_first;
    bool root_kept;
  } cases[] = {
      {"deleted then listed", 10, 12, true, true},
      {"listed then deleted", 12, 10, false, false},
      {"deleted and listed at once", 12, 12, true, false},
  };
  int64_t round = 0;
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const int64_t root_id = 100 * ++round;
    const Item root = Root("tp" + std::to_string(round), root_id, 1);
    const Item inside = Inside("in" + std::to_string(round), root_id + 1, root);
    Store({root, inside});
    changes_.clear();
    auto deletion = RootChange(root, test.deletion_change_id, true);
    auto listing = RootChange(root, test.listing_change_id, false);
    changes_.push_back(test.deletion_first ? std::move(deletion) : std::move(listing));
    changes_.push_back(test.deletion_first ? std::move(listing) : std::move(deletion));
    ASSERT_EQ(Merge(false), plenko::ds::SUCCESS);
    EXPECT_EQ(IsStored(root_id), test.root_kept);
    // Every deletion empties the store.
    EXPECT_FALSE(IsStored(root_id + 1));
  }
  EXPECT_EQ(propagated_, 6);
}

TEST_F(MergeSharedStoresTest, ListedRootsAreStoredAndRequeuedOncePerStore) {
  const Item root = Root("tp1", 10, 1, "Old name");
  changes_.push_back(RootChange(Root("tp1", 10, 2, "First"), 5, false));
  changes_.push_back(RootChange(Root("tp1", 10, 3, "Second"), 6, false));
  auto ordinary = std::make_unique<ItemChange>();
  ordinary->set_item_id("f");
  ordinary->set_stable_id(50);
  changes_.push_front(std::move(ordinary));
  Store({root});
  ASSERT_EQ(Merge(false), plenko::ds::SUCCESS);
  EXPECT_EQ(Stored(10).title(), "Second");
  ASSERT_EQ(changes_.size(), 2u);
  EXPECT_EQ(changes_[0]->item_id(), "f");
  EXPECT_EQ(changes_[1]->team_plenko_id(), "tp1");
  EXPECT_EQ(changes_[1]->stable_id(), 10);
  EXPECT_EQ(changes_[1]->item().title(), "Second");
}

// In replace mode the listing is the whole truth, except for roots the cloud does not know yet.
TEST_F(MergeSharedStoresTest, ReplacingKeepsLocalRootsAndCurrentVersions) {
  Store({Root("tp-gone", 10, 1), Root("tp-same", 20, 4, "Same"), Root("tp-old", 30, 1, "Old"),
         Root("local-40", 40, 0, "Mine")});
  changes_.push_back(RootChange(Root("tp-same", 20, 4, "Same listed"), 5, false));
  changes_.push_back(RootChange(Root("tp-old", 30, 2, "Old listed"), 5, false));
  ASSERT_EQ(Merge(true), plenko::ds::SUCCESS);
  EXPECT_FALSE(IsStored(10));
  EXPECT_EQ(Stored(20).title(), "Same listed");
  EXPECT_EQ(Stored(30).title(), "Old listed");
  EXPECT_TRUE(IsStored(40));
  EXPECT_TRUE(changes_.empty());  // nothing goes back in replace mode
}

// The recorded change id only moves to a real position in the change feed.
TEST_F(MergeSharedStoresTest, RootChangeIdsNeverGoBackToAMarker) {
  Item root = Root("tp1", 10, 1);
  SetInt64LocalOnlyProperty("tp-change-id", int64_t{20}, &root);
  Store({root});
  const struct {
    int64_t change_id;
    int64_t stored;
    std::vector<uint32_t> failed_checks;
  } cases[] = {
      {20, 20, {}},
      {0, 20,
       {kCheckSharedStoreChangeIdNotLower, kCheckSharedStoreChangeIdNotNeverSynced,
        kCheckSharedStoreChangeIdPositive}},
      {-2, 20,
       {kCheckSharedStoreChangeIdNotLower, kCheckSharedStoreChangeIdNotForceReset,
        kCheckSharedStoreChangeIdPositive}},
      {30, 30, {}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.change_id);
    log_entry_.Clear();
    {
      absl::MutexLock lock(&metrics_.mu);
      metrics_.failed_checks.clear();
    }
    change_ids_ = {{"tp1", test.change_id}, {"tp-unknown", 7}};
    ASSERT_EQ(Merge(false), plenko::ds::SUCCESS);
    EXPECT_EQ(FindLocalOnlyProperty("tp-change-id", Stored(10))->int64_value(), test.stored);
    absl::MutexLock lock(&metrics_.mu);
    EXPECT_EQ(metrics_.failed_checks, test.failed_checks);
    EXPECT_EQ(log_entry_.cloud_merge().largest_change_id_size(), test.stored != 20 ? 1 : 0);
  }
  const auto& entry = log_entry_.cloud_merge().largest_change_id(0);
  EXPECT_EQ(entry.previous_local_change_id(), 20);
  EXPECT_EQ(entry.change_id(), 30);

  cache_types_ = {{"tp1", static_cast<CachedCorpusType>(1)}};
  change_ids_.clear();
  ASSERT_EQ(Merge(false), plenko::ds::SUCCESS);
  const Item updated = Stored(10);
  EXPECT_EQ(FindLocalOnlyProperty("tp-cache-type", updated)->int64_value(), 1);
  EXPECT_TRUE(FindLocalOnlyProperty("tp-active", updated)->bool_value());
}

// A cloud reset empties the store except for items with queued work; a store deleted in the same
// listing is not reset again.
TEST_F(MergeSharedStoresTest, CloudResetKeepsQueuedItemsAndSkipsDeletedStores) {
  const Item kept_root = Root("tp1", 10, 1);
  const Item deleted_root = Root("tp2", 20, 1);
  Store({kept_root, Inside("in1", 11, kept_root), Inside("in2", 12, kept_root), deleted_root});
  // An operation queued for item 12 keeps it.
  ASSERT_EQ(InTransaction(&notifications_,
                          [&](ExecutionContext* context) {
                            OperationQueue queue(options_);
                            Status status = OperationQueue::LoadSync(store_.get(), nullptr,
                                                                     &metrics_, &queue, context);
                            if (status != plenko::ds::SUCCESS) return status;
                            Operation update;
                            update.set_stable_id(12);
                            *update.mutable_initial_item() = Inside("in2", 12, kept_root);
                            *update.mutable_final_item() = Inside("in2", 12, kept_root);
                            update.mutable_final_item()->set_title("Renamed.txt");
                            StripItemIdsFromOperation(&update);
                            status = AppendOrMergeOperation({}, &update, &queue, nullptr,
                                                            nullptr, &metrics_, nullptr);
                            if (status != plenko::ds::SUCCESS) return status;
                            return OperationQueue::SaveSync(&queue, store_.get(), context);
                          }),
            plenko::ds::SUCCESS);
  to_reset_ = {"tp1", "tp2"};
  changes_.push_back(RootChange(deleted_root, 9, true));
  ASSERT_EQ(Merge(false), plenko::ds::SUCCESS);
  EXPECT_FALSE(to_reset_.contains("tp2"));
  EXPECT_EQ(reset_stable_ids_, absl::flat_hash_set<int64_t>{10});
  EXPECT_TRUE(IsStored(10));
  EXPECT_FALSE(IsStored(11));
  EXPECT_TRUE(IsStored(12));
  EXPECT_FALSE(IsStored(20));
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
