#include "client/sync/optimistic_create_merge.h"

#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "client/base/execution_context_util.h"
#include "client/common/sqlite_api.h"
#include "client/sync/local_store_fixture_for_test.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::Item;
using plenko::ds::ItemChange;
using plenko::ds::Status;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using testing_support::MakeItem;

constexpr int64_t kRoot = 1;
constexpr int64_t kFolder = 10;

class UpdateChildrenTest : public testing_support::LocalStoreFixture {
 protected:
  void SetUp() override {
    LocalStoreFixture::SetUp();
    Start();
    LocalStore::PersistOptions options;
    options.generate_local_title = true;
    ASSERT_EQ(
        Persist({MakeItem("r", kRoot, "R", {}, kFolderMimeType),
                 MakeItem("local-10", kFolder, "new folder", {{"r", kRoot}}, kFolderMimeType)},
                options),
        plenko::ds::SUCCESS);
    Mark(kFolder, true);
  }

  void Mark(int64_t stable_id, bool is_local) {
    Await([&](std::function<void()> done) {
      store_->MarkStableIdAsLocal(stable_id, is_local, [done](Status status) {
        EXPECT_EQ(status, plenko::ds::SUCCESS);
        done();
      });
    });
  }

  // Whether the store still counts the stable id among those the service does not know, read
  // from the database file beside the store's own connection.
  bool IsMarkedLocal(int64_t stable_id) {
    sql::Database db(dir_.Join("items.db"), sql::Database::Options(), nullptr, nullptr, nullptr);
    EXPECT_EQ(db.Initialize(nullptr).status(), plenko::ds::SUCCESS);
    sql::SelectStatement select = db.CreateSelectStatement(
        absl::StrCat("SELECT COUNT(*) FROM local_stable_ids WHERE stable_id = ", stable_id), "");
    sql::QueryResult result = select.Execute("");
    int64_t count = 0;
    for (const sql::Row& row : result) count = row.GetInt64(0);
    EXPECT_FALSE(result.failed());
    return count > 0;
  }

  Status Run(std::vector<std::unique_ptr<ItemChange>>* changes) {
    Status status = plenko::ds::UNKNOWN_STATUS;
    RunInContext([&](ExecutionContext* context) {
      status = UpdateChildren(kFolder, "local-10", "cloud-10", changes, store_.get(), context);
    });
    return status;
  }
};

TEST_F(UpdateChildrenTest, ChildrenFollowTheFoldersCloudId) {
  LocalStore::PersistOptions options;
  options.generate_local_title = true;
  Item twice = MakeItem("cloud-a", 20, "a.txt", {{"local-10", kFolder}});
  twice.add_parent("local-10");
  twice.add_parent_stable_id(kFolder);
  Item other_parent = MakeItem("cloud-b", 21, "b.txt", {{"elsewhere", kFolder}});
  Item two_parents = MakeItem("cloud-c", 22, "c.txt", {{"r", kRoot}, {"local-10", kFolder}});
  ASSERT_EQ(Persist({twice, other_parent, two_parents}, options), plenko::ds::SUCCESS);
  ASSERT_TRUE(IsMarkedLocal(kFolder));

  std::vector<std::unique_ptr<ItemChange>> changes;
  ASSERT_EQ(Run(&changes), plenko::ds::SUCCESS);

  EXPECT_THAT(Stored(20).parent(), ::testing::Each("cloud-10"));
  EXPECT_THAT(Stored(21).parent(), ElementsAre("elsewhere"));
  EXPECT_THAT(Stored(22).parent(), UnorderedElementsAre("r", "cloud-10"));
  std::vector<int64_t> changed;
  for (const auto& change : changes) {
    changed.push_back(change->item().stable_id());
    EXPECT_THAT(change->item().parent(), ::testing::Not(::testing::Contains("local-10")));
  }
  // A child that did not name the old id is stored and reported all the same.
  EXPECT_THAT(changed, UnorderedElementsAre(20, 21, 22));
  EXPECT_FALSE(IsMarkedLocal(kFolder));
}

TEST_F(UpdateChildrenTest, FolderWithoutChildrenIsStillUnmarked) {
  std::vector<std::unique_ptr<ItemChange>> changes;
  ASSERT_EQ(Run(&changes), plenko::ds::SUCCESS);
  EXPECT_THAT(changes, IsEmpty());
  EXPECT_FALSE(IsMarkedLocal(kFolder));
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
