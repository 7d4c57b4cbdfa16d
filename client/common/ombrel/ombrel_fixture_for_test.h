// Test environment of the library object: a real item store on a temporary file, the scripted
// cloud, a platform delegate whose tasks run on a manual executor, and a fake task factory whose
// start-up task the test completes.

#ifndef CLIENT_COMMON_OMBREL_OMBREL_FIXTURE_FOR_TEST_H_
#define CLIENT_COMMON_OMBREL_OMBREL_FIXTURE_FOR_TEST_H_

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "client/base/manual_task_executor_for_test.h"
#include "client/base/temp_dir_for_test.h"
#include "client/common/content_cache.h"
#include "client/common/item_util.h"
#include "client/common/ombrel/ombrel_impl.h"
#include "client/common/platform_delegate_for_test.h"
#include "client/common/recording_metrics_delegate_for_test.h"
#include "client/common/sqlite_api.h"
#include "client/common/sqlite_local_store.h"
#include "client/sync/fake_sync_engine_task_factory_for_test.h"
#include "gtest/gtest.h"
#include "testing/fake_cloud/fake_cloud_data_source.h"

namespace ombrel {
namespace testing_support {

using plenko::ds::Status;

constexpr uint32_t kNotInitializedCheck = 119231162;

class TestPlatformDelegate : public FoldingPlatformDelegateForTest {
 public:
  bool IsNetworkAvailable() override { return online; }
  void AddNetworkListener(std::function<void(bool)> listener) override {
    listeners.push_back(std::move(listener));
  }
  int64_t CallHook(int64_t first, int64_t second, int64_t third) override {
    return first * 100 + second * 10 + third;
  }
  void OnShutdownBegin() override { ++shutdown_begins; }
  void OnShutdownEnd() override { ++shutdown_ends; }

  bool online = true;
  std::vector<std::function<void(bool)>> listeners;
  int shutdown_begins = 0;
  int shutdown_ends = 0;
};

class LatencyMetricsDelegate : public RecordingMetricsDelegate {
 public:
  void RecordInitializeLatencies(const InitializeLatencies& recorded) override {
    latencies.push_back(recorded);
  }
  void RecordContentCacheInitFailure(int status) override { cache_failures.push_back(status); }
  void RecordQuerySuggestionsLatency(absl::Duration latency) override {
    suggestion_latencies.push_back(latency);
  }

  std::vector<InitializeLatencies> latencies;
  std::vector<int> cache_failures;
  std::vector<absl::Duration> suggestion_latencies;
};

class OmbrelImplTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sql::InitializeSqliteOnce(), plenko::ds::SUCCESS);
    delegate_->executor = &executor_;
    cloud_->SetAnswerMode(FakeAnswerMode::kOnExecutor, &executor_);
    params_.platform_delegate = delegate_;
    params_.local_store = CreateSqliteLocalStore(dir_.Join("items.db"), nullptr, nullptr, nullptr);
    params_.cloud_store = cloud_;
    params_.metrics_delegate = metrics_;
    params_.task_factory = &factory_;
    params_.clock = executor_.clock();
    options_.set_schema_group(options::FS);
  }

  void TearDown() override {
    if (ombrel_ != nullptr) ombrel_->Shutdown(nullptr);
    ombrel_.reset();
    executor_.RunUntilIdle();
  }

  void Create() { ombrel_ = CreateOmbrel(params_); }

  // Starts Initialize and runs the library thread until it waits for the engine's start-up task.
  void StartInitialize() {
    ombrel_->Initialize(options_, [this](Status status) { init_status_ = status; });
    executor_.RunUntilIdle();
  }

  // Completes the engine's start-up task with `status` and runs what follows.
  void CompleteInitTask(Status status) {
    std::vector<sync::CreatedTask*> tasks = factory_.OfType("InitTask");
    ASSERT_FALSE(tasks.empty());
    tasks.back()->state->Complete(status);
    executor_.RunUntilIdle();
  }

  void InitializeFully() {
    Create();
    StartInitialize();
    CompleteInitTask(plenko::ds::SUCCESS);
    ASSERT_EQ(init_status_, plenko::ds::SUCCESS);
  }

  // Completes the oldest running task of `type` with `result`.
  void Complete(const std::string& type, sync::SyncEngineTask::Result result) {
    for (sync::CreatedTask* task : factory_.OfType(type)) {
      if (!task->state->running) continue;
      task->state->Complete(std::move(result));
      executor_.RunUntilIdle();
      return;
    }
    ADD_FAILURE() << "no running " << type;
  }

  // Stores `item` in the local store, its title as its local title (a plain file unless it says
  // what it is).
  void Put(plenko::ds::Item item) {
    if (!item.has_mime_type()) item.set_mime_type("text/plain");
    SetStringLocalOnlyProperty("local-title", item.title(), &item);
    ASSERT_EQ(params_.local_store->PersistItem(&item, {true, true, true, true}),
              plenko::ds::SUCCESS);
  }

  // Lets every task the engine creates from now on run beside the others, so that a merge does
  // not wait for the start-up and push tasks that the tests leave running.
  // With `complete_merges`, merges also end as soon as they run, storing nothing (the merges of
  // what queries listed, when a test looks only at the queries' answers).
  void RunTasksConcurrently(bool complete_merges = false) {
    factory_.on_create = [complete_merges](sync::CreatedTask& task) {
      task.state->can_run_concurrently_with = [](sync::FakeTask*) { return true; };
      if (complete_merges && task.type.find("MergeTask") != std::string::npos) {
        task.state->complete_in_run = plenko::ds::SUCCESS;
      }
    };
  }

  // The newest running merge task of the engine, or null.
  sync::CreatedTask* RunningMerge() {
    for (auto it = factory_.created().rbegin(); it != factory_.created().rend(); ++it) {
      if (it->type.find("MergeTask") != std::string::npos && it->state->running) return &*it;
    }
    return nullptr;
  }

  // Plays the running merge: it reports `items` and `workspaces` as stored, then ends with
  // `status`.
  void PlayMerge(const std::vector<plenko::ds::Item>& items,
                 const std::vector<plenko::ds::Workspace>& workspaces, Status status) {
    sync::CreatedTask* merge = RunningMerge();
    ASSERT_NE(merge, nullptr);
    auto changes = std::make_unique<plenko::ds::ListChangesResponse>();
    for (const plenko::ds::Item& item : items) {
      plenko::ds::ItemChange* change = changes->add_item_change();
      change->set_item_id(item.id());
      *change->mutable_item() = item;
    }
    merge->client->NotifyItemChanges(std::move(changes));
    std::vector<std::unique_ptr<plenko::ds::WorkspaceChange>> workspace_changes;
    for (const plenko::ds::Workspace& workspace : workspaces) {
      workspace_changes.push_back(std::make_unique<plenko::ds::WorkspaceChange>());
      *workspace_changes.back()->mutable_workspace() = workspace;
    }
    if (!workspace_changes.empty()) {
      merge->client->NotifyWorkspaceChanges(std::move(workspace_changes));
    }
    merge->state->Complete(status);
    executor_.RunUntilIdle();
  }

  size_t FailedChecks(uint32_t code) {
    absl::MutexLock lock(&metrics_->mu);
    return static_cast<size_t>(
        std::count(metrics_->failed_checks.begin(), metrics_->failed_checks.end(), code));
  }

  // A content cache whose folder lies below a regular file, so that it cannot start.
  options::ContentCacheOptions BrokenCacheOptions() {
    const std::string blocker = dir_.Join("not-a-folder");
    FILE* file = fopen(blocker.c_str(), "w");
    fclose(file);
    options::ContentCacheOptions cache_options;
    cache_options.set_root_directory(blocker + "/cache");
    cache_options.set_range_db_base_path(blocker + "/ranges");
    return cache_options;
  }

  TempDirForTest dir_;
  ManualTaskExecutor executor_;
  std::shared_ptr<TestPlatformDelegate> delegate_ = std::make_shared<TestPlatformDelegate>();
  std::shared_ptr<FakeCloudDataSource> cloud_ = std::make_shared<FakeCloudDataSource>();
  std::shared_ptr<LatencyMetricsDelegate> metrics_ = std::make_shared<LatencyMetricsDelegate>();
  sync::FakeSyncEngineTaskFactory factory_;
  OmbrelParams params_;
  options::InitializeOptions options_;
  std::shared_ptr<OmbrelImpl> ombrel_;
  Status init_status_ = plenko::ds::UNKNOWN_STATUS;
};

}  // namespace testing_support
}  // namespace ombrel

#endif  // CLIENT_COMMON_OMBREL_OMBREL_FIXTURE_FOR_TEST_H_
