#include "client/sync/transaction_helper.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "client/base/execution_context.h"
#include "client/base/execution_context_util.h"
#include "client/common/content_cache.h"
#include "client/common/item_util.h"
#include "client/common/sqlite_fault_vfs_for_test.h"
#include "client/sync/local_store_fixture_for_test.h"
#include "client/sync/notification_helper.h"
#include "client/sync/operation_queue.h"
#include "client/sync/operation_queue_test_util.h"
#include "client/sync/operation_util.h"
#include "client/sync/pinning_util.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::Status;
using ::testing::ElementsAre;

class TransactionHelperTest : public testing_support::LocalStoreFixture {
 protected:
  void SetUp() override {
    LocalStoreFixture::SetUp();
    Start();
  }

  // Writes one item inside the running transaction.
  Status WriteItem(int64_t stable_id, const std::string& title, ExecutionContext* context) {
    LocalStore::ItemList items;
    items.push_back(std::make_unique<plenko::ds::Item>(
        testing_support::MakeItem(absl::StrCat("id", stable_id), stable_id, title)));
    LocalStore::PersistOptions options;
    options.generate_local_title = true;
    return store_->PersistItemsSync(std::move(items), options, testing_support::kTestLocation,
                                    context, nullptr);
  }

  // Registers one commit and one rollback callback that record their run in `events_`.
  void RecordOutcome(TransactionHelper* helper) {
    helper->AddOnCommit([this] { events_.push_back("commit"); });
    helper->AddOnRollback([this] { events_.push_back("rollback"); });
  }

  std::vector<std::string> events_;
};

TEST_F(TransactionHelperTest, OutcomeOfTheStepDecidesWhatIsKeptAndWhichCallbacksRun) {
  struct Case {
    const char* name;
    Status step_status;
    bool step_commits_itself;
    Status expected;
    std::vector<std::string> events;
    bool item_kept;
  };
  const std::vector<Case> cases = {
      {"success commits", plenko::ds::SUCCESS, false, plenko::ds::SUCCESS, {"commit"}, true},
      {"failure rolls back and reports the step's status", plenko::ds::GENERIC_ERROR, false,
       plenko::ds::GENERIC_ERROR, {"rollback"}, false},
      {"a step that commits itself", plenko::ds::FILE_EXISTS, true, plenko::ds::FILE_EXISTS,
       {"commit"}, true},
  };
  int64_t stable_id = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events_.clear();
    ++stable_id;
    Status result = plenko::ds::UNKNOWN_STATUS;
    RunInContext([&](ExecutionContext* context) {
      TransactionHelper helper(store_.get());
      result = helper.RunInTransaction(nullptr, context, [&](ExecutionContext* ctx) {
        RecordOutcome(&helper);
        const Status written = WriteItem(stable_id, c.name, ctx);
        if (written != plenko::ds::SUCCESS) return written;
        if (c.step_commits_itself) helper.Commit(ctx);
        return c.step_status;
      });
      EXPECT_FALSE(helper.holds_transaction());
    });
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(events_, c.events);
    const plenko::ds::Item stored = Stored(
        stable_id, c.item_kept ? plenko::ds::SUCCESS : plenko::ds::UNAVAILABLE_RESOURCE);
    if (c.item_kept) {
      EXPECT_EQ(stored.title(), c.name);
    }
  }
}

TEST_F(TransactionHelperTest, InterruptedContextDoesNotCallTheStore) {
  Status result = plenko::ds::UNKNOWN_STATUS;
  bool step_ran = false;
  RunOnThread([&] {
    auto pool = std::make_unique<ExecutionContextPool>();
    pool->Run(testing_support::kTestLocation, [&](ExecutionContext* context) {
      YieldState never_resumed;
      context->Yield(testing_support::kTestLocation, &never_resumed, nullptr);
      ASSERT_TRUE(context->IsInterrupted());
      TransactionHelper helper(store_.get());
      result = helper.RunInTransaction(nullptr, context, [&](ExecutionContext*) {
        step_ran = true;
        return plenko::ds::SUCCESS;
      });
    });
    pool->Shutdown();
  });
  EXPECT_EQ(result, plenko::ds::INTERRUPTED);
  EXPECT_FALSE(step_ran);
  // Had the store been asked for a transaction, this one would wait behind it forever.
  RunInContext([&](ExecutionContext* context) {
    TransactionHelper helper(store_.get());
    EXPECT_EQ(helper.RunInTransaction(nullptr, context,
                                      [](ExecutionContext*) { return plenko::ds::SUCCESS; }),
              plenko::ds::SUCCESS);
  });
}

TEST_F(TransactionHelperTest, ShutdownAnswersWaitingTransactionRequestsWithCancelled) {
  std::unique_ptr<LocalStore::Transaction> open;
  RunOnThread([&] {
    store_->BeginTransaction(nullptr, [&](Status status, std::unique_ptr<LocalStore::Transaction> t) {
      EXPECT_EQ(status, plenko::ds::SUCCESS);
      open = std::move(t);
    });
  });
  ASSERT_NE(open, nullptr);
  Status waiting = plenko::ds::UNKNOWN_STATUS;
  TestEvent done;
  thread_.RunInExecutionContext(testing_support::kTestLocation, [&](ExecutionContext* context) {
    TransactionHelper helper(store_.get());
    waiting = helper.Begin(nullptr, context);
    EXPECT_FALSE(helper.holds_transaction());
    done.Signal();
  });
  RunOnThread([&] { store_->CancelPendingTransactions(); });
  ASSERT_TRUE(done.Wait());
  EXPECT_EQ(waiting, plenko::ds::CANCELLED);
  RunInContext([&](ExecutionContext* context) {
    EXPECT_EQ(open->Commit(context), plenko::ds::SUCCESS);
  });
}

// A queue edit as the operation-queue rules make it: a content upload queued for item 5 (taking a
// dirty count on its cache entry), the item pinned, the entry locked once the edit commits.
class TransactionHelperCrashTest : public testing_support::LocalStoreFixture,
                                   public ::testing::WithParamInterface<int> {
 protected:
  static constexpr int64_t kEntry = 7;

  void SetUp() override {
    LocalStoreFixture::SetUp();
    // The databases are opened through a fault-injecting file system that fails no write until
    // a test arms it. It must outlive the connections opened through it.
    vfs_.emplace(0);
    Start();
    StartCache();
    LocalStore::PersistOptions persist;
    persist.generate_local_title = true;
    ASSERT_EQ(Persist({testing_support::MakeItem("id5", 5, "a.txt")}, persist),
              plenko::ds::SUCCESS);
    // A committed queue of one operation: what a failed edit must leave.
    ASSERT_EQ(Edit(false), plenko::ds::SUCCESS);
  }

  void TearDown() override {
    RunOnThread([this] {
      cache_->Shutdown();
      cache_.reset();
    });
    LocalStoreFixture::TearDown();
    vfs_.reset();
  }

  void StartCache() { cache_ = StartContentCache(dir_.Join("cache")); }

  // The edit in one transaction: with `upload_and_pin` the upload and the pin, else a rename that
  // seeds the queue.
  Status Edit(bool upload_and_pin) {
    Status result = plenko::ds::UNKNOWN_STATUS;
    RunInContext([&](ExecutionContext* context) {
      TransactionHelper helper(store_.get());
      NotificationHelper notifications(nullptr);
      result = helper.RunInTransaction(&notifications, context, [&](ExecutionContext* ctx) {
        OperationQueue queue(options_);
        Status status = OperationQueue::LoadSync(store_.get(), &activity_, &metrics_, &queue, ctx);
        if (status != plenko::ds::SUCCESS) return status;
        Operation operation = upload_and_pin ? testing::MakeUpload(5, kEntry)
                                             : testing::MakeRename(5, {}, "a.txt", "b.txt");
        status = AppendOrMergeOperation({}, &operation, &queue, cache_.get(), &helper, &metrics_,
                                        nullptr);
        if (status != plenko::ds::SUCCESS) return status;
        if (upload_and_pin) {
          status = Pin(ctx);
          if (status != plenko::ds::SUCCESS) return status;
          helper.AddOnCommit([this] { cache_->LockEntry(kEntry); });
          helper.AddOnCommit([this] { events_.push_back("commit"); });
          helper.AddOnRollback([this] { events_.push_back("rollback"); });
        }
        return OperationQueue::SaveSync(&queue, store_.get(), ctx);
      });
    });
    return result;
  }

  Status Pin(ExecutionContext* context) {
    return store_->ScheduleWorkSync(testing_support::kTestLocation, context, [this] {
      plenko::ds::Item item;
      const Status status = data_source_->GetItemByStableId(5, &item);
      if (status != plenko::ds::SUCCESS) return status;
      bool changed = false;
      return SetPinnedProperty(true, &changed, &item, {}, data_source_.get());
    });
  }

  // The stored queue (the local store keeps no parked queue after a failed transaction), as
  // operation ids and kinds.
  std::vector<std::string> StoredQueue() {
    std::vector<std::string> queued;
    RunInContext([&](ExecutionContext* context) {
      OperationQueue queue(options_);
      ASSERT_EQ(OperationQueue::LoadSync(store_.get(), &activity_, &metrics_, &queue, context),
                plenko::ds::SUCCESS);
      for (const Operation& operation : queue) {
        queued.push_back(absl::StrCat(operation.id(), operation.has_content_upload()
                                                          ? " upload"
                                                          : " update"));
      }
    });
    return queued;
  }

  // Makes the databases' `fail_at`-th write or sync from now on fail, and every later one (0:
  // none); set on the store's thread, where the writes happen.
  void FailAt(int fail_at) {
    RunOnThread([this, fail_at] { vfs_->FailAt(fail_at); });
  }

  std::optional<sql::FaultInjectingVfs> vfs_;
  std::shared_ptr<ContentCache> cache_;
  testing::FakeActivityDelegate activity_;
  std::vector<std::string> events_;
};

TEST_P(TransactionHelperCrashTest, FailedWriteLeavesQueueDirtyCountsAndPinsAsBefore) {
  FailAt(GetParam());
  const Status status = Edit(true);
  const bool fired = vfs_->fired();
  FailAt(0);
  const bool dirty = OnThread([this] { return cache_->HasDirtyCount(kEntry); });
  const bool locked = OnThread([this] { return cache_->IsEntryLocked(kEntry); });
  const std::vector<std::string> queued = StoredQueue();
  const bool pinned = IsPinned(Stored(5));
  if (status == plenko::ds::SUCCESS) {
    // Only a fault the edit never reached lets it succeed; then everything is there, also after a
    // restart.
    EXPECT_FALSE(fired);
    EXPECT_THAT(events_, ElementsAre("commit"));
    EXPECT_THAT(queued, ElementsAre("1 update", "2 upload"));
    EXPECT_TRUE(dirty);
    EXPECT_TRUE(pinned);
    EXPECT_TRUE(locked);
    RestartStore();
    EXPECT_THAT(StoredQueue(), ElementsAre("1 update", "2 upload"));
    EXPECT_TRUE(IsPinned(Stored(5)));
    return;
  }
  // A failed commit is, for the running process, a rolled-back one. Whether a commit whose last
  // sync failed reappears after a restart is the database's to decide (its log frames may all have
  // been written), so the restart is checked for commits only.
  EXPECT_TRUE(fired);
  EXPECT_THAT(events_, ElementsAre("rollback"));
  EXPECT_THAT(queued, ElementsAre("1 update"));
  EXPECT_FALSE(dirty);
  EXPECT_FALSE(pinned);
  EXPECT_FALSE(locked);
}

// The edit makes fewer writes than the largest fault position, so the last runs see it succeed.
INSTANTIATE_TEST_SUITE_P(EveryWrite, TransactionHelperCrashTest, ::testing::Range(1, 21));

using TransactionHelperWriteCountTest = TransactionHelperCrashTest;

TEST_F(TransactionHelperWriteCountTest, EditWritesFewerTimesThanTheFaultPositionsCover) {
  FailAt(0);
  ASSERT_EQ(Edit(true), plenko::ds::SUCCESS);
  EXPECT_LT(vfs_->calls(), 20);
  EXPECT_GT(vfs_->calls(), 0);
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
