#include "client/sync/operation_queue.h"

#include <list>
#include <memory>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "client/base/execution_context.h"
#include "client/base/log_capture_for_test.h"
#include "client/common/item_util.h"
#include "client/sync/operation_queue_test_util.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::Status;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using namespace ::ombrel::sync::testing;  // NOLINT
// Declared here as well, so that it overloads (rather than loses to) a MakeItem that another test
// of the folder declares in this namespace.
using ::ombrel::sync::testing::MakeItem;

std::vector<int64_t> QueueIds(const OperationQueue& queue) {
  std::vector<int64_t> ids;
  for (const Operation& operation : queue) ids.push_back(operation.id());
  return ids;
}

std::vector<int64_t> IdsOf(const std::vector<OperationQueueIterator>& its) {
  std::vector<int64_t> ids;
  for (OperationQueueIterator it : its) ids.push_back(it->id());
  return ids;
}

class OperationQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(env_.init_status(), plenko::ds::SUCCESS); }

  OperationQueue NewQueue(FolderParentMap parents = {}, std::list<Operation> operations = {}) {
    return OperationQueue(options_, env_.host(), &activity_, &metrics_, std::move(operations),
                          std::make_shared<const FolderParentMap>(std::move(parents)));
  }

  // Appends and answers the id the operation received.
  int64_t Append(OperationQueue* queue, Operation operation) {
    EXPECT_EQ(queue->ApplyDelta(queue->end(), &operation), plenko::ds::SUCCESS);
    return operation.id();
  }

  const Operation& At(const OperationQueue& queue, int64_t id) {
    OperationQueueIterator it = queue.Find(id);
    EXPECT_NE(it, queue.end()) << id;
    return *it;
  }

  QueueStoreEnvironment env_;
  options::InitializeOptions options_;
  FakeActivityDelegate activity_;
  RecordingMetricsDelegate metrics_;
};

// ---------------------------------------------------------------------------------------------
// The queue and its side maps

TEST_F(OperationQueueTest, EmptyQueueHasNothing) {
  OperationQueue queue = NewQueue();
  EXPECT_EQ(queue.size(), 0);
  EXPECT_EQ(queue.stable_id_count(), 0);
  EXPECT_EQ(queue.begin(), queue.end());
  EXPECT_EQ(queue.Find(1), queue.end());
  EXPECT_THAT(queue.GetOperationsForStableId(5), IsEmpty());
  EXPECT_FALSE(queue.HasOperationsForStableId(5));
  EXPECT_THAT(queue.GetSharedRootOperations(), IsEmpty());
  EXPECT_THAT(queue.GetTrashOperations(), IsEmpty());
  EXPECT_THAT(queue.GetUploadingOperations(), IsEmpty());
  EXPECT_THAT(activity_.events, ElementsAre("sizes size=0 items=0"));
}

TEST_F(OperationQueueTest, SideMapsFileOperationsByKind) {
  OperationQueue queue = NewQueue();
  Operation shared = MakeCreate(10, {1});
  shared.set_shared_root_stable_id(0);  // presence counts, not the value
  const int64_t shared_id = Append(&queue, shared);
  const int64_t trash_id = Append(&queue, MakeTrash(11, {1}));
  Operation retrash = MakeTrash(12, {1});
  retrash.mutable_initial_item()->set_trashed(true);
  Append(&queue, retrash);
  Operation uploading = MakeUpload(13, 500);
  uploading.set_state(Operation::PROCESSING);
  const int64_t uploading_id = Append(&queue, uploading);
  Append(&queue, MakeUpload(14, 501));  // QUEUED: not uploading yet

  EXPECT_THAT(IdsOf(queue.GetSharedRootOperations()), ElementsAre(shared_id));
  EXPECT_THAT(IdsOf(queue.GetTrashOperations()), ElementsAre(trash_id));
  EXPECT_THAT(IdsOf(queue.GetUploadingOperations()), ElementsAre(uploading_id));
  EXPECT_EQ(queue.size(), 5);
  EXPECT_EQ(queue.stable_id_count(), 5);
}

TEST_F(OperationQueueTest, ExplicitIdsKeepAppendOrderAndRaiseTheCounter) {
  OperationQueue queue = NewQueue();
  for (int64_t id : {7, 3, 5}) {
    Operation operation = MakeRename(20, {1}, "a", "b");
    operation.set_id(id);
    Append(&queue, operation);
  }
  EXPECT_THAT(QueueIds(queue), ElementsAre(7, 3, 5));
  EXPECT_THAT(IdsOf(queue.GetOperationsForStableId(20)), ElementsAre(3, 5, 7));
  // A later append without an id must not collide with an explicit one.
  EXPECT_EQ(Append(&queue, MakeRename(21, {1}, "a", "b")), 8);
  EXPECT_EQ(env_.host()->largest_operation_id(), 8);
}

TEST_F(OperationQueueTest, AppendWithAQueuedIdIsRefusedAndChangesNothing) {
  OperationQueue queue = NewQueue();
  const int64_t id = Append(&queue, MakeCreate(20, {1}));
  Operation duplicate = MakeCreate(21, {1});
  duplicate.set_id(id);
  const size_t mutations = queue.pending_mutations().size();
  EXPECT_EQ(queue.ApplyDelta(queue.end(), &duplicate), plenko::ds::INVALID_ARGUMENT);
  EXPECT_EQ(queue.size(), 1);
  EXPECT_EQ(queue.pending_mutations().size(), mutations);
  EXPECT_EQ(At(queue, id).stable_id(), 20);
}

TEST_F(OperationQueueTest, IsContentUpdateAfterQueuedCreate) {
  OperationQueue queue = NewQueue();
  Append(&queue, MakeCreate(20, {1}));
  EXPECT_TRUE(queue.IsContentUpdateAfterQueuedCreate(MakeUpload(20, 7)));
  EXPECT_FALSE(queue.IsContentUpdateAfterQueuedCreate(MakeUpload(21, 7)));
  EXPECT_FALSE(queue.IsContentUpdateAfterQueuedCreate(MakeRename(20, {1}, "a", "b")));
  EXPECT_EQ(activity_.events.back(), "queued 1 size=1 items=1");
  Append(&queue, MakeUpload(20, 7));
  EXPECT_EQ(activity_.events.back(), "queued 2 size=2 items=1 initial");
}

TEST_F(OperationQueueTest, EveryChangeLogsItsMutationsInOrder) {
  OperationQueue queue = NewQueue();
  const int64_t a = Append(&queue, MakeCreate(20, {1}));
  const int64_t b = Append(&queue, MakeRename(20, {1}, "file", "b"));
  const int64_t c = Append(&queue, MakeRename(20, {1}, "b", "c"));
  // Each link rewrites the older operation: b links after a, c after a (first) and b.
  EXPECT_THAT(LoggedMutations(queue),
              ElementsAre("P1", "P1", "P2", "P1", "P2", "P3"));
  EXPECT_THAT(Ids(At(queue, c).predecessor()), ElementsAre(a, b));
  EXPECT_THAT(Ids(At(queue, a).successor()), ElementsAre(b, c));
}

// ---------------------------------------------------------------------------------------------
// Validation of deltas

TEST_F(OperationQueueTest, InvalidDeltasAreRefusedWithEveryReason) {
  struct Case {
    const char* name;
    std::function<void(Operation*)> change;
    std::vector<std::string> messages;
  };
  const std::vector<Case> cases = {
      {"links and local property",
       [](Operation* op) {
         op->add_predecessor(1);
         op->mutable_final_item()->add_property()->set_key("pinned");
       },
       {"final item has local properties.", "predecessor links found."}},
      {"item ids",
       [](Operation* op) {
         op->set_item_id("cloud");
         op->mutable_final_item()->add_parent("cloud-parent");
       },
       {"final item has parent item ids.", "item id set on operation."}},
      {"failed status alone",
       [](Operation* op) { op->set_failed_status(plenko::ds::GENERIC_ERROR); },
       {"failed status is set but not failure source."}},
      {"failure source alone",
       [](Operation* op) { op->set_failure_source(Operation::CLOUD_FAILURE); },
       {"failure source is set but not failed status."}},
      {"extended status alone",
       [](Operation* op) { op->mutable_failed_extended_status(); },
       {"failed extended status is set but not failed status.",
        "failed extended status is set but not failure source."}},
      {"final item without stable id or title",
       [](Operation* op) {
         op->mutable_final_item()->clear_stable_id();
         op->mutable_final_item()->clear_title();
       },
       {"final item has no stable id.", "final item title is empty."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto capture = LogCapture::Install();
    OperationQueue queue = NewQueue();
    Operation delta = MakeCreate(20, {1});
    c.change(&delta);
    metrics_.failed_checks.clear();
    EXPECT_EQ(queue.ApplyDelta(queue.end(), &delta), plenko::ds::INVALID_ARGUMENT);
    EXPECT_EQ(queue.size(), 0);
    EXPECT_TRUE(queue.pending_mutations().empty());
    EXPECT_TRUE(metrics_.HasFailedCheck(2119630680u));
    EXPECT_EQ(capture->Count("Operation delta validation failed"),
              static_cast<int>(c.messages.size()));
    for (const std::string& message : c.messages) EXPECT_EQ(capture->Count(message), 1) << message;
  }
}

TEST_F(OperationQueueTest, FailureFieldsTogetherAreValid) {
  OperationQueue queue = NewQueue();
  Operation delta = MakeCreate(20, {1});
  delta.set_failed_status(plenko::ds::GENERIC_ERROR);
  delta.set_failure_source(Operation::LOCAL_FAILURE);
  delta.mutable_failed_extended_status();
  EXPECT_EQ(queue.ApplyDelta(queue.end(), &delta), plenko::ds::SUCCESS);
}

TEST_F(OperationQueueTest, UpdateWhoseItemsDisagreeOnVersionIsRefusedNotQueued) {
  OperationQueue queue = NewQueue();
  Operation delta = MakeRename(20, {1}, "a", "b");
  delta.mutable_initial_item()->set_version(4);
  delta.mutable_final_item()->set_version(5);
  EXPECT_EQ(queue.ApplyDelta(queue.end(), &delta), plenko::ds::INVALID_ARGUMENT);
  EXPECT_EQ(queue.size(), 0);
}

// ---------------------------------------------------------------------------------------------
// Dependencies

TEST_F(OperationQueueTest, OperationsOfOneItemAreChained) {
  OperationQueue queue = NewQueue();
  const int64_t first = Append(&queue, MakeRename(20, {1}, "a", "b"));
  const int64_t second = Append(&queue, MakeRename(20, {1}, "b", "c"));
  EXPECT_THAT(Ids(At(queue, second).predecessor()), ElementsAre(first));
  EXPECT_THAT(Ids(At(queue, first).successor()), ElementsAre(second));
}

TEST_F(OperationQueueTest, FileCreateWaitsForTheNearestQueuedAncestorCreateOnly) {
  OperationQueue queue = NewQueue();
  const int64_t g = Append(&queue, MakeCreate(100, {1}, "G", kFolderMimeType));
  const int64_t f = Append(&queue, MakeCreate(101, {100}, "F", kFolderMimeType));
  const int64_t file = Append(&queue, MakeCreate(102, {101}));
  EXPECT_THAT(Ids(At(queue, f).predecessor()), ElementsAre(g));
  EXPECT_THAT(Ids(At(queue, file).predecessor()), ElementsAre(f));
  EXPECT_THAT(Ids(At(queue, g).successor()), ElementsAre(f));
}

TEST_F(OperationQueueTest, AncestorMetadataUpdatesHoldBackOnlyWhenForced) {
  // Folder 100 (stored under 1) is renamed; then a file inside it is renamed.
  OperationQueue queue = NewQueue({{100, {1}}});
  Append(&queue, MakeRename(100, {1}, "old", "new"));
  const int64_t file = Append(&queue, MakeRename(200, {100}, "a", "b"));
  EXPECT_THAT(Ids(At(queue, file).predecessor()), IsEmpty());

  options_.set_force_cloud_recreate_order(true);
  OperationQueue forced = NewQueue({{100, {1}}});
  const int64_t trash = Append(&forced, MakeTrash(300, {100}, "a"));
  const int64_t create = Append(&forced, MakeCreate(301, {100}, "a"));
  const int64_t elsewhere = Append(&forced, MakeCreate(302, {999}, "a"));
  EXPECT_THAT(Ids(At(forced, create).predecessor()), ElementsAre(trash));
  EXPECT_THAT(Ids(At(forced, elsewhere).predecessor()), IsEmpty());
}

TEST_F(OperationQueueTest, CopyWaitsForItsSourceAndOtherCopies) {
  OperationQueue queue = NewQueue();
  const int64_t edit = Append(&queue, MakeRename(50, {1}, "a", "b"));
  Operation copy = MakeCreate(60, {1});
  copy.set_source_stable_id(50);
  const int64_t first_copy = Append(&queue, copy);
  copy = MakeCreate(61, {1});
  copy.set_source_stable_id(50);
  const int64_t second_copy = Append(&queue, copy);
  EXPECT_THAT(Ids(At(queue, first_copy).predecessor()), ElementsAre(edit));
  EXPECT_THAT(Ids(At(queue, second_copy).predecessor()), ElementsAre(edit, first_copy));
}

TEST_F(OperationQueueTest, AnOlderIdNeverWaitsForANewerOne) {
  OperationQueue queue = NewQueue();
  Append(&queue, MakeRename(20, {1}, "a", "b"));  // id 1
  Operation older = MakeRename(20, {1}, "b", "c");
  older.set_id(0);
  Append(&queue, older);
  EXPECT_THAT(Ids(At(queue, 0).predecessor()), IsEmpty());
}

TEST_F(OperationQueueTest, ItemThatIsItsOwnAncestorIsRefusedWithoutTrace) {
  auto capture = LogCapture::Install();
  // Folders 10 and 11 are each other's parents; item 30 lies below them.
  OperationQueue queue = NewQueue({{10, {11}}, {11, {10}}, {30, {10}}});
  const int64_t below = Append(&queue, MakeCreate(30, {10}));  // the walk passes the loop
  const size_t mutations = queue.pending_mutations().size();
  Operation looped = MakeRename(10, {11}, "y", "z");
  EXPECT_EQ(queue.ApplyDelta(queue.end(), &looped), plenko::ds::CYCLE_DETECTED);
  EXPECT_EQ(capture->Count("Cycle detected when visiting item 10"), 1);
  EXPECT_THAT(QueueIds(queue), ElementsAre(below));
  EXPECT_EQ(queue.pending_mutations().size(), mutations);
  EXPECT_THAT(Ids(looped.predecessor()), IsEmpty());
  EXPECT_EQ(activity_.events.back(), absl::StrCat("queued ", below, " size=1 items=1"));
}

// ---------------------------------------------------------------------------------------------
// Merging deltas

TEST_F(OperationQueueTest, MergeRulesKeepWhatTheQueueOwns) {
  OperationQueue queue = NewQueue();
  Operation queued = MakeRename(20, {1}, "a", "b");
  queued.mutable_initial_item()->set_version(5);
  queued.mutable_final_item()->set_version(5);
  queued.set_prefetched_id("reserved");
  queued.mutable_request_descriptor()->set_retry_count(1);
  queued.mutable_request_descriptor()->set_last_attempt_time_ms(1000);
  auto* authorized = queued.add_authorized_item_id();
  authorized->set_id("a");
  authorized->set_resource_key("k1");
  const int64_t id = Append(&queue, queued);

  Operation older;
  *older.mutable_initial_item() = MakeItem(20, "stale", {1});
  older.mutable_initial_item()->set_version(3);
  *older.mutable_final_item() = MakeItem(20, "c", {1});
  older.mutable_final_item()->set_version(5);
  older.set_reset_prefetched_id(true);
  older.set_prefetched_id("ignored");
  older.mutable_request_descriptor()->set_retry_count(1);
  older.set_user_requested(true);
  authorized = older.add_authorized_item_id();
  authorized->set_id("a");
  authorized->set_resource_key("k2");
  authorized = older.add_authorized_item_id();
  authorized->set_id("b");
  authorized->set_resource_key("k3");
  authorized = older.add_authorized_item_id();
  authorized->set_id("local-9");
  authorized->set_resource_key("k4");
  auto capture = LogCapture::Install();
  ASSERT_EQ(queue.ApplyDelta(queue.Find(id), &older), plenko::ds::SUCCESS);

  const Operation& merged = At(queue, id);
  EXPECT_EQ(merged.initial_item().title(), "a");  // the older initial item was not taken
  EXPECT_EQ(merged.final_item().title(), "c");
  EXPECT_FALSE(merged.has_prefetched_id());
  EXPECT_TRUE(merged.user_requested());
  EXPECT_EQ(merged.request_descriptor().retry_count(), 2);
  EXPECT_FALSE(merged.request_descriptor().has_last_attempt_time_ms());
  std::vector<std::pair<std::string, std::string>> keys;
  for (const auto& entry : merged.authorized_item_id()) {
    keys.emplace_back(entry.id(), entry.resource_key());
  }
  EXPECT_THAT(keys, UnorderedElementsAre(std::pair<std::string, std::string>("a", "k2"),
                                         std::pair<std::string, std::string>("b", "k3")));
  EXPECT_EQ(capture->Count("Resource key mismatch"), 1);
  EXPECT_TRUE(metrics_.HasFailedCheck(3600606096u));
  EXPECT_FALSE(older.has_final_item());  // moved into the queue
  EXPECT_EQ(LoggedMutations(queue).back(), absl::StrCat("P", id));
}

TEST_F(OperationQueueTest, MergedStableIdConflictKeepsTheQueuedOne) {
  OperationQueue queue = NewQueue();
  const int64_t id = Append(&queue, MakeRename(20, {1}, "a", "b"));
  Operation delta;
  delta.set_stable_id(99);
  delta.set_state(Operation::PROCESSING);
  EXPECT_EQ(queue.ApplyDelta(queue.Find(id), &delta), plenko::ds::SUCCESS);
  EXPECT_TRUE(metrics_.HasFailedCheck(4241864778u));
  EXPECT_EQ(At(queue, id).stable_id(), 20);
  EXPECT_EQ(At(queue, id).state(), Operation::PROCESSING);
  EXPECT_THAT(IdsOf(queue.GetOperationsForStableId(20)), ElementsAre(id));
}

TEST_F(OperationQueueTest, EmptySessionUrlInADeltaEndsTheQueuedSession) {
  OperationQueue queue = NewQueue();
  Operation upload = MakeUpload(20, 7);
  upload.mutable_content_upload()->set_resumable_upload_url("https://upload/session");
  const int64_t id = Append(&queue, upload);
  Operation keep;
  keep.mutable_content_upload()->set_title("t");
  ASSERT_EQ(queue.ApplyDelta(queue.Find(id), &keep), plenko::ds::SUCCESS);
  EXPECT_EQ(At(queue, id).content_upload().resumable_upload_url(), "https://upload/session");
  Operation restart;
  restart.mutable_content_upload()->set_resumable_upload_url("");
  ASSERT_EQ(queue.ApplyDelta(queue.Find(id), &restart), plenko::ds::SUCCESS);
  EXPECT_FALSE(At(queue, id).content_upload().has_resumable_upload_url());
}

TEST_F(OperationQueueTest, MoveRelinksTheOperationAndItsFormerSuccessors) {
  // Folder 300's create is queued; the file's create (in 1) and rename follow; then the create is
  // changed to put the file into folder 300.
  OperationQueue queue = NewQueue();
  const int64_t folder = Append(&queue, MakeCreate(300, {1}, "F", kFolderMimeType));
  const int64_t create = Append(&queue, MakeCreate(20, {1}));
  const int64_t rename = Append(&queue, MakeRename(20, {1}, "file", "b"));
  ASSERT_THAT(Ids(At(queue, create).predecessor()), IsEmpty());
  const size_t before = queue.pending_mutations().size();

  Operation move;
  *move.mutable_final_item() = MakeItem(20, "file", {300});
  ASSERT_EQ(queue.ApplyDelta(queue.Find(create), &move), plenko::ds::SUCCESS);
  EXPECT_THAT(QueueIds(queue), ElementsAre(folder, create, rename));  // keeps its place
  EXPECT_THAT(Ids(At(queue, create).predecessor()), ElementsAre(folder));
  EXPECT_THAT(Ids(At(queue, create).successor()), ElementsAre(rename));
  EXPECT_THAT(Ids(At(queue, rename).predecessor()), ElementsAre(create));
  EXPECT_THAT(Ids(At(queue, folder).successor()), ElementsAre(create));
  // Detach (rename), link to the folder (folder), the create itself, relink (create, rename).
  std::vector<std::string> logged = LoggedMutations(queue);
  EXPECT_THAT(std::vector<std::string>(logged.begin() + before, logged.end()),
              ElementsAre("P3", "P1", "P2", "P2", "P3"));
  EXPECT_EQ(activity_.events.back(), absl::StrCat("changed ", create));
}

TEST_F(OperationQueueTest, FailedRelinkPutsEverythingBack) {
  // Folder 40 is stored under item 20: moving 20 into 40 makes it its own ancestor.
  OperationQueue queue = NewQueue({{40, {20}}, {20, {1}}});
  const int64_t first = Append(&queue, MakeRename(20, {1}, "a", "b"));
  const int64_t second = Append(&queue, MakeRename(20, {1}, "b", "c"));
  const int64_t third = Append(&queue, MakeRename(20, {1}, "c", "d"));
  const std::vector<std::string> logged = LoggedMutations(queue);
  Operation move;
  *move.mutable_initial_item() = MakeItem(20, "b", {1});
  *move.mutable_final_item() = MakeItem(20, "c", {40});
  EXPECT_EQ(queue.ApplyDelta(queue.Find(second), &move), plenko::ds::CYCLE_DETECTED);
  EXPECT_EQ(LoggedMutations(queue), logged);
  EXPECT_THAT(QueueIds(queue), ElementsAre(first, second, third));
  EXPECT_THAT(Ids(At(queue, first).successor()), ElementsAre(second, third));
  EXPECT_THAT(Ids(At(queue, third).predecessor()), ElementsAre(first, second));
  EXPECT_THAT(Ids(At(queue, second).predecessor()), ElementsAre(first));
  EXPECT_THAT(Ids(At(queue, second).successor()), ElementsAre(third));
  EXPECT_EQ(At(queue, second).final_item().title(), "c");
  EXPECT_THAT(IdsOf(queue.GetOperationsForStableId(20)), ElementsAre(first, second, third));
  // The queue still works: a new operation links after the last one.
  const int64_t fourth = Append(&queue, MakeRename(20, {1}, "d", "e"));
  EXPECT_THAT(Ids(At(queue, fourth).predecessor()), ::testing::Contains(third));
}

// ---------------------------------------------------------------------------------------------
// Erasing

TEST_F(OperationQueueTest, ErasingTheMiddleOfAChainDetachesBothSides) {
  std::list<Operation> chain = {MakeCreate(20, {1}), MakeCreate(21, {1}), MakeCreate(22, {1})};
  int64_t id = 0;
  for (Operation& operation : chain) operation.set_id(++id);
  chain.front().add_successor(2);
  std::next(chain.begin())->add_predecessor(1);
  std::next(chain.begin())->add_successor(3);
  chain.back().add_predecessor(2);
  OperationQueue queue = NewQueue({}, chain);
  ASSERT_TRUE(queue.pending_mutations().empty());

  OperationQueueIterator next = queue.Erase(queue.Find(2));
  EXPECT_EQ(next, queue.Find(3));
  EXPECT_THAT(Ids(At(queue, 1).successor()), IsEmpty());
  EXPECT_THAT(Ids(At(queue, 3).predecessor()), IsEmpty());
  EXPECT_THAT(LoggedMutations(queue), ElementsAre("P1", "P3", "D2"));
  EXPECT_EQ(activity_.events.back(), "removed 2 size=2 items=2");
}

TEST_F(OperationQueueTest, ErasingTheLastOperationsOfAnItem) {
  OperationQueue queue = NewQueue();
  const int64_t a = Append(&queue, MakeRename(20, {1}, "a", "b"));
  const int64_t b = Append(&queue, MakeRename(20, {1}, "b", "c"));
  queue.Erase(queue.Find(a));
  EXPECT_TRUE(queue.HasOperationsForStableId(20));
  EXPECT_EQ(activity_.events.back(), "removed 1 size=1 items=1");
  queue.Erase(queue.Find(b));
  EXPECT_FALSE(queue.HasOperationsForStableId(20));
  EXPECT_EQ(activity_.events.back(), "removed 2 size=0 items=0");
  EXPECT_EQ(queue.size(), 0);
}

TEST_F(OperationQueueTest, ErasingAnOperationKeepsTheParentsOtherOperationsRecorded) {
  // Folder 10's create is queued; item 5 is created in it and then renamed there. Once the
  // create of 5 has been pushed and erased, the rename still places 5 in 10, so a file created in
  // 5 must still wait for the folder's create.
  OperationQueue queue = NewQueue();
  const int64_t folder = Append(&queue, MakeCreate(10, {1}, "F", kFolderMimeType));
  const int64_t create = Append(&queue, MakeCreate(5, {10}, "G", kFolderMimeType));
  Append(&queue, MakeRename(5, {10}, "G", "H"));
  queue.Erase(queue.Find(create));
  const int64_t file = Append(&queue, MakeCreate(7, {5}));
  EXPECT_THAT(Ids(At(queue, file).predecessor()), ::testing::Contains(folder));
}

// ---------------------------------------------------------------------------------------------
// Loading and saving

class OperationQueueStorageTest : public OperationQueueTest {
 protected:
  Status Load(OperationQueue* queue) {
    Status status = plenko::ds::UNKNOWN_STATUS;
    env_.InContext([&](ExecutionContext* context) {
      status = OperationQueue::LoadSync(env_.host(), &activity_, &metrics_, queue, context);
    });
    return status;
  }
  Status Save(OperationQueue* queue) {
    Status status = plenko::ds::UNKNOWN_STATUS;
    env_.InContext([&](ExecutionContext* context) {
      status = OperationQueue::SaveSync(queue, env_.host(), context);
    });
    return status;
  }
  // The stored rows, read straight from the store.
  std::vector<std::string> StoredRows() {
    std::vector<std::string> rows;
    env_.store()->LoadOperationQueue([&](Status status, std::list<Operation> operations) {
      EXPECT_EQ(status, plenko::ds::SUCCESS);
      for (const Operation& operation : operations) {
        std::string bytes;
        operation.SerializePartialToString(&bytes);
        rows.push_back(bytes);
      }
    });
    return rows;
  }
  static std::vector<std::string> Serialized(const OperationQueue& queue) {
    std::vector<std::string> rows;
    for (const Operation& operation : queue) {
      std::string bytes;
      operation.SerializePartialToString(&bytes);
      rows.push_back(bytes);
    }
    return rows;
  }
  // Writes a row as an older version might have left it (items in queue form).
  void Store(Operation operation) {
    if (operation.has_initial_item()) operation.mutable_initial_item()->set_id("");
    if (operation.has_final_item()) operation.mutable_final_item()->set_id("");
    ASSERT_EQ(env_.store()->PersistOperation(std::make_unique<Operation>(operation)),
              plenko::ds::SUCCESS);
  }
};

TEST_F(OperationQueueStorageTest, SavedQueueReloadsToTheSameQueueAfterARestart) {
  OperationQueue queue(options_);
  ASSERT_EQ(Load(&queue), plenko::ds::SUCCESS);
  Append(&queue, MakeCreate(100, {1}, "F", kFolderMimeType));
  Append(&queue, MakeCreate(101, {100}));
  Append(&queue, MakeRename(101, {100}, "file", "b"));
  const int64_t erased = Append(&queue, MakeUpload(101, 9));
  queue.Erase(queue.Find(erased));
  const std::vector<std::string> expected = Serialized(queue);
  ASSERT_EQ(Save(&queue), plenko::ds::SUCCESS);

  env_.Reopen();
  EXPECT_EQ(StoredRows(), expected);
  OperationQueue reloaded(options_);
  ASSERT_EQ(Load(&reloaded), plenko::ds::SUCCESS);
  EXPECT_EQ(Serialized(reloaded), expected);
  EXPECT_TRUE(reloaded.repaired_operation_ids().empty());
  EXPECT_EQ(env_.host()->largest_operation_id(), 3);  // the erased 4 left no row
  EXPECT_EQ(activity_.events.back(), "sizes size=3 items=2");
}

TEST_F(OperationQueueStorageTest, DroppedQueueLeavesTheStoredQueueUnchanged) {
  OperationQueue queue(options_);
  ASSERT_EQ(Load(&queue), plenko::ds::SUCCESS);
  Append(&queue, MakeCreate(20, {1}));
  ASSERT_EQ(Save(&queue), plenko::ds::SUCCESS);
  const std::vector<std::string> stored = StoredRows();

  OperationQueue changed(options_);
  ASSERT_EQ(Load(&changed), plenko::ds::SUCCESS);
  Append(&changed, MakeRename(20, {1}, "file", "b"));
  changed.Erase(changed.begin());
  changed = OperationQueue(options_);  // dropped without saving

  EXPECT_EQ(StoredRows(), stored);
  OperationQueue reloaded(options_);
  ASSERT_EQ(Load(&reloaded), plenko::ds::SUCCESS);
  EXPECT_EQ(Serialized(reloaded), stored);
}

TEST_F(OperationQueueStorageTest, SavedQueueIsParkedForTheNextLoadOnly) {
  OperationQueue queue(options_);
  ASSERT_EQ(Load(&queue), plenko::ds::SUCCESS);
  Append(&queue, MakeCreate(20, {1}));
  ASSERT_EQ(Save(&queue), plenko::ds::SUCCESS);
  EXPECT_TRUE(env_.host()->has_parked_operation_queue());
  ASSERT_EQ(env_.store()->DeleteOperation(1), plenko::ds::SUCCESS);  // behind the queue's back

  OperationQueue parked(options_);
  ASSERT_EQ(Load(&parked), plenko::ds::SUCCESS);
  EXPECT_EQ(parked.size(), 1);  // the parked queue, not the table
  EXPECT_TRUE(parked.pending_mutations().empty());
  OperationQueue second(options_);
  ASSERT_EQ(Load(&second), plenko::ds::SUCCESS);
  EXPECT_EQ(second.size(), 0);  // nothing parked any more: the table was read
}

TEST_F(OperationQueueStorageTest, LoadingRaisesButNeverLowersTheIdCounter) {
  for (int64_t id : {3, 8, 12}) {
    Operation operation = MakeCreate(id + 100, {1});
    operation.set_id(id);
    Store(operation);
  }
  env_.host()->RaiseLargestOperationId(20);
  OperationQueue queue(options_);
  ASSERT_EQ(Load(&queue), plenko::ds::SUCCESS);
  EXPECT_EQ(env_.host()->largest_operation_id(), 20);

  env_.Reopen();
  env_.host()->RaiseLargestOperationId(5);
  OperationQueue again(options_);
  ASSERT_EQ(Load(&again), plenko::ds::SUCCESS);
  EXPECT_EQ(env_.host()->largest_operation_id(), 12);
}

TEST_F(OperationQueueStorageTest, DamagedStoredOperationsAreRepairedNotFatal) {
  auto capture = LogCapture::Install();
  Operation a = MakeRename(20, {1}, "a", "b");
  a.set_id(1);
  a.add_successor(2);
  a.add_successor(2);           // repeated
  a.add_successor(40);          // not stored
  a.add_predecessor(5);         // not older
  Operation b = MakeRename(20, {1}, "b", "c");
  b.set_id(2);                  // lacks its predecessor link to 1
  b.mutable_initial_item()->set_etag("e1");
  b.mutable_final_item()->set_etag("e2");
  Operation c = MakeCreate(30, {1});
  c.set_id(3);
  for (const Operation& operation : {a, b, c}) Store(operation);

  OperationQueue queue(options_);
  ASSERT_EQ(Load(&queue), plenko::ds::SUCCESS);
  EXPECT_EQ(queue.size(), 3);
  EXPECT_THAT(queue.repaired_operation_ids(), UnorderedElementsAre(1, 2));
  EXPECT_THAT(Ids(At(queue, 1).successor()), ElementsAre(2));
  EXPECT_THAT(Ids(At(queue, 1).predecessor()), IsEmpty());
  EXPECT_THAT(Ids(At(queue, 2).predecessor()), ElementsAre(1));
  EXPECT_EQ(At(queue, 2).final_item().etag(), "e1");
  EXPECT_EQ(capture->Count("Repaired stored operation"), 2);
  EXPECT_TRUE(metrics_.HasFailedCheck(3961245817u));

  // The repair is written with the next save and the stored queue loads cleanly afterwards.
  ASSERT_EQ(Save(&queue), plenko::ds::SUCCESS);
  env_.Reopen();
  OperationQueue reloaded(options_);
  ASSERT_EQ(Load(&reloaded), plenko::ds::SUCCESS);
  EXPECT_TRUE(reloaded.repaired_operation_ids().empty());
  const int64_t next = Append(&reloaded, MakeRename(20, {1}, "c", "d"));
  EXPECT_THAT(Ids(At(reloaded, next).predecessor()), ElementsAre(1, 2));
}

TEST_F(OperationQueueStorageTest, OperationWithoutIdIsDroppedAtLoad) {
  Operation orphan = MakeCreate(20, {1});  // stored under row 0, without an id of its own
  Store(orphan);
  Operation kept = MakeCreate(21, {1});
  kept.set_id(4);
  Store(kept);
  OperationQueue queue(options_);
  ASSERT_EQ(Load(&queue), plenko::ds::SUCCESS);
  EXPECT_THAT(QueueIds(queue), ElementsAre(4));
}

TEST_F(OperationQueueStorageTest, SaveWithoutChangesWritesNothing) {
  OperationQueue queue(options_);
  ASSERT_EQ(Load(&queue), plenko::ds::SUCCESS);
  EXPECT_TRUE(queue.pending_mutations().empty());
  ASSERT_EQ(Save(&queue), plenko::ds::SUCCESS);
  EXPECT_TRUE(StoredRows().empty());
  OperationQueue parked(options_);
  ASSERT_EQ(Load(&parked), plenko::ds::SUCCESS);
  EXPECT_FALSE(env_.host()->has_parked_operation_queue());
}

TEST_F(OperationQueueStorageTest, FailedSaveKeepsEarlierWritesAndParksNothing) {
  OperationQueue queue(options_);
  ASSERT_EQ(Load(&queue), plenko::ds::SUCCESS);
  for (int64_t item : {20, 21, 22}) Append(&queue, MakeCreate(item, {1}));
  ASSERT_THAT(LoggedMutations(queue), ElementsAre("P1", "P2", "P3"));
  // Another connection makes the table refuse the second write.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(env_.db_path().c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TRIGGER refuse_two BEFORE INSERT ON operations WHEN NEW.id = 2 "
                         "BEGIN SELECT RAISE(ABORT, 'refused'); END;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  EXPECT_NE(Save(&queue), plenko::ds::SUCCESS);
  EXPECT_FALSE(env_.host()->has_parked_operation_queue());
  ASSERT_EQ(StoredRows().size(), 1u);  // the first write stays, the third was not tried
  OperationQueue reloaded(options_);
  ASSERT_EQ(Load(&reloaded), plenko::ds::SUCCESS);
  EXPECT_THAT(QueueIds(reloaded), ElementsAre(1));
}

TEST_F(OperationQueueStorageTest, InterruptedContextStartsNothing) {
  OperationQueue queue(options_);
  ASSERT_EQ(Load(&queue), plenko::ds::SUCCESS);
  Append(&queue, MakeCreate(20, {1}));
  Status load = plenko::ds::UNKNOWN_STATUS;
  Status save = plenko::ds::UNKNOWN_STATUS;
  {
    ExecutionContextPool pool;
    pool.Run(Location{"test", "test", 0}, [&](ExecutionContext* context) {
      YieldState never_resumed;
      context->Yield(Location{"test", "test", 0}, &never_resumed, nullptr);
      // The pool shut down while this context waited.
      load = OperationQueue::LoadSync(env_.host(), &activity_, &metrics_, &queue, context);
      save = OperationQueue::SaveSync(&queue, env_.host(), context);
    });
  }
  EXPECT_EQ(load, plenko::ds::INTERRUPTED);
  EXPECT_EQ(save, plenko::ds::INTERRUPTED);
  EXPECT_EQ(queue.size(), 1);  // neither replaced nor moved out
  EXPECT_EQ(queue.pending_mutations().size(), 1u);
  EXPECT_TRUE(StoredRows().empty());
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
