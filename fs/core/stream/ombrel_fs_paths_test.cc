#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/common/item_util.h"
#include "fs/common/fake_metrics_recorder_for_test.h"
#include "fs/core/stream/fake_components_for_test.h"
#include "fs/core/stream/fake_ombrel_for_test.h"
#include "fs/core/stream/fake_ombrel_fs_delegate_for_test.h"
#include "fs/core/stream/ombrel_fs_impl.h"
#include "fs/core/stream/ombrel_fs_impl_test_peer_for_test.h"
#include "fs/core/stream/stored_item_for_test.h"
#include "gtest/gtest.h"

namespace ombrel::fs {
namespace {

using plenko::ds::Item;
using plenko::ds::Status;

constexpr StableId kVolumeRootItem = 1;
constexpr StableId kOwnTopItem = 100;

class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    peer_.set_ombrel(ombrel_);
    peer_.set_metrics_recorder(&metrics_);
    peer_.set_delegate(&delegate_);
    peer_.set_root_stable_id(kOwnTopItem);
    delegate_.mount_path = "/mnt/plenko";
    peer_.Install(std::make_unique<FakeQueryManager>(), std::make_unique<FakeChangeReplayer>(),
                  std::make_unique<FakeVirtualFolders>(), std::make_unique<FakeTrashFolder>(),
                  std::make_unique<FakeXattrProgress>());
    auto root = std::make_unique<Entry>();
    root->metadata.id = entry_id::kFSRoot;
    root->metadata.type = kFolder;
    root->metadata.attr_mask = kAttrExecute | kAttrRead;
    root->stable_id = kVolumeRootItem;
    root->name = "root";
    peer_.entry_cache().Put(std::move(root));
    Add(MakeStoredItem(kOwnTopItem, "unused title", {}, 1));
    ombrel_->on_run_local_fs_query = [this](const plenko::ds::PlenkoFSQuery& query,
                                            FakeOmbrel::ItemsCallback callback) {
      std::vector<Item> found;
      for (const auto& [id, item] : items_) {
        const bool by_id = query.has_item_stable_id() && id == query.item_stable_id();
        const bool by_name = query.has_parent_stable_id() && item.parent_stable_id_size() > 0 &&
                             item.parent_stable_id(0) == query.parent_stable_id() &&
                             GetLocalTitle(item) == query.child_local_title();
        if (by_id || by_name) found.push_back(item);
      }
      if (!defer_lookups_ || query.has_item_stable_id()) {
        callback(plenko::ds::SUCCESS, found);
        return;
      }
      pending_.push_back([callback, found] { callback(plenko::ds::SUCCESS, found); });
    };
  }

  void Add(const Item& item) { items_[item.stable_id()] = item; }

  // Runs deferred store answers until none is left.
  void Drain() {
    while (!pending_.empty()) {
      auto next = std::move(pending_.front());
      pending_.erase(pending_.begin());
      next();
    }
  }

  std::string Browsable(StableId id, Status want = plenko::ds::SUCCESS) {
    std::string path = "untouched";
    EXPECT_EQ(fs_.GetBrowsablePathByStableId(id, &path), want) << id;
    return path;
  }

  OmbrelFSImpl fs_{nullptr, nullptr, RealClock()};
  OmbrelFSImplTestPeer peer_{&fs_};
  std::shared_ptr<FakeOmbrel> ombrel_ = std::make_shared<FakeOmbrel>();
  FakeMetricsRecorder metrics_;
  FakeOmbrelFSDelegate delegate_;
  std::map<StableId, Item> items_;
  bool defer_lookups_ = false;
  std::vector<std::function<void()>> pending_;
};

TEST_F(PathsTest, PathWalkAnswersParentAndChildWhetherLookupsAnswerAtOnceOrLater) {
  Add(MakeStoredItem(10, "a", {kVolumeRootItem}, 1));
  Add(MakeStoredItem(11, "b", {10}, 1));
  Add(MakeStoredItem(12, "c", {11}, 1, "text/plain"));
  struct Case {
    std::string path;
    Status status;
    StableId parent;  // 0: no parent entry; 1: the volume root
    std::string child;
  };
  const Case cases[] = {
      {"/a/b/c", plenko::ds::SUCCESS, 11, "c"},
      {"/a", plenko::ds::SUCCESS, kVolumeRootItem, "a"},
      {"/a/", plenko::ds::INVALID_ARGUMENT, 0, ""},
      {"a", plenko::ds::INVALID_ARGUMENT, 0, ""},
      {"/", plenko::ds::SUCCESS, 0, ""},
      {"", plenko::ds::SUCCESS, 0, ""},
      {"/x/c", plenko::ds::UNAVAILABLE_RESOURCE, 0, ""},
  };
  for (bool deferred : {false, true}) {
    defer_lookups_ = deferred;
    for (const Case& c : cases) {
      int answers = 0;
      Status status = plenko::ds::UNKNOWN_STATUS;
      EntryId parent(-1);
      std::string child = "unset";
      fs_.LookupParentEntryIdAndChildNameByPath(
          ClientId(), c.path, [&](Status s, EntryId p, const std::string& name) {
            ++answers;
            status = s;
            parent = p;
            child = name;
          });
      Drain();
      const std::string label = c.path + (deferred ? " deferred" : " at once");
      ASSERT_EQ(answers, 1) << label;
      EXPECT_EQ(status, c.status) << label;
      EXPECT_EQ(child, c.child) << label;
      if (c.parent == 0) {
        EXPECT_EQ(parent, EntryId()) << label;
      } else {
        ASSERT_NE(fs_.GetCachedEntry(parent), nullptr) << label;
        EXPECT_EQ(fs_.GetCachedEntry(parent)->stable_id, c.parent) << label;
      }
    }
  }
}

TEST_F(PathsTest, LookupByPathFindsTheEntryAndTheRootForAnEmptyPath) {
  Add(MakeStoredItem(10, "a", {kVolumeRootItem}, 1));
  Add(MakeStoredItem(11, "b", {10}, 1));
  std::map<std::string, std::pair<Status, EntryId>> answers;
  for (const std::string path : {"/", "", "a", "/a/b"}) {
    fs_.LookupByPath(ClientId(), path, [&, path](Status s, EntryId id) { answers[path] = {s, id}; });
  }
  EXPECT_EQ(answers["/"], std::make_pair(Status(plenko::ds::SUCCESS), entry_id::kFSRoot));
  EXPECT_EQ(answers[""], std::make_pair(Status(plenko::ds::SUCCESS), entry_id::kFSRoot));
  EXPECT_EQ(answers["a"].first, plenko::ds::INVALID_ARGUMENT);
  ASSERT_EQ(answers["/a/b"].first, plenko::ds::SUCCESS);
  EXPECT_EQ(fs_.GetCachedEntry(answers["/a/b"].second)->stable_id, 11);
}

TEST_F(PathsTest, BrowsablePathsPreferMyPlenkoAndFallBackToVirtualFolders) {
  Add(MakeStoredItem(101, "Docs", {kOwnTopItem}, 1));
  Add(MakeStoredItem(102, "f.txt", {101}, 1, "text/plain"));
  Item team = MakeStoredItem(300, "Team", {}, 1);
  team.set_team_plenko_stable_id(300);
  Add(team);
  Add(MakeStoredItem(301, "sub", {300}, 1));
  Add(MakeStoredItem(302, "x", {301}, 1, "text/plain"));
  Add(MakeStoredItem(400, "both-a", {301, 101}, 1, "text/plain"));
  Add(MakeStoredItem(401, "both-b", {101, 301}, 1, "text/plain"));
  Item machine = MakeStoredItem(500, "Laptop", {}, 1);
  machine.add_folder_features(kMachineRoot);
  Add(machine);
  Add(MakeStoredItem(501, "loop-a", {502}, 1));
  Add(MakeStoredItem(502, "loop-b", {501}, 1));
  Item trashed = MakeStoredItem(600, "old.txt", {101}, 1, "text/plain");
  SetBoolLocalOnlyProperty("trashed-locally", true, &trashed);
  Add(trashed);

  EXPECT_EQ(Browsable(102), "My Plenko/Docs/f.txt");
  EXPECT_EQ(Browsable(kOwnTopItem), "My Plenko");
  EXPECT_EQ(Browsable(302), "Shared plenkos/Team/sub/x");
  EXPECT_EQ(Browsable(400), "My Plenko/Docs/both-a");
  EXPECT_EQ(Browsable(401), "My Plenko/Docs/both-b");
  EXPECT_EQ(Browsable(500), "Computers/Laptop");
  EXPECT_EQ(Browsable(600), ".Trashes/501/old.txt");
  EXPECT_EQ(Browsable(501, plenko::ds::UNAVAILABLE_RESOURCE), "untouched");
  EXPECT_EQ(Browsable(999, plenko::ds::UNAVAILABLE_RESOURCE), "untouched");

  peer_.options().set_stream_my_plenko(false);
  EXPECT_EQ(Browsable(400), "Shared plenkos/Team/sub/both-a");
  EXPECT_EQ(Browsable(102, plenko::ds::UNAVAILABLE_RESOURCE), "untouched");
}

TEST_F(PathsTest, ShortcutTargetsAreNamedByStableOrItemId) {
  Add(MakeStoredItem(700, "target", {}, 1, "text/plain"));
  static_cast<FakeVirtualFolders*>(peer_.virtual_folders())->shortcut_targets.insert(700);
  EXPECT_EQ(Browsable(700), ".shortcut-targets-by-id/700/target");
  peer_.options().mutable_feature_config()->mutable_account()->set_shortcut_links_use_item_id(true);
  EXPECT_EQ(Browsable(700), ".shortcut-targets-by-id/id-700/target");
}

TEST_F(PathsTest, AbsolutePathsByStableIdItemIdAndEntry) {
  Add(MakeStoredItem(101, "Docs", {kOwnTopItem}, 1));
  std::string path;
  ASSERT_EQ(fs_.GetPathByStableId(101, &path), plenko::ds::SUCCESS);
  EXPECT_EQ(path, "/mnt/plenko/My Plenko/Docs");

  ombrel_->stable_ids["id-101"] = 101;
  std::map<std::string, std::pair<Status, std::string>> by_item;
  for (const std::string id : {"id-101", "id-unknown"}) {
    fs_.GetPathByItemId(id, [&, id](Status s, const std::string& p) { by_item[id] = {s, p}; });
  }
  EXPECT_EQ(by_item["id-101"],
            std::make_pair(Status(plenko::ds::SUCCESS), std::string("/mnt/plenko/My Plenko/Docs")));
  EXPECT_EQ(by_item["id-unknown"],
            std::make_pair(Status(plenko::ds::UNAVAILABLE_RESOURCE), std::string()));

  ASSERT_EQ(fs_.GetPathByEntryId(entry_id::kMyPlenko, &path), plenko::ds::SUCCESS);
  EXPECT_EQ(path, "/mnt/plenko/My Plenko");
  path = "untouched";
  EXPECT_EQ(fs_.GetPathByEntryId(EntryId(77), &path), plenko::ds::UNAVAILABLE_RESOURCE);
  EXPECT_EQ(fs_.GetPathByEntryId(entry_id::kFSRoot, &path), plenko::ds::UNAVAILABLE_RESOURCE);
  EXPECT_EQ(path, "untouched");
  EXPECT_EQ(fs_.GetShortcutTargetPath(EntryId(77), &path), plenko::ds::UNSUPPORTED);
}

}  // namespace
}  // namespace ombrel::fs
