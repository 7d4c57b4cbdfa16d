#include "client/sync/sync_engine_impl.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/base/execution_context.h"
#include "client/base/execution_context_util.h"
#include "client/base/log_capture_for_test.h"
#include "client/base/manual_task_executor_for_test.h"
#include "client/base/temp_dir_for_test.h"
#include "client/common/item_util.h"
#include "client/common/network_change_notifier.h"
#include "client/common/platform.h"
#include "client/common/recording_metrics_delegate_for_test.h"
#include "client/common/sqlite_api.h"
#include "client/common/sqlite_local_store.h"
#include "client/common/sync_engine_client.h"
#include "client/sync/fake_sync_engine_task_factory_for_test.h"
#include "client/sync/local_store_fixture_for_test.h"
#include "client/sync/sync_engine_fixture_for_test.h"
#include "client/sync/sync_engine_check_codes.h"
#include "client/sync/transaction_helper.h"
#include "testing/fake_cloud/fake_cloud_data_source.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::Status;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// --- Remove ------------------------------------------------------------------------------------

// The changes that the tasks' transactions record reach the engine's client.
TEST_F(SyncEngineTest, TasksAnnounceTheirChangesToTheClient) {
  ChangeNotificationTarget* target = engine_->task_context()->change_notification_target;
  ASSERT_NE(target, nullptr);
  auto changes = std::make_unique<plenko::ds::ListChangesResponse>();
  changes->set_status(plenko::ds::SUCCESS);
  changes->add_item_change()->set_stable_id(12);
  target->OnItemChanges(std::move(changes));
  ASSERT_EQ(client_.item_changes.size(), 1u);
  EXPECT_EQ(client_.item_changes[0]->item_change(0).stable_id(), 12);
}

TEST_F(SyncEngineTest, RemoveTurnsIntoTheUpdateThatTheStoredItemAllows) {
  struct Case {
    const char* name;
    plenko::ds::Item stored;
    plenko::ds::RemoveItemRequest request;
    Status status;
    // The update as text, empty when none is made.
    std::string update;
  };
  auto item = [](int64_t stable_id, bool can_trash, bool shared, bool owned) {
    plenko::ds::Item result =
        testing_support::MakeItem(absl::StrCat("id", stable_id), stable_id, "file");
    if (can_trash) result.mutable_capabilities()->set_can_trash(true);
    if (shared) result.set_team_plenko_id("tp");
    result.set_owned_by_me(owned);
    return result;
  };
  auto request = [](int64_t stable_id, int64_t parent_stable_id, int64_t shared_root) {
    plenko::ds::RemoveItemRequest result;
    result.set_id(absl::StrCat("id", stable_id));
    result.set_stable_id(stable_id);
    if (parent_stable_id > 0) result.set_parent_stable_id(parent_stable_id);
    if (shared_root > 0) result.set_shared_root_stable_id(shared_root);
    return result;
  };
  const std::vector<Case> cases = {
      {"shared item without can_trash", item(11, false, true, true), request(11, 0, 0),
       plenko::ds::PERMISSION_DENIED, ""},
      {"shared item with can_trash", item(12, true, true, true), request(12, 0, 0),
       plenko::ds::SUCCESS, "trashed: true stable_id: 12"},
      {"cannot trash, no parent", item(13, false, false, true), request(13, 0, 0),
       plenko::ds::SUCCESS, "subscribed: false stable_id: 13"},
      {"cannot trash, parent named", item(14, false, false, true), request(14, 3, 0),
       plenko::ds::SUCCESS, "stable_id: 14 parent_to_remove_stable_id: 3"},
      {"shared root, owned", item(15, true, false, true), request(15, 3, 9), plenko::ds::SUCCESS,
       "trashed: true shared_root_stable_id: 9 stable_id: 15"},
      {"shared root, not owned", item(16, true, false, false), request(16, 3, 9),
       plenko::ds::SUCCESS,
       "trashed: true shared_root_stable_id: 9 stable_id: 16 parent_to_remove_stable_id: 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put(c.stored);
    engine_->updates.clear();
    // The caller's record claims every capability; only the stored one counts.
    plenko::ds::Item claimed = c.stored;
    claimed.mutable_capabilities()->set_can_trash(true);
    claimed.clear_team_plenko_id();
    std::vector<Status> answers;
    engine_->Remove(c.request, claimed, [&answers](const plenko::ds::MutateItemResponse& r) {
      answers.push_back(r.status());
    });
    executor_.RunUntilIdle();
    EXPECT_THAT(answers, ElementsAre(c.status));
    if (c.update.empty()) {
      EXPECT_THAT(engine_->updates, IsEmpty());
    } else {
      ASSERT_EQ(engine_->updates.size(), 1u);
      EXPECT_EQ(engine_->updates[0].ShortDebugString(), c.update);
    }
  }
}

TEST_F(SyncEngineTest, RemoveOfAnItemTheStoreDoesNotHoldIsAnsweredWithTheReadFailure) {
  plenko::ds::RemoveItemRequest request;
  request.set_id("id404");
  request.set_stable_id(404);
  std::vector<Status> answers;
  engine_->Remove(request, plenko::ds::Item(),
                  [&answers](const plenko::ds::MutateItemResponse& r) {
                    answers.push_back(r.status());
                  });
  executor_.RunUntilIdle();
  EXPECT_THAT(answers, ElementsAre(plenko::ds::UNAVAILABLE_RESOURCE));
  EXPECT_THAT(engine_->updates, IsEmpty());
}

// --- Retryable tasks -----------------------------------------------------------------------

// One logical request of a retryable task: every run adds a fake task of `type` to the engine's
// task manager with the engine's retryable completion; the final results are kept.
struct RetriedRequest {
  explicit RetriedRequest(std::string task_type) : type(std::move(task_type)) {}

  std::string type;
  std::vector<int64_t> attempts;
  std::vector<std::shared_ptr<FakeTaskState>> runs;
  std::vector<SyncEngineTask::Result> finals;
};

class SyncEngineRetryTest : public SyncEngineTest {
 protected:
  void Start(RetriedRequest* request, RetryableTaskContext context) {
    auto [task, state] = MakeFakeTask(request->type);
    request->runs.push_back(state);
    request->attempts.push_back(context.attempt);
    engine_->task_manager()->AddTask(
        TaskManager::kMergeWithLast, absl::ZeroDuration(), std::move(task),
        engine_->MakeRetryableTaskCompletion(
            context,
            engine_->MakeRetryClosureFactory(
                [this, request](RetryableTaskContext next) { Start(request, next); }),
            [request](SyncEngineTask::Result result) {
              request->finals.push_back(std::move(result));
            }));
  }

  RetryableTaskContext Context(const std::string& type, int64_t max_attempts,
                               bool merge_results = false, bool reschedule_when_online = false) {
    RetryableTaskContext context;
    context.max_attempts = max_attempts;
    context.merge_results = merge_results;
    context.reschedule_when_online = reschedule_when_online;
    context.backoff_timer = engine_->GetBackoffTimer(SyncEngineTask::TypeId(type));
    return context;
  }

  // Completes every run with `result_of_run` until the request is answered (at most 20 runs),
  // letting the back-off delays pass.
  void FailUntilAnswered(RetriedRequest* request,
                         const std::function<SyncEngineTask::Result()>& result_of_run) {
    for (int i = 0; i < 20 && request->finals.empty(); ++i) {
      ASSERT_TRUE(request->runs.back()->running);
      request->runs.back()->Complete(result_of_run());
      executor_.AdvanceTime(absl::Hours(2));
    }
  }
};

TEST_F(SyncEngineRetryTest, PolicyDecidesBetweenReportingAndRetrying) {
  struct Case {
    const char* name;
    Status status;
    int64_t max_attempts;
    bool quota_exceeded_is_fatal;
    int32_t rerun_task_mode;
    size_t runs;
    // Whether the type's raised delay is back at zero after the answer.
    bool delay_reset;
  };
  const std::vector<Case> cases = {
      {"retryable until the attempts run out", plenko::ds::TEMPORARILY_UNAVAILABLE, 10, false, 0,
       10, true},
      {"one attempt", plenko::ds::TEMPORARILY_UNAVAILABLE, 1, false, 0, 1, true},
      {"quota retried, exhausted quota keeps the delay", plenko::ds::QUOTA_EXCEEDED, 3, false, 0,
       3, false},
      {"quota fatal", plenko::ds::QUOTA_EXCEEDED, 3, true, 0, 1, true},
      {"exhausted throttling keeps the delay", plenko::ds::THROTTLED, 3, false, 0, 3, false},
      {"not retryable", plenko::ds::GENERIC_ERROR, 3, false, 0, 1, true},
      {"no-op leaves the delay", plenko::ds::NO_OP, 3, false, 0, 1, false},
      {"rerun mode leaves the delay", plenko::ds::TEMPORARILY_UNAVAILABLE, 3, false, 2, 1, false},
      {"success resets", plenko::ds::SUCCESS, 3, false, 0, 1, true},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    options::InitializeOptions options;
    options.set_treat_quota_exceeded_as_fatal(c.quota_exceeded_is_fatal);
    SetOptions(options);
    // The type's delay is shared: each case resets it, then raises it once.
    RetriedRequest request{index++ % 2 == 0 ? "PushTask" : "PessimisticTask"};
    RetryableTaskContext context = Context(request.type, c.max_attempts);
    context.backoff_timer->Reset();
    context.backoff_timer->IncreaseDelay();
    Start(&request, context);
    FailUntilAnswered(&request, [&c] {
      SyncEngineTask::Result result(c.status);
      result.rerun_task_mode = c.rerun_task_mode;
      return result;
    });
    ASSERT_EQ(request.finals.size(), 1u);
    EXPECT_EQ(request.finals[0].status, c.status);
    EXPECT_EQ(request.runs.size(), c.runs);
    EXPECT_EQ(context.backoff_timer->current_delay() == absl::ZeroDuration(), c.delay_reset);
  }
}

TEST_F(SyncEngineRetryTest, RetriesWaitTheGrowingDelayOfTheirType) {
  RetriedRequest request{"PessimisticTask"};
  Start(&request, Context(request.type, 3));
  request.runs.back()->Complete(plenko::ds::TEMPORARILY_UNAVAILABLE);
  executor_.AdvanceTime(absl::Milliseconds(199));
  EXPECT_EQ(request.runs.size(), 1u);
  executor_.AdvanceTime(absl::Milliseconds(1));
  ASSERT_EQ(request.runs.size(), 2u);
  EXPECT_THAT(request.attempts, ElementsAre(1, 2));
  // More than a second later the delay doubles.
  executor_.AdvanceTime(absl::Seconds(2));
  request.runs.back()->Complete(plenko::ds::TEMPORARILY_UNAVAILABLE);
  executor_.AdvanceTime(absl::Milliseconds(399));
  EXPECT_EQ(request.runs.size(), 2u);
  executor_.AdvanceTime(absl::Milliseconds(1));
  EXPECT_EQ(request.runs.size(), 3u);
}

TEST_F(SyncEngineRetryTest, EachTypeHasItsOwnTimerAndFetchTypesTheirOwnOptions) {
  options::InitializeOptions options;
  options.mutable_fetch_task_exponential_backoff_options()->set_start_ms(1000);
  options.mutable_exponential_backoff_options()->set_start_ms(300);
  SetOptions(options);
  const std::vector<std::pair<std::string, absl::Duration>> cases = {
      {"poll-FetchTask", absl::Seconds(1)},
      {"startup-FetchTask", absl::Seconds(1)},
      {"PushTask", absl::Milliseconds(300)},
      {"InitTask", absl::Milliseconds(300)},
  };
  for (const auto& [type, first_delay] : cases) {
    ExponentialBackoffTimer* timer = engine_->GetBackoffTimer(SyncEngineTask::TypeId(type));
    EXPECT_EQ(timer, engine_->GetBackoffTimer(SyncEngineTask::TypeId(type)));
    timer->IncreaseDelay();
    EXPECT_EQ(timer->current_delay(), first_delay) << type;
  }
  // A timer keeps the options it was built with.
  options.mutable_exponential_backoff_options()->set_start_ms(5);
  SetOptions(options);
  ExponentialBackoffTimer* push = engine_->GetBackoffTimer(TaskTypes().push);
  push->Reset();
  push->IncreaseDelay();
  EXPECT_EQ(push->current_delay(), absl::Milliseconds(300));
}

TEST_F(SyncEngineRetryTest, OfflineFailureWaitsForTheNetworkWithAFreshAttemptCount) {
  network_.OnNetworkChange(false);
  RetriedRequest parked{"PushTask"};
  Start(&parked, Context(parked.type, 2, false, /*reschedule_when_online=*/true));
  parked.runs.back()->Complete(plenko::ds::UNAVAILABLE_WHILE_OFFLINE);
  executor_.AdvanceTime(absl::Hours(2));
  EXPECT_EQ(parked.runs.size(), 1u);
  network_.OnNetworkChange(true);
  executor_.RunUntilIdle();
  ASSERT_EQ(parked.runs.size(), 2u);
  // Attempt 0 after parking: up to max_attempts + 1 more runs.
  FailUntilAnswered(&parked, [] { return SyncEngineTask::Result(plenko::ds::THROTTLED); });
  EXPECT_THAT(parked.attempts, ElementsAre(1, 0, 1, 2));

  // Without the flag the same failure backs off on the timer.
  network_.OnNetworkChange(false);
  RetriedRequest timed{"PessimisticTask"};
  Start(&timed, Context(timed.type, 2));
  timed.runs.back()->Complete(plenko::ds::UNAVAILABLE_WHILE_OFFLINE);
  executor_.AdvanceTime(absl::Seconds(1));
  EXPECT_EQ(timed.runs.size(), 2u);
}

TEST_F(SyncEngineRetryTest, PausedDownloadWaitsForBackgroundSyncing) {
  platform_delegate_->SetIsBackgroundSyncingEnabled(false);
  RetriedRequest request{"FetchContentTask"};
  Start(&request, Context(request.type, 10));
  request.runs.back()->Complete(plenko::ds::DOWNLOAD_PAUSED);
  executor_.AdvanceTime(absl::Hours(2));
  EXPECT_EQ(request.runs.size(), 1u);
  platform_delegate_->SetIsBackgroundSyncingEnabled(true);
  executor_.RunUntilIdle();
  ASSERT_EQ(request.runs.size(), 2u);
  EXPECT_EQ(request.attempts.back(), 0);
  // Enabled again when the failure arrives: the retry goes to the timer.
  request.runs.back()->Complete(plenko::ds::DOWNLOAD_PAUSED);
  EXPECT_EQ(request.runs.size(), 2u);
  executor_.AdvanceTime(absl::Seconds(1));
  EXPECT_EQ(request.runs.size(), 3u);
}

TEST_F(SyncEngineRetryTest, ResultsAreMergedFirstAndAFailedMergeEndsTheRequest) {
  RetriedRequest request{"PushTask"};
  Start(&request, Context(request.type, 10, /*merge_results=*/true));
  SyncEngineTask::Result pushed(plenko::ds::TEMPORARILY_UNAVAILABLE);
  pushed.item_changes.push_back(std::make_unique<plenko::ds::ItemChange>());
  pushed.out_of_sync_item_ids.push_back("kept");
  request.runs.back()->Complete(std::move(pushed));
  executor_.RunUntilIdle();
  ASSERT_EQ(Count("MergeTask"), 1u);
  EXPECT_EQ(Last("MergeTask").merge_input->item_changes.size(), 1u);
  EXPECT_EQ(Last("MergeTask").client, &client_);
  EXPECT_THAT(request.finals, IsEmpty());
  Complete("MergeTask", plenko::ds::GENERIC_ERROR);
  ASSERT_EQ(request.finals.size(), 1u);
  EXPECT_EQ(request.finals[0].status, plenko::ds::GENERIC_ERROR);
  EXPECT_EQ(request.runs.size(), 1u);
}

TEST_F(SyncEngineRetryTest, CancelledIsReportedAtOnceWithoutMerging) {
  RetriedRequest request{"PushTask"};
  RetryableTaskContext context = Context(request.type, 10, /*merge_results=*/true);
  context.backoff_timer->IncreaseDelay();
  Start(&request, context);
  SyncEngineTask::Result cancelled(plenko::ds::CANCELLED);
  cancelled.item_changes.push_back(std::make_unique<plenko::ds::ItemChange>());
  request.runs.back()->Complete(std::move(cancelled));
  executor_.RunUntilIdle();
  ASSERT_EQ(request.finals.size(), 1u);
  EXPECT_EQ(request.finals[0].status, plenko::ds::CANCELLED);
  EXPECT_EQ(Count("MergeTask"), 0u);
  EXPECT_EQ(context.backoff_timer->current_delay(), absl::ZeroDuration());
}

TEST_F(SyncEngineRetryTest, RetryClosuresOfADestroyedEngineDoNothing) {
  RetriedRequest request{"PessimisticTask"};
  Start(&request, Context(request.type, 3));
  request.runs.back()->Complete(plenko::ds::TEMPORARILY_UNAVAILABLE);
  engine_.reset();
  executor_.AdvanceTime(absl::Hours(2));
  EXPECT_EQ(request.runs.size(), 1u);
}

// --- Merges ------------------------------------------------------------------------------------

std::unique_ptr<plenko::ds::ItemChange> ChangeOf(const std::string& id, bool has_size,
                                                 bool has_revision) {
  auto change = std::make_unique<plenko::ds::ItemChange>();
  change->mutable_item()->set_id(id);
  if (has_size) change->mutable_item()->set_file_size(10);
  if (has_revision) change->mutable_item()->set_head_revision_id("r1");
  return change;
}

TEST_F(SyncEngineTest, MergeDropsFilesWithoutRevisionOnlyWhenRevisionIdsAreAskedFor) {
  for (bool asks_for_revisions : {false, true}) {
    SCOPED_TRACE(asks_for_revisions);
    options::InitializeOptions options;
    if (asks_for_revisions) options.add_default_field(plenko::ds::HEAD_REVISION_ID);
    SetOptions(options);
    MergeContext input;
    input.item_changes.push_back(ChangeOf("sized without revision", true, false));
    input.item_changes.push_back(ChangeOf("sized with revision", true, true));
    input.item_changes.push_back(ChangeOf("no size", false, false));
    engine_->RunMergeTask(std::move(input), &client_, [](Status) {});
    std::vector<std::string> merged;
    for (const auto& change : Last("MergeTask").merge_input->item_changes) {
      merged.push_back(change->item().id());
    }
    if (asks_for_revisions) {
      EXPECT_THAT(merged, ElementsAre("sized with revision", "no size"));
    } else {
      EXPECT_THAT(merged,
                  ElementsAre("sized without revision", "sized with revision", "no size"));
    }
    Complete("MergeTask", plenko::ds::SUCCESS);
  }
}

// A local-title conflict: the cloud change (title "cloud <id>", version 1) and the local item it
// would replace (stable id, shared-store stable id, parents, version 1).
std::pair<std::unique_ptr<plenko::ds::ItemChange>, std::unique_ptr<plenko::ds::Item>> Conflict(
    const std::string& id, int64_t stable_id) {
  auto old_item = std::make_unique<plenko::ds::Item>(
      testing_support::MakeItem(id, stable_id, "local " + id, {{"p", 3}}));
  old_item->set_version(1);
  old_item->set_team_plenko_stable_id(70);
  auto change = std::make_unique<plenko::ds::ItemChange>();
  change->set_team_plenko_id("tp");
  change->mutable_item()->set_id(id);
  change->mutable_item()->set_title("cloud " + id);
  change->mutable_item()->set_version(1);
  return {std::move(change), std::move(old_item)};
}

class SyncEngineConflictTest : public SyncEngineTest {
 protected:
  // Runs a merge whose result reports conflicts of items "a" and "b" and answers `status`; the
  // merge's answers land in `answers_`, which it empties first.
  void MergeWithConflicts(Status status) {
    answers_.clear();
    engine_->RunMergeTask(MergeContext(), &client_, [this](Status s) { answers_.push_back(s); });
    SyncEngineTask::Result result(status);
    result.local_title_conflicts.push_back(Conflict("a", 11));
    result.local_title_conflicts.push_back(Conflict("b", 12));
    Complete("MergeTask", std::move(result));
  }

  // The changes of the second merge as "<item id> <title> <old item title> <stable id>".
  std::vector<std::string> SecondMergeChanges() {
    std::vector<std::string> changes;
    if (Count("MergeTask") != 2) return changes;
    for (const auto& change : Last("MergeTask").merge_input->item_changes) {
      changes.push_back(absl::StrCat(change->item().id(), " ", change->item().title(), " ",
                                     change->old_item().title(), " ",
                                     change->item().stable_id()));
    }
    return changes;
  }

  // Answers the conflict query with items "a" and "b" at the given versions.
  void AnswerQuery(int64_t version_a, int64_t version_b) {
    cloud_.query_by_ids.Push([version_a, version_b](const plenko::ds::FindByIdsRequest&) {
      auto response = std::make_unique<plenko::ds::ItemQueryResponse>();
      response->set_status(plenko::ds::SUCCESS);
      for (const auto& [id, version] : {std::pair<std::string, int64_t>{"a", version_a},
                                        std::pair<std::string, int64_t>{"b", version_b}}) {
        plenko::ds::Item* item = response->add_item();
        item->set_id(id);
        item->set_title("fetched " + id);
        item->set_version(version);
        item->add_parent_stable_id(9);
      }
      return response;
    });
  }

  std::vector<Status> answers_;
};

TEST_F(SyncEngineConflictTest, ConflictsAreMergedAgainWithTheCloudsCurrentMetadata) {
  struct Case {
    const char* name;
    std::function<void()> script_query;
    std::vector<std::string> second_merge;
  };
  const std::vector<Case> cases = {
      {"unchanged versions: the conflicting changes again, in conflict order",
       [this] { AnswerQuery(1, 1); }, {"a cloud a  0", "b cloud b  0"}},
      {"moved versions: fetched metadata in front, in reverse answer order",
       [this] { AnswerQuery(2, 3); },
       {"b fetched b local b 12", "a fetched a local a 11"}},
      {"one moved", [this] { AnswerQuery(1, 3); }, {"b fetched b local b 12", "a cloud a  0"}},
      {"failed query: the conflicting changes again",
       [this] { cloud_.query_by_ids.PushStatus(plenko::ds::GENERIC_ERROR); },
       {"a cloud a  0", "b cloud b  0"}},
  };
  options::InitializeOptions options;
  options.set_force_cloud_recreate_order(true);
  SetOptions(options);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    factory_.created().clear();
    c.script_query();
    MergeWithConflicts(plenko::ds::SUCCESS);
    EXPECT_THAT(answers_, IsEmpty());
    EXPECT_THAT(SecondMergeChanges(), ElementsAre(c.second_merge[0], c.second_merge[1]));
    EXPECT_FALSE(Last("MergeTask").merge_input->cloud_recreate_order);
    Complete("MergeTask", plenko::ds::NO_OP);
    EXPECT_THAT(answers_, ElementsAre(plenko::ds::NO_OP));
    EXPECT_THAT(engine_->updates, IsEmpty());
  }
  EXPECT_THAT(cloud_.query_by_ids.requests().back().id(), ElementsAre("a", "b"));
  EXPECT_THAT(metrics_.failed_checks, IsEmpty());
}

TEST_F(SyncEngineConflictTest, FetchedItemKeepsTheLocalStableIdsAndTheConflictsSharedStore) {
  options::InitializeOptions options;
  options.set_force_cloud_recreate_order(true);
  SetOptions(options);
  AnswerQuery(1, 5);
  MergeWithConflicts(plenko::ds::SUCCESS);
  ASSERT_EQ(Count("MergeTask"), 2u);
  const plenko::ds::ItemChange& fetched = *Last("MergeTask").merge_input->item_changes.front();
  EXPECT_EQ(fetched.item().stable_id(), 12);
  EXPECT_EQ(fetched.item().team_plenko_stable_id(), 70);
  EXPECT_THAT(fetched.item().parent_stable_id(), ElementsAre(9, 3));
  EXPECT_EQ(fetched.team_plenko_id(), "tp");
  EXPECT_EQ(fetched.old_item().title(), "local b");
}

TEST_F(SyncEngineConflictTest, CompletionReportsUnexpectedConflictsAndDropsThoseOfAFailedMerge) {
  struct Case {
    const char* name;
    bool force_cloud_recreate_order;
    Status merge_status;
    bool reported_check;
    size_t merges;
  };
  const std::vector<Case> cases = {
      {"unexpected conflicts are reported and still resolved", false, plenko::ds::SUCCESS, true,
       2},
      {"a failed merge drops its conflicts", true, plenko::ds::GENERIC_ERROR, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    options::InitializeOptions options;
    options.set_force_cloud_recreate_order(c.force_cloud_recreate_order);
    SetOptions(options);
    metrics_.failed_checks.clear();
    factory_.created().clear();
    MergeWithConflicts(c.merge_status);
    EXPECT_EQ(Count("MergeTask"), c.merges);
    if (c.merges == 2) Complete("MergeTask", plenko::ds::SUCCESS);
    EXPECT_THAT(answers_, ElementsAre(c.merge_status));
    EXPECT_EQ(metrics_.HasFailedCheck(kCheckMergeConflictsWithoutRecreateOrder), c.reported_check);
  }
}

TEST_F(SyncEngineConflictTest, InterruptedResolutionNeitherMergesNorAnswers) {
  options::InitializeOptions options;
  options.set_force_cloud_recreate_order(true);
  SetOptions(options);
  cloud_.SetAnswerMode(FakeAnswerMode::kHeld);
  MergeWithConflicts(plenko::ds::SUCCESS);
  pool_.Shutdown();
  executor_.RunUntilIdle();
  EXPECT_EQ(Count("MergeTask"), 1u);
  EXPECT_THAT(answers_, IsEmpty());
}

// --- Fetching ----------------------------------------------------------------------------------

class SyncEngineFetchTest : public SyncEngineTest {
 protected:
  void SetUp() override {
    SyncEngineTest::SetUp();
    // Fetch tasks join as the real one does: a queued fetch takes a new one of its type when
    // neither has item ids.
    factory_.on_create = [](CreatedTask& created) {
      if (created.type != "poll-FetchTask" && created.type != "startup-FetchTask") return;
      const bool has_ids = !created.item_ids.empty();
      const std::string type = created.type;
      created.state->merge = [has_ids, type](FakeTask* other) {
        return other->GetTypeId().name() == type && !has_ids;
      };
    };
  }

  // Polls; the answers land in `answers`.
  void Poll(std::vector<plenko::ds::PollForChangesResponse>* answers,
            plenko::ds::PollForChangesOptions options = {}) {
    engine_->PollForChanges(options, [answers](const plenko::ds::PollForChangesResponse& r) {
      answers->push_back(r);
    });
  }

  static SyncEngineTask::Result Fetched(Status status, int32_t changes, int64_t change_id,
                                        int further_polls = 0) {
    SyncEngineTask::Result result(status);
    result.num_changes = changes;
    result.largest_my_plenko_change_id = change_id;
    for (int i = 0; i < further_polls; ++i) {
      plenko::ds::PollForChangesOptions further;
      further.set_max_retry_count(0);
      result.followup_poll_options.push_back(further);
    }
    return result;
  }
};

TEST_F(SyncEngineFetchTest, PollsJoinAQueuedFetch) {
  std::vector<plenko::ds::PollForChangesResponse> first;
  std::vector<plenko::ds::PollForChangesResponse> second;
  std::vector<plenko::ds::PollForChangesResponse> third;
  Poll(&first);  // runs
  Poll(&second);  // queued behind it
  Poll(&third);   // joins the queued one
  EXPECT_EQ(Count("poll-FetchTask"), 3u);
  EXPECT_TRUE(factory_.OfType("poll-FetchTask")[2]->state->destroyed);
  Complete("poll-FetchTask", Fetched(plenko::ds::SUCCESS, 1, 5));
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].num_changes(), 1);
  Complete("poll-FetchTask", Fetched(plenko::ds::SUCCESS, 2, 6));
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].num_changes(), 2);
  EXPECT_EQ(second[0].largest_my_plenko_change_id(), 6);
  ASSERT_EQ(third.size(), 1u);
  EXPECT_EQ(third[0].status(), plenko::ds::CANCELLED);
  EXPECT_EQ(Last("poll-FetchTask").token_bucket != nullptr, true);
  EXPECT_EQ(Last("poll-FetchTask").fetch_delegate, engine_.get());
}

TEST_F(SyncEngineFetchTest, FurtherPollsAreCombinedIntoOneAnswer) {
  struct Case {
    const char* name;
    std::vector<Status> further;
    bool quota_exceeded_is_fatal;
    Status combined;
  };
  const std::vector<Case> cases = {
      {"all succeed", {plenko::ds::SUCCESS, plenko::ds::SUCCESS}, false, plenko::ds::SUCCESS},
      {"retryable outranks other failures",
       {plenko::ds::THROTTLED, plenko::ds::GENERIC_ERROR}, false, plenko::ds::THROTTLED},
      {"a failure", {plenko::ds::SUCCESS, plenko::ds::GENERIC_ERROR}, false,
       plenko::ds::GENERIC_ERROR},
      {"fatal quota is an ordinary failure",
       {plenko::ds::QUOTA_EXCEEDED, plenko::ds::GENERIC_ERROR}, true, plenko::ds::GENERIC_ERROR},
      {"cancelled answers are left out", {plenko::ds::SUCCESS, plenko::ds::CANCELLED}, false,
       plenko::ds::SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    options::InitializeOptions options;
    options.set_treat_quota_exceeded_as_fatal(c.quota_exceeded_is_fatal);
    SetOptions(options);
    std::vector<plenko::ds::PollForChangesResponse> answers;
    Poll(&answers);
    Complete("poll-FetchTask", Fetched(plenko::ds::SUCCESS, 1, 10, /*further_polls=*/2));
    EXPECT_THAT(answers, IsEmpty());
    std::vector<CreatedTask*> fetches = factory_.OfType("poll-FetchTask");
    CreatedTask& further1 = *fetches[fetches.size() - 2];
    CreatedTask& further2 = *fetches[fetches.size() - 1];
    ASSERT_TRUE(further1.state->running);
    further1.state->Complete(Fetched(c.further[0], 2, 30));
    executor_.RunUntilIdle();
    ASSERT_TRUE(further2.state->running);
    SyncEngineTask::Result last = Fetched(c.further[1], 4, 20);
    last.largest_team_plenko_change_ids["tp"] = 7;
    further2.state->Complete(std::move(last));
    executor_.RunUntilIdle();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status(), c.combined);
    const bool last_counts = c.further[1] != plenko::ds::CANCELLED;
    EXPECT_EQ(answers[0].num_changes(), last_counts ? 7 : 3);
    EXPECT_EQ(answers[0].largest_my_plenko_change_id(), 30);
    EXPECT_EQ(answers[0].largest_team_plenko_change_ids().count("tp"), last_counts ? 1u : 0u);
    EXPECT_FALSE(answers[0].changelog_has_more_changes());
  }
}

TEST_F(SyncEngineFetchTest, PollOnceLeavesFurtherPollsToTheCaller) {
  std::vector<plenko::ds::PollForChangesResponse> answers;
  plenko::ds::PollForChangesOptions options;
  options.set_poll_once(true);
  Poll(&answers, options);
  Complete("poll-FetchTask", Fetched(plenko::ds::SUCCESS, 1, 10, /*further_polls=*/2));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].changelog_has_more_changes());
  EXPECT_EQ(Count("poll-FetchTask"), 1u);
}

TEST_F(SyncEngineFetchTest, RetryCountOfThePollOptionsBoundsTheAttempts) {
  std::vector<plenko::ds::PollForChangesResponse> answers;
  plenko::ds::PollForChangesOptions options;
  options.set_max_retry_count(2);
  Poll(&answers, options);
  for (int i = 0; i < 5 && answers.empty(); ++i) {
    Complete("poll-FetchTask", plenko::ds::TEMPORARILY_UNAVAILABLE);
    executor_.AdvanceTime(absl::Hours(2));
  }
  EXPECT_EQ(Count("poll-FetchTask"), 3u);
  ASSERT_EQ(answers.size(), 1u);

  // A negative count is a failed check; the fetch then runs once.
  answers.clear();
  options.set_max_retry_count(-1);
  Poll(&answers, options);
  Complete("poll-FetchTask", plenko::ds::TEMPORARILY_UNAVAILABLE);
  executor_.AdvanceTime(absl::Hours(2));
  EXPECT_EQ(answers.size(), 1u);
  EXPECT_TRUE(metrics_.HasFailedCheck(kCheckPollRetryCountNotNegative));
}

TEST_F(SyncEngineFetchTest, FetchedChangesAreMergedWithTheEngineClientThenSubscriptionsRun) {
  options::InitializeOptions options;
  options.set_allow_subscription_task(true);
  SetOptions(options);
  MergeContext input;
  input.item_changes.push_back(ChangeOf("a", false, false));
  std::vector<Status> answers;
  engine_->MergeFetchedChanges(std::move(input),
                               [&answers](Status status) { answers.push_back(status); });
  EXPECT_EQ(Last("MergeTask").client, &client_);
  EXPECT_EQ(Last("MergeTask").push_type, "PushTask");
  EXPECT_EQ(Last("MergeTask").fetch_items_delegate, engine_.get());
  EXPECT_EQ(Count("SubscriptionTask"), 1u);
  Complete("MergeTask", plenko::ds::SUCCESS);
  EXPECT_THAT(answers, ElementsAre(plenko::ds::SUCCESS));
}

// --- Pushing -----------------------------------------------------------------------------------

class SyncEnginePushTest : public SyncEngineFetchTest {
 protected:
  void SetPushOptions(int32_t instances, int64_t idle_delay_msec = 0) {
    options::InitializeOptions options;
    options.set_max_parallel_push_task_instances(instances);
    options.set_upload_idle_delay_msec(idle_delay_msec);
    SetOptions(options);
  }

  // Completes the push `task` and runs what follows, merge included.
  void FinishPush(CreatedTask& task, SyncEngineTask::Result result) {
    ASSERT_TRUE(task.state->running);
    task.state->Complete(std::move(result));
    executor_.RunUntilIdle();
    if (!factory_.OfType("MergeTask").empty() && Last("MergeTask").state->running) {
      Complete("MergeTask", plenko::ds::SUCCESS);
    }
  }
};

TEST_F(SyncEnginePushTest, RequestsWithinTheIdleDelayCauseOneRun) {
  SetPushOptions(1, 500);
  for (int i = 0; i < 10; ++i) {
    engine_->RunPushTaskSoon();
    executor_.AdvanceTime(absl::Milliseconds(40));
  }
  EXPECT_EQ(Count("PushTask"), 0u);
  executor_.AdvanceTime(absl::Milliseconds(100));
  EXPECT_EQ(Count("PushTask"), 1u);
  EXPECT_EQ(Last("PushTask").push_options.upload_idle_delay, absl::Milliseconds(500));
  EXPECT_EQ(Last("PushTask").push_options.recursive_delete_idle_threshold, absl::Seconds(5));
}

TEST_F(SyncEnginePushTest, RequestAtCapacityStartsOneInstanceWhenAPushCompletes) {
  SetPushOptions(1);
  engine_->RunPushTasks();
  engine_->RunPushTasks();
  engine_->RunPushTasks();
  EXPECT_EQ(Count("PushTask"), 1u);
  FinishPush(Last("PushTask"), SyncEngineTask::Result(plenko::ds::SUCCESS));
  EXPECT_EQ(Count("PushTask"), 2u);
  EXPECT_EQ(engine_->running_push_task_instances(), 1);
  FinishPush(Last("PushTask"), SyncEngineTask::Result(plenko::ds::SUCCESS));
  EXPECT_EQ(Count("PushTask"), 2u);
  EXPECT_EQ(engine_->running_push_task_instances(), 0);
}

TEST_F(SyncEnginePushTest, WhilePushesBackOffOnlyTheFirstInstanceRetries) {
  SetPushOptions(3);
  engine_->GetBackoffTimer(TaskTypes().push)->IncreaseDelay();
  engine_->RunPushTasks();
  ASSERT_EQ(Count("PushTask"), 3u);
  for (CreatedTask* push : factory_.OfType("PushTask")) {
    push->state->Complete(plenko::ds::TEMPORARILY_UNAVAILABLE);
  }
  executor_.RunUntilIdle();
  // Three merges of the empty results, then the retries.
  for (int i = 0; i < 3; ++i) Complete("MergeTask", plenko::ds::SUCCESS);
  executor_.AdvanceTime(absl::Hours(2));
  EXPECT_EQ(Count("PushTask"), 4u);
  EXPECT_EQ(engine_->running_push_task_instances(), 1);
}

TEST_F(SyncEnginePushTest, OutOfSyncItemsAreFetchedAndPushedAgainOnlyWhenSomethingChanged) {
  for (int32_t changes : {0, 3}) {
    SCOPED_TRACE(changes);
    SetPushOptions(1);
    engine_->RunPushTasks();
    const size_t pushes = Count("PushTask");
    SyncEngineTask::Result result(plenko::ds::SUCCESS);
    result.out_of_sync_item_ids = {"a", "b"};
    FinishPush(Last("PushTask"), std::move(result));
    CreatedTask& fetch = Last("poll-FetchTask");
    EXPECT_THAT(fetch.item_ids, ElementsAre("a", "b"));
    Complete("poll-FetchTask", Fetched(plenko::ds::SUCCESS, changes, 1));
    EXPECT_EQ(Count("PushTask"), pushes + (changes > 0 ? 1 : 0));
    if (changes > 0) FinishPush(Last("PushTask"), SyncEngineTask::Result(plenko::ds::SUCCESS));
  }
}

TEST_F(SyncEnginePushTest, RerunModesAskForAnotherPush) {
  SetPushOptions(1, 100);
  engine_->RunPushTasks();
  SyncEngineTask::Result now(plenko::ds::SUCCESS);
  now.rerun_task_mode = 1;
  FinishPush(Last("PushTask"), std::move(now));
  EXPECT_EQ(Count("PushTask"), 2u);
  SyncEngineTask::Result soon(plenko::ds::SUCCESS);
  soon.rerun_task_mode = 2;
  FinishPush(Last("PushTask"), std::move(soon));
  EXPECT_EQ(Count("PushTask"), 2u);
  executor_.AdvanceTime(absl::Milliseconds(100));
  EXPECT_EQ(Count("PushTask"), 3u);
}

TEST_F(SyncEnginePushTest, PushCountNeverGoesBelowZero) {
  SetPushOptions(1);
  engine_->OnPushTaskComplete(SyncEngineTask::Result(plenko::ds::SUCCESS));
  EXPECT_TRUE(metrics_.HasFailedCheck(kCheckPushInstancesAboveZero));
  EXPECT_EQ(engine_->running_push_task_instances(), 0);
  // The maximum still holds afterwards.
  engine_->RunPushTasks();
  engine_->RunPushTasks();
  EXPECT_EQ(Count("PushTask"), 1u);
}

// --- Subscriptions -----------------------------------------------------------------------------

TEST_F(SyncEngineTest, SubscriptionTasksRunOnlyWhenAllowedAndReportFailures) {
  engine_->RunSubscriptionTask();
  EXPECT_EQ(Count("SubscriptionTask"), 0u);
  options::InitializeOptions options;
  options.set_allow_subscription_task(true);
  options.set_upload_idle_delay_msec(0);
  SetOptions(options);
  engine_->RunSubscriptionTask();
  SyncEngineTask::Result failed(plenko::ds::GENERIC_ERROR);
  failed.push_requested = true;
  auto capture = LogCapture::Install();
  Complete("SubscriptionTask", std::move(failed));
  EXPECT_EQ(capture->Count("SubscriptionTask failed with Status::GENERIC_ERROR"), 1);
  EXPECT_THAT(metrics_.subscription_failures, ElementsAre(plenko::ds::GENERIC_ERROR));
  // The push it asked for runs after the idle delay.
  EXPECT_EQ(Count("PushTask"), 1u);
}

TEST_F(SyncEngineTest, OnlyPinnedSharedStoreItemsOtherThanTheRootAreSubscribed) {
  auto item = [](const std::string& id, int64_t stable_id, int64_t team_stable_id, bool pinned,
                 bool subscribed) {
    plenko::ds::Item result;
    result.set_id(id);
    result.set_stable_id(stable_id);
    result.set_team_plenko_stable_id(team_stable_id);
    result.set_team_plenko_id("tp");
    result.set_subscribed(subscribed);
    SetBoolLocalOnlyProperty("pinned", pinned, &result);
    return result;
  };
  engine_->KeepPinnedTPItemSubscribed(item("child", 5, 1, true, false));
  engine_->KeepPinnedTPItemSubscribed(item("root", 1, 1, true, false));
  engine_->KeepPinnedTPItemSubscribed(item("unpinned", 6, 1, false, false));
  engine_->KeepPinnedTPItemSubscribed(item("subscribed", 7, 1, true, true));
  plenko::ds::Item own = item("own", 8, 0, true, false);
  own.clear_team_plenko_id();
  own.clear_team_plenko_stable_id();
  engine_->KeepPinnedTPItemSubscribed(own);
  executor_.RunUntilIdle();
  ASSERT_EQ(engine_->updates.size(), 1u);
  EXPECT_EQ(engine_->updates[0].ShortDebugString(), "id: \"child\" subscribed: true");
}

// --- Shutdown ----------------------------------------------------------------------------------

TEST_F(SyncEngineTest, DestroyingTheEngineCallsNoCallbackOfItsQueuedTasks) {
  std::vector<plenko::ds::PollForChangesResponse> answers;
  engine_->PollForChanges({}, [&answers](const plenko::ds::PollForChangesResponse& r) {
    answers.push_back(r);
  });
  engine_->PollForChanges({}, [&answers](const plenko::ds::PollForChangesResponse& r) {
    answers.push_back(r);
  });
  auto running = factory_.OfType("poll-FetchTask").front()->state;
  engine_.reset();
  running->Complete(plenko::ds::SUCCESS);
  executor_.AdvanceTime(absl::Hours(2));
  EXPECT_THAT(answers, IsEmpty());
}

TEST_F(SyncEngineTest, ShutdownAnswersCallersWaitingForATransactionWithCancelled) {
  LocalStore* store = engine_->task_context()->local_store;
  std::unique_ptr<LocalStore::Transaction> held;
  pool_.Run(testing_support::kTestLocation, [&](ExecutionContext* context) {
    EXPECT_EQ(CallSync(&LocalStore::BeginTransaction, store, context, &held, nullptr),
              plenko::ds::SUCCESS);
  });
  executor_.RunUntilIdle();
  ASSERT_NE(held, nullptr);
  std::vector<Status> waiting;
  pool_.Run(testing_support::kTestLocation, [&](ExecutionContext* context) {
    TransactionHelper helper(store);
    waiting.push_back(helper.Begin(nullptr, context));
  });
  executor_.RunUntilIdle();
  EXPECT_THAT(waiting, IsEmpty());
  engine_->Shutdown();
  EXPECT_THAT(waiting, ElementsAre(plenko::ds::CANCELLED));
  pool_.Run(testing_support::kTestLocation, [&](ExecutionContext* context) {
    EXPECT_EQ(held->Commit(context), plenko::ds::SUCCESS);
  });
  executor_.RunUntilIdle();
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
