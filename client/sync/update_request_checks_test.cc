// Tests of the update checks, run through the commit flow against the real local store (see
// commit_flow_fixture_for_test.h): a refused update answers its status and leaves the store and
// the queue as they were.

#include "client/sync/update_request_checks.h"

#include <memory>
#include <string>
#include <vector>

#include "client/common/item_util.h"
#include "client/sync/commit_flow_fixture_for_test.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::Item;
using plenko::ds::Status;
using testing_support::MakeItem;

constexpr int64_t kCheckedFolder = testing_support::CommitFlowFixture::kFlowFolder;
constexpr int64_t kOtherFolder = 2;
constexpr int64_t kClosedFolder = 3;
constexpr int64_t kKeepingFolder = 4;
constexpr int64_t kTeamRoot = 50;
constexpr int64_t kTeamFolder = 51;
constexpr int64_t kTeamFolderTwo = 52;

Item InFolder(const std::string& id, int64_t stable_id, int64_t folder,
              const std::string& mime_type = "text/plain") {
  const char* folder_id = folder == kCheckedFolder ? "cloud-p" : "cloud-b";
  return MakeItem(id, stable_id, id, {{folder_id, folder}}, mime_type);
}

Item InTeamFolder(const std::string& id, int64_t stable_id) {
  Item item = MakeItem(id, stable_id, id, {{"tp-folder", kTeamFolder}});
  item.set_team_plenko_id("tp-1");
  item.set_team_plenko_stable_id(kTeamRoot);
  return item;
}

class UpdateRequestChecksTest : public testing_support::CommitFlowFixture {
 protected:
  void SetUp() override {
    CommitFlowFixture::SetUp();
    Item other = MakeItem("cloud-o", kOtherFolder, "O", {}, kFolderMimeType);
    Item closed = MakeItem("cloud-b", kClosedFolder, "B", {}, kFolderMimeType);
    closed.mutable_capabilities()->set_can_add_children(false);
    Item keeping = MakeItem("cloud-k", kKeepingFolder, "K", {}, kFolderMimeType);
    keeping.mutable_capabilities()->set_can_remove_children(false);
    Item root = MakeItem("tp-1", kTeamRoot, "Team", {}, kFolderMimeType);
    root.set_team_plenko_id("tp-1");
    root.set_team_plenko_stable_id(kTeamRoot);
    root.mutable_capabilities()->set_can_rename(false);
    std::vector<Item> items = {other, closed, keeping, root};
    for (int64_t stable_id : {kTeamFolder, kTeamFolderTwo}) {
      Item folder = MakeItem(stable_id == kTeamFolder ? "tp-folder" : "tp-folder-2", stable_id,
                             "Shared", {{"tp-1", kTeamRoot}}, kFolderMimeType);
      folder.set_team_plenko_id("tp-1");
      folder.set_team_plenko_stable_id(kTeamRoot);
      folder.mutable_capabilities()->set_can_trash_children(false);
      folder.mutable_capabilities()->set_can_delete_children(false);
      items.push_back(folder);
    }
    ASSERT_EQ(Persist(items, Generate()), Status::SUCCESS);
  }

  static MutateItemRequest Move(int64_t stable_id, int64_t from, int64_t to) {
    MutateItemRequest request = UpdateRequest(stable_id);
    if (from > 0) request.add_parent_stable_ids_to_remove(from);
    request.add_parent_stable_ids_to_add(to);
    return request;
  }
};

TEST_F(UpdateRequestChecksTest, RefusedUpdatesAnswerTheirRuleAndChangeNothing) {
  Item shortcut = InFolder("cloud-s", 60, kCheckedFolder, kShortcutMimeType);
  Item untrashable = InFolder("cloud-u", 61, kCheckedFolder);
  untrashable.mutable_capabilities()->set_can_trash(false);
  Item read_only = InFolder("cloud-r", 62, kCheckedFolder);
  read_only.mutable_capabilities()->set_can_edit(false);
  Item pinned_parent = InFolder("cloud-m", 63, kCheckedFolder);
  pinned_parent.mutable_capabilities()->set_can_remove_my_plenko_parent(false);
  Item cloud_folder = InFolder("cloud-d", 64, kCheckedFolder, kFolderMimeType);
  cloud_folder.set_owned_by_me(true);
  Item foreign = InFolder("cloud-x", 65, kCheckedFolder);
  foreign.set_owned_by_me(false);
  Item orphan = MakeItem("cloud-orphan", 66, "Orphan");
  orphan.mutable_capabilities()->set_can_add_my_plenko_parent(false);
  Item kept = MakeItem("cloud-kept", 67, "Kept", {{"cloud-k", kKeepingFolder}});
  ASSERT_EQ(Persist({shortcut, untrashable, read_only, pinned_parent, cloud_folder, foreign,
                     orphan, kept, InTeamFolder("tp-file", 68)},
                    Generate()),
            Status::SUCCESS);

  MutateItemRequest retype = UpdateRequest(60);
  retype.set_mime_type("text/plain");
  MutateItemRequest rename_store = UpdateRequest(kTeamRoot);
  rename_store.set_is_team_plenko(true);
  rename_store.set_title("Renamed team");
  MutateItemRequest trash = UpdateRequest(61);
  trash.set_trashed(true);
  MutateItemRequest rename_read_only = UpdateRequest(62);
  rename_read_only.set_title("New");
  MutateItemRequest unparent = UpdateRequest(63);
  unparent.add_parent_stable_ids_to_remove(kCheckedFolder);
  const struct {
    const char* name;
    MutateItemRequest request;
    bool single_parent;
    Status expected;
  } cases[] = {
      {"shortcut MIME type", retype, false, Status::INVALID_ARGUMENT},
      {"shared store rename", rename_store, false, Status::PERMISSION_DENIED},
      {"trash without can_trash", trash, false, Status::PERMISSION_DENIED},
      {"title of a read-only item", rename_read_only, false, Status::PERMISSION_DENIED},
      {"removing a fixed parent", unparent, false, Status::PERMISSION_DENIED},
      {"cloud folder into a shared store", Move(64, kCheckedFolder, kTeamFolder), false,
       Status::CANT_MOVE_FOLDER_INTO_TP},
      {"foreign item into a shared store", Move(65, kCheckedFolder, kTeamFolder), false,
       Status::CANT_MOVE_UNOWNED_ITEM_INTO_TP},
      {"second parent", Move(20, 0, kOtherFolder), true, Status::MULTIPARENTING_NOT_ALLOWED},
      {"orphan's first parent", Move(66, 0, kOtherFolder), true,
       Status::NO_PERMISSION_TO_ADD_TO_MY_PLENKO},
      {"parent refusing children", Move(20, kCheckedFolder, kClosedFolder), false,
       Status::PERMISSION_DENIED},
      {"parent keeping its children", Move(67, kKeepingFolder, kCheckedFolder), false,
       Status::PERMISSION_DENIED},
      {"within a shared store", Move(68, kTeamFolder, kTeamFolderTwo), false,
       Status::PERMISSION_DENIED},
      {"out of a shared store", Move(68, kTeamFolder, kCheckedFolder), false,
       Status::PERMISSION_DENIED},
      {"into a second shared store", Move(68, 0, kTeamFolderTwo), false,
       Status::INVALID_ARGUMENT},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    options_.mutable_plenko_api_options()->set_enforce_single_parent(test.single_parent);
    EXPECT_EQ(Commit(test.request), test.expected);
    EXPECT_TRUE(queued_.empty());
  }
  Status status = Status::UNKNOWN_STATUS;
  std::unique_ptr<Item> unchanged = Load(68, &status);
  ASSERT_NE(unchanged, nullptr);
  EXPECT_EQ(unchanged->parent_stable_id_size(), 1);
  absl::MutexLock lock(&metrics_.mu);
  EXPECT_EQ(metrics_.refusals,
            (std::vector<std::string>{"my plenko multiparenting", "orphan my plenko parent",
                                      "team plenko multiparenting"}));
}

TEST_F(UpdateRequestChecksTest, AllowedUpdates) {
  Item plain = InFolder("cloud-plain", 70, kCheckedFolder);
  Item local_folder = InFolder("local-71", 71, kCheckedFolder, kFolderMimeType);
  local_folder.set_owned_by_me(true);
  Item shared_root_child = InFolder("cloud-root-child", 72, kCheckedFolder);
  shared_root_child.mutable_capabilities()->set_can_trash(false);
  Item fixed = InFolder("cloud-fixed", 73, kCheckedFolder);
  fixed.mutable_capabilities()->set_can_remove_my_plenko_parent(false);
  ASSERT_EQ(Persist({plain, local_folder, shared_root_child, fixed}, Generate()),
            Status::SUCCESS);

  MutateItemRequest rename = UpdateRequest(70);
  rename.set_title("Renamed.txt");
  EXPECT_EQ(Commit(rename), Status::SUCCESS);
  EXPECT_EQ(Commit(Move(70, kCheckedFolder, kOtherFolder)), Status::SUCCESS);
  MutateItemRequest trash = UpdateRequest(70);
  trash.set_trashed(true);
  EXPECT_EQ(Commit(trash), Status::SUCCESS);

  // A folder the service has never seen may enter a shared store.
  EXPECT_EQ(Commit(Move(71, kCheckedFolder, kTeamFolder)), Status::SUCCESS);
  EXPECT_EQ(response_.item().team_plenko_stable_id(), kTeamRoot);

  // Trashing on behalf of a shared root is the store's decision.
  MutateItemRequest store_trash = UpdateRequest(72);
  store_trash.set_trashed(true);
  store_trash.set_shared_root_stable_id(kTeamRoot);
  EXPECT_EQ(Commit(store_trash), Status::SUCCESS);

  // The file dance takes parents away and gives them back on its own.
  options_.set_enable_file_dance(true);
  EXPECT_EQ(Commit(Move(73, kCheckedFolder, kOtherFolder)), Status::SUCCESS);
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
