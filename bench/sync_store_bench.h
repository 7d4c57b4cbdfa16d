// A fresh sync-side local store over a real item store on a temporary file, run on one thread by a
// manual executor, holding one folder ("cloud-folder", stable id 1): the common ground of the
// benchmarks of local commits and cloud merges. `Persist` stores items in one transaction, the
// baseline those benchmarks compare against.

#ifndef BENCH_SYNC_STORE_BENCH_H_
#define BENCH_SYNC_STORE_BENCH_H_

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "benchmark/benchmark.h"
#include "client/base/execution_context.h"
#include "client/base/execution_context_util.h"
#include "client/base/manual_task_executor_for_test.h"
#include "client/base/temp_dir_for_test.h"
#include "client/common/item_util.h"
#include "client/common/null_content_cache.h"
#include "client/common/platform.h"
#include "client/common/platform_delegate_for_test.h"
#include "client/common/sqlite_api.h"
#include "client/common/sqlite_local_store.h"
#include "client/proto/options.pb.h"
#include "client/sync/local_store.h"
#include "client/sync/task_context.h"

namespace ombrel {
namespace sync {

inline void BenchCheck(bool condition) {
  if (!condition) std::abort();
}

class SyncStoreBench {
 public:
  static constexpr int64_t kFolderStableId = 1;

  SyncStoreBench() {
    BenchCheck(sql::InitializeSqliteOnce() == plenko::ds::SUCCESS);
    options_.set_schema_group(options::FS);
    platform_.delegate = std::make_shared<FoldingPlatformDelegateForTest>(true);
    data_source_ = CreateSqliteLocalStore(dir_.Join("items.db"), nullptr, nullptr, nullptr);
    plenko::ds::Status status = plenko::ds::UNKNOWN_STATUS;
    data_source_->Initialize(options_, {plenko::ds::Field::PRIMARY_SYNC_PARENT},
                             LocalDataSource::UsageType(3), nullptr, &platform_, nullptr,
                             [&status](plenko::ds::Status s) { status = s; });
    BenchCheck(status == plenko::ds::SUCCESS);
    store_ = std::make_unique<LocalStore>(&platform_, &executor_, data_source_.get(), nullptr,
                                          nullptr);
    store_->Initialize(options_, [](const plenko::ds::Item&, bool) {});
    plenko::ds::Item folder = MakeFile("cloud-folder", kFolderStableId, "Folder");
    folder.set_mime_type(kFolderMimeType);
    folder.clear_parent();
    folder.clear_parent_stable_id();
    Persist({folder});
    context_.local_store = store_.get();
    context_.content_cache = content_cache_.get();
    context_.pool = &pool_;
    context_.platform = &platform_;
    context_.options = options_;
  }

  ~SyncStoreBench() {
    store_.reset();
    executor_.RunUntilIdle();
    data_source_->Shutdown();
  }

  // A text file in the folder.
  static plenko::ds::Item MakeFile(const std::string& id, int64_t stable_id,
                                   const std::string& title) {
    plenko::ds::Item item;
    item.set_id(id);
    item.set_stable_id(stable_id);
    item.set_title(title);
    item.set_mime_type("text/plain");
    item.add_parent("cloud-folder");
    item.add_parent_stable_id(kFolderStableId);
    return item;
  }

  // Stores the items, with local titles, in one transaction.
  void Persist(const std::vector<plenko::ds::Item>& items) {
    std::optional<plenko::ds::Status> status;
    pool_.Run(OMBREL_FROM_HERE, [&](ExecutionContext* context) {
      std::unique_ptr<LocalStore::Transaction> transaction;
      BenchCheck(CallSync(&LocalStore::BeginTransaction, store_.get(), context, &transaction,
                          nullptr) == plenko::ds::SUCCESS);
      LocalStore::ItemList list;
      for (const auto& item : items) list.push_back(std::make_unique<plenko::ds::Item>(item));
      LocalStore::PersistOptions options;
      options.generate_local_title = true;
      std::vector<plenko::ds::Status> statuses;
      BenchCheck(store_->PersistItemsSync(std::move(list), options, OMBREL_FROM_HERE, context,
                                          &statuses) == plenko::ds::SUCCESS);
      status = transaction->Commit(context);
    });
    executor_.RunUntilIdle();
    BenchCheck(status == plenko::ds::SUCCESS);
  }

  ManualTaskExecutor& executor() { return executor_; }
  TaskContext* context() { return &context_; }

 private:
  TempDirForTest dir_;
  ManualTaskExecutor executor_;
  ExecutionContextPool pool_;
  options::InitializeOptions options_;
  Platform platform_;
  std::unique_ptr<LocalDataSource> data_source_;
  std::unique_ptr<LocalStore> store_;
  // Nothing here writes content: a create only names its entry.
  std::shared_ptr<ContentCache> content_cache_ = CreateNullContentCache();
  TaskContext context_;
};

// Runs `setup` on a fresh store each iteration, then `body` with the store and what `setup` made
// (a unique_ptr, destroyed before the store), timing only the body; `items` per iteration.
template <typename Setup, typename Body>
void RunOnFreshStoresWith(benchmark::State& state, int64_t items, Setup setup, Body body) {
  for (auto _ : state) {
    state.PauseTiming();
    auto bench = std::make_unique<SyncStoreBench>();
    auto prepared = setup(bench.get());
    state.ResumeTiming();
    body(bench.get(), prepared.get());
    state.PauseTiming();
    prepared.reset();
    bench.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * items);
}

// Runs `body` on a fresh store each iteration, timing only the body; `items` per iteration.
template <typename Body>
void RunOnFreshStores(benchmark::State& state, int64_t items, Body body) {
  RunOnFreshStoresWith(
      state, items, [](SyncStoreBench*) { return std::unique_ptr<int>(); },
      [&body](SyncStoreBench* bench, int*) { body(bench); });
}

}  // namespace sync
}  // namespace ombrel

#endif  // BENCH_SYNC_STORE_BENCH_H_
