// The store's workspace operations, workspace lookups by id, generated ids and revisions against
// the fake service over real HTTPS, through the program's curl client: what one operation does is
// seen by the next, as on the real service. The test thread is the curl client's delegate
// executor and runs the store's task executor too.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/base/manual_executor_for_test.h"
#include "client/plenko_api/combra_transport.h"
#include "client/plenko_api/curl_test_support_for_test.h"
#include "client/plenko_api/plenko_v2_cloud_store/plenko_v2_cloud_store_impl.h"
#include "client/proto/mutation.pb.h"
#include "dataservice/proto/query.pb.h"
#include "dataservice/proto/revision.pb.h"
#include "dataservice/proto/workspace.pb.h"
#include "fs/core/fake_credential.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/fake_plenko_service/fake_plenko_service_for_test.h"

namespace ombrel {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

class LookupsOverHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto* transport = transports_.NewTransport(zarnokapis_client::HttpTransportOptions());
    ASSERT_NE(transport, nullptr);
    store_ = std::make_shared<PlenkoV2CloudStoreImpl>(
        api_options_, std::make_unique<zarnokapis_client::HttpTransportLayerConfig>(),
        std::unique_ptr<zarnokapis_client::HttpTransport>(transport),
        std::make_shared<FakeCredential>(fake_.service().access_token()), nullptr);
    store_->Initialize(options::InitializeOptions(), {}, false, nullptr, nullptr, nullptr,
                       executor_, nullptr, [](plenko::ds::Status) {});
  }

  void TearDown() override {
    store_->Shutdown();
    executor_->RunAll();
    delegates_.RunUntilIdle();
  }

  // Runs the store's and the curl client's tasks until `heard` holds a value (30 s at most).
  template <typename T>
  void Await(const std::optional<T>& heard) {
    EXPECT_TRUE(PollUntil([&] {
      executor_->RunAll();
      delegates_.RunUntilIdle();
      return heard.has_value();
    }));
  }

  plenko::ds::MutateWorkspaceResponse Mutate(MutateWorkspaceRequest::Type type,
                                             const std::string& id, const std::string& title,
                                             std::optional<plenko::ds::Workspace::State> state) {
    MutateWorkspaceRequest request;
    request.set_type(type);
    if (!id.empty()) request.set_id(id);
    if (!title.empty()) request.set_title(title);
    if (state) request.set_state(*state);
    std::optional<plenko::ds::MutateWorkspaceResponse> heard;
    store_->MutateWorkspace(request, [&heard](const plenko::ds::MutateWorkspaceResponse& response) {
      heard = response;
    });
    Await(heard);
    return heard.value_or(plenko::ds::MutateWorkspaceResponse());
  }

  std::vector<std::string> ListTitles(plenko::ds::Workspace::State state) {
    plenko::ds::WorkspaceQueryRequest request;
    request.set_state(state);
    std::optional<plenko::ds::WorkspaceQueryResponse> heard;
    store_->ListWorkspaces(request,
                           [&heard](std::unique_ptr<plenko::ds::WorkspaceQueryResponse> response) {
                             heard = *response;
                           });
    Await(heard);
    std::vector<std::string> titles;
    if (!heard) return titles;
    EXPECT_EQ(heard->status(), plenko::ds::SUCCESS) << heard->error_message();
    for (const plenko::ds::Workspace& workspace : heard->workspace()) {
      titles.push_back(workspace.title());
    }
    return titles;
  }

  plenko::ds::WorkspaceFindByIdsResponse Find(const std::vector<std::string>& ids) {
    plenko::ds::WorkspaceFindByIdsRequest request;
    for (const std::string& id : ids) request.add_id(id);
    std::optional<plenko::ds::WorkspaceFindByIdsResponse> heard;
    store_->ListWorkspacesByIds(
        request, [&heard](std::unique_ptr<plenko::ds::WorkspaceFindByIdsResponse> response) {
          heard = *response;
        });
    Await(heard);
    return heard.value_or(plenko::ds::WorkspaceFindByIdsResponse());
  }

  testing::FakePlenkoServiceForTest fake_;
  PlenkoApiOptions api_options_ = fake_.Options();
  ManualClock clock_;
  ManualTaskExecutor delegates_{&clock_};
  FakeBandwidthThrottler throttler_;
  RecordingObserver observer_;
  CurlHttpClientFactory clients_{absl::Seconds(600), false, api_options_, &delegates_,
                                 &throttler_,        nullptr, &observer_,  nullptr,
                                 nullptr,            &clock_};
  zarnokapis_client::HttpTransportLayerConfig config_;
  CombraTransportFactory transports_{&config_, &clients_, &delegates_, [] { return true; }};
  std::shared_ptr<ManualExecutor> executor_ = std::make_shared<ManualExecutor>();
  std::shared_ptr<PlenkoV2CloudStoreImpl> store_;
};

TEST_F(LookupsOverHttpTest, AWorkspaceIsCreatedFoundArchivedAndDeleted) {
  const plenko::ds::MutateWorkspaceResponse created =
      Mutate(MutateWorkspaceRequest::CREATE_WORKSPACE, "", "Plans", std::nullopt);
  ASSERT_EQ(created.status(), plenko::ds::SUCCESS);
  const std::string id = created.workspace().id();
  ASSERT_FALSE(id.empty());
  fake_.service().PutWorkspace({"ws-other", "Other", "active"});

  // Two ids go out as one batch; the one the service lacks is left out.
  const size_t before = fake_.service().Requests().size();
  plenko::ds::WorkspaceFindByIdsResponse found = Find({id, "ws-missing"});
  ASSERT_EQ(fake_.service().Requests().size(), before + 1);
  EXPECT_EQ(fake_.service().Requests().back().method, "POST");
  EXPECT_EQ(fake_.service().Requests().back().path, "/batch/plenko/v2internal/");
  EXPECT_EQ(found.status(), plenko::ds::SUCCESS);
  ASSERT_EQ(found.workspace().count(id), 1u);
  EXPECT_EQ(found.workspace().at(id).title(), "Plans");
  EXPECT_EQ(found.workspace_size(), 1);

  EXPECT_EQ(Mutate(MutateWorkspaceRequest::UPDATE_WORKSPACE, id, "", plenko::ds::Workspace::ARCHIVED)
                .workspace()
                .state(),
            plenko::ds::Workspace::ARCHIVED);
  EXPECT_EQ(fake_.service().GetWorkspace(id)->state, "archived");
  EXPECT_THAT(ListTitles(plenko::ds::Workspace::ARCHIVED), ElementsAre("Plans"));
  EXPECT_THAT(ListTitles(plenko::ds::Workspace::STATE_UNKNOWN),
              UnorderedElementsAre("Plans", "Other"));

  EXPECT_EQ(Mutate(MutateWorkspaceRequest::DELETE_WORKSPACE, id, "", std::nullopt).status(),
            plenko::ds::SUCCESS);
  EXPECT_FALSE(fake_.service().GetWorkspace(id).has_value());
  found = Find({id});
  EXPECT_EQ(found.status(), plenko::ds::UNAVAILABLE_RESOURCE);
  EXPECT_EQ(found.workspace_size(), 0);
}

TEST_F(LookupsOverHttpTest, ListingGathersEveryPageOfTheService) {
  for (int i = 0; i < 250; ++i) {
    fake_.service().PutWorkspace({"ws-" + std::to_string(1000 + i), "W" + std::to_string(i)});
  }
  EXPECT_EQ(ListTitles(plenko::ds::Workspace::ACTIVE).size(), 250u);
}

TEST_F(LookupsOverHttpTest, IdsAndRevisionsComeFromTheService) {
  plenko::ds::GenerateIdsRequest generate;
  generate.set_limit(3);
  std::optional<std::vector<std::string>> ids;
  store_->FetchCloudIds(generate, [&ids](std::unique_ptr<plenko::ds::GenerateIdsResponse> response) {
    EXPECT_EQ(response->status(), plenko::ds::SUCCESS);
    ids.emplace(response->id().begin(), response->id().end());
  });
  Await(ids);
  ASSERT_TRUE(ids.has_value());
  EXPECT_EQ(ids->size(), 3u);

  const std::string file = fake_.SeedFile("notes.txt", "twelve bytes");
  plenko::ds::ListRevisionsRequest list;
  list.set_item_id(file);
  std::optional<plenko::ds::ListRevisionsResponse> listed;
  store_->ListRevisions(list, [&listed](const plenko::ds::ListRevisionsResponse& response) {
    listed = response;
  });
  Await(listed);
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->revision_size(), 1);
  EXPECT_EQ(listed->revision(0).file_size(), 12);

  for (const auto& [revision_id, status] :
       std::vector<std::pair<std::string, plenko::ds::Status>>{
           {listed->revision(0).id(), plenko::ds::SUCCESS},
           {"rev99", plenko::ds::UNAVAILABLE_RESOURCE}}) {
    SCOPED_TRACE(revision_id);
    plenko::ds::GetRevisionRequest get;
    get.set_item_id(file);
    get.set_revision_id(revision_id);
    std::optional<plenko::ds::GetRevisionResponse> got;
    store_->GetRevision(get, [&got](const plenko::ds::GetRevisionResponse& response) {
      got = response;
    });
    Await(got);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->status(), status) << got->error_message();
  }
}

}  // namespace
}  // namespace ombrel
