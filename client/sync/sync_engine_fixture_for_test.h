// The sync engine's test fixture, shared by the engine's test files: the engine (through a test
// subclass that opens its protected machinery) over a manual executor and clock, a fake task
// factory whose tasks the test completes by hand, the scripted FakeCloudDataSource and a real
// SQLite local store in a temporary directory.
//
// Threading: everything runs on the test's thread through the manual executor.

#ifndef CLIENT_SYNC_SYNC_ENGINE_FIXTURE_FOR_TEST_H_
#define CLIENT_SYNC_SYNC_ENGINE_FIXTURE_FOR_TEST_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "client/base/execution_context.h"
#include "client/base/execution_context_util.h"
#include "client/base/log_capture_for_test.h"
#include "client/base/manual_task_executor_for_test.h"
#include "client/base/temp_dir_for_test.h"
#include "client/common/item_util.h"
#include "client/common/network_change_notifier.h"
#include "client/common/platform.h"
#include "client/common/recording_metrics_delegate_for_test.h"
#include "client/common/sqlite_api.h"
#include "client/common/sqlite_local_store.h"
#include "client/common/sync_engine_client.h"
#include "client/sync/content_context_impl.h"
#include "client/sync/fake_sync_engine_task_factory_for_test.h"
#include "client/sync/local_store_fixture_for_test.h"
#include "client/sync/sync_engine_check_codes.h"
#include "client/sync/sync_engine_impl.h"
#include "client/sync/transaction_helper.h"
#include "testing/fake_cloud/fake_cloud_data_source.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {

using plenko::ds::Status;

class RecordingEngineClient : public SyncEngineClient {
 public:
  void NotifyItemChanges(std::unique_ptr<plenko::ds::ListChangesResponse> changes) override {
    item_changes.push_back(std::move(changes));
  }
  void NotifyActivityObservers(const SyncEngineActivityNotification& notification) override {
    notifications.push_back(notification);
  }
  int64_t CallPlatformHook(int64_t, int64_t, int64_t) override { return 0; }

  std::vector<std::unique_ptr<plenko::ds::ListChangesResponse>> item_changes;
  std::vector<SyncEngineActivityNotification> notifications;
};

// The engine with the operations that other parts of the engine answer replaced: Update records
// its requests while `record_updates` is set (the engine's own callers use it, the mutation tests
// clear it), and every other such operation fails the test when reached.
class TestSyncEngine : public SyncEngineImpl {
 public:
  using SyncEngineImpl::SyncEngineImpl;

  using SyncEngineImpl::ApplyOptions;
  using SyncEngineImpl::GetBackoffTimer;
  using SyncEngineImpl::KeepPinnedTPItemSubscribed;
  using SyncEngineImpl::MakeRetryableTaskCompletion;
  using SyncEngineImpl::MakeRetryClosureFactory;
  using SyncEngineImpl::OnPushTaskComplete;
  using SyncEngineImpl::RunMergeTask;
  using SyncEngineImpl::RunPushTaskSoon;
  using SyncEngineImpl::RunSubscriptionTask;
  using SyncEngineImpl::running_push_task_instances;
  using SyncEngineImpl::task_context;
  using SyncEngineImpl::task_manager;
  // --- Content ---
  using SyncEngineImpl::CancelFetchFlowsOf;
  using SyncEngineImpl::content_contexts;
  using SyncEngineImpl::DownloadFullContent;
  using SyncEngineImpl::DownloadThumbnail;
  using SyncEngineImpl::full_content_download_count;
  using SyncEngineImpl::item_download_manager;
  using SyncEngineImpl::thumbnail_download_manager;
  // --- Mutations ---
  using SyncEngineImpl::OnPessimisticResultsMerged;
  using SyncEngineImpl::ProcessMutateRequest;
  using SyncEngineImpl::RunPessimisticTask;

  void Update(const plenko::ds::UpdateItemRequest& request, MutateItemCallback callback) override {
    if (!record_updates) {
      SyncEngineImpl::Update(request, std::move(callback));
      return;
    }
    updates.push_back(request);
    plenko::ds::MutateItemResponse response;
    response.set_status(update_status);
    callback(response);
  }

  bool record_updates = true;
  std::vector<plenko::ds::UpdateItemRequest> updates;
  Status update_status = plenko::ds::SUCCESS;

 private:
  static void Unexpected() { ADD_FAILURE() << "an operation outside the engine's core was called"; }
};

class SyncEngineTest : public ::testing::Test {
 protected:
  // A context of item `stable_id` whose cloud revision "r1" has `cloud_size` bytes; a negative
  // size makes it a local-only item without revision.
  static std::shared_ptr<ContentContextImpl> MakeContext(int64_t stable_id, int64_t cloud_size,
                                                         OpenMode mode = OPEN_FOR_READ) {
    ContentContextImpl::Params params;
    params.open_mode = mode;
    params.stable_id = stable_id;
    params.item_id = absl::StrCat("id", stable_id);
    params.content_cache_id = stable_id + 1000;
    if (cloud_size >= 0) params.revision_id = "r1";
    params.revision_cloud_content_size = cloud_size;
    return std::make_shared<ContentContextImpl>(std::move(params));
  }

  // An open task's successful result handing out `context`.
  static SyncEngineTask::Result Opened(std::shared_ptr<ContentContextImpl> context) {
    SyncEngineTask::Result result(plenko::ds::SUCCESS);
    result.content_context = std::move(context);
    return result;
  }

  void SetUp() override {
    ASSERT_EQ(sql::InitializeSqliteOnce(), plenko::ds::SUCCESS);
    platform_delegate_ = std::make_shared<testing_support::FakePlatformDelegate>();
    platform_.delegate = platform_delegate_;
    options::InitializeOptions store_options;
    store_options.set_schema_group(options::FS);
    data_source_ = CreateSqliteLocalStore(dir_.Join("items.db"), nullptr, nullptr, nullptr);
    Status status = plenko::ds::UNKNOWN_STATUS;
    data_source_->Initialize(store_options, {}, LocalDataSource::UsageType(3), nullptr, &platform_,
                             nullptr, [&status](Status s) { status = s; });
    ASSERT_EQ(status, plenko::ds::SUCCESS);
    SyncEngineInputs inputs;
    inputs.client = &client_;
    inputs.local_data_source = data_source_.get();
    inputs.cloud_data_source = &cloud_;
    inputs.executor = &executor_;
    inputs.pool = &pool_;
    inputs.metrics_delegate = &metrics_;
    inputs.platform = &platform_;
    inputs.network_change_notifier = &network_;
    inputs.task_factory = &factory_;
    inputs.content_cache = content_cache_;
    inputs.thumbnail_cache = thumbnail_cache_;
    inputs.upload_tracker = upload_tracker_;
    inputs.structured_logger = structured_logger_;
    inputs.clock = executor_.clock();
    engine_ = std::make_unique<TestSyncEngine>(inputs);
    engine_->ApplyOptions(options_);
    InitializeCloudStore();
    executor_.RunUntilIdle();
  }

  // Start-up's initialisation of the sync-side cloud store, over the engine's executor.
  void InitializeCloudStore() {
    Status status = plenko::ds::UNKNOWN_STATUS;
    engine_->task_context()->cloud_store->Initialize(
        options_, {}, false, &platform_, nullptr, nullptr,
        std::shared_ptr<TaskExecutor>(&executor_, [](TaskExecutor*) {}), nullptr,
        [&status](Status s) { status = s; });
    ASSERT_EQ(status, plenko::ds::SUCCESS);
  }

  void TearDown() override {
    engine_.reset();
    data_source_->Shutdown();
  }

  // Replaces the engine's options.
  void SetOptions(const options::InitializeOptions& options) {
    options_ = options;
    engine_->ApplyOptions(options_);
  }

  // Stores an item with its title as local title.
  void Put(plenko::ds::Item item) {
    SetStringLocalOnlyProperty("local-title", item.title(), &item);
    ASSERT_EQ(data_source_->PersistItem(&item, {true, true, true, true}), plenko::ds::SUCCESS);
  }

  // The task the factory created last, of `type`.
  CreatedTask& Last(const std::string& type) {
    std::vector<CreatedTask*> tasks = factory_.OfType(type);
    EXPECT_FALSE(tasks.empty()) << type;
    return *tasks.back();
  }
  size_t Count(const std::string& type) { return factory_.OfType(type).size(); }

  // Completes the oldest running task of `type` and runs what that posts.
  void Complete(const std::string& type, SyncEngineTask::Result result) {
    for (CreatedTask* task : factory_.OfType(type)) {
      if (!task->state->running) continue;
      task->state->Complete(std::move(result));
      executor_.RunUntilIdle();
      return;
    }
    ADD_FAILURE() << "no running " << type;
  }
  void Complete(const std::string& type, Status status) {
    Complete(type, SyncEngineTask::Result(status));
  }

  TempDirForTest dir_;
  ManualTaskExecutor executor_;
  ExecutionContextPool pool_;
  std::shared_ptr<testing_support::FakePlatformDelegate> platform_delegate_;
  Platform platform_;
  RecordingMetricsDelegate metrics_;
  NetworkChangeNotifier network_;
  RecordingEngineClient client_;
  FakeCloudDataSource cloud_;
  FakeSyncEngineTaskFactory factory_;
  options::InitializeOptions options_;
  std::unique_ptr<SqliteLocalStore> data_source_;
  std::unique_ptr<TestSyncEngine> engine_;
  // The engine's caches, upload tracker and structured logger; a test sets them before SetUp
  // builds the engine.
  ContentCache* content_cache_ = nullptr;
  ContentCache* thumbnail_cache_ = nullptr;
  UploadTracker* upload_tracker_ = nullptr;
  StructuredLogger* structured_logger_ = nullptr;
};

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_SYNC_ENGINE_FIXTURE_FOR_TEST_H_
