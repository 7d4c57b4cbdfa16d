#include "client/sync/operation_util.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "absl/time/clock.h"
#include "client/base/log_capture_for_test.h"
#include "client/common/content_cache.h"
#include "client/common/item_util.h"
#include "client/common/null_content_cache.h"
#include "client/sync/local_store.h"
#include "client/sync/operation_queue_test_util.h"
#include "client/sync/transaction_callbacks.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::Item;
using plenko::ds::Status;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using namespace ::ombrel::sync::testing;  // NOLINT
// Declared here as well, so that it overloads (rather than loses to) a MakeItem that another test
// of the folder declares in this namespace.
using ::ombrel::sync::testing::MakeItem;

// ---------------------------------------------------------------------------------------------
// Kinds, validation and mutate requests

// An operation with its item ids filled in, as it is before being sent.
Item CloudItem(int64_t stable_id, const std::string& title, std::vector<int64_t> parents) {
  Item item = MakeItem(stable_id, title, parents);
  item.set_id("id" + std::to_string(stable_id));
  for (int64_t parent : parents) item.add_parent("id" + std::to_string(parent));
  return item;
}

Operation CloudUpdate(const Item& before, const Item& after) {
  Operation operation = MakeUpdate(before, after);
  operation.set_item_id(after.id());
  return operation;
}

Operation CloudCreate(const Item& item) {
  Operation operation;
  operation.set_stable_id(item.stable_id());
  operation.set_item_id(item.id());
  *operation.mutable_final_item() = item;
  return operation;
}

TEST(OperationUtilTest, OperationKinds) {
  Operation upload_with_items = MakeRename(5, {1}, "a", "b");
  upload_with_items.mutable_content_upload()->mutable_content_entry()->set_id(3);
  Operation upload_without_entry = MakeRename(5, {1}, "a", "b");
  upload_without_entry.mutable_content_upload()->set_title("t");
  const struct {
    Operation operation;
    OpType type;
  } cases[] = {
      {MakeCreate(5, {1}), METADATA_CREATE_OR_COPY},
      {MakeDelete(5, {1}), METADATA_DELETE},
      {MakeRename(5, {1}, "a", "b"), METADATA_UPDATE},
      {upload_with_items, CONTENT_UPDATE},
      {upload_without_entry, METADATA_UPDATE},
      {Operation(), METADATA_DELETE},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetOperationType(c.operation), c.type) << c.operation.ShortDebugString();
  }
  EXPECT_TRUE(IsMoveOperation(MakeMove(5, {1}, {2})));
  EXPECT_FALSE(IsMoveOperation(MakeMove(5, {1, 2}, {2, 1, 1})));
}

TEST(OperationUtilTest, InvalidOperationsLeaveTheRequestUntouched) {
  const Operation valid = CloudUpdate(CloudItem(5, "a", {1}), CloudItem(5, "b", {1}));
  const struct {
    const char* message;
    std::function<void(Operation*)> change;
  } cases[] = {
      {"Operation has neither an initial item state nor a final item state.",
       [](Operation* op) {
         op->clear_initial_item();
         op->clear_final_item();
       }},
      {"Mime type unspecified for a create operation.",
       [](Operation* op) {
         op->clear_initial_item();
         op->mutable_final_item()->clear_mime_type();
       }},
      {"Operation missing stable id.", [](Operation* op) { op->clear_stable_id(); }},
      {"Operation missing item id.", [](Operation* op) { op->clear_item_id(); }},
      {"Operation initial item missing item id.",
       [](Operation* op) { op->mutable_initial_item()->set_id(""); }},
      {"Operation final item missing stable id.",
       [](Operation* op) { op->mutable_final_item()->clear_stable_id(); }},
      {"Operation's initial item and final item have different shortcut target IDs",
       [](Operation* op) {
         op->mutable_initial_item()->mutable_shortcut_details()->set_target_id("t1");
         op->mutable_final_item()->mutable_shortcut_details()->set_target_id("t2");
       }},
      {"Operation's initial item and final item have different stable ids.",
       [](Operation* op) { op->mutable_final_item()->set_stable_id(6); }},
      {"Stable id on operation does not match id from item.",
       [](Operation* op) { op->set_stable_id(6); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto capture = LogCapture::Install();
    RecordingMetricsDelegate metrics;
    Operation operation = valid;
    c.change(&operation);
    MutateItemRequest request;
    request.set_title("untouched");
    EXPECT_EQ(FillMutateRequestFromOperation(operation, &metrics, &request),
              plenko::ds::OPERATION_VALIDATION_ERROR);
    EXPECT_EQ(request.title(), "untouched");
    EXPECT_EQ(capture->Count(c.message), 1);
    EXPECT_EQ(metrics.failed_checks.size(), 2u);  // the rule and the refused request
  }
}

TEST(OperationUtilTest, UpdateSendsParentAndWorkspaceChangesAndChangedFields) {
  Item before = CloudItem(5, "a", {1, 2});
  before.set_description("words");
  before.add_workspace_id("w1");
  before.add_workspace_stable_id(71);
  before.set_version(4);
  Item after = CloudItem(5, "b", {2, 3});
  after.add_workspace_id("w2");
  after.add_workspace_stable_id(72);
  after.set_version(4);
  after.mutable_restrictions()->set_domain_users_only(true);
  after.mutable_restrictions()->set_team_members_only(false);
  after.add_folder_features("machineRoot");
  Operation operation = CloudUpdate(before, after);
  auto* authorized = operation.add_authorized_item_id();
  authorized->set_id("id9");
  authorized->set_resource_key("key");

  MutateItemRequest request;
  ASSERT_EQ(FillMutateRequestFromOperation(operation, nullptr, &request), plenko::ds::SUCCESS);
  EXPECT_EQ(request.type(), MutateItemRequest::UPDATE_ITEM);
  EXPECT_EQ(request.id(), "id5");
  EXPECT_EQ(request.stable_id(), 5);
  EXPECT_THAT(request.parents_to_add(), ElementsAre("id3"));
  EXPECT_THAT(request.parents_to_remove(), ElementsAre("id1"));
  EXPECT_THAT(request.parent_stable_ids_to_add(), ElementsAre(3));
  EXPECT_THAT(request.parent_stable_ids_to_remove(), ElementsAre(1));
  EXPECT_THAT(request.parent(), IsEmpty());
  EXPECT_THAT(request.workspace_to_add(), ElementsAre("w2"));
  EXPECT_THAT(request.workspace_to_remove(), ElementsAre("w1"));
  EXPECT_THAT(request.workspace_to_add_stable_id(), ElementsAre(72));
  EXPECT_THAT(request.workspace_to_remove_stable_id(), ElementsAre(71));
  EXPECT_THAT(request.folder_features(), ElementsAre("machineRoot"));
  EXPECT_EQ(request.title(), "b");
  EXPECT_TRUE(request.has_description());  // cleared: sent empty
  EXPECT_EQ(request.description(), "");
  EXPECT_FALSE(request.has_version());      // unchanged
  EXPECT_FALSE(request.has_mime_type());    // unchanged
  // Restrictions added to an item that had none: only those that are on.
  EXPECT_TRUE(request.domain_users_only());
  EXPECT_FALSE(request.has_team_members_only());
  EXPECT_EQ(request.authorized_item_id_size(), 1);
}

TEST(OperationUtilTest, CreateCopyAndDeleteRequests) {
  Item item = CloudItem(5, "a", {1, 2, 1});
  item.add_workspace_id("w1");
  MutateItemRequest request;
  ASSERT_EQ(FillMutateRequestFromOperation(CloudCreate(item), nullptr, &request),
            plenko::ds::SUCCESS);
  EXPECT_EQ(request.type(), MutateItemRequest::CREATE_ITEM);
  EXPECT_EQ(request.existing_item_id(), "id5");
  EXPECT_THAT(request.parent(), ElementsAre("id1", "id2"));
  EXPECT_THAT(request.parent_stable_id(), ElementsAre(1, 2));
  EXPECT_THAT(request.workspace_to_add(), ElementsAre("w1"));
  EXPECT_EQ(request.title(), "a");
  EXPECT_EQ(request.mime_type(), "text/plain");

  Operation copy = CloudCreate(item);
  copy.set_source_stable_id(9);
  copy.set_source_item_id("id9");
  ASSERT_EQ(FillMutateRequestFromOperation(copy, nullptr, &request), plenko::ds::SUCCESS);
  EXPECT_EQ(request.type(), MutateItemRequest::COPY_ITEM);
  EXPECT_TRUE(request.has_type());
  EXPECT_FALSE(request.has_id());
  EXPECT_EQ(request.source_id(), "id9");
  EXPECT_EQ(request.source_stable_id(), 9);

  // A copy that names no source cannot be sent.
  for (auto change : std::vector<std::function<void(Operation*)>>{
           [](Operation* op) { op->set_source_stable_id(0); },
           [](Operation* op) { op->clear_source_item_id(); }}) {
    Operation broken = copy;
    change(&broken);
    RecordingMetricsDelegate metrics;
    request.Clear();
    EXPECT_EQ(FillMutateRequestFromOperation(broken, &metrics, &request),
              plenko::ds::OPERATION_VALIDATION_ERROR);
    EXPECT_FALSE(request.has_type());
    EXPECT_EQ(metrics.failed_checks.size(), 1u);
  }

  Item root = CloudItem(7, "shared", {});
  root.set_team_plenko_id("id7");
  Operation delete_root;
  delete_root.set_stable_id(7);
  delete_root.set_item_id("id7");
  *delete_root.mutable_initial_item() = root;
  ASSERT_EQ(FillMutateRequestFromOperation(delete_root, nullptr, &request), plenko::ds::SUCCESS);
  EXPECT_EQ(request.type(), MutateItemRequest::DELETE_ITEM);
  EXPECT_TRUE(request.is_team_plenko());
  EXPECT_FALSE(request.has_title());
}

TEST(OperationUtilTest, UpdateAllMetadataSendsEverythingButAnUnchangedVersion) {
  Item before = CloudItem(5, "a", {1});
  before.set_version(4);
  before.set_starred(true);
  Item after = before;
  Operation operation = CloudUpdate(before, after);
  operation.set_update_all_metadata(true);
  MutateItemRequest request;
  ASSERT_EQ(FillMutateRequestFromOperation(operation, nullptr, &request), plenko::ds::SUCCESS);
  EXPECT_EQ(request.title(), "a");
  EXPECT_TRUE(request.starred());
  EXPECT_EQ(request.mime_type(), "text/plain");
  EXPECT_FALSE(request.has_version());
}

TEST(OperationUtilTest, ConsistencyCheckNamesTheFirstBrokenRuleAndHidesSecrets) {
  const struct {
    const char* message;
    std::function<void(Operation*)> change;
  } cases[] = {
      {"Missing ID on operation: ", [](Operation* op) { op->clear_id(); }},
      {"Found duplicates in successor: ",
       [](Operation* op) {
         op->add_successor(20);
         op->add_successor(20);
       }},
      {"Found duplicates in predecessor: ",
       [](Operation* op) {
         op->add_predecessor(2);
         op->add_predecessor(2);
       }},
      {"Invalid predecessor in operation: ", [](Operation* op) { op->add_predecessor(10); }},
      {"Invalid successor in operation: ", [](Operation* op) { op->add_successor(3); }},
      {"Invalid Etag fields in operation: ",
       [](Operation* op) { op->mutable_final_item()->set_etag("e"); }},
      {"Invalid version fields in operation: ",
       [](Operation* op) {
         op->mutable_initial_item()->set_version(1);
         op->mutable_final_item()->set_version(2);
       }},
  };
  Operation valid = MakeRename(5, {1}, "a", "b");
  valid.set_id(10);
  valid.add_predecessor(3);
  valid.add_successor(11);
  valid.mutable_content_upload()->set_resumable_upload_url("https://secret-session");
  auto* authorized = valid.add_authorized_item_id();
  authorized->set_id("id9");
  authorized->set_resource_key("secret-key");
  // Items carry resource keys of their own and of a shortcut's target.
  valid.mutable_initial_item()->set_resource_key("secret-item-key");
  valid.mutable_final_item()->mutable_shortcut_details()->set_target_resource_key(
      "secret-target-key");
  EXPECT_TRUE(CheckOperationConsistency(valid));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto capture = LogCapture::Install();
    Operation operation = valid;
    c.change(&operation);
    EXPECT_FALSE(CheckOperationConsistency(operation));
    EXPECT_EQ(capture->Count(c.message), 1);
    EXPECT_EQ(capture->Count("secret"), 0);
  }
}

TEST(OperationUtilTest, WorkspaceChangesOfUpdates) {
  auto with_workspaces = [](std::vector<std::string> before, std::vector<std::string> after) {
    Operation operation = MakeRename(5, {1}, "a", "a");
    for (const auto& id : before) operation.mutable_initial_item()->add_workspace_id(id);
    for (const auto& id : after) operation.mutable_final_item()->add_workspace_id(id);
    return operation;
  };
  auto capture = LogCapture::Install();
  EXPECT_TRUE(OperationChangesDSSOnlyFields(with_workspaces({"a"}, {"a", "b"})));
  EXPECT_FALSE(OperationChangesDSSOnlyFields(with_workspaces({"a", "b"}, {"a", "b"})));
  EXPECT_FALSE(OperationChangesDSSOnlyFields(with_workspaces({}, {})));
  EXPECT_EQ(capture->Count("Detected workspace_id reordering"), 0);
  EXPECT_FALSE(OperationChangesDSSOnlyFields(with_workspaces({"a", "b"}, {"b", "a"})));
  EXPECT_EQ(capture->Count("Detected workspace_id reordering"), 1);
  Operation create = MakeCreate(5, {1});
  create.mutable_final_item()->add_workspace_id("a");
  EXPECT_FALSE(OperationChangesDSSOnlyFields(create));
}

TEST(OperationUtilTest, StripLeavesOnlyStableIds) {
  Operation operation = CloudUpdate(CloudItem(5, "a", {1}), CloudItem(5, "b", {2}));
  operation.mutable_final_item()->add_property()->set_key("pinned");
  operation.mutable_final_item()->add_workspace_id("w");
  operation.mutable_final_item()->set_team_plenko_id("tp");
  operation.set_source_item_id("src");
  StripItemIdsFromOperation(&operation);
  EXPECT_FALSE(operation.has_item_id());
  EXPECT_FALSE(operation.has_source_item_id());
  for (const Item* item : {&operation.initial_item(), &operation.final_item()}) {
    EXPECT_TRUE(item->has_id());
    EXPECT_EQ(item->id(), "");
    EXPECT_EQ(item->parent_size(), 0);
    EXPECT_EQ(item->property_size(), 0);
    EXPECT_EQ(item->workspace_id_size(), 0);
    EXPECT_FALSE(item->has_team_plenko_id());
  }
  EXPECT_THAT(operation.final_item().parent_stable_id(), ElementsAre(2));
}

TEST(OperationUtilTest, SymmetricDifferences) {
  absl::flat_hash_set<int64_t> added;
  absl::flat_hash_set<int64_t> removed;
  SymmetricDifferenceOfStableIds({1, 2}, {2, 3}, &added, &removed);
  EXPECT_THAT(added, UnorderedElementsAre(3));
  EXPECT_THAT(removed, UnorderedElementsAre(1));
  absl::flat_hash_set<std::string> added_ids;
  absl::flat_hash_set<std::string> removed_ids;
  SymmetricDifferenceOfStrings({"a"}, {"a"}, &added_ids, &removed_ids);
  EXPECT_THAT(added_ids, IsEmpty());
  EXPECT_THAT(removed_ids, IsEmpty());
}

TEST(OperationUtilTest, FillItemIdsFromStableIdsUsesTheStoresMapping) {
  QueueStoreEnvironment env;
  ASSERT_EQ(env.init_status(), plenko::ds::SUCCESS);
  Platform platform;
  platform.delegate = std::make_shared<FoldingPlatformDelegateForTest>(/*case_sensitive=*/true);
  LocalStore local_store(&platform, env.loop(), env.store(), nullptr, nullptr);
  Status mapped = plenko::ds::UNKNOWN_STATUS;
  env.store()->PersistStableIdToItemIdMappings(
      std::make_unique<absl::flat_hash_map<int64_t, std::string>>(
          absl::flat_hash_map<int64_t, std::string>{
              {5, "c5"}, {1, "c1"}, {2, "c2"}, {9, "c9"}, {71, "w71"}}),
      [&](Status status) { mapped = status; });
  ASSERT_EQ(mapped, plenko::ds::SUCCESS);

  Operation operation = MakeMove(5, {1}, {2});
  operation.mutable_final_item()->add_workspace_stable_id(71);
  operation.set_source_stable_id(9);
  Status status = plenko::ds::UNKNOWN_STATUS;
  env.InContext([&](ExecutionContext* context) {
    status = FillItemIdsFromStableIds(&local_store, &operation, context);
  });
  ASSERT_EQ(status, plenko::ds::SUCCESS);
  EXPECT_EQ(operation.item_id(), "c5");
  EXPECT_EQ(operation.source_item_id(), "c9");
  EXPECT_EQ(operation.initial_item().id(), "c5");
  EXPECT_THAT(operation.initial_item().parent(), ElementsAre("c1"));
  EXPECT_THAT(operation.final_item().parent(), ElementsAre("c2"));
  EXPECT_THAT(operation.final_item().workspace_id(), ElementsAre("w71"));
}

// ---------------------------------------------------------------------------------------------
// Appending and merging

// Dirty counts per entry; every other operation is the null cache's.
class FakeDirtyCountCache : public ContentCache {
 public:
  Status IncrementDirtyCount(int64_t id) override {
    if (increment_status == plenko::ds::SUCCESS) ++counts[id];
    return increment_status;
  }
  void DecrementDirtyCount(int64_t id) override { --counts[id]; }
  bool HasDirtyCount(int64_t id) override { return counts[id] > 0; }
  bool SupportsDirtyCounts() override { return true; }

  void Initialize(const options::ContentCacheOptions& o, TaskExecutor* a, TaskExecutor* b,
                  ExecutionContextPool* c, MetricsDelegate* d, StructuredLogger* e,
                  StatusCallback f) override {
    null_->Initialize(o, a, b, c, d, e, std::move(f));
  }
  void Shutdown() override { null_->Shutdown(); }
  void EnableEviction() override { null_->EnableEviction(); }
  void WaitForPendingWrites(std::function<void()> f) override {
    null_->WaitForPendingWrites(std::move(f));
  }
  void SetOpenLatencyObserver(OpenLatencyObserver o) override {
    null_->SetOpenLatencyObserver(std::move(o));
  }
  void SetDbFullCallback(std::function<void()> f) override { null_->SetDbFullCallback(f); }
  void SetDbCorruptCallback(std::function<void()> f) override { null_->SetDbCorruptCallback(f); }
  void SetDidInitialDiskScanCallback(std::function<void()> f) override {
    null_->SetDidInitialDiskScanCallback(f);
  }
  void OpenOutputStream(int64_t id, StreamCallback f) override { null_->OpenOutputStream(id, f); }
  void OpenInputStream(int64_t id, ReadMode m, StreamCallback f) override {
    null_->OpenInputStream(id, m, f);
  }
  void Close(CacheStream** s, StatusCallback f) override { null_->Close(s, f); }
  void Read(int64_t o, int64_t l, CacheHolesMode m, CacheStream* s, BufferCallback f) override {
    null_->Read(o, l, m, s, std::move(f));
  }
  void SetReadObserver(CacheStream* s, ReadObserver o) override { null_->SetReadObserver(s, o); }
  Status GetSize(CacheStream* s, int64_t* size) override { return null_->GetSize(s, size); }
  void GetEntrySize(int64_t id, Int64Callback f) override { null_->GetEntrySize(id, f); }
  void HasEntry(int64_t id, BoolCallback f) override { null_->HasEntry(id, f); }
  void Write(ChunkedBuffer d, int64_t o, CacheStream* s, WriteCallback f) override {
    null_->Write(std::move(d), o, s, std::move(f));
  }
  void Truncate(int64_t l, CacheStream* s, StatusCallback f) override { null_->Truncate(l, s, f); }
  void MarkStreamsStale(int64_t id) override { null_->MarkStreamsStale(id); }
  void GetAvailableLength(int64_t id, int64_t o, CacheHolesMode m, Int64Callback f) override {
    null_->GetAvailableLength(id, o, m, f);
  }
  void GetNextAvailableRange(int64_t id, int64_t o, CacheHolesMode m, int64_t l,
                             Int64Callback f) override {
    null_->GetNextAvailableRange(id, o, m, l, f);
  }
  bool CanEvict(int64_t id) override { return null_->CanEvict(id); }
  Status LockEntry(int64_t id) override { return null_->LockEntry(id); }
  void UnlockEntry(int64_t id) override { null_->UnlockEntry(id); }
  bool IsEntryLocked(int64_t id) override { return null_->IsEntryLocked(id); }
  void ScheduleDeleteWithCallbacks(
      const absl::flat_hash_set<int64_t>& ids,
      absl::flat_hash_map<int64_t, std::function<void()>> callbacks) override {
    null_->ScheduleDeleteWithCallbacks(ids, std::move(callbacks));
  }
  Status GetEvictableUsageBytes(int64_t* b) override { return null_->GetEvictableUsageBytes(b); }
  Status GetUsageBytes(int64_t* b) override { return null_->GetUsageBytes(b); }
  int64_t GetCapacityBytes() override { return null_->GetCapacityBytes(); }
  void SetCapacityBytes(int64_t b) override { null_->SetCapacityBytes(b); }
  void GetMaxId(Int64Callback f) override { null_->GetMaxId(f); }
  int64_t GetCachedBytes(CacheStream* s) override { return null_->GetCachedBytes(s); }
  void GetEntryUsage(int64_t id, Int64Callback f) override { null_->GetEntryUsage(id, f); }
  void SetEntryContentId(int64_t id, int64_t c) override { null_->SetEntryContentId(id, c); }
  EntryState GetEntryState(int64_t id) override { return null_->GetEntryState(id); }
  void SetWriteStatus(Status s) override { null_->SetWriteStatus(s); }
  void HasEnoughSpace(int64_t b, BoolCallback f) override { null_->HasEnoughSpace(b, f); }
  ContentFullyUploadedSubscriber* GetContentFullyUploadedSubscriber() override {
    return null_->GetContentFullyUploadedSubscriber();
  }
  void ResetContentCache(CacheResetOptions o, const StatusCallback& f) override {
    null_->ResetContentCache(std::move(o), f);
  }
  bool IsResetInProgress() override { return null_->IsResetInProgress(); }

  absl::flat_hash_map<int64_t, int> counts;
  Status increment_status = plenko::ds::SUCCESS;

 private:
  std::shared_ptr<ContentCache> null_ = CreateNullContentCache();
};

class FakeTransaction : public TransactionCallbacks {
 public:
  void AddOnCommit(std::function<void()> callback) override {
    on_commit.push_back(std::move(callback));
  }
  void AddOnRollback(std::function<void()> callback) override {
    on_rollback.push_back(std::move(callback));
  }
  void Commit() {
    for (auto& callback : on_commit) callback();
    on_commit.clear();
    on_rollback.clear();
  }
  void RollBack() {
    for (auto& callback : on_rollback) callback();
    on_commit.clear();
    on_rollback.clear();
  }
  std::vector<std::function<void()>> on_commit;
  std::vector<std::function<void()>> on_rollback;
};

class AppendOrMergeTest : public ::testing::Test {
 protected:
  AppendOrMergeTest()
      : queue_(options_, env_.host(), &activity_, &metrics_, {},
               std::make_shared<const FolderParentMap>()) {}

  Status Add(Operation operation, MergeOperationOptions options = {},
             bool* deleted = nullptr) {
    return AppendOrMergeOperation(options, &operation, &queue_, &cache_, &transaction_,
                                  &metrics_, deleted);
  }

  // Each queued operation as "<id> <title before>-><title after>" in queue order.
  std::vector<std::string> Queued() {
    std::vector<std::string> result;
    for (const Operation& operation : queue_) {
      result.push_back(absl::StrCat(operation.id(), " ", operation.initial_item().title(), "->",
                                    operation.final_item().title()));
    }
    return result;
  }

  // Puts an operation straight into the queue, bypassing the merge rules.
  int64_t Queue(Operation operation) {
    EXPECT_EQ(queue_.ApplyDelta(queue_.end(), &operation), plenko::ds::SUCCESS);
    return operation.id();
  }

  QueueStoreEnvironment env_;
  options::InitializeOptions options_;
  FakeActivityDelegate activity_;
  RecordingMetricsDelegate metrics_;
  OperationQueue queue_;
  FakeDirtyCountCache cache_;
  FakeTransaction transaction_;
};

TEST_F(AppendOrMergeTest, UpdatesMergeIntoTheItemsQueuedWork) {
  struct Case {
    const char* name;
    std::vector<Operation> earlier;  // queued directly
    Operation update;
    std::vector<std::string> queued;
  };
  Operation viewed = MakeRename(5, {1}, "a", "b");
  viewed.set_update_last_viewed_by_me_date_millis(true);
  Operation all_metadata = MakeRename(5, {1}, "a", "b");
  all_metadata.set_update_all_metadata(true);
  Operation processing = MakeRename(5, {1}, "a", "b");
  processing.set_state(Operation::PROCESSING);
  Operation copy = MakeCreate(5, {1}, "a");
  copy.set_source_stable_id(9);
  Operation newer_revision = MakeRename(5, {1}, "b", "c");
  newer_revision.mutable_initial_item()->set_version(8);
  newer_revision.mutable_final_item()->set_version(8);
  const std::vector<Case> cases = {
      {"second edit", {MakeRename(5, {1}, "a", "b")}, MakeRename(5, {1}, "b", "c"), {"1 a->c"}},
      {"edit undone", {MakeRename(5, {1}, "a", "b")}, MakeRename(5, {1}, "b", "a"), {}},
      {"viewed stays", {viewed}, MakeRename(5, {1}, "b", "a"), {"1 a->a"}},
      {"all metadata stays", {all_metadata}, MakeRename(5, {1}, "b", "a"), {"1 a->a"}},
      {"rename after create", {MakeCreate(5, {1}, "a")}, MakeRename(5, {1}, "a", "b"),
       {"1 ->b"}},
      {"not into a delete", {MakeDelete(5, {1})}, MakeRename(5, {1}, "a", "b"),
       {"1 file->", "2 a->b"}},
      {"not into a copy", {copy}, MakeRename(5, {1}, "a", "b"), {"1 ->a", "2 a->b"}},
      {"not into a push in progress", {processing}, MakeRename(5, {1}, "b", "c"),
       {"1 a->b", "2 b->c"}},
      {"not across revisions", {MakeRename(5, {1}, "a", "b")}, newer_revision,
       {"1 a->b", "2 b->c"}},
      {"content uploads are passed over", {MakeRename(5, {1}, "a", "b"), MakeUpload(5, 3)},
       MakeRename(5, {1}, "b", "c"), {"1 a->c", "2 ->"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    queue_ = OperationQueue(options_, env_.host(), &activity_, &metrics_, {},
                            std::make_shared<const FolderParentMap>());
    env_.host()->RaiseLargestOperationId(0);
    for (const Operation& operation : c.earlier) Queue(operation);
    ASSERT_EQ(Add(c.update), plenko::ds::SUCCESS);
    // Ids restart per case only in this test's expectations: rebase them.
    std::vector<std::string> queued = Queued();
    const int64_t base = queue_.empty() ? 0 : queue_.begin()->id() - 1;
    std::vector<std::string> expected;
    for (const std::string& line : c.queued) {
      const size_t space = line.find(' ');
      expected.push_back(absl::StrCat(std::stoll(line.substr(0, space)) + base,
                                      line.substr(space)));
    }
    EXPECT_EQ(queued, expected);
  }
}

TEST_F(AppendOrMergeTest, MergedUpdateKeepsTheFirstInitialItemAndEitherUserRequest) {
  Operation first = MakeRename(5, {1}, "a", "b");
  first.set_user_requested(true);
  ASSERT_EQ(Add(first), plenko::ds::SUCCESS);
  const int64_t first_time = queue_.back().last_local_modification_time();
  ASSERT_EQ(Add(MakeRename(5, {1}, "b", "c")), plenko::ds::SUCCESS);
  ASSERT_EQ(queue_.size(), 1);
  EXPECT_EQ(queue_.back().initial_item().title(), "a");
  EXPECT_EQ(queue_.back().final_item().title(), "c");
  EXPECT_TRUE(queue_.back().user_requested());
  EXPECT_EQ(queue_.back().last_local_modification_time(), first_time);
}

TEST_F(AppendOrMergeTest, MoveBehindANewerFolderCreateStaysAppended) {
  Queue(MakeRename(5, {1}, "a", "b"));
  Queue(MakeCreate(40, {1}, "F", kFolderMimeType));
  ASSERT_EQ(Add(MakeMove(5, {1}, {40}, "b")), plenko::ds::SUCCESS);
  EXPECT_EQ(queue_.size(), 3);
  EXPECT_THAT(Ids(queue_.back().predecessor()), UnorderedElementsAre(1, 2));
}

TEST_F(AppendOrMergeTest, TrashingAYoungCreateCancelsTheItemsQueuedWork) {
  MergeOperationOptions options;
  options.create_trash_collapse_threshold = absl::Minutes(5);
  ASSERT_EQ(Add(MakeCreate(5, {1}, "file")), plenko::ds::SUCCESS);
  ASSERT_EQ(Add(MakeUpload(5, 30)), plenko::ds::SUCCESS);
  EXPECT_EQ(cache_.counts[30], 1);
  transaction_.Commit();
  bool deleted = false;
  ASSERT_EQ(Add(MakeTrash(5, {1}), options, &deleted), plenko::ds::SUCCESS);
  EXPECT_TRUE(deleted);
  EXPECT_EQ(queue_.size(), 0);
  EXPECT_EQ(cache_.counts[30], 1);  // given back only once the removal is committed
  transaction_.Commit();
  EXPECT_EQ(cache_.counts[30], 0);
}

TEST_F(AppendOrMergeTest, TrashMergesIntoTheCreateWhenTheCollapseDoesNotApply) {
  struct Case {
    const char* name;
    absl::Duration threshold;
    absl::Duration create_age;  // negative: stamped in the future
    bool with_flag;
  };
  const Case cases[] = {
      {"threshold zero (off)", absl::ZeroDuration(), absl::Seconds(1), true},
      {"create stamped in the future", absl::Minutes(5), -absl::Minutes(1), true},
      {"create older than the threshold", absl::Minutes(5), absl::Minutes(6), true},
      {"no flag", absl::Minutes(5), absl::Seconds(1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    queue_ = OperationQueue(options_, env_.host(), &activity_, &metrics_, {},
                            std::make_shared<const FolderParentMap>());
    Operation create = MakeCreate(5, {1}, "file");
    create.set_last_local_modification_time(absl::ToUnixMillis(absl::Now() - c.create_age));
    const int64_t create_id = Queue(create);
    MergeOperationOptions options;
    options.create_trash_collapse_threshold = c.threshold;
    bool deleted = false;
    ASSERT_EQ(Add(MakeTrash(5, {1}), options, c.with_flag ? &deleted : nullptr),
              plenko::ds::SUCCESS);
    EXPECT_FALSE(deleted);
    ASSERT_EQ(queue_.size(), 1);
    EXPECT_EQ(queue_.back().id(), create_id);
    EXPECT_TRUE(queue_.back().final_item().trashed());
  }
}

TEST_F(AppendOrMergeTest, CollapseLeavesWorkInProgressAndFolderChildrenAlone) {
  MergeOperationOptions options;
  options.create_trash_collapse_threshold = absl::Minutes(5);
  Operation create = MakeCreate(5, {1}, "file");
  create.set_last_local_modification_time(absl::ToUnixMillis(absl::Now()));
  Queue(create);
  Operation pushing = MakeUpload(5, 30);
  pushing.set_state(Operation::PROCESSING);
  Queue(pushing);
  bool deleted = false;
  ASSERT_EQ(Add(MakeTrash(5, {1}), options, &deleted), plenko::ds::SUCCESS);
  EXPECT_FALSE(deleted);
  EXPECT_EQ(queue_.size(), 2);  // the trash merged into the create; the upload goes on

  queue_ = OperationQueue(options_, env_.host(), &activity_, &metrics_, {},
                          std::make_shared<const FolderParentMap>());
  Operation folder = MakeCreate(40, {1}, "F", kFolderMimeType);
  folder.set_last_local_modification_time(absl::ToUnixMillis(absl::Now()));
  Queue(folder);
  Queue(MakeCreate(41, {40}, "child"));
  plenko::ds::Item before = MakeItem(40, "F", {1}, kFolderMimeType);
  plenko::ds::Item after = before;
  after.set_trashed(true);
  ASSERT_EQ(Add(MakeUpdate(before, after), options, &deleted), plenko::ds::SUCCESS);
  EXPECT_FALSE(deleted);
  EXPECT_EQ(queue_.size(), 3);  // a folder with queued children is not merged into either
}

TEST_F(AppendOrMergeTest, ContentUploadsMergePerCacheEntry) {
  ASSERT_EQ(Add(MakeUpload(5, 30)), plenko::ds::SUCCESS);
  transaction_.Commit();
  Operation session;
  session.mutable_content_upload()->set_resumable_upload_url("https://upload/1");
  ASSERT_EQ(queue_.ApplyDelta(queue_.begin(), &session), plenko::ds::SUCCESS);

  ASSERT_EQ(Add(MakeUpload(5, 30)), plenko::ds::SUCCESS);  // the same entry written again
  EXPECT_EQ(queue_.size(), 1);
  EXPECT_EQ(cache_.counts[30], 1);
  EXPECT_FALSE(queue_.back().content_upload().has_resumable_upload_url());

  ASSERT_EQ(Add(MakeUpload(5, 31)), plenko::ds::SUCCESS);  // a new entry
  EXPECT_EQ(queue_.size(), 2);
  EXPECT_EQ(cache_.counts[31], 1);
  transaction_.RollBack();
  EXPECT_EQ(cache_.counts[31], 0);

  cache_.increment_status = plenko::ds::DISK_FULL;
  EXPECT_EQ(Add(MakeUpload(6, 32)), plenko::ds::DISK_FULL);
  EXPECT_TRUE(transaction_.on_rollback.empty());
}

TEST_F(AppendOrMergeTest, OperationsNotInQueueFormAreRefused) {
  Operation update = MakeRename(5, {1}, "a", "b");
  update.set_item_id("cloud-id");
  EXPECT_EQ(Add(update), plenko::ds::INVALID_ARGUMENT);
  Operation create = MakeCreate(6, {1});
  create.add_predecessor(1);
  EXPECT_EQ(Add(create), plenko::ds::INVALID_ARGUMENT);
  EXPECT_EQ(queue_.size(), 0);
}

TEST_F(AppendOrMergeTest, QueueQuestions) {
  const int64_t create = Queue(MakeCreate(40, {1}, "F", kFolderMimeType));
  const int64_t child = Queue(MakeCreate(41, {40}, "child"));
  Queue(MakeUpload(41, 30));
  const int64_t rename = Queue(MakeRename(41, {40}, "child", "renamed"));
  EXPECT_TRUE(HasChildSuccessor(*queue_.Find(create), queue_, &metrics_));
  EXPECT_FALSE(HasChildSuccessor(*queue_.Find(child), queue_, &metrics_));
  EXPECT_TRUE(HasQueuedContentUpload(41, 30, queue_));
  EXPECT_FALSE(HasQueuedContentUpload(41, 31, queue_));

  Item state;
  GetItemStateBeforeOperation(*queue_.Find(rename), MakeItem(41, "stored", {}), queue_, &state);
  EXPECT_EQ(state.title(), "child");
  GetItemStateBeforeOperation(*queue_.Find(child), MakeItem(41, "stored", {}), queue_, &state);
  EXPECT_EQ(state.title(), "stored");

  absl::flat_hash_set<int64_t> stable_ids = {7};
  EXPECT_EQ(CollectQueuedStableIds(queue_, nullptr, &stable_ids, nullptr), plenko::ds::SUCCESS);
  EXPECT_THAT(stable_ids, UnorderedElementsAre(7, 40, 41));
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
