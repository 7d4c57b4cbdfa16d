// Workspace mutations through the engine: cloud first, merged, then answered.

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

using plenko::ds::MutateWorkspaceResponse;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class SyncEngineWorkspaceTest : public SyncEngineTest {
 protected:
  SyncEngine::MutateWorkspaceCallback Answer() {
    return [this](const MutateWorkspaceResponse& response) { answers_.push_back(response); };
  }

  // The cloud answers the next workspace mutation with SUCCESS and a workspace "w1" titled `title`.
  void CloudAnswersWorkspace(const std::string& title) {
    cloud_.mutate_workspace.Push([title](const MutateWorkspaceRequest&) {
      MutateWorkspaceResponse response;
      response.set_status(plenko::ds::SUCCESS);
      response.mutable_workspace()->set_id("w1");
      response.mutable_workspace()->set_stable_id(70);
      response.mutable_workspace()->set_title(title);
      return response;
    });
  }

  // Reports the workspace "w1" titled `title` through the client of the running merge task.
  void NotifyFromMerge(const std::string& title) {
    std::vector<std::unique_ptr<plenko::ds::WorkspaceChange>> changes;
    changes.push_back(std::make_unique<plenko::ds::WorkspaceChange>());
    changes.back()->mutable_workspace()->set_id("w1");
    changes.back()->mutable_workspace()->set_title(title);
    Last("MergeTask").client->NotifyWorkspaceChanges(std::move(changes));
  }

  static plenko::ds::CreateWorkspaceRequest CreateRequest() {
    plenko::ds::CreateWorkspaceRequest request;
    request.set_title("project");
    return request;
  }

  std::vector<MutateWorkspaceResponse> answers_;
};

TEST_F(SyncEngineWorkspaceTest, CreateIsAnsweredWithTheWorkspaceAsMerged) {
  struct Case {
    const char* name;
    bool merge_notifies;
    Status merge_status;
    Status answered_status;
    std::string answered_title;
  };
  const std::vector<Case> cases = {
      {"merge reports the workspace", true, plenko::ds::SUCCESS, plenko::ds::SUCCESS, "merged"},
      {"merge reports nothing", false, plenko::ds::SUCCESS, plenko::ds::SUCCESS, "cloud"},
      {"merge fails", true, plenko::ds::DISK_FULL, plenko::ds::DISK_FULL, "cloud"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answers_.clear();
    CloudAnswersWorkspace("cloud");
    engine_->CreateWorkspace(CreateRequest(), Answer());
    executor_.RunUntilIdle();

    CreatedTask& merge = Last("MergeTask");
    ASSERT_EQ(merge.merge_input->workspace_changes.size(), 1u);
    const plenko::ds::WorkspaceChange& change = *merge.merge_input->workspace_changes[0];
    EXPECT_EQ(change.workspace_id(), "w1");
    EXPECT_EQ(change.workspace_stable_id(), 70);
    EXPECT_EQ(change.workspace().title(), "cloud");
    EXPECT_NE(merge.client, &client_);
    EXPECT_THAT(answers_, IsEmpty());
    if (c.merge_notifies) NotifyFromMerge("merged");
    Complete("MergeTask", c.merge_status);

    ASSERT_EQ(answers_.size(), 1u);
    EXPECT_EQ(answers_[0].status(), c.answered_status);
    EXPECT_EQ(answers_[0].workspace().title(), c.answered_title);
  }
  // A create is never looked up: the cloud got the request as converted.
  EXPECT_EQ(cloud_.mutate_workspace.requests()[0].type(), MutateWorkspaceRequest::CREATE_WORKSPACE);
}

TEST_F(SyncEngineWorkspaceTest, UpdateAndDeleteByStableIdAreSentWithTheCloudIdOrRefused) {
  Put(testing_support::MakeItem("w-cloud", 70, "workspace"));
  Put(testing_support::MakeItem("local-71", 71, "new workspace"));
  struct Case {
    const char* name;
    std::function<void(SyncEngine*, SyncEngine::MutateWorkspaceCallback)> call;
    // Empty when refused.
    std::string sent_id;
  };
  auto update = [](int64_t stable_id) {
    return [stable_id](SyncEngine* engine, SyncEngine::MutateWorkspaceCallback callback) {
      plenko::ds::UpdateWorkspaceRequest request;
      request.set_stable_id(stable_id);
      request.set_title("renamed");
      engine->UpdateWorkspace(request, callback);
    };
  };
  auto remove = [](int64_t stable_id) {
    return [stable_id](SyncEngine* engine, SyncEngine::MutateWorkspaceCallback callback) {
      plenko::ds::DeleteWorkspaceRequest request;
      request.set_stable_id(stable_id);
      engine->DeleteWorkspace(request, callback);
    };
  };
  const std::vector<Case> cases = {
      {"update of a known workspace", update(70), "w-cloud"},
      {"delete of a known workspace", remove(70), "w-cloud"},
      {"delete of a workspace unknown to the cloud", remove(71), ""},
      {"update of a stable id unknown to the store", update(404), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answers_.clear();
    cloud_.mutate_workspace.ClearRequests();
    cloud_.mutate_workspace.PushStatus(plenko::ds::PERMISSION_DENIED);
    c.call(engine_.get(), Answer());
    executor_.RunUntilIdle();
    std::vector<MutateWorkspaceRequest> sent = cloud_.mutate_workspace.requests();
    ASSERT_EQ(answers_.size(), 1u);
    if (c.sent_id.empty()) {
      EXPECT_THAT(sent, IsEmpty());
      EXPECT_EQ(answers_[0].status(), plenko::ds::ITEM_ID_LOOKUP_ERROR);
      EXPECT_EQ(answers_[0].extended_status().message(),
                "Unable to find cloud ID for requested stable ID.");
      // The unused answer stays for the next case.
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id(), c.sent_id);
    // A failure of the cloud is answered unchanged, without a merge.
    EXPECT_EQ(answers_[0].status(), plenko::ds::PERMISSION_DENIED);
  }
  EXPECT_EQ(Count("MergeTask"), 0u);
}

TEST_F(SyncEngineWorkspaceTest, DeleteMergesTheDeletionAndAnswersTheCloudResponseUnchanged) {
  cloud_.mutate_workspace.Push([](const MutateWorkspaceRequest&) {
    MutateWorkspaceResponse response;
    response.set_status(plenko::ds::SUCCESS);
    response.mutable_extended_status()->set_message("gone");
    return response;
  });
  plenko::ds::DeleteWorkspaceRequest request;
  request.set_id("w1");
  request.set_stable_id(70);
  engine_->DeleteWorkspace(request, Answer());
  executor_.RunUntilIdle();

  CreatedTask& merge = Last("MergeTask");
  ASSERT_EQ(merge.merge_input->workspace_changes.size(), 1u);
  const plenko::ds::WorkspaceChange& change = *merge.merge_input->workspace_changes[0];
  EXPECT_EQ(change.ShortDebugString(), "workspace_id: \"w1\" workspace_stable_id: 70 deleted: true");
  NotifyFromMerge("ignored");
  Complete("MergeTask", plenko::ds::SUCCESS);
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(answers_[0].ShortDebugString(), "status: SUCCESS extended_status { message: \"gone\" }");
}

TEST_F(SyncEngineWorkspaceTest, InvalidRequestNeverReachesTheCloud) {
  engine_->CreateWorkspace(plenko::ds::CreateWorkspaceRequest(), Answer());
  executor_.RunUntilIdle();
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(answers_[0].status(), plenko::ds::OPERATION_VALIDATION_ERROR);
  EXPECT_FALSE(answers_[0].extended_status().message().empty());
  EXPECT_EQ(cloud_.mutate_workspace.call_count(), 0u);
}

TEST_F(SyncEngineWorkspaceTest, CallerWaitingForTheCloudAtShutdownIsAnsweredCancelled) {
  cloud_.SetAnswerMode(FakeAnswerMode::kHeld);
  engine_->CreateWorkspace(CreateRequest(), Answer());
  executor_.RunUntilIdle();
  EXPECT_THAT(answers_, IsEmpty());
  engine_->Shutdown();
  executor_.RunUntilIdle();
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(answers_[0].status(), plenko::ds::CANCELLED);
  EXPECT_EQ(Count("MergeTask"), 0u);
  cloud_.DropHeld();
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
