#include "client/common/async_local_store.h"

#include <atomic>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "client/base/current_thread.h"
#include "client/base/execution_context.h"
#include "client/base/task_executor.h"
#include "client/base/thread.h"
#include "client/base/temp_dir_for_test.h"
#include "client/base/test_waiting_for_test.h"
#include "client/common/item_util.h"
#include "client/common/platform.h"
#include "client/common/platform_delegate_for_test.h"
#include "client/common/sqlite_local_store.h"
#include "gmock/gmock.h"
#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

using plenko::ds::Item;
using plenko::ds::PlenkoFSQuery;
using plenko::ds::Status;
using ::testing::Contains;
using ::testing::ElementsAre;
using FsItems = std::shared_ptr<const std::vector<Item>>;

constexpr int64_t kFolder = 5000;

// The owning thread's executor: tasks queue here and run only inside RunUntil, on the test's
// thread. Remembers which thread posted each task, so that tests can tell where a reply came from.
class OwnerExecutor : public TaskExecutor {
 public:
  void PostDelayedTask(absl::Duration, const Location&, std::function<void()> task) override {
    absl::MutexLock lock(&mu_);
    queue_.push_back(std::move(task));
    posters_.push_back(GetCurrentThreadName());
  }

  // Runs queued tasks until `done` holds; false when `timeout` passes first.
  bool RunUntil(const std::function<bool()>& done, absl::Duration timeout = absl::Seconds(30)) {
    const absl::Time deadline = absl::Now() + timeout;
    while (!done()) {
      std::function<void()> task;
      {
        absl::MutexLock lock(&mu_);
        if (!mu_.AwaitWithDeadline(absl::Condition(this, &OwnerExecutor::HasWork), deadline)) {
          return false;
        }
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      task();
    }
    return true;
  }

  // Runs what is queued now and whatever those tasks queue, until nothing is left.
  void RunPending() {
    while (true) {
      std::function<void()> task;
      {
        absl::MutexLock lock(&mu_);
        if (queue_.empty()) return;
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      task();
    }
  }

  std::vector<std::string> TakePosters() {
    absl::MutexLock lock(&mu_);
    return std::exchange(posters_, {});
  }

 private:
  bool HasWork() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) { return !queue_.empty(); }

  absl::Mutex mu_;
  std::deque<std::function<void()>> queue_ ABSL_GUARDED_BY(mu_);
  std::vector<std::string> posters_ ABSL_GUARDED_BY(mu_);
};

class RecordingStoreMetricsDelegate : public MetricsDelegate {
 public:
  void ReportFailedCheck(uint32_t code) override {
    absl::MutexLock lock(&mu_);
    codes_.push_back(code);
  }
  size_t count() {
    absl::MutexLock lock(&mu_);
    return codes_.size();
  }

 private:
  absl::Mutex mu_;
  std::vector<uint32_t> codes_ ABSL_GUARDED_BY(mu_);
};

class FakeDelegate : public LocalDataSourceDelegate {
 public:
  void GetMaxContentCacheId(const std::function<void(Status, int64_t)>& callback) override {
    callback(plenko::ds::SUCCESS, 77);
  }
};

Item MakeItem(int64_t stable_id, int64_t parent, const std::string& local_title) {
  Item item;
  item.set_id(absl::StrCat("cloud", stable_id));
  item.set_stable_id(stable_id);
  item.set_title(local_title);
  item.set_mime_type(parent == 0 ? kFolderMimeType : "text/plain");
  SetStringLocalOnlyProperty("local-title", local_title, &item);
  if (parent != 0) {
    item.add_parent(absl::StrCat("cloud", parent));
    item.add_parent_stable_id(parent);
  }
  return item;
}

PlenkoFSQuery Query(const std::string& text) {
  PlenkoFSQuery query;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &query)) << text;
  return query;
}

PlenkoFSQuery Lookup(int64_t stable_id) {
  PlenkoFSQuery query;
  query.set_item_stable_id(stable_id);
  return query;
}

PlenkoFSQuery TitleLookup(int64_t parent, const std::string& title) {
  PlenkoFSQuery query;
  query.set_parent_stable_id(parent);
  query.set_child_local_title(title);
  return query;
}

PlenkoFSQuery Listing(int64_t parent) {
  PlenkoFSQuery query;
  query.set_parent_stable_id(parent);
  return query;
}

std::vector<std::string> Ids(const FsItems& items) {
  std::vector<std::string> ids;
  if (items != nullptr) {
    for (const Item& item : *items) ids.push_back(item.id());
  }
  return ids;
}

// --- The query-result cache on its own ----------------------------------------------------------

class QueryResultCacheTest : public ::testing::Test {
 protected:
  QueryResultCacheTest() { platform_.delegate = std::make_shared<FoldingPlatformDelegateForTest>(); }

  static FsItems Items(std::vector<Item> items) {
    return std::make_shared<const std::vector<Item>>(std::move(items));
  }

  Platform platform_;
  RecordingStoreMetricsDelegate metrics_;
  QueryResultCache cache_{&platform_, &metrics_, false};
};

TEST_F(QueryResultCacheTest, KindsOfQueries) {
  struct Case {
    const char* text;
    bool point;
    bool title;
    bool children;
  };
  const Case cases[] = {
      {"item_stable_id: 1", true, false, false},
      {"parent_stable_id: 1 child_local_title: 'a'", true, true, false},
      {"child_local_title: 'shared store'", true, false, false},
      {"parent_stable_id: 1", false, false, true},
      {"parent_stable_id: 1 return_trashed_items: false", false, false, true},
      {"parent_stable_id: 1 return_trashed_items: true", false, false, false},
      {"parent_stable_id: 1 local_property { key: 'pinned' bool_value: true }", false, false,
       false},
      {"local_property { key: 'pinned' bool_value: true }", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const PlenkoFSQuery query = Query(c.text);
    EXPECT_EQ(QueryResultCache::IsPointLookup(query), c.point);
    EXPECT_EQ(QueryResultCache::IsTitleLookup(query), c.title);
    EXPECT_EQ(QueryResultCache::IsChildrenListing(query), c.children);
  }
}

TEST_F(QueryResultCacheTest, TablesKeepTheirCapacitiesAndRecency) {
  // Lookups: 16, the least recently used goes first.
  std::vector<FsItems> answers;
  for (int64_t id = 1; id <= 17; ++id) {
    answers.push_back(Items({MakeItem(id, kFolder, "x")}));
    cache_.Store(Lookup(id), plenko::ds::SUCCESS, answers.back());
    if (id == 16) {
      ASSERT_TRUE(cache_.Get(Lookup(1)).has_value());  // 1 becomes the most recent
    }
  }
  EXPECT_EQ(cache_.lookup_count(), QueryResultCache::kLookupCapacity);
  EXPECT_FALSE(cache_.Get(Lookup(2)).has_value());
  auto first = cache_.Get(Lookup(1));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->items, answers[0]);  // the very same vector

  // Listings: 1.
  cache_.Store(Listing(1), plenko::ds::SUCCESS, Items({}));
  cache_.Store(Listing(2), plenko::ds::SUCCESS, Items({}));
  EXPECT_FALSE(cache_.Get(Listing(1)).has_value());
  EXPECT_TRUE(cache_.Get(Listing(2)).has_value());

  // Unavailable lookups: 8, answered with an empty vector; listings are recorded, never answered.
  for (int64_t id = 100; id < 109; ++id) {
    cache_.Store(Lookup(id), plenko::ds::UNAVAILABLE_RESOURCE, Items({}));
  }
  EXPECT_EQ(cache_.unavailable_count(), QueryResultCache::kUnavailableCapacity);
  EXPECT_FALSE(cache_.Get(Lookup(100)).has_value());
  auto missing = cache_.Get(Lookup(108));
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->status, plenko::ds::UNAVAILABLE_RESOURCE);
  EXPECT_TRUE(missing->items->empty());
  cache_.Store(Listing(9), plenko::ds::UNAVAILABLE_RESOURCE, Items({}));
  EXPECT_FALSE(cache_.Get(Listing(9)).has_value());

  // Other statuses are not recorded.
  cache_.Store(Lookup(200), plenko::ds::DATABASE_ERROR, Items({}));
  EXPECT_FALSE(cache_.Get(Lookup(200)).has_value());

  cache_.Clear();
  EXPECT_EQ(cache_.lookup_count() + cache_.listing_count() + cache_.indexed_parent_count() +
                cache_.unavailable_count(),
            0u);
}

TEST_F(QueryResultCacheTest, ChildrenIndexAnswersTitleLookups) {
  cache_.Store(Listing(kFolder), plenko::ds::SUCCESS,
               Items({MakeItem(1, kFolder, "a.txt"), MakeItem(2, kFolder, "A.TXT"),
                      MakeItem(3, kFolder, "b.txt")}));
  // Under the platform's rule; the child listed first wins; a new one-item vector each time.
  auto hit = cache_.Get(TitleLookup(kFolder, "A.txt"));
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->status, plenko::ds::SUCCESS);
  EXPECT_THAT(Ids(hit->items), ElementsAre("cloud1"));
  // No match: no answer (the index never answers UNAVAILABLE_RESOURCE), unless recorded so.
  EXPECT_FALSE(cache_.Get(TitleLookup(kFolder, "c.txt")).has_value());
  cache_.Store(TitleLookup(kFolder, "c.txt"), plenko::ds::UNAVAILABLE_RESOURCE, Items({}));
  EXPECT_EQ(cache_.Get(TitleLookup(kFolder, "c.txt"))->status, plenko::ds::UNAVAILABLE_RESOURCE);

  // An empty folder gets an entry without items.
  cache_.Store(Listing(7), plenko::ds::SUCCESS, Items({}));
  EXPECT_EQ(cache_.indexed_parent_count(), 2u);
  EXPECT_FALSE(cache_.Get(TitleLookup(7, "a.txt")).has_value());

  // A fifth parent drops the least recently listed or looked-up one.
  for (int64_t parent : {8, 9}) cache_.Store(Listing(parent), plenko::ds::SUCCESS, Items({}));
  ASSERT_TRUE(cache_.Get(TitleLookup(kFolder, "b.txt")).has_value());  // kFolder now most recent
  cache_.Store(Listing(10), plenko::ds::SUCCESS, Items({}));
  EXPECT_EQ(cache_.indexed_parent_count(), QueryResultCache::kIndexedParentCapacity);
  EXPECT_TRUE(cache_.Get(TitleLookup(kFolder, "b.txt")).has_value());
  for (int64_t parent : {11, 12, 13}) cache_.Store(Listing(parent), plenko::ds::SUCCESS, Items({}));
  cache_.Store(Listing(14), plenko::ds::SUCCESS, Items({}));
  EXPECT_FALSE(cache_.Get(TitleLookup(kFolder, "b.txt")).has_value());
}

TEST_F(QueryResultCacheTest, FilteredListingsNeverIndexAFolder) {
  // Trashed children, or items of any folder that carry a property, are not the folder's
  // children: a title lookup must not be answered from them.
  for (const char* text : {"parent_stable_id: 5000 return_trashed_items: true",
                           "parent_stable_id: 5000 local_property { key: 'pinned' "
                           "bool_value: true }"}) {
    SCOPED_TRACE(text);
    cache_.Clear();
    cache_.Store(Query(text), plenko::ds::SUCCESS, Items({MakeItem(9, 6000, "other.txt")}));
    EXPECT_TRUE(cache_.Get(Query(text)).has_value());
    EXPECT_EQ(cache_.indexed_parent_count(), 0u);
    EXPECT_FALSE(cache_.Get(TitleLookup(kFolder, "other.txt")).has_value());
  }
}

TEST_F(QueryResultCacheTest, ListedItemWithoutLocalTitleIsReportedAndNotIndexed) {
  Item untitled = MakeItem(2, kFolder, "b");
  untitled.clear_property();
  cache_.Store(Listing(kFolder), plenko::ds::SUCCESS,
               Items({MakeItem(1, kFolder, "a"), untitled}));
  EXPECT_EQ(metrics_.count(), 1u);
  EXPECT_TRUE(cache_.Get(Listing(kFolder)).has_value());
  EXPECT_EQ(cache_.indexed_parent_count(), 0u);
  EXPECT_FALSE(cache_.Get(TitleLookup(kFolder, "a")).has_value());
}

// --- The store over a real SQLite store ---------------------------------------------------------

class AsyncLocalStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sql::InitializeSqliteOnce(), plenko::ds::SUCCESS);
    platform_.delegate = std::make_shared<FoldingPlatformDelegateForTest>();
    options_.set_schema_group(options::FS);
    fields_ = {plenko::ds::Field::ID};
    inner_ = CreateSqliteLocalStore(dir_.Join("items.db"), nullptr, nullptr, &metrics_);
    store_ = CreateAsyncLocalStore(&owner_, inner_.get(), &metrics_, &pool_, nullptr, false);
  }

  void TearDown() override {
    if (store_ != nullptr) store_->Shutdown();
    store_.reset();
    owner_.RunPending();
  }

  Status Init(options::SchemaGroup group = options::FS) {
    options_.set_schema_group(group);
    Status result = plenko::ds::UNKNOWN_STATUS;
    bool done = false;
    store_->Initialize(options_, fields_, LocalDataSource::UsageType(0), &delegate_, &platform_,
                       nullptr, [&](Status status) {
                         result = status;
                         done = true;
                       });
    EXPECT_TRUE(owner_.RunUntil([&] { return done; }));
    return result;
  }

  // Runs `work` on the main store thread through ScheduleWork and waits for it.
  void OnStoreThread(std::function<void()> work) {
    std::atomic<bool> done{false};
    store_->ScheduleWork(
        [&] {
          work();
          owner_.PostTask(OMBREL_FROM_HERE, [&] { done = true; });
        },
        OMBREL_FROM_HERE);
    ASSERT_TRUE(owner_.RunUntil([&] { return done.load(); }));
  }

  void Persist(const Item& item) {
    OnStoreThread([&] {
      Item copy = item;
      EXPECT_EQ(store_->PersistItem(&copy, {true, true, true, true}), plenko::ds::SUCCESS);
    });
  }

  // A folder with "a.txt", "B.txt" and a trashed "t.txt"; another folder with a pinned file.
  void AddFolders() {
    Persist(MakeItem(kFolder, 0, "folder"));
    Persist(MakeItem(5001, kFolder, "a.txt"));
    Persist(MakeItem(5002, kFolder, "B.txt"));
    Item trashed = MakeItem(5003, kFolder, "t.txt");
    trashed.set_trashed(true);
    Persist(trashed);
    Persist(MakeItem(6000, 0, "other"));
    Item pinned = MakeItem(6001, 6000, "pinned.txt");
    SetBoolLocalOnlyProperty("pinned", true, &pinned);
    Persist(pinned);
  }

  struct FsAnswer {
    bool called = false;
    Status status = plenko::ds::UNKNOWN_STATUS;
    FsItems items;
  };
  // A point lookup: answered before RunLocalFSQuery returns.
  FsAnswer RunInline(const PlenkoFSQuery& query) {
    FsAnswer answer;
    store_->RunLocalFSQuery(query, [&](Status status, FsItems items) {
      answer = {true, status, std::move(items)};
    });
    EXPECT_TRUE(answer.called);
    return answer;
  }
  // Any query, waiting for its answer.
  FsAnswer Run(const PlenkoFSQuery& query) {
    auto answer = std::make_shared<FsAnswer>();
    store_->RunLocalFSQuery(query, [answer](Status status, FsItems items) {
      *answer = {true, status, std::move(items)};
    });
    EXPECT_TRUE(owner_.RunUntil([&] { return answer->called; }));
    return *answer;
  }

  Status Commit() {
    int64_t id = 0;
    Status status = plenko::ds::UNKNOWN_STATUS;
    bool begun = false;
    store_->BeginTransaction([&](Status s, int64_t i) {
      status = s;
      id = i;
      begun = true;
    });
    EXPECT_TRUE(owner_.RunUntil([&] { return begun; }));
    if (status != plenko::ds::SUCCESS) return status;
    bool committed = false;
    store_->CommitTransaction(id, [&](Status s) {
      status = s;
      committed = true;
    });
    EXPECT_TRUE(owner_.RunUntil([&] { return committed; }));
    return status;
  }

  int64_t LargestChangeId() {
    int64_t value = -100;
    bool done = false;
    store_->GetLargestChangeId([&](Status status, int64_t v) {
      EXPECT_EQ(status, plenko::ds::SUCCESS);
      value = v;
      done = true;
    });
    EXPECT_TRUE(owner_.RunUntil([&] { return done; }));
    return value;
  }

  TempDirForTest dir_;
  OwnerExecutor owner_;
  ExecutionContextPool pool_;
  RecordingStoreMetricsDelegate metrics_;
  FakeDelegate delegate_;
  Platform platform_;
  options::InitializeOptions options_;
  std::set<plenko::ds::Field> fields_;
  std::unique_ptr<SqliteLocalStore> inner_;
  std::unique_ptr<AsyncLocalStore> store_;
};

// --- Object, threads and lifecycle --------------------------------------------------------------

TEST_F(AsyncLocalStoreTest, FsStoreRunsEachKindOfWorkOnItsOwnThread) {
  ASSERT_EQ(Init(), plenko::ds::SUCCESS);
  EXPECT_EQ(store_->GetDefaultFields(), fields_);
  EXPECT_EQ(store_->Clone(), nullptr);
  std::string work_thread;
  OnStoreThread([&] { work_thread = GetCurrentThreadName(); });
  EXPECT_EQ(work_thread, "AsyncLocalStore");
  owner_.TakePosters();

  EXPECT_EQ(LargestChangeId(), 0);
  EXPECT_THAT(owner_.TakePosters(), ElementsAre("AsyncLocalStore"));
  EXPECT_EQ(Run(Listing(kFolder)).status, plenko::ds::SUCCESS);
  EXPECT_THAT(owner_.TakePosters(), ElementsAre("AsyncLocalStore_Query"));
  bool taken = false;
  store_->TakePrefetchedCloudIds({}, [&](std::unique_ptr<plenko::ds::GenerateIdsResponse> r) {
    EXPECT_EQ(r->status(), plenko::ds::SUCCESS);
    taken = true;
  });
  ASSERT_TRUE(owner_.RunUntil([&] { return taken; }));
  EXPECT_THAT(owner_.TakePosters(), ElementsAre("AsyncLocalStore_PrefetchIDs"));
  // Point lookups run inline: nothing is posted.
  EXPECT_EQ(RunInline(Lookup(1)).status, plenko::ds::UNAVAILABLE_RESOURCE);
  EXPECT_TRUE(owner_.TakePosters().empty());
}

TEST_F(AsyncLocalStoreTest, OtherSchemaGroupsRunEverythingOnTheMainStoreThread) {
  ASSERT_EQ(Init(options::IOS), plenko::ds::SUCCESS);
  owner_.TakePosters();
  bool taken = false;
  store_->TakePrefetchedCloudIds({}, [&](std::unique_ptr<plenko::ds::GenerateIdsResponse>) {
    taken = true;
  });
  ASSERT_TRUE(owner_.RunUntil([&] { return taken; }));
  EXPECT_THAT(owner_.TakePosters(), ElementsAre("AsyncLocalStore"));
  FsAnswer answer = RunInline(Listing(kFolder));
  EXPECT_EQ(answer.status, plenko::ds::UNSUPPORTED);
  EXPECT_TRUE(answer.items->empty());
}

TEST_F(AsyncLocalStoreTest, FailedInnerInitializationIsReported) {
  // The database's directory cannot be created under a regular file.
  const std::string blocker = dir_.Join("file");
  { std::ofstream(blocker) << "x"; }
  auto bad_inner = CreateSqliteLocalStore(blocker + "/sub/items.db", nullptr, nullptr, &metrics_);
  store_ = CreateAsyncLocalStore(&owner_, bad_inner.get(), &metrics_, &pool_, nullptr, false);
  const Status status = Init();
  EXPECT_NE(status, plenko::ds::SUCCESS);
  EXPECT_NE(status, plenko::ds::UNKNOWN_STATUS);
  store_->Shutdown();
  store_.reset();
}

TEST_F(AsyncLocalStoreTest, CallsBeforeInitializeAnswerWithoutReachingAStore) {
  Status posted = plenko::ds::UNKNOWN_STATUS;
  store_->GetLargestChangeId([&](Status status, int64_t) { posted = status; });
  std::unique_ptr<plenko::ds::ItemQueryResponse> response;
  store_->QueryByIds({}, [&](std::unique_ptr<plenko::ds::ItemQueryResponse> r) {
    response = std::move(r);
  });
  Status unregistered = plenko::ds::UNKNOWN_STATUS;
  store_->GetAllStableIds([&](Status status, std::vector<int64_t>) { unregistered = status; });
  EXPECT_EQ(posted, plenko::ds::UNKNOWN_STATUS);  // never before the call returns
  owner_.RunPending();
  EXPECT_EQ(posted, plenko::ds::PRECONDITION_FAILED);
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(response->status(), plenko::ds::PRECONDITION_FAILED);
  EXPECT_EQ(unregistered, plenko::ds::PRECONDITION_FAILED);
  EXPECT_EQ(RunInline(Lookup(1)).status, plenko::ds::PRECONDITION_FAILED);
  EXPECT_FALSE(store_->IsSuspended());
}

TEST_F(AsyncLocalStoreTest, ShutdownRunsQueuedWorkAndLaterCallsReachNoStore) {
  ASSERT_EQ(Init(), plenko::ds::SUCCESS);
  AddFolders();
  ASSERT_EQ(RunInline(Lookup(5001)).status, plenko::ds::SUCCESS);  // now cached
  Status set = plenko::ds::UNKNOWN_STATUS;
  store_->SetLargestChangeId(7, [&](Status status) { set = status; });
  store_->Shutdown();
  store_->Shutdown();
  owner_.RunPending();
  EXPECT_EQ(set, plenko::ds::SUCCESS);

  bool answered = false;
  store_->GetLargestChangeId([&](Status, int64_t) { answered = true; });
  owner_.RunPending();
  EXPECT_FALSE(answered);
  // Cached answers survive; anything else needs a clone that is gone.
  EXPECT_EQ(RunInline(Lookup(5001)).status, plenko::ds::SUCCESS);
  EXPECT_EQ(RunInline(Lookup(5002)).status, plenko::ds::PRECONDITION_FAILED);
  EXPECT_EQ(RunInline(Listing(kFolder)).status, plenko::ds::PRECONDITION_FAILED);
}

TEST_F(AsyncLocalStoreTest, RepliesAfterDestructionAreDroppedExceptUnregisteredOnes) {
  ASSERT_EQ(Init(), plenko::ds::SUCCESS);
  bool registered_called = false;
  bool unregistered_called = false;
  store_->GetLargestChangeId([&](Status, int64_t) { registered_called = true; });
  store_->GetResetCounter([&](Status status, int64_t) {
    EXPECT_EQ(status, plenko::ds::SUCCESS);
    unregistered_called = true;
  });
  store_->RunLocalFSQuery(Listing(kFolder), [&](Status, FsItems) { registered_called = true; });
  store_.reset();  // stops the threads: both inner calls answer before it returns
  owner_.RunPending();
  EXPECT_FALSE(registered_called);
  EXPECT_TRUE(unregistered_called);
}

TEST_F(AsyncLocalStoreTest, SecondInitializeReplacesThreadsAndClones) {
  ASSERT_EQ(Init(), plenko::ds::SUCCESS);
  AddFolders();
  ASSERT_EQ(Run(Listing(kFolder)).status, plenko::ds::SUCCESS);
  // A listing still queued on the old query thread must not outlive its clone.
  store_->RunLocalFSQuery(Listing(6000), [](Status, FsItems) {});
  EXPECT_EQ(Init(), plenko::ds::SUCCESS);
  FsAnswer answer = Run(Listing(kFolder));
  EXPECT_EQ(answer.status, plenko::ds::SUCCESS);
  EXPECT_THAT(Ids(answer.items), ElementsAre("cloud5001", "cloud5002"));
  EXPECT_EQ(RunInline(Lookup(6001)).status, plenko::ds::SUCCESS);
}

// --- Dispatch and the table of operations -------------------------------------------------------

TEST_F(AsyncLocalStoreTest, EmptyCallbacksAndNullArguments) {
  ASSERT_EQ(Init(), plenko::ds::SUCCESS);
  // An empty callback: the work is done, nothing is answered.
  store_->SetLargestChangeId(42, nullptr);
  store_->RunLocalFSQuery(Lookup(1), nullptr);
  store_->RunLocalFSQuery(Listing(kFolder), nullptr);
  EXPECT_EQ(LargestChangeId(), 42);

  std::vector<Status> statuses;
  auto record = [&](Status status) { statuses.push_back(status); };
  store_->PersistPrefetchedCloudIds(nullptr, plenko::ds::GenerateIdsRequest::FILES, record);
  store_->PersistStableIdToItemIdMappings(nullptr, record);
  store_->MergeStableIds(nullptr, [&](Status status, std::vector<int64_t>) { record(status); });
  store_->GetItemIds(nullptr, [&](Status status, absl::flat_hash_map<int64_t, std::string>) {
    record(status);
  });
  LocalDataSource::ItemChanges changes;
  changes.push_back(std::make_unique<plenko::ds::ItemChange>());
  changes.push_back(nullptr);
  size_t returned_changes = 0;
  store_->MergeStableIdsIntoCloudChanges(
      std::move(changes), [&](Status status, LocalDataSource::ItemChanges back) {
        returned_changes = back.size();
        record(status);
      });
  ASSERT_TRUE(owner_.RunUntil([&] { return statuses.size() == 5; }));
  EXPECT_THAT(statuses, ::testing::Each(plenko::ds::INVALID_ARGUMENT));
  EXPECT_EQ(returned_changes, 2u);

  OnStoreThread([&] {
    EXPECT_EQ(store_->GetItem("x", nullptr), plenko::ds::INVALID_ARGUMENT);
    EXPECT_EQ(store_->PersistItem(nullptr, {}), plenko::ds::INVALID_ARGUMENT);
    EXPECT_EQ(store_->PersistOperation(nullptr), plenko::ds::INVALID_ARGUMENT);
    EXPECT_EQ(store_->GetFolderParentMap(nullptr), plenko::ds::INVALID_ARGUMENT);
  });
}

TEST_F(AsyncLocalStoreTest, RepliesComeInOrderAndMoveOnlyValuesTravel) {
  ASSERT_EQ(Init(), plenko::ds::SUCCESS);
  std::vector<std::string> order;
  std::vector<int64_t> stable_ids;
  store_->MergeStableIds(std::make_unique<std::vector<std::string>>(
                             std::vector<std::string>{"c1", "c2"}),
                         [&](Status status, std::vector<int64_t> ids) {
                           EXPECT_EQ(status, plenko::ds::SUCCESS);
                           stable_ids = std::move(ids);
                           order.push_back("merge");
                           // A callback may call the store again: its entry is gone already.
                           store_->GetMappedCloudId(stable_ids[1], [&](Status s, std::string id) {
                             EXPECT_EQ(s, plenko::ds::SUCCESS);
                             order.push_back("mapped " + id);
                           });
                         });
  LocalDataSource::ItemChanges changes;
  changes.push_back(std::make_unique<plenko::ds::ItemChange>());
  changes.back()->mutable_item()->set_id("c3");
  plenko::ds::ItemChange* sent = changes.back().get();
  store_->MergeStableIdsIntoCloudChanges(
      std::move(changes), [&](Status status, LocalDataSource::ItemChanges back) {
        EXPECT_EQ(status, plenko::ds::SUCCESS);
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(back.front().get(), sent);  // the same object, moved, never copied
        order.push_back("changes");
      });
  store_->ResetSharedPlenkos({}, [&](Status status,
                                     std::vector<std::unique_ptr<plenko::ds::ItemChange>> reset) {
    EXPECT_EQ(status, plenko::ds::SUCCESS);
    EXPECT_TRUE(reset.empty());
    order.push_back("reset");
  });
  ASSERT_TRUE(owner_.RunUntil([&] { return order.size() == 4; }));
  EXPECT_THAT(order, ElementsAre("merge", "changes", "reset", "mapped c2"));
}

TEST_F(AsyncLocalStoreTest, PropertyUpdatesFromAnyThreadAreAppliedByTheInnerStore) {
  ASSERT_EQ(Init(), plenko::ds::SUCCESS);
  AddFolders();
  std::atomic<bool> answered{false};
  std::string answered_on;
  plenko::ds::LocalOnlyProperty property;
  property.set_key("tp-last-used");
  property.set_int64_value(99);
  std::thread caller([&] {
    store_->UpdateTeamPlenkoProperties({6000}, {property}, [&](Status status) {
      EXPECT_EQ(status, plenko::ds::SUCCESS);
      answered_on = GetCurrentThreadName();
      answered = true;
    });
  });
  caller.join();
  ASSERT_TRUE(owner_.RunUntil([&] { return answered.load(); }));
  EXPECT_EQ(answered_on, GetCurrentThreadName());
  OnStoreThread([&] {
    plenko::ds::LocalOnlyProperty read;
    EXPECT_EQ(store_->GetLocalProperty(6000, "tp-last-used", &read), plenko::ds::SUCCESS);
    EXPECT_EQ(read.int64_value(), 99);
  });
}

TEST_F(AsyncLocalStoreTest, SynchronousCallsFromOtherThreadsAreSerialisedWithTheStoreThread) {
  ASSERT_EQ(Init(), plenko::ds::SUCCESS);
  Persist(MakeItem(kFolder, 0, "folder"));
  constexpr int kItems = 200;
  std::atomic<int> failures{0};
  std::thread writer([&] {
    for (int i = 0; i < kItems; ++i) {
      Item item = MakeItem(10000 + i, kFolder, absl::StrCat("w", i));
      if (store_->PersistItem(&item, {true, true, true, true}) != plenko::ds::SUCCESS) ++failures;
    }
  });
  // Meanwhile the main store thread keeps committing transactions and reading.
  int rounds = 0;
  while (rounds < 20) {
    ASSERT_EQ(Commit(), plenko::ds::SUCCESS);
    bool read = false;
    store_->GetChildren(kFolder, [&](Status status, std::vector<Item>) {
      EXPECT_EQ(status, plenko::ds::SUCCESS);
      read = true;
    });
    ASSERT_TRUE(owner_.RunUntil([&] { return read; }));
    ++rounds;
  }
  writer.join();
  EXPECT_EQ(failures.load(), 0);
  bool counted = false;
  store_->GetChildren(kFolder, [&](Status, std::vector<Item> children) {
    EXPECT_EQ(children.size(), static_cast<size_t>(kItems));
    counted = true;
  });
  ASSERT_TRUE(owner_.RunUntil([&] { return counted; }));
}

// --- Transactions and suspension ----------------------------------------------------------------

TEST_F(AsyncLocalStoreTest, SuspensionWaitsForOpenTransactionsAndHoldsLaterWork) {
  ASSERT_EQ(Init(), plenko::ds::SUCCESS);
  int64_t transaction = 0;
  bool begun = false;
  store_->BeginTransaction([&](Status status, int64_t id) {
    EXPECT_EQ(status, plenko::ds::SUCCESS);
    transaction = id;
    begun = true;
  });
  // Asked while the begin is still on its way: it counts as open.
  bool suspended = false;
  store_->Suspend([&] { suspended = true; });
  ASSERT_TRUE(owner_.RunUntil([&] { return begun; }));
  owner_.RunPending();
  EXPECT_FALSE(suspended);
  EXPECT_FALSE(store_->IsSuspended());

  std::vector<std::string> order;
  store_->CommitTransaction(transaction, [&](Status status) {
    EXPECT_EQ(status, plenko::ds::SUCCESS);
    order.push_back("commit");
  });
  ASSERT_TRUE(owner_.RunUntil([&] { return suspended; }));
  EXPECT_THAT(order, ElementsAre("commit"));
  EXPECT_TRUE(store_->IsSuspended());

  // Held until Resume, in order; file-system queries and prefetched ids go on meanwhile.
  store_->SetLargestChangeId(3, [&](Status) { order.push_back("set"); });
  store_->GetLargestChangeId([&](Status, int64_t value) {
    order.push_back(absl::StrCat("get ", value));
  });
  EXPECT_EQ(Run(Listing(kFolder)).status, plenko::ds::SUCCESS);
  EXPECT_EQ(RunInline(Lookup(1)).status, plenko::ds::UNAVAILABLE_RESOURCE);
  bool taken = false;
  store_->TakePrefetchedCloudIds({}, [&](std::unique_ptr<plenko::ds::GenerateIdsResponse>) {
    taken = true;
  });
  ASSERT_TRUE(owner_.RunUntil([&] { return taken; }));
  EXPECT_THAT(order, ElementsAre("commit"));
  store_->Resume();
  ASSERT_TRUE(owner_.RunUntil([&] { return order.size() == 3; }));
  EXPECT_THAT(order, ElementsAre("commit", "set", "get 3"));
  EXPECT_FALSE(store_->IsSuspended());
  EXPECT_EQ(metrics_.count(), 0u);
}

TEST_F(AsyncLocalStoreTest, SuspendWhileThePauseIsOnItsWayTellsBothCallers) {
  ASSERT_EQ(Init(), plenko::ds::SUCCESS);
  // Hold the main store thread inside a task so that the pause stays on its way.
  TestEvent release;
  TestEvent holding;
  store_->ScheduleWork(
      [&] {
        holding.Signal();
        release.Wait();
      },
      OMBREL_FROM_HERE);
  ASSERT_TRUE(holding.Wait());
  int told = 0;
  store_->Suspend([&] { ++told; });
  store_->Suspend([&] { ++told; });
  release.Signal();
  ASSERT_TRUE(owner_.RunUntil([&] { return told == 2; }));
  EXPECT_TRUE(store_->IsSuspended());
  store_->Resume();
  EXPECT_FALSE(store_->IsSuspended());
}

TEST_F(AsyncLocalStoreTest, BrokenSuspensionInvariantsAreReported) {
  ASSERT_EQ(Init(), plenko::ds::SUCCESS);
  store_->Resume();  // not suspended
  EXPECT_EQ(metrics_.count(), 1u);
  bool suspended = false;
  store_->Suspend([&] { suspended = true; });
  ASSERT_TRUE(owner_.RunUntil([&] { return suspended; }));
  store_->Suspend([] {});  // already suspended
  EXPECT_EQ(metrics_.count(), 2u);
  // Shutdown while suspended: the held work still runs first.
  Status held = plenko::ds::UNKNOWN_STATUS;
  store_->SetLargestChangeId(9, [&](Status status) { held = status; });
  store_->Shutdown();
  owner_.RunPending();
  EXPECT_EQ(held, plenko::ds::SUCCESS);
}

// --- File-system queries and the result cache ---------------------------------------------------

TEST_F(AsyncLocalStoreTest, PointLookupsAreCachedUntilTheStoreChanges) {
  ASSERT_EQ(Init(), plenko::ds::SUCCESS);
  AddFolders();
  FsAnswer first = RunInline(Lookup(5001));
  ASSERT_EQ(first.status, plenko::ds::SUCCESS);
  EXPECT_EQ(RunInline(Lookup(5001)).items, first.items);  // the very same vector

  // A commit empties the cache.
  ASSERT_EQ(Commit(), plenko::ds::SUCCESS);
  FsAnswer reread = RunInline(Lookup(5001));
  EXPECT_NE(reread.items, first.items);

  // A synchronous write outside any transaction: a cached "not there" must not hide the item.
  EXPECT_EQ(RunInline(Lookup(7000)).status, plenko::ds::UNAVAILABLE_RESOURCE);
  EXPECT_EQ(RunInline(Lookup(7000)).status, plenko::ds::UNAVAILABLE_RESOURCE);
  Persist(MakeItem(7000, kFolder, "new.txt"));
  EXPECT_EQ(RunInline(Lookup(7000)).status, plenko::ds::SUCCESS);

  // A posted write (a reset of the corpus): a deleted item is never answered from the cache.
  ASSERT_EQ(RunInline(Lookup(5002)).status, plenko::ds::SUCCESS);
  bool reset = false;
  store_->Reset({}, [&](Status status) {
    EXPECT_EQ(status, plenko::ds::SUCCESS);
    reset = true;
  });
  ASSERT_TRUE(owner_.RunUntil([&] { return reset; }));
  EXPECT_EQ(RunInline(Lookup(5002)).status, plenko::ds::UNAVAILABLE_RESOURCE);
}

TEST_F(AsyncLocalStoreTest, ListingsFillTheCacheAndTheTitleIndex) {
  ASSERT_EQ(Init(), plenko::ds::SUCCESS);
  AddFolders();
  FsAnswer listing = Run(Listing(kFolder));
  ASSERT_EQ(listing.status, plenko::ds::SUCCESS);
  EXPECT_THAT(Ids(listing.items), ElementsAre("cloud5001", "cloud5002"));
  EXPECT_EQ(RunInline(Listing(kFolder)).items, listing.items);  // answered at once, same vector

  // A filtered listing of the same folder answers items of another folder (the pinned one) and
  // must not become the folder's title index.
  FsAnswer pinned = Run(Query("parent_stable_id: 5000 local_property { key: 'pinned' "
                              "bool_value: true }"));
  ASSERT_EQ(pinned.status, plenko::ds::SUCCESS);
  EXPECT_THAT(Ids(pinned.items), Contains("cloud6001"));
  EXPECT_EQ(RunInline(TitleLookup(kFolder, "pinned.txt")).status,
            plenko::ds::UNAVAILABLE_RESOURCE);
  FsAnswer trashed = Run(Query("parent_stable_id: 5000 return_trashed_items: true"));
  EXPECT_THAT(Ids(trashed.items), Contains("cloud5003"));
  EXPECT_EQ(RunInline(TitleLookup(kFolder, "t.txt")).status, plenko::ds::UNAVAILABLE_RESOURCE);

  // The plain listing indexes the folder; after Shutdown no database can be read, so an answer
  // can only come from the cache.
  ASSERT_EQ(Run(Listing(kFolder)).status, plenko::ds::SUCCESS);
  store_->Shutdown();
  FsAnswer by_title = RunInline(TitleLookup(kFolder, "b.TXT"));
  EXPECT_EQ(by_title.status, plenko::ds::SUCCESS);
  EXPECT_THAT(Ids(by_title.items), ElementsAre("cloud5002"));
  EXPECT_EQ(RunInline(TitleLookup(kFolder, "c.txt")).status, plenko::ds::PRECONDITION_FAILED);
}

TEST_F(AsyncLocalStoreTest, AnswersThatRaceWithACommitAreNotCached) {
  ASSERT_EQ(Init(), plenko::ds::SUCCESS);
  AddFolders();
  int64_t transaction = 0;
  bool begun = false;
  store_->BeginTransaction([&](Status, int64_t id) {
    transaction = id;
    begun = true;
  });
  ASSERT_TRUE(owner_.RunUntil([&] { return begun; }));
  // Hold the main store thread so that the commit's reply comes after the listing's.
  TestEvent holding;
  TestEvent release;
  store_->ScheduleWork(
      [&] {
        holding.Signal();
        release.Wait();
      },
      OMBREL_FROM_HERE);
  ASSERT_TRUE(holding.Wait());
  FsItems listed;
  store_->RunLocalFSQuery(Listing(kFolder), [&](Status, FsItems items) { listed = items; });
  bool committed = false;
  store_->CommitTransaction(transaction, [&](Status status) {
    EXPECT_EQ(status, plenko::ds::SUCCESS);
    committed = true;
  });
  ASSERT_TRUE(owner_.RunUntil([&] { return listed != nullptr; }));
  EXPECT_THAT(Ids(listed), ElementsAre("cloud5001", "cloud5002"));
  bool answered_at_once = false;
  store_->RunLocalFSQuery(Listing(kFolder), [&](Status, FsItems) { answered_at_once = true; });
  EXPECT_FALSE(answered_at_once);
  release.Signal();
  ASSERT_TRUE(owner_.RunUntil([&] { return committed && answered_at_once; }));

  // A callback that commits: its own answer is delivered and not cached.
  begun = false;
  store_->BeginTransaction([&](Status, int64_t id) {
    transaction = id;
    begun = true;
  });
  ASSERT_TRUE(owner_.RunUntil([&] { return begun; }));
  FsItems inside;
  store_->RunLocalFSQuery(Lookup(5001), [&](Status, FsItems items) {
    inside = items;
    store_->CommitTransaction(transaction, nullptr);
  });
  ASSERT_NE(inside, nullptr);
  EXPECT_NE(RunInline(Lookup(5001)).items, inside);
  EXPECT_EQ(LargestChangeId(), 0);  // drains the commit
}

TEST_F(AsyncLocalStoreTest, MaxContentCacheIdIsRelayedBackToTheAskingThread) {
  ASSERT_EQ(Init(), plenko::ds::SUCCESS);
  auto* as_delegate = dynamic_cast<LocalDataSourceDelegate*>(store_.get());
  ASSERT_NE(as_delegate, nullptr);
  Thread asker("Asker", nullptr);
  std::atomic<bool> answered{false};
  std::string answered_on;
  asker.PostTask(OMBREL_FROM_HERE, [&] {
    as_delegate->GetMaxContentCacheId([&](Status status, int64_t id) {
      EXPECT_EQ(status, plenko::ds::SUCCESS);
      EXPECT_EQ(id, 77);
      answered_on = GetCurrentThreadName();
      answered = true;
      owner_.PostTask(OMBREL_FROM_HERE, [] {});  // wakes the waiting loop
    });
  });
  // The question is answered by the delegate on the owning thread; the answer goes back.
  ASSERT_TRUE(owner_.RunUntil([&] { return answered.load(); }));
  asker.Stop();
  EXPECT_EQ(answered_on, "Asker");

  // With thread checks disabled any thread may ask; a thread the runtime does not know gets the
  // answer on the owning thread.
  store_->Shutdown();
  auto second_inner = CreateSqliteLocalStore(dir_.Join("items.db"), nullptr, nullptr, &metrics_);
  store_ = CreateAsyncLocalStore(&owner_, second_inner.get(), &metrics_, &pool_, nullptr, true);
  ASSERT_EQ(Init(), plenko::ds::SUCCESS);
  answered = false;
  std::thread plain([&] {
    dynamic_cast<LocalDataSourceDelegate*>(store_.get())
        ->GetMaxContentCacheId([&](Status, int64_t id) {
          EXPECT_EQ(id, 77);
          answered_on = GetCurrentThreadName();
          answered = true;
        });
  });
  plain.join();
  ASSERT_TRUE(owner_.RunUntil([&] { return answered.load(); }));
  EXPECT_EQ(answered_on, GetCurrentThreadName());
  store_->Shutdown();
  store_.reset();
}

TEST_F(AsyncLocalStoreTest, CallbackMayDestroyTheStore) {
  ASSERT_EQ(Init(), plenko::ds::SUCCESS);
  AddFolders();
  bool called = false;
  store_->RunLocalFSQuery(Lookup(5001), [&](Status status, FsItems) {
    EXPECT_EQ(status, plenko::ds::SUCCESS);
    store_->Shutdown();
    store_.reset();
    called = true;
  });
  EXPECT_TRUE(called);
  // Again for a listing answered through the query thread (over a fresh inner store: a shut
  // down one is not opened again).
  auto second_inner = CreateSqliteLocalStore(dir_.Join("items.db"), nullptr, nullptr, &metrics_);
  store_ = CreateAsyncLocalStore(&owner_, second_inner.get(), &metrics_, &pool_, nullptr, false);
  ASSERT_EQ(Init(), plenko::ds::SUCCESS);
  called = false;
  store_->RunLocalFSQuery(Listing(kFolder), [&](Status, FsItems) {
    store_->Shutdown();
    store_.reset();
    called = true;
  });
  ASSERT_TRUE(owner_.RunUntil([&] { return called; }));
}

// --- Prefetched cloud ids -----------------------------------------------------------------------

TEST_F(AsyncLocalStoreTest, PrefetchedIdsArePersistedTakenAndCleared) {
  ASSERT_EQ(Init(), plenko::ds::SUCCESS);
  std::vector<std::string> log;
  auto take = [&](int limit) {
    plenko::ds::GenerateIdsRequest request;
    request.set_limit(limit);
    store_->TakePrefetchedCloudIds(request,
                                   [&](std::unique_ptr<plenko::ds::GenerateIdsResponse> r) {
                                     ASSERT_NE(r, nullptr);
                                     EXPECT_EQ(r->status(), plenko::ds::SUCCESS);
                                     log.push_back(absl::StrJoin(r->id(), ","));
                                   });
  };
  take(5);
  store_->PersistPrefetchedCloudIds(
      std::make_unique<std::vector<std::string>>(std::vector<std::string>{"p3", "p1", "p2"}),
      plenko::ds::GenerateIdsRequest::FILES, [&](Status s) { log.push_back(plenko::ds::Status_Name(s)); });
  take(2);
  store_->ClearPrefetchedCloudIds([&](Status s) { log.push_back(plenko::ds::Status_Name(s)); });
  take(5);
  ASSERT_TRUE(owner_.RunUntil([&] { return log.size() == 5; }));
  EXPECT_THAT(log, ElementsAre("", "SUCCESS", "p1,p2", "SUCCESS", ""));
}

}  // namespace
}  // namespace ombrel
