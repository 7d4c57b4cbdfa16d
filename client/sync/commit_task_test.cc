// Tests of the commit task against the real local store on a temporary database, run through an
// execution-context pool of the store's thread.

#include "client/sync/commit_task.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/base/execution_context.h"
#include "client/sync/commit_flow_delegate.h"
#include "client/sync/local_store_fixture_for_test.h"
#include "client/sync/operation_queue.h"
#include "client/sync/task_context.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::Item;
using plenko::ds::Status;
using testing_support::MakeItem;

constexpr int64_t kTaskFolder = 1;
constexpr int64_t kTaskFile = 20;

// Fails every queued operation, after the flow has stored its item and queued its operation.
class FailingDelegate : public CommitFlowDelegate {
 public:
  void OnItemDeletedFromOperationQueue(int64_t, LocalStore*) override {}
  Status OnItemUpdating(const Item&, const MutateItemRequest&, OperationQueue*, TransactionHelper*,
                        UpdateResult*, ExecutionContext*) override {
    return plenko::ds::SUCCESS;
  }
  Status OnOperationQueued(const Item&, const MutateItemRequest&, OperationQueue*,
                           TransactionHelper*, Result*, ExecutionContext*) override {
    return plenko::ds::GENERIC_ERROR;
  }
};

class CommitTaskTest : public testing_support::LocalStoreFixture {
 protected:
  void SetUp() override {
    LocalStoreFixture::SetUp();
    Start();
    RunOnThread([this] { pool_ = std::make_unique<ExecutionContextPool>(); });
    ASSERT_EQ(Persist({MakeItem("cloud-p", kTaskFolder, "P", {}, kFolderMimeType),
                       MakeItem("cloud-f", kTaskFile, "F.txt", {{"cloud-p", kTaskFolder}})},
                      [] {
                        LocalStore::PersistOptions options;
                        options.generate_local_title = true;
                        return options;
                      }()),
              plenko::ds::SUCCESS);
    task_context_.local_store = store_.get();
    task_context_.pool = pool_.get();
    task_context_.metrics_delegate = &metrics_;
    task_context_.platform = &platform_;
    task_context_.change_notification_target = &target_;
    task_context_.options = options_;
  }
  void TearDown() override {
    RunOnThread([this] { pool_.reset(); });
    LocalStoreFixture::TearDown();
  }

  SyncEngineTask::Result RunTask(const MutateItemRequest& request,
                                 CommitFlowDelegate* delegate = nullptr) {
    return RunTaskToEnd(CreateCommitTaskImpl(SyncEngineTask::TypeId("CommitTask"), &task_context_,
                                             delegate, std::make_unique<MutateItemRequest>(request),
                                             CommitOptions()));
  }

  bool Stored(int64_t stable_id) {
    Status status = plenko::ds::UNKNOWN_STATUS;
    RunInContext([&](ExecutionContext* context) {
      std::unique_ptr<Item> item;
      status = CallSync(&LocalStore::GetItemByStableId, store_.get(), context, &item, stable_id);
    });
    return status == plenko::ds::SUCCESS;
  }

  // The stable ids of the folder's stored children.
  std::vector<int64_t> Children(int64_t folder) {
    std::vector<int64_t> stable_ids;
    RunInContext([&](ExecutionContext* context) {
      LocalStore::ItemList items;
      ASSERT_EQ(CallSync(&LocalStore::GetChildren, store_.get(), context, &items, folder),
                plenko::ds::SUCCESS);
      for (const auto& item : items) stable_ids.push_back(item->stable_id());
    });
    return stable_ids;
  }

  static MutateItemRequest Copy() {
    MutateItemRequest request;
    request.set_type(MutateItemRequest::COPY_ITEM);
    request.set_source_stable_id(kTaskFile);
    request.add_parent_stable_id(kTaskFolder);
    return request;
  }

  std::unique_ptr<ExecutionContextPool> pool_;
  testing_support::RecordingTarget target_;
  TaskContext task_context_;
};

TEST_F(CommitTaskTest, SuccessStoresTheItemSavesTheQueueAndAnswers) {
  SyncEngineTask::Result result = RunTask(Copy());
  ASSERT_EQ(result.status, plenko::ds::SUCCESS);
  ASSERT_NE(result.mutate_response, nullptr);
  const int64_t stable_id = result.mutate_response->stable_id();
  EXPECT_EQ(result.mutate_response->item().title(), "F.txt");
  EXPECT_TRUE(Stored(stable_id));
  bool parked = false;
  RunOnThread([&] { parked = store_->has_parked_operation_queue(); });
  EXPECT_TRUE(parked);
  std::vector<Operation> queued = QueuedOperations();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].stable_id(), stable_id);
  bool announced = false;
  for (const auto& change : target_.item_changes) announced |= change.stable_id() == stable_id;
  EXPECT_TRUE(announced);
  absl::MutexLock lock(&metrics_.mu);
  EXPECT_TRUE(metrics_.commit_task_errors.empty());
}

// A failure after the flow stored the copy and queued its create rolls both back.
TEST_F(CommitTaskTest, FailureLeavesNothingAndIsReported) {
  FailingDelegate delegate;
  SyncEngineTask::Result failed = RunTask(Copy(), &delegate);
  EXPECT_EQ(failed.status, plenko::ds::GENERIC_ERROR);
  EXPECT_EQ(failed.mutate_response, nullptr);
  EXPECT_TRUE(QueuedOperations().empty());
  EXPECT_EQ(Children(kTaskFolder), std::vector<int64_t>{kTaskFile});
  absl::MutexLock lock(&metrics_.mu);
  EXPECT_EQ(metrics_.commit_task_errors, std::vector<int>{plenko::ds::GENERIC_ERROR});
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
