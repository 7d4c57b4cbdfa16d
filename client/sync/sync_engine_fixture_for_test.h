// The engine-test fixture shared by the sync engine's test files: the engine through a test
// subclass that exposes its machinery, a fake task factory, a manual clock and executor, the fake
// cloud data source and a real SQLite local store in a temporary directory. A derived fixture may
// set the cache and structured-logger pointers before calling SetUp.
//
// Threading: everything runs on the test thread, which drives the manual executor.

#ifndef CLIENT_SYNC_SYNC_ENGINE_FIXTURE_FOR_TEST_H_
#define CLIENT_SYNC_SYNC_ENGINE_FIXTURE_FOR_TEST_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/base/execution_context.h"
#include "client/base/manual_task_executor_for_test.h"
#include "client/base/temp_dir_for_test.h"
#include "client/common/item_util.h"
#include "client/common/network_change_notifier.h"
#include "client/common/platform.h"
#include "client/common/recording_metrics_delegate_for_test.h"
#include "client/common/sqlite_api.h"
#include "client/common/sqlite_local_store.h"
#include "client/common/sync_engine_client.h"
#include "client/sync/fake_sync_engine_task_factory_for_test.h"
#include "client/sync/local_store_fixture_for_test.h"
#include "client/sync/sync_engine_impl.h"
#include "testing/fake_cloud/fake_cloud_data_source.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {

class RecordingClient : public SyncEngineClient {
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
// its requests (the engine's own callers use it), and every other such operation fails the test
// when reached.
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

  void Update(const plenko::ds::UpdateItemRequest& request, MutateItemCallback callback) override {
    updates.push_back(request);
    plenko::ds::MutateItemResponse response;
    response.set_status(update_status);
    callback(response);
  }

  void UpdateTeamPlenko(const plenko::ds::UpdateTeamPlenkoRequest&, MutateItemCallback) override {
    Unexpected();
  }
  void UpdateWorkspace(const plenko::ds::UpdateWorkspaceRequest&,
                       MutateWorkspaceCallback) override {
    Unexpected();
  }
  void CreateTeamPlenko(const plenko::ds::CreateTeamPlenkoRequest&, MutateItemCallback) override {
    Unexpected();
  }
  void CreateMachineRoot(const plenko::ds::CreateMachineRootRequest&,
                         MutateItemCallback) override {
    Unexpected();
  }
  void CreateExternalMediaRoot(const plenko::ds::CreateMachineRootRequest&,
                               MutateItemCallback) override {
    Unexpected();
  }
  void CreateArbitrarySyncFolder(const plenko::ds::CreateArbitrarySyncFolderRequest&,
                                 MutateItemCallback) override {
    Unexpected();
  }
  void CreateWorkspace(const plenko::ds::CreateWorkspaceRequest&,
                       MutateWorkspaceCallback) override {
    Unexpected();
  }
  void DeleteTeamPlenko(const plenko::ds::DeleteTeamPlenkoRequest&, MutateItemCallback) override {
    Unexpected();
  }
  void DeleteWorkspace(const plenko::ds::DeleteWorkspaceRequest&,
                       MutateWorkspaceCallback) override {
    Unexpected();
  }
  void Create(const plenko::ds::CreateItemRequest&, MutateItemCallback) override { Unexpected(); }
  void Delete(const plenko::ds::DeleteItemRequest&, MutateItemCallback) override { Unexpected(); }
  void Copy(const plenko::ds::CopyItemRequest&, MutateItemCallback) override { Unexpected(); }
  void GetThumbnail(const plenko::ds::ThumbnailRequest&, DataCallback) override { Unexpected(); }
  void MigrateLocalPropertyKeys(
      const plenko::ds::LocalPropertyMigrateRequest&,
      std::function<void(const plenko::ds::LocalPropertyMigrateResponse&)>) override {
    Unexpected();
  }
  void NotifyQueriedItemsFromCloud(std::unique_ptr<plenko::ds::ItemQueryRequest>, bool, int32_t,
                                   int32_t, ItemList,
                                   std::function<void(plenko::ds::Status, ItemList)>) override {
    Unexpected();
  }
  void NotifyQueriedTeamPlenkosFromCloud(ItemList, bool, ItemQueryCallback) override {
    Unexpected();
  }
  void NotifyQueriedSpecialFoldersFromCloud(ItemList, bool, bool, bool,
                                            ItemQueryCallback) override {
    Unexpected();
  }
  void NotifyQueriedWorkspacesFromCloud(
      std::vector<std::unique_ptr<plenko::ds::Workspace>>, bool,
      std::function<void(std::unique_ptr<plenko::ds::WorkspaceQueryResponse>)>) override {
    Unexpected();
  }
  void Open(int64_t, ContentContextCallback) override { Unexpected(); }
  void Read(std::shared_ptr<ContentContext>, int64_t, int64_t, DataCallback) override {
    Unexpected();
  }
  void Precache(std::shared_ptr<ContentContext>, int64_t, int64_t, StatusCallback) override {
    Unexpected();
  }
  void Write(std::shared_ptr<ContentContext>, int64_t, Buffer, StatusCallback) override {
    Unexpected();
  }
  void Truncate(std::shared_ptr<ContentContext>, int64_t, StatusCallback) override {
    Unexpected();
  }
  void Flush(std::shared_ptr<ContentContext>, StatusCallback) override { Unexpected(); }
  void Close(std::shared_ptr<ContentContext>, StatusCallback) override { Unexpected(); }
  int64_t GetContentSize(const plenko::ds::Item&) override {
    Unexpected();
    return -1;
  }
  void HasFullyCachedContent(const plenko::ds::Item&,
                             std::function<void(plenko::ds::Status, bool)>) override {
    Unexpected();
  }
  void ForceExternalContentUpload(int64_t, StatusCallback) override { Unexpected(); }
  void PrefetchFullContent(int64_t, StatusCallback) override { Unexpected(); }
  void CancelUpload(int64_t, StatusCallback) override { Unexpected(); }
  void ResumeUpload(int64_t, StatusCallback) override { Unexpected(); }
  void CloseAllFullContentDownloads(StatusCallback) override { Unexpected(); }
  void FetchDivergentItems(std::vector<std::string>) override { Unexpected(); }
  void DownloadContentForSwap(int64_t, const LocalContentEntry&, StatusCallback) override {
    Unexpected();
  }

  std::vector<plenko::ds::UpdateItemRequest> updates;
  plenko::ds::Status update_status = plenko::ds::SUCCESS;

 private:
  static void Unexpected() { ADD_FAILURE() << "an operation outside the engine's core was called"; }
};

class SyncEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sql::InitializeSqliteOnce(), plenko::ds::SUCCESS);
    platform_delegate_ = std::make_shared<testing_support::FakePlatformDelegate>();
    platform_.delegate = platform_delegate_;
    options::InitializeOptions store_options;
    store_options.set_schema_group(options::FS);
    data_source_ = CreateSqliteLocalStore(dir_.Join("items.db"), nullptr, nullptr, nullptr);
    plenko::ds::Status status = plenko::ds::UNKNOWN_STATUS;
    data_source_->Initialize(store_options, {}, LocalDataSource::UsageType(3), nullptr, &platform_,
                             nullptr, [&status](plenko::ds::Status s) { status = s; });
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
    inputs.structured_logger = structured_logger_;
    inputs.clock = executor_.clock();
    engine_ = std::make_unique<TestSyncEngine>(inputs);
    engine_->ApplyOptions(options_);
    InitializeCloudStore();
    executor_.RunUntilIdle();
  }

  // Start-up's initialisation of the sync-side cloud store, over the engine's executor.
  void InitializeCloudStore() {
    plenko::ds::Status status = plenko::ds::UNKNOWN_STATUS;
    engine_->task_context()->cloud_store->Initialize(
        options_, {}, false, &platform_, nullptr, nullptr,
        std::shared_ptr<TaskExecutor>(&executor_, [](TaskExecutor*) {}), nullptr,
        [&status](plenko::ds::Status s) { status = s; });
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
  void Complete(const std::string& type, plenko::ds::Status status) {
    Complete(type, SyncEngineTask::Result(status));
  }

  TempDirForTest dir_;
  ManualTaskExecutor executor_;
  ExecutionContextPool pool_;
  std::shared_ptr<testing_support::FakePlatformDelegate> platform_delegate_;
  Platform platform_;
  RecordingMetricsDelegate metrics_;
  NetworkChangeNotifier network_;
  RecordingClient client_;
  FakeCloudDataSource cloud_;
  FakeSyncEngineTaskFactory factory_;
  options::InitializeOptions options_;
  std::unique_ptr<SqliteLocalStore> data_source_;
  std::unique_ptr<TestSyncEngine> engine_;
  // Set by a derived fixture before SetUp; null by default.
  ContentCache* content_cache_ = nullptr;
  ContentCache* thumbnail_cache_ = nullptr;
  StructuredLogger* structured_logger_ = nullptr;
};

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_SYNC_ENGINE_FIXTURE_FOR_TEST_H_
