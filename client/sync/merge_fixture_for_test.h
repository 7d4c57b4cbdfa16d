// Test environment of the merge task and the merge flow: the real local store on a temporary
// database with a folder "P" (stable id 1, "cloud-p") holding a file "F.txt" (stable id 20,
// "cloud-f"), an execution-context pool on the store's thread, and local work queued in the
// real operation queue.

#ifndef CLIENT_SYNC_MERGE_FIXTURE_FOR_TEST_H_
#define CLIENT_SYNC_MERGE_FIXTURE_FOR_TEST_H_

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/base/clock.h"
#include "client/base/execution_context.h"
#include "client/base/execution_context_util.h"
#include "client/common/item_util.h"
#include "client/sync/item_download_manager.h"
#include "client/sync/local_store_fixture_for_test.h"
#include "client/sync/operation_queue.h"
#include "client/sync/operation_util.h"
#include "client/sync/task_context.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace testing_support {

inline constexpr int64_t kMergeFolder = 1;
inline constexpr int64_t kMergeFile = 20;

class MergeFixture : public LocalStoreFixture {
 protected:
  void SetUp() override {
    LocalStoreFixture::SetUp();
    BeforeStart();
    Start();
    RunOnThread([this] { pool_ = std::make_unique<ExecutionContextPool>(); });
    LocalStore::PersistOptions options;
    options.generate_local_title = true;
    ASSERT_EQ(Persist({MakeItem("cloud-p", kMergeFolder, "P", {}, kFolderMimeType),
                       MakeItem("cloud-f", kMergeFile, "F.txt", {{"cloud-p", kMergeFolder}})},
                      options),
              plenko::ds::SUCCESS);
    task_context_.local_store = store_.get();
    task_context_.pool = pool_.get();
    task_context_.metrics_delegate = &metrics_;
    task_context_.platform = &platform_;
    task_context_.options = options_;
  }

  // Runs before the stores open: a test may install what they must open through.
  virtual void BeforeStart() {}

  void TearDown() override {
    RunOnThread([this] {
      downloads_.reset();
      if (cache_ != nullptr) cache_->Shutdown();
      cache_.reset();
      pool_.reset();
    });
    LocalStoreFixture::TearDown();
  }

  // Gives the task context a real content cache and a download manager that records the stable
  // id of every item it is asked to download in `downloaded_`. Undone by TearDown.
  void StartContentCacheAndDownloads() {
    cache_ = StartContentCache(dir_.Join("cache"));
    task_context_.content_cache = cache_.get();
    RunOnThread([this] {
      downloads_ = std::make_unique<ItemDownloadManager>(
          [this](int64_t stable_id, int64_t, std::function<void(plenko::ds::Status)>) {
            downloaded_.push_back(stable_id);
          },
          nullptr, store_.get(), RealClock());
    });
    task_context_.item_download_manager = downloads_.get();
  }

  // Queues `operation` as a local edit leaves it: the store holds the edit's result (or loses the
  // item for a delete) and the queue the operation, in queue form.
  void QueueLocally(Operation operation) {
    if (operation.has_final_item()) {
      LocalStore::PersistOptions options;
      options.generate_local_title = true;
      ASSERT_EQ(Persist({operation.final_item()}, options), plenko::ds::SUCCESS);
    } else {
      RunOnThread([&] {
        MutateItemRequest request;
        request.set_type(MutateItemRequest::DELETE_ITEM);
        request.set_stable_id(operation.stable_id());
        data_source_->DeleteItem(request);
      });
    }
    QueueOnly(std::move(operation));
  }

  // Appends `operation` to the stored queue as it stands (queue form) and answers its id.
  int64_t QueueOnly(Operation operation) {
    int64_t id = 0;
    RunInContext([&](ExecutionContext* context) {
      OperationQueue queue(options_);
      ASSERT_EQ(OperationQueue::LoadSync(store_.get(), nullptr, nullptr, &queue, context),
                plenko::ds::SUCCESS);
      StripItemIdsFromOperation(&operation);
      ASSERT_EQ(queue.ApplyDelta(queue.end(), &operation), plenko::ds::SUCCESS);
      id = queue.back().id();
      ASSERT_EQ(OperationQueue::SaveSync(&queue, store_.get(), context), plenko::ds::SUCCESS);
    });
    return id;
  }

  // A queued metadata operation of the file: an update from its stored state to `after`, or a
  // delete when `after` is null.
  static Operation FileOperation(const plenko::ds::Item* after) {
    Operation operation;
    operation.set_stable_id(kMergeFile);
    *operation.mutable_initial_item() =
        MakeItem("cloud-f", kMergeFile, "F.txt", {{"cloud-p", kMergeFolder}});
    if (after != nullptr) *operation.mutable_final_item() = *after;
    return operation;
  }

  // A cloud change carrying `item` under the item's own id.
  static std::unique_ptr<plenko::ds::ItemChange> CloudChange(const plenko::ds::Item& item) {
    auto change = std::make_unique<plenko::ds::ItemChange>();
    change->set_item_id(item.id());
    change->set_stable_id(item.stable_id());
    *change->mutable_item() = item;
    return change;
  }

  static std::unique_ptr<plenko::ds::ItemChange> CloudDeletion(const std::string& item_id,
                                                               int64_t stable_id) {
    auto change = std::make_unique<plenko::ds::ItemChange>();
    change->set_item_id(item_id);
    change->set_stable_id(stable_id);
    change->set_deleted(true);
    return change;
  }

  // The file as the cloud lists it, with a description only the cloud set.
  static plenko::ds::Item CloudFile() {
    plenko::ds::Item item = MakeItem("cloud-f", kMergeFile, "F.txt", {{"cloud-p", kMergeFolder}});
    item.set_description("from the cloud");
    return item;
  }

  std::unique_ptr<ExecutionContextPool> pool_;
  TaskContext task_context_;
  // Set by StartContentCacheAndDownloads.
  std::shared_ptr<ContentCache> cache_;
  std::unique_ptr<ItemDownloadManager> downloads_;
  std::vector<int64_t> downloaded_;
};

}  // namespace testing_support
}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_MERGE_FIXTURE_FOR_TEST_H_
