#include "client/sync/local_store.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "client/base/execution_context.h"
#include "client/base/execution_context_util.h"
#include "client/base/log_capture_for_test.h"
#include "client/common/item_util.h"
#include "client/common/sqlite_api.h"
#include "client/sync/local_store_fixture_for_test.h"
#include "client/sync/notification_helper.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::Item;
using plenko::ds::Status;
using testing_support::kTestLocation;
using testing_support::MakeItem;
using testing_support::RecordingTarget;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

const std::string kPinnedKey = "pinned";

class LocalStoreTest : public testing_support::LocalStoreFixture {
 protected:
  void SetUp() override {
    LocalStoreFixture::SetUp();
    Start();
  }

  LocalStore::PersistOptions Generate() {
    LocalStore::PersistOptions options;
    options.generate_local_title = true;
    return options;
  }

  // The folder parent map as the store answers it, with the status.
  std::shared_ptr<const FolderParentMap> FolderMap(Status* status, bool* answered_at_once) {
    struct Answer {
      bool answered = false;
      Status status = plenko::ds::UNKNOWN_STATUS;
      std::shared_ptr<const FolderParentMap> map;
    };
    auto answer = std::make_shared<Answer>();
    RunOnThread([&] {
      store_->GetFolderParentMap([answer](Status s, std::shared_ptr<const FolderParentMap> m) {
        answer->answered = true;
        answer->status = s;
        answer->map = std::move(m);
      });
      *answered_at_once = answer->answered;
    });
    RunOnThread([] {});  // runs after a posted reply
    EXPECT_TRUE(answer->answered);
    *status = answer->status;
    return answer->map;
  }
};

// ---------------------------------------------------------------------------------------------
// Transactions.

TEST_F(LocalStoreTest, BeginRequestsAreServedOneAtATimeInArrivalOrder) {
  std::vector<std::string> events;
  std::vector<std::unique_ptr<LocalStore::Transaction>> open(3);
  RunOnThread([&] {
    for (int i = 0; i < 3; ++i) {
      store_->BeginTransaction(nullptr,
                               [&, i](Status status, std::unique_ptr<LocalStore::Transaction> t) {
                                 events.push_back("begun " + std::to_string(i) + " " +
                                                  plenko::ds::Status_Name(status));
                                 open[i] = std::move(t);
                               });
    }
  });
  EXPECT_THAT(events, ElementsAre("begun 0 SUCCESS"));
  for (int i = 0; i < 3; ++i) {
    RunInContext([&, i](ExecutionContext* context) {
      ASSERT_NE(open[i], nullptr);
      events.push_back("end " + std::to_string(i) + " " +
                       plenko::ds::Status_Name(i == 1 ? open[i]->Rollback(context)
                                                      : open[i]->Commit(context)));
    });
    RunOnThread([] {});  // lets the posted start of the next request run
  }
  EXPECT_THAT(events, ElementsAre("begun 0 SUCCESS", "end 0 SUCCESS", "begun 1 SUCCESS",
                                  "end 1 SUCCESS", "begun 2 SUCCESS", "end 2 SUCCESS"));
}

TEST_F(LocalStoreTest, CommitDeliversCollectedChangesBeforeReturning) {
  RecordingTarget target;
  NotificationHelper helper(&target);
  LocalStore::PersistOptions options = Generate();
  options.send_notifications = true;
  size_t delivered_before_return = 0;
  RunInContext([&](ExecutionContext* context) {
    std::unique_ptr<LocalStore::Transaction> transaction;
    ASSERT_EQ(CallSync(&LocalStore::BeginTransaction, store_.get(), context, &transaction,
                       &helper),
              plenko::ds::SUCCESS);
    std::vector<Status> statuses;
    LocalStore::ItemList items;
    items.push_back(std::make_unique<Item>(MakeItem("a", 10, "A.txt")));
    ASSERT_EQ(store_->PersistItemsSync(std::move(items), options, kTestLocation, context,
                                       &statuses),
              plenko::ds::SUCCESS);
    EXPECT_THAT(statuses, ElementsAre(plenko::ds::SUCCESS));
    EXPECT_TRUE(target.item_changes.empty());
    EXPECT_EQ(transaction->Commit(context), plenko::ds::SUCCESS);
    delivered_before_return = target.item_changes.size();
  });
  ASSERT_EQ(delivered_before_return, 1u);
  const plenko::ds::ItemChange& change = target.item_changes[0];
  EXPECT_EQ(change.stable_id(), 10);
  EXPECT_EQ(change.item().title(), "A.txt");
  EXPECT_FALSE(change.has_old_item());
  EXPECT_EQ(change.location(), kTestLocation.ToString());
}

TEST_F(LocalStoreTest, RollbackDeliversNothingAndDropsTheFolderMap) {
  ASSERT_EQ(Persist({MakeItem("f", 20, "F", {}, kFolderMimeType)}, Generate()),
            plenko::ds::SUCCESS);
  Status status = plenko::ds::UNKNOWN_STATUS;
  bool at_once = false;
  std::shared_ptr<const FolderParentMap> first = FolderMap(&status, &at_once);
  ASSERT_EQ(status, plenko::ds::SUCCESS);
  EXPECT_FALSE(at_once);
  std::shared_ptr<const FolderParentMap> cached = FolderMap(&status, &at_once);
  EXPECT_TRUE(at_once);
  EXPECT_EQ(cached, first);

  RecordingTarget target;
  NotificationHelper helper(&target);
  LocalStore::PersistOptions options = Generate();
  options.send_notifications = true;
  EXPECT_EQ(InTransaction(&helper,
                          [&](ExecutionContext* context) {
                            LocalStore::ItemList items;
                            items.push_back(std::make_unique<Item>(MakeItem("a", 10, "A.txt")));
                            EXPECT_EQ(store_->PersistItemsSync(std::move(items), options,
                                                               kTestLocation, context, nullptr),
                                      plenko::ds::SUCCESS);
                            return plenko::ds::GENERIC_ERROR;  // rolls back
                          }),
            plenko::ds::GENERIC_ERROR);
  EXPECT_TRUE(target.item_changes.empty());
  Stored(10, plenko::ds::UNAVAILABLE_RESOURCE);
  std::shared_ptr<const FolderParentMap> reread = FolderMap(&status, &at_once);
  EXPECT_FALSE(at_once);
  EXPECT_NE(reread, first);
}

TEST_F(LocalStoreTest, FailedBeginAnswersNullAndStartsTheNextRequest) {
  // A transaction opened behind the store's back makes the data source refuse the store's begins.
  int64_t outside_id = 0;
  RunOnThread([&] {
    data_source_->BeginTransaction([&](Status, int64_t id) { outside_id = id; });
  });
  std::vector<Status> answers;
  std::vector<bool> got_transaction;
  RunOnThread([&] {
    for (int i = 0; i < 2; ++i) {
      store_->BeginTransaction(nullptr,
                               [&](Status status, std::unique_ptr<LocalStore::Transaction> t) {
                                 answers.push_back(status);
                                 got_transaction.push_back(t != nullptr);
                               });
    }
  });
  RunOnThread([] {});
  EXPECT_THAT(answers, ElementsAre(plenko::ds::SQLITE_LOCAL_STORE_ERROR,
                                   plenko::ds::SQLITE_LOCAL_STORE_ERROR));
  EXPECT_THAT(got_transaction, ElementsAre(false, false));
  RunOnThread([&] { data_source_->RollbackTransaction(outside_id, [](Status) {}); });
}

TEST(LocalStoreTransactionDeathTest, AbandonedOpenTransactionEndsTheProcessUnlessShuttingDown) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_EQ(sql::InitializeSqliteOnce(), plenko::ds::SUCCESS);
  auto run = [](bool shutting_down) {
    TempDirForTest dir;
    Thread thread("sync", nullptr);
    auto data_source = CreateSqliteLocalStore(dir.Join("items.db"), nullptr, nullptr, nullptr);
    options::InitializeOptions options;
    data_source->Initialize(options, {}, LocalDataSource::UsageType(3), nullptr, nullptr, nullptr,
                            [](Status) {});
    LocalStore store(nullptr, thread.GetTaskExecutor().get(), data_source.get(), nullptr,
                     nullptr);
    if (shutting_down) store.SetShuttingDown();
    // The SQLite store answers the begin at once; the handle dies with the callback.
    store.BeginTransaction(nullptr, [](Status, std::unique_ptr<LocalStore::Transaction>) {});
  };
  run(true);
  EXPECT_DEATH(run(false), "destroyed without commit or rollback");
}

TEST(LocalStoreScheduleWorkTest, InterruptedContextDoesNotScheduleTheWork) {
  ExecutionContextPool pool;
  bool ran = false;
  Status result = plenko::ds::UNKNOWN_STATUS;
  YieldState never_resumed;
  LocalStore store(nullptr, nullptr, nullptr, nullptr, nullptr);
  pool.Run(kTestLocation, [&](ExecutionContext* context) {
    context->Yield(kTestLocation, &never_resumed, nullptr);
    result = store.ScheduleWorkSync(kTestLocation, context, [&ran] {
      ran = true;
      return plenko::ds::SUCCESS;
    });
  });
  pool.Shutdown();  // interrupts the waiting context, which then runs to its end
  EXPECT_EQ(result, plenko::ds::INTERRUPTED);
  EXPECT_FALSE(ran);
}

TEST_F(LocalStoreTest, ScheduleWorkSyncReturnsTheWorkStatus) {
  Status result = plenko::ds::UNKNOWN_STATUS;
  RunInContext([&](ExecutionContext* context) {
    result = store_->ScheduleWorkSync(kTestLocation, context,
                                      [] { return plenko::ds::DELETED_RESOURCE; });
  });
  EXPECT_EQ(result, plenko::ds::DELETED_RESOURCE);
}

// Known ids keep their stable id, an unknown id gets one new stable id that a repeat of it shares,
// and the local counter goes on from the stable ids it handed out.
TEST_F(LocalStoreTest, MergeStableIdsAndTheLocalCounterShareOneSequence) {
  ASSERT_EQ(Persist({MakeItem("f", 20, "F", {{"p", 1}})}, Generate()), plenko::ds::SUCCESS);
  std::vector<int64_t> stable_ids;
  std::vector<int64_t> empty = {-1};
  int64_t first = 0;
  int64_t second = 0;
  Status merged = plenko::ds::UNKNOWN_STATUS;
  Status merged_empty = plenko::ds::UNKNOWN_STATUS;
  Status counted = plenko::ds::UNKNOWN_STATUS;
  RunInContext([&](ExecutionContext* context) {
    merged = CallSync(&LocalStore::MergeStableIds, store_.get(), context, &stable_ids,
                      std::vector<std::string>{"f", "new-a", "f", "new-a", "new-b"});
    merged_empty = CallSync(&LocalStore::MergeStableIds, store_.get(), context, &empty,
                            std::vector<std::string>{});
    counted = CallSync(&LocalStore::IncrementLocalCounterByDelta, store_.get(), context, &first,
                       int64_t{1});
    if (counted != plenko::ds::SUCCESS) return;
    counted = CallSync(&LocalStore::IncrementLocalCounterByDelta, store_.get(), context, &second,
                       int64_t{1});
  });
  ASSERT_EQ(merged, plenko::ds::SUCCESS);
  ASSERT_EQ(stable_ids.size(), 5u);
  EXPECT_EQ(stable_ids[0], 20);
  EXPECT_EQ(stable_ids[2], 20);
  EXPECT_GT(stable_ids[1], 0);
  EXPECT_NE(stable_ids[1], 20);
  EXPECT_EQ(stable_ids[3], stable_ids[1]);
  EXPECT_NE(stable_ids[4], stable_ids[1]);
  EXPECT_EQ(merged_empty, plenko::ds::SUCCESS);
  EXPECT_TRUE(empty.empty());
  ASSERT_EQ(counted, plenko::ds::SUCCESS);
  EXPECT_GT(first, std::max(stable_ids[1], stable_ids[4]));
  EXPECT_EQ(second, first + 1);
}

TEST_F(LocalStoreTest, RollbackDropsTheParkedQueueAndResetKeepsIt) {
  RunOnThread([&] { store_->SetOperationQueue(OperationQueue(options_)); });
  Status status = plenko::ds::UNKNOWN_STATUS;
  bool at_once = false;
  ASSERT_EQ(Persist({MakeItem("f", 20, "F", {{"p", 1}}, kFolderMimeType)}, Generate()),
            plenko::ds::SUCCESS);
  std::shared_ptr<const FolderParentMap> before = FolderMap(&status, &at_once);

  Status reset = plenko::ds::UNKNOWN_STATUS;
  Await([&](std::function<void()> done) {
    store_->Reset(LocalDataSource::ResetOptions(), [&, done](Status s) {
      reset = s;
      done();
    });
  });
  EXPECT_EQ(reset, plenko::ds::SUCCESS);
  bool parked = false;
  RunOnThread([&] { parked = store_->has_parked_operation_queue(); });
  EXPECT_TRUE(parked);
  FolderMap(&status, &at_once);
  EXPECT_FALSE(at_once);  // released by the reset

  EXPECT_EQ(InTransaction(nullptr, [](ExecutionContext*) { return plenko::ds::GENERIC_ERROR; }),
            plenko::ds::GENERIC_ERROR);
  RunOnThread([&] { parked = store_->has_parked_operation_queue(); });
  EXPECT_FALSE(parked);
}

TEST_F(LocalStoreTest, ResetSharedPlenkosHandsRemovedItemsToTheTransaction) {
  Item root = MakeItem("tp", 30, "Team", {}, kFolderMimeType);
  root.set_team_plenko_id("tp");
  root.set_team_plenko_stable_id(30);
  Item inside = MakeItem("in", 31, "in.txt", {{"tp", 30}});
  inside.set_team_plenko_id("tp");
  inside.set_team_plenko_stable_id(30);
  ASSERT_EQ(Persist({root, inside}, Generate()), plenko::ds::SUCCESS);
  RecordingTarget target;
  NotificationHelper helper(&target);
  LocalDataSource::SharedPlenkosResetOptions options;
  options.team_plenko_stable_ids = {30};
  options.report_deleted_items = true;
  ASSERT_EQ(InTransaction(&helper,
                          [&](ExecutionContext* context) {
                            return CallSync0(&LocalStore::ResetSharedPlenkos, store_.get(),
                                             context, options);
                          }),
            plenko::ds::SUCCESS);
  ASSERT_EQ(target.item_changes.size(), 1u);
  EXPECT_EQ(target.item_changes[0].stable_id(), 31);
  EXPECT_TRUE(target.item_changes[0].deleted());
}

// ---------------------------------------------------------------------------------------------
// Reads.

TEST_F(LocalStoreTest, ItemReadsHandOverItemsWhateverTheStatus) {
  ASSERT_EQ(Persist({MakeItem("a", 10, "A.txt")}, Generate()), plenko::ds::SUCCESS);
  Status missing_status = plenko::ds::UNKNOWN_STATUS;
  std::unique_ptr<Item> missing;
  Await([&](std::function<void()> done) {
    store_->GetItemByStableId(99, [&, done](Status status, std::unique_ptr<Item> item) {
      missing_status = status;
      missing = std::move(item);
      done();
    });
  });
  EXPECT_EQ(missing_status, plenko::ds::UNAVAILABLE_RESOURCE);
  ASSERT_NE(missing, nullptr);

  std::vector<Status> statuses;
  LocalStore::ItemList items;
  Await([&](std::function<void()> done) {
    store_->GetItemsByStableId({10, 99}, [&, done](std::vector<Status> s, LocalStore::ItemList i) {
      statuses = std::move(s);
      items = std::move(i);
      done();
    });
  });
  ASSERT_EQ(statuses.size(), 2u);
  ASSERT_EQ(items.size(), 2u);
  for (size_t i = 0; i < items.size(); ++i) {
    if (statuses[i] == plenko::ds::SUCCESS) {
      EXPECT_EQ(items[i]->id(), "a");
    } else {
      EXPECT_EQ(statuses[i], plenko::ds::UNAVAILABLE_RESOURCE);
      EXPECT_EQ(items[i]->stable_id(), 99);
      EXPECT_FALSE(items[i]->has_id());
    }
  }
}

TEST_F(LocalStoreTest, DescendantsAndChildren) {
  ASSERT_EQ(Persist({MakeItem("r", 1, "R", {}, kFolderMimeType),
                     MakeItem("s", 2, "S", {{"r", 1}}, kFolderMimeType),
                     MakeItem("f1", 3, "f1", {{"r", 1}}), MakeItem("f2", 4, "f2", {{"s", 2}}),
                     MakeItem("e", 5, "E", {}, kFolderMimeType)},
                    Generate()),
            plenko::ds::SUCCESS);
  auto descendants = [&](int64_t root, Status* status) {
    std::vector<int64_t> ids;
    Await([&](std::function<void()> done) {
      Item item;
      item.set_stable_id(root);
      store_->GetDescendants(item, [&, done](Status s, std::vector<int64_t> out) {
        *status = s;
        ids = std::move(out);
        done();
      });
    });
    return ids;
  };
  Status status = plenko::ds::UNKNOWN_STATUS;
  EXPECT_THAT(descendants(1, &status), UnorderedElementsAre(2, 3, 4));
  EXPECT_EQ(status, plenko::ds::SUCCESS);
  EXPECT_THAT(descendants(5, &status), IsEmpty());
  EXPECT_EQ(status, plenko::ds::SUCCESS);

  // R below its own subfolder: the walk comes back to the root.
  Item s = Stored(2);
  Item r = Stored(1);
  r.add_parent("s");
  r.add_parent_stable_id(2);
  ASSERT_EQ(Persist({r}, Generate()), plenko::ds::SUCCESS);
  std::vector<int64_t> partial = descendants(1, &status);
  EXPECT_EQ(status, plenko::ds::CYCLE_DETECTED);
  EXPECT_THAT(partial, ::testing::Contains(1));

  LocalStore::ItemList children;
  Await([&](std::function<void()> done) {
    store_->GetChildren(5, [&, done](Status s2, LocalStore::ItemList items) {
      status = s2;
      children = std::move(items);
      done();
    });
  });
  EXPECT_EQ(status, plenko::ds::SUCCESS);
  EXPECT_TRUE(children.empty());
}

TEST_F(LocalStoreTest, FailedFolderMapReadIsPassedOnAndNotCached) {
  ASSERT_EQ(Persist({MakeItem("f", 20, "F", {}, kFolderMimeType)}, Generate()),
            plenko::ds::SUCCESS);
  // Break the query the data source runs, on a connection of our own.
  {
    sql::Database db(dir_.Join("items.db"), sql::Database::Options(), nullptr, nullptr, nullptr);
    ASSERT_EQ(db.Initialize(nullptr).status(), plenko::ds::SUCCESS);
    ASSERT_EQ(db.ExecuteQuery("ALTER TABLE stable_parents RENAME TO stable_parents_aside", "test"),
              plenko::ds::SUCCESS);
  }
  Status status = plenko::ds::UNKNOWN_STATUS;
  bool at_once = true;
  FolderMap(&status, &at_once);
  EXPECT_NE(status, plenko::ds::SUCCESS);
  // The second call asks the data source again instead of answering SUCCESS from a cache.
  FolderMap(&status, &at_once);
  EXPECT_FALSE(at_once);
  EXPECT_NE(status, plenko::ds::SUCCESS);
}

// ---------------------------------------------------------------------------------------------
// Persisting items.

TEST_F(LocalStoreTest, EmptyBatchRecordsTheRequestedCacheStates) {
  LocalStore::PersistOptions options;
  options.mark_team_plenkos_cached = true;
  std::vector<LocalStore::ChangedItem> changes;
  EXPECT_EQ(Persist({}, options, &changes), plenko::ds::SUCCESS);
  EXPECT_TRUE(changes.empty());
  RootsCacheState state = kRootsNotCached;
  Await([&](std::function<void()> done) {
    data_source_->GetTeamPlenkosCacheState([&, done](Status, RootsCacheState s) {
      state = s;
      done();
    });
  });
  EXPECT_EQ(state, kRootsCached);
}

TEST_F(LocalStoreTest, StaleItemKeepsTheStoredVersionAndTheBatchGoesOn) {
  Item stored = MakeItem("b", 11, "B.txt");
  stored.set_version(7);
  ASSERT_EQ(Persist({stored}, Generate()), plenko::ds::SUCCESS);
  Item older = stored;
  older.set_version(3);
  older.set_title("Older.txt");
  std::vector<LocalStore::ChangedItem> changes;
  ASSERT_EQ(Persist({MakeItem("a", 10, "A.txt"), older, MakeItem("c", 12, "C.txt")}, Generate(),
                    &changes),
            plenko::ds::SUCCESS);
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[1].status, plenko::ds::SUCCESS);
  EXPECT_EQ(changes[1].new_item->version(), 7);
  EXPECT_EQ(changes[1].new_item->title(), "B.txt");
  EXPECT_EQ(Stored(11).title(), "B.txt");
  Stored(10);
  Stored(12);

  // The one-item form answers SUCCESS with the version the store keeps.
  Status status = plenko::ds::UNKNOWN_STATUS;
  std::unique_ptr<Item> kept;
  Await([&](std::function<void()> done) {
    store_->PersistItem(older, Generate(), kTestLocation,
                        [&, done](Status s, std::unique_ptr<Item> item) {
                          status = s;
                          kept = std::move(item);
                          done();
                        });
  });
  EXPECT_EQ(status, plenko::ds::SUCCESS);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->version(), 7);
}

TEST_F(LocalStoreTest, StableIdReusedByAnotherItemIsReportedAndFailsOnlyWhenDetected) {
  ASSERT_EQ(Persist({MakeItem("cloud-a", 10, "A.txt")}, Generate()), plenko::ds::SUCCESS);
  // Without detection the new item is written; the local state is marked inconsistent.
  ASSERT_EQ(Persist({MakeItem("cloud-b", 10, "B.txt")}, Generate()), plenko::ds::SUCCESS);
  EXPECT_EQ(Stored(10).id(), "cloud-b");
  EXPECT_EQ(metrics_.inconsistent, 1);
  // Local ids on either side are never a mismatch.
  ASSERT_EQ(Persist({MakeItem("local-10", 10, "B.txt")}, Generate()), plenko::ds::SUCCESS);
  EXPECT_EQ(metrics_.inconsistent, 1);
}

class LocalStoreReuseDetectionTest : public testing_support::LocalStoreFixture {
 protected:
  void SetUp() override {
    LocalStoreFixture::SetUp();
    options_.set_detect_stable_id_reuse(true);
    Start();
  }
  LocalStore::PersistOptions Generate() {
    LocalStore::PersistOptions options;
    options.generate_local_title = true;
    return options;
  }
};

TEST_F(LocalStoreReuseDetectionTest, StableIdReuseFailsTheBatch) {  ASSERT_EQ(Persist({MakeItem("cloud-a", 10, "A.txt")}, Generate()), plenko::ds::SUCCESS);
  EXPECT_EQ(Persist({MakeItem("cloud-b", 10, "B.txt")}, Generate()),
            plenko::ds::UNEXPECTED_ITEM_ID);
  EXPECT_EQ(Stored(10).id(), "cloud-a");
  EXPECT_EQ(metrics_.inconsistent, 1);
}

TEST_F(LocalStoreTest, FolderThatComesBackAsAFileFailsTheBatch) {
  Item folder = MakeItem("f", 10, "F", {}, kFolderMimeType);
  folder.set_resource_key("secret-key");
  ASSERT_EQ(Persist({folder}, Generate()), plenko::ds::SUCCESS);
  auto capture = LogCapture::Install();
  Item file = MakeItem("f", 10, "F", {}, "text/plain");
  file.set_resource_key("secret-key");
  EXPECT_EQ(Persist({file}, Generate()), plenko::ds::SYNC_LOCAL_STORE_ERROR);
  // Both versions are logged, without their resource keys.
  EXPECT_EQ(capture->Count("Old item: "), 1);
  EXPECT_EQ(capture->Count("secret-key"), 0);
  // An empty MIME type on one side is not checked (the store itself refuses the item).
  EXPECT_NE(Persist({MakeItem("f", 10, "F", {}, "")}, Generate()),
            plenko::ds::SYNC_LOCAL_STORE_ERROR);
}

TEST_F(LocalStoreTest, SameTitlesInOneFolderAreNumberedAcrossAndWithinBatches) {
  ASSERT_EQ(Persist({MakeItem("p", 1, "P", {}, kFolderMimeType)}, Generate()),
            plenko::ds::SUCCESS);
  ASSERT_EQ(Persist({MakeItem("n1", 10, "Notes.txt", {{"p", 1}}),
                     MakeItem("n2", 11, "Notes.txt", {{"p", 1}}),
                     MakeItem("n3", 12, "notes.TXT", {{"p", 1}})},
                    Generate()),
            plenko::ds::SUCCESS);
  EXPECT_EQ(GetLocalTitle(Stored(10)), "Notes.txt");
  EXPECT_EQ(GetLocalTitle(Stored(11)), "Notes (1).txt");
  EXPECT_EQ(GetLocalTitle(Stored(12)), "notes (2).TXT");
  // A later batch asks the store.
  ASSERT_EQ(Persist({MakeItem("n4", 13, "NOTES.txt", {{"p", 1}})}, Generate()),
            plenko::ds::SUCCESS);
  EXPECT_EQ(GetLocalTitle(Stored(13)), "NOTES (3).txt");
  // An unchanged item keeps its title when written again.
  ASSERT_EQ(Persist({Stored(11)}, Generate()), plenko::ds::SUCCESS);
  EXPECT_EQ(GetLocalTitle(Stored(11)), "Notes (1).txt");
}

TEST_F(LocalStoreTest, CaseSensitiveTitlesDoNotCollideByCase) {
  platform_delegate_->case_sensitive = true;
  ASSERT_EQ(Persist({MakeItem("a", 10, "Report.txt", {{"p", 1}}),
                     MakeItem("b", 11, "report.TXT", {{"p", 1}})},
                    Generate()),
            plenko::ds::SUCCESS);
  EXPECT_EQ(GetLocalTitle(Stored(11)), "report.TXT");
}

TEST_F(LocalStoreTest, TitleConflictIsReportedWithTheHolderWhenAsked) {
  ASSERT_EQ(Persist({MakeItem("a", 10, "Doc.txt", {{"p", 1}})}, Generate()), plenko::ds::SUCCESS);
  LocalStore::PersistOptions options = Generate();
  options.report_title_conflicts = true;
  std::vector<LocalStore::ChangedItem> changes;
  ASSERT_EQ(Persist({MakeItem("b", 11, "Doc.txt", {{"p", 1}})}, options, &changes),
            plenko::ds::SUCCESS);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].status, plenko::ds::FILE_EXISTS);
  ASSERT_NE(changes[0].conflicting_item, nullptr);
  EXPECT_EQ(changes[0].conflicting_item->stable_id(), 10);
  ASSERT_NE(changes[0].requested_item, nullptr);
  EXPECT_EQ(changes[0].requested_item->stable_id(), 11);
  Stored(11, plenko::ds::UNAVAILABLE_RESOURCE);
}

TEST_F(LocalStoreTest, UnsafeTitlesNeverBecomeLocalTitles) {
  struct Case {
    std::string title;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a/b.txt", "a b.txt"}, {std::string("x\0y", 3), "x y"}, {".", "~."}, {"..", "~.."},
  };
  int64_t stable_id = 100;
  for (const Case& c : cases) {
    ASSERT_EQ(Persist({MakeItem("i" + std::to_string(stable_id), stable_id, c.title)}, Generate()),
              plenko::ds::SUCCESS);
    EXPECT_EQ(GetLocalTitle(Stored(stable_id)), c.expected) << c.expected;
    ++stable_id;
  }
  // A caller-given title is refused when it could escape its folder.
  Item given = MakeItem("g", 200, "G");
  SetStringLocalOnlyProperty("local-title", "../evil", &given);
  std::vector<LocalStore::ChangedItem> changes;
  ASSERT_EQ(Persist({given}, LocalStore::PersistOptions(), &changes), plenko::ds::SUCCESS);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].status, plenko::ds::INVALID_LOCAL_TITLE);
  Stored(200, plenko::ds::UNAVAILABLE_RESOURCE);
}

TEST_F(LocalStoreTest, NumberingSearchIsBounded) {
  // A platform that ignores the counter would make every candidate collide forever.
  platform_delegate_->ignore_counter = true;
  ASSERT_EQ(Persist({MakeItem("a", 10, "Same.txt", {{"p", 1}})}, Generate()),
            plenko::ds::SUCCESS);
  std::vector<LocalStore::ChangedItem> changes;
  ASSERT_EQ(Persist({MakeItem("b", 11, "Same.txt", {{"p", 1}})}, Generate(), &changes),
            plenko::ds::SUCCESS);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].status, plenko::ds::FILE_EXISTS);
  Stored(11, plenko::ds::UNAVAILABLE_RESOURCE);
}

TEST_F(LocalStoreTest, VersionCounterGrowsWithEveryWrite) {
  ASSERT_EQ(Persist({MakeItem("a", 10, "A.txt")}, Generate()), plenko::ds::SUCCESS);
  EXPECT_EQ(GetVersionCounter(Stored(10)), 1);
  ASSERT_EQ(Persist({Stored(10)}, Generate()), plenko::ds::SUCCESS);
  ASSERT_EQ(Persist({Stored(10)}, Generate()), plenko::ds::SUCCESS);
  EXPECT_EQ(GetVersionCounter(Stored(10)), 3);
}

TEST_F(LocalStoreTest, MovingUnderAPinnedFolderPinsTheItemAndItsDescendants) {
  Item pinned_folder = MakeItem("p", 1, "P", {}, kFolderMimeType);
  ASSERT_EQ(Persist({pinned_folder, MakeItem("s", 2, "S", {}, kFolderMimeType),
                     MakeItem("c", 3, "c.txt", {{"s", 2}})},
                    Generate()),
            plenko::ds::SUCCESS);
  Item pin = Stored(1);
  SetBoolLocalOnlyProperty(kPinnedKey, true, &pin);
  ASSERT_EQ(Persist({pin}, Generate()), plenko::ds::SUCCESS);
  EXPECT_TRUE(IsPinned(Stored(1)));

  Item moved = Stored(2);
  moved.add_parent("p");
  moved.add_parent_stable_id(1);
  ASSERT_EQ(Persist({moved}, Generate()), plenko::ds::SUCCESS);
  EXPECT_TRUE(IsPinned(Stored(2)));
  EXPECT_TRUE(IsPinned(Stored(3)));
  RunOnThread([] {});
  EXPECT_THAT(pin_changes_, ::testing::IsSupersetOf({std::make_pair(int64_t{1}, true),
                                                     std::make_pair(int64_t{2}, true),
                                                     std::make_pair(int64_t{3}, true)}));
}

TEST_F(LocalStoreTest, UnpinAncestorsUnpinsThePinnedChainAbove) {
  ASSERT_EQ(Persist({MakeItem("g", 1, "G", {}, kFolderMimeType),
                     MakeItem("p", 2, "P", {{"g", 1}}, kFolderMimeType),
                     MakeItem("c", 3, "c.txt", {{"p", 2}})},
                    Generate()),
            plenko::ds::SUCCESS);
  for (int64_t id : {1, 2}) {
    Item item = Stored(id);
    SetBoolLocalOnlyProperty(kPinnedKey, true, &item);
    ASSERT_EQ(Persist({item}, Generate()), plenko::ds::SUCCESS);
  }
  LocalStore::PersistOptions options = Generate();
  options.unpin_ancestors = true;
  ASSERT_EQ(Persist({Stored(3)}, options), plenko::ds::SUCCESS);
  EXPECT_FALSE(IsPinned(Stored(2)));
  EXPECT_FALSE(IsPinned(Stored(1)));
  EXPECT_TRUE(metrics_.pin_failures.empty());
}

TEST_F(LocalStoreTest, WrittenFoldersUpdateTheCachedMapUnlessLocal) {
  ASSERT_EQ(Persist({MakeItem("f", 20, "F", {}, kFolderMimeType)}, Generate()),
            plenko::ds::SUCCESS);
  Status status = plenko::ds::UNKNOWN_STATUS;
  bool at_once = false;
  std::shared_ptr<const FolderParentMap> map = FolderMap(&status, &at_once);
  ASSERT_EQ(status, plenko::ds::SUCCESS);
  ASSERT_EQ(Persist({MakeItem("g", 21, "G", {{"f", 20}}, kFolderMimeType)}, Generate()),
            plenko::ds::SUCCESS);
  LocalStore::PersistOptions local = Generate();
  local.result_of_local_operation = true;
  ASSERT_EQ(Persist({MakeItem("h", 22, "H", {{"f", 20}}, kFolderMimeType)}, local),
            plenko::ds::SUCCESS);
  RunOnThread([&] {
    ASSERT_TRUE(map->contains(21));
    EXPECT_THAT(map->at(21), ElementsAre(20));
    EXPECT_FALSE(map->contains(22));
  });
}

// ---------------------------------------------------------------------------------------------
// Deleting items and local properties.

std::unique_ptr<MutateItemRequest> DeleteRequest(int64_t stable_id, bool tombstone,
                                                 bool team_plenko = false) {
  auto request = std::make_unique<MutateItemRequest>();
  request->set_stable_id(stable_id);
  if (tombstone) request->set_store_tombstone(true);
  if (team_plenko) request->set_is_team_plenko(true);
  return request;
}

TEST_F(LocalStoreTest, DeletesNotifyRemovedItemsAndCleanTheFolderMap) {
  ASSERT_EQ(Persist({MakeItem("a", 10, "A", {}, kFolderMimeType),
                     MakeItem("b", 11, "B", {{"a", 10}}, kFolderMimeType),
                     MakeItem("t", 12, "T", {{"b", 11}}, kFolderMimeType)},
                    Generate()),
            plenko::ds::SUCCESS);
  Status status = plenko::ds::UNKNOWN_STATUS;
  bool at_once = false;
  std::shared_ptr<const FolderParentMap> map = FolderMap(&status, &at_once);
  ASSERT_EQ(status, plenko::ds::SUCCESS);

  RecordingTarget target;
  NotificationHelper helper(&target);
  LocalStore::DeleteOptions options;
  options.send_notifications = true;
  ASSERT_EQ(InTransaction(&helper,
                          [&](ExecutionContext* context) {
                            std::vector<std::unique_ptr<MutateItemRequest>> requests;
                            requests.push_back(DeleteRequest(10, false));
                            requests.push_back(DeleteRequest(99, false));  // not stored
                            requests.push_back(DeleteRequest(12, true));   // tombstone
                            return CallSync0(&LocalStore::DeleteItems, store_.get(), context,
                                             std::move(requests), options);
                          }),
            plenko::ds::SUCCESS);
  ASSERT_EQ(target.item_changes.size(), 2u);
  EXPECT_EQ(target.item_changes[0].item_id(), "a");
  EXPECT_EQ(target.item_changes[0].stable_id(), 10);
  EXPECT_TRUE(target.item_changes[0].deleted());
  EXPECT_EQ(target.item_changes[1].item_id(), "t");
  RunOnThread([&] {
    EXPECT_FALSE(map->contains(10));
    ASSERT_TRUE(map->contains(11));
    EXPECT_THAT(map->at(11), IsEmpty());
    EXPECT_TRUE(map->contains(12));  // kept as a tombstone
  });
}

TEST_F(LocalStoreTest, TombstoneThatIsNotKeptLeavesTheFolderMap) {
  Item local_only = MakeItem("d", 13, "D", {{"x", 12}}, kFolderMimeType);
  SetBoolLocalOnlyProperty("do-not-upload", true, &local_only);
  ASSERT_EQ(Persist({MakeItem("x", 12, "X", {{"r", 1}}, kFolderMimeType), local_only},
                    Generate()),
            plenko::ds::SUCCESS);
  Status status = plenko::ds::UNKNOWN_STATUS;
  bool at_once = false;
  std::shared_ptr<const FolderParentMap> map = FolderMap(&status, &at_once);
  ASSERT_EQ(status, plenko::ds::SUCCESS);
  ASSERT_EQ(InTransaction(nullptr,
                          [&](ExecutionContext* context) {
                            return CallSync0(&LocalStore::DeleteItem, store_.get(), context,
                                             DeleteRequest(13, true), LocalStore::DeleteOptions());
                          }),
            plenko::ds::SUCCESS);
  Stored(13, plenko::ds::UNAVAILABLE_RESOURCE);  // removed, not kept as a tombstone
  RunOnThread([&] {
    EXPECT_FALSE(map->contains(13));
    EXPECT_TRUE(map->contains(12));
  });
}

TEST_F(LocalStoreTest, DeletingASharedStoreRootNamesItByItsSharedStoreId) {
  Item root = MakeItem("tp", 30, "Team", {}, kFolderMimeType);
  root.set_team_plenko_id("tp");
  root.set_team_plenko_stable_id(30);
  ASSERT_EQ(Persist({root}, Generate()), plenko::ds::SUCCESS);
  RecordingTarget target;
  NotificationHelper helper(&target);
  LocalStore::DeleteOptions options;
  options.send_notifications = true;
  ASSERT_EQ(InTransaction(&helper,
                          [&](ExecutionContext* context) {
                            return CallSync0(&LocalStore::DeleteItem, store_.get(), context,
                                             DeleteRequest(30, false, true), options);
                          }),
            plenko::ds::SUCCESS);
  ASSERT_EQ(target.item_changes.size(), 1u);
  const plenko::ds::ItemChange& change = target.item_changes[0];
  EXPECT_EQ(change.team_plenko_id(), "tp");
  EXPECT_EQ(change.team_plenko_stable_id(), 30);
  EXPECT_FALSE(change.has_item_id());
  EXPECT_TRUE(change.deleted());
}

TEST_F(LocalStoreTest, LocalPropertyUpdatesRaiseTheCounterAndNotify) {
  ASSERT_EQ(Persist({MakeItem("a", 10, "A.txt")}, Generate()), plenko::ds::SUCCESS);
  Item stored = Stored(10);
  SetInt64LocalOnlyProperty("version-counter", int64_t{7}, &stored);
  ASSERT_EQ(Persist({stored}, Generate()), plenko::ds::SUCCESS);  // written as 8
  RecordingTarget target;
  NotificationHelper helper(&target);
  MutateItemRequest request;
  request.set_stable_id(10);
  auto* property = request.add_property_to_set();
  property->set_key("delay-upload");
  property->set_bool_value(true);
  LocalStore::UpdateItemLocalPropertiesOptions options;
  options.send_notifications = true;
  ASSERT_EQ(InTransaction(&helper,
                          [&](ExecutionContext* context) {
                            return store_->UpdateItemLocalPropertiesSync(kTestLocation, request,
                                                                         options, context);
                          }),
            plenko::ds::SUCCESS);
  Item updated = Stored(10);
  EXPECT_EQ(GetVersionCounter(updated), 9);
  ASSERT_NE(FindLocalOnlyProperty("delay-upload", updated), nullptr);
  ASSERT_EQ(target.item_changes.size(), 1u);
  EXPECT_EQ(GetVersionCounter(target.item_changes[0].old_item()), 8);

  // A removed item is reported as not there, and nothing is written.
  ASSERT_EQ(InTransaction(nullptr,
                          [&](ExecutionContext* context) {
                            return CallSync0(&LocalStore::DeleteItem, store_.get(), context,
                                             DeleteRequest(10, false), LocalStore::DeleteOptions());
                          }),
            plenko::ds::SUCCESS);
  Status status = plenko::ds::UNKNOWN_STATUS;
  RunInContext([&](ExecutionContext* context) {
    status = store_->UpdateItemLocalPropertiesSync(kTestLocation, request,
                                                   LocalStore::UpdateItemLocalPropertiesOptions(),
                                                   context);
  });
  EXPECT_EQ(status, plenko::ds::UNAVAILABLE_RESOURCE);
}

TEST_F(LocalStoreTest, UpdateWithoutNotificationHelperIsReportedNotFatal) {
  ASSERT_EQ(Persist({MakeItem("a", 10, "A.txt")}, Generate()), plenko::ds::SUCCESS);
  MutateItemRequest request;
  request.set_stable_id(10);
  LocalStore::UpdateItemLocalPropertiesOptions options;
  options.send_notifications = true;
  Status status = plenko::ds::UNKNOWN_STATUS;
  RunInContext([&](ExecutionContext* context) {
    status = store_->UpdateItemLocalPropertiesSync(kTestLocation, request, options, context);
  });
  EXPECT_EQ(status, plenko::ds::SUCCESS);
  EXPECT_EQ(GetVersionCounter(Stored(10)), 2);
  EXPECT_TRUE(metrics_.HasFailedCheck(2290741363u));
}

TEST_F(LocalStoreTest, MergeLocalPropertiesKeepsTheCallersValues) {
  Item stored = MakeItem("a", 10, "A.txt");
  SetBoolLocalOnlyProperty(kPinnedKey, false, &stored);
  ASSERT_EQ(Persist({stored}, Generate()), plenko::ds::SUCCESS);
  Item incoming = MakeItem("a", 10, "A.txt");
  SetBoolLocalOnlyProperty(kPinnedKey, true, &incoming);
  LocalStore::ItemList merged;
  Status status = plenko::ds::UNKNOWN_STATUS;
  Await([&](std::function<void()> done) {
    LocalStore::ItemList items;
    items.push_back(std::make_unique<Item>(incoming));
    store_->MergeLocalProperties(std::move(items), [&, done](Status s, LocalStore::ItemList out) {
      status = s;
      merged = std::move(out);
      done();
    });
  });
  ASSERT_EQ(status, plenko::ds::SUCCESS);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_TRUE(IsPinned(*merged[0]));
  EXPECT_EQ(GetLocalTitle(*merged[0]), "A.txt");
}

// ---------------------------------------------------------------------------------------------
// Workspaces.

TEST_F(LocalStoreTest, PersistedWorkspacesNotifyWithTheirStoredVersion) {
  auto make = [](int64_t stable_id, const std::string& title) {
    auto workspace = std::make_unique<plenko::ds::Workspace>();
    workspace->set_id("w" + std::to_string(stable_id));
    workspace->set_stable_id(stable_id);
    workspace->set_title(title);
    return workspace;
  };
  auto persist = [&](std::vector<std::unique_ptr<plenko::ds::Workspace>> workspaces,
                     NotificationHelper* helper, std::vector<Status>* statuses) {
    LocalStore::PersistOptions options;
    options.send_notifications = helper != nullptr;
    return InTransaction(helper, [&](ExecutionContext* context) {
      std::vector<std::unique_ptr<plenko::ds::Workspace>> written;
      return CallSync2(&LocalStore::PersistWorkspaces, store_.get(), context, statuses, &written,
                       std::move(workspaces), options, kTestLocation);
    });
  };
  RecordingTarget target;
  NotificationHelper helper(&target);
  std::vector<Status> statuses;
  std::vector<std::unique_ptr<plenko::ds::Workspace>> first;
  first.push_back(make(40, "Old"));
  ASSERT_EQ(persist(std::move(first), nullptr, &statuses), plenko::ds::SUCCESS);
  std::vector<std::unique_ptr<plenko::ds::Workspace>> second;
  second.push_back(make(40, "New"));
  second.push_back(make(41, "Fresh"));
  ASSERT_EQ(persist(std::move(second), &helper, &statuses), plenko::ds::SUCCESS);
  EXPECT_THAT(statuses, ElementsAre(plenko::ds::SUCCESS, plenko::ds::SUCCESS));
  ASSERT_EQ(target.workspace_changes.size(), 2u);
  EXPECT_EQ(target.workspace_changes[0].old_workspace().title(), "Old");
  EXPECT_EQ(target.workspace_changes[0].workspace().title(), "New");
  EXPECT_FALSE(target.workspace_changes[1].has_old_workspace());

  Status deleted = plenko::ds::UNKNOWN_STATUS;
  Await([&](std::function<void()> done) {
    store_->DeleteWorkspaces({}, [&, done](Status s) {
      deleted = s;
      done();
    });
  });
  EXPECT_EQ(deleted, plenko::ds::SUCCESS);
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
