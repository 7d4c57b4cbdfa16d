// Tests of the commit flow's creates against the real local store and content cache (see
// commit_flow_fixture_for_test.h).

#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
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

constexpr int64_t kCreateParent = testing_support::CommitFlowFixture::kFlowFolder;
constexpr int64_t kSharedRoot = 50;
constexpr int64_t kSharedFolder = 51;

class CommitFlowCreateTest : public testing_support::CommitFlowFixture {
 protected:
  // A shared store ("tp-1") with one folder whose children may only comment.
  void StoreSharedStore() {
    Item root = MakeItem("tp-1", kSharedRoot, "Team", {}, kFolderMimeType);
    root.set_team_plenko_id("tp-1");
    root.set_team_plenko_stable_id(kSharedRoot);
    Item folder = MakeItem("tp-folder", kSharedFolder, "Shared", {{"tp-1", kSharedRoot}},
                           kFolderMimeType);
    folder.set_team_plenko_id("tp-1");
    folder.set_team_plenko_stable_id(kSharedRoot);
    folder.mutable_capabilities()->set_can_add_children(true);
    folder.mutable_capabilities()->set_can_trash_children(false);
    ASSERT_EQ(Persist({root, folder}, Generate()), Status::SUCCESS);
  }
};

TEST_F(CommitFlowCreateTest, CreatesTakeTwoCounterValuesAndQueueTheirCreate) {
  const int64_t first = Create(CreateRequest("A.txt", kCreateParent));
  ASSERT_GT(first, 1);
  EXPECT_EQ(response_.item_id(), absl::StrCat("local-", first));
  EXPECT_EQ(GetContentCacheId(response_.item()), first - 1);
  EXPECT_TRUE(response_.item().offline_data().local_only());
  EXPECT_EQ(GetLocalContentSize(response_.item()), 0);
  ASSERT_EQ(response_.item().parent_size(), 1);
  EXPECT_EQ(response_.item().parent(0), "cloud-p");
  std::vector<Operation> creates = QueuedFor(first);
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(GetOperationType(creates[0]), METADATA_CREATE_OR_COPY);
  EXPECT_TRUE(creates[0].user_requested());

  const int64_t second = Create(CreateRequest("B.txt", kCreateParent));
  EXPECT_EQ(second, first + 2);
  EXPECT_EQ(GetContentCacheId(response_.item()), first + 1);
  Status status = Status::UNKNOWN_STATUS;
  std::unique_ptr<Item> stored = Load(second, &status);
  ASSERT_NE(stored, nullptr);
  // Unique file names: the user's name is the local title.
  EXPECT_EQ(GetLocalTitle(*stored), "B.txt");
  // The parent folder is dated by the create.
  std::unique_ptr<Item> parent = Load(kCreateParent, &status);
  ASSERT_NE(parent, nullptr);
  EXPECT_TRUE(HasLocalContentModifiedDate(*parent));
}

TEST_F(CommitFlowCreateTest, FoldersAndEmptyCacheEntries) {
  const int64_t folder = Create(CreateRequest("Dir", kCreateParent, kFolderMimeType));
  ASSERT_GT(folder, 0);
  EXPECT_FALSE(HasLocalContentSize(response_.item()));

  MutateItemRequest with_entry = CreateRequest("Empty.txt", folder);
  with_entry.set_create_content_cache_entry(true);
  const int64_t file = Create(with_entry);
  ASSERT_GT(file, 0);
  bool has_entry = false;
  Status status = Status::UNKNOWN_STATUS;
  Await([&](std::function<void()> done) {
    cache_->HasEntry(file - 1, [&, done](Status s, bool present) {
      status = s;
      has_entry = present;
      done();
    });
  });
  EXPECT_EQ(status, Status::SUCCESS);
  EXPECT_TRUE(has_entry);
}

TEST_F(CommitFlowCreateTest, AParentTheStoreDoesNotHoldGivesNoSharedStore) {
  MutateItemRequest request = CreateRequest("Loose.txt", 0);
  request.add_parent("cloud-unknown");
  const int64_t created = Create(request);
  ASSERT_GT(created, 0);
  EXPECT_FALSE(response_.item().has_team_plenko_id());
  EXPECT_TRUE(response_.item().owned_by_me());
  EXPECT_EQ(QueuedFor(created).size(), 1u);
}

TEST_F(CommitFlowCreateTest, ItemsOfASharedStoreTakeItsIdsAndTheirParentsCapabilities) {
  StoreSharedStore();
  const int64_t created = Create(CreateRequest("In.txt", kSharedFolder));
  ASSERT_GT(created, 0);
  EXPECT_EQ(response_.item().team_plenko_id(), "tp-1");
  EXPECT_EQ(response_.item().team_plenko_stable_id(), kSharedRoot);
  EXPECT_FALSE(response_.item().owned_by_me());
  EXPECT_TRUE(response_.item().capabilities().has_can_trash());
  EXPECT_FALSE(response_.item().capabilities().can_trash());

  // A new shared store is its own store.
  MutateItemRequest store = CreateRequest("New team", 0, kFolderMimeType);
  store.set_is_team_plenko(true);
  const int64_t root = Create(store);
  ASSERT_GT(root, 0);
  EXPECT_EQ(response_.item().team_plenko_stable_id(), root);
  EXPECT_EQ(response_.item().team_plenko_id(), response_.item_id());
}

TEST_F(CommitFlowCreateTest, RefusedCreatesLeaveNothingBehind) {
  StoreSharedStore();
  Item shortcut = MakeItem("cloud-s", 60, "S", {{"cloud-p", kCreateParent}}, kShortcutMimeType);
  Item trashed = MakeItem("cloud-t", 61, "T.txt", {{"cloud-p", kCreateParent}});
  trashed.set_trashed(true);
  Item closed = MakeItem("cloud-c", 62, "Closed", {{"cloud-p", kCreateParent}}, kFolderMimeType);
  closed.mutable_capabilities()->set_can_add_children(false);
  Item my_root = MakeItem("my-root", 63, "My Plenko", {}, kFolderMimeType);
  ASSERT_EQ(Persist({shortcut, trashed, closed, my_root}, Generate()), Status::SUCCESS);
  Await([&](std::function<void()> done) {
    store_->SetRootId("my-root", [done](Status s) {
      EXPECT_EQ(s, Status::SUCCESS);
      done();
    });
  });
  auto shortcut_to = [](int64_t target) {
    MutateItemRequest request = CreateRequest("Link", kCreateParent, kShortcutMimeType);
    request.set_shortcut_target_stable_id(target);
    return request;
  };
  MutateItemRequest two_parents = CreateRequest("Two.txt", kCreateParent);
  two_parents.add_parent_stable_id(62);
  MutateItemRequest two_shared = CreateRequest("Two.txt", kSharedFolder);
  two_shared.add_parent_stable_id(kCreateParent);
  const struct {
    const char* name;
    MutateItemRequest request;
    bool single_parent;
    Status expected;
  } cases[] = {
      {"two parents, single-parent rule", two_parents, true, Status::MULTIPARENTING_NOT_ALLOWED},
      {"shortcut to a shortcut", shortcut_to(60), false, Status::INVALID_SHORTCUT_TARGET},
      {"shortcut to a trashed item", shortcut_to(61), false, Status::INVALID_SHORTCUT_TARGET},
      {"shortcut to the root", shortcut_to(63), false, Status::INVALID_SHORTCUT_TARGET},
      {"shortcut to a shared root", shortcut_to(kSharedRoot), false,
       Status::INVALID_SHORTCUT_TARGET},
      {"parent refuses children", CreateRequest("X.txt", 62), false, Status::PERMISSION_DENIED},
      {"two parents in a shared store", two_shared, false, Status::TP_PARENT_LIMIT_EXCEEDED},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    options_.mutable_plenko_api_options()->set_enforce_single_parent(test.single_parent);
    EXPECT_EQ(Commit(test.request), test.expected);
    EXPECT_TRUE(queued_.empty());
  }
  {
    absl::MutexLock lock(&metrics_.mu);
    EXPECT_EQ(metrics_.refusals, std::vector<std::string>{"create multiparenting"});
  }
  options_.mutable_plenko_api_options()->set_enforce_single_parent(false);
  ASSERT_GT(Create(shortcut_to(kFlowFile)), 0);
  // The refused creates left nothing queued: the queue holds this create alone.
  EXPECT_EQ(queued_.size(), 1u);
  EXPECT_EQ(response_.item().shortcut_details().target_mime_type(), "text/plain");
  EXPECT_EQ(response_.item().shortcut_details().target_stable_id(), kFlowFile);
}

// Files the platform keeps local are never queued, and their content is kept from eviction.
TEST_F(CommitFlowCreateTest, DoNotUploadDecision) {
  options_.set_compute_do_not_upload_automatically(true);
  const int64_t scratch = Create(CreateRequest("Scratch.tmp", kCreateParent));
  ASSERT_GT(scratch, 0);
  EXPECT_TRUE(IsDoNotUpload(response_.item()));
  EXPECT_TRUE(QueuedFor(scratch).empty());
  EXPECT_TRUE(IsLocked(scratch - 1));

  // Without folders that stay local, a folder is always uploaded, whatever its name or place.
  const int64_t folder = Create(CreateRequest("Build.tmp", kCreateParent, kFolderMimeType));
  ASSERT_GT(folder, 0);
  EXPECT_FALSE(IsDoNotUpload(response_.item()));
  EXPECT_EQ(QueuedFor(folder).size(), 1u);

  options_.set_enable_do_not_upload_folders(true);
  const int64_t local_folder =
      Create(CreateRequest("Cache.tmp", kCreateParent, kFolderMimeType));
  ASSERT_GT(local_folder, 0);
  EXPECT_TRUE(IsDoNotUpload(response_.item()));
  const int64_t inside = Create(CreateRequest("Kept.txt", local_folder));
  ASSERT_GT(inside, 0);
  EXPECT_TRUE(IsDoNotUpload(response_.item()));
  EXPECT_TRUE(QueuedFor(inside).empty());

  // The decision only takes effect with automatic computing.
  options_.set_compute_do_not_upload_automatically(false);
  const int64_t plain = Create(CreateRequest("Plain.tmp", kCreateParent));
  ASSERT_GT(plain, 0);
  EXPECT_FALSE(IsDoNotUpload(response_.item()));
  EXPECT_EQ(QueuedFor(plain).size(), 1u);
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
