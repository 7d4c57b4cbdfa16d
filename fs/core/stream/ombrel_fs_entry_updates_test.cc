#include <bitset>
#include <memory>
#include <string>
#include <vector>

#include "client/common/item_util.h"
#include "fs/core/stream/fake_components_for_test.h"
#include "fs/core/stream/fake_ombrel_for_test.h"
#include "fs/core/stream/fake_ombrel_fs_delegate_for_test.h"
#include "fs/core/stream/ombrel_fs_impl.h"
#include "fs/core/stream/ombrel_fs_impl_test_peer_for_test.h"
#include "fs/core/stream/stored_item_for_test.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel::fs {
namespace {

using plenko::ds::Item;
using plenko::ds::ItemChange;
using ::testing::ElementsAre;

// Every component writes what it was told into one journal, so that tests see who heard what.
using Journal = std::vector<std::string>;

class JournalingQueryManager : public FakeQueryManager {
 public:
  explicit JournalingQueryManager(Journal* journal) : journal_(journal) {}
  void ClearRefreshedFolders() override { journal_->push_back("query: clear"); }
  void MaybeQueryRootItem(StableId root, std::function<void(plenko::ds::Status)> cb) override {
    journal_->push_back("query: root " + std::to_string(root));
    cb(plenko::ds::SUCCESS);
  }
  void NotifyItemChange(const ItemChange& c) override {
    journal_->push_back("query: " + std::to_string(c.item().stable_id()));
  }

 private:
  Journal* journal_;
};

// One change hook, named.
template <typename Interface>
class JournalingHook : public Interface {
 public:
  JournalingHook(Journal* journal, std::string name) : journal_(journal), name_(std::move(name)) {}
  void OnItemChange(const ItemChange& c) override {
    journal_->push_back(name_ + ": " + std::to_string(c.item().stable_id()));
  }

 private:
  Journal* journal_;
  std::string name_;
};

class JournalingProgress : public FakeXattrProgress {
 public:
  explicit JournalingProgress(Journal* journal) : journal_(journal) {}
  void OnEntryGone(const Entry& e) override {
    journal_->push_back("progress: gone " + std::to_string(e.stable_id));
  }
  void OnEntryMoved(const Entry& e, const std::vector<StableId>& old_parents) override {
    journal_->push_back("progress: moved " + std::to_string(e.stable_id) + " from " +
                        std::to_string(old_parents.empty() ? 0 : old_parents[0]));
  }

 private:
  Journal* journal_;
};


class EntryUpdatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    peer_.set_ombrel(ombrel_);
    // The root is cached, so that its children are in the cached tree.
    ASSERT_NE(fs_.UpdateEntryForItem(MakeStoredItem(kRoot, "My Plenko", {}, 1), false), nullptr);
  }

  const Entry* Update(const Item& item, bool force = false) {
    return fs_.UpdateEntryForItem(item, force);
  }

  static constexpr StableId kRoot = 100;
  OmbrelFSImpl fs_{nullptr, nullptr, RealClock()};
  OmbrelFSImplTestPeer peer_{&fs_};
  std::shared_ptr<FakeOmbrel> ombrel_ = std::make_shared<FakeOmbrel>();
};

TEST_F(EntryUpdatesTest, VersionCounterDecidesWhetherTheRecordIsRebuilt) {
  struct Case {
    int64_t version;
    bool force;
    bool rebuilt;
  };
  const std::vector<Case> cases = {{4, false, false}, {4, true, false}, {5, false, false},
                                   {5, true, true},   {6, false, true}};
  for (const Case& c : cases) {
    Update(MakeStoredItem(7, "a", {kRoot}, 5), true);
    const EntryId before = peer_.entry_cache().FindByStableId(7)->metadata.id;
    Item changed = MakeStoredItem(7, "renamed", {kRoot}, c.version);
    const Entry* after = Update(changed, c.force);
    EXPECT_EQ(after->name, c.rebuilt ? "renamed" : "a") << c.version << " " << c.force;
    EXPECT_EQ(after->metadata.id, before);
  }
}

TEST_F(EntryUpdatesTest, SharedStoreRootIsRebuiltAlwaysAndLandsUnderItsFolder) {
  Item store = MakeStoredItem(8, "Team", {}, 3);
  store.set_team_plenko_stable_id(8);
  EXPECT_THAT(Update(store)->parents, ElementsAre(entry_id::kSharedPlenkos));
  SetStringLocalOnlyProperty("local-title", "Team renamed", &store);
  EXPECT_EQ(Update(store)->name, "Team renamed");

  Item machine = MakeStoredItem(9, "Laptop", {kRoot}, 1);
  machine.add_folder_features(kMachineRoot);
  EXPECT_THAT(Update(machine)->parents, ElementsAre(entry_id::kComputers));
}

TEST_F(EntryUpdatesTest, HiddenItemsKeepTheirIdUntilTheyComeBackIntoView) {
  const EntryId first = Update(MakeStoredItem(7, "a", {kRoot}, 1))->metadata.id;
  Item trashed = MakeStoredItem(7, "a", {kRoot}, 2);
  trashed.set_trashed(true);
  const Entry* hidden = Update(trashed);
  EXPECT_TRUE(hidden->hidden);
  EXPECT_EQ(hidden->metadata.id, first);

  // Restored with nothing open: a new id, and the old record is gone.
  const Entry* restored = Update(MakeStoredItem(7, "a", {kRoot}, 3));
  EXPECT_FALSE(restored->hidden);
  EXPECT_NE(restored->metadata.id, first);
  EXPECT_EQ(peer_.entry_cache().FindByEntryId(first), nullptr);

  // Restored while a handle is open on it: the id stays.
  const EntryId second = restored->metadata.id;
  Item trashed_again = MakeStoredItem(7, "a", {kRoot}, 4);
  trashed_again.set_trashed(true);
  Update(trashed_again);
  peer_.open_entries().AddWithHandle(900, second, nullptr);
  EXPECT_EQ(Update(MakeStoredItem(7, "a", {kRoot}, 5))->metadata.id, second);
}

TEST_F(EntryUpdatesTest, HiddenRuleTable) {
  struct Case {
    std::string name;
    Item item;
    bool hidden;
    bool trashed_locally;
  };
  Item trashed_here = MakeStoredItem(11, "t", {kRoot}, 1);
  trashed_here.set_trashed(true);
  SetBoolLocalOnlyProperty("trashed-locally", true, &trashed_here);
  Item shared_nowhere = MakeStoredItem(12, "s", {}, 1);
  shared_nowhere.set_shared(true);
  Item hidden_store = MakeStoredItem(13, "h", {}, 1);
  hidden_store.set_team_plenko_stable_id(13);
  hidden_store.mutable_team_plenko_root_data()->set_hidden(true);
  const std::vector<Case> cases = {
      {"trashed here", trashed_here, false, true},
      {"shared, placed nowhere", shared_nowhere, true, false},
      {"hidden shared store", hidden_store, true, false},
      {"plain", MakeStoredItem(14, "p", {kRoot}, 1), false, false},
  };
  for (const Case& c : cases) {
    const Entry* entry = Update(c.item);
    EXPECT_EQ(entry->hidden, c.hidden) << c.name;
    EXPECT_EQ(entry->trashed_locally, c.trashed_locally) << c.name;
  }
}

TEST_F(EntryUpdatesTest, UnseenParentsGetPlaceholdersThatTheirRecordsTakeOver) {
  const Entry* child = Update(MakeStoredItem(21, "child", {20}, 1));
  ASSERT_EQ(child->parents.size(), 1u);
  const EntryId reserved = child->parents[0];
  EXPECT_EQ(Update(MakeStoredItem(20, "parent", {kRoot}, 1))->metadata.id, reserved);
}

TEST_F(EntryUpdatesTest, PrefixedPropertiesBecomeTheEntrysAttributesAndFilterBits) {
  Item item = MakeStoredItem(30, "f", {kRoot}, 1, "text/plain");
  plenko::ds::LocalOnlyProperty* color = item.add_property();
  color->set_key("plenkofs.user.color");
  color->set_binary_value("red");
  plenko::ds::LocalOnlyProperty* other = item.add_property();
  other->set_key("user.color");
  other->set_binary_value("blue");
  const Entry* entry = Update(item);
  auto* attributes = peer_.Xattrs(entry->metadata.id);
  ASSERT_NE(attributes, nullptr);
  EXPECT_EQ(attributes->size(), 1u);
  EXPECT_EQ((*attributes)["user.color"], "red");
  const size_t bits = std::bitset<64>(entry->xattr_name_filter).count();
  EXPECT_GE(bits, 1u);
  EXPECT_LE(bits, 6u);
  EXPECT_EQ(entry->xattr_name_filter >> 48, 0u);

  // A refresh without attributes empties the map.
  const Entry* refreshed = Update(MakeStoredItem(30, "f", {kRoot}, 2, "text/plain"));
  EXPECT_EQ(refreshed->xattr_name_filter, 0u);
  ASSERT_NE(peer_.Xattrs(refreshed->metadata.id), nullptr);
  EXPECT_TRUE(peer_.Xattrs(refreshed->metadata.id)->empty());
}

TEST_F(EntryUpdatesTest, FoldersInTreesOthersOwnRememberTheTopFolder) {
  Item top = MakeStoredItem(40, "theirs", {kRoot}, 1);
  top.set_owned_by_me(false);
  Update(top);
  Update(MakeStoredItem(41, "inner", {40}, 1));
  Update(MakeStoredItem(42, "file", {40}, 1, "text/plain"));
  EXPECT_EQ(peer_.not_owned_tree_roots()[40], 40);
  EXPECT_EQ(peer_.not_owned_tree_roots()[41], 40);
  EXPECT_FALSE(peer_.not_owned_tree_roots().contains(42));
  // Taken over by the user: no longer a foreign tree.
  Update(MakeStoredItem(40, "theirs", {kRoot}, 2));
  EXPECT_FALSE(peer_.not_owned_tree_roots().contains(40));
}

class ChangeNotificationTest : public EntryUpdatesTest {
 protected:
  void SetUp() override {
    EntryUpdatesTest::SetUp();
    peer_.set_delegate(&delegate_);
    peer_.set_root_stable_id(kRoot);
    peer_.Install(std::make_unique<JournalingQueryManager>(&journal_),
                  std::make_unique<JournalingHook<FakeChangeReplayer>>(&journal_, "replayer"),
                  std::make_unique<JournalingHook<FakeVirtualFolders>>(&journal_, "virtual"),
                  std::make_unique<JournalingHook<FakeTrashFolder>>(&journal_, "trash"),
                  std::make_unique<JournalingProgress>(&journal_));
  }

  static ItemChange Changed(const Item& item) {
    ItemChange change;
    change.set_stable_id(item.stable_id());
    *change.mutable_item() = item;
    return change;
  }

  Journal journal_;
  FakeOmbrelFSDelegate delegate_;
};

TEST_F(ChangeNotificationTest, FailedNotificationReachesNobody) {
  plenko::ds::ListChangesResponse response;
  response.set_status(plenko::ds::TEMPORARILY_UNAVAILABLE);
  *response.add_item_change() = Changed(MakeStoredItem(50, "x", {kRoot}, 1));
  peer_.OnChangeNotificationReceived(response);
  EXPECT_TRUE(journal_.empty());
  EXPECT_TRUE(delegate_.changes.empty());
  EXPECT_EQ(peer_.entry_cache().FindByStableId(50), nullptr);
}

TEST_F(ChangeNotificationTest, ChangesReachComponentsAndRefreshOnlyTheCachedTree) {
  plenko::ds::ListChangesResponse response;
  response.set_status(plenko::ds::SUCCESS);
  response.set_client_initiated(false);
  *response.add_item_change() = Changed(MakeStoredItem(50, "inside", {kRoot}, 1));
  *response.add_item_change() = Changed(MakeStoredItem(51, "elsewhere", {999}, 1));
  peer_.OnChangeNotificationReceived(response);
  EXPECT_NE(peer_.entry_cache().FindByStableId(50), nullptr);
  EXPECT_EQ(peer_.entry_cache().FindByStableId(51), nullptr);
  EXPECT_THAT(journal_, ElementsAre("query: 50", "virtual: 50", "trash: 50", "replayer: 50",
                                    "query: 51", "virtual: 51", "trash: 51", "replayer: 51"));
  EXPECT_EQ(delegate_.changes.size(), 1u);
}

TEST_F(ChangeNotificationTest, OwnChangesSkipTrashAndReplayerButMovesAndTrashingAreTold) {
  Update(MakeStoredItem(60, "dir", {kRoot}, 1));
  Update(MakeStoredItem(61, "f", {kRoot}, 1, "text/plain"));
  plenko::ds::ListChangesResponse response;
  response.set_status(plenko::ds::SUCCESS);
  ItemChange moved = Changed(MakeStoredItem(61, "f", {60}, 2, "text/plain"));
  *moved.mutable_old_item() = MakeStoredItem(61, "f", {kRoot}, 1, "text/plain");
  *response.add_item_change() = moved;
  Item trashed = MakeStoredItem(60, "dir", {kRoot}, 2);
  trashed.set_trashed(true);
  *response.add_item_change() = Changed(trashed);
  peer_.OnChangeNotificationReceived(response);
  EXPECT_THAT(journal_, ElementsAre("query: 61", "virtual: 61",
                                    "progress: moved 61 from " + std::to_string(kRoot),
                                    "query: 60", "virtual: 60", "progress: gone 60"));
  EXPECT_TRUE(peer_.entry_cache().FindByStableId(60)->hidden);
  // A deleted item's record stays.
  plenko::ds::ListChangesResponse deleted;
  deleted.set_status(plenko::ds::SUCCESS);
  ItemChange gone;
  gone.set_stable_id(61);
  gone.set_deleted(true);
  *deleted.add_item_change() = gone;
  peer_.OnChangeNotificationReceived(deleted);
  EXPECT_NE(peer_.entry_cache().FindByStableId(61), nullptr);
}

TEST_F(ChangeNotificationTest, ResetClearsRefreshedFoldersAndRequeriesTheRoot) {
  plenko::ds::ListChangesResponse response;
  response.set_status(plenko::ds::SUCCESS);
  response.set_change_type(plenko::ds::RESET_CONTENTS);
  peer_.OnChangeNotificationReceived(response);
  EXPECT_THAT(journal_, ElementsAre("query: clear", "query: root " + std::to_string(kRoot)));
}

TEST_F(ChangeNotificationTest, SwappedStableIdsSwapTheirEntryIds) {
  const EntryId a = Update(MakeStoredItem(70, "a", {kRoot}, 1))->metadata.id;
  const EntryId b = Update(MakeStoredItem(71, "b", {kRoot}, 1))->metadata.id;
  plenko::ds::ListChangesResponse response;
  response.set_status(plenko::ds::SUCCESS);
  ItemChange change = Changed(MakeStoredItem(70, "a", {kRoot}, 1));
  change.set_swapped_stable_id_one(70);
  change.set_swapped_stable_id_two(71);
  *response.add_item_change() = change;
  peer_.OnChangeNotificationReceived(response);
  EXPECT_EQ(peer_.entry_cache().FindByStableId(70)->metadata.id, b);
  EXPECT_EQ(peer_.entry_cache().FindByStableId(71)->metadata.id, a);
}

}  // namespace
}  // namespace ombrel::fs
