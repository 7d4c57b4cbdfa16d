// Tests of the special-folder merge against the real local store: each replacement runs in one
// transaction, as the merge task's second transaction runs it.

#include "client/sync/merge_special_folders.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "client/common/item_util.h"
#include "client/sync/local_store_fixture_for_test.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::Item;
using plenko::ds::ItemChange;
using plenko::ds::Status;

Item SpecialFolder(const std::string& id, int64_t stable_id, const std::string& title,
                   const char* feature, int64_t version) {
  Item item = testing_support::MakeItem(id, stable_id, title, {}, kFolderMimeType);
  item.add_folder_features(feature);
  item.set_version(version);
  return item;
}

std::unique_ptr<ItemChange> ChangeOf(const Item& item, bool deleted = false) {
  auto change = std::make_unique<ItemChange>();
  change->set_item_id(item.id());
  change->set_stable_id(item.stable_id());
  if (deleted) {
    change->set_deleted(true);
  } else {
    *change->mutable_item() = item;
  }
  return change;
}

class MergeSpecialFoldersTest : public testing_support::LocalStoreFixture {
 protected:
  void SetUp() override {
    LocalStoreFixture::SetUp();
    Start();
  }

  Status Replace(bool machine_roots, bool external_media, bool arbitrary) {
    return InTransaction(&notifications_, [&](ExecutionContext* context) {
      Status status = ProcessMachineRoots(machine_roots, external_media, &changes_, store_.get(),
                                          &metrics_, context);
      if (status != plenko::ds::SUCCESS) return status;
      return ProcessArbitrarySyncFolders(arbitrary, &changes_, store_.get(), &metrics_, context);
    });
  }

  // The stable ids of the stored folders of a kind, ascending.
  std::vector<int64_t> StoredIds(void (LocalStore::*lister)(LocalStore::ItemsCallback)) {
    std::vector<int64_t> ids;
    RunInContext([&](ExecutionContext* context) {
      LocalStore::ItemList items;
      ASSERT_EQ(CallSync(lister, store_.get(), context, &items), plenko::ds::SUCCESS);
      for (const auto& item : items) ids.push_back(item->stable_id());
    });
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  std::vector<int64_t> ChangeIds() const {
    std::vector<int64_t> ids;
    for (const auto& change : changes_) ids.push_back(change->stable_id());
    return ids;
  }

  testing_support::RecordingTarget target_;
  NotificationHelper notifications_{&target_};
  CloudChangeList changes_;
};

TEST_F(MergeSpecialFoldersTest, ListedMachineRootsReplaceTheStoredOnes) {
  LocalStore::PersistOptions options;
  options.generate_local_title = true;
  ASSERT_EQ(Persist({SpecialFolder("m1", 1, "Gone", kMachineRoot, 5),
                     SpecialFolder("m2", 2, "Same", kMachineRoot, 3),
                     SpecialFolder("m5", 5, "Older", kMachineRoot, 2),
                     SpecialFolder("local-3", 3, "Local", kMachineRoot, 0),
                     SpecialFolder("e1", 6, "Media", kExternalMedia, 1)},
                    options),
            plenko::ds::SUCCESS);
  Item ordinary = testing_support::MakeItem("f", 10, "File.txt", {{"m2", 2}});
  Item unmarked = SpecialFolder("m7", 7, "Unmarked now", kMachineRoot, 1);
  auto unmarked_change = ChangeOf(unmarked);
  unmarked_change->mutable_item()->clear_folder_features();
  *unmarked_change->mutable_old_item() = unmarked;
  changes_.push_back(ChangeOf(ordinary));
  changes_.push_back(ChangeOf(SpecialFolder("m2", 2, "Same renamed", kMachineRoot, 3)));
  changes_.push_back(ChangeOf(SpecialFolder("m5", 5, "Newer", kMachineRoot, 4)));
  changes_.push_back(ChangeOf(SpecialFolder("m4", 4, "New", kMachineRoot, 1)));
  changes_.push_back(ChangeOf(SpecialFolder("m8", 8, "Deleted", kMachineRoot, 1), true));
  changes_.back()->mutable_old_item()->add_folder_features(kMachineRoot);
  changes_.push_back(std::move(unmarked_change));

  ASSERT_EQ(Replace(true, false, false), plenko::ds::SUCCESS);
  // Not listed: deleted; same version: kept and overwritten; older version: stored again; local:
  // kept; external media untouched.
  EXPECT_EQ(StoredIds(&LocalStore::GetAllMachineRoots), (std::vector<int64_t>{2, 3, 4, 5}));
  EXPECT_EQ(Stored(2).title(), "Same renamed");
  EXPECT_EQ(Stored(5).title(), "Newer");
  EXPECT_EQ(StoredIds(&LocalStore::GetAllExternalMediaRoots), std::vector<int64_t>{6});
  EXPECT_EQ(Stored(7).title(), "Unmarked now");  // its old item made it a machine root
  // The ordinary change and the deletion are left for the item merge, in order.
  EXPECT_EQ(ChangeIds(), (std::vector<int64_t>{10, 8}));
  EXPECT_TRUE(metrics_.HasFailedCheck(kCheckSpecialFoldersNoDeletion));
}

TEST_F(MergeSpecialFoldersTest, OnlyOneRootKindIsReplacedAtATime) {
  LocalStore::PersistOptions options;
  options.generate_local_title = true;
  ASSERT_EQ(Persist({SpecialFolder("m1", 1, "Machine", kMachineRoot, 1),
                     SpecialFolder("e1", 6, "Media", kExternalMedia, 1)},
                    options),
            plenko::ds::SUCCESS);
  ASSERT_EQ(Replace(true, true, false), plenko::ds::SUCCESS);
  EXPECT_TRUE(StoredIds(&LocalStore::GetAllMachineRoots).empty());
  EXPECT_EQ(StoredIds(&LocalStore::GetAllExternalMediaRoots), std::vector<int64_t>{6});
  absl::MutexLock lock(&metrics_.mu);
  EXPECT_EQ(std::count(metrics_.failed_checks.begin(), metrics_.failed_checks.end(),
                       kCheckSpecialFoldersOneRootKind),
            1);
}

TEST_F(MergeSpecialFoldersTest, EmptyListingDeletesEveryCloudArbitraryFolder) {
  LocalStore::PersistOptions options;
  options.generate_local_title = true;
  ASSERT_EQ(Persist({SpecialFolder("a1", 1, "A1", kArbitrarySync, 1),
                     SpecialFolder("a2", 2, "A2", kArbitrarySync, 1),
                     SpecialFolder("local-3", 3, "A3", kArbitrarySync, 0)},
                    options),
            plenko::ds::SUCCESS);
  ASSERT_EQ(Replace(false, false, false), plenko::ds::SUCCESS);
  EXPECT_EQ(StoredIds(&LocalStore::GetAllArbitrarySyncFolders),
            (std::vector<int64_t>{1, 2, 3}));  // nothing listed, nothing replaced
  ASSERT_EQ(Replace(false, false, true), plenko::ds::SUCCESS);
  EXPECT_EQ(StoredIds(&LocalStore::GetAllArbitrarySyncFolders), std::vector<int64_t>{3});
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
