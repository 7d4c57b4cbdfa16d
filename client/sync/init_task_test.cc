// The start-up task over a real SQLite item store, operation queue and disk content cache, with the
// scripted fake cloud behind the real sync-side cloud store, all on a manual executor.

#include "client/sync/init_task.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/base/execution_context.h"
#include "client/base/log_capture_for_test.h"
#include "client/base/manual_task_executor_for_test.h"
#include "client/base/temp_dir_for_test.h"
#include "client/common/content_cache.h"
#include "client/common/item_util.h"
#include "client/common/platform.h"
#include "client/common/platform_delegate_for_test.h"
#include "client/common/recording_metrics_delegate_for_test.h"
#include "client/common/sqlite_api.h"
#include "client/common/sqlite_local_store.h"
#include "client/common/upload_tracker.h"
#include "client/sync/activity_delegate.h"
#include "client/sync/cloud_store.h"
#include "client/sync/cloud_task_fixture_for_test.h"
#include "client/sync/init_task_cloud_state.h"
#include "client/sync/local_store.h"
#include "client/sync/startup_check_codes.h"
#include "client/sync/task_context.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/fake_cloud/fake_cloud_data_source.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::Item;
using plenko::ds::ItemQueryResponse;
using plenko::ds::ListChangesRequest;
using plenko::ds::ListChangesResponse;
using plenko::ds::Status;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class StartupActivity : public ActivityDelegate {
 public:
  void OnOperationQueued(const Operation& operation, int64_t, int64_t, bool) override {
    queued.push_back(operation.id());
  }
  void OnContentUploadStateChanged(const Operation&, const Operation&, bool) override {}
  void OnOperationChanged(const Operation&) override {}
  void SetOperationQueueSize(int64_t, int64_t) override {}
  void OnOperationRemoved(const Operation&, int64_t, int64_t) override {}
  void SetLargestLocalChangeId(int64_t change_id) override {
    local_change_ids.push_back(change_id);
  }
  void CancelUploadBegin(const Operation& operation) override {
    cancels_begun.push_back(operation.stable_id());
  }

  std::vector<int64_t> queued;
  std::vector<int64_t> local_change_ids;
  std::vector<int64_t> cancels_begun;
};

class StartupMetrics : public RecordingMetricsDelegate {
 public:
  void RecordInitTaskTimes(int64_t, int64_t) override { ++init_times; }
  void RecordSchemaVersion(int64_t version) override { schema_versions.push_back(version); }
  int init_times = 0;
  std::vector<int64_t> schema_versions;
};

ListChangesResponse ChangeLogAt(Status status, int64_t largest) {
  ListChangesResponse response;
  response.set_status(status);
  response.set_largest_change_id(largest);
  return response;
}

std::unique_ptr<ItemQueryResponse> TeamPlenkoList(const std::vector<std::string>& ids) {
  auto response = std::make_unique<ItemQueryResponse>();
  response->set_status(plenko::ds::SUCCESS);
  for (const std::string& id : ids) {
    Item* item = response->add_item();
    item->set_id(id);
    item->set_title(id);
    item->set_mime_type(kFolderMimeType);
    item->set_team_plenko_id(id);
  }
  return response;
}

Operation CreateOf(int64_t id, int64_t stable_id, Operation::State state) {
  Operation operation;
  operation.set_id(id);
  operation.set_stable_id(stable_id);
  operation.set_state(state);
  operation.mutable_final_item()->set_stable_id(stable_id);
  operation.mutable_final_item()->set_title("file");
  operation.mutable_final_item()->set_mime_type("text/plain");
  return operation;
}

class InitTaskTest : public testing_support::CloudTaskFixture {
 protected:
  InitTaskTest() : CloudTaskFixture(&metrics_) {}

  void SetUp() override {
    CloudTaskFixture::SetUp();
    Status status = plenko::ds::UNKNOWN_STATUS;
    cache_ = CreateContentCache(nullptr);
    options::ContentCacheOptions cache_options;
    cache_options.set_root_directory(dir_.Join("cache"));
    cache_->Initialize(cache_options, executor_.get(), executor_.get(), &pool_, &metrics_, nullptr,
                       [&status](Status s) { status = s; });
    executor_->RunUntilIdle();
    ASSERT_EQ(status, plenko::ds::SUCCESS);
    fake_.get_root_id.SetDefault([](const auto&) {
      return FakeStatusAnd<std::string>{plenko::ds::SUCCESS, "root-id"};
    });
    fake_.list_plenkos.SetDefault([](const auto&) { return TeamPlenkoList({}); });
    fake_.list_changes.SetDefault([](const std::vector<ListChangesRequest>& requests) {
      return std::vector<ListChangesResponse>(requests.size(),
                                              ChangeLogAt(plenko::ds::SUCCESS, 42));
    });
  }

  void TearDown() override {
    cache_->Shutdown();
    CloudTaskFixture::TearDown();
  }

  // Runs one start-up task to its end; its status.
  Status RunInit() {
    context_.local_store = local_store_.get();
    context_.cloud_store = cloud_store_.get();
    context_.pool = &pool_;
    context_.activity_delegate = &activity_;
    context_.metrics_delegate = &metrics_;
    context_.content_cache = cache_.get();
    context_.executor = executor_.get();
    std::unique_ptr<InitTask> task =
        CreateInitTaskImpl(SyncEngineTask::TypeId("InitTask"), &context_, &tracker_, &options_);
    std::optional<Status> status;
    task->Run([&status](SyncEngineTask::Result result) { status = result.status; });
    // Long enough for the cloud store's back-off between retries.
    executor_->AdvanceTime(absl::Hours(2));
    EXPECT_TRUE(status.has_value());
    return status.value_or(plenko::ds::UNKNOWN_STATUS);
  }

  void NoBackfills() { options_.mutable_backfill_options()->set_allow_backfill(false); }

  Item Put(int64_t stable_id, bool upload_canceled = false) {
    Item item;
    item.set_id("local-" + std::to_string(stable_id));
    item.set_stable_id(stable_id);
    item.set_title("f" + std::to_string(stable_id));
    item.set_mime_type("text/plain");
    SetStringLocalOnlyProperty("local-title", item.title(), &item);
    if (upload_canceled) SetBoolLocalOnlyProperty("upload-canceled", true, &item);
    EXPECT_EQ(data_source_->PersistItem(&item, {true, true, true, true}), plenko::ds::SUCCESS);
    return item;
  }
  std::optional<Item> Stored(int64_t stable_id) {
    Item item;
    if (data_source_->GetItemByStableId(stable_id, &item) != plenko::ds::SUCCESS) return {};
    return item;
  }
  void Queue(Operation operation) {
    ASSERT_EQ(data_source_->PersistOperation(std::make_unique<Operation>(std::move(operation))),
              plenko::ds::SUCCESS);
  }
  std::vector<Operation> StoredQueue() {
    std::vector<Operation> stored;
    data_source_->LoadOperationQueue([&stored](Status status, std::list<Operation> operations) {
      EXPECT_EQ(status, plenko::ds::SUCCESS);
      stored.assign(operations.begin(), operations.end());
    });
    return stored;
  }
  std::optional<plenko::ds::LocalOnlyProperty> CorpusProperty(const std::string& key) {
    std::optional<plenko::ds::LocalOnlyProperty> found;
    data_source_->GetCorpusLocalProperty(key, [&found](Status status, auto property) {
      if (status == plenko::ds::SUCCESS) found = property;
    });
    return found;
  }
  void SetSchemaVersion(int64_t version) {
    plenko::ds::LocalOnlyProperty property;
    property.set_key(kSyncEngineSchemaVersionKey);
    property.set_int64_value(version);
    data_source_->PersistCorpusLocalProperty(property,
                                             [](Status s) { ASSERT_EQ(s, plenko::ds::SUCCESS); });
  }
  int64_t StoredSchemaVersion() {
    std::optional<plenko::ds::LocalOnlyProperty> version =
        CorpusProperty(kSyncEngineSchemaVersionKey);
    return version.has_value() ? version->int64_value() : 0;
  }
  int64_t LargestChangeId() {
    int64_t id = 0;
    data_source_->GetLargestChangeId([&id](Status, int64_t value) { id = value; });
    return id;
  }
  void SetLargestChangeId(int64_t id) {
    data_source_->SetLargestChangeId(id, [](Status s) { ASSERT_EQ(s, plenko::ds::SUCCESS); });
  }
  RootsCacheState TeamPlenkosCacheState() {
    RootsCacheState state = kRootsNotCached;
    data_source_->GetTeamPlenkosCacheState([&state](Status, RootsCacheState s) { state = s; });
    return state;
  }
  void SetTeamPlenkosCacheState(RootsCacheState state) {
    data_source_->SetTeamPlenkosCacheState(state,
                                           [](Status s) { ASSERT_EQ(s, plenko::ds::SUCCESS); });
  }
  std::string StoredRootId() {
    std::string root_id;
    data_source_->GetRootId([&root_id](Status, std::string id) { root_id = std::move(id); });
    return root_id;
  }
  size_t CloudCalls() {
    return fake_.get_root_id.call_count() + fake_.list_changes.call_count() +
           fake_.list_plenkos.call_count();
  }

  StartupMetrics metrics_;
  std::shared_ptr<ContentCache> cache_;
  StartupActivity activity_;
  UploadTracker tracker_;
  TaskContext context_;
  std::shared_ptr<LogCapture> log_ = LogCapture::Install();
};

TEST_F(InitTaskTest, RepairsWhatACrashLeftInTheQueue) {
  for (int64_t stable_id : {101, 102, 104, 105}) Put(stable_id, /*upload_canceled=*/true);
  Put(103);
  Put(106);
  Queue(CreateOf(1, 101, Operation::PROCESSING));
  Operation failed = CreateOf(2, 102, Operation::FAILED);
  failed.set_failed_status(plenko::ds::GENERIC_ERROR);
  failed.set_failure_source(Operation::CLOUD_FAILURE);
  Queue(failed);
  Operation update = CreateOf(3, 103, Operation::PROCESSING);
  *update.mutable_initial_item() = update.final_item();
  Queue(update);
  Queue(CreateOf(4, 104, Operation::COMPLETED));
  Queue(CreateOf(5, 105, Operation::QUEUED));
  Queue(CreateOf(6, 106, Operation::QUEUED));

  ASSERT_EQ(RunInit(), plenko::ds::SUCCESS);

  std::vector<Operation> stored = StoredQueue();
  ASSERT_EQ(stored.size(), 6u);
  EXPECT_EQ(stored[0].state(), Operation::QUEUED);
  EXPECT_EQ(stored[1].state(), Operation::FAILED);
  EXPECT_EQ(stored[1].failed_status(), plenko::ds::ITEM_UPLOAD_CANCELED);
  EXPECT_EQ(stored[1].failure_source(), Operation::LOCAL_FAILURE);
  EXPECT_EQ(stored[2].state(), Operation::QUEUED);
  EXPECT_EQ(stored[3].state(), Operation::QUEUED);
  // A completed create no longer counts as cancelled; the others are, once the run committed.
  EXPECT_FALSE(HasLocalOnlyProperty("upload-canceled", *Stored(104)));
  EXPECT_THAT(activity_.cancels_begun, ElementsAre(101, 102, 105));
  for (int64_t stable_id : {101, 102, 105}) EXPECT_TRUE(tracker_.Contains(stable_id));
  EXPECT_FALSE(tracker_.Contains(104));
  // Only operations that were queued when the run found them are reported as queued.
  EXPECT_THAT(activity_.queued, ElementsAre(5, 6));
  EXPECT_EQ(log_->Count("Restore cancel upload when Operation failed: 102"), 1);
  EXPECT_EQ(log_->Count("Restore cancel upload when Operation completed: 104"), 1);
  EXPECT_EQ(metrics_.init_times, 1);
}

TEST_F(InitTaskTest, AQueuedCreateOfAMissingItemIsDroppedSoTheAccountStillStarts) {
  Put(101);
  Queue(CreateOf(1, 999, Operation::QUEUED));
  Queue(CreateOf(2, 101, Operation::QUEUED));

  ASSERT_EQ(RunInit(), plenko::ds::SUCCESS);

  std::vector<Operation> stored = StoredQueue();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].stable_id(), 101);
  EXPECT_THAT(metrics_.failed_checks, Contains(kCheckQueuedCreateItemExists));
  EXPECT_EQ(log_->Count("Dropping queued create 1 of missing item 999"), 1);
  // The next start finds a clean queue.
  ASSERT_EQ(RunInit(), plenko::ds::SUCCESS);
  EXPECT_EQ(StoredQueue().size(), 1u);
}

TEST_F(InitTaskTest, QueuedUploadsHoldADirtyCountOnlyWhenTheRunCommits) {
  Put(101, /*upload_canceled=*/true);
  Queue(CreateOf(1, 101, Operation::PROCESSING));
  Operation upload;
  upload.set_id(2);
  upload.set_stable_id(101);
  upload.mutable_content_upload()->mutable_content_entry()->set_id(30);
  Queue(upload);
  // A failure after the counts were taken: stored options that no longer parse.
  options_.set_resync_when_default_fields_change(true);
  plenko::ds::LocalOnlyProperty garbage;
  garbage.set_key("client_options");
  garbage.set_binary_value("\xff\xff\xff");
  data_source_->PersistCorpusLocalProperty(garbage, [](Status) {});

  EXPECT_EQ(RunInit(), plenko::ds::PROTO_DESERIALIZATION_ERROR);
  EXPECT_EQ(log_->Count("Failed to parse last persisted initialization options."), 1);
  EXPECT_FALSE(cache_->HasDirtyCount(30));
  EXPECT_EQ(StoredQueue()[0].state(), Operation::PROCESSING);
  EXPECT_THAT(activity_.cancels_begun, IsEmpty());
  EXPECT_FALSE(tracker_.Contains(101));
  EXPECT_EQ(metrics_.init_times, 0);

  options_.set_resync_when_default_fields_change(false);
  ASSERT_EQ(RunInit(), plenko::ds::SUCCESS);
  EXPECT_TRUE(cache_->HasDirtyCount(30));
  EXPECT_EQ(StoredQueue()[0].state(), Operation::QUEUED);
  EXPECT_THAT(activity_.cancels_begun, ElementsAre(101));
}

struct ResyncCase {
  const char* name;
  // Changes the options of the earlier start.
  std::function<void(options::InitializeOptions*)> earlier;
  bool change_id_reset;
  bool cache_state_reset;
};

class InitTaskResyncTest : public InitTaskTest, public ::testing::WithParamInterface<ResyncCase> {};

TEST_P(InitTaskResyncTest, AChangeOfTheRequestedFieldsResetsWhatItConcerns) {
  options_.set_resync_when_backend_changes_existing_fields(true);
  const options::InitializeOptions current = options_;
  GetParam().earlier(&options_);
  ASSERT_EQ(RunInit(), plenko::ds::SUCCESS);
  EXPECT_EQ(log_->Count("No persisted initialization options found"), 1);
  const std::string written = CorpusProperty("client_options")->binary_value();
  SetLargestChangeId(5);
  SetTeamPlenkosCacheState(kRootsCached);

  options_ = current;
  ASSERT_EQ(RunInit(), plenko::ds::SUCCESS);
  EXPECT_EQ(LargestChangeId(), GetParam().change_id_reset ? -2 : 5);
  EXPECT_EQ(TeamPlenkosCacheState(), GetParam().cache_state_reset ? kRootsNotCached : kRootsCached);
  const bool changed = GetParam().change_id_reset || GetParam().cache_state_reset;
  EXPECT_EQ(CorpusProperty("client_options")->binary_value() != written, changed);
  EXPECT_EQ(log_->Count("Detected no change in default fields"), changed ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InitTaskResyncTest,
    ::testing::Values(
        ResyncCase{"Unchanged", [](options::InitializeOptions*) {}, false, false},
        ResyncCase{"ItemFields",
                   [](options::InitializeOptions* o) { o->add_default_field(plenko::ds::STARRED); },
                   true, false},
        ResyncCase{"TeamPlenkoFields",
                   [](options::InitializeOptions* o) {
                     o->add_default_team_plenko_field(plenko::ds::STARRED);
                   },
                   false, true},
        ResyncCase{"SharedPlenkosApi",
                   [](options::InitializeOptions* o) { o->set_use_shared_plenkos_api(true); }, true,
                   true}),
    [](const ::testing::TestParamInfo<ResyncCase>& info) { return info.param.name; });

TEST_F(InitTaskTest, ANewStoreFetchesRootIdChangeIdsAndSharedStoreRoots) {
  NoBackfills();
  fake_.list_plenkos.Push([](const auto&) { return TeamPlenkoList({"tp1", "tp2"}); });
  fake_.list_changes.Push([](const std::vector<ListChangesRequest>& requests) {
    EXPECT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].start_change_id(), 1);
    EXPECT_EQ(requests[0].max_results(), 1);
    EXPECT_FALSE(requests[0].has_team_plenko_id());
    return std::vector<ListChangesResponse>{ChangeLogAt(plenko::ds::SUCCESS, 42)};
  });
  fake_.list_changes.Push([](const std::vector<ListChangesRequest>& requests) {
    EXPECT_EQ(requests.size(), 2u);
    return std::vector<ListChangesResponse>{ChangeLogAt(plenko::ds::SUCCESS, 7),
                                            ChangeLogAt(plenko::ds::SUCCESS, 9)};
  });

  ASSERT_EQ(RunInit(), plenko::ds::SUCCESS);

  EXPECT_EQ(StoredRootId(), "root-id");
  EXPECT_EQ(LargestChangeId(), 42);
  EXPECT_THAT(activity_.local_change_ids, ElementsAre(42));
  EXPECT_EQ(TeamPlenkosCacheState(), kRootsCached);
  LocalStore::ItemList roots;
  ASSERT_EQ(data_source_->GetAllTeamPlenkos(&roots), plenko::ds::SUCCESS);
  ASSERT_EQ(roots.size(), 2u);
  for (const auto& root : roots) {
    EXPECT_GT(root->stable_id(), 0);
    EXPECT_EQ(root->team_plenko_stable_id(), root->stable_id());
    EXPECT_TRUE(IsTeamPlenkoActive(*root));
    const int64_t expected = root->id() == "tp1" ? 7 : 9;
    EXPECT_EQ(FindLocalOnlyProperty("tp-change-id", *root)->int64_value(), expected) << root->id();
  }
  EXPECT_EQ(StoredSchemaVersion(), 2);
  EXPECT_EQ(log_->Count("Largest Cloud change-id for My Plenko fetched at startup: 42"), 1);
  EXPECT_EQ(log_->Count("Largest change id fetched for TeamPlenko tp2 at start-up : 9"), 1);
}

TEST_F(InitTaskTest, TheStoredVersionAndBackfillsDecideWhetherAnythingIsFetched) {
  struct Case {
    bool backfills;
    int64_t stored_version;
    Status result;
    std::vector<int64_t> recorded_versions;
  };
  for (const Case& c :
       {Case{true, 3, plenko::ds::SUCCESS, {}}, Case{false, 2, plenko::ds::SUCCESS, {2}},
        Case{false, 3, plenko::ds::UNSUPPORTED_SCHEMA_DOWNGRADE, {}}}) {
    options_.mutable_backfill_options()->set_allow_backfill(c.backfills);
    SetSchemaVersion(c.stored_version);
    metrics_.schema_versions.clear();
    EXPECT_EQ(RunInit(), c.result) << c.stored_version;
    EXPECT_EQ(metrics_.schema_versions, c.recorded_versions) << c.stored_version;
    EXPECT_EQ(CloudCalls(), 0u);
    EXPECT_EQ(StoredSchemaVersion(), c.stored_version);
  }
  EXPECT_EQ(log_->Count("Schema downgrades are not supported"), 1);
  EXPECT_THAT(metrics_.failed_checks, Contains(kCheckNoSchemaDowngrade));
}

TEST_F(InitTaskTest, AVersionOneStoreWithEveryChangeIdIsUpgradedInPlace) {
  NoBackfills();
  SetSchemaVersion(1);
  data_source_->SetRootId("root-id", [](Status) {});
  SetLargestChangeId(5);
  SetTeamPlenkosCacheState(kRootsCached);
  Item root = Put(300);
  root.set_team_plenko_id(root.id());
  root.set_team_plenko_stable_id(300);
  SetInt64LocalOnlyProperty("tp-change-id", int64_t{3}, &root);
  ASSERT_EQ(data_source_->PersistItem(&root, {true, true, true, true}), plenko::ds::SUCCESS);

  ASSERT_EQ(RunInit(), plenko::ds::SUCCESS);
  EXPECT_EQ(CloudCalls(), 0u);
  EXPECT_EQ(StoredSchemaVersion(), 2);
  EXPECT_EQ(LargestChangeId(), 5);
}

TEST_F(InitTaskTest, AVersionOneStoreWithoutItsCloudStateIsBackfilledOrWipedAndFetched) {
  NoBackfills();
  SetSchemaVersion(1);
  Put(101);
  Queue(CreateOf(1, 101, Operation::QUEUED));
  // Queued work names stored items: they stay, and the back-fills bring the store up.
  ASSERT_EQ(RunInit(), plenko::ds::SUCCESS);
  EXPECT_TRUE(options_.backfill_options().allow_backfill());
  EXPECT_EQ(CloudCalls(), 0u);
  EXPECT_EQ(StoredSchemaVersion(), 1);
  EXPECT_TRUE(Stored(101).has_value());

  // Without queued work the store is wiped and fetched again.
  NoBackfills();
  data_source_->DeleteOperation(1);
  local_store_->DropParkedOperationQueue();
  ASSERT_EQ(RunInit(), plenko::ds::SUCCESS);
  EXPECT_FALSE(Stored(101).has_value());
  EXPECT_EQ(StoredRootId(), "root-id");
  EXPECT_EQ(LargestChangeId(), 42);
  EXPECT_EQ(StoredSchemaVersion(), 2);
}

TEST_F(InitTaskTest, CloudCallsThatAreTemporarilyUnavailableAreRetriedAsConfigured) {
  NoBackfills();
  fake_.get_root_id.SetDefault([](const auto&) {
    return FakeStatusAnd<std::string>{plenko::ds::TEMPORARILY_UNAVAILABLE, ""};
  });
  EXPECT_EQ(RunInit(), plenko::ds::TEMPORARILY_UNAVAILABLE);
  EXPECT_EQ(fake_.get_root_id.call_count(), 2u);

  options_.set_initialization_cloud_queries_max_retry_count(-3);
  EXPECT_EQ(RunInit(), plenko::ds::TEMPORARILY_UNAVAILABLE);
  EXPECT_EQ(fake_.get_root_id.call_count(), 3u);
  EXPECT_EQ(StoredSchemaVersion(), 0);
}

TEST_F(InitTaskTest, ChangeLogFailuresOfTheirOwnStopTheFetchWithoutFailingTheStart) {
  NoBackfills();
  // My Plenko's log: the root id stays, nothing else is fetched and the version is not written.
  fake_.list_changes.Push([](const auto&) {
    return std::vector<ListChangesResponse>{ChangeLogAt(plenko::ds::GENERIC_ERROR, 0)};
  });
  ASSERT_EQ(RunInit(), plenko::ds::SUCCESS);
  EXPECT_EQ(StoredRootId(), "root-id");
  EXPECT_EQ(fake_.list_plenkos.call_count(), 0u);
  EXPECT_EQ(StoredSchemaVersion(), 0);

  // A shared store's log: no root is stored, and the version is written all the same.
  fake_.list_plenkos.Push([](const auto&) { return TeamPlenkoList({"tp1"}); });
  fake_.list_changes.Push([](const auto&) {
    return std::vector<ListChangesResponse>{ChangeLogAt(plenko::ds::SUCCESS, 42)};
  });
  fake_.list_changes.Push([](const auto&) {
    return std::vector<ListChangesResponse>{ChangeLogAt(plenko::ds::GENERIC_ERROR, 0)};
  });
  ASSERT_EQ(RunInit(), plenko::ds::SUCCESS);
  LocalStore::ItemList roots;
  ASSERT_EQ(data_source_->GetAllTeamPlenkos(&roots), plenko::ds::SUCCESS);
  EXPECT_THAT(roots, IsEmpty());
  EXPECT_EQ(StoredSchemaVersion(), 2);
}

TEST_F(InitTaskTest, AChangeLogAnswerOfTheWrongLengthFailsTheStartWithoutMarkingTheStore) {
  NoBackfills();
  fake_.list_changes.Push([](const auto&) { return std::vector<ListChangesResponse>{}; });
  EXPECT_EQ(RunInit(), plenko::ds::GENERIC_ERROR);
  EXPECT_THAT(metrics_.failed_checks, Contains(kCheckStartupMyPlenkoResponseCount));
  EXPECT_EQ(StoredSchemaVersion(), 0);
  EXPECT_EQ(LargestChangeId(), 0);
}

TEST_F(InitTaskTest, SharedStoreRootsAreSkippedWhenTheOptionsSaySo) {
  NoBackfills();
  options_.set_fetch_shared_plenko_roots_on_init(false);
  ASSERT_EQ(RunInit(), plenko::ds::SUCCESS);
  EXPECT_EQ(fake_.list_plenkos.call_count(), 0u);
  EXPECT_EQ(fake_.list_changes.call_count(), 1u);
  EXPECT_EQ(StoredSchemaVersion(), 2);
}

TEST_F(InitTaskTest, NoSharedStoresStillMarksTheirListCompleteAndWritesTheVersion) {
  NoBackfills();
  ASSERT_EQ(RunInit(), plenko::ds::SUCCESS);
  ASSERT_EQ(fake_.list_changes.call_count(), 2u);
  EXPECT_THAT(fake_.list_changes.requests()[1], IsEmpty());
  EXPECT_EQ(TeamPlenkosCacheState(), kRootsCached);
  EXPECT_EQ(StoredSchemaVersion(), 2);
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
