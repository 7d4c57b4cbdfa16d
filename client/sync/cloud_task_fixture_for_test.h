// Test environment of the tasks that reach both stores: a real SQLite item store in its own
// temporary directory with the sync-side local store over it, and the scripted fake cloud behind
// the real sync-side cloud store, all on a manual executor that also runs the tasks' execution
// contexts. The test names the metrics delegate, so that it can record the hooks it checks.

#ifndef CLIENT_SYNC_CLOUD_TASK_FIXTURE_FOR_TEST_H_
#define CLIENT_SYNC_CLOUD_TASK_FIXTURE_FOR_TEST_H_

#include <functional>
#include <memory>

#include "client/base/execution_context.h"
#include "client/base/manual_task_executor_for_test.h"
#include "client/base/temp_dir_for_test.h"
#include "client/common/local_data_source.h"
#include "client/common/metrics_delegate.h"
#include "client/common/platform.h"
#include "client/common/platform_delegate_for_test.h"
#include "client/common/sqlite_api.h"
#include "client/common/sqlite_local_store.h"
#include "client/sync/cloud_store.h"
#include "client/sync/local_store.h"
#include "gtest/gtest.h"
#include "testing/fake_cloud/fake_cloud_data_source.h"

namespace ombrel {
namespace sync {
namespace testing_support {

// Local stable ids start from an empty content cache.
class EmptyCacheDelegate : public LocalDataSourceDelegate {
 public:
  void GetMaxContentCacheId(
      const std::function<void(plenko::ds::Status, int64_t)>& callback) override {
    callback(plenko::ds::SUCCESS, 0);
  }
};

class CloudTaskFixture : public ::testing::Test {
 protected:
  // `metrics` (not owned) must outlive the stores: a member of the test.
  explicit CloudTaskFixture(MetricsDelegate* metrics) : metrics_delegate_(metrics) {}

  // Opens both stores with `options_` (FS layout).
  void SetUp() override {
    ASSERT_EQ(sql::InitializeSqliteOnce(), plenko::ds::SUCCESS);
    platform_delegate_ = std::make_shared<FoldingPlatformDelegateForTest>();
    platform_.delegate = platform_delegate_;
    options_.set_schema_group(options::FS);
    data_source_ =
        CreateSqliteLocalStore(dir_.Join("items.db"), nullptr, nullptr, metrics_delegate_);
    plenko::ds::Status status = plenko::ds::UNKNOWN_STATUS;
    data_source_->Initialize(options_, {}, LocalDataSource::UsageType(3), &store_delegate_,
                             &platform_, nullptr, [&status](plenko::ds::Status s) { status = s; });
    ASSERT_EQ(status, plenko::ds::SUCCESS);
    local_store_ = std::make_unique<LocalStore>(&platform_, executor_.get(), data_source_.get(),
                                                nullptr, metrics_delegate_);
    local_store_->Initialize(options_, [](const plenko::ds::Item&, bool) {});
    CreateCloudStore(&cloud_store_, &fake_, &pool_, metrics_delegate_, executor_->clock());
    cloud_store_->Initialize(options_, {}, false, nullptr, nullptr, nullptr, executor_, nullptr,
                             [&status](plenko::ds::Status s) { status = s; });
    ASSERT_EQ(status, plenko::ds::SUCCESS);
  }

  void TearDown() override {
    cloud_store_.reset();
    executor_->RunUntilIdle();
    pool_.Shutdown();
    local_store_.reset();
    data_source_->Shutdown();
  }

  MetricsDelegate* const metrics_delegate_;
  TempDirForTest dir_;
  std::shared_ptr<FoldingPlatformDelegateForTest> platform_delegate_;
  Platform platform_;
  options::InitializeOptions options_;
  std::shared_ptr<ManualTaskExecutor> executor_ = std::make_shared<ManualTaskExecutor>();
  ExecutionContextPool pool_;
  EmptyCacheDelegate store_delegate_;
  std::unique_ptr<SqliteLocalStore> data_source_;
  std::unique_ptr<LocalStore> local_store_;
  FakeCloudDataSource fake_;
  std::unique_ptr<CloudStore> cloud_store_;
};

}  // namespace testing_support
}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_CLOUD_TASK_FIXTURE_FOR_TEST_H_
