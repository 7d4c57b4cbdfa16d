// Local creates through the commit path, beside storing the same items directly, in one run:
//  - BM_DirectPersist: 1000 file items stored by the sync-side store in one transaction;
//  - BM_CommitTasks: 1000 creates of the same files, each a commit task that validates the
//    request, gives the item its ids and local title, stores it, queues its upload and saves the
//    operation queue in its own transaction, one after another as the engine runs them (the
//    content cache stores nothing: a create only names its entry).
// The ratio of the two is the cost of a local create over a bare write of its item.
//
// Both run on one thread over a manual executor with a real item store on a temporary file.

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
#include "client/sync/commit_task.h"
#include "client/sync/local_store.h"
#include "client/sync/sync_engine_task_factory.h"
#include "client/sync/task_context.h"

namespace ombrel {
namespace sync {
namespace {

constexpr int kCreates = 1000;
constexpr int64_t kFolderStableId = 1;

void Check(bool condition) {
  if (!condition) std::abort();
}

// A fresh store holding one folder, the parent of every create.
class CommitBench {
 public:
  CommitBench() {
    Check(sql::InitializeSqliteOnce() == plenko::ds::SUCCESS);
    options_.set_schema_group(options::FS);
    platform_.delegate = std::make_shared<FoldingPlatformDelegateForTest>(true);
    data_source_ = CreateSqliteLocalStore(dir_.Join("items.db"), nullptr, nullptr, nullptr);
    plenko::ds::Status status = plenko::ds::UNKNOWN_STATUS;
    data_source_->Initialize(options_, {plenko::ds::Field::PRIMARY_SYNC_PARENT},
                             LocalDataSource::UsageType(3), nullptr, &platform_, nullptr,
                             [&status](plenko::ds::Status s) { status = s; });
    Check(status == plenko::ds::SUCCESS);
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

  ~CommitBench() {
    store_.reset();
    executor_.RunUntilIdle();
    data_source_->Shutdown();
  }

  void DirectPersist() {
    std::vector<plenko::ds::Item> items;
    items.reserve(kCreates);
    for (int i = 0; i < kCreates; ++i) {
      items.push_back(MakeFile("cloud-" + std::to_string(i), 100 + i, Title(i)));
    }
    std::optional<plenko::ds::Status> status;
    pool_.Run(OMBREL_FROM_HERE, [&](ExecutionContext* context) {
      std::unique_ptr<LocalStore::Transaction> transaction;
      plenko::ds::Status begun = CallSync(&LocalStore::BeginTransaction, store_.get(), context,
                                          &transaction, nullptr);
      Check(begun == plenko::ds::SUCCESS);
      LocalStore::ItemList list;
      for (const auto& item : items) list.push_back(std::make_unique<plenko::ds::Item>(item));
      std::vector<plenko::ds::Status> statuses;
      plenko::ds::Status stored = store_->PersistItemsSync(std::move(list), TitleOptions(),
                                                           OMBREL_FROM_HERE, context, &statuses);
      Check(stored == plenko::ds::SUCCESS);
      status = transaction->Commit(context);
    });
    executor_.RunUntilIdle();
    Check(status == plenko::ds::SUCCESS);
  }

  void CommitTasks() {
    for (int i = 0; i < kCreates; ++i) {
      auto request = std::make_unique<MutateItemRequest>();
      request->set_type(MutateItemRequest::CREATE_ITEM);
      request->set_title(Title(i));
      request->set_mime_type("text/plain");
      request->add_parent_stable_id(kFolderStableId);
      std::unique_ptr<SyncEngineTask> task =
          CreateCommitTaskImpl(SyncEngineTask::TypeId("CommitTask"), &context_, nullptr,
                               std::move(request), CommitOptions());
      std::optional<plenko::ds::Status> status;
      task->Run([&status](SyncEngineTask::Result result) { status = result.status; });
      executor_.RunUntilIdle();
      Check(status == plenko::ds::SUCCESS);
    }
  }

 private:
  static std::string Title(int i) { return "File " + std::to_string(i) + ".txt"; }

  static LocalStore::PersistOptions TitleOptions() {
    LocalStore::PersistOptions options;
    options.generate_local_title = true;
    return options;
  }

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

  void Persist(const std::vector<plenko::ds::Item>& items) {
    LocalStore::ItemList list;
    for (const auto& item : items) list.push_back(std::make_unique<plenko::ds::Item>(item));
    std::optional<plenko::ds::Status> status;
    store_->PersistItems(std::move(list), TitleOptions(), OMBREL_FROM_HERE,
                         [&status](plenko::ds::Status s, std::vector<LocalStore::ChangedItem>) {
                           status = s;
                         });
    executor_.RunUntilIdle();
    Check(status == plenko::ds::SUCCESS);
  }

  TempDirForTest dir_;
  ManualTaskExecutor executor_;
  ExecutionContextPool pool_;
  options::InitializeOptions options_;
  Platform platform_;
  std::unique_ptr<LocalDataSource> data_source_;
  std::unique_ptr<LocalStore> store_;
  // Creates only name their content entries; no bytes are written.
  std::shared_ptr<ContentCache> content_cache_ = CreateNullContentCache();
  TaskContext context_;
};

void BM_DirectPersist(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto bench = std::make_unique<CommitBench>();
    state.ResumeTiming();
    bench->DirectPersist();
    state.PauseTiming();
    bench.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kCreates);
}
BENCHMARK(BM_DirectPersist)->Unit(benchmark::kMillisecond);

void BM_CommitTasks(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto bench = std::make_unique<CommitBench>();
    state.ResumeTiming();
    bench->CommitTasks();
    state.PauseTiming();
    bench.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kCreates);
}
BENCHMARK(BM_CommitTasks)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sync
}  // namespace ombrel

BENCHMARK_MAIN();
