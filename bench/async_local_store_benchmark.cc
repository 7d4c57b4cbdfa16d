// The asynchronous local store's file-system paths, each beside its baseline in the same run, on
// a database of 20k items (one folder of 1000 children, one of 200):
// - a point lookup answered from the query-result cache, and one that misses it and reads the
//   point-lookup clone, against the same lookup on a bare SQLite store (a clone of the same
//   account) on one thread;
// - listings answered by the query thread while the main store thread keeps committing, against
//   the same listings on the bare SQLite store.
//
// The figures to watch: CachedLookup and UncachedLookup against DirectLookup (time per lookup),
// and ListingsWhileCommitting against DirectListings (listings per second).

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "bench/corpus_item.h"
#include "client/base/execution_context.h"
#include "client/base/location.h"
#include "client/base/task_executor.h"
#include "client/common/async_local_store.h"
#include "client/common/item_util.h"
#include "client/common/platform.h"
#include "client/common/platform_delegate_for_test.h"
#include "client/common/sqlite_local_store.h"
#include "dataservice/proto/item.pb.h"

namespace ombrel {
namespace {

using plenko::ds::Item;
using plenko::ds::Status;
using FsItems = std::shared_ptr<const std::vector<Item>>;

constexpr int64_t kCorpusSize = 20000;
constexpr int64_t kRootStableId = 101;
constexpr int64_t kBigFolder = 102;    // the first 1000 corpus items
constexpr int64_t kSmallFolder = 103;  // the next 200
constexpr int64_t kFirstItem = 1000;

class NoDelegate : public LocalDataSourceDelegate {
 public:
  void GetMaxContentCacheId(const std::function<void(Status, int64_t)>& callback) override {
    callback(plenko::ds::SUCCESS, 0);
  }
};

Item MakeItem(int64_t stable_id, int64_t parent_stable_id) {
  return MakeCorpusItem(stable_id, parent_stable_id,
                        stable_id < kFirstItem ? kFolderMimeType : "text/plain");
}

// The owning thread's executor: tasks run when the benchmark thread waits for an answer.
class OwnerExecutor : public TaskExecutor {
 public:
  void PostDelayedTask(absl::Duration, const Location&, std::function<void()> task) override {
    absl::MutexLock lock(&mu_);
    queue_.push_back(std::move(task));
  }

  void RunUntil(const std::function<bool()>& done) {
    while (!done()) {
      std::function<void()> task;
      {
        absl::MutexLock lock(&mu_);
        mu_.Await(absl::Condition(this, &OwnerExecutor::HasWork));
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      task();
    }
  }

 private:
  bool HasWork() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) { return !queue_.empty(); }

  absl::Mutex mu_;
  std::deque<std::function<void()>> queue_ ABSL_GUARDED_BY(mu_);
};

plenko::ds::PlenkoFSQuery Lookup(int64_t stable_id) {
  plenko::ds::PlenkoFSQuery query;
  query.set_item_stable_id(stable_id);
  return query;
}

plenko::ds::PlenkoFSQuery Listing(int64_t parent) {
  plenko::ds::PlenkoFSQuery query;
  query.set_parent_stable_id(parent);
  return query;
}

// One database for the whole run, an asynchronous store over it, and a bare clone beside it.
class Fixture {
 public:
  static Fixture& Get() {
    static Fixture* fixture = new Fixture();
    return *fixture;
  }

  AsyncLocalStore* async_store() { return async_.get(); }
  LocalDataSource* direct_store() { return direct_.get(); }
  OwnerExecutor& owner() { return owner_; }

  // Starts a transaction that rewrites 20 items on the main store thread and commits; calls
  // `done` on the owning thread when it has committed.
  void CommitBatch(std::function<void()> done) {
    async_->BeginTransaction([this, done = std::move(done)](Status status, int64_t id) {
      CheckOk(status);
      async_->ScheduleWork(
          [this] {
            for (int i = 0; i < 20; ++i) {
              Item item = MakeItem(kFirstItem + 5000 + (next_rewrite_++ % 1000), kRootStableId);
              CheckOk(async_->PersistItem(&item, {false, false, false, false}));
            }
          },
          OMBREL_FROM_HERE);
      async_->CommitTransaction(id, [done](Status s) {
        CheckOk(s);
        done();
      });
    });
  }

 private:
  Fixture() {
    dir_ = (std::filesystem::temp_directory_path() / absl::StrCat("plenko_async_bench_", getpid()))
               .string();
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    platform_.delegate = std::make_shared<FoldingPlatformDelegateForTest>(/*case_sensitive=*/true);
    options_.set_schema_group(options::FS);
    options_.mutable_testing_options()->set_skip_parent_stable_id_validation(true);
    const std::string path = dir_ + "/items.db";
    WriteCorpus(path);

    inner_ = CreateSqliteLocalStore(path, nullptr, nullptr, nullptr);
    // Cloned before the inner store opens (a rule of the SQLite store) and opened after it, like
    // the clones of the asynchronous store, so that both read the same prepared database.
    direct_ = inner_->Clone();
    Status status = plenko::ds::UNKNOWN_STATUS;
    async_ = CreateAsyncLocalStore(&owner_, inner_.get(), nullptr, &pool_, nullptr, false);
    bool done = false;
    async_->Initialize(options_, {}, LocalDataSource::UsageType(3), &delegate_, &platform_,
                       nullptr, [&](Status s) {
                         status = s;
                         done = true;
                       });
    owner_.RunUntil([&] { return done; });
    CheckOk(status);
    direct_->Initialize(options_, {}, LocalDataSource::kQueryDatabase, &delegate_, &platform_,
                        nullptr, [&](Status s) { status = s; });
    CheckOk(status);
  }

  void WriteCorpus(const std::string& path) {
    auto writer = CreateSqliteLocalStore(path, nullptr, nullptr, nullptr);
    Status status = plenko::ds::UNKNOWN_STATUS;
    writer->Initialize(options_, {}, LocalDataSource::UsageType(3), &delegate_, &platform_,
                       nullptr, [&](Status s) { status = s; });
    CheckOk(status);
    int64_t id = 0;
    writer->BeginTransaction([&](Status s, int64_t i) {
      CheckOk(s);
      id = i;
    });
    for (int64_t folder : {kRootStableId, kBigFolder, kSmallFolder}) {
      Item item = MakeItem(folder, kRootStableId);
      CheckOk(writer->PersistItem(&item, {true, true, true, true}));
    }
    for (int64_t i = 0; i < kCorpusSize; ++i) {
      const int64_t parent = i < 1000 ? kBigFolder : i < 1200 ? kSmallFolder : kRootStableId;
      Item item = MakeItem(kFirstItem + i, parent);
      CheckOk(writer->PersistItem(&item, {true, true, true, true}));
    }
    writer->CommitTransaction(id, [](Status s) { CheckOk(s); });
    writer->Shutdown();
  }

  std::string dir_;
  Platform platform_;
  NoDelegate delegate_;
  options::InitializeOptions options_;
  OwnerExecutor owner_;
  ExecutionContextPool pool_;
  std::unique_ptr<SqliteLocalStore> inner_;
  std::unique_ptr<LocalDataSource> direct_;
  std::unique_ptr<AsyncLocalStore> async_;
  int64_t next_rewrite_ = 0;
};

// Cycles through more ids than the cache holds, so that every lookup is a miss.
int64_t NextId(int64_t* i) { return kFirstItem + 2000 + ((*i)++ % 5000); }

// Runs one query per iteration on `store`, each made by `next`; every answer must succeed.
template <typename Store, typename NextQuery>
void RunQueries(benchmark::State& state, Store* store, NextQuery next) {
  for (auto _ : state) {
    store->RunLocalFSQuery(next(), [](Status status, FsItems items) {
      CheckOk(status);
      benchmark::DoNotOptimize(items);
    });
  }
}

void BM_DirectLookup(benchmark::State& state) {
  int64_t i = 0;
  RunQueries(state, Fixture::Get().direct_store(), [&] { return Lookup(NextId(&i)); });
}
BENCHMARK(BM_DirectLookup);

void BM_UncachedLookup(benchmark::State& state) {
  int64_t i = 0;
  RunQueries(state, Fixture::Get().async_store(), [&] { return Lookup(NextId(&i)); });
}
BENCHMARK(BM_UncachedLookup);

void BM_CachedLookup(benchmark::State& state) {
  const plenko::ds::PlenkoFSQuery query = Lookup(kFirstItem + 42);
  RunQueries(state, Fixture::Get().async_store(),
             [&]() -> const plenko::ds::PlenkoFSQuery& { return query; });
}
BENCHMARK(BM_CachedLookup);

// The two folders alternate, so that no listing is answered from the one-entry listing cache.
void BM_DirectListings(benchmark::State& state) {
  LocalDataSource* store = Fixture::Get().direct_store();
  int64_t n = 0;
  for (auto _ : state) {
    store->RunLocalFSQuery(Listing(n++ % 2 == 0 ? kBigFolder : kSmallFolder),
                           [](Status status, FsItems items) {
                             CheckOk(status);
                             benchmark::DoNotOptimize(items);
                           });
  }
  state.counters["listings_per_second"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DirectListings)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ListingsWhileCommitting(benchmark::State& state) {
  Fixture& fixture = Fixture::Get();
  AsyncLocalStore* store = fixture.async_store();
  int64_t n = 0;
  int64_t commits = 0;
  bool committing = false;
  for (auto _ : state) {
    if (!committing) {
      committing = true;
      fixture.CommitBatch([&] {
        committing = false;
        ++commits;
      });
    }
    bool answered = false;
    store->RunLocalFSQuery(Listing(n++ % 2 == 0 ? kBigFolder : kSmallFolder),
                           [&](Status status, FsItems items) {
                             CheckOk(status);
                             benchmark::DoNotOptimize(items);
                             answered = true;
                           });
    fixture.owner().RunUntil([&] { return answered; });
  }
  fixture.owner().RunUntil([&] { return !committing; });
  state.counters["listings_per_second"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
  state.counters["commits"] = static_cast<double>(commits);
}
BENCHMARK(BM_ListingsWhileCommitting)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace ombrel

BENCHMARK_MAIN();
