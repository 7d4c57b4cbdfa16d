// Start-up's rebuild of the dirty counts of queued uploads, over a real item store, operation queue
// and disk content cache, and across interrupted commits and restarts.

#include "client/sync/upload_dirty_counts.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "client/base/execution_context.h"
#include "client/common/content_cache.h"
#include "client/common/sqlite_fault_vfs_for_test.h"
#include "client/sync/local_store_fixture_for_test.h"
#include "client/sync/notification_helper.h"
#include "client/sync/operation_queue.h"
#include "client/sync/operation_queue_test_util.h"
#include "client/sync/operation_util.h"
#include "client/sync/transaction_helper.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::Status;

class UploadDirtyCountsTest : public testing_support::LocalStoreFixture,
                              public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    LocalStoreFixture::SetUp();
    // Opened through a fault-injecting file system that fails nothing until a test arms it; it
    // must outlive the connections opened through it.
    vfs_.emplace(0);
    Start();
    cache_ = StartContentCache(dir_.Join("cache"));
    LocalStore::PersistOptions persist;
    persist.generate_local_title = true;
    ASSERT_EQ(Persist({testing_support::MakeItem("id5", 5, "a.txt")}, persist),
              plenko::ds::SUCCESS);
  }

  void TearDown() override {
    StopCache();
    LocalStoreFixture::TearDown();
    vfs_.reset();
  }

  void StopCache() {
    RunOnThread([this] {
      cache_->Shutdown();
      cache_.reset();
    });
  }

  // Runs `step` with a freshly loaded queue in one transaction of a new helper.
  Status InTransactionWithQueue(
      const std::function<Status(OperationQueue*, TransactionHelper*, ExecutionContext*)>& step) {
    Status result = plenko::ds::UNKNOWN_STATUS;
    RunInContext([&](ExecutionContext* context) {
      TransactionHelper helper(store_.get());
      NotificationHelper notifications(nullptr);
      result = helper.RunInTransaction(&notifications, context, [&](ExecutionContext* ctx) {
        OperationQueue queue(options_);
        const Status status =
            OperationQueue::LoadSync(store_.get(), &activity_, &metrics_, &queue, ctx);
        if (status != plenko::ds::SUCCESS) return status;
        return step(&queue, &helper, ctx);
      });
    });
    return result;
  }

  // Queues a content upload of item 5 from cache entry `entry`, as the operation rules do.
  Status QueueUpload(int64_t entry) {
    return InTransactionWithQueue(
        [this, entry](OperationQueue* queue, TransactionHelper* helper, ExecutionContext* ctx) {
          Operation operation = testing::MakeUpload(5, entry);
          const Status status = AppendOrMergeOperation({}, &operation, queue, cache_.get(), helper,
                                                       &metrics_, nullptr);
          if (status != plenko::ds::SUCCESS) return status;
          return OperationQueue::SaveSync(queue, store_.get(), ctx);
        });
  }

  // Start-up's step: the counts are restored from the stored queue in a transaction that commits,
  // or that a later failure of the run rolls back.
  Status RestoreInStartUp(bool run_fails_later) {
    return InTransactionWithQueue(
        [this, run_fails_later](OperationQueue* queue, TransactionHelper* helper,
                                ExecutionContext*) {
          const Status status = RestoreUploadDirtyCounts(*queue, cache_.get(), helper, &metrics_);
          if (status != plenko::ds::SUCCESS) return status;
          return run_fails_later ? plenko::ds::GENERIC_ERROR : plenko::ds::SUCCESS;
        });
  }

  // The cache entries of the stored queue's uploads.
  std::vector<int64_t> StoredUploadEntries() {
    std::vector<int64_t> entries;
    EXPECT_EQ(InTransactionWithQueue([&entries](OperationQueue* queue, TransactionHelper*,
                                                ExecutionContext*) {
                for (const Operation& operation : *queue) {
                  if (operation.has_content_upload()) {
                    entries.push_back(operation.content_upload().content_entry().id());
                  }
                }
                return plenko::ds::SUCCESS;
              }),
              plenko::ds::SUCCESS);
    return entries;
  }

  // A new process: the stores are opened again and the cache, whose dirty counts live in memory,
  // starts afresh over the same folder.
  void Restart() {
    StopCache();
    RestartStore();
    cache_ = StartContentCache(dir_.Join("cache"));
  }

  bool Dirty(int64_t entry) {
    return OnThread([&] { return cache_->HasDirtyCount(entry); });
  }

  // Gives one count back; true when the entry is then free to go (it held exactly one).
  bool ReleaseOnce(int64_t entry) {
    return OnThread([&] {
      cache_->DecrementDirtyCount(entry);
      return cache_->CanEvict(entry);
    });
  }

  void FailAt(int fail_at) {
    RunOnThread([this, fail_at] { vfs_->FailAt(fail_at); });
  }

  std::optional<sql::FaultInjectingVfs> vfs_;
  std::shared_ptr<ContentCache> cache_;
  testing::FakeActivityDelegate activity_;
};

using UploadDirtyCountsRetryTest = UploadDirtyCountsTest;

TEST_F(UploadDirtyCountsRetryTest, EachQueuedUploadHoldsOneCountAfterStartUpEvenAfterARetry) {
  ASSERT_EQ(QueueUpload(7), plenko::ds::SUCCESS);
  ASSERT_EQ(QueueUpload(8), plenko::ds::SUCCESS);
  Restart();
  EXPECT_FALSE(Dirty(7)) << "dirty counts do not outlive the process";

  // A start-up run that fails after the step gives its counts back, so its retry takes them anew.
  EXPECT_EQ(RestoreInStartUp(true), plenko::ds::GENERIC_ERROR);
  EXPECT_FALSE(Dirty(7));
  EXPECT_FALSE(Dirty(8));
  EXPECT_EQ(RestoreInStartUp(false), plenko::ds::SUCCESS);
  EXPECT_TRUE(Dirty(7));
  EXPECT_TRUE(Dirty(8));
  EXPECT_TRUE(ReleaseOnce(7));
  EXPECT_TRUE(ReleaseOnce(8));
  EXPECT_THAT(metrics_.failed_checks, ::testing::IsEmpty());
}

// Whatever a failed write leaves on disk, and whether or not the database finds an interrupted
// commit complete at the next open, every upload in the stored queue is protected after start-up,
// and nothing else is.
TEST_P(UploadDirtyCountsTest, UploadsOfInterruptedCommitsAreProtectedAfterARestart) {
  ASSERT_EQ(QueueUpload(7), plenko::ds::SUCCESS);
  FailAt(GetParam());
  const Status status = QueueUpload(9);
  FailAt(0);
  if (status != plenko::ds::SUCCESS) {
    // The running process took the edit for rolled back and gave its count back.
    EXPECT_FALSE(Dirty(9));
  }
  Restart();
  ASSERT_EQ(RestoreInStartUp(false), plenko::ds::SUCCESS);
  const std::vector<int64_t> entries = StoredUploadEntries();
  EXPECT_THAT(entries, ::testing::Contains(7));
  for (int64_t entry : {int64_t{7}, int64_t{9}}) {
    const bool queued = std::find(entries.begin(), entries.end(), entry) != entries.end();
    EXPECT_EQ(Dirty(entry), queued) << "entry " << entry;
  }
}

// The edit makes fewer writes than the largest fault position, so the last runs see it succeed.
INSTANTIATE_TEST_SUITE_P(EveryWrite, UploadDirtyCountsTest, ::testing::Range(1, 11));

}  // namespace
}  // namespace sync
}  // namespace ombrel
