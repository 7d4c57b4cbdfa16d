#include "client/sync/task_manager.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "client/base/log_capture_for_test.h"
#include "client/base/manual_task_executor_for_test.h"
#include "client/base/tracing.h"
#include "client/proto/trace_event.pb.h"
#include "client/sync/fake_sync_engine_task_for_test.h"
#include "client/sync/sync_engine_task_types.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class TaskManagerTest : public ::testing::Test {
 protected:
  TaskManagerTest() { Recreate(); }

  void Recreate() {
    manager_ = TaskManager::Create(MakeSyncEngineBlockingTable(), &executor_, nullptr,
                                   executor_.clock());
    executor_.RunUntilIdle();
  }

  // Adds a fake task of `type`; its completion records the status under `label`.
  std::shared_ptr<FakeTaskState> Add(const std::string& type, const std::string& label,
                                     int32_t mode = TaskManager::kMergeWithLast,
                                     absl::Duration min_interval = absl::ZeroDuration()) {
    auto [task, state] = MakeFakeTask(type, label);
    state->on_run = [this, label = label] { started_.push_back(label); };
    manager_->AddTask(mode, min_interval, std::move(task),
                      [this, label = label](SyncEngineTask::Result result) {
                        completed_.emplace_back(label, result.status);
                      });
    return state;
  }

  ManualTaskExecutor executor_;
  std::unique_ptr<TaskManager> manager_;
  std::vector<std::string> started_;
  std::vector<std::pair<std::string, plenko::ds::Status>> completed_;
};

TEST_F(TaskManagerTest, TypeThatListsItselfRunsOneAtATimeUnlessWaived) {
  auto first = Add("OpenTask", "open1");
  auto second = Add("OpenTask", "open2");
  auto waiving = Add("ReadContentTask", "read");  // blocked by OpenTask, but waives it
  waiving->can_run_concurrently_with = [](FakeTask* blocker) {
    return blocker->GetTypeId().name() == "OpenTask";
  };
  // The waiver is scripted after the add, so the read waits until the first open completes.
  EXPECT_THAT(started_, ElementsAre("open1"));

  first->Complete(plenko::ds::SUCCESS);
  EXPECT_THAT(started_, ElementsAre("open1", "open2", "read"));
  EXPECT_THAT(completed_, ElementsAre(std::make_pair("open1", plenko::ds::SUCCESS)));
  EXPECT_TRUE(first->destroyed);
}

TEST_F(TaskManagerTest, RowsDecideWhatStartsBesideRunningTasks) {
  // Each case: a running task of the first type, then a new task of the second type.
  struct Case {
    std::string running;
    std::string added;
    bool starts_at_once;
  };
  const std::vector<Case> cases = {
      {"PushTask", "PushTask", true},            // parallel push instances
      {"InitTask", "CloseTask", true},           // the close row does not list InitTask
      {"InitTask", "WriteContentTask", true},    // neither does the write row
      {"InitTask", "PostInitTask", false},
      {"PushTask", "MergeTask", false},
      {"MergeTask", "PushTask", false},
      {"poll-FetchTask", "ResetCache-MergeTask", false},
      {"ResetCache-MergeTask", "poll-FetchTask", false},
      {"FetchContentTask", "CloseTask", false},
      {"CloseTask", "FetchContentTask", false},
      {"SubscriptionTask", "PushTask", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.running + " then " + c.added);
    Recreate();
    auto running = Add(c.running, "running");
    auto added = Add(c.added, "added");
    EXPECT_EQ(added->run_count, c.starts_at_once ? 1 : 0);
    running->Complete(plenko::ds::SUCCESS);
    EXPECT_EQ(added->run_count, 1);
    added->Complete(plenko::ds::SUCCESS);
  }
}

TEST_F(TaskManagerTest, ModeTwoMergesIntoAQueuedTaskWhoseMergeAccepts) {
  auto running = Add("poll-FetchTask", "running");
  auto queued = Add("poll-FetchTask", "queued", TaskManager::kMergeWithAny);
  queued->merge = [](FakeTask* other) { return other->GetTypeId().name() == "poll-FetchTask"; };
  Add("OpenTask", "open");  // a task behind the queued fetch does not stop mode 2
  auto joined = Add("poll-FetchTask", "joined", TaskManager::kMergeWithAny);
  EXPECT_TRUE(joined->destroyed);
  EXPECT_EQ(joined->run_count, 0);

  running->Complete(plenko::ds::SUCCESS);
  ASSERT_EQ(queued->run_count, 1);
  queued->Complete(plenko::ds::TEMPORARILY_UNAVAILABLE);
  EXPECT_THAT(completed_, ElementsAre(std::make_pair("running", plenko::ds::SUCCESS),
                                      std::make_pair("queued", plenko::ds::TEMPORARILY_UNAVAILABLE),
                                      std::make_pair("joined", plenko::ds::CANCELLED)));
}

TEST_F(TaskManagerTest, ModeOneMergesOnlyIntoTheLastTaskAndRunningTasksUseMergeWhenRunning) {
  auto first = Add("FetchContentTask", "fetch1");
  first->merge_when_running = [](FakeTask* other) {
    return other->GetTypeId().name() == "FetchContentTask";
  };
  auto merged = Add("FetchContentTask", "fetch2");  // the last task is running: MergeWhenRunning
  EXPECT_TRUE(merged->destroyed);

  auto queued = Add("OpenTask", "open");
  queued->merge = [](FakeTask* other) { return other->GetTypeId().name() == "OpenTask"; };
  Add("PushTask", "push");
  auto not_merged = Add("OpenTask", "open2");  // the last task is the push, which refuses
  EXPECT_FALSE(not_merged->destroyed);

  first->Complete(plenko::ds::SUCCESS);
  EXPECT_THAT(completed_, ElementsAre(std::make_pair("fetch1", plenko::ds::SUCCESS),
                                      std::make_pair("fetch2", plenko::ds::CANCELLED)));
}

TEST_F(TaskManagerTest, ModeZeroGoesAheadOfQueuedWorkAndBlocksItsRow) {
  auto init = Add("InitTask", "init");
  auto push = Add("PushTask", "push");  // waits for the init task
  auto merge = Add("MergeTask", "merge", TaskManager::kAfterSameType);
  auto merge2 = Add("MergeTask", "merge2", TaskManager::kAfterSameType);
  EXPECT_THAT(manager_->GetTasks(TaskTypes().merge).size(), 2u);

  init->Complete(plenko::ds::SUCCESS);
  // The first merge now stands ahead of the push, which its row does not let it wait for; the
  // push waits for both merges.
  EXPECT_THAT(started_, ElementsAre("init", "merge"));
  merge->Complete(plenko::ds::SUCCESS);
  EXPECT_THAT(started_, ElementsAre("init", "merge", "merge2"));
  merge2->Complete(plenko::ds::SUCCESS);
  EXPECT_THAT(started_, ElementsAre("init", "merge", "merge2", "push"));
  EXPECT_EQ(push->run_count, 1);
}

TEST_F(TaskManagerTest, ModeZeroWaitsForRunningTasksBehindIt) {
  auto init = Add("InitTask", "init");
  Add("PostInitTask", "post-init");      // waits for init
  auto close = Add("CloseTask", "close");  // runs beside init
  ASSERT_EQ(close->run_count, 1);
  // Placed after the running init, before the post-init task: the running close behind it is in
  // the merge row, so it waits for it too.
  auto merge = Add("MergeTask", "merge", TaskManager::kAfterSameType);
  init->Complete(plenko::ds::SUCCESS);
  EXPECT_EQ(merge->run_count, 0);
  close->Complete(plenko::ds::SUCCESS);
  EXPECT_EQ(merge->run_count, 1);
}

TEST_F(TaskManagerTest, ModeZeroMergesOnlyIntoTheTaskBeforeItsPlaceInMidQueue) {
  auto init = Add("InitTask", "init");
  auto reset = Add("ResetCache-MergeTask", "reset1", TaskManager::kAfterSameType);
  reset->merge = [](FakeTask* other) {
    return other->GetTypeId().name() == "ResetCache-MergeTask";
  };
  Add("PushTask", "push");
  // Placed after reset1 and before the push: the duplicate test asks reset1.
  auto joined = Add("ResetCache-MergeTask", "reset2", TaskManager::kAfterSameType);
  EXPECT_TRUE(joined->destroyed);
  init->Complete(plenko::ds::SUCCESS);
  reset->Complete(plenko::ds::SUCCESS);
  EXPECT_THAT(completed_, ElementsAre(std::make_pair("init", plenko::ds::SUCCESS),
                                      std::make_pair("reset1", plenko::ds::SUCCESS),
                                      std::make_pair("reset2", plenko::ds::CANCELLED)));
}

TEST_F(TaskManagerTest, CompletionInsideRunIsPostedAndStartsTheWaitingTasks) {
  auto [task, state] = MakeFakeTask("OpenTask");
  state->complete_in_run = plenko::ds::SUCCESS;
  bool called = false;
  manager_->AddTask(TaskManager::kMergeWithLast, absl::ZeroDuration(), std::move(task),
                    [&called](SyncEngineTask::Result) { called = true; });
  auto second = Add("OpenTask", "open2");
  EXPECT_FALSE(called);
  EXPECT_EQ(second->run_count, 0);
  executor_.RunUntilIdle();
  EXPECT_TRUE(called);
  EXPECT_EQ(second->run_count, 1);
}

TEST_F(TaskManagerTest, MinimumIntervalCountsFromTheLastCompletionOfTheType) {
  auto first = Add("SubscriptionTask", "sub1", TaskManager::kMergeWithAny, absl::Seconds(60));
  EXPECT_EQ(first->run_count, 1);  // the first task of a type is never held back
  first->Complete(plenko::ds::SUCCESS);
  executor_.AdvanceTime(absl::Seconds(10));
  auto second = Add("SubscriptionTask", "sub2", TaskManager::kMergeWithAny, absl::Seconds(60));
  EXPECT_EQ(second->run_count, 0);
  executor_.AdvanceTime(absl::Seconds(49));
  EXPECT_EQ(second->run_count, 0);
  executor_.AdvanceTime(absl::Seconds(1));
  EXPECT_EQ(second->run_count, 1);
}

TEST_F(TaskManagerTest, HeldBackTaskStillMergesNewOnes) {
  auto first = Add("SubscriptionTask", "sub1", TaskManager::kMergeWithAny, absl::Seconds(60));
  first->Complete(plenko::ds::SUCCESS);
  auto held = Add("SubscriptionTask", "sub2", TaskManager::kMergeWithAny, absl::Seconds(60));
  held->merge = [](FakeTask*) { return true; };
  auto joined = Add("SubscriptionTask", "sub3", TaskManager::kMergeWithAny, absl::Seconds(60));
  EXPECT_TRUE(joined->destroyed);
  executor_.AdvanceTime(absl::Seconds(60));
  held->Complete(plenko::ds::SUCCESS);
  EXPECT_EQ(completed_.back(), std::make_pair(std::string("sub3"), plenko::ds::CANCELLED));
}

TEST_F(TaskManagerTest, LongLivedTasksAreLoggedWithUpperCaseAddressAndState) {
  auto capture = LogCapture::Install();
  auto init = Add("InitTask", "init");
  Add("PostInitTask", "post-init");
  executor_.AdvanceTime(absl::Seconds(599));
  EXPECT_EQ(capture->Count("Long-lived sync engine task"), 0);
  executor_.AdvanceTime(absl::Seconds(1));
  ASSERT_EQ(capture->Count("Long-lived sync engine task"), 2);
  EXPECT_EQ(capture->Count("task id: 1, task name: InitTask, task state enum value: 2, "
                           "task lifetime: 10m"),
            1);
  EXPECT_EQ(capture->Count("task id: 2, task name: PostInitTask, task state enum value: 0"), 1);
  for (const std::string& line : capture->Lines()) {
    const size_t at = line.find("task addr: 0x");
    if (at == std::string::npos) continue;
    const std::string address = line.substr(at + 13, line.find(',', at) - at - 13);
    EXPECT_EQ(address.find_first_not_of("0123456789ABCDEF"), std::string::npos) << address;
  }
  init->Complete(plenko::ds::SUCCESS);
}

TEST_F(TaskManagerTest, CompletionAfterDestructionCallsNothing) {
  auto capture = LogCapture::Install();
  auto running = Add("OpenTask", "open");
  manager_.reset();
  EXPECT_TRUE(running->destroyed);
  running->Complete(plenko::ds::SUCCESS);
  EXPECT_THAT(completed_, IsEmpty());
  EXPECT_EQ(capture->Count("Task manager destroyed before OnSyncEngineTaskComplete invoked."), 1);
}

TEST_F(TaskManagerTest, DestructionInsideTheFirstCallbackStopsTheOthers) {
  auto capture = LogCapture::Install();
  auto [task, state] = MakeFakeTask("OpenTask");
  state->merge_when_running = [](FakeTask*) { return true; };
  manager_->AddTask(TaskManager::kMergeWithLast, absl::ZeroDuration(), std::move(task),
                    [this](SyncEngineTask::Result) { manager_.reset(); });
  Add("OpenTask", "merged");
  state->Complete(plenko::ds::SUCCESS);
  EXPECT_THAT(completed_, IsEmpty());
  EXPECT_EQ(capture->Count("Task manager destroyed after first completion callback fired."), 1);
}

TEST_F(TaskManagerTest, UnblockCallbackStartsWaitingTasksThatWaiveTheRunningOne) {
  auto fetch = Add("FetchContentTask", "fetch");
  auto read = Add("ReadContentTask", "read");
  auto close = Add("CloseTask", "close");
  EXPECT_EQ(read->run_count, 0);
  read->can_run_concurrently_with = [](FakeTask*) { return true; };
  ASSERT_TRUE(fetch->unblock);
  fetch->unblock();
  EXPECT_EQ(read->run_count, 1);
  EXPECT_EQ(close->run_count, 0);
  fetch->Complete(plenko::ds::SUCCESS);
  read->Complete(plenko::ds::SUCCESS);
  EXPECT_EQ(close->run_count, 1);
}

TEST_F(TaskManagerTest, TaskOfATypeWithoutRowIsRefused) {
  auto refused = Add("NoSuchTask", "refused");
  EXPECT_TRUE(refused->destroyed);
  executor_.RunUntilIdle();
  EXPECT_THAT(completed_, ElementsAre(std::make_pair("refused", plenko::ds::INVALID_ARGUMENT)));
}

TEST_F(TaskManagerTest, GetTasksListsEveryStateInQueueOrder) {
  auto running = Add("OpenTask", "open1");
  Add("PushTask", "push");
  Add("OpenTask", "open2");
  std::vector<SyncEngineTask*> opens = manager_->GetTasks(TaskTypes().open);
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_EQ(static_cast<FakeTask*>(opens[0])->state().label, "open1");
  EXPECT_EQ(static_cast<FakeTask*>(opens[1])->state().label, "open2");
  EXPECT_THAT(manager_->GetTasks(TaskTypes().merge), IsEmpty());
  running->Complete(plenko::ds::SUCCESS);
  EXPECT_EQ(manager_->GetTasks(TaskTypes().open).size(), 1u);
}

// Keeps BEGIN and END events as "BEGIN <name> <args>" and "END <begin name> <added args>".
class RecordingTraceRecorder : public TraceRecorder {
 public:
  void AddTraceEvent(const TraceEvent& event) override {
    std::string args;
    for (const TraceEventArgument& arg : event.arg()) {
      absl::StrAppend(&args, " ", arg.key(), "=", arg.value());
    }
    if (event.type() == TraceEvent::BEGIN) names_[event.id()] = event.name();
    if (event.type() == TraceEvent::THREAD_NAME) return;
    events.push_back(absl::StrCat(event.type() == TraceEvent::BEGIN ? "BEGIN " : "END ",
                                  names_[event.id()], args));
  }
  void BeginFieldEvent(FieldEvent, uint64_t) override {}
  void EndFieldEvent(FieldEvent, bool, uint64_t) override {}

  std::vector<std::string> events;

 private:
  std::map<uint64_t, std::string> names_;
};

TEST_F(TaskManagerTest, TracedTaskHasLifetimeIdleAndRunSpans) {
  auto recorder = std::make_shared<RecordingTraceRecorder>();
  std::unique_ptr<Tracer> tracer = Tracer::Create(recorder);
  tracer->EnableTracing();
  manager_ = TaskManager::Create(MakeSyncEngineBlockingTable(), &executor_, tracer.get(),
                                 executor_.clock());
  auto [task, state] = MakeFakeTask("OpenTask");
  state->start_trace_args = {{"item", "5"}};
  state->end_trace_args = {{"bytes", "7"}};
  manager_->AddTask(TaskManager::kMergeWithLast, absl::ZeroDuration(), std::move(task),
                    [](SyncEngineTask::Result) {});
  state->Complete(plenko::ds::SUCCESS);
  EXPECT_THAT(recorder->events,
              ElementsAre("BEGIN OpenTask item=5 task_id=1", "BEGIN Idle OpenTask task_id=1",
                          "END Idle OpenTask", "BEGIN Run OpenTask task_id=1",
                          "END Run OpenTask bytes=7", "END OpenTask"));
  manager_.reset();
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
