// Test environment of the save-dance code (swap flow, file-dance manager, revert flow): the real
// local store and disk content cache of LocalStoreFixture, two folders, and a helper that runs a
// step in one local-store transaction with the operation queue loaded and, on success, saved, as
// the commit and merge tasks do.

#ifndef CLIENT_SYNC_DANCE_FIXTURE_FOR_TEST_H_
#define CLIENT_SYNC_DANCE_FIXTURE_FOR_TEST_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/common/item_util.h"
#include "client/proto/content.pb.h"
#include "client/proto/operation.pb.h"
#include "client/sync/local_store_fixture_for_test.h"
#include "client/sync/operation_queue.h"
#include "client/sync/transaction_helper.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace testing_support {

class DanceFixture : public LocalStoreFixture {
 protected:
  static constexpr int64_t kFolderP = 1;
  static constexpr int64_t kFolderQ = 2;

  using QueueStep =
      std::function<plenko::ds::Status(OperationQueue*, TransactionHelper*, ExecutionContext*)>;

  void SetUp() override {
    LocalStoreFixture::SetUp();
    Start();
    cache_ = StartContentCache(dir_.Join("cache"));
    ASSERT_EQ(Persist({MakeItem("cloud-p", kFolderP, "P", {}, kFolderMimeType),
                       MakeItem("cloud-q", kFolderQ, "Q", {}, kFolderMimeType)},
                      TitledPersist()),
              plenko::ds::SUCCESS);
  }
  void TearDown() override {
    RunOnThread([this] { cache_->Shutdown(); });
    LocalStoreFixture::TearDown();
  }

  static LocalStore::PersistOptions TitledPersist() {
    LocalStore::PersistOptions options;
    options.generate_local_title = true;
    return options;
  }

  // A file in folder P or Q with a content entry (`entry_id`, and `revision` when not empty).
  static plenko::ds::Item MakeFile(const std::string& id, int64_t stable_id,
                                   const std::string& title, int64_t parent, int64_t entry_id,
                                   const std::string& revision = "") {
    plenko::ds::Item item = MakeItem(id, stable_id, title,
                                     {{parent == kFolderP ? "cloud-p" : "cloud-q", parent}});
    LocalContentEntry entry;
    entry.set_id(entry_id);
    if (!revision.empty()) {
      entry.set_revision_id(revision);
      entry.set_item_id(id);
      entry.set_revision_size(5);
      item.set_head_revision_id(revision);
      item.set_file_size(5);
    }
    StoreContentEntry(entry, &item);
    return item;
  }

  // Runs `step` in one transaction over the loaded queue; saves the queue and commits on SUCCESS.
  // `queued_` holds the queue's operations after the step.
  plenko::ds::Status InQueueTransaction(const QueueStep& step) {
    plenko::ds::Status result = plenko::ds::UNKNOWN_STATUS;
    queued_.clear();
    RunInContext([&](ExecutionContext* context) {
      TransactionHelper helper(store_.get());
      result = helper.RunInTransaction(&notifications_, context, [&](ExecutionContext* c) {
        OperationQueue queue(options_);
        plenko::ds::Status status =
            OperationQueue::LoadSync(store_.get(), nullptr, &metrics_, &queue, c);
        if (status != plenko::ds::SUCCESS) return status;
        status = step(&queue, &helper, c);
        if (status != plenko::ds::SUCCESS) return status;
        for (const Operation& operation : queue) queued_.push_back(operation);
        return OperationQueue::SaveSync(&queue, store_.get(), c);
      });
    });
    return result;
  }

  // The queued operations of one item.
  std::vector<Operation> QueuedFor(int64_t stable_id) const {
    std::vector<Operation> found;
    for (const Operation& operation : queued_) {
      if (operation.stable_id() == stable_id) found.push_back(operation);
    }
    return found;
  }

  std::shared_ptr<ContentCache> cache_;
  RecordingTarget target_;
  NotificationHelper notifications_{&target_};
  std::vector<Operation> queued_;
};

}  // namespace testing_support
}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_DANCE_FIXTURE_FOR_TEST_H_
