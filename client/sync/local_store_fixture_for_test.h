// Test environment of the sync-side local store: a real SQLite item store in its own temporary
// directory and a LocalStore over it, both used on a real thread ("sync") whose execution
// contexts run the synchronous forms. Tests wait on events with deadlines, never by sleeping.

#ifndef CLIENT_SYNC_LOCAL_STORE_FIXTURE_FOR_TEST_H_
#define CLIENT_SYNC_LOCAL_STORE_FIXTURE_FOR_TEST_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/ascii.h"
#include "client/base/buffer.h"
#include "client/base/execution_context.h"
#include "client/base/execution_context_util.h"
#include "client/base/temp_dir_for_test.h"
#include "client/base/test_waiting_for_test.h"
#include "client/base/thread.h"
#include "client/common/content_cache.h"
#include "client/common/item_util.h"
#include "client/common/metrics_delegate.h"
#include "client/common/platform.h"
#include "client/common/platform_delegate_for_test.h"
#include "client/common/recording_metrics_delegate_for_test.h"
#include "client/common/sqlite_api.h"
#include "client/common/sqlite_local_store.h"
#include "client/sync/local_store.h"
#include "client/sync/notification_helper.h"
#include "client/sync/operation_queue.h"
#include "client/sync/sync_engine_task.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace testing_support {

// The shared folding delegate, whose numbering can be switched off:
// `ignore_counter` maps every counter like 0, as a platform without numbering does.
class FakePlatformDelegate : public FoldingPlatformDelegateForTest {
 public:
  void MapLocalTitle(const plenko::ds::Item& item, int64_t counter, std::string* out) override {
    PlatformDelegate::MapLocalTitle(item, ignore_counter ? 0 : counter, out);
  }

  bool ignore_counter = false;
};

class RecordingTarget : public ChangeNotificationTarget {
 public:
  void OnItemChanges(std::unique_ptr<plenko::ds::ListChangesResponse> changes) override {
    for (const auto& change : changes->item_change()) item_changes.push_back(change);
    responses.push_back(std::move(*changes));
  }
  void OnWorkspaceChanges(
      std::vector<std::unique_ptr<plenko::ds::WorkspaceChange>> changes) override {
    for (const auto& change : changes) workspace_changes.push_back(*change);
  }
  std::vector<plenko::ds::ItemChange> item_changes;
  std::vector<plenko::ds::WorkspaceChange> workspace_changes;
  // Every response as delivered, its changes included.
  std::vector<plenko::ds::ListChangesResponse> responses;
};

inline const Location kTestLocation{"TestBody", "local_store_test.cc", 1};

// Builds an item for the FS layout: title, MIME type and parents (id, stable id).
inline plenko::ds::Item MakeItem(const std::string& id, int64_t stable_id, const std::string& title,
                                 std::vector<std::pair<std::string, int64_t>> parents = {},
                                 const std::string& mime_type = "text/plain") {
  plenko::ds::Item item;
  item.set_id(id);
  item.set_stable_id(stable_id);
  item.set_title(title);
  item.set_mime_type(mime_type);
  for (const auto& [parent, parent_stable_id] : parents) {
    item.add_parent(parent);
    item.add_parent_stable_id(parent_stable_id);
  }
  return item;
}

// A real SQLite item store (FS layout) used directly on the test's own thread, for the
// synchronous helpers that run on the data source's worker in production.
class SqliteStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sql::InitializeSqliteOnce(), plenko::ds::SUCCESS);
    platform_delegate_ = std::make_shared<FakePlatformDelegate>();
    platform_.delegate = platform_delegate_;
    options::InitializeOptions options;
    options.set_schema_group(options::FS);
    store_ = CreateSqliteLocalStore(dir_.Join("items.db"), nullptr, nullptr, nullptr);
    plenko::ds::Status status = plenko::ds::UNKNOWN_STATUS;
    store_->Initialize(options, {}, LocalDataSource::UsageType(3), nullptr, &platform_, nullptr,
                       [&status](plenko::ds::Status s) { status = s; });
    ASSERT_EQ(status, plenko::ds::SUCCESS);
  }
  void TearDown() override { store_->Shutdown(); }

  // Stores the item with its title as local title; returns what was written.
  plenko::ds::Item Put(plenko::ds::Item item) {
    SetStringLocalOnlyProperty("local-title", item.title(), &item);
    EXPECT_EQ(store_->PersistItem(&item, {true, true, true, true}), plenko::ds::SUCCESS);
    return item;
  }

  TempDirForTest dir_;
  std::shared_ptr<FakePlatformDelegate> platform_delegate_;
  Platform platform_;
  std::unique_ptr<SqliteLocalStore> store_;
};

class LocalStoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sql::InitializeSqliteOnce(), plenko::ds::SUCCESS);
    platform_delegate_ = std::make_shared<FakePlatformDelegate>();
    platform_.delegate = platform_delegate_;
    options_.set_schema_group(options::FS);
    options_.set_file_name_uniqueness(true);
  }

  void TearDown() override {
    if (store_ == nullptr) return;
    RunOnThread([this] {
      store_.reset();
      data_source_->Shutdown();
      data_source_.reset();
    });
    thread_.Stop();
  }

  // Opens the item store and the local store with `options_` (call after adjusting them).
  void Start() {
    RunOnThread([this] {
      data_source_ = CreateSqliteLocalStore(dir_.Join("items.db"), nullptr, nullptr, &metrics_);
      plenko::ds::Status status = plenko::ds::UNKNOWN_STATUS;
      data_source_->Initialize(options_, {plenko::ds::Field::PRIMARY_SYNC_PARENT},
                               LocalDataSource::UsageType(3), nullptr, &platform_, nullptr,
                               [&status](plenko::ds::Status s) { status = s; });
      ASSERT_EQ(status, plenko::ds::SUCCESS);
      store_ = std::make_unique<LocalStore>(&platform_, thread_.GetTaskExecutor().get(),
                                            data_source_.get(), nullptr, &metrics_);
      store_->Initialize(options_, [this](const plenko::ds::Item& item, bool pinned) {
        pin_changes_.emplace_back(item.stable_id(), pinned);
      });
    });
  }

  // Runs `fn` as a task of the sync thread and waits for it.
  void RunOnThread(std::function<void()> fn) {
    TestEvent done;
    thread_.PostTask(kTestLocation, [&fn, &done] {
      fn();
      done.Signal();
    });
    ASSERT_TRUE(done.Wait());
  }

  // Runs `fn` in an execution context of the sync thread and waits until it has returned.
  void RunInContext(std::function<void(ExecutionContext*)> fn) {
    TestEvent done;
    thread_.RunInExecutionContext(kTestLocation, [&fn, &done](ExecutionContext* context) {
      fn(context);
      done.Signal();
    });
    ASSERT_TRUE(done.Wait());
  }

  // Starts an asynchronous operation on the sync thread and waits until its callback ran;
  // `start` gets the "done" signal to call at the end of its callback.
  void Await(std::function<void(std::function<void()>)> start) {
    TestEvent done;
    thread_.PostTask(kTestLocation, [&start, &done] { start([&done] { done.Signal(); }); });
    ASSERT_TRUE(done.Wait());
  }

  // PersistItems of copies of `items`, outside any transaction.
  plenko::ds::Status Persist(const std::vector<plenko::ds::Item>& items,
                             LocalStore::PersistOptions options,
                             std::vector<LocalStore::ChangedItem>* changes = nullptr) {
    plenko::ds::Status result = plenko::ds::UNKNOWN_STATUS;
    std::vector<LocalStore::ChangedItem> ignored;
    std::vector<LocalStore::ChangedItem>* out = changes != nullptr ? changes : &ignored;
    Await([&](std::function<void()> done) {
      LocalStore::ItemList list;
      for (const auto& item : items) list.push_back(std::make_unique<plenko::ds::Item>(item));
      store_->PersistItems(
          std::move(list), options, kTestLocation,
          [&, done](plenko::ds::Status status, std::vector<LocalStore::ChangedItem> records) {
            result = status;
            *out = std::move(records);
            done();
          });
    });
    return result;
  }

  // Runs `body` inside one transaction with `helper`; commits on SUCCESS, rolls back otherwise.
  plenko::ds::Status InTransaction(NotificationHelper* helper,
                                   std::function<plenko::ds::Status(ExecutionContext*)> body) {
    plenko::ds::Status result = plenko::ds::UNKNOWN_STATUS;
    RunInContext([&](ExecutionContext* context) {
      std::unique_ptr<LocalStore::Transaction> transaction;
      result = CallSync(&LocalStore::BeginTransaction, store_.get(), context, &transaction, helper);
      if (result != plenko::ds::SUCCESS) return;
      result = body(context);
      const plenko::ds::Status end = result == plenko::ds::SUCCESS ? transaction->Commit(context)
                                                                   : transaction->Rollback(context);
      if (result == plenko::ds::SUCCESS) result = end;
    });
    return result;
  }

  // Runs `task` on the sync thread to its one result (a second one fails the test), then destroys
  // it there.
  SyncEngineTask::Result RunTaskToEnd(std::unique_ptr<SyncEngineTask> task) {
    std::optional<SyncEngineTask::Result> result;
    int calls = 0;
    Await([&](std::function<void()> done) {
      task->Run([&, done](SyncEngineTask::Result r) {
        ++calls;
        result = std::move(r);
        done();
      });
    });
    EXPECT_EQ(calls, 1);
    RunOnThread([&] { task.reset(); });
    return std::move(*result);
  }

  // The operations the store's queue holds now.
  std::vector<Operation> QueuedOperations() {
    std::vector<Operation> operations;
    RunInContext([&](ExecutionContext* context) {
      OperationQueue queue(options_);
      ASSERT_EQ(OperationQueue::LoadSync(store_.get(), nullptr, nullptr, &queue, context),
                plenko::ds::SUCCESS);
      for (const Operation& operation : queue) operations.push_back(operation);
      ASSERT_EQ(OperationQueue::SaveSync(&queue, store_.get(), context), plenko::ds::SUCCESS);
    });
    return operations;
  }

  // Closes and reopens the item store and the local store, as a restart does.
  void RestartStore() {
    RunOnThread([this] {
      store_.reset();
      data_source_->Shutdown();
      data_source_.reset();
    });
    Start();
  }

  // `f()` run on the sync thread, and its result.
  template <typename F>
  auto OnThread(F f) {
    decltype(f()) result{};
    RunOnThread([&] { result = f(); });
    return result;
  }

  // A disk content cache under `root` on the sync thread, as the library runs it.
  std::shared_ptr<ContentCache> StartContentCache(const std::string& root) {
    std::shared_ptr<ContentCache> cache;
    Await([&](std::function<void()> done) {
      cache = CreateContentCache(nullptr);
      options::ContentCacheOptions options;
      options.set_root_directory(root);
      TaskExecutor* executor = thread_.GetTaskExecutor().get();
      cache->Initialize(options, executor, executor, executor->GetExecutionContextPool(), &metrics_,
                        nullptr, [done](plenko::ds::Status status) {
                          EXPECT_EQ(status, plenko::ds::SUCCESS);
                          done();
                        });
    });
    return cache;
  }

  // Writes `bytes` as the whole content of entry `id` of `cache`, on the sync thread.
  void WriteCacheEntry(ContentCache* cache, int64_t id, const std::string& bytes) {
    Await([&](std::function<void()> done) {
      cache->OpenOutputStream(id, [cache, bytes, done](plenko::ds::Status status,
                                                       CacheStream* stream) {
        ASSERT_EQ(status, plenko::ds::SUCCESS);
        ChunkedBuffer data(1);
        data[0].Append(bytes.data(), bytes.size());
        cache->Write(std::move(data), 0, stream,
                     [cache, stream, done](plenko::ds::Status s, WriteResults) {
                       EXPECT_EQ(s, plenko::ds::SUCCESS);
                       CacheStream* closing = stream;
                       cache->Close(&closing, [done](plenko::ds::Status) { done(); });
                     });
      });
    });
  }

  // The stored item, read on the sync thread.
  plenko::ds::Item Stored(int64_t stable_id, plenko::ds::Status expected = plenko::ds::SUCCESS) {
    plenko::ds::Item item;
    RunOnThread([&] {
      EXPECT_EQ(data_source_->GetItemByStableId(stable_id, &item), expected) << stable_id;
    });
    return item;
  }

  TempDirForTest dir_;
  Thread thread_{"sync", nullptr};
  std::shared_ptr<FakePlatformDelegate> platform_delegate_;
  Platform platform_;
  RecordingMetricsDelegate metrics_;
  options::InitializeOptions options_;
  std::unique_ptr<SqliteLocalStore> data_source_;
  std::unique_ptr<LocalStore> store_;
  // (stable id, pinned) of every item-changed report, on the sync thread.
  std::vector<std::pair<int64_t, bool>> pin_changes_;
};

}  // namespace testing_support
}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_LOCAL_STORE_FIXTURE_FOR_TEST_H_
