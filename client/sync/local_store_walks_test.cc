#include "client/sync/local_store_walks.h"

#include <memory>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "client/base/temp_dir_for_test.h"
#include "client/common/item_util.h"
#include "client/common/sqlite_api.h"
#include "client/common/sqlite_local_store.h"
#include "client/sync/local_store_fixture_for_test.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::Item;
using plenko::ds::Status;
using testing_support::MakeItem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Walks over a fixed child table.
struct Tree {
  absl::flat_hash_map<int64_t, std::vector<int64_t>> children;
  std::vector<int64_t> fetched;

  ChildrenFunction Children() {
    return [this](int64_t id, std::vector<int64_t>* out) {
      fetched.push_back(id);
      auto it = children.find(id);
      if (it != children.end()) *out = it->second;
      return plenko::ds::SUCCESS;
    };
  }
};

TEST(VisitDescendantsTest, VisitsChildrenBeforeExpandingAndExpandsTheLastFirst) {
  Tree tree;
  tree.children = {{1, {2, 3}}, {2, {4}}, {3, {5, 4}}, {4, {6}}};
  std::vector<int64_t> visited;
  ChildrenCache cache;
  EXPECT_EQ(VisitDescendants(
                1, tree.Children(),
                [&](int64_t id) {
                  visited.push_back(id);
                  return plenko::ds::SUCCESS;
                },
                &cache),
            plenko::ds::SUCCESS);
  // 4 lies under 2 and 3: visited twice, its children listed once.
  EXPECT_THAT(visited, ElementsAre(2, 3, 5, 4, 6, 4));
  EXPECT_THAT(tree.fetched, ElementsAre(1, 3, 4, 6, 5, 2));

  // A second walk with the same cache asks nothing.
  tree.fetched.clear();
  EXPECT_EQ(VisitDescendants(1, tree.Children(), [](int64_t) { return plenko::ds::SUCCESS; },
                             &cache),
            plenko::ds::SUCCESS);
  EXPECT_THAT(tree.fetched, IsEmpty());
}

TEST(VisitDescendantsTest, ReturnToTheRootIsACycleAndFailuresEndTheWalk) {
  Tree tree;
  tree.children = {{1, {2}}, {2, {1}}};
  std::vector<int64_t> visited;
  ChildrenCache cache;
  EXPECT_EQ(VisitDescendants(
                1, tree.Children(),
                [&](int64_t id) {
                  visited.push_back(id);
                  return plenko::ds::SUCCESS;
                },
                &cache),
            plenko::ds::CYCLE_DETECTED);
  EXPECT_THAT(visited, ElementsAre(2, 1));

  ChildrenCache fresh;
  EXPECT_EQ(VisitDescendants(
                7, [](int64_t, std::vector<int64_t>*) { return plenko::ds::FILE_IO_ERROR; },
                [](int64_t) { return plenko::ds::SUCCESS; }, &fresh),
            plenko::ds::FILE_IO_ERROR);
}

class VisitDescendantsForPinningTest : public testing_support::SqliteStoreTest {
 protected:
  static Item Shortcut(const std::string& id, int64_t stable_id, int64_t parent,
                       int64_t target, const std::string& target_type,
                       plenko::ds::ShortcutDetails::TargetLookupStatus lookup) {
    Item item = MakeItem(id, stable_id, id, {{"a", parent}}, kShortcutMimeType);
    auto* details = item.mutable_shortcut_details();
    details->set_target_stable_id(target);
    details->set_target_mime_type(target_type);
    details->set_target_lookup_status(lookup);
    return item;
  }
  std::vector<std::string> Visit(int64_t root, Status* status) {
    std::vector<std::string> ids;
    Item item;
    item.set_stable_id(root);
    *status = VisitDescendantsForPinning(store_.get(), item, [&ids](Item* visited) {
      ids.push_back(visited->id());
      return plenko::ds::SUCCESS;
    });
    return ids;
  }

};

TEST_F(VisitDescendantsForPinningTest, ShortcutsLeadToTheirTargetFilesOnly) {
  Put(MakeItem("a", 1, "A", {}, kFolderMimeType));
  Put(MakeItem("elsewhere", 9, "elsewhere.txt"));
  Put(MakeItem("folder-target", 8, "FT", {}, kFolderMimeType));
  Put(Shortcut("to-file", 2, 1, 9, "text/plain", plenko::ds::ShortcutDetails::OK));
  Put(Shortcut("to-folder", 3, 1, 8, kFolderMimeType, plenko::ds::ShortcutDetails::OK));
  Put(Shortcut("unresolved", 4, 1, 9, "text/plain", plenko::ds::ShortcutDetails::NOT_FOUND));
  Put(Shortcut("dangling", 5, 1, 77, "text/plain", plenko::ds::ShortcutDetails::OK));
  Status status = plenko::ds::UNKNOWN_STATUS;
  EXPECT_THAT(Visit(1, &status), ElementsAre("elsewhere"));
  EXPECT_EQ(status, plenko::ds::SUCCESS);

  Put(MakeItem("empty", 6, "E", {}, kFolderMimeType));
  EXPECT_THAT(Visit(6, &status), IsEmpty());
  EXPECT_EQ(status, plenko::ds::SUCCESS);
}

TEST_F(VisitDescendantsForPinningTest, FolderContentsAreVisitedByParent) {
  Put(MakeItem("a", 1, "A", {}, kFolderMimeType));
  Put(MakeItem("b", 2, "B", {{"a", 1}}, kFolderMimeType));
  Put(MakeItem("f1", 3, "f1", {{"a", 1}}));
  Put(MakeItem("f2", 4, "f2", {{"b", 2}}));
  Status status = plenko::ds::UNKNOWN_STATUS;
  std::vector<std::string> ids = Visit(1, &status);
  EXPECT_EQ(status, plenko::ds::SUCCESS);
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids.back(), "f2");  // B's children come after A's
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
