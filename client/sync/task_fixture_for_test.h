// Test environment of a sync-engine task over the real local store: the store's thread with an
// execution-context pool, a task context wired to the store, and helpers that run one task to its
// result and read the operation queue. Tests only.

#ifndef CLIENT_SYNC_TASK_FIXTURE_FOR_TEST_H_
#define CLIENT_SYNC_TASK_FIXTURE_FOR_TEST_H_

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "client/base/execution_context.h"
#include "client/sync/local_store_fixture_for_test.h"
#include "client/sync/operation_queue.h"
#include "client/sync/sync_engine_task.h"
#include "client/sync/task_context.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace testing_support {

class TaskFixture : public LocalStoreFixture {
 protected:
  void SetUp() override {
    LocalStoreFixture::SetUp();
    Start();
    RunOnThread([this] { pool_ = std::make_unique<ExecutionContextPool>(); });
    task_context_.local_store = store_.get();
    task_context_.pool = pool_.get();
    task_context_.metrics_delegate = &metrics_;
    task_context_.platform = &platform_;
    task_context_.change_notification_target = &target_;
  }
  void TearDown() override {
    RunOnThread([this] { pool_.reset(); });
    LocalStoreFixture::TearDown();
  }

  // Stores copies of `items`, generating their local titles.
  void Store(const std::vector<plenko::ds::Item>& items) {
    LocalStore::PersistOptions options;
    options.generate_local_title = true;
    ASSERT_EQ(Persist(items, options), plenko::ds::SUCCESS);
  }

  // Runs the task on the store's thread, checks that it completes exactly once, destroys it there
  // and answers its result.
  SyncEngineTask::Result RunToResult(std::unique_ptr<SyncEngineTask> task) {
    return RunTaskToEnd(std::move(task));
  }

  // The operations the store's queue holds now.
  std::vector<Operation> Queued() { return QueuedOperations(); }

  std::unique_ptr<ExecutionContextPool> pool_;
  RecordingTarget target_;
  TaskContext task_context_;
};

}  // namespace testing_support
}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_TASK_FIXTURE_FOR_TEST_H_
