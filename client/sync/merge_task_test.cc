// Tests of the merge task against the real local store on a temporary database, with a fake
// revert flow, a recording engine client and a recording activity delegate.

#include "client/sync/merge_task.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/common/sync_engine_client.h"
#include "client/common/upload_tracker.h"
#include "client/sync/activity_delegate.h"
#include "client/sync/fake_sync_engine_task_for_test.h"
#include "client/sync/item_download_manager.h"
#include "client/sync/merge_fixture_for_test.h"
#include "client/sync/operation_queue_test_util.h"
#include "client/sync/store_crash_fixture_for_test.h"
#include "client/sync/sync_engine_task_factory_impl.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::Item;
using plenko::ds::ItemChange;
using plenko::ds::ListChangesResponse;
using plenko::ds::Status;
using testing_support::kMergeFile;
using testing_support::kMergeFolder;
using testing_support::MakeItem;

class RecordingClient : public SyncEngineClient {
 public:
  void NotifyItemChanges(std::unique_ptr<ListChangesResponse> changes) override {
    responses.push_back(std::move(*changes));
  }
  void NotifyActivityObservers(const SyncEngineActivityNotification&) override {}
  int64_t CallPlatformHook(int64_t, int64_t, int64_t) override { return 0; }

  // The item ids of every item change heard, in order.
  std::vector<std::string> ItemIds() const {
    std::vector<std::string> ids;
    for (const ListChangesResponse& response : responses) {
      for (const ItemChange& change : response.item_change()) ids.push_back(change.item_id());
    }
    return ids;
  }

  std::vector<ListChangesResponse> responses;
};

class RecordingMergeActivity : public ActivityDelegate {
 public:
  void OnOperationQueued(const Operation&, int64_t, int64_t, bool) override {}
  void OnContentUploadStateChanged(const Operation&, const Operation&, bool) override {}
  void OnOperationChanged(const Operation&) override {}
  void SetOperationQueueSize(int64_t, int64_t) override {}
  void OnOperationRemoved(const Operation&, int64_t, int64_t) override {}
  void SetLargestLocalChangeId(int64_t change_id) override {
    largest_local_change_ids.push_back(change_id);
  }
  Status UpdateChangeIdsUpToDate(ExecutionContext*) override {
    ++change_id_checks;
    return change_id_check_status;
  }

  std::vector<int64_t> largest_local_change_ids;
  int change_id_checks = 0;
  Status change_id_check_status = plenko::ds::SUCCESS;
};

class MergeTaskTest : public testing_support::MergeFixture {
 protected:
  const Item renamed_ = MakeItem("cloud-f", kMergeFile, "Renamed.txt", {{"cloud-p", kMergeFolder}});

  void SetUp() override {
    MergeFixture::SetUp();
    task_context_.client = &client_;
    task_context_.activity_delegate = &activity_;
  }

  std::unique_ptr<SyncEngineTask> MakeTask(MergeContext input) {
    return CreateMergeTaskImpl(
        SyncEngineTask::TypeId("MergeTask"), SyncEngineTask::TypeId("PushTask"), task_context_,
        nullptr, &upload_tracker_, std::move(input), [this](TransactionHelper*, ExecutionContext*) {
          ++revert_flow_runs_;
          return revert_flow_status_;
        });
  }

  SyncEngineTask::Result Merge(MergeContext input) {
    return RunTaskToEnd(MakeTask(std::move(input)));
  }

  static std::unique_ptr<ItemChange> Listed(const Item& item) {
    auto change = std::make_unique<ItemChange>();
    change->set_item_id(item.id());
    *change->mutable_item() = item;
    change->mutable_item()->clear_stable_id();
    change->mutable_item()->clear_parent_stable_id();
    return change;
  }

  int64_t StoredChangeId() {
    int64_t change_id = 0;
    Await([&](std::function<void()> done) {
      store_->GetLargestChangeId([&, done](Status status, int64_t id) {
        EXPECT_EQ(status, plenko::ds::SUCCESS);
        change_id = id;
        done();
      });
    });
    return change_id;
  }

  void StoreChangeId(int64_t change_id) {
    Await([&](std::function<void()> done) {
      store_->SetLargestChangeId(change_id, [done](Status status) {
        EXPECT_EQ(status, plenko::ds::SUCCESS);
        done();
      });
    });
  }

  RecordingClient client_;
  RecordingMergeActivity activity_;
  UploadTracker upload_tracker_;
  int revert_flow_runs_ = 0;
  Status revert_flow_status_ = plenko::ds::SUCCESS;
};

TEST_F(MergeTaskTest, EmptyMergeRunsBothTransactionsAndChecksChangeIds) {
  const SyncEngineTask::Result result = Merge(MergeContext());
  EXPECT_EQ(result.status, plenko::ds::SUCCESS);
  EXPECT_EQ(revert_flow_runs_, 1);
  EXPECT_EQ(activity_.change_id_checks, 1);
  EXPECT_TRUE(client_.responses.empty());
  EXPECT_TRUE(metrics_.merge_task_errors.empty());
}

// Listed changes are written in bulk around one that must be rebased on queued local work, and
// observers hear them in the listing's order, once per item.
TEST_F(MergeTaskTest, AppliesBatchesAndQueuedWorkInCloudOrder) {
  Item renamed = MakeItem("cloud-f", kMergeFile, "Renamed.txt", {{"cloud-p", kMergeFolder}});
  QueueLocally(FileOperation(&renamed));
  MergeContext input;
  input.item_changes.push_back(
      Listed(MakeItem("cloud-a", 0, "A.txt", {{"cloud-p", kMergeFolder}})));
  input.item_changes.push_back(Listed(testing_support::MergeFixture::CloudFile()));
  input.item_changes.push_back(
      Listed(MakeItem("cloud-b", 0, "B.txt", {{"cloud-p", kMergeFolder}})));
  Item a_again = MakeItem("cloud-a", 0, "A2.txt", {{"cloud-p", kMergeFolder}});
  input.item_changes.push_back(Listed(a_again));
  input.largest_my_plenko_change_id = 12;

  ASSERT_EQ(Merge(std::move(input)).status, plenko::ds::SUCCESS);

  const Item file = Stored(kMergeFile);
  EXPECT_EQ(file.title(), "Renamed.txt");
  EXPECT_EQ(file.description(), "from the cloud");
  ASSERT_EQ(client_.responses.size(), 1u);
  EXPECT_FALSE(client_.responses[0].client_initiated());
  // "cloud-a" was listed first and last: one entry at its first place, as listed last.
  EXPECT_THAT(client_.ItemIds(), ::testing::ElementsAre("cloud-f", "cloud-b", "cloud-a"));
  EXPECT_EQ(client_.responses[0].item_change(2).item().title(), "A2.txt");
  EXPECT_EQ(StoredChangeId(), 12);
  EXPECT_THAT(activity_.largest_local_change_ids, ::testing::ElementsAre(12));
  ASSERT_EQ(QueuedOperations().size(), 1u);
}

// A change id that goes backwards is reported; one that is not positive is never stored.
TEST_F(MergeTaskTest, LargestChangeIdIsStoredOnlyWhenPositive) {
  struct Case {
    int64_t cloud;
    int64_t stored_after;
    bool reported;
    bool announced;
  };
  const Case cases[] = {
      {7, 7, false, true}, {7, 7, false, true},  {3, 3, true, true},
      {0, 3, true, false}, {-2, 3, true, false}, {-1, 3, false, false},
  };
  StoreChangeId(5);
  for (const Case& c : cases) {
    metrics_.failed_checks.clear();
    activity_.largest_local_change_ids.clear();
    MergeContext input;
    input.largest_my_plenko_change_id = c.cloud;
    ASSERT_EQ(Merge(std::move(input)).status, plenko::ds::SUCCESS) << c.cloud;
    EXPECT_EQ(StoredChangeId(), c.stored_after) << c.cloud;
    EXPECT_EQ(!metrics_.failed_checks.empty(), c.reported) << c.cloud;
    EXPECT_EQ(!activity_.largest_local_change_ids.empty(), c.announced) << c.cloud;
  }
}

TEST_F(MergeTaskTest, FailedRevertFlowRollsBackAndSkipsTheSecondTransaction) {
  revert_flow_status_ = plenko::ds::GENERIC_ERROR;
  const int64_t change_id_before = StoredChangeId();
  MergeContext input;
  input.item_changes.push_back(
      Listed(MakeItem("cloud-a", 0, "A.txt", {{"cloud-p", kMergeFolder}})));
  input.largest_my_plenko_change_id = 9;

  EXPECT_EQ(Merge(std::move(input)).status, plenko::ds::GENERIC_ERROR);

  EXPECT_THAT(metrics_.revert_flow_errors, ::testing::ElementsAre(plenko::ds::GENERIC_ERROR));
  EXPECT_THAT(metrics_.merge_task_errors, ::testing::ElementsAre(plenko::ds::GENERIC_ERROR));
  EXPECT_EQ(StoredChangeId(), change_id_before);
  EXPECT_TRUE(client_.responses.empty());
  EXPECT_EQ(activity_.change_id_checks, 0);
}

TEST_F(MergeTaskTest, FailedChangeIdCheckIsTheStatusAfterBothCommits) {
  activity_.change_id_check_status = plenko::ds::GENERIC_ERROR;
  MergeContext input;
  input.largest_my_plenko_change_id = 4;
  EXPECT_EQ(Merge(std::move(input)).status, plenko::ds::GENERIC_ERROR);
  EXPECT_EQ(StoredChangeId(), 4);
}

// Changes that name a local id or no id at all could aim the service's change at any local item.
TEST_F(MergeTaskTest, ChangesWithMalformedCloudIdsAreDropped) {
  MergeContext input;
  Item hijack = MakeItem("local-20", 0, "Hijacked.txt", {{"cloud-p", kMergeFolder}});
  input.item_changes.push_back(Listed(hijack));
  Item local_parent = MakeItem("cloud-c", 0, "C.txt", {{"local-1", 0}});
  input.item_changes.push_back(Listed(local_parent));
  auto unnamed = Listed(MakeItem("", 0, "Unnamed.txt", {{"cloud-p", kMergeFolder}}));
  unnamed->clear_item_id();
  input.item_changes.push_back(std::move(unnamed));
  input.item_changes.push_back(
      Listed(MakeItem("cloud-b", 0, "B.txt", {{"cloud-p", kMergeFolder}})));

  ASSERT_EQ(Merge(std::move(input)).status, plenko::ds::SUCCESS);

  EXPECT_EQ(Stored(kMergeFile).title(), "F.txt");
  EXPECT_THAT(client_.ItemIds(), ::testing::ElementsAre("cloud-b"));
}

TEST_F(MergeTaskTest, ShortcutTargetsNotListedBeforeBecomeChangesOfTheirOwn) {
  MergeContext input;
  Item shortcut = MakeItem("cloud-s", 0, "S", {{"cloud-p", kMergeFolder}}, kShortcutMimeType);
  shortcut.mutable_shortcut_details()->set_target_id("cloud-t");
  *shortcut.mutable_shortcut_details()->mutable_target_item() =
      MakeItem("cloud-t", 0, "T.txt", {{"cloud-p", kMergeFolder}});
  input.item_changes.push_back(Listed(shortcut));

  ASSERT_EQ(Merge(std::move(input)).status, plenko::ds::SUCCESS);

  EXPECT_THAT(client_.ItemIds(), ::testing::ElementsAre("cloud-t", "cloud-s"));
  EXPECT_FALSE(client_.responses[0].item_change(1).item().shortcut_details().has_target_item());
}

TEST_F(MergeTaskTest, ResetMergeAnnouncesTheResetInsteadOfItsChanges) {
  MergeContext input;
  input.metadata_reset = true;
  input.item_changes.push_back(
      Listed(MakeItem("cloud-a", 0, "A.txt", {{"cloud-p", kMergeFolder}})));
  ASSERT_EQ(Merge(std::move(input)).status, plenko::ds::SUCCESS);
  ASSERT_EQ(client_.responses.size(), 1u);
  EXPECT_EQ(client_.responses[0].change_type(), plenko::ds::RESET_CONTENTS);
  EXPECT_EQ(client_.responses[0].item_change_size(), 0);
}

// A deletion listed for the item's copy in another shared store leaves the item stored; one for
// the same store deletes it.
TEST_F(MergeTaskTest, DeletionFromAnotherSharedStoreIsDropped) {
  struct Case {
    const char* deleted_in;
    bool stored;
  };
  for (const Case& c : {Case{"store-b", true}, Case{"store-a", false}}) {
    MergeContext input;
    auto update = Listed(testing_support::MergeFixture::CloudFile());
    update->set_team_plenko_id("store-a");
    update->mutable_item()->set_team_plenko_id("store-a");
    input.item_changes.push_back(std::move(update));
    auto deletion = std::make_unique<ItemChange>();
    deletion->set_item_id("cloud-f");
    deletion->set_team_plenko_id(c.deleted_in);
    deletion->set_deleted(true);
    input.item_changes.push_back(std::move(deletion));
    ASSERT_EQ(Merge(std::move(input)).status, plenko::ds::SUCCESS) << c.deleted_in;
    Stored(kMergeFile, c.stored ? plenko::ds::SUCCESS : plenko::ds::UNAVAILABLE_RESOURCE);
  }
}

TEST_F(MergeTaskTest, SharedStoreRootsAreLeftToTheSharedStoreStep) {
  MergeContext input;
  Item root = MakeItem("team", 0, "Team", {}, kFolderMimeType);
  root.set_team_plenko_id("team");
  input.item_changes.push_back(Listed(root));
  input.item_changes.push_back(
      Listed(MakeItem("cloud-b", 0, "B.txt", {{"cloud-p", kMergeFolder}})));
  ASSERT_EQ(Merge(std::move(input)).status, plenko::ds::SUCCESS);
  EXPECT_THAT(client_.ItemIds(), ::testing::ElementsAre("cloud-b"));
}

// A failed merge flow ends the merge at its change: nothing of the second transaction stays.
TEST_F(MergeTaskTest, FailedMergeFlowRollsBackTheSecondTransaction) {
  // A queued update whose items disagree on the item cannot be rebased.
  RunInContext([&](ExecutionContext* context) {
    OperationQueue queue(options_);
    ASSERT_EQ(OperationQueue::LoadSync(store_.get(), nullptr, nullptr, &queue, context),
              plenko::ds::SUCCESS);
    Item other = MakeItem("cloud-f", kMergeFile + 1, "F.txt", {{"cloud-p", kMergeFolder}});
    Operation broken = FileOperation(&other);
    StripItemIdsFromOperation(&broken);
    ASSERT_EQ(queue.ApplyDelta(queue.end(), &broken), plenko::ds::SUCCESS);
    ASSERT_EQ(OperationQueue::SaveSync(&queue, store_.get(), context), plenko::ds::SUCCESS);
  });
  MergeContext input;
  input.item_changes.push_back(
      Listed(MakeItem("cloud-a", 0, "A.txt", {{"cloud-p", kMergeFolder}})));
  input.item_changes.push_back(Listed(testing_support::MergeFixture::CloudFile()));
  input.largest_my_plenko_change_id = 8;
  const int64_t change_id_before = StoredChangeId();

  EXPECT_NE(Merge(std::move(input)).status, plenko::ds::SUCCESS);

  EXPECT_EQ(metrics_.merge_flow_errors.size(), 1u);
  EXPECT_EQ(StoredChangeId(), change_id_before);
  EXPECT_TRUE(client_.responses.empty());
  EXPECT_EQ(Stored(kMergeFile).description(), "");
}

TEST_F(MergeTaskTest, ListedWorkspacesReplaceTheCachedOnes) {
  auto workspace_change = [](const std::string& id, bool deleted) {
    auto change = std::make_unique<plenko::ds::WorkspaceChange>();
    change->set_workspace_id(id);
    change->set_deleted(deleted);
    if (!deleted) {
      change->mutable_workspace()->set_id(id);
      change->mutable_workspace()->set_title("Workspace " + id);
    }
    return change;
  };
  auto cached_ids = [this] {
    std::vector<std::string> ids;
    Await([&](std::function<void()> done) {
      store_->ListWorkspaces(plenko::ds::WorkspaceQueryRequest(),
                             [&, done](std::unique_ptr<plenko::ds::WorkspaceQueryResponse> r) {
                               for (const auto& workspace : r->workspace()) {
                                 ids.push_back(workspace.id());
                               }
                               done();
                             });
    });
    return ids;
  };
  MergeContext first;
  first.workspace_changes.push_back(workspace_change("w1", false));
  first.workspace_changes.push_back(workspace_change("w2", false));
  ASSERT_EQ(Merge(std::move(first)).status, plenko::ds::SUCCESS);
  EXPECT_THAT(cached_ids(), ::testing::UnorderedElementsAre("w1", "w2"));

  // Deleted and listed again in one batch: the workspace stays; the unlisted one goes.
  MergeContext second;
  second.workspaces_fetched = true;
  second.workspace_changes.push_back(workspace_change("w1", true));
  second.workspace_changes.push_back(workspace_change("w1", false));
  ASSERT_EQ(Merge(std::move(second)).status, plenko::ds::SUCCESS);
  EXPECT_THAT(cached_ids(), ::testing::ElementsAre("w1"));

  MergeContext replace_all;
  replace_all.workspaces_fetched = true;
  ASSERT_EQ(Merge(std::move(replace_all)).status, plenko::ds::SUCCESS);
  EXPECT_TRUE(cached_ids().empty());
}

TEST_F(MergeTaskTest, ProductFactoryMakesAWorkingMergeTask) {
  SyncEngineTaskFactoryImpl factory(RealClock());
  MergeContext input;
  input.item_changes.push_back(Listed(testing_support::MergeFixture::CloudFile()));
  SyncEngineTask::Result result = RunTaskToEnd(factory.CreateMergeTask(
      SyncEngineTask::TypeId("MergeTask"), SyncEngineTask::TypeId("PushTask"), task_context_,
      nullptr, &upload_tracker_, ItemUtilContext(), std::move(input)));
  ASSERT_EQ(result.status, plenko::ds::SUCCESS);
  EXPECT_EQ(Stored(kMergeFile).description(), "from the cloud");
  EXPECT_THAT(client_.ItemIds(), ::testing::ElementsAre("cloud-f"));
}

TEST_F(MergeTaskTest, EmptyCompletionIsRefusedWithoutRunning) {
  std::unique_ptr<SyncEngineTask> task = MakeTask(MergeContext());
  RunOnThread([&] { task->Run(SyncEngineTask::Completion()); });
  EXPECT_EQ(metrics_.failed_checks.size(), 1u);
  EXPECT_EQ(revert_flow_runs_, 0);
  RunOnThread([&] { task.reset(); });
}

TEST_F(MergeTaskTest, RunsBesideOnlyAPushWithoutCopiesOrSharedRoots) {
  std::unique_ptr<SyncEngineTask> merge = MakeTask(MergeContext());
  auto [push, push_state] = MakeFakeTask("PushTask");
  auto [fetch, fetch_state] = MakeFakeTask("FetchTask");
  EXPECT_TRUE(merge->CanRunConcurrentlyWith(push.get()));
  EXPECT_FALSE(merge->CanRunConcurrentlyWith(fetch.get()));
  push_state->has_copy_operation = true;
  EXPECT_FALSE(merge->CanRunConcurrentlyWith(push.get()));
  push_state->has_copy_operation = false;
  push_state->creates_shared_plenko_root = true;
  EXPECT_FALSE(merge->CanRunConcurrentlyWith(push.get()));
  RunOnThread([&] { merge.reset(); });
}

// The merge with a real content cache and download manager: the work a push completed, cloud
// deletions of items in use, and content the cloud replaced.
class MergeTaskContentTest : public MergeTaskTest {
 protected:
  static constexpr int64_t kEntry = 7;

  void SetUp() override {
    MergeTaskTest::SetUp();
    StartContentCacheAndDownloads();
  }

  // The file as stored after a local write: its content in entry 7 at revision "r1", not yet
  // uploaded whole ("local-content-size").
  void StoreWrittenFile(bool pinned = false) {
    Item file = MakeItem("cloud-f", kMergeFile, "F.txt", {{"cloud-p", kMergeFolder}});
    SetVersioned(&file, 1, "r1", 10);
    LocalContentEntry entry;
    entry.set_id(kEntry);
    entry.set_revision_id("r1");
    StoreContentEntry(entry, &file);
    SetLocalContentSize(10, &file);
    if (pinned)
      SetBoolLocalOnlyProperty(GetLocalPropertyKeyName(LocalPropertyKey::PINNED), true, &file);
    LocalStore::PersistOptions options;
    options.generate_local_title = true;
    ASSERT_EQ(Persist({file}, options), plenko::ds::SUCCESS);
  }

  static void SetVersioned(Item* item, int64_t version, const std::string& revision, int64_t size) {
    item->set_version(version);
    item->set_head_revision_id(revision);
    item->set_file_size(size);
    item->mutable_capabilities()->set_can_download(true);
  }

  // A queued upload of entry 7 that the push has completed, holding its dirty count.
  int64_t QueueCompletedUpload() {
    Operation upload = testing::MakeUpload(kMergeFile, kEntry);
    upload.set_state(Operation::COMPLETED);
    RunOnThread([this] { ASSERT_EQ(cache_->IncrementDirtyCount(kEntry), plenko::ds::SUCCESS); });
    return QueueOnly(upload);
  }
};

TEST_F(MergeTaskContentTest, CompletedWorkLeavesTheQueueAndTheUploadedItemItsMarkers) {
  StoreWrittenFile();
  const int64_t upload = QueueCompletedUpload();
  Operation rename = FileOperation(&renamed_);
  rename.set_state(Operation::COMPLETED);
  const int64_t update = QueueOnly(rename);
  MergeContext input;
  input.processed_operation_ids = {update, 999};
  Item uploaded = testing_support::MergeFixture::CloudFile();
  SetVersioned(&uploaded, 2, "r2", 42);
  input.processed_uploads.emplace_back(upload, uploaded);
  input.item_changes.push_back(Listed(uploaded));

  ASSERT_EQ(Merge(std::move(input)).status, plenko::ds::SUCCESS);

  EXPECT_TRUE(QueuedOperations().empty());
  EXPECT_FALSE(OnThread([this] { return cache_->HasDirtyCount(kEntry); }));
  const Item stored = Stored(kMergeFile);
  EXPECT_FALSE(HasLocalContentSize(stored));
  LocalContentEntry entry;
  ASSERT_EQ(LoadContentEntry(stored, &entry), plenko::ds::SUCCESS);
  EXPECT_EQ(entry.revision_id(), "r2");
  EXPECT_EQ(entry.revision_size(), 42);
  EXPECT_EQ(entry.item_id(), "cloud-f");
  // The uploaded content is the cloud's now: it is neither stale nor downloaded again.
  EXPECT_FALSE(
      HasLocalOnlyProperty(GetLocalPropertyKeyName(LocalPropertyKey::STALE_REVISION_ID), stored));
  ASSERT_EQ(client_.responses.size(), 1u);
  EXPECT_TRUE(client_.responses[0].item_change(0).result_of_local_operation());
  // The unknown operation id is reported, and the merge goes on.
  EXPECT_EQ(metrics_.failed_checks.size(), 1u);
}

TEST_F(MergeTaskContentTest, CompletedUploadWithAnotherQueuedKeepsTheItemDirty) {
  StoreWrittenFile();
  const int64_t upload = QueueCompletedUpload();
  QueueOnly(testing::MakeUpload(kMergeFile, kEntry + 1));
  MergeContext input;
  input.processed_uploads.emplace_back(upload, testing_support::MergeFixture::CloudFile());
  input.item_changes.push_back(Listed(testing_support::MergeFixture::CloudFile()));

  ASSERT_EQ(Merge(std::move(input)).status, plenko::ds::SUCCESS);

  ASSERT_EQ(QueuedOperations().size(), 1u);
  EXPECT_TRUE(HasLocalContentSize(Stored(kMergeFile)));
}

// The cloud deleted a file whose new content still waits for its upload: the file stays, trashed,
// to be deleted at the next start.
TEST_F(MergeTaskContentTest, CloudDeletionOfAFileInUseTrashesItInstead) {
  StoreWrittenFile();
  QueueOnly(testing::MakeUpload(kMergeFile, kEntry));
  MergeContext input;
  input.item_changes.push_back(CloudDeletion("cloud-f", 0));

  ASSERT_EQ(Merge(std::move(input)).status, plenko::ds::SUCCESS);

  const Item stored = Stored(kMergeFile);
  EXPECT_TRUE(stored.trashed());
  const plenko::ds::LocalOnlyProperty* delete_on_startup = FindLocalOnlyProperty(
      GetLocalPropertyKeyName(LocalPropertyKey::DELETE_ITEM_ON_STARTUP), stored);
  ASSERT_NE(delete_on_startup, nullptr);
  EXPECT_TRUE(delete_on_startup->bool_value());
  EXPECT_EQ(QueuedOperations().size(), 1u);
}

// A new version with another revision makes the cached content stale and downloads a pinned file
// again after the commit; a new version of the same revision and size keeps it; a file that may no
// longer be downloaded loses its pin and its content, and is not downloaded.
TEST_F(MergeTaskContentTest, ReplacedContentIsMarkedStaleAndPinnedFilesDownloadedAgain) {
  struct Case {
    const char* revision;
    int64_t size;
    int64_t version;
    bool may_download;
    bool stale;
    bool downloaded;
  };
  for (const Case& c : {Case{"r1", 10, 2, true, false, false}, Case{"r2", 20, 3, true, true, true},
                        Case{"r3", 30, 4, false, true, false}}) {
    StoreWrittenFile(/*pinned=*/true);
    downloaded_.clear();
    Item cloud = testing_support::MergeFixture::CloudFile();
    SetVersioned(&cloud, c.version, c.revision, c.size);
    cloud.mutable_capabilities()->set_can_download(c.may_download);
    MergeContext input;
    input.item_changes.push_back(Listed(cloud));

    ASSERT_EQ(Merge(std::move(input)).status, plenko::ds::SUCCESS) << c.revision;

    const Item stored = Stored(kMergeFile);
    const plenko::ds::LocalOnlyProperty* stale_revision =
        FindLocalOnlyProperty(GetLocalPropertyKeyName(LocalPropertyKey::STALE_REVISION_ID), stored);
    EXPECT_EQ(stale_revision != nullptr, c.stale) << c.revision;
    EXPECT_EQ(downloaded_.size(), c.downloaded ? 1u : 0u) << c.revision;
    EXPECT_EQ(IsPinned(stored), c.may_download) << c.revision;
  }
}

// The service created a folder made here: its listed change finds the queued create under the
// folder's stable id, takes the local id back and moves the folder's children to the cloud id.
TEST_F(MergeTaskTest, ListedOptimisticCreateTakesTheLocalIdBack) {
  LocalStore::PersistOptions titles;
  titles.generate_local_title = true;
  ASSERT_EQ(Persist({MakeItem("local-30", 30, "New", {{"cloud-p", kMergeFolder}}, kFolderMimeType),
                     MakeItem("local-31", 31, "Child.txt", {{"local-30", 30}})},
                    titles),
            plenko::ds::SUCCESS);
  Operation create;
  create.set_stable_id(30);
  *create.mutable_final_item() =
      MakeItem("local-30", 30, "New", {{"cloud-p", kMergeFolder}}, kFolderMimeType);
  QueueOnly(create);
  // What the push learned: the folder's cloud id.
  RunOnThread([this] {
    auto mapping = std::make_unique<absl::flat_hash_map<int64_t, std::string>>();
    (*mapping)[30] = "cloud-30";
    data_source_->PersistStableIdToItemIdMappings(
        std::move(mapping), [](Status status) { EXPECT_EQ(status, plenko::ds::SUCCESS); });
  });
  MergeContext input;
  input.item_changes.push_back(
      Listed(MakeItem("cloud-30", 0, "New", {{"cloud-p", kMergeFolder}}, kFolderMimeType)));

  ASSERT_EQ(Merge(std::move(input)).status, plenko::ds::SUCCESS);

  EXPECT_EQ(Stored(30).id(), "cloud-30");
  ASSERT_EQ(Stored(31).parent_size(), 1);
  EXPECT_EQ(Stored(31).parent(0), "cloud-30");
  EXPECT_THAT(client_.ItemIds(), ::testing::Contains("local-30"));
}

// A merge interrupted by a failed database write at any point: the store holds the second
// transaction's changes whole or not at all, and never a queued operation whose item is missing,
// also after a restart.
class MergeTaskCrashTest : public testing_support::StoreCrashFixture<MergeTaskTest>,
                           public ::testing::WithParamInterface<int> {
 protected:
  // Whether the merge's changes are there; fails the test when only part of them is.
  bool MergedWhole() {
    const bool file_rebased = Stored(kMergeFile).description() == "from the cloud";
    const bool change_id_stored = StoredChangeId() == 12;
    bool added_item = false;
    RunOnThread([&] {
      Item item;
      added_item = data_source_->GetItem("cloud-a", &item) == plenko::ds::SUCCESS;
    });
    EXPECT_EQ(file_rebased, change_id_stored);
    EXPECT_EQ(file_rebased, added_item);
    return file_rebased;
  }

  // Queues a local rename of the cloud file, and answers a listing of a new file and of the cloud
  // file: the merge writes in bulk and through the merge flow.
  MergeContext QueueRenameAndListTwoFiles() {
    QueueFileRename();
    MergeContext input;
    input.item_changes.push_back(
        Listed(MakeItem("cloud-a", 0, "A.txt", {{"cloud-p", kMergeFolder}})));
    input.item_changes.push_back(Listed(testing_support::MergeFixture::CloudFile()));
    input.largest_my_plenko_change_id = 12;
    return input;
  }
};

TEST_P(MergeTaskCrashTest, FailedWriteLeavesTheMergeWholeOrAbsent) {
  MergeContext input = QueueRenameAndListTwoFiles();

  FailAt(GetParam());
  const Status status = Merge(std::move(input)).status;
  const bool fired = vfs_->fired();
  FailAt(0);

  EXPECT_EQ(status == plenko::ds::SUCCESS, !fired);
  const bool merged = MergedWhole();
  EXPECT_EQ(merged, status == plenko::ds::SUCCESS);
  ExpectQueuedItemsStored();
  EXPECT_EQ(QueuedOperations().size(), 1u);
  RestartStore();
  const bool merged_after_restart = MergedWhole();
  if (status == plenko::ds::SUCCESS) {
    EXPECT_TRUE(merged_after_restart);
  }
  ExpectQueuedItemsStored();
  EXPECT_EQ(Stored(kMergeFile).title(), "Renamed.txt");
}

INSTANTIATE_TEST_SUITE_P(EveryWrite, MergeTaskCrashTest, ::testing::Range(1, 61));

TEST_F(MergeTaskCrashTest, MergeWritesFewerTimesThanTheFaultPositionsCover) {
  MergeContext input = QueueRenameAndListTwoFiles();
  FailAt(0);
  ASSERT_EQ(Merge(std::move(input)).status, plenko::ds::SUCCESS);
  EXPECT_GT(vfs_->calls(), 0);
  EXPECT_LT(vfs_->calls(), 60);
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
