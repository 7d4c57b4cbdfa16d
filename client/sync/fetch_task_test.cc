#include "client/sync/fetch_task.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/base/execution_context.h"
#include "client/base/log_capture_for_test.h"
#include "client/base/manual_task_executor_for_test.h"
#include "client/base/temp_dir_for_test.h"
#include "client/common/item_util.h"
#include "client/common/platform.h"
#include "client/common/platform_delegate_for_test.h"
#include "client/common/recording_metrics_delegate_for_test.h"
#include "client/common/sqlite_api.h"
#include "client/common/sqlite_local_store.h"
#include "client/common/token_bucket.h"
#include "client/sync/activity_delegate.h"
#include "client/sync/cloud_store.h"
#include "client/sync/cloud_task_fixture_for_test.h"
#include "client/sync/local_store.h"
#include "client/sync/merge_context.h"
#include "client/sync/sync_engine_task_factory.h"
#include "client/sync/task_context.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/fake_cloud/fake_cloud_data_source.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::ItemQueryResponse;
using plenko::ds::ListChangesRequest;
using plenko::ds::ListChangesResponse;
using plenko::ds::PollForChangesOptions;
using plenko::ds::Status;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class RecordingActivityDelegate : public ActivityDelegate {
 public:
  void OnOperationQueued(const Operation&, int64_t, int64_t, bool) override {}
  void OnContentUploadStateChanged(const Operation&, const Operation&, bool) override {}
  void OnOperationChanged(const Operation&) override {}
  void SetOperationQueueSize(int64_t, int64_t) override {}
  void OnOperationRemoved(const Operation&, int64_t, int64_t) override {}
  void SetFetchingChanges(bool fetching) override { fetching_changes.push_back(fetching); }
  void SetDoingBackfill(bool doing, ExecutionContext*) override { doing_backfill.push_back(doing); }
  void UpdateCloudChangeIds(const absl::flat_hash_map<std::string, int64_t>& ids,
                            ExecutionContext*) override {
    cloud_change_ids = ids;
  }

  std::vector<bool> fetching_changes;
  std::vector<bool> doing_backfill;
  absl::flat_hash_map<std::string, int64_t> cloud_change_ids;
};

// Keeps the merge input and answers with `status`.
class FakeFetchTaskDelegate : public FetchTaskDelegate {
 public:
  void MergeFetchedChanges(MergeContext context,
                           std::function<void(Status)> callback) override {
    merged.push_back(std::move(context));
    callback(status);
  }
  Status status = plenko::ds::SUCCESS;
  std::vector<MergeContext> merged;
};

class FetchingMetrics : public RecordingMetricsDelegate {
 public:
  void RecordFetchFailure(int status) override { fetch_failures.push_back(status); }
  std::vector<int> fetch_failures;
};

std::unique_ptr<ItemQueryResponse> ItemsAnswer(const std::vector<std::string>& ids) {
  auto response = std::make_unique<ItemQueryResponse>();
  response->set_status(plenko::ds::SUCCESS);
  for (const std::string& id : ids) {
    plenko::ds::Item* item = response->add_item();
    item->set_id(id);
    item->set_title(id);
    item->set_mime_type("text/plain");
  }
  return response;
}

ListChangesResponse ChangeLog(Status status, int64_t largest,
                              const std::vector<std::pair<std::string, int64_t>>& changes = {}) {
  ListChangesResponse response;
  response.set_status(status);
  response.set_largest_change_id(largest);
  for (const auto& [id, change_id] : changes) {
    plenko::ds::ItemChange* change = response.add_item_change();
    change->set_item_id(id);
    change->set_change_id(change_id);
    change->mutable_item()->set_id(id);
    change->mutable_item()->set_title(id);
    change->mutable_item()->set_mime_type("text/plain");
  }
  return response;
}

std::vector<std::string> ChangeIds(const MergeContext& merge) {
  std::vector<std::string> ids;
  for (const auto& change : merge.item_changes) {
    ids.push_back(change->has_item() ? change->item().id() : "-" + change->team_plenko_id());
  }
  return ids;
}

class FetchTaskTest : public testing_support::CloudTaskFixture {
 protected:
  FetchTaskTest() : CloudTaskFixture(&metrics_) {}

  void SetUp() override {
    ResetFirstFetchDescriptorForTest();
    CloudTaskFixture::SetUp();
    token_bucket_ = TokenBucket::Create(executor_.get(), options::TokenBucketOptions(),
                                        executor_->clock());
    stopwatch_.emplace(executor_->clock(), executor_->clock()->SteadyNow() - std::chrono::hours(1));
    fake_.get_root_id.SetDefault([](const auto&) {
      return FakeStatusAnd<std::string>{plenko::ds::SUCCESS, "root-id"};
    });
    fake_.list_plenkos.SetDefault([](const auto&) { return ItemsAnswer({}); });
    fake_.paged_query.SetDefault([](const auto&) { return ItemsAnswer({}); });
  }

  TaskContext* Context() {
    context_.local_store = local_store_.get();
    context_.cloud_store = cloud_store_.get();
    context_.pool = &pool_;
    context_.activity_delegate = &activity_;
    context_.metrics_delegate = &metrics_;
    context_.executor = executor_.get();
    context_.platform = &platform_;
    context_.options = options_;
    return &context_;
  }

  std::unique_ptr<FetchTask> MakeTask(const PollForChangesOptions& poll = PollForChangesOptions(),
                                      std::vector<std::string> item_ids = {},
                                      bool startup = false) {
    return CreateFetchTaskImpl(SyncEngineTask::TypeId(startup ? "startup-FetchTask"
                                                              : "poll-FetchTask"),
                               poll, startup, std::move(item_ids), Context(), &*stopwatch_,
                               token_bucket_.get(), &delegate_, matcher_factory_);
  }

  // Runs the task until the executor is idle; the task's report, if any.
  std::optional<SyncEngineTask::Result> RunTask(FetchTask* task) {
    std::optional<SyncEngineTask::Result> report;
    task->Run([&report](SyncEngineTask::Result result) { report = std::move(result); });
    executor_->RunUntilIdle();
    return report;
  }

  void SetLocalChangeId(int64_t id) {
    Status status = plenko::ds::UNKNOWN_STATUS;
    data_source_->SetLargestChangeId(id, [&status](Status s) { status = s; });
    ASSERT_EQ(status, plenko::ds::SUCCESS);
  }
  void SetLocalRootId() {
    Status status = plenko::ds::UNKNOWN_STATUS;
    data_source_->SetRootId("root-id", [&status](Status s) { status = s; });
    ASSERT_EQ(status, plenko::ds::SUCCESS);
  }

  // Without back-fills, My Plenko at `local` probes at `cloud` and its change log answers `log`.
  void ScriptMyPlenkoChangeLog(int64_t local, int64_t cloud, const ListChangesResponse& log) {
    options_.mutable_backfill_options()->set_allow_backfill(false);
    SetLocalRootId();
    SetLocalChangeId(local);
    fake_.list_changes.Push([cloud](const std::vector<ListChangesRequest>&) {
      return std::vector<ListChangesResponse>{ChangeLog(plenko::ds::SUCCESS, cloud)};
    });
    fake_.list_changes.Push([log](const std::vector<ListChangesRequest>&) {
      return std::vector<ListChangesResponse>{log};
    });
  }

  // Stores an active shared store's root with its local change id.
  void PutTeamPlenko(const std::string& id, int64_t local_change_id) {
    int64_t stable_id = 0;
    data_source_->MergeStableIds(std::make_unique<std::vector<std::string>>(1, id),
                                 [&stable_id](Status status, std::vector<int64_t> ids) {
                                   ASSERT_EQ(status, plenko::ds::SUCCESS);
                                   stable_id = ids.at(0);
                                 });
    ASSERT_GT(stable_id, 0);
    plenko::ds::Item item;
    item.set_id(id);
    item.set_stable_id(stable_id);
    item.set_title(id);
    item.set_mime_type(kFolderMimeType);
    item.set_team_plenko_id(id);
    item.set_team_plenko_stable_id(stable_id);
    SetStringLocalOnlyProperty("local-title", id, &item);
    SetBoolLocalOnlyProperty("tp-active", true, &item);
    SetInt64LocalOnlyProperty("tp-change-id", local_change_id, &item);
    ASSERT_EQ(data_source_->PersistItem(&item, {true, true, true, true}), plenko::ds::SUCCESS);
  }

  FetchingMetrics metrics_;
  std::unique_ptr<TokenBucket> token_bucket_;
  std::optional<FetchStopwatch> stopwatch_;
  RecordingActivityDelegate activity_;
  FakeFetchTaskDelegate delegate_;
  ItemMatcherFactory matcher_factory_;
  TaskContext context_;
  std::shared_ptr<LogCapture> log_ = LogCapture::Install();
};

TEST_F(FetchTaskTest, AnItemFetchQueriesTheIdsAndSkipsThePoll) {
  fake_.query_by_ids.Push([](const plenko::ds::FindByIdsRequest& request) {
    EXPECT_THAT(request.id(), ElementsAre("a", "b"));
    return ItemsAnswer({"a", "b"});
  });
  auto task = MakeTask(PollForChangesOptions(), {"a", "b"});
  const auto report = RunTask(task.get());
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->status, plenko::ds::SUCCESS);
  EXPECT_EQ(report->num_changes, 2);
  ASSERT_EQ(delegate_.merged.size(), 1u);
  EXPECT_THAT(ChangeIds(delegate_.merged[0]), ElementsAre("a", "b"));
  EXPECT_EQ(fake_.get_root_id.call_count(), 0u);
  EXPECT_EQ(fake_.list_changes.call_count(), 0u);
  EXPECT_THAT(activity_.fetching_changes, ElementsAre(true, false));
}

TEST_F(FetchTaskTest, AFailedItemQueryStillHandsOverAndReportsItsStatus) {
  fake_.query_by_ids.PushStatus(plenko::ds::PERMISSION_DENIED);
  auto task = MakeTask(PollForChangesOptions(), {"a"});
  const auto report = RunTask(task.get());
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->status, plenko::ds::PERMISSION_DENIED);
  EXPECT_EQ(delegate_.merged.size(), 1u);
  EXPECT_THAT(metrics_.fetch_failures, ElementsAre(plenko::ds::PERMISSION_DENIED));
}

TEST_F(FetchTaskTest, FirstSyncBackfillsMyPlenkoThenFetchesItsChangeLogAfterIt) {
  // Probe, then the change log from the back-filled cloud id onward.
  fake_.list_changes.Push([](const std::vector<ListChangesRequest>& requests) {
    EXPECT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].max_results(), 1);
    return std::vector<ListChangesResponse>{ChangeLog(plenko::ds::SUCCESS, 100)};
  });
  fake_.list_changes.Push([](const std::vector<ListChangesRequest>& requests) {
    EXPECT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].start_change_id(), 101);
    EXPECT_EQ(requests[0].max_results(), 2147483647);
    return std::vector<ListChangesResponse>{
        ChangeLog(plenko::ds::SUCCESS, 103, {{"c1", 102}, {"c2", 103}})};
  });
  fake_.paged_query.SetDefault([](const auto&) { return ItemsAnswer({"root"}); });
  fake_.list_plenkos.SetDefault([](const auto&) { return ItemsAnswer({"tp1"}); });
  auto task = MakeTask();
  const auto report = RunTask(task.get());
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->status, plenko::ds::SUCCESS);
  ASSERT_EQ(delegate_.merged.size(), 1u);
  const MergeContext& merge = delegate_.merged[0];
  // Back-fill items first, then the shared-store roots, then the change log.
  EXPECT_THAT(ChangeIds(merge), ElementsAre("root", "tp1", "c1", "c2"));
  EXPECT_EQ(merge.largest_my_plenko_change_id, 103);
  EXPECT_FALSE(merge.reset_my_plenko);
  EXPECT_TRUE(merge.team_plenko_roots_fetched);
  EXPECT_EQ(merge.my_plenko_cache_type.value(), FENCE_ONLY);
  EXPECT_EQ(report->num_changes, 4);
  EXPECT_THAT(activity_.doing_backfill, ElementsAre(true, false));
  EXPECT_EQ(activity_.cloud_change_ids.at(kMyPlenkoId), 100);
  // The root id was missing locally: taken from the cloud and stored.
  EXPECT_EQ(fake_.get_root_id.call_count(), 1u);
  std::string root_id;
  data_source_->GetRootId([&root_id](Status, std::string id) { root_id = std::move(id); });
  EXPECT_EQ(root_id, "root-id");
}

// My Plenko's local id L against the cloud's C: whether the change log is read, and the reset.
struct ChangeLogCase {
  int64_t local;
  int64_t cloud;
  bool reads_change_log;
  bool reset;
};

TEST_F(FetchTaskTest, TheGapDecidesBetweenChangeLogAndReset) {
  options_.mutable_backfill_options()->set_allow_backfill(false);
  SetLocalRootId();
  for (const ChangeLogCase& c : {ChangeLogCase{500, 500, false, false},
                                 ChangeLogCase{500, 2500, true, false},
                                 ChangeLogCase{500, 2501, false, true},
                                 ChangeLogCase{-2, 10, false, true},
                                 ChangeLogCase{0, 10, false, false}}) {
    SCOPED_TRACE(::testing::Message() << c.local << " " << c.cloud);
    SetLocalChangeId(c.local);
    delegate_.merged.clear();
    fake_.list_changes.ClearRequests();
    // The probe asks for one change; the change log for all of them from L + 1.
    fake_.list_changes.SetDefault([c](const std::vector<ListChangesRequest>& requests) {
      if (requests[0].max_results() != 1) {
        EXPECT_EQ(requests[0].start_change_id(), c.local + 1);
      }
      return std::vector<ListChangesResponse>{ChangeLog(plenko::ds::SUCCESS, c.cloud)};
    });
    auto task = MakeTask();
    const auto report = RunTask(task.get());
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->status, plenko::ds::SUCCESS);
    EXPECT_EQ(fake_.list_changes.call_count(), c.reads_change_log ? 2u : 1u);
    ASSERT_EQ(delegate_.merged.size(), 1u);
    EXPECT_EQ(delegate_.merged[0].reset_my_plenko, c.reset);
    // Without back-fills a reset takes the cloud id; a read log moves to its largest id.
    const int64_t expected = c.reset || c.reads_change_log ? c.cloud : c.local;
    EXPECT_EQ(delegate_.merged[0].largest_my_plenko_change_id, expected);
  }
}

TEST_F(FetchTaskTest, FailingChangeLogsFailTheFetchButKeepWhatWasGathered) {
  SetLocalRootId();
  SetLocalChangeId(10);
  fake_.list_changes.Push([](const std::vector<ListChangesRequest>&) {
    return std::vector<ListChangesResponse>{ChangeLog(plenko::ds::SUCCESS, 12)};
  });
  fake_.list_changes.Push([](const std::vector<ListChangesRequest>&) {
    return std::vector<ListChangesResponse>{ChangeLog(plenko::ds::THROTTLED, 0)};
  });
  auto task = MakeTask();
  const auto report = RunTask(task.get());
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->status, plenko::ds::THROTTLED);
  ASSERT_EQ(delegate_.merged.size(), 1u);
  // The corpus keeps its local id; the roots listing of this fetch still goes to the merge.
  EXPECT_EQ(delegate_.merged[0].largest_my_plenko_change_id, 10);
  EXPECT_TRUE(delegate_.merged[0].team_plenko_roots_fetched);
  EXPECT_EQ(log_->Count("Error getting change log for [My Plenko]: Status::THROTTLED"), 1);
}

TEST_F(FetchTaskTest, ThePassingFailureOfOneChangeLogWinsAndOtherCorporaStillMerge) {
  SetLocalRootId();
  SetLocalChangeId(10);
  PutTeamPlenko("tpA", 50);
  PutTeamPlenko("tpB", 70);
  PutTeamPlenko("tpLost", 90);
  // Probes: My Plenko and tpA, tpB behind; tpLost no longer reachable.
  fake_.list_changes.Push([](const std::vector<ListChangesRequest>& requests) {
    std::vector<ListChangesResponse> responses;
    for (const ListChangesRequest& request : requests) {
      const std::string& id = request.team_plenko_id();
      responses.push_back(id == "tpLost" ? ChangeLog(plenko::ds::PERMISSION_DENIED, 0)
                                         : ChangeLog(plenko::ds::SUCCESS, id.empty() ? 12 : 99));
    }
    return responses;
  });
  fake_.list_changes.Push([](const std::vector<ListChangesRequest>& requests) {
    std::vector<ListChangesResponse> responses;
    for (const ListChangesRequest& request : requests) {
      const std::string& id = request.team_plenko_id();
      if (id.empty()) {
        EXPECT_EQ(request.start_change_id(), 11);
        responses.push_back(ChangeLog(plenko::ds::SUCCESS, 12, {{"m", 12}}));
      } else {
        responses.push_back(ChangeLog(id == "tpA" ? plenko::ds::PERMISSION_DENIED
                                                  : plenko::ds::THROTTLED, 0));
      }
    }
    EXPECT_EQ(responses.size(), 3u);
    return responses;
  });
  // The roots are stored as complete and not listed again, so the lost store is announced by a
  // deletion change.
  Status status = plenko::ds::UNKNOWN_STATUS;
  data_source_->SetTeamPlenkosCacheState(kRootsCached, [&status](Status s) { status = s; });
  ASSERT_EQ(status, plenko::ds::SUCCESS);
  auto task = MakeTask();
  const auto report = RunTask(task.get());
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->status, plenko::ds::THROTTLED);
  ASSERT_EQ(delegate_.merged.size(), 1u);
  const MergeContext& merge = delegate_.merged[0];
  EXPECT_THAT(ChangeIds(merge), ElementsAre("m", "-tpLost"));
  EXPECT_EQ(merge.largest_my_plenko_change_id, 12);
  EXPECT_THAT(merge.largest_team_plenko_change_ids,
              ElementsAre(std::pair{std::string("tpA"), 50}, std::pair{std::string("tpB"), 70}));
  EXPECT_EQ(activity_.cloud_change_ids.at("tpLost"), -1);
}

TEST_F(FetchTaskTest, ChangesFailingValidationAreDroppedWithoutLeakingKeysButCountForTheId) {
  ListChangesResponse log = ChangeLog(plenko::ds::SUCCESS, 20, {{"good", 14}, {"bad", 15}});
  plenko::ds::Item* bad = log.mutable_item_change(1)->mutable_item();
  bad->clear_title();
  bad->set_resource_key("secret-key");
  log.set_has_more_changes(true);
  ScriptMyPlenkoChangeLog(10, 20, log);
  auto task = MakeTask();
  const auto report = RunTask(task.get());
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->status, plenko::ds::SUCCESS);
  ASSERT_EQ(delegate_.merged.size(), 1u);
  EXPECT_THAT(ChangeIds(delegate_.merged[0]), ElementsAre("good"));
  EXPECT_EQ(delegate_.merged[0].largest_my_plenko_change_id, 15);
  EXPECT_EQ(log_->Count("Item from change log fails validation"), 1);
  EXPECT_EQ(log_->Count("secret-key"), 0);
  // The corpus had more: one follow-up poll for My Plenko.
  ASSERT_EQ(report->followup_poll_options.size(), 1u);
  EXPECT_FALSE(report->followup_poll_options[0].has_notified_team_plenko_id());
}

TEST_F(FetchTaskTest, AFailedMergeReplacesTheStatusAndDropsTheFollowUps) {
  ListChangesResponse log = ChangeLog(plenko::ds::SUCCESS, 20, {{"a", 20}});
  log.set_has_more_changes(true);
  ScriptMyPlenkoChangeLog(10, 20, log);
  delegate_.status = plenko::ds::GENERIC_ERROR;
  auto task = MakeTask();
  const auto report = RunTask(task.get());
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->status, plenko::ds::GENERIC_ERROR);
  EXPECT_THAT(report->followup_poll_options, IsEmpty());
}

TEST_F(FetchTaskTest, WithoutBackgroundSyncingAPollIsCancelled) {
  SetLocalRootId();
  platform_delegate_->SetIsBackgroundSyncingEnabled(false);
  auto task = MakeTask();
  const auto report = RunTask(task.get());
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->status, plenko::ds::CANCELLED);
  EXPECT_EQ(fake_.list_changes.call_count(), 0u);
}

TEST_F(FetchTaskTest, StartupFetchWithSkipSyncEnsuresTheRootIdOnly) {
  options_.set_skip_sync_on_startup(true);
  auto startup = MakeTask(PollForChangesOptions(), {}, true);
  const auto report = RunTask(startup.get());
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->status, plenko::ds::SUCCESS);
  EXPECT_EQ(fake_.get_root_id.call_count(), 1u);
  EXPECT_EQ(fake_.list_changes.call_count(), 0u);
  // The option does not touch other fetches.
  fake_.list_changes.SetDefault([](const std::vector<ListChangesRequest>& requests) {
    return std::vector<ListChangesResponse>(requests.size(), ChangeLog(plenko::ds::SUCCESS, 0));
  });
  auto poll = MakeTask();
  RunTask(poll.get());
  EXPECT_GT(fake_.list_changes.call_count(), 0u);
}

TEST_F(FetchTaskTest, TheThrottleHoldsTheFetchUntilItsTimeHasPassed) {
  options_.set_fetch_task_throttle_time_ms(1000);
  stopwatch_->Restart();
  auto task = MakeTask(PollForChangesOptions(), {"a"});
  fake_.query_by_ids.SetDefault([](const auto&) { return ItemsAnswer({"a"}); });
  const auto early = RunTask(task.get());
  EXPECT_FALSE(early.has_value());
  EXPECT_EQ(fake_.query_by_ids.call_count(), 0u);
  executor_->AdvanceTime(absl::Milliseconds(999));
  EXPECT_EQ(fake_.query_by_ids.call_count(), 0u);
  executor_->AdvanceTime(absl::Milliseconds(1));
  EXPECT_EQ(fake_.query_by_ids.call_count(), 1u);
  EXPECT_EQ(delegate_.merged.size(), 1u);
}

TEST_F(FetchTaskTest, PollsFoldIntoAWaitingPollButNeverWithItemFetches) {
  PollForChangesOptions first;
  first.set_poll_reason(PollForChangesOptions::TIMER);
  PollForChangesOptions second;
  second.set_poll_reason(PollForChangesOptions::NOTIFICATION);
  auto task = MakeTask(first);
  auto other = MakeTask(second);
  auto items = MakeTask(first, {"x"});
  auto startup = MakeTask(first, {}, true);
  EXPECT_TRUE(task->Merge(other.get()));
  EXPECT_FALSE(task->Merge(items.get()));
  EXPECT_FALSE(items->Merge(task.get()));
  EXPECT_FALSE(task->Merge(startup.get()));
}

TEST_F(FetchTaskTest, OnlyTheFirstSelfBuiltDescriptorOpensTheStore) {
  std::vector<plenko::ds::FindByIdsRequest> requests;
  fake_.query_by_ids.SetDefault([&requests](const plenko::ds::FindByIdsRequest& request) {
    requests.push_back(request);
    return ItemsAnswer({});
  });
  PollForChangesOptions given;
  given.mutable_request_descriptor()->set_retry_count(7);
  for (const auto& poll : {PollForChangesOptions(), PollForChangesOptions(), given}) {
    auto task = MakeTask(poll, {"a"});
    RunTask(task.get());
  }
  ASSERT_EQ(requests.size(), 3u);
  using Descriptor = apps::plenko::common::data::RequestDescriptor;
  EXPECT_TRUE(requests[0].request_descriptor().open_plenko());
  EXPECT_EQ(requests[0].request_descriptor().reason(), Descriptor::SYNC_INITIAL);
  EXPECT_EQ(requests[0].request_descriptor().sync_type(), Descriptor::ASYNCHRONOUS);
  EXPECT_FALSE(requests[1].request_descriptor().open_plenko());
  EXPECT_EQ(requests[2].request_descriptor().retry_count(), 7);
  EXPECT_FALSE(requests[2].request_descriptor().has_reason());
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
