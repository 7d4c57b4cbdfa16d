// Tests of cancel-upload requests committed through the commit flow against the real local store
// (see commit_flow_fixture_for_test.h).

#include <memory>
#include <string>
#include <vector>

#include "client/common/item_util.h"
#include "client/sync/commit_flow_fixture_for_test.h"
#include "client/sync/operation_queue.h"
#include "client/sync/transaction_helper.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::Item;
using plenko::ds::Status;

constexpr int64_t kCancelParent = testing_support::CommitFlowFixture::kFlowFolder;

class CommitFlowCancelUploadTest : public testing_support::CommitFlowFixture {
 protected:
  static MutateItemRequest CancelRequest(int64_t stable_id, bool cancel = true) {
    MutateItemRequest request = UpdateRequest(stable_id);
    SetProperty("upload-canceled", cancel, &request);
    return request;
  }

  // Moves every queued operation of the item to `state`, as a push that picked them up does.
  void SetQueuedState(int64_t stable_id, Operation::State state) {
    NotificationHelper helper(&target_);
    ASSERT_EQ(InTransaction(&helper,
                            [&](ExecutionContext* context) {
                              OperationQueue queue(options_);
                              Status status = OperationQueue::LoadSync(store_.get(), nullptr,
                                                                       &metrics_, &queue, context);
                              if (status != Status::SUCCESS) return status;
                              for (OperationQueueIterator it :
                                   queue.GetOperationsForStableId(stable_id)) {
                                Operation delta;
                                delta.set_state(state);
                                status = queue.ApplyDelta(it, &delta);
                                if (status != Status::SUCCESS) return status;
                              }
                              return OperationQueue::SaveSync(&queue, store_.get(), context);
                            }),
              Status::SUCCESS);
  }

  bool StoredFlag(int64_t stable_id, const std::string& key) {
    const plenko::ds::Item stored = Stored(stable_id);
    const plenko::ds::LocalOnlyProperty* property = FindLocalOnlyProperty(key, stored);
    return property != nullptr && property->bool_value();
  }
};

TEST_F(CommitFlowCancelUploadTest, AWaitingCreateIsDroppedAndTheFileStaysLocal) {
  const int64_t file = Create(CreateRequest("Big.bin", kCancelParent));
  ASSERT_GT(file, 0);
  ASSERT_EQ(QueuedFor(file).size(), 1u);
  ASSERT_EQ(Commit(CancelRequest(file)), Status::SUCCESS);
  EXPECT_TRUE(QueuedFor(file).empty());
  EXPECT_TRUE(StoredFlag(file, "do-not-upload"));
  EXPECT_TRUE(StoredFlag(file, "upload-canceled"));
  EXPECT_TRUE(upload_tracker_.Contains(file));
  const std::string id = std::to_string(file);
  EXPECT_EQ(activity_.cancels, (std::vector<std::string>{"begin " + id, "end " + id + " SUCCESS"}));
}

TEST_F(CommitFlowCancelUploadTest, AnUploadUnderWayIsLeftToTheTracker) {
  const int64_t file = Create(CreateRequest("Big.bin", kCancelParent));
  SetQueuedState(file, Operation::PROCESSING);
  ASSERT_EQ(Commit(CancelRequest(file)), Status::SUCCESS);
  EXPECT_EQ(QueuedFor(file).size(), 1u);
  EXPECT_TRUE(upload_tracker_.Contains(file));
  EXPECT_EQ(activity_.cancels, std::vector<std::string>{"begin " + std::to_string(file)});
}

TEST_F(CommitFlowCancelUploadTest, NothingToCancelStoresTheFlagCleared) {
  // The file's create has completed (the cloud file has no queued create at all).
  ASSERT_EQ(Commit(CancelRequest(kFlowFile)), Status::SUCCESS);
  const plenko::ds::Item stored = Stored(kFlowFile);
  const plenko::ds::LocalOnlyProperty* flag = FindLocalOnlyProperty("upload-canceled", stored);
  ASSERT_NE(flag, nullptr);
  EXPECT_FALSE(flag->bool_value());
  EXPECT_FALSE(upload_tracker_.Contains(kFlowFile));

  const int64_t file = Create(CreateRequest("Done.bin", kCancelParent));
  SetQueuedState(file, Operation::COMPLETED);
  ASSERT_EQ(Commit(CancelRequest(file)), Status::SUCCESS);
  EXPECT_FALSE(StoredFlag(file, "upload-canceled"));
  EXPECT_TRUE(activity_.cancels.empty());

  // A request that clears the flag is no cancel.
  const int64_t other = Create(CreateRequest("Kept.bin", kCancelParent));
  ASSERT_EQ(Commit(CancelRequest(other, false)), Status::SUCCESS);
  EXPECT_EQ(QueuedFor(other).size(), 1u);
  EXPECT_TRUE(activity_.cancels.empty());
}

// A cancel whose commit rolls back cancels nothing and announces nothing.
TEST_F(CommitFlowCancelUploadTest, ARolledBackCancelIsNotAnnounced) {
  const int64_t file = Create(CreateRequest("Big.bin", kCancelParent));
  ASSERT_EQ(Commit(CancelRequest(file), nullptr, /*fail_after=*/true), Status::GENERIC_ERROR);
  EXPECT_TRUE(activity_.cancels.empty());
  EXPECT_FALSE(upload_tracker_.Contains(file));
  EXPECT_FALSE(StoredFlag(file, "do-not-upload"));
  ASSERT_EQ(Commit(CancelRequest(file, false)), Status::SUCCESS);
  EXPECT_EQ(QueuedFor(file).size(), 1u);
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
