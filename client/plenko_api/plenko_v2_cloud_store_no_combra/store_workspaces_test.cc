// The direct-JSON store's workspace operations: the listing's pages, order and state filter, the
// fetch by ids through one batch, the bodies of create and update, and refused requests.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/common/text_proto_for_test.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/store_fixture_for_test.h"
#include "client/proto/mutation.pb.h"
#include "dataservice/proto/workspace.pb.h"
#include "gtest/gtest.h"

namespace ombrel::no_combra {
namespace {

using plenko::ds::WorkspaceFindByIdsResponse;
using plenko::ds::WorkspaceQueryResponse;

class WorkspacesTest : public StoreFixture {
 protected:
  void SetUp() override {
    init_options_.set_feature_label("desk");
    MakeInitializedStore();
  }

  std::shared_ptr<std::optional<WorkspaceQueryResponse>> List(const std::string& request) {
    auto answer = std::make_shared<std::optional<WorkspaceQueryResponse>>();
    store_->ListWorkspaces(ParseTextProto<plenko::ds::WorkspaceQueryRequest>(request),
                           [answer](std::unique_ptr<WorkspaceQueryResponse> r) { *answer = *r; });
    return answer;
  }

  std::shared_ptr<std::optional<WorkspaceFindByIdsResponse>> Find(const std::string& request) {
    auto answer = std::make_shared<std::optional<WorkspaceFindByIdsResponse>>();
    store_->ListWorkspacesByIds(
        ParseTextProto<plenko::ds::WorkspaceFindByIdsRequest>(request),
        [answer](std::unique_ptr<WorkspaceFindByIdsResponse> r) { *answer = *r; });
    return answer;
  }

  std::optional<plenko::ds::MutateWorkspaceResponse> Mutate(const std::string& request) {
    std::optional<plenko::ds::MutateWorkspaceResponse> answer;
    store_->MutateWorkspace(ParseTextProto<MutateWorkspaceRequest>(request),
                            [&answer](const plenko::ds::MutateWorkspaceResponse& r) { answer = r; });
    return answer;
  }
};

TEST_F(WorkspacesTest, TheListingFollowsItsPagesAndKeepsOnlyTheAskedState) {
  auto answer = List("state: ACTIVE sort_spec { type: TITLE direction: DESCENDING } "
                     "request_descriptor { retry_count: 2 }");
  ASSERT_EQ(exchanges().size(), 1u);
  EXPECT_EQ(exchanges()[0].context.url,
            "https://api.test/plenko/v2/workspaces?retryCount=2&featureLabel=desk&"
            "orderBy=title%20desc");
  client().Respond(0, Reply(200, R"({"nextPageToken": "p2", "items": [
      {"id": "w1", "title": "One", "state": "active"},
      {"id": "w2", "title": "Two", "state": "archived"},
      {"id": "w3", "title": "Three"}]})",
                            {}, {40}));
  ASSERT_EQ(exchanges().size(), 2u);
  EXPECT_EQ(exchanges()[1].context.url,
            "https://api.test/plenko/v2/workspaces?retryCount=2&featureLabel=desk&"
            "orderBy=title%20desc&pageToken=p2");
  EXPECT_FALSE(answer->has_value());
  client().Respond(1, Reply(200, R"({"nextPageToken": 5, "items": [{"id": "w4", "state": "active"}]})"));
  ASSERT_TRUE(answer->has_value());
  EXPECT_EQ((*answer)->status(), plenko::ds::SUCCESS);
  ASSERT_EQ((*answer)->workspace_size(), 2);
  EXPECT_EQ((*answer)->workspace(0).id(), "w1");
  EXPECT_EQ((*answer)->workspace(1).id(), "w4");
}

TEST_F(WorkspacesTest, AFailedPageEndsTheListingWithWhatCameBefore) {
  auto answer = List("");
  EXPECT_EQ(exchanges()[0].context.url,
            "https://api.test/plenko/v2/workspaces?featureLabel=desk&orderBy=");
  client().Respond(0, Reply(200, R"({"nextPageToken": "p2", "items": [{"id": "w1"}]})"));
  client().Respond(1, Reply(503, "{}"));
  ASSERT_TRUE(answer->has_value());
  EXPECT_EQ((*answer)->status(), plenko::ds::PLENKO_CLOUD_STORE_ERROR);
  EXPECT_EQ((*answer)->error_message(), "Couldn't parse workspaces response.");
  EXPECT_EQ((*answer)->workspace_size(), 1);
  EXPECT_EQ(exchanges().size(), 2u);
}

TEST_F(WorkspacesTest, NamedWorkspacesComeThroughOneBatch) {
  auto none = Find("");
  ASSERT_TRUE(none->has_value());
  EXPECT_EQ((*none)->ShortDebugString(), "status: SUCCESS");
  EXPECT_TRUE(exchanges().empty());

  auto answer = Find("id: 'w1' id: 'w/2' id: 'w1' id: '..'");
  ASSERT_EQ(exchanges().size(), 1u);
  const std::string body = *client().ReadAsyncRequestBody(0, 4096);
  EXPECT_NE(body.find("GET https://api.test/plenko/v2/workspaces/w%2f2?featureLabel=desk"),
            std::string::npos)
      << body;
  EXPECT_EQ(body.find("workspaces/.."), std::string::npos);
  client().Respond(0, MultipartReply(Multipart({
                          Part(200, R"({"id": "w1", "title": "A"})", "0"),
                          Part(404, R"({"error": {"message": "gone"}})", "1"),
                          Part(200, R"({"id": "w1", "title": "B"})", "2"),
                      })));
  ASSERT_TRUE(answer->has_value());
  EXPECT_EQ((*answer)->status(), plenko::ds::INVALID_ARGUMENT);
  ASSERT_EQ((*answer)->workspace_size(), 1);
  EXPECT_EQ((*answer)->workspace().at("w1").title(), "B");
}

TEST_F(WorkspacesTest, OneNamedWorkspaceGoesAloneAndAFailureIsReported) {
  auto answer = Find("id: 'w1'");
  ASSERT_EQ(exchanges().size(), 1u);
  EXPECT_EQ(exchanges()[0].context.url, "https://api.test/plenko/v2/workspaces/w1?featureLabel=desk");
  client().Respond(0, Reply(404, R"({"error": {"message": "not here"}})"));
  ASSERT_TRUE(answer->has_value());
  EXPECT_EQ((*answer)->status(), plenko::ds::UNAVAILABLE_RESOURCE);
  EXPECT_EQ((*answer)->workspace_size(), 0);
}

TEST_F(WorkspacesTest, MutationsSendTheirMethodPathAndBody) {
  struct Case {
    const char* request;
    HttpMethod method;
    const char* url;
    std::optional<std::string> body;
  };
  const Case cases[] = {
      {"type: CREATE_WORKSPACE title: 'Plans' id: 'ignored'", kPost,
       "https://api.test/plenko/v2/workspaces?featureLabel=desk",
       "{\"title\":\"Plans\",\"type\":\"zarnok_plenko_api::Workspace\"}\n"},
      {"type: UPDATE_WORKSPACE id: 'w 1' state: ARCHIVED request_descriptor { retry_count: 1 }",
       kPut, "https://api.test/plenko/v2/workspaces/w%201?retryCount=1&featureLabel=desk",
       "{\"id\":\"w 1\",\"state\":\"archived\",\"type\":\"zarnok_plenko_api::Workspace\"}\n"},
      {"type: UPDATE_WORKSPACE id: 'w1' state: STATE_UNKNOWN", kPut,
       "https://api.test/plenko/v2/workspaces/w1?featureLabel=desk",
       "{\"id\":\"w1\",\"state\":\"state_unspecified\",\"type\":\"zarnok_plenko_api::Workspace\"}\n"},
      {"type: DELETE_WORKSPACE id: 'w1'", kDelete,
       "https://api.test/plenko/v2/workspaces/w1?featureLabel=desk", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    auto answer = Mutate(c.request);
    const size_t index = exchanges().size() - 1;
    EXPECT_EQ(exchanges()[index].context.method, c.method);
    EXPECT_EQ(exchanges()[index].context.url, c.url);
    if (c.body.has_value()) {
      EXPECT_EQ(client().ReadAsyncRequestBody(index, 7), c.body);
      EXPECT_EQ(HeaderOf(index, "Content-Type"), "application/json");
    }
  }
}

TEST_F(WorkspacesTest, MutationAnswersCarryTheWorkspaceAndTheExtendedStatus) {
  std::optional<plenko::ds::MutateWorkspaceResponse> created;
  store_->MutateWorkspace(ParseTextProto<MutateWorkspaceRequest>("type: CREATE_WORKSPACE"),
                          [&](const auto& r) { created = r; });
  client().Respond(0, Reply(200, R"({"id": "w9", "title": "New", "state": "active"})"));
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(created->status(), plenko::ds::SUCCESS);
  EXPECT_EQ(created->workspace().id(), "w9");
  EXPECT_EQ(created->extended_status().status(), plenko::ds::SUCCESS);

  std::optional<plenko::ds::MutateWorkspaceResponse> unreadable;
  store_->MutateWorkspace(ParseTextProto<MutateWorkspaceRequest>("type: UPDATE_WORKSPACE id: 'w'"),
                          [&](const auto& r) { unreadable = r; });
  client().Respond(1, Reply(403, R"({"error": {"errors": [{"reason": "userAccess"}]}})"));
  ASSERT_TRUE(unreadable.has_value());
  EXPECT_EQ(unreadable->status(), plenko::ds::PLENKO_CLOUD_STORE_ERROR);
  EXPECT_EQ(unreadable->extended_status().status(), plenko::ds::PLENKO_CLOUD_STORE_ERROR);
  EXPECT_EQ(unreadable->extended_status().http_code(), 403);

  std::optional<plenko::ds::MutateWorkspaceResponse> deleted;
  store_->MutateWorkspace(ParseTextProto<MutateWorkspaceRequest>("type: DELETE_WORKSPACE id: 'w'"),
                          [&](const auto& r) { deleted = r; });
  client().Respond(2, Reply(204, ""));
  ASSERT_TRUE(deleted.has_value());
  EXPECT_EQ(deleted->status(), plenko::ds::SUCCESS);
  EXPECT_FALSE(deleted->has_workspace());
}

TEST_F(WorkspacesTest, MutationsThatNameNoWorkspaceAreRefusedUnsent) {
  for (const char* request :
       {"type: UNSPECIFIED", "type: UPDATE_WORKSPACE title: 'x'", "type: DELETE_WORKSPACE id: '.'",
        "type: DELETE_WORKSPACE id: '..'"}) {
    SCOPED_TRACE(request);
    auto answer = Mutate(request);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->ShortDebugString(), "status: OPERATION_VALIDATION_ERROR");
  }
  EXPECT_TRUE(exchanges().empty());
}

}  // namespace
}  // namespace ombrel::no_combra
