// The cloud side of the sync benchmarks: the scripted fake cloud behind the real sync-side cloud
// store, on the executor and pool of a SyncStoreBench (sync_store_bench.h), with the options the
// benchmark chooses.

#ifndef BENCH_SYNC_CLOUD_BENCH_H_
#define BENCH_SYNC_CLOUD_BENCH_H_

#include <memory>

#include "bench/sync_store_bench.h"
#include "client/base/task_executor.h"
#include "client/proto/options.pb.h"
#include "client/sync/cloud_store.h"
#include "testing/fake_cloud/fake_cloud_data_source.h"

namespace ombrel {
namespace sync {

class SyncCloudBench {
 public:
  // `bench` must outlive this.
  SyncCloudBench(SyncStoreBench* bench, const options::InitializeOptions& options) {
    CreateCloudStore(&store_, &cloud_, bench->context()->pool, nullptr, bench->executor().clock());
    plenko::ds::Status status = plenko::ds::UNKNOWN_STATUS;
    store_->Initialize(options, {}, false, nullptr, nullptr, nullptr,
                       std::shared_ptr<TaskExecutor>(&bench->executor(), [](TaskExecutor*) {}),
                       nullptr, [&status](plenko::ds::Status s) { status = s; });
    BenchCheck(status == plenko::ds::SUCCESS);
  }

  FakeCloudDataSource& cloud() { return cloud_; }
  CloudStore* store() { return store_.get(); }

 private:
  FakeCloudDataSource cloud_;
  std::unique_ptr<CloudStore> store_;
};

}  // namespace sync
}  // namespace ombrel

#endif  // BENCH_SYNC_CLOUD_BENCH_H_
