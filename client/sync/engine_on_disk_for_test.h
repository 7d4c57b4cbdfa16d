// The whole sync engine as the library runs it, for crash tests and benchmarks: the product's task
// factory, a SQLite item store and a disk content cache under one folder, and the scripted fake
// cloud behind the real sync-side cloud store. Everything runs on the calling thread through a
// manual executor, which `Drive` runs until an awaited answer has arrived, moving the manual clock
// on whenever nothing is due.
//
// A second instance on the same folder is what a restarted process finds.

#ifndef CLIENT_SYNC_ENGINE_ON_DISK_FOR_TEST_H_
#define CLIENT_SYNC_ENGINE_ON_DISK_FOR_TEST_H_

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <utility>

#include "client/base/execution_context.h"
#include "client/base/manual_task_executor_for_test.h"
#include "client/common/content_cache.h"
#include "client/common/item_util.h"
#include "client/common/network_change_notifier.h"
#include "client/common/null_content_cache.h"
#include "client/common/platform.h"
#include "client/common/sqlite_api.h"
#include "client/common/sqlite_local_store.h"
#include "client/common/upload_tracker.h"
#include "client/sync/local_store_fixture_for_test.h"
#include "client/sync/sync_engine_fixture_for_test.h"
#include "client/sync/sync_engine_impl.h"
#include "client/sync/sync_engine_task_factory_impl.h"
#include "testing/fake_cloud/fake_cloud_data_source.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace testing_support {

class EngineOnDisk {
 public:
  // How many times `Drive` runs the executor towards one answer before it gives up.
  static constexpr int kMaxDriveSteps = 10000;

  explicit EngineOnDisk(const std::string& root) : factory_(executor_.clock()) {
    Require(sql::InitializeSqliteOnce() == plenko::ds::SUCCESS);
    platform_.delegate = std::make_shared<FakePlatformDelegate>();
    options_.set_schema_group(options::FS);
    options_.set_file_name_uniqueness(true);
    std::filesystem::create_directories(root);
    data_source_ = CreateSqliteLocalStore(root + "/items.db", nullptr, nullptr, nullptr);
    plenko::ds::Status status = plenko::ds::UNKNOWN_STATUS;
    data_source_->Initialize(options_, {plenko::ds::Field::PRIMARY_SYNC_PARENT},
                             LocalDataSource::UsageType(3), nullptr, &platform_, nullptr,
                             [&status](plenko::ds::Status s) { status = s; });
    Require(status == plenko::ds::SUCCESS);
    StartCache(root + "/cache");
    SyncEngineInputs inputs;
    inputs.client = &client_;
    inputs.local_data_source = data_source_.get();
    inputs.cloud_data_source = &cloud_;
    inputs.content_cache = cache_.get();
    inputs.thumbnail_cache = thumbnail_cache_.get();
    inputs.executor = &executor_;
    inputs.pool = &pool_;
    inputs.platform = &platform_;
    inputs.upload_tracker = &upload_tracker_;
    inputs.network_change_notifier = &network_;
    inputs.task_factory = &factory_;
    inputs.clock = executor_.clock();
    engine_ = std::make_unique<SyncEngineImpl>(inputs);
  }

  ~EngineOnDisk() {
    engine_.reset();
    executor_.ClearPendingTasks();
    data_source_->Shutdown();
    cache_->Shutdown();
  }

  // A failed step fails the test, or ends the process (code 3) when `fail_fast` is set: a crash
  // test's child must not report what did not happen, and a benchmark must not time it.
  static void Require(bool condition,
                      std::source_location where = std::source_location::current()) {
    if (condition) return;
    if (fail_fast) _exit(3);
    ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line())) << "an engine step failed";
  }
  static inline bool fail_fast = false;

  // Stores `item` with its title as local title, straight into the item store.
  void StoreItem(plenko::ds::Item item) {
    SetStringLocalOnlyProperty("local-title", item.title(), &item);
    Require(data_source_->PersistItem(&item, {true, true, true, true}) == plenko::ds::SUCCESS);
  }

  // Starts the engine and drives it until its start-up task has answered. `on_started` runs with
  // that answer, before the engine goes on to anything else (the store answers at once there).
  void Start(std::function<void(plenko::ds::Status)> on_started) {
    std::optional<plenko::ds::Status> answer;
    engine_->Initialize(options_, [&answer, on_started](plenko::ds::Status status) {
      on_started(status);
      answer = status;
    });
    Drive([&answer] { return answer.has_value(); });
  }

  // Runs the engine's work until `done`, or until it has had kMaxDriveSteps turns (a failed step).
  void Drive(const std::function<bool()>& done) {
    for (int step = 0; !done(); ++step) {
      if (step == kMaxDriveSteps) return Require(false);
      if (executor_.RunUntilIdle() == 0) executor_.AdvanceTime(absl::Milliseconds(100));
    }
  }

  // Runs one call whose callback takes a status, to its answer (UNKNOWN_STATUS when none came).
  plenko::ds::Status Call(const std::function<void(SyncEngine::StatusCallback)>& call) {
    std::optional<plenko::ds::Status> answer;
    call([&answer](plenko::ds::Status status) { answer = status; });
    Drive([&answer] { return answer.has_value(); });
    return answer.value_or(plenko::ds::UNKNOWN_STATUS);
  }

  plenko::ds::MutateItemResponse Mutate(
      const std::function<void(SyncEngine::MutateItemCallback)>& call) {
    std::optional<plenko::ds::MutateItemResponse> answer;
    call([&answer](const plenko::ds::MutateItemResponse& response) { answer = response; });
    Drive([&answer] { return answer.has_value(); });
    return answer.value_or(plenko::ds::MutateItemResponse());
  }

  // Opens the item's content through the engine.
  std::shared_ptr<ContentContext> Open(int64_t stable_id) {
    std::shared_ptr<ContentContext> opened;
    const plenko::ds::Status status = Call([&](SyncEngine::StatusCallback done) {
      engine_->Open(stable_id,
                    [&opened, done](plenko::ds::Status s, std::shared_ptr<ContentContext> c) {
                      opened = std::move(c);
                      done(s);
                    });
    });
    Require(status == plenko::ds::SUCCESS && opened != nullptr);
    return opened;
  }

  // The bytes the cache records for `entry_id` without a hole from offset 0, at most `length`.
  std::string Cached(int64_t entry_id, int64_t length) {
    CacheStream* stream = nullptr;
    const plenko::ds::Status status = Call([&](SyncEngine::StatusCallback done) {
      cache_->OpenInputStream(entry_id, ContentCache::kDefault,
                              [&stream, done](plenko::ds::Status s, CacheStream* opened) {
                                stream = opened;
                                done(s);
                              });
    });
    if (status != plenko::ds::SUCCESS) return "";
    std::string bytes;
    Call([&](SyncEngine::StatusCallback done) {
      cache_->Read(0, length, ContentCache::kRespectHoles, stream,
                   [&bytes, done](plenko::ds::Status s, Buffer data) {
                     bytes.assign(data.AsStringView());
                     done(s);
                   });
    });
    Call([&](SyncEngine::StatusCallback done) { cache_->Close(&stream, done); });
    return bytes;
  }

  SyncEngine* engine() { return engine_.get(); }
  LocalDataSource* data_source() { return data_source_.get(); }
  ContentCache* cache() { return cache_.get(); }
  FakeCloudDataSource& cloud() { return cloud_; }
  ManualTaskExecutor* executor() { return &executor_; }

 private:
  void StartCache(const std::string& root) {
    cache_ = CreateContentCache(nullptr);
    options::ContentCacheOptions options;
    options.set_root_directory(root);
    plenko::ds::Status status = plenko::ds::UNKNOWN_STATUS;
    cache_->Initialize(options, &executor_, &executor_, &pool_, nullptr, nullptr,
                       [&status](plenko::ds::Status s) { status = s; });
    executor_.RunUntilIdle();
    Require(status == plenko::ds::SUCCESS);
  }

  ManualTaskExecutor executor_;
  ExecutionContextPool pool_;
  Platform platform_;
  options::InitializeOptions options_;
  NetworkChangeNotifier network_;
  RecordingEngineClient client_;
  FakeCloudDataSource cloud_;
  UploadTracker upload_tracker_;
  SyncEngineTaskFactoryImpl factory_;
  std::unique_ptr<SqliteLocalStore> data_source_;
  std::shared_ptr<ContentCache> cache_;
  // The library always gives the engine a thumbnail cache (closing a written file clears the
  // file's thumbnails); nothing here has thumbnails.
  std::shared_ptr<ContentCache> thumbnail_cache_ = CreateNullContentCache();
  std::unique_ptr<SyncEngineImpl> engine_;
};

}  // namespace testing_support
}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_ENGINE_ON_DISK_FOR_TEST_H_
