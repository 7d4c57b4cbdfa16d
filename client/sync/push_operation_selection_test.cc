// Tests of the push task's selection: the walk's limits and skips over a real stored queue, and
// the recency rule for operations whose item is still open.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/sync/content_context_cache.h"
#include "client/sync/content_context_impl.h"
#include "client/sync/push_task.h"
#include "client/sync/push_task_fixture_for_test.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace {

using SelectionLogEntry = StructuredLogEntry;

// What one selection chose, and the queue it left behind (not saved).
struct SelectionOutcome {
  Status status = plenko::ds::UNKNOWN_STATUS;
  std::vector<int64_t> selected;
  SelectionLogEntry entry;
  int32_t rerun_task_mode = 0;
  std::map<int64_t, Operation> queue;
};

class PushSelectionTest : public PushTaskTest {
 protected:
  static constexpr int32_t kMaxBatchSize = 3;

  void SetUp() override {
    options_.set_max_operation_batch_size(kMaxBatchSize);
    // Two uploads of 800 bytes reach the payload limit.
    options_.set_max_kbytes_per_push_task_instance(1);
    PushTaskTest::SetUp();
  }

  SelectionOutcome Select(PushTaskOptions push_options = PushTaskOptions()) {
    PushTaskImpl task(SyncEngineTask::TypeId("PushTask"), push_options, options_, nullptr,
                      &task_context_);
    SelectionOutcome outcome;
    RunInPool([&](ExecutionContext* context) {
      OperationQueue queue(options_);
      ASSERT_EQ(OperationQueue::LoadSync(engine_->task_context()->local_store, &activity_, nullptr,
                                         &queue, context),
                plenko::ds::SUCCESS);
      PushSelection selection;
      outcome.status = task.SelectOperationsToProcess(&queue, &selection, context);
      for (OperationQueueIterator it : selection.selected) outcome.selected.push_back(it->id());
      outcome.entry = selection.entry;
      for (const Operation& operation : queue) outcome.queue[operation.id()] = operation;
    });
    outcome.rerun_task_mode = task.rerun_task_mode();
    return outcome;
  }

  // A folder the service knows, and an update of it that trashes it.
  Operation TrashFolder(int64_t stable_id) {
    Operation operation = Rename(stable_id, absl::StrCat("cloud-", stable_id), kFolderMimeType);
    operation.mutable_final_item()->set_title("old");
    operation.mutable_final_item()->set_trashed(true);
    return operation;
  }

  Operation HideSharedPlenko(int64_t stable_id) {
    Operation operation = Rename(stable_id, absl::StrCat("cloud-", stable_id));
    operation.mutable_final_item()->mutable_team_plenko_root_data()->set_hidden(true);
    return operation;
  }

  static Operation WithState(Operation operation, Operation::State state) {
    operation.set_state(state);
    return operation;
  }
};

TEST_F(PushSelectionTest, BatchStopsAtTheMaxBatchSize) {
  const std::vector<int64_t> ids = Enqueue({Rename(20, "cloud-20"), Rename(21, "cloud-21"),
                                            Rename(22, "cloud-22"), Rename(23, "cloud-23")});
  const SelectionOutcome outcome = Select();
  ASSERT_EQ(outcome.status, plenko::ds::SUCCESS);
  EXPECT_EQ(outcome.selected, (std::vector<int64_t>{ids[0], ids[1], ids[2]}));
  EXPECT_EQ(outcome.entry.push_task_break_loop_reason(), SelectionLogEntry::REACHED_MAX_BATCH_SIZE);
  EXPECT_EQ(outcome.queue.at(ids[0]).state(), Operation::PROCESSING);
  EXPECT_EQ(outcome.queue.at(ids[3]).state(), Operation::QUEUED);
}

TEST_F(PushSelectionTest, UploadCrossingThePayloadLimitStillGoesAndEndsTheBatch) {
  for (int64_t stable_id : {10, 11, 12}) {
    MapCloudId(stable_id, absl::StrCat("cloud-", stable_id));
    Put(testing_support::MakeItem(absl::StrCat("cloud-", stable_id), stable_id, "f.txt",
                                  {{kRootId, kRootStableId}}));
  }
  const std::vector<int64_t> ids =
      Enqueue({Upload(10, 500, 800), Upload(11, 501, 800), Upload(12, 502, 10)});
  const SelectionOutcome outcome = Select();
  EXPECT_EQ(outcome.selected, (std::vector<int64_t>{ids[0], ids[1]}));
  EXPECT_EQ(outcome.entry.push_task_break_loop_reason(),
            SelectionLogEntry::REACHED_MAX_PAYLOAD_SIZE);
}

TEST_F(PushSelectionTest, FolderDeleteOfAnotherRunStopsTheWalk) {
  Operation folder_delete;
  folder_delete.set_stable_id(30);
  folder_delete.set_state(Operation::PROCESSING);
  plenko::ds::Item* folder = folder_delete.mutable_initial_item();
  folder->set_stable_id(30);
  folder->set_title("folder");
  folder->set_mime_type(kFolderMimeType);
  Enqueue({folder_delete, Rename(20, "cloud-20")});
  const SelectionOutcome outcome = Select();
  EXPECT_TRUE(outcome.selected.empty());
  EXPECT_EQ(outcome.entry.push_task_break_loop_reason(),
            SelectionLogEntry::FOUND_OPERATION_WITH_RECURSIVE_PROPAGATION);
}

TEST_F(PushSelectionTest, FolderTrashGoesUnlessSomethingWasSkippedBeforeIt) {
  {
    const std::vector<int64_t> ids = Enqueue({TrashFolder(30)});
    EXPECT_EQ(Select().selected, std::vector<int64_t>{ids[0]});
  }
  const std::vector<int64_t> ids =
      Enqueue({WithState(Rename(20, "cloud-20"), Operation::FAILED), TrashFolder(31)});
  const SelectionOutcome outcome = Select();
  // The first folder's trash still goes: it comes before the skip.
  EXPECT_EQ(outcome.selected.size(), 1u);
  EXPECT_EQ(outcome.entry.push_task_skip_operation_reason(),
            SelectionLogEntry::FOUND_NON_QUEUED_OPERATION);
  EXPECT_EQ(outcome.entry.push_task_break_loop_reason(),
            SelectionLogEntry::FOUND_OPERATION_WITH_RECURSIVE_PROPAGATION);
  EXPECT_EQ(outcome.queue.at(ids[1]).state(), Operation::QUEUED);
}

TEST_F(PushSelectionTest, SharedPlenkoHideAtTheHeadGoesAlone) {
  const std::vector<int64_t> ids = Enqueue({HideSharedPlenko(40), Rename(20, "cloud-20")});
  const SelectionOutcome outcome = Select();
  EXPECT_EQ(outcome.selected, std::vector<int64_t>{ids[0]});
  EXPECT_FALSE(outcome.entry.has_push_task_break_loop_reason());
}

TEST_F(PushSelectionTest, SharedPlenkoHideAfterOtherOperationsWaitsForItsOwnRun) {
  const std::vector<int64_t> ids = Enqueue({Rename(20, "cloud-20"), HideSharedPlenko(40)});
  const SelectionOutcome outcome = Select();
  EXPECT_EQ(outcome.selected, std::vector<int64_t>{ids[0]});
  EXPECT_EQ(outcome.entry.push_task_skip_operation_reason(),
            SelectionLogEntry::FOUND_HIDDEN_TP_OPERATION);
  EXPECT_EQ(outcome.rerun_task_mode, 1);
}

TEST_F(PushSelectionTest, CreateWaitsWithItsTooRecentContentUpdate) {
  Operation upload = Upload(10, 500, 5);
  upload.set_last_local_modification_time(absl::ToUnixMillis(absl::Now()));
  const std::vector<int64_t> ids = Enqueue({NewFile(10, "a.txt"), upload, Rename(20, "cloud-20")});
  PushTaskOptions push_options;
  push_options.upload_idle_delay = absl::Hours(1);
  const SelectionOutcome outcome = Select(push_options);
  EXPECT_EQ(outcome.selected, std::vector<int64_t>{ids[2]});
  // Only a too recent operation asks for a run after the idle delay.
  EXPECT_EQ(outcome.rerun_task_mode, 2);
  EXPECT_EQ(outcome.queue.at(ids[0]).state(), Operation::QUEUED);
  EXPECT_EQ(outcome.queue.at(ids[1]).state(), Operation::QUEUED);
}

TEST_F(PushSelectionTest, PairedContentUpdateFollowsItsCreateAndCountsOnce) {
  const std::vector<int64_t> ids =
      Enqueue({NewFile(10, "a.txt"), Upload(10, 500, 5), Rename(20, "cloud-20"),
               Rename(21, "cloud-21"), Rename(22, "cloud-22")});
  const SelectionOutcome outcome = Select();
  EXPECT_EQ(outcome.selected, (std::vector<int64_t>{ids[0], ids[1], ids[2], ids[3]}));
  EXPECT_FALSE(outcome.entry.has_push_task_skip_operation_reason());
}

TEST_F(PushSelectionTest, SettledSharedTrashGoesAsTheRootsRemovalAlone) {
  Operation root = TrashFolder(40);
  root.set_shared_root_stable_id(40);
  Operation child = TrashFolder(41);
  child.set_shared_root_stable_id(40);
  const std::vector<int64_t> ids = Enqueue({root, child});
  const SelectionOutcome outcome = Select();
  EXPECT_EQ(outcome.selected, std::vector<int64_t>{ids[0]});
  EXPECT_FALSE(outcome.queue.contains(ids[1]));
  EXPECT_FALSE(outcome.queue.at(ids[0]).final_item().trashed());
}

TEST_F(PushSelectionTest, RecentSharedTrashWaits) {
  Operation root = TrashFolder(40);
  root.set_shared_root_stable_id(40);
  root.set_last_local_modification_time(absl::ToUnixMillis(absl::Now()));
  const std::vector<int64_t> ids = Enqueue({root, Rename(20, "cloud-20")});
  const SelectionOutcome outcome = Select();
  EXPECT_EQ(outcome.selected, std::vector<int64_t>{ids[1]});
  EXPECT_EQ(outcome.entry.push_task_skip_operation_reason(),
            SelectionLogEntry::FOUND_SHARED_ITEM_TRASH_OPERATION);
}

TEST_F(PushSelectionTest, CollapsedTrashPushesOnlyTheFoldersTrash) {
  Operation file_trash = Rename(21, "cloud-21");
  file_trash.mutable_final_item()->set_title("old");
  file_trash.mutable_final_item()->set_trashed(true);
  file_trash.mutable_final_item()->set_parent_stable_id(0, 30);
  file_trash.mutable_initial_item()->set_parent_stable_id(0, 30);
  const std::vector<int64_t> ids = Enqueue({TrashFolder(30), file_trash});
  PushTaskOptions push_options;
  push_options.collapse_recursive_deletes = true;
  const SelectionOutcome outcome = Select(push_options);
  EXPECT_EQ(outcome.selected, std::vector<int64_t>{ids[0]});
  EXPECT_FALSE(outcome.queue.contains(ids[1]));
}

TEST_F(PushSelectionTest, ItemsMarkedToDelayUploadWait) {
  options_.set_enable_delay_upload_local_property(true);
  const std::vector<int64_t> ids = Enqueue({Rename(20, "cloud-20"), Rename(21, "cloud-21")});
  plenko::ds::Item delayed =
      testing_support::MakeItem("cloud-20", 20, "old", {{kRootId, kRootStableId}});
  delayed.set_etag("etag-1");
  SetStringLocalOnlyProperty("delay-upload", "yes", &delayed);
  Put(delayed);
  const SelectionOutcome outcome = Select();
  EXPECT_EQ(outcome.selected, std::vector<int64_t>{ids[1]});
  EXPECT_EQ(outcome.entry.push_task_skip_operation_reason(),
            SelectionLogEntry::FOUND_DELAYED_OPERATION);
}

// CheckOperationRecency with an idle delay of one minute, for operations modified `age_ms` ago.
struct PushRecencyCase {
  const char* name;
  bool create;
  int64_t delay_ms;
  int64_t age_ms;
  bool open;
  bool unflushed;
  int64_t entry_size;
  bool too_recent;
  bool open_empty_file;
};

class PushRecencyTest : public ::testing::TestWithParam<PushRecencyCase> {};

TEST_P(PushRecencyTest, Answers) {
  const PushRecencyCase& c = GetParam();
  constexpr int64_t kNow = 10'000'000;
  constexpr int64_t kStableId = 10;
  ContentContextCache contexts(nullptr);
  if (c.open) {
    ContentContextImpl::Params params;
    params.stable_id = kStableId;
    params.content_cache_id = 500;
    params.content_cache_entry_size = c.entry_size;
    auto open = std::make_shared<ContentContextImpl>(std::move(params));
    open->needs_flush = c.unflushed;
    ASSERT_TRUE(contexts.Register(open));
  }
  Operation operation;
  operation.set_stable_id(kStableId);
  operation.set_last_local_modification_time(kNow - c.age_ms);
  if (c.create) {
    operation.mutable_final_item()->set_stable_id(kStableId);
  } else {
    operation.mutable_content_upload()->mutable_content_entry()->set_id(500);
  }
  const OperationRecency recency = PushTaskImpl::CheckOperationRecency(
      operation, absl::Milliseconds(c.delay_ms), &contexts, /*empty_file_delay_ms=*/0, kNow);
  EXPECT_EQ(recency.too_recent, c.too_recent);
  EXPECT_EQ(recency.open_empty_file, c.open_empty_file);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PushRecencyTest,
    ::testing::Values(
        PushRecencyCase{"NoDelayNeverRecent", true, 0, 0, true, true, 0, false, false},
        PushRecencyCase{"YoungerThanDelay", true, 60'000, 1'000, false, false, 0, true, false},
        PushRecencyCase{"ClosedAndOldEnough", true, 60'000, 61'000, false, false, 0, false, false},
        PushRecencyCase{"UnflushedWrites", false, 60'000, 61'000, true, true, 0, true, false},
        PushRecencyCase{"OpenWithContent", true, 60'000, 61'000, true, false, 7, false, false},
        PushRecencyCase{"OpenEmptyCreateYoung", true, 60'000, 61'000, true, false, 0, true, true},
        PushRecencyCase{"OpenEmptyCreateOld", true, 60'000, 600'000, true, false, 0, false, true},
        PushRecencyCase{"OpenEmptyUpload", false, 60'000, 61'000, true, false, 0, false, true}),
    [](const ::testing::TestParamInfo<PushRecencyCase>& info) { return info.param.name; });

}  // namespace
}  // namespace sync
}  // namespace ombrel
