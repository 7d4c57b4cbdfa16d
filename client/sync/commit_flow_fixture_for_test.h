// Test environment of the commit flow: the real local store on a temporary database and a real
// disk content cache, with each commit run in its own transaction with the operation queue loaded
// and, on success, saved, as the commit task does. The platform keeps files named "*.tmp" local
// and gives the cloud titles without a trailing ".link".

#ifndef CLIENT_SYNC_COMMIT_FLOW_FIXTURE_FOR_TEST_H_
#define CLIENT_SYNC_COMMIT_FLOW_FIXTURE_FOR_TEST_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/match.h"
#include "client/common/content_cache.h"
#include "client/common/item_util.h"
#include "client/common/upload_tracker.h"
#include "client/sync/commit_flow.h"
#include "client/sync/commit_flow_delegate.h"
#include "client/sync/local_store_fixture_for_test.h"
#include "client/sync/operation_queue.h"
#include "client/sync/operation_queue_test_util.h"
#include "client/sync/operation_util.h"
#include "client/sync/transaction_helper.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace testing_support {

class CommitPlatformDelegate : public FakePlatformDelegate {
 public:
  bool ShouldUploadItemWithTitle(const std::string& title, const std::string&) override {
    return !absl::EndsWith(title, ".tmp");
  }
  std::string GetCloudTitle(const plenko::ds::Item& item) override {
    const std::string& title = item.title();
    return absl::EndsWith(title, ".link") ? title.substr(0, title.size() - 5) : title;
  }
};

// Records the cancel announcements in `cancels`, beside the queue's own reports.
class CancelRecordingActivityDelegate : public testing::FakeActivityDelegate {
 public:
  void CancelUploadBegin(const Operation& operation) override {
    cancels.push_back("begin " + std::to_string(operation.stable_id()));
  }
  void CancelUploadEnd(const Operation& operation, plenko::ds::Status status) override {
    cancels.push_back("end " + std::to_string(operation.stable_id()) + " " +
                      plenko::ds::Status_Name(status));
  }
  std::vector<std::string> cancels;
};

// A file-dance delegate with scripted answers: it takes every queued operation over with
// `changes` when `handled` is set, and sends every update to `redirect` when that is set.
class ScriptedCommitFlowDelegate : public CommitFlowDelegate {
 public:
  void OnItemDeletedFromOperationQueue(int64_t stable_id, LocalStore*) override {
    deleted.push_back(stable_id);
  }
  plenko::ds::Status OnItemUpdating(const plenko::ds::Item&, const MutateItemRequest&,
                                    OperationQueue*, TransactionHelper*, UpdateResult* result,
                                    ExecutionContext*) override {
    result->handled = redirect > 0;
    result->redirect_stable_id = redirect;
    return plenko::ds::SUCCESS;
  }
  plenko::ds::Status OnOperationQueued(const plenko::ds::Item&, const MutateItemRequest&,
                                       OperationQueue*, TransactionHelper*, Result* result,
                                       ExecutionContext*) override {
    result->handled = handled;
    for (const auto& change : changes) {
      result->item_changes.push_back(std::make_unique<plenko::ds::ItemChange>(change));
    }
    return plenko::ds::SUCCESS;
  }

  bool handled = true;
  std::vector<plenko::ds::ItemChange> changes;
  int64_t redirect = 0;
  std::vector<int64_t> deleted;
};

class CommitFlowFixture : public LocalStoreFixture {
 public:
  // The folder "cloud-p" ("P") and the file "cloud-f" ("F.txt") in it, stored before each test.
  static constexpr int64_t kFlowFolder = 1;
  static constexpr int64_t kFlowFile = 20;

 protected:
  void SetUp() override {
    LocalStoreFixture::SetUp();
    platform_delegate_ = std::make_shared<CommitPlatformDelegate>();
    platform_.delegate = platform_delegate_;
    AdjustStoreOptions();
    Start();
    cache_ = StartContentCache(dir_.Join("cache"));
    ASSERT_EQ(Persist({MakeItem("cloud-p", kFlowFolder, "P", {}, kFolderMimeType),
                       MakeItem("cloud-f", kFlowFile, "F.txt", {{"cloud-p", kFlowFolder}})},
                      Generate()),
              plenko::ds::SUCCESS);
  }

  void TearDown() override {
    RunOnThread([this] {
      cache_->Shutdown();
      cache_.reset();
    });
    LocalStoreFixture::TearDown();
  }

  // Called before the store opens, for tests of another store layout.
  virtual void AdjustStoreOptions() {}

  static LocalStore::PersistOptions Generate() {
    LocalStore::PersistOptions options;
    options.generate_local_title = true;
    return options;
  }

  // Commits `request` (or no request) in one transaction; the queue is saved on success, and
  // `queued_` holds the operations it held after the flow. `fail_after` makes the transaction roll
  // back after a successful flow.
  plenko::ds::Status Commit(std::unique_ptr<MutateItemRequest> request,
                            CommitFlowDelegate* delegate = nullptr, bool fail_after = false) {
    plenko::ds::Status result = plenko::ds::UNKNOWN_STATUS;
    response_.Clear();
    queued_.clear();
    RunInContext([&](ExecutionContext* context) {
      TransactionHelper helper(store_.get());
      result = helper.RunInTransaction(&notifications_, context, [&](ExecutionContext* c) {
        OperationQueue queue(options_);
        plenko::ds::Status status =
            OperationQueue::LoadSync(store_.get(), nullptr, &metrics_, &queue, c);
        if (status != plenko::ds::SUCCESS) return status;
        status = RunCommitFlow(options_, std::move(request), &helper, &metrics_, &activity_,
                               &notifications_, commit_options_, &upload_tracker_, store_.get(),
                               &platform_, cache_.get(), nullptr, delegate, &queue, &response_,
                               c);
        if (status != plenko::ds::SUCCESS) return status;
        for (const Operation& operation : queue) queued_.push_back(operation);
        if (fail_after) return plenko::ds::GENERIC_ERROR;
        return OperationQueue::SaveSync(&queue, store_.get(), c);
      });
    });
    return result;
  }
  plenko::ds::Status Commit(const MutateItemRequest& request,
                            CommitFlowDelegate* delegate = nullptr, bool fail_after = false) {
    return Commit(std::make_unique<MutateItemRequest>(request), delegate, fail_after);
  }

  // The stored item, or null with the load's status in `*status`.
  std::unique_ptr<plenko::ds::Item> Load(int64_t stable_id, plenko::ds::Status* status) {
    std::unique_ptr<plenko::ds::Item> item;
    RunInContext([&](ExecutionContext* context) {
      *status = CallSync(&LocalStore::GetItemByStableId, store_.get(), context, &item, stable_id);
    });
    return *status == plenko::ds::SUCCESS ? std::move(item) : nullptr;
  }

  // The queued operations of one item, in queue order.
  std::vector<Operation> QueuedFor(int64_t stable_id) const {
    std::vector<Operation> found;
    for (const Operation& operation : queued_) {
      if (operation.stable_id() == stable_id) found.push_back(operation);
    }
    return found;
  }

  bool IsLocked(int64_t content_id) {
    return OnThread([&] { return cache_->IsEntryLocked(content_id); });
  }

  static MutateItemRequest CreateRequest(const std::string& title, int64_t parent_stable_id,
                                         const std::string& mime_type = "text/plain") {
    MutateItemRequest request;
    request.set_type(MutateItemRequest::CREATE_ITEM);
    request.set_title(title);
    request.set_mime_type(mime_type);
    if (parent_stable_id > 0) request.add_parent_stable_id(parent_stable_id);
    return request;
  }

  // An update as the engine's conversions write it: named by stable id and by an id, here an
  // empty one that the flow replaces by the store's.
  static MutateItemRequest UpdateRequest(int64_t stable_id) {
    MutateItemRequest request;
    request.set_type(MutateItemRequest::UPDATE_ITEM);
    request.set_id("");
    request.set_stable_id(stable_id);
    return request;
  }

  static void SetProperty(const std::string& key, bool value, MutateItemRequest* request) {
    plenko::ds::LocalOnlyProperty* property = request->add_property_to_set();
    property->set_key(key);
    property->set_bool_value(value);
  }

  // Creates an item and answers its stable id (0 on failure).
  int64_t Create(const MutateItemRequest& request) {
    if (Commit(request) != plenko::ds::SUCCESS) return 0;
    return response_.stable_id();
  }

  std::shared_ptr<ContentCache> cache_;
  CommitOptions commit_options_;
  UploadTracker upload_tracker_;
  CancelRecordingActivityDelegate activity_;
  RecordingTarget target_;
  NotificationHelper notifications_{&target_};
  plenko::ds::MutateItemResponse response_;
  std::vector<Operation> queued_;
};

}  // namespace testing_support
}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_COMMIT_FLOW_FIXTURE_FOR_TEST_H_
