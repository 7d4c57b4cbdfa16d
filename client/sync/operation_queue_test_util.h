// Test doubles and builders shared by the operation queue's tests and benchmark: a queue host over
// a real SQLite item store in a temporary directory, a recording activity delegate and metrics
// delegate, and builders of operations in queue form. Tests only.

#ifndef CLIENT_SYNC_OPERATION_QUEUE_TEST_UTIL_H_
#define CLIENT_SYNC_OPERATION_QUEUE_TEST_UTIL_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "client/base/execution_context.h"
#include "client/base/message_loop.h"
#include "client/base/temp_dir_for_test.h"
#include "client/common/local_data_source.h"
#include "client/common/metrics_delegate.h"
#include "client/common/platform.h"
#include "client/common/platform_delegate_for_test.h"
#include "client/common/recording_metrics_delegate_for_test.h"
#include "client/common/sqlite_api.h"
#include "client/common/sqlite_local_store.h"
#include "client/sync/activity_delegate.h"
#include "client/sync/operation_queue.h"

namespace ombrel {
namespace sync {
namespace testing {

// Records what the queue reports, as short lines ("queued 7 size=1 items=1").
class FakeActivityDelegate : public ActivityDelegate {
 public:
  void OnOperationQueued(const Operation& operation, int64_t queue_size, int64_t unique_size,
                         bool initial_upload) override {
    events.push_back(absl::StrCat("queued ", operation.id(), " size=", queue_size,
                                  " items=", unique_size, initial_upload ? " initial" : ""));
  }
  void OnContentUploadStateChanged(const Operation& operation, const Operation& /*new_version*/,
                                   bool /*initial_upload*/) override {
    events.push_back(absl::StrCat("merging ", operation.id()));
  }
  void OnOperationChanged(const Operation& operation) override {
    events.push_back(absl::StrCat("changed ", operation.id()));
  }
  void SetOperationQueueSize(int64_t queue_size, int64_t unique_size) override {
    events.push_back(absl::StrCat("sizes size=", queue_size, " items=", unique_size));
  }
  void OnOperationRemoved(const Operation& operation, int64_t queue_size,
                          int64_t unique_size) override {
    events.push_back(
        absl::StrCat("removed ", operation.id(), " size=", queue_size, " items=", unique_size));
  }
  std::vector<std::string> events;
};

// The queue's host over an item store that answers at once (the SQLite store). The folder parent
// map is the store's unless a test sets `parents`.
class StoreQueueHost : public OperationQueueHost {
 public:
  StoreQueueHost(LocalDataSource* data_source, TaskExecutor* executor)
      : OperationQueueHost(data_source, executor), data_source_(data_source) {}

  void GetFolderParentMap(const FolderParentMapCallback& callback) override {
    auto map = std::make_shared<FolderParentMap>(parents);
    plenko::ds::Status status = plenko::ds::SUCCESS;
    if (parents.empty()) status = data_source_->GetFolderParentMap(map.get());
    callback(status, std::move(map));
  }

  FolderParentMap parents;

 private:
  LocalDataSource* data_source_;
};

class NullDataSourceDelegate : public LocalDataSourceDelegate {
 public:
  void GetMaxContentCacheId(
      const std::function<void(plenko::ds::Status, int64_t)>& callback) override {
    callback(plenko::ds::SUCCESS, 0);
  }
};

// A SQLite item store in a temporary directory, reopened on demand, with a message loop whose
// execution contexts run the synchronous load and save.
class QueueStoreEnvironment {
 public:
  QueueStoreEnvironment() : loop_(CreateMessageLoop(nullptr)) {
    sql::InitializeSqliteOnce();
    platform_.delegate = std::make_shared<FoldingPlatformDelegateForTest>(/*case_sensitive=*/true);
    Reopen();
  }

  // Closes the store and opens the same database again, as after a restart.
  void Reopen() {
    host_.reset();
    store_.reset();
    store_ = CreateSqliteLocalStore(db_path(), nullptr, nullptr, &store_metrics_);
    plenko::ds::Status status = plenko::ds::UNKNOWN_STATUS;
    store_->Initialize(store_options_, {}, LocalDataSource::UsageType(3), &data_source_delegate_,
                       &platform_, nullptr, [&](plenko::ds::Status s) { status = s; });
    init_status_ = status;
    host_ = std::make_unique<StoreQueueHost>(store_.get(), loop_.get());
  }

  // Runs `fn` in an execution context of the loop and returns once it has finished.
  void InContext(const std::function<void(ExecutionContext*)>& fn) {
    loop_->RunInContext(Location{"InContext", "test", 0}, [&](ExecutionContext* context) {
      fn(context);
      loop_->Quit();
    });
    loop_->Run();
    loop_->Reset();
  }

  plenko::ds::Status init_status() const { return init_status_; }
  std::string db_path() const { return dir_.Join("items.db"); }
  SqliteLocalStore* store() { return store_.get(); }
  StoreQueueHost* host() { return host_.get(); }
  MessageLoop* loop() { return loop_.get(); }

 private:
  TempDirForTest dir_;
  std::unique_ptr<MessageLoop> loop_;
  Platform platform_;
  NullDataSourceDelegate data_source_delegate_;
  MetricsDelegate store_metrics_;
  options::InitializeOptions store_options_;
  std::unique_ptr<SqliteLocalStore> store_;
  std::unique_ptr<StoreQueueHost> host_;
  plenko::ds::Status init_status_ = plenko::ds::UNKNOWN_STATUS;
};

inline plenko::ds::Item MakeItem(int64_t stable_id, const std::string& title,
                                 const std::vector<int64_t>& parents,
                                 const std::string& mime_type = "text/plain") {
  plenko::ds::Item item;
  item.set_stable_id(stable_id);
  item.set_title(title);
  item.set_mime_type(mime_type);
  for (int64_t parent : parents) item.add_parent_stable_id(parent);
  return item;
}

inline Operation MakeCreate(int64_t stable_id, const std::vector<int64_t>& parents,
                            const std::string& title = "file",
                            const std::string& mime_type = "text/plain") {
  Operation operation;
  operation.set_stable_id(stable_id);
  *operation.mutable_final_item() = MakeItem(stable_id, title, parents, mime_type);
  return operation;
}

inline Operation MakeUpdate(const plenko::ds::Item& before, const plenko::ds::Item& after) {
  Operation operation;
  operation.set_stable_id(after.stable_id());
  *operation.mutable_initial_item() = before;
  *operation.mutable_final_item() = after;
  return operation;
}

inline Operation MakeRename(int64_t stable_id, const std::vector<int64_t>& parents,
                            const std::string& from, const std::string& to) {
  return MakeUpdate(MakeItem(stable_id, from, parents), MakeItem(stable_id, to, parents));
}

inline Operation MakeMove(int64_t stable_id, const std::vector<int64_t>& from,
                          const std::vector<int64_t>& to, const std::string& title = "file") {
  return MakeUpdate(MakeItem(stable_id, title, from), MakeItem(stable_id, title, to));
}

inline Operation MakeTrash(int64_t stable_id, const std::vector<int64_t>& parents,
                           const std::string& title = "file") {
  plenko::ds::Item after = MakeItem(stable_id, title, parents);
  after.set_trashed(true);
  return MakeUpdate(MakeItem(stable_id, title, parents), after);
}

inline Operation MakeDelete(int64_t stable_id, const std::vector<int64_t>& parents) {
  Operation operation;
  operation.set_stable_id(stable_id);
  *operation.mutable_initial_item() = MakeItem(stable_id, "file", parents);
  return operation;
}

inline Operation MakeUpload(int64_t stable_id, int64_t content_cache_id) {
  Operation operation;
  operation.set_stable_id(stable_id);
  operation.mutable_content_upload()->mutable_content_entry()->set_id(content_cache_id);
  return operation;
}

// The mutation log as "P<id>" (persist) and "D<id>" (delete) in order.
inline std::vector<std::string> LoggedMutations(const OperationQueue& queue) {
  std::vector<std::string> result;
  for (const auto& mutation : queue.pending_mutations().mutations()) {
    result.push_back(absl::StrCat(
        mutation.kind == MutationLog<Operation>::kPersist ? "P" : "D", mutation.id));
  }
  return result;
}

inline std::vector<int64_t> Ids(const google::protobuf::RepeatedField<int64_t>& links) {
  return std::vector<int64_t>(links.begin(), links.end());
}

}  // namespace testing
}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_OPERATION_QUEUE_TEST_UTIL_H_
