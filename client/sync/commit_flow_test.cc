// Tests of the commit flow's entry, copies, deletes and the recording of operations, against the
// real local store on a temporary database (see commit_flow_fixture_for_test.h).

#include "client/sync/commit_flow.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/common/item_util.h"
#include "client/sync/commit_flow_delegate.h"
#include "client/sync/commit_flow_fixture_for_test.h"
#include "client/sync/operation_queue.h"
#include "client/sync/operation_util.h"
#include "client/sync/transaction_helper.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::Item;
using plenko::ds::Status;
using testing_support::MakeItem;

constexpr int64_t kFlowFolder = testing_support::CommitFlowFixture::kFlowFolder;
constexpr int64_t kFlowFile = testing_support::CommitFlowFixture::kFlowFile;

MutateItemRequest FlowCopyRequest(int64_t source_stable_id, int64_t parent_stable_id) {
  MutateItemRequest request;
  request.set_type(MutateItemRequest::COPY_ITEM);
  request.set_source_stable_id(source_stable_id);
  request.add_parent_stable_id(parent_stable_id);
  return request;
}

MutateItemRequest FlowDeleteRequest(int64_t stable_id) {
  MutateItemRequest request;
  request.set_type(MutateItemRequest::DELETE_ITEM);
  request.set_stable_id(stable_id);
  return request;
}

using ScriptedDelegate = testing_support::ScriptedCommitFlowDelegate;
using CommitFlowTest = testing_support::CommitFlowFixture;

TEST_F(CommitFlowTest, CopiesGetConsecutiveLocalIdsAndQueueCreates) {
  ASSERT_EQ(Commit(FlowCopyRequest(kFlowFile, kFlowFolder)), plenko::ds::SUCCESS);
  const int64_t first = response_.stable_id();
  EXPECT_EQ(response_.item_id(), "local-" + std::to_string(first));
  // Named by its stable id only, the parent gains its item id.
  ASSERT_EQ(response_.item().parent_size(), 1);
  EXPECT_EQ(response_.item().parent(0), "cloud-p");
  EXPECT_EQ(response_.item().title(), "F.txt");
  ASSERT_EQ(queued_.size(), 1u);
  EXPECT_EQ(GetOperationType(queued_[0]), METADATA_CREATE_OR_COPY);
  EXPECT_EQ(queued_[0].stable_id(), first);
  EXPECT_EQ(queued_[0].source_stable_id(), kFlowFile);
  EXPECT_TRUE(queued_[0].user_requested());

  ASSERT_EQ(Commit(FlowCopyRequest(kFlowFile, kFlowFolder)), plenko::ds::SUCCESS);
  EXPECT_EQ(response_.stable_id(), first + 1);
  EXPECT_EQ(response_.item_id(), "local-" + std::to_string(first + 1));
  EXPECT_EQ(queued_.size(), 2u);  // the first copy's create was saved with the first commit
  Status status = plenko::ds::UNKNOWN_STATUS;
  std::unique_ptr<Item> stored = Load(first + 1, &status);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->id(), "local-" + std::to_string(first + 1));
}

TEST_F(CommitFlowTest, DeleteRemovesTheItemAndQueuesItsDelete) {
  ASSERT_EQ(Commit(FlowDeleteRequest(kFlowFile)), plenko::ds::SUCCESS);
  EXPECT_EQ(response_.stable_id(), kFlowFile);
  EXPECT_EQ(response_.item_id(), "cloud-f");
  EXPECT_FALSE(response_.has_item());
  ASSERT_EQ(queued_.size(), 1u);
  EXPECT_EQ(GetOperationType(queued_[0]), METADATA_DELETE);
  // A cloud item stays as a tombstone until the service confirms the delete.
  Status status = plenko::ds::UNKNOWN_STATUS;
  std::unique_ptr<Item> tombstone = Load(kFlowFile, &status);
  ASSERT_NE(tombstone, nullptr);
  EXPECT_TRUE(tombstone->is_tombstone());

  // Nothing may follow a queued delete.
  Operation after_delete;
  after_delete.set_stable_id(kFlowFile);
  *after_delete.mutable_initial_item() = MakeItem("cloud-f", kFlowFile, "F.txt");
  *after_delete.mutable_final_item() = MakeItem("cloud-f", kFlowFile, "G.txt");
  Status inserted = plenko::ds::UNKNOWN_STATUS;
  RunInContext([&](ExecutionContext* context) {
    OperationQueue queue(options_);
    ASSERT_EQ(OperationQueue::LoadSync(store_.get(), nullptr, &metrics_, &queue, context),
              plenko::ds::SUCCESS);
    TransactionHelper helper(store_.get());
    bool deleted = false;
    inserted =
        InsertLocalOperation({}, after_delete, &queue, nullptr, &helper, &metrics_, &deleted);
  });
  EXPECT_EQ(inserted, plenko::ds::COMMIT_OPERATION_VALIDATION_ERROR);
}

// Failures leave the store and the queue as they were.
TEST_F(CommitFlowTest, RefusedRequestsChangeNothing) {
  MutateItemRequest forbidden = FlowDeleteRequest(kFlowFile);
  ASSERT_EQ(Persist({[] {
                       Item item = MakeItem("cloud-r", 30, "R.txt", {{"cloud-p", kFlowFolder}});
                       item.mutable_capabilities()->set_can_delete(false);
                       return item;
                     }()},
                    Generate()),
            plenko::ds::SUCCESS);
  forbidden.set_stable_id(30);
  MutateItemRequest remove = FlowDeleteRequest(kFlowFile);
  remove.set_type(MutateItemRequest::REMOVE_ITEM);
  MutateItemRequest no_key;
  no_key.set_type(MutateItemRequest::DELETE_ITEM);
  MutateItemRequest unknown_source;
  unknown_source.set_type(MutateItemRequest::COPY_ITEM);
  unknown_source.set_source_id("cloud-unknown");
  unknown_source.add_parent_stable_id(kFlowFolder);
  const struct {
    const char* name;
    MutateItemRequest request;
    Status expected;
  } cases[] = {
      {"can_delete false", forbidden, plenko::ds::PERMISSION_DENIED},
      {"remove", remove, plenko::ds::COMMIT_FLOW_ERROR},
      {"no stable id", no_key, plenko::ds::MISSING_STABLE_ID},
      // The unknown source gets a new stable id, which names no stored item.
      {"unknown source", unknown_source, plenko::ds::UNAVAILABLE_RESOURCE},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(Commit(test.request), test.expected);
    EXPECT_TRUE(queued_.empty());
    Status status = plenko::ds::UNKNOWN_STATUS;
    EXPECT_NE(Load(30, &status), nullptr);
    EXPECT_NE(Load(kFlowFile, &status), nullptr);
  }
}

// A missing request is reported and refused, not dereferenced.
TEST_F(CommitFlowTest, MissingRequestFailsTheCommit) {
  EXPECT_EQ(Commit(std::unique_ptr<MutateItemRequest>()), plenko::ds::COMMIT_FLOW_ERROR);
  absl::MutexLock lock(&metrics_.mu);
  EXPECT_EQ(metrics_.failed_checks, std::vector<uint32_t>{kCheckCommitHasRequest});
}

TEST_F(CommitFlowTest, DeletingADoNotUploadItemQueuesNothing) {
  Item kept = MakeItem("local-40", 40, "Kept.txt", {{"cloud-p", kFlowFolder}});
  SetBoolLocalOnlyProperty("do-not-upload", true, &kept);
  ASSERT_EQ(Persist({kept}, Generate()), plenko::ds::SUCCESS);
  ASSERT_EQ(Commit(FlowDeleteRequest(40)), plenko::ds::SUCCESS);
  EXPECT_TRUE(queued_.empty());
  EXPECT_EQ(response_.stable_id(), 40);
  EXPECT_FALSE(response_.has_item());
  Status status = plenko::ds::UNKNOWN_STATUS;
  EXPECT_EQ(Load(40, &status), nullptr);
}

TEST_F(CommitFlowTest, HandledOperationAnswersWithTheFirstLiveChange) {
  ScriptedDelegate delegate;
  plenko::ds::ItemChange trashed;
  trashed.set_item_id("cloud-old");
  trashed.set_stable_id(7);
  trashed.mutable_item()->set_trashed(true);
  plenko::ds::ItemChange live;
  live.set_item_id("cloud-f");
  live.set_stable_id(kFlowFile);
  live.mutable_item()->set_title("F.txt");
  live.set_swapped_stable_id_one(kFlowFile);
  live.set_swapped_stable_id_two(99);
  delegate.changes = {trashed, live};
  ASSERT_EQ(Commit(FlowCopyRequest(kFlowFile, kFlowFolder), &delegate), plenko::ds::SUCCESS);
  EXPECT_EQ(response_.item_id(), "cloud-f");
  EXPECT_EQ(response_.stable_id(), kFlowFile);
  EXPECT_EQ(response_.swapped_stable_id_one(), kFlowFile);
  EXPECT_EQ(response_.swapped_stable_id_two(), 99);
  int announced = 0;
  for (const auto& change : target_.item_changes) {
    if (change.item_id() == "cloud-old" || change.item_id() == "cloud-f") ++announced;
  }
  EXPECT_EQ(announced, 2);

  // A delegate that claims the commit but names no change is refused, not read past its end.
  delegate.changes.clear();
  EXPECT_EQ(Commit(FlowCopyRequest(kFlowFile, kFlowFolder), &delegate), plenko::ds::COMMIT_FLOW_ERROR);
  absl::MutexLock lock(&metrics_.mu);
  EXPECT_EQ(metrics_.failed_checks, std::vector<uint32_t>{kCheckHandledHasChanges});
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
