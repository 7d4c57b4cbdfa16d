// The item store's hot paths on a database that already holds a large account (100k items in
// the FS layout), each beside its baseline in the same run:
// - persisting 10k items (one parent, a title, three properties) in one transaction through
//   PersistItem, against the same rows written with statements prepared once by hand;
// - listing a folder of 10k children, looking one child up by local title, and reading one item
//   by stable id;
// - a late page of a paged query over the whole corpus against its first page;
// - the local counter's fast path.
//
// The ratio PersistItems / HandWrittenInserts (items per second) is the figure to watch.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "absl/strings/str_cat.h"
#include "bench/corpus_item.h"
#include "client/common/item_util.h"
#include "client/common/local_data_source.h"
#include "client/common/platform.h"
#include "client/common/platform_delegate_for_test.h"
#include "client/common/sqlite_local_store.h"
#include "client/common/sqlite_schema_migration.h"
#include "dataservice/proto/item.pb.h"

namespace ombrel {
namespace {

using plenko::ds::Item;
using plenko::ds::Status;

constexpr int64_t kCorpusSize = 100000;
constexpr int64_t kBatchSize = 10000;
constexpr int64_t kRootStableId = 101;
// The folder whose children the listing reads: the first kBatchSize corpus items.
constexpr int64_t kBigFolderStableId = 102;

Item MakeItem(int64_t stable_id, int64_t parent_stable_id) {
  Item item = MakeCorpusItem(stable_id, parent_stable_id, "text/plain");
  item.set_modified_date_millis(1700000000000 + stable_id);
  item.set_file_size(stable_id * 13);
  SetBoolLocalOnlyProperty("pinned", stable_id % 2 == 0, &item);
  SetInt64LocalOnlyProperty("local-content-size", stable_id * 13, &item);
  return item;
}

// The corpus directory, removed when the program ends (the corpus takes 100+ MB).
std::string& CorpusDir() {
  static std::string* dir = new std::string();
  return *dir;
}

void RemoveCorpusDir() {
  std::error_code ignored;
  if (!CorpusDir().empty()) std::filesystem::remove_all(CorpusDir(), ignored);
}

// One store on one file for the whole run, holding the corpus.
class Corpus {
 public:
  static Corpus& Get() {
    static Corpus* corpus = new Corpus();
    return *corpus;
  }

  SqliteLocalStore* store() { return store_.get(); }
  const options::InitializeOptions& options() const { return options_; }
  std::string db_path() const { return dir_ + "/items.db"; }
  // kBatchSize new items under the root; each batch takes stable ids not used yet.
  std::vector<Item> MakeBatch() {
    std::vector<Item> items;
    items.reserve(kBatchSize);
    for (int64_t i = 0; i < kBatchSize; ++i) {
      items.push_back(MakeItem(next_stable_id_++, kRootStableId));
    }
    return items;
  }

 private:
  Corpus() {
    dir_ = (std::filesystem::temp_directory_path() / absl::StrCat("plenko_store_bench_", getpid()))
               .string();
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    CorpusDir() = dir_;
    std::atexit(RemoveCorpusDir);
    platform_.delegate = std::make_shared<FoldingPlatformDelegateForTest>(/*case_sensitive=*/true);
    options_.set_schema_group(options::FS);
    options_.mutable_testing_options()->set_skip_parent_stable_id_validation(true);
    store_ = CreateSqliteLocalStore(db_path(), nullptr, nullptr, nullptr);
    Status status = plenko::ds::UNKNOWN_STATUS;
    store_->Initialize(options_, {}, LocalDataSource::UsageType(3), nullptr, &platform_, nullptr,
                       [&](Status s) { status = s; });
    CheckOk(status);
    Persist(MakeItem(kRootStableId, kRootStableId));
    Persist(MakeItem(kBigFolderStableId, kRootStableId));
    int64_t id = 0;
    store_->BeginTransaction([&](Status s, int64_t i) {
      CheckOk(s);
      id = i;
    });
    for (int64_t i = 0; i < kCorpusSize; ++i) {
      const int64_t stable_id = 1000 + i;
      Persist(MakeItem(stable_id, i < kBatchSize ? kBigFolderStableId : kRootStableId));
    }
    store_->CommitTransaction(id, [](Status s) { CheckOk(s); });
    next_stable_id_ = 1000 + kCorpusSize;
  }

  void Persist(Item item) { CheckOk(store_->PersistItem(&item, {true, true, true, true})); }

  std::string dir_;
  Platform platform_;
  options::InitializeOptions options_;
  std::unique_ptr<SqliteLocalStore> store_;
  int64_t next_stable_id_ = 0;
};

void BM_PersistItems(benchmark::State& state) {
  Corpus& corpus = Corpus::Get();
  SqliteLocalStore* store = corpus.store();
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Item> items = corpus.MakeBatch();
    state.ResumeTiming();
    int64_t id = 0;
    store->BeginTransaction([&](Status s, int64_t i) {
      CheckOk(s);
      id = i;
    });
    for (Item& item : items) CheckOk(store->PersistItem(&item, {true, true, true, true}));
    store->CommitTransaction(id, [](Status s) { CheckOk(s); });
  }
  state.SetItemsProcessed(state.iterations() * kBatchSize);
}
BENCHMARK(BM_PersistItems)->Unit(benchmark::kMillisecond)->Iterations(3);

// The floor: the same rows (mapping, item, parent, three properties) through statements prepared
// once, on a connection of its own to the same file.
void BM_HandWrittenInserts(benchmark::State& state) {
  Corpus& corpus = Corpus::Get();
  sql::Database conn(corpus.db_path(), sql::Database::Options(), nullptr, nullptr, nullptr);
  CheckOk(conn.Initialize(nullptr).status());
  FoldingPlatformDelegateForTest hasher(/*case_sensitive=*/true);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Item> items = corpus.MakeBatch();
    state.ResumeTiming();
    sql::Transaction txn = conn.StartTransaction();
    sqlite3* h = conn.handle();
    sqlite3_stmt* mapping = nullptr;
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* parent = nullptr;
    sqlite3_stmt* property = nullptr;
    sqlite3_prepare_v2(h, "INSERT OR REPLACE INTO stable_ids (stable_id, cloud_id) VALUES (?,?)",
                       -1, &mapping, nullptr);
    sqlite3_prepare_v2(h, GetInsertItemSql(corpus.options()).c_str(), -1, &insert, nullptr);
    sqlite3_prepare_v2(h,
                       "INSERT OR REPLACE INTO stable_parents (item_stable_id, parent_stable_id, "
                       "local_title_hash) VALUES (?,?,?)",
                       -1, &parent, nullptr);
    sqlite3_prepare_v2(h,
                       "INSERT OR REPLACE INTO item_properties (item_stable_id, key, value, "
                       "value_type) VALUES (?,?,?,?)",
                       -1, &property, nullptr);
    for (const Item& item : items) {
      sqlite3_bind_int64(mapping, 1, item.stable_id());
      sqlite3_bind_text(mapping, 2, item.id().c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(mapping);
      sqlite3_reset(mapping);
      const std::string proto = item.SerializePartialAsString();
      auto named = [insert](const char* name) { return sqlite3_bind_parameter_index(insert, name); };
      sqlite3_bind_text(insert, named(":id"), item.id().c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert, named(":stable_id"), item.stable_id());
      sqlite3_bind_blob(insert, named(":proto"), proto.data(), proto.size(), SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, named(":trashed"), 0);
      sqlite3_bind_int(insert, named(":is_owner"), 0);
      sqlite3_bind_text(insert, named(":mime_type"), item.mime_type().c_str(), -1,
                        SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, named(":is_folder"), 0);
      sqlite3_bind_int64(insert, named(":modified_date"), item.modified_date_millis());
      sqlite3_bind_int(insert, named(":shared_with_me_date"), 0);
      sqlite3_bind_int64(insert, named(":viewed_by_me_date"), 0);
      sqlite3_bind_int64(insert, named(":file_size"), item.file_size());
      sqlite3_bind_int(insert, named(":is_tombstone"), 0);
      sqlite3_bind_text(insert, named(":local_title"), item.title().c_str(), -1,
                        SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, named(":subscribed"), 0);
      sqlite3_step(insert);
      sqlite3_reset(insert);
      sqlite3_bind_int64(parent, 1, item.stable_id());
      sqlite3_bind_int64(parent, 2, item.parent_stable_id(0));
      sqlite3_bind_int64(parent, 3, hasher.HashLocalTitle(item.title()));
      sqlite3_step(parent);
      sqlite3_reset(parent);
      for (const plenko::ds::LocalOnlyProperty& p : item.property()) {
        sqlite3_bind_int64(property, 1, item.stable_id());
        sqlite3_bind_text(property, 2, p.key().c_str(), -1, SQLITE_TRANSIENT);
        if (p.has_string_value()) {
          sqlite3_bind_text(property, 3, p.string_value().c_str(), -1, SQLITE_TRANSIENT);
          sqlite3_bind_int(property, 4, 3);
        } else if (p.has_bool_value()) {
          sqlite3_bind_int(property, 3, p.bool_value());
          sqlite3_bind_int(property, 4, 1);
        } else {
          sqlite3_bind_int64(property, 3, p.int64_value());
          sqlite3_bind_int(property, 4, 2);
        }
        sqlite3_step(property);
        sqlite3_reset(property);
      }
    }
    for (sqlite3_stmt* s : {mapping, insert, parent, property}) sqlite3_finalize(s);
    if (!txn.Commit()) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * kBatchSize);
}
BENCHMARK(BM_HandWrittenInserts)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ListFolderOf10kChildren(benchmark::State& state) {
  SqliteLocalStore* store = Corpus::Get().store();
  for (auto _ : state) {
    size_t count = 0;
    store->GetChildren(kBigFolderStableId, [&](Status s, std::vector<Item> children) {
      CheckOk(s);
      count = children.size();
    });
    if (count != static_cast<size_t>(kBatchSize)) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * kBatchSize);
}
BENCHMARK(BM_ListFolderOf10kChildren)->Unit(benchmark::kMillisecond);

void BM_GetItemByStableId(benchmark::State& state) {
  SqliteLocalStore* store = Corpus::Get().store();
  int64_t i = 0;
  Item item;
  for (auto _ : state) {
    CheckOk(store->GetItemByStableId(1000 + (i++ * 7919) % kCorpusSize, &item));
  }
}
BENCHMARK(BM_GetItemByStableId);

void BM_StableIdByCloudId(benchmark::State& state) {
  SqliteLocalStore* store = Corpus::Get().store();
  int64_t i = 0;
  int64_t stable_id = 0;
  for (auto _ : state) {
    CheckOk(store->GetStableId(absl::StrCat("cloud", 1000 + (i++ * 7919) % kCorpusSize),
                             &stable_id));
  }
}
BENCHMARK(BM_StableIdByCloudId);

// One page of 500 items of the whole corpus in title order, folders first: the first page against
// page `state.range(0)`, reached through the token of the page before it (walked outside the
// timing). Keyset paging resumes after the previous page's last item, so a late page should cost
// about what the first one does.
void BM_PagedQueryPage(benchmark::State& state) {
  constexpr int32_t kPageSize = 500;
  SqliteLocalStore* store = Corpus::Get().store();
  store->SetCacheType(FULL, [](Status s) { CheckOk(s); });
  plenko::ds::ItemQueryWithOptions request;
  plenko::ds::SortSpec* sort = request.mutable_request()->mutable_sort();
  sort->set_type(plenko::ds::SortSpec::TITLE);
  sort->set_direction(plenko::ds::SortSpec::ASCENDING);
  sort->set_folders_first(true);
  LocalQueryOptions options;
  options.page_size = kPageSize;
  options.use_id_sort = true;
  auto run = [&](const std::string& token) {
    request.set_continuation_token(token);
    std::unique_ptr<plenko::ds::ItemQueryResponse> page;
    store->PagedQuery(options, request,
                      [&](std::unique_ptr<plenko::ds::ItemQueryResponse> r) { page = std::move(r); });
    if (page->status() != plenko::ds::SUCCESS || page->item_size() != kPageSize) std::abort();
    return page->continuation_token();
  };
  std::string token;
  for (int64_t page = 1; page < state.range(0); ++page) token = run(token);
  for (auto _ : state) benchmark::DoNotOptimize(run(token));
  state.SetItemsProcessed(state.iterations() * kPageSize);
}
BENCHMARK(BM_PagedQueryPage)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond);

// The file system's lookup of one child by local title among 10k siblings: selected by the title's
// hash, then compared.
void BM_ChildByLocalTitle(benchmark::State& state) {
  SqliteLocalStore* store = Corpus::Get().store();
  int64_t i = 0;
  Item item;
  for (auto _ : state) {
    const int64_t stable_id = 1000 + (i++ * 7919) % kBatchSize;
    CheckOk(store->GetItemByParentStableIdAndLocalTitle(
        kBigFolderStableId, absl::StrCat("file ", stable_id, ".txt"), &item));
  }
}
BENCHMARK(BM_ChildByLocalTitle);

void BM_CounterIncrement(benchmark::State& state) {
  SqliteLocalStore* store = Corpus::Get().store();
  for (auto _ : state) {
    store->IncrementLocalCounter(1, [](Status s, int64_t) { CheckOk(s); });
  }
}
BENCHMARK(BM_CounterIncrement);

}  // namespace
}  // namespace ombrel

BENCHMARK_MAIN();
