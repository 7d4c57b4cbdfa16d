// Tests of the engine operations that merge cloud results without queuing operations: query
// notifications, the create bypass, copies and the local-property key migration. The merge task is
// a fake: the tests play its part by notifying the client the engine gave it and completing it.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/base/execution_context.h"
#include "client/common/item_util.h"
#include "client/sync/sync_engine_check_codes.h"
#include "client/sync/sync_engine_fixture_for_test.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing_support::MakeItem;

using ItemList = SyncEngine::ItemList;

ItemList Owned(const std::vector<plenko::ds::Item>& items) {
  ItemList owned;
  for (const plenko::ds::Item& item : items) {
    owned.push_back(std::make_unique<plenko::ds::Item>(item));
  }
  return owned;
}

std::vector<std::string> Ids(const ItemList& items) {
  std::vector<std::string> ids;
  for (const auto& item : items) ids.push_back(item->id());
  return ids;
}

class SyncEngineQueriesTest : public SyncEngineTest {
 protected:
  // Plays the merge task: reports `merged` and the deletion of `deleted` to the client the engine
  // gave the merge, then completes the merge with `status`.
  void PlayMerge(const std::vector<plenko::ds::Item>& merged,
                 const std::vector<std::string>& deleted, Status status) {
    auto changes = std::make_unique<plenko::ds::ListChangesResponse>();
    for (const plenko::ds::Item& item : merged) {
      plenko::ds::ItemChange* change = changes->add_item_change();
      change->set_item_id(item.id());
      *change->mutable_item() = item;
    }
    for (const std::string& id : deleted) {
      plenko::ds::ItemChange* change = changes->add_item_change();
      change->set_item_id(id);
      change->mutable_item()->set_id(id);
      change->set_deleted(true);
    }
    Last("MergeTask").client->NotifyItemChanges(std::move(changes));
    Complete("MergeTask", status);
  }

  // The ids of the items whose changes the merge input carries, in order.
  std::vector<std::string> MergedIds() {
    std::vector<std::string> ids;
    for (const auto& change : Last("MergeTask").merge_input->item_changes) {
      ids.push_back(change->item().id());
    }
    return ids;
  }

  // Runs NotifyQueriedItemsFromCloud without a query and keeps the answer.
  void NotifyItems(const std::vector<plenko::ds::Item>& items) {
    engine_->NotifyQueriedItemsFromCloud(nullptr, false, 0, -1, Owned(items),
                                         [this](Status status, ItemList merged) {
                                           answers_.push_back(status);
                                           merged_ = std::move(merged);
                                         });
    executor_.RunUntilIdle();
  }

  std::vector<Status> answers_;
  ItemList merged_;
};

// --- Query notifications ----------------------------------------------------------------------

TEST_F(SyncEngineQueriesTest, QueriedItemsComeBackAsMergedWithoutDeletedOrForeignRecords) {
  for (bool send_notifications : {false, true}) {
    SCOPED_TRACE(send_notifications);
    options::InitializeOptions options;
    options.set_send_change_notifications_for_queries(send_notifications);
    SetOptions(options);
    client_.item_changes.clear();
    answers_.clear();
    auto query = std::make_unique<plenko::ds::ItemQueryRequest>();
    query->set_id("q");
    engine_->NotifyQueriedItemsFromCloud(
        std::move(query), true, 7, 3,
        Owned({MakeItem("a", 1, "A"), MakeItem("b", 2, "B")}),
        [this](Status status, ItemList merged) {
          answers_.push_back(status);
          merged_ = std::move(merged);
        });
    executor_.RunUntilIdle();
    const MergeContext& input = *Last("MergeTask").merge_input;
    EXPECT_THAT(MergedIds(), ElementsAre("a", "b"));
    EXPECT_EQ(input.query_reset_counter, 3);
    ASSERT_EQ(input.completed_queries.size(), 1u);
    EXPECT_EQ(input.completed_queries[0].query.id(), "q");
    EXPECT_TRUE(input.completed_queries[0].complete);
    EXPECT_EQ(input.completed_queries[0].limit, 7);
    EXPECT_NE(Last("MergeTask").client, &client_);

    // "b" is deleted by the merge, "c" was not queried.
    PlayMerge({MakeItem("a", 1, "A merged"), MakeItem("c", 3, "C")}, {"b"}, plenko::ds::SUCCESS);
    EXPECT_THAT(answers_, ElementsAre(plenko::ds::SUCCESS));
    ASSERT_THAT(Ids(merged_), ElementsAre("a"));
    EXPECT_EQ(merged_[0]->title(), "A merged");
    EXPECT_EQ(client_.item_changes.size(), send_notifications ? 1u : 0u);
  }
}

TEST_F(SyncEngineQueriesTest, FailedMergeIsPassedOnWithWhatWasCapturedAndNoQueryIsRecorded) {
  NotifyItems({MakeItem("a", 1, "A"), MakeItem("b", 2, "B")});
  EXPECT_THAT(Last("MergeTask").merge_input->completed_queries, IsEmpty());
  EXPECT_EQ(Last("MergeTask").merge_input->query_reset_counter, -1);
  PlayMerge({MakeItem("a", 1, "A")}, {}, plenko::ds::GENERIC_ERROR);
  EXPECT_THAT(answers_, ElementsAre(plenko::ds::GENERIC_ERROR));
  EXPECT_THAT(Ids(merged_), ElementsAre("a"));
}

TEST_F(SyncEngineQueriesTest, FoldersInsideSharedStoresComeBackUnshareableUnlessAllowed) {
  auto with_can_share = [](plenko::ds::Item item) {
    item.mutable_capabilities()->set_can_share(true);
    return item;
  };
  plenko::ds::Item subfolder = with_can_share(MakeItem("sub", 1, "Sub", {}, kFolderMimeType));
  subfolder.set_team_plenko_id("tp");
  plenko::ds::Item by_stable_id = with_can_share(MakeItem("sub2", 2, "Sub2", {}, kFolderMimeType));
  by_stable_id.set_team_plenko_stable_id(9);
  plenko::ds::Item root = with_can_share(MakeItem("tp", 9, "Root", {}, kFolderMimeType));
  root.set_team_plenko_id("tp");
  root.set_team_plenko_stable_id(9);
  plenko::ds::Item file = with_can_share(MakeItem("file", 3, "File"));
  file.set_team_plenko_id("tp");
  plenko::ds::Item own_folder = with_can_share(MakeItem("own", 4, "Own", {}, kFolderMimeType));
  const std::vector<plenko::ds::Item> items = {subfolder, by_stable_id, root, file, own_folder};

  for (bool subfolder_sharing : {false, true}) {
    SCOPED_TRACE(subfolder_sharing);
    options::InitializeOptions options;
    options.set_enable_subfolder_sharing(subfolder_sharing);
    SetOptions(options);
    NotifyItems(items);
    PlayMerge(items, {}, plenko::ds::SUCCESS);
    std::vector<bool> can_share;
    for (const auto& item : merged_) can_share.push_back(item->capabilities().can_share());
    if (subfolder_sharing) {
      EXPECT_THAT(can_share, ElementsAre(true, true, true, true, true));
    } else {
      EXPECT_THAT(can_share, ElementsAre(false, false, true, true, true));
    }
  }
}

TEST_F(SyncEngineQueriesTest, MergedItemsAreSubscribedOneByOneOrByOneSubscriptionTask) {
  plenko::ds::Item pinned = MakeItem("p", 1, "P");
  pinned.set_team_plenko_id("tp");
  SetBoolLocalOnlyProperty("pinned", true, &pinned);
  plenko::ds::Item unpinned = MakeItem("u", 2, "U");
  unpinned.set_team_plenko_id("tp");

  NotifyItems({pinned, unpinned});
  PlayMerge({pinned, unpinned}, {}, plenko::ds::SUCCESS);
  executor_.RunUntilIdle();
  ASSERT_EQ(engine_->updates.size(), 1u);
  EXPECT_EQ(engine_->updates[0].id(), "p");
  EXPECT_EQ(Count("SubscriptionTask"), 0u);

  options::InitializeOptions options;
  options.set_allow_subscription_task(true);
  SetOptions(options);
  engine_->updates.clear();
  NotifyItems({pinned, unpinned});
  PlayMerge({pinned, unpinned}, {}, plenko::ds::SUCCESS);
  EXPECT_THAT(engine_->updates, IsEmpty());
  EXPECT_EQ(Count("SubscriptionTask"), 1u);
}

TEST_F(SyncEngineQueriesTest, ListedSetsSetTheirReplaceFlagsAndAnswerTheMergedRecords) {
  struct Case {
    const char* name;
    std::function<void(ItemList, SyncEngine::ItemQueryCallback)> notify;
    std::vector<bool> flags;  // shared stores, machine roots, external media, arbitrary folders
  };
  const std::vector<Case> cases = {
      {"shared stores",
       [this](ItemList items, SyncEngine::ItemQueryCallback callback) {
         engine_->NotifyQueriedTeamPlenkosFromCloud(std::move(items), true, std::move(callback));
       },
       {true, false, false, false}},
      {"special folders",
       [this](ItemList items, SyncEngine::ItemQueryCallback callback) {
         engine_->NotifyQueriedSpecialFoldersFromCloud(std::move(items), false, true, true,
                                                       std::move(callback));
       },
       {false, false, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<plenko::ds::ItemQueryResponse> response;
    c.notify(Owned({MakeItem("x", 1, "X"), MakeItem("y", 2, "Y")}),
             [&response](std::unique_ptr<plenko::ds::ItemQueryResponse> r) {
               response = std::move(r);
             });
    executor_.RunUntilIdle();
    const MergeContext& input = *Last("MergeTask").merge_input;
    EXPECT_THAT((std::vector<bool>{input.team_plenko_roots_fetched, input.machine_roots_fetched,
                                   input.external_media_roots_fetched,
                                   input.arbitrary_sync_folders_fetched}),
                ::testing::ElementsAreArray(c.flags));
    EXPECT_THAT(MergedIds(), ElementsAre("x", "y"));
    PlayMerge({MakeItem("y", 2, "Y"), MakeItem("x", 1, "X")}, {}, plenko::ds::PARTIAL_RESULTS);
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->status(), plenko::ds::PARTIAL_RESULTS);
    EXPECT_FALSE(response->has_more_data());
    ASSERT_EQ(response->item_size(), 2);
    EXPECT_EQ(response->item(0).id(), "y");
    EXPECT_EQ(response->item(1).id(), "x");
  }
}

TEST_F(SyncEngineQueriesTest, ListedWorkspacesComeBackAsMergedAndAreNeverForwarded) {
  options::InitializeOptions options;
  options.set_send_change_notifications_for_queries(true);
  SetOptions(options);
  std::vector<std::unique_ptr<plenko::ds::Workspace>> workspaces;
  for (const char* id : {"w1", "w2"}) {
    workspaces.push_back(std::make_unique<plenko::ds::Workspace>());
    workspaces.back()->set_id(id);
  }
  std::unique_ptr<plenko::ds::WorkspaceQueryResponse> response;
  engine_->NotifyQueriedWorkspacesFromCloud(
      std::move(workspaces), true,
      [&response](std::unique_ptr<plenko::ds::WorkspaceQueryResponse> r) {
        response = std::move(r);
      });
  executor_.RunUntilIdle();
  const MergeContext& input = *Last("MergeTask").merge_input;
  EXPECT_TRUE(input.workspaces_fetched);
  ASSERT_EQ(input.workspace_changes.size(), 2u);
  EXPECT_EQ(input.workspace_changes[0]->workspace().id(), "w1");

  std::vector<std::unique_ptr<plenko::ds::WorkspaceChange>> changes;
  for (const char* id : {"w2", "w1", "w3"}) {
    changes.push_back(std::make_unique<plenko::ds::WorkspaceChange>());
    changes.back()->mutable_workspace()->set_id(id);
    changes.back()->mutable_workspace()->set_title(std::string("merged ") + id);
  }
  changes[1]->set_deleted(true);
  Last("MergeTask").client->NotifyWorkspaceChanges(std::move(changes));
  Complete("MergeTask", plenko::ds::SUCCESS);
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(response->status(), plenko::ds::SUCCESS);
  ASSERT_EQ(response->workspace_size(), 1);
  EXPECT_EQ(response->workspace(0).title(), "merged w2");
  EXPECT_THAT(client_.item_changes, IsEmpty());
}

// --- Create bypass ----------------------------------------------------------------------------

class SyncEngineCreateBypassTest : public SyncEngineQueriesTest {
 protected:
  void SetUp() override {
    SyncEngineQueriesTest::SetUp();
    plenko::ds::Item shared_parent = MakeItem("parent", 50, "Parent", {}, kFolderMimeType);
    shared_parent.set_team_plenko_id("tp");
    Put(shared_parent);
  }

  // The cloud knows `id`.
  void CloudKnows(const std::string& id) {
    cloud_.query_by_ids.Push([id](const plenko::ds::FindByIdsRequest&) {
      auto response = std::make_unique<plenko::ds::ItemQueryResponse>();
      response->set_status(plenko::ds::SUCCESS);
      response->add_item()->set_id(id);
      return response;
    });
  }

  plenko::ds::CreateItemRequest Request(const std::string& existing_id) {
    plenko::ds::CreateItemRequest request;
    request.set_title("New");
    request.set_mime_type("text/plain");
    request.set_existing_item_id(existing_id);
    return request;
  }

  void Create(const plenko::ds::CreateItemRequest& request) {
    engine_->Create(request, [this](const plenko::ds::MutateItemResponse& response) {
      responses_.push_back(response);
    });
    executor_.RunUntilIdle();
  }

  std::vector<plenko::ds::MutateItemResponse> responses_;
};

TEST_F(SyncEngineCreateBypassTest, ItemOfTheCloudIsMergedIntoItsParentsSharedStoreAndAnswered) {
  CloudKnows("reserved");
  plenko::ds::CreateItemRequest request = Request("reserved");
  request.add_parent_stable_id(50);
  Create(request);
  ASSERT_EQ(Count("MergeTask"), 1u);
  EXPECT_EQ(Count("CommitTask"), 0u);
  const plenko::ds::Item& built = Last("MergeTask").merge_input->item_changes.front()->item();
  EXPECT_EQ(built.id(), "reserved");
  EXPECT_EQ(built.team_plenko_id(), "tp");
  EXPECT_TRUE(built.offline_data().local_only());

  // The facade hears of the item even though query results are not forwarded.
  PlayMerge({built}, {}, plenko::ds::SUCCESS);
  ASSERT_EQ(responses_.size(), 1u);
  EXPECT_EQ(responses_[0].status(), plenko::ds::SUCCESS);
  EXPECT_EQ(responses_[0].item_id(), "reserved");
  EXPECT_EQ(responses_[0].item().team_plenko_id(), "tp");
  EXPECT_EQ(client_.item_changes.size(), 1u);
}

TEST_F(SyncEngineCreateBypassTest, ParentThatCannotBeReadLeavesTheItemOutsideSharedStores) {
  CloudKnows("reserved");
  plenko::ds::CreateItemRequest request = Request("reserved");
  request.add_parent("unknown-parent");
  Create(request);
  ASSERT_EQ(Count("MergeTask"), 1u);
  const plenko::ds::Item& built = Last("MergeTask").merge_input->item_changes.front()->item();
  EXPECT_FALSE(built.has_team_plenko_id());
  EXPECT_TRUE(built.offline_data().local_only());
}

TEST_F(SyncEngineCreateBypassTest, RefusalsAnswerWithTheExistingIdAndMergeNothing) {
  Put(MakeItem("stored", 60, "Stored"));
  struct Case {
    const char* name;
    std::function<void()> script;
    plenko::ds::CreateItemRequest request;
    Status status;
  };
  plenko::ds::CreateItemRequest no_mime_type = Request("reserved");
  no_mime_type.add_parent("parent");
  no_mime_type.clear_mime_type();
  plenko::ds::CreateItemRequest stored = Request("stored");
  stored.add_parent("parent");
  plenko::ds::CreateItemRequest unknown = Request("made-up");
  unknown.add_parent("parent");
  const std::vector<Case> cases = {
      {"item cannot be built", [this] { CloudKnows("reserved"); }, no_mime_type,
       plenko::ds::SYNC_ENGINE_ERROR},
      {"the local store holds the id", [] {}, stored,
       plenko::ds::FILE_EXISTS},
      {"the cloud does not know the id", [] {}, unknown, plenko::ds::INVALID_ARGUMENT},
      {"the cloud lookup fails",
       [this] { cloud_.query_by_ids.PushStatus(plenko::ds::PERMISSION_DENIED); }, unknown,
       plenko::ds::PERMISSION_DENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    responses_.clear();
    c.script();
    Create(c.request);
    ASSERT_EQ(responses_.size(), 1u);
    EXPECT_EQ(responses_[0].status(), c.status);
    EXPECT_EQ(responses_[0].item_id(), c.request.existing_item_id());
  }
  EXPECT_EQ(Count("MergeTask"), 0u);
  EXPECT_EQ(Count("CommitTask"), 0u);
  EXPECT_TRUE(metrics_.HasFailedCheck(kCheckCreateBypassItemBuilt));
}

TEST_F(SyncEngineCreateBypassTest, MergeWithoutExactlyOneRecordAnswersSyncEngineError) {
  CloudKnows("reserved");
  plenko::ds::CreateItemRequest request = Request("reserved");
  request.add_parent("parent");
  Create(request);
  PlayMerge({}, {"reserved"}, plenko::ds::SUCCESS);
  ASSERT_EQ(responses_.size(), 1u);
  EXPECT_EQ(responses_[0].status(), plenko::ds::SYNC_ENGINE_ERROR);
  EXPECT_EQ(responses_[0].item_id(), "reserved");
  EXPECT_FALSE(responses_[0].has_item());
}

// --- Copy -------------------------------------------------------------------------------------

class SyncEngineCopyTest : public SyncEngineQueriesTest {
 protected:
  void SetUp() override {
    SyncEngineQueriesTest::SetUp();
    options::InitializeOptions options;
    options.set_pessimistic_copy(true);
    SetOptions(options);
    Put(MakeItem("source", 10, "Source"));
    Put(MakeItem("folder", 20, "Folder", {}, kFolderMimeType));
  }

  std::vector<Status> Copy(const plenko::ds::CopyItemRequest& request) {
    std::vector<Status> answers;
    engine_->Copy(request, [&answers](const plenko::ds::MutateItemResponse& response) {
      answers.push_back(response.status());
    });
    executor_.RunUntilIdle();
    return answers;
  }
};

TEST_F(SyncEngineCopyTest, PessimisticCopyNeedsCloudIdsOfSourceAndParents) {
  struct Case {
    const char* name;
    int64_t source;
    std::vector<int64_t> parents;
    std::vector<Status> answers;
    size_t pessimistic_tasks;
  };
  // The store names an item without a cloud id by a local id, which the service cannot resolve.
  const std::vector<Case> cases = {
      {"parent without a cloud id", 10, {20, 99}, {plenko::ds::ITEM_ID_LOOKUP_ERROR}, 0},
      {"source without a cloud id", 98, {20}, {plenko::ds::ITEM_ID_LOOKUP_ERROR}, 0},
      {"every cloud id known", 10, {20}, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plenko::ds::CopyItemRequest request;
    request.set_stable_id(c.source);
    for (int64_t parent : c.parents) request.add_parent_stable_id(parent);
    EXPECT_EQ(Copy(request), c.answers);
    EXPECT_EQ(Count("PessimisticTask"), c.pessimistic_tasks);
  }
  EXPECT_EQ(Count("CommitTask"), 0u);
  const MutateItemRequest& sent = *Last("PessimisticTask").mutate_request;
  EXPECT_EQ(sent.type(), MutateItemRequest::COPY_ITEM);
  EXPECT_EQ(sent.source_id(), "source");
  EXPECT_THAT(sent.parent(), ElementsAre("folder"));
}

TEST_F(SyncEngineCopyTest, WithoutPessimisticCopyTheCopyIsCommittedLocally) {
  SetOptions(options::InitializeOptions());
  plenko::ds::CopyItemRequest request;
  request.set_stable_id(10);
  request.add_parent_stable_id(20);
  Copy(request);
  ASSERT_EQ(Count("CommitTask"), 1u);
  EXPECT_EQ(Last("CommitTask").mutate_request->source_stable_id(), 10);
  EXPECT_EQ(Count("PessimisticTask"), 0u);
}

TEST_F(SyncEngineCopyTest, RequestNamingParentsBothWaysIsRefusedAtOnce) {
  plenko::ds::CopyItemRequest request;
  request.set_stable_id(10);
  request.add_parent("folder");
  request.add_parent_stable_id(20);
  EXPECT_THAT(Copy(request), ElementsAre(plenko::ds::INVALID_ARGUMENT));
  EXPECT_TRUE(factory_.created().empty());
}

// --- Local-property key migration ---------------------------------------------------------------

class SyncEngineMigrationTest : public SyncEngineQueriesTest {
 protected:
  // Runs the migration and returns its answers; each answer must come outside any context.
  std::vector<Status> Migrate(const plenko::ds::LocalPropertyMigrateRequest& request) {
    std::vector<Status> answers;
    engine_->MigrateLocalPropertyKeys(
        request, [&answers](const plenko::ds::LocalPropertyMigrateResponse& response) {
          EXPECT_EQ(ExecutionContext::Current(), nullptr);
          answers.push_back(response.status());
        });
    executor_.RunUntilIdle();
    return answers;
  }

  std::vector<std::string> StoredKeys(int64_t stable_id) {
    plenko::ds::Item item;
    EXPECT_EQ(data_source_->GetItemByStableId(stable_id, &item), plenko::ds::SUCCESS);
    std::vector<std::string> keys;
    for (const auto& property : item.property()) keys.push_back(property.key());
    return keys;
  }

  plenko::ds::LocalPropertyMigrateRequest Request() {
    plenko::ds::LocalPropertyMigrateRequest request;
    request.set_corpus_property("keys-v2");
    request.set_prefix("app.");
    return request;
  }
};

TEST_F(SyncEngineMigrationTest, KeysAreMigratedOnceInATransactionWithThePrefixTakenLiterally) {
  plenko::ds::Item item = MakeItem("a", 1, "A");
  SetStringLocalOnlyProperty("colour", "red", &item);
  // Matched as a pattern, the prefix "a_%" would take this key for an already migrated one.
  SetStringLocalOnlyProperty("aX-size", "9", &item);
  Put(item);
  plenko::ds::LocalPropertyMigrateRequest request = Request();
  request.set_prefix("a_%");
  EXPECT_THAT(Migrate(request), ElementsAre(plenko::ds::SUCCESS));
  const auto migrated =
      ::testing::UnorderedElementsAre("local-title", "a_%colour", "a_%aX-size");
  EXPECT_THAT(StoredKeys(1), migrated);
  // The mark written by the committed migration turns the next one into a no-op.
  EXPECT_THAT(Migrate(request), ElementsAre(plenko::ds::NO_OP));
  EXPECT_THAT(StoredKeys(1), migrated);
}

TEST_F(SyncEngineMigrationTest, RefusedRequestIsAnsweredWithTheStoresStatus) {
  plenko::ds::LocalPropertyMigrateRequest request = Request();
  request.clear_prefix();
  EXPECT_THAT(Migrate(request), ElementsAre(plenko::ds::INVALID_ARGUMENT));
  // Nothing was committed: a valid request still runs.
  EXPECT_THAT(Migrate(Request()), ElementsAre(plenko::ds::SUCCESS));
}

TEST_F(SyncEngineMigrationTest, InterruptedWhileWaitingForTheTransactionAnswersInterrupted) {
  plenko::ds::Item item = MakeItem("a", 1, "A");
  SetStringLocalOnlyProperty("colour", "red", &item);
  Put(item);
  // Another transaction is open, so the migration waits for its own.
  std::unique_ptr<LocalStore::Transaction> held;
  engine_->task_context()->local_store->BeginTransaction(
      nullptr, [&held](Status, std::unique_ptr<LocalStore::Transaction> transaction) {
        held = std::move(transaction);
      });
  ASSERT_NE(held, nullptr);
  std::vector<Status> answers;
  engine_->MigrateLocalPropertyKeys(
      Request(), [&answers](const plenko::ds::LocalPropertyMigrateResponse& response) {
        answers.push_back(response.status());
      });
  executor_.RunUntilIdle();
  EXPECT_THAT(answers, IsEmpty());
  pool_.Shutdown();
  executor_.RunUntilIdle();
  EXPECT_THAT(answers, ElementsAre(plenko::ds::INTERRUPTED));
  EXPECT_THAT(StoredKeys(1), ::testing::UnorderedElementsAre("local-title", "colour"));
  // The open transaction may be dropped once the store is shutting down.
  engine_->Shutdown();
  held.reset();
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
