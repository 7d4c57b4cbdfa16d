// Workspace listing and lookup by id under each strategy.

#include <memory>
#include <string>
#include <vector>

#include "client/common/ombrel/ombrel_fixture_for_test.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

using plenko::ds::Status;
using plenko::ds::Workspace;
using plenko::ds::WorkspaceFindByIdsRequest;
using plenko::ds::WorkspaceFindByIdsResponse;
using plenko::ds::WorkspaceQueryRequest;
using plenko::ds::WorkspaceQueryResponse;
using testing_support::OmbrelImplTest;

Workspace NamedWorkspace(const std::string& id, int64_t stable_id) {
  Workspace workspace;
  workspace.set_id(id);
  workspace.set_stable_id(stable_id);
  workspace.set_title("title of " + id);
  return workspace;
}

class OmbrelWorkspacesTest : public OmbrelImplTest {
 protected:
  void SetUp() override {
    OmbrelImplTest::SetUp();
    RunTasksConcurrently();
  }

  std::unique_ptr<WorkspaceQueryResponse> List(plenko::ds::WorkspaceQueryStrategy strategy) {
    WorkspaceQueryRequest request;
    request.set_cache_checking_strategy(strategy);
    ombrel_->ListWorkspaces(
        request, [this](std::unique_ptr<WorkspaceQueryResponse> r) { listed_ = std::move(r); });
    executor_.RunUntilIdle();
    return std::move(listed_);
  }

  void Find(const WorkspaceFindByIdsRequest& request) {
    found_.reset();
    ombrel_->ListWorkspacesByIds(
        request, [this](std::unique_ptr<WorkspaceFindByIdsResponse> r) { found_ = std::move(r); });
    executor_.RunUntilIdle();
  }

  void CloudFinds(const std::vector<Workspace>& workspaces) {
    cloud_->list_workspaces_by_ids.Push([workspaces](const WorkspaceFindByIdsRequest&) {
      auto answer = std::make_unique<WorkspaceFindByIdsResponse>();
      answer->set_status(plenko::ds::SUCCESS);
      for (const Workspace& workspace : workspaces) {
        (*answer->mutable_workspace())[workspace.id()] = workspace;
      }
      return answer;
    });
  }

  std::unique_ptr<WorkspaceQueryResponse> listed_;
  std::unique_ptr<WorkspaceFindByIdsResponse> found_;
};

TEST_F(OmbrelWorkspacesTest, OperationsBeforeInitializeAnswerAtOnce) {
  Create();
  std::unique_ptr<WorkspaceQueryResponse> listed = List(plenko::ds::CACHE_ONLY);
  ASSERT_NE(listed, nullptr);
  EXPECT_EQ(listed->status(), plenko::ds::PRECONDITION_FAILED);
  Find(WorkspaceFindByIdsRequest());
  ASSERT_NE(found_, nullptr);
  EXPECT_EQ(found_->status(), plenko::ds::PRECONDITION_FAILED);
}

TEST_F(OmbrelWorkspacesTest, CacheOnlyNeverAsksTheServiceNorTheEngine) {
  InitializeFully();
  ASSERT_EQ(params_.local_store->PersistWorkspace(NamedWorkspace("w1", 51)), plenko::ds::SUCCESS);
  const size_t cloud_calls = cloud_->call_log().size();
  std::unique_ptr<WorkspaceQueryResponse> listed = List(plenko::ds::CACHE_ONLY);
  ASSERT_NE(listed, nullptr);
  EXPECT_TRUE(listed->status() == plenko::ds::SUCCESS ||
              listed->status() == plenko::ds::PARTIAL_RESULTS);
  ASSERT_EQ(listed->workspace_size(), 1);
  EXPECT_EQ(listed->workspace(0).id(), "w1");
  WorkspaceFindByIdsRequest request;
  request.add_id("w1");
  request.set_cache_checking_strategy(plenko::ds::CACHE_ONLY);
  Find(request);
  ASSERT_NE(found_, nullptr);
  EXPECT_EQ(found_->status(), plenko::ds::SUCCESS);
  EXPECT_EQ(cloud_->call_log().size(), cloud_calls);
  EXPECT_EQ(RunningMerge(), nullptr);
}

// The service's listing replaces the stored workspaces; a failure falls back to the store only
// when the request asks for it.
TEST_F(OmbrelWorkspacesTest, ServiceListingIsStoredAndFailuresFallBackOnlyWhenAsked) {
  InitializeFully();
  cloud_->list_workspaces.Push([](const WorkspaceQueryRequest&) {
    auto answer = std::make_unique<WorkspaceQueryResponse>();
    answer->set_status(plenko::ds::SUCCESS);
    *answer->add_workspace() = NamedWorkspace("w1", 0);
    return answer;
  });
  WorkspaceQueryRequest request;
  ombrel_->ListWorkspaces(
      request, [this](std::unique_ptr<WorkspaceQueryResponse> r) { listed_ = std::move(r); });
  executor_.RunUntilIdle();
  ASSERT_NE(RunningMerge(), nullptr);
  EXPECT_TRUE(RunningMerge()->merge_input->workspaces_fetched);
  PlayMerge({}, {NamedWorkspace("w1", 51)}, plenko::ds::TEMPORARILY_UNAVAILABLE);
  ASSERT_NE(listed_, nullptr);
  // Storing failed, but the service's listing stands.
  EXPECT_EQ(listed_->status(), plenko::ds::SUCCESS);
  EXPECT_FALSE(listed_->has_error_message());
  ASSERT_EQ(listed_->workspace_size(), 1);

  for (auto strategy : {plenko::ds::CLOUD_ONLY, plenko::ds::FALLBACK_TO_CACHE}) {
    cloud_->list_workspaces.PushStatus(plenko::ds::TEMPORARILY_UNAVAILABLE);
    std::unique_ptr<WorkspaceQueryResponse> listed = List(strategy);
    ASSERT_NE(listed, nullptr);
    if (strategy == plenko::ds::CLOUD_ONLY) {
      EXPECT_EQ(listed->status(), plenko::ds::TEMPORARILY_UNAVAILABLE);
    } else {
      EXPECT_NE(listed->status(), plenko::ds::TEMPORARILY_UNAVAILABLE);
    }
  }
}

// Found by cloud id: keyed by cloud id, merged into the stored workspaces.
TEST_F(OmbrelWorkspacesTest, WorkspacesFoundByIdAreMergedAndKeyedById) {
  InitializeFully();
  CloudFinds({NamedWorkspace("w1", 0)});
  WorkspaceFindByIdsRequest request;
  request.add_id("w1");
  Find(request);
  ASSERT_NE(RunningMerge(), nullptr);
  EXPECT_FALSE(RunningMerge()->merge_input->workspaces_fetched);
  PlayMerge({}, {NamedWorkspace("w1", 51)}, plenko::ds::SUCCESS);
  ASSERT_NE(found_, nullptr);
  EXPECT_EQ(found_->status(), plenko::ds::SUCCESS);
  EXPECT_EQ(found_->workspace().count("w1"), 1u);
  EXPECT_TRUE(found_->workspace_by_stable_id().empty());
}

// Found by stable id: the stable ids are mapped to cloud ids first, and the answer is keyed by
// stable id. Cloud ids given as well are left out, as the log says.
TEST_F(OmbrelWorkspacesTest, WorkspacesFoundByStableIdAreKeyedByStableId) {
  InitializeFully();
  plenko::ds::Item mapped;
  mapped.set_id("w1");
  mapped.set_stable_id(51);
  mapped.set_title("w1");
  Put(mapped);
  CloudFinds({NamedWorkspace("w1", 0)});
  WorkspaceFindByIdsRequest request;
  request.add_stable_id(51);
  request.add_id("ignored");
  Find(request);
  std::vector<WorkspaceFindByIdsRequest> asked = cloud_->list_workspaces_by_ids.requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(std::vector<std::string>(asked[0].id().begin(), asked[0].id().end()),
            std::vector<std::string>{"w1"});
  EXPECT_EQ(asked[0].stable_id_size(), 0);
  PlayMerge({}, {NamedWorkspace("w1", 51)}, plenko::ds::SUCCESS);
  ASSERT_NE(found_, nullptr);
  EXPECT_EQ(found_->status(), plenko::ds::SUCCESS);
  EXPECT_EQ(found_->workspace_by_stable_id().count(51), 1u);
  EXPECT_TRUE(found_->workspace().empty());
}

// A stable id whose item the service does not know yet is never sent to it.
TEST_F(OmbrelWorkspacesTest, StableIdsWithoutACloudIdAreNotSent) {
  InitializeFully();
  plenko::ds::Item local;
  local.set_id("local-52");
  local.set_stable_id(52);
  local.set_title("local");
  Put(local);
  WorkspaceFindByIdsRequest request;
  request.add_stable_id(52);
  Find(request);
  std::vector<WorkspaceFindByIdsRequest> asked = cloud_->list_workspaces_by_ids.requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].id_size(), 0);
}

TEST_F(OmbrelWorkspacesTest, FailedByIdLookupFallsBackToTheStoreWhenAsked) {
  InitializeFully();
  cloud_->list_workspaces_by_ids.PushStatus(plenko::ds::TEMPORARILY_UNAVAILABLE);
  WorkspaceFindByIdsRequest request;
  request.add_id("w1");
  request.set_cache_checking_strategy(plenko::ds::FALLBACK_TO_CACHE);
  Find(request);
  ASSERT_NE(found_, nullptr);
  EXPECT_EQ(found_->status(), plenko::ds::SUCCESS);
  cloud_->list_workspaces_by_ids.PushStatus(plenko::ds::TEMPORARILY_UNAVAILABLE);
  request.clear_cache_checking_strategy();
  Find(request);
  ASSERT_NE(found_, nullptr);
  EXPECT_EQ(found_->status(), plenko::ds::TEMPORARILY_UNAVAILABLE);
}

}  // namespace
}  // namespace ombrel
