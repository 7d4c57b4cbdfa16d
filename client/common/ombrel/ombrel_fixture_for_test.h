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

  std::vector<InitializeLatencies> latencies;
  std::vector<int> cache_failures;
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
