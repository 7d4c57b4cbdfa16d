// Item mutations through the engine: request conversion slots, Create's checks, the commit road
// with its push, the server-first road with its merge, and the replies' derived fields.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/sync/sync_engine_fixture_for_test.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::MutateItemResponse;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr uint32_t kCommitReplyCheck = 0x5E108001;
constexpr uint32_t kPessimisticReplyCheck = 0x5E108002;
constexpr uint32_t kOneCapturedItemCheck = 0x5E108004;

class SyncEngineMutationTest : public SyncEngineTest {
 protected:
  void SetUp() override {
    SyncEngineTest::SetUp();
    engine_->record_updates = false;
  }

  SyncEngine::MutateItemCallback Answer() {
    return [this](const MutateItemResponse& response) { answers_.push_back(response); };
  }
  std::vector<Status> AnswerStatuses() const {
    std::vector<Status> statuses;
    for (const MutateItemResponse& answer : answers_) statuses.push_back(answer.status());
    return statuses;
  }

  // A title change of the stored item 5.
  static plenko::ds::UpdateItemRequest TitleUpdate() {
    plenko::ds::UpdateItemRequest request;
    request.set_stable_id(5);
    request.set_title("new title");
    return request;
  }

  // A change of the content restrictions of stable id `stable_id` and cloud id `id` (empty when
  // the caller knows none), as the update conversion makes it.
  static MutateItemRequest RestrictionChange(int64_t stable_id, const std::string& id) {
    MutateItemRequest request;
    request.set_type(MutateItemRequest::UPDATE_ITEM);
    request.set_stable_id(stable_id);
    request.set_id(id);
    request.add_content_restrictions()->set_read_only(true);
    return request;
  }

  // A task result carrying a reply with `item`.
  static SyncEngineTask::Result ResultWithItem(const plenko::ds::Item& item) {
    SyncEngineTask::Result result(plenko::ds::SUCCESS);
    result.mutate_response = std::make_unique<MutateItemResponse>();
    *result.mutate_response->mutable_item() = item;
    return result;
  }

  // The result of a pessimistic task whose cloud answer is `item`, with the change to merge.
  static SyncEngineTask::Result CloudAnswer(const plenko::ds::Item& item) {
    SyncEngineTask::Result result = ResultWithItem(item);
    auto change = std::make_unique<plenko::ds::ItemChange>();
    change->set_item_id(item.id());
    *change->mutable_item() = item;
    result.item_changes.push_back(std::move(change));
    return result;
  }

  // Reports `item` through the client that the running merge task was given.
  void NotifyFromMerge(const plenko::ds::Item& item) {
    auto changes = std::make_unique<plenko::ds::ListChangesResponse>();
    *changes->add_item_change()->mutable_item() = item;
    Last("MergeTask").client->NotifyItemChanges(std::move(changes));
  }

  std::vector<MutateItemResponse> answers_;
};

plenko::ds::Item CloudItem(const std::string& id, const std::string& title) {
  plenko::ds::Item item;
  item.set_id(id);
  item.set_title(title);
  item.set_mime_type("text/plain");
  return item;
}

// --- Conversion slots ----------------------------------------------------------------------------

TEST_F(SyncEngineMutationTest, EachItemSlotCommitsItsConvertedRequest) {
  struct Case {
    const char* name;
    std::function<void(SyncEngine*, SyncEngine::MutateItemCallback)> call;
    MutateItemRequest::Type type;
    std::vector<std::string> folder_features;
  };
  const std::vector<Case> cases = {
      {"Update",
       [](SyncEngine* e, SyncEngine::MutateItemCallback cb) { e->Update(TitleUpdate(), cb); },
       MutateItemRequest::UPDATE_ITEM, {}},
      {"UpdateTeamPlenko",
       [](SyncEngine* e, SyncEngine::MutateItemCallback cb) {
         plenko::ds::UpdateTeamPlenkoRequest r;
         r.set_id("tp");
         r.set_title("renamed");
         e->UpdateTeamPlenko(r, cb);
       },
       MutateItemRequest::UPDATE_ITEM, {}},
      {"Delete",
       [](SyncEngine* e, SyncEngine::MutateItemCallback cb) {
         plenko::ds::DeleteItemRequest r;
         r.set_id("c5");
         r.set_stable_id(5);
         e->Delete(r, cb);
       },
       MutateItemRequest::DELETE_ITEM, {}},
      {"DeleteTeamPlenko",
       [](SyncEngine* e, SyncEngine::MutateItemCallback cb) {
         plenko::ds::DeleteTeamPlenkoRequest r;
         r.set_id("tp");
         e->DeleteTeamPlenko(r, cb);
       },
       MutateItemRequest::DELETE_ITEM, {}},
      {"CreateTeamPlenko",
       [](SyncEngine* e, SyncEngine::MutateItemCallback cb) {
         plenko::ds::CreateTeamPlenkoRequest r;
         r.set_title("team");
         e->CreateTeamPlenko(r, cb);
       },
       MutateItemRequest::CREATE_ITEM, {}},
      {"CreateMachineRoot",
       [](SyncEngine* e, SyncEngine::MutateItemCallback cb) {
         plenko::ds::CreateMachineRootRequest r;
         r.set_title("laptop");
         e->CreateMachineRoot(r, cb);
       },
       MutateItemRequest::CREATE_ITEM, {"machineRoot"}},
      {"CreateExternalMediaRoot",
       [](SyncEngine* e, SyncEngine::MutateItemCallback cb) {
         plenko::ds::CreateMachineRootRequest r;
         r.set_title("usb stick");
         e->CreateExternalMediaRoot(r, cb);
       },
       MutateItemRequest::CREATE_ITEM, {"machineRoot", "externalMedia"}},
      {"CreateArbitrarySyncFolder",
       [](SyncEngine* e, SyncEngine::MutateItemCallback cb) {
         plenko::ds::CreateArbitrarySyncFolderRequest r;
         r.set_title("docs");
         r.set_machine_root_id("root");
         e->CreateArbitrarySyncFolder(r, cb);
       },
       MutateItemRequest::CREATE_ITEM, {"arbitrarySyncFolder"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = Count("CommitTask");
    c.call(engine_.get(), Answer());
    executor_.RunUntilIdle();
    ASSERT_EQ(Count("CommitTask"), before + 1);
    const MutateItemRequest& committed = *Last("CommitTask").mutate_request;
    EXPECT_EQ(committed.type(), c.type);
    EXPECT_THAT(std::vector<std::string>(committed.folder_features().begin(),
                                         committed.folder_features().end()),
                ::testing::ElementsAreArray(c.folder_features));
  }
  EXPECT_THAT(answers_, IsEmpty());
}

TEST_F(SyncEngineMutationTest, FailedConversionOrValidationIsAnsweredWithoutATask) {
  plenko::ds::UpdateItemRequest mixed_parents = TitleUpdate();
  mixed_parents.add_parent("p");
  mixed_parents.add_parent_stable_id(3);
  engine_->Update(mixed_parents, Answer());

  plenko::ds::UpdateItemRequest set_and_removed = TitleUpdate();
  plenko::ds::LocalOnlyProperty* property = set_and_removed.add_property_to_set();
  property->set_key("delay-upload");
  property->set_bool_value(true);
  set_and_removed.add_property_to_remove("delay-upload");
  engine_->Update(set_and_removed, Answer());
  executor_.RunUntilIdle();

  ASSERT_THAT(AnswerStatuses(),
              ElementsAre(plenko::ds::INVALID_ARGUMENT, plenko::ds::OPERATION_VALIDATION_ERROR));
  EXPECT_FALSE(answers_[0].has_error_message());
  EXPECT_FALSE(answers_[1].error_message().empty());
  EXPECT_EQ(factory_.created().size(), 0u);
}

// --- Create --------------------------------------------------------------------------------------

TEST_F(SyncEngineMutationTest, CreateRefusesParentsAndTargetsNamedWrongly) {
  struct Case {
    const char* name;
    std::string mime_type;
    std::vector<std::string> parents;
    std::vector<int64_t> parent_stable_ids;
    bool target;
    Status status;
  };
  const std::string shortcut = kShortcutMimeType;
  const std::vector<Case> cases = {
      {"parents named both ways", "text/plain", {"p"}, {3}, false, plenko::ds::INVALID_ARGUMENT},
      {"file with a target", "text/plain", {"p"}, {}, true, plenko::ds::INVALID_ARGUMENT},
      {"shortcut without target, two parents (target test first)", shortcut, {"p", "q"}, {},
       false, plenko::ds::INVALID_SHORTCUT_TARGET},
      {"shortcut with two parent ids", shortcut, {"p", "q"}, {}, true,
       plenko::ds::MULTIPARENTING_NOT_ALLOWED},
      {"shortcut with two parent stable ids", shortcut, {}, {3, 4}, true,
       plenko::ds::MULTIPARENTING_NOT_ALLOWED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answers_.clear();
    plenko::ds::CreateItemRequest request;
    request.set_mime_type(c.mime_type);
    request.set_title("t");
    for (const std::string& parent : c.parents) request.add_parent(parent);
    for (int64_t parent : c.parent_stable_ids) request.add_parent_stable_id(parent);
    if (c.target) request.set_shortcut_target_id("target");
    engine_->Create(request, Answer());
    executor_.RunUntilIdle();
    ASSERT_THAT(AnswerStatuses(), ElementsAre(c.status));
    EXPECT_EQ(answers_[0].ShortDebugString(), absl::StrCat("status: ", Status_Name(c.status)));
  }
  EXPECT_EQ(factory_.created().size(), 0u);
}

TEST_F(SyncEngineMutationTest, CreateOfANewItemIsCommitted) {
  plenko::ds::CreateItemRequest request;
  request.set_mime_type(kShortcutMimeType);
  request.set_title("link");
  request.add_parent("p");
  request.set_shortcut_target_id("target");
  engine_->Create(request, Answer());
  executor_.RunUntilIdle();

  ASSERT_EQ(Count("CommitTask"), 1u);
  const MutateItemRequest& committed = *Last("CommitTask").mutate_request;
  EXPECT_EQ(committed.type(), MutateItemRequest::CREATE_ITEM);
  EXPECT_EQ(committed.shortcut_target_id(), "target");
  Complete("CommitTask", ResultWithItem(CloudItem("local-9", "link")));
  EXPECT_THAT(AnswerStatuses(), ElementsAre(plenko::ds::SUCCESS));
}

// --- The commit road -----------------------------------------------------------------------------

TEST_F(SyncEngineMutationTest, CommitGetsTheOptionsAndTheEngineContext) {
  options::InitializeOptions options;
  options.set_create_trash_collapse_threshold_msec(1500);
  options.set_enable_file_dance(true);
  SetOptions(options);
  engine_->Update(TitleUpdate(), Answer());
  executor_.RunUntilIdle();

  CreatedTask& commit = Last("CommitTask");
  EXPECT_EQ(commit.commit_options.merge_options.create_trash_collapse_threshold,
            absl::Milliseconds(1500));
  EXPECT_FALSE(commit.commit_options.keep_unchanged_local_title);
  EXPECT_FALSE(commit.commit_options.from_revert_flow);
  EXPECT_EQ(commit.client, &client_);
  EXPECT_EQ(commit.mutate_request->title(), "new title");
  // With save dances recognised, the file-dance manager takes part in the commit.
  EXPECT_NE(commit.commit_flow_delegate, nullptr);

  options.set_enable_file_dance(false);
  SetOptions(options);
  engine_->Update(TitleUpdate(), Answer());
  executor_.RunUntilIdle();
  EXPECT_EQ(Last("CommitTask").commit_flow_delegate, nullptr);
}

TEST_F(SyncEngineMutationTest, CommitIsAnsweredThenPushedUnlessOnlyLocalPropertiesChanged) {
  struct Case {
    const char* name;
    bool title_change;
    bool property_change;
    size_t pushes;
  };
  const std::vector<Case> cases = {
      {"title", true, false, 1},
      {"local property only", false, true, 0},
      {"local property and title", true, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answers_.clear();
    const size_t pushes_before = Count("PushTask");
    plenko::ds::UpdateItemRequest request;
    request.set_stable_id(5);
    if (c.title_change) request.set_title("new title");
    if (c.property_change) {
      plenko::ds::LocalOnlyProperty* property = request.add_property_to_set();
      property->set_key("delay-upload");
      property->set_bool_value(true);
    }
    engine_->Update(request, Answer());
    executor_.RunUntilIdle();
    // Nothing is answered before the local commit.
    EXPECT_THAT(answers_, IsEmpty());
    Complete("CommitTask", ResultWithItem(CloudItem("c5", "new title")));
    EXPECT_THAT(AnswerStatuses(), ElementsAre(plenko::ds::SUCCESS));
    executor_.AdvanceTime(absl::Seconds(1));
    EXPECT_EQ(Count("PushTask") - pushes_before, c.pushes);
    if (c.pushes > 0) {
      Complete("PushTask", plenko::ds::SUCCESS);
      Complete("MergeTask", plenko::ds::SUCCESS);
    }
  }
}

TEST_F(SyncEngineMutationTest, ReplyItemGetsDerivedFieldsAndUrlsOnlyOnceKnownToTheCloud) {
  for (const std::string id : {"c5", "local-5"}) {
    SCOPED_TRACE(id);
    answers_.clear();
    engine_->Update(TitleUpdate(), Answer());
    executor_.RunUntilIdle();
    plenko::ds::Item item = CloudItem(id, "new title");
    item.set_has_thumbnail(true);
    Complete("CommitTask", ResultWithItem(item));
    ASSERT_EQ(answers_.size(), 1u);
    const plenko::ds::Item& answered = answers_[0].item();
    EXPECT_TRUE(answered.has_downloadable());
    EXPECT_TRUE(answered.downloadable());
    const bool in_cloud = id == "c5";
    EXPECT_EQ(answered.has_open_url(), in_cloud);
    EXPECT_EQ(answered.has_thumbnail_url(), in_cloud);
    EXPECT_EQ(answered.has_download_url(), in_cloud);
    if (in_cloud) {
      EXPECT_THAT(answered.open_url(), ::testing::HasSubstr("c5"));
    }
  }
}

TEST_F(SyncEngineMutationTest, FailedCommitIsAnsweredWithItsStatusOrRunServerFirst) {
  struct Case {
    const char* name;
    Status commit_status;
    bool allow_pessimistic_task;
    // Empty when the commit's failure is answered.
    size_t pessimistic_tasks;
  };
  const std::vector<Case> cases = {
      {"unavailable resource, server first allowed", plenko::ds::UNAVAILABLE_RESOURCE, true, 1},
      {"unavailable resource, server first refused", plenko::ds::UNAVAILABLE_RESOURCE, false, 0},
      {"other failure", plenko::ds::QUOTA_EXCEEDED, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answers_.clear();
    options::InitializeOptions options;
    options.set_allow_pessimistic_task(c.allow_pessimistic_task);
    SetOptions(options);
    const size_t before = Count("PessimisticTask");
    engine_->Update(TitleUpdate(), Answer());
    executor_.RunUntilIdle();
    Complete("CommitTask", c.commit_status);
    ASSERT_EQ(Count("PessimisticTask") - before, c.pessimistic_tasks);
    if (c.pessimistic_tasks == 0) {
      ASSERT_THAT(AnswerStatuses(), ElementsAre(c.commit_status));
      EXPECT_FALSE(answers_[0].has_item());
      continue;
    }
    EXPECT_THAT(answers_, IsEmpty());
    EXPECT_EQ(Last("PessimisticTask").mutate_request->title(), "new title");
    Complete("PessimisticTask", plenko::ds::PERMISSION_DENIED);
    EXPECT_THAT(AnswerStatuses(), ElementsAre(plenko::ds::PERMISSION_DENIED));
  }
}

TEST_F(SyncEngineMutationTest, SuccessWithoutReplyIsReportedAndAnsweredAsAnEngineError) {
  engine_->Update(TitleUpdate(), Answer());
  executor_.RunUntilIdle();
  Complete("CommitTask", plenko::ds::SUCCESS);

  engine_->RunPessimisticTask(RestrictionChange(5, "c5"), Answer());
  executor_.RunUntilIdle();
  Complete("PessimisticTask", plenko::ds::SUCCESS);

  EXPECT_THAT(AnswerStatuses(),
              ElementsAre(plenko::ds::SYNC_ENGINE_ERROR, plenko::ds::SYNC_ENGINE_ERROR));
  EXPECT_THAT(metrics_.failed_checks, ElementsAre(kCommitReplyCheck, kPessimisticReplyCheck));
  EXPECT_EQ(Count("MergeTask"), 0u);
  EXPECT_EQ(Count("PushTask"), 0u);
}

// --- Server first ----------------------------------------------------------------------------

TEST_F(SyncEngineMutationTest, RestrictionChangeFindsTheCloudIdOrIsRefused) {
  Put(testing_support::MakeItem("c5", 5, "file"));
  Put(testing_support::MakeItem("local-6", 6, "new file"));
  struct Case {
    const char* name;
    MutateItemRequest request;
    // Empty when refused.
    std::string sent_id;
  };
  const std::vector<Case> cases = {
      {"id given: no lookup", RestrictionChange(77, "given"), "given"},
      {"stable id with cloud id", RestrictionChange(5, ""), "c5"},
      {"stable id of an item unknown to the cloud", RestrictionChange(6, ""), ""},
      {"stable id unknown to the store", RestrictionChange(404, ""), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answers_.clear();
    const size_t before = Count("PessimisticTask");
    engine_->ProcessMutateRequest(c.request, Answer());
    executor_.RunUntilIdle();
    EXPECT_EQ(Count("CommitTask"), 0u);
    if (c.sent_id.empty()) {
      EXPECT_EQ(Count("PessimisticTask"), before);
      ASSERT_THAT(AnswerStatuses(), ElementsAre(plenko::ds::ITEM_ID_LOOKUP_ERROR));
      EXPECT_EQ(answers_[0].error_message(), "Unable to find cloud ID for requested stable ID.");
      continue;
    }
    ASSERT_EQ(Count("PessimisticTask"), before + 1);
    CreatedTask& task = Last("PessimisticTask");
    EXPECT_EQ(task.mutate_request->id(), c.sent_id);
    EXPECT_EQ(task.cloud_store, engine_->task_context()->cloud_store);
    EXPECT_THAT(answers_, IsEmpty());
    Complete("PessimisticTask", plenko::ds::PERMISSION_DENIED);
  }
}

TEST_F(SyncEngineMutationTest, ServerFirstIsAnsweredAfterTheMergeWithTheMergedItem) {
  struct Case {
    const char* name;
    bool merge_notifies;
    Status merge_status;
    std::string answered_title;
  };
  const std::vector<Case> cases = {
      {"merge notifies the item", true, plenko::ds::SUCCESS, "merged"},
      {"merge notifies nothing", false, plenko::ds::SUCCESS, "cloud"},
      {"merge fails", false, plenko::ds::DISK_FULL, "cloud"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answers_.clear();
    client_.item_changes.clear();
    engine_->ProcessMutateRequest(RestrictionChange(5, "c5"), Answer());
    executor_.RunUntilIdle();
    Complete("PessimisticTask", CloudAnswer(CloudItem("c5", "cloud")));

    CreatedTask& merge = Last("MergeTask");
    ASSERT_TRUE(merge.state->running);
    ASSERT_EQ(merge.merge_input->item_changes.size(), 1u);
    EXPECT_EQ(merge.merge_input->item_changes[0]->item().title(), "cloud");
    EXPECT_NE(merge.client, &client_);
    EXPECT_THAT(answers_, IsEmpty());
    if (c.merge_notifies) {
      NotifyFromMerge(CloudItem("c5", "merged"));
      // The facade still hears of the merged item.
      EXPECT_EQ(client_.item_changes.size(), 1u);
    }
    Complete("MergeTask", c.merge_status);

    ASSERT_THAT(AnswerStatuses(), ElementsAre(c.merge_status));
    EXPECT_EQ(answers_[0].item().title(), c.answered_title);
    // Only the merged copy gets its derived fields; the cloud's is answered as it came.
    EXPECT_EQ(answers_[0].item().has_downloadable(), c.merge_notifies);
    EXPECT_EQ(answers_[0].item().has_open_url(), c.merge_notifies);
  }
}

TEST_F(SyncEngineMutationTest, ServerFirstRetriesOnceThenAnswersTheFailure) {
  engine_->ProcessMutateRequest(RestrictionChange(5, "c5"), Answer());
  executor_.RunUntilIdle();
  Complete("PessimisticTask", plenko::ds::TEMPORARILY_UNAVAILABLE);
  EXPECT_THAT(answers_, IsEmpty());
  executor_.AdvanceTime(absl::Hours(2));
  ASSERT_EQ(Count("PessimisticTask"), 2u);
  Complete("PessimisticTask", plenko::ds::TEMPORARILY_UNAVAILABLE);
  executor_.AdvanceTime(absl::Hours(2));

  EXPECT_EQ(Count("PessimisticTask"), 2u);
  ASSERT_THAT(AnswerStatuses(), ElementsAre(plenko::ds::TEMPORARILY_UNAVAILABLE));
  EXPECT_EQ(answers_[0].ShortDebugString(), "status: TEMPORARILY_UNAVAILABLE");
  EXPECT_EQ(Count("MergeTask"), 0u);
}

TEST_F(SyncEngineMutationTest, MoreThanOneMergedItemIsReportedAndTheFirstAnswered) {
  engine_->ProcessMutateRequest(RestrictionChange(5, "c5"), Answer());
  executor_.RunUntilIdle();
  Complete("PessimisticTask", CloudAnswer(CloudItem("c5", "cloud")));
  NotifyFromMerge(CloudItem("c5", "first"));
  NotifyFromMerge(CloudItem("c5", "second"));
  Complete("MergeTask", plenko::ds::SUCCESS);

  ASSERT_THAT(AnswerStatuses(), ElementsAre(plenko::ds::SUCCESS));
  EXPECT_EQ(answers_[0].item().title(), "first");
  EXPECT_THAT(metrics_.failed_checks, ElementsAre(kOneCapturedItemCheck));
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
