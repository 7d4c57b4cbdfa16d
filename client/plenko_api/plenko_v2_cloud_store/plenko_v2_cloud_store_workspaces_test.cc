// Tests of the store's workspace operations over a scripted transport: the listing's parameters,
// state filter and pages, the mutations' requests and answers, and silence after shutdown.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/plenko_api/plenko_v2_cloud_store/plenko_v2_cloud_store_impl.h"
#include "client/plenko_api/plenko_v2_cloud_store/scripted_store_fixture_for_test.h"
#include "client/proto/mutation.pb.h"
#include "dataservice/proto/workspace.pb.h"
#include "gmock/gmock.h"
#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"
#include "absl/strings/match.h"
#include "json/json.h"

namespace ombrel {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kThreeStates[] =
    R"({"items":[{"id":"w1","state":"active"},{"id":"w2","state":"archived"},{"id":"w3"},)"
    R"({"id":"w4","state":null}]})";

class WorkspacesTest : public ScriptedStoreTest {
 protected:
  // Lists with `request`; the response heard, if any.
  std::optional<plenko::ds::WorkspaceQueryResponse> List(
      const plenko::ds::WorkspaceQueryRequest& request) {
    std::optional<plenko::ds::WorkspaceQueryResponse> heard;
    store_->ListWorkspaces(
        request, [&heard](std::unique_ptr<plenko::ds::WorkspaceQueryResponse> response) {
          EXPECT_FALSE(heard.has_value()) << "answered twice";
          heard = *response;
        });
    RunUntil([] { return false; });
    return heard;
  }

  std::optional<plenko::ds::MutateWorkspaceResponse> Mutate(const MutateWorkspaceRequest& request) {
    std::optional<plenko::ds::MutateWorkspaceResponse> heard;
    store_->MutateWorkspace(request, [&heard](const plenko::ds::MutateWorkspaceResponse& response) {
      EXPECT_FALSE(heard.has_value()) << "answered twice";
      heard = response;
    });
    RunUntil([] { return false; });
    return heard;
  }

  static std::vector<std::string> Ids(const plenko::ds::WorkspaceQueryResponse& response) {
    std::vector<std::string> ids;
    for (const plenko::ds::Workspace& workspace : response.workspace()) ids.push_back(workspace.id());
    return ids;
  }
};

TEST_F(WorkspacesTest, ListingSortsOnTheServiceAndFiltersStateOnTheClient) {
  struct Case {
    const char* name;
    std::optional<plenko::ds::WorkspaceSortSpec::Type> sort_type;
    std::optional<plenko::ds::WorkspaceSortSpec::Direction> direction;
    plenko::ds::Workspace::State state;
    std::string order_by;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases = {
      {"no sort order sends an empty order, every state is kept", std::nullopt, std::nullopt,
       plenko::ds::Workspace::STATE_UNKNOWN, "orderBy=&", {"w1", "w2", "w3", "w4"}},
      {"newest first, archived only", plenko::ds::WorkspaceSortSpec::MODIFIED_DATE,
       plenko::ds::WorkspaceSortSpec::DESCENDING, plenko::ds::Workspace::ARCHIVED,
       "orderBy=modifiedDate%20desc", {"w2"}},
      {"by title, active only", plenko::ds::WorkspaceSortSpec::TITLE,
       plenko::ds::WorkspaceSortSpec::ASCENDING, plenko::ds::Workspace::ACTIVE, "orderBy=title&",
       {"w1"}},
      {"only a direction", std::nullopt, plenko::ds::WorkspaceSortSpec::DESCENDING,
       plenko::ds::Workspace::STATE_UNKNOWN, "orderBy=%20desc", {"w1", "w2", "w3", "w4"}},
  };
  options_.set_feature_label("label");
  Start();
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    plenko::ds::WorkspaceQueryRequest request;
    if (c.sort_type) request.mutable_sort_spec()->set_type(*c.sort_type);
    if (c.direction) request.mutable_sort_spec()->set_direction(*c.direction);
    request.set_state(c.state);
    request.mutable_request_descriptor()->set_retry_count(3);
    Answer(200, kThreeStates);
    const auto response = List(request);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status(), plenko::ds::SUCCESS);
    EXPECT_THAT(Ids(*response), ElementsAreArray(c.ids));
    EXPECT_THAT(transport_->sent().at(i).url, HasSubstr("/workspaces?"));
    const std::string query = SentQuery(i) + "&";
    EXPECT_THAT(query, HasSubstr(c.order_by));
    EXPECT_THAT(query, HasSubstr("retryCount=3"));
    EXPECT_THAT(query, HasSubstr("featureLabel=label"));
    EXPECT_THAT(query, Not(HasSubstr("maxResults")));
  }
}

TEST_F(WorkspacesTest, ListingFollowsPagesAndKeepsEarlierPagesOnFailure) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::string>> pages;
    plenko::ds::Status status;
    std::string error_message;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases = {
      {"three pages in service order",
       {{200, R"({"items":[{"id":"a"}],"nextPageToken":"t1"})"},
        {200, R"({"items":[{"id":"b"}],"nextPageToken":"t2"})"},
        {200, R"({"items":[{"id":"c"}],"nextPageToken":null})"}},
       plenko::ds::SUCCESS, "", {"a", "b", "c"}},
      {"a failing second page",
       {{200, R"({"items":[{"id":"a"}],"nextPageToken":"t1"})"},
        {500, R"({"error":{"errors":[{"reason":"backendError","message":"Backend Error"}]}})"}},
       plenko::ds::TEMPORARILY_UNAVAILABLE, "Backend Error", {"a"}},
      {"a body that is no workspace list",
       {{200, "<html>"}},
       plenko::ds::PLENKO_CLOUD_STORE_ERROR, "Couldn't parse workspaces response.", {}},
      {"a repeated page token ends the chain",
       {{200, R"({"items":[{"id":"a"}],"nextPageToken":"t1"})"},
        {200, R"({"items":[{"id":"b"}],"nextPageToken":"t2"})"},
        {200, R"({"items":[{"id":"c"}],"nextPageToken":"t1"})"}},
       plenko::ds::PLENKO_CLOUD_STORE_ERROR, "The service repeated a page token of workspaces.",
       {"a", "b", "c"}},
  };
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t sent_before = transport_->sent().size();
    for (const auto& [code, body] : c.pages) Answer(code, body);
    const auto response = List(plenko::ds::WorkspaceQueryRequest());
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status(), c.status);
    EXPECT_EQ(response->error_message(), c.error_message);
    EXPECT_THAT(Ids(*response), ElementsAreArray(c.ids));
    ASSERT_EQ(transport_->sent().size() - sent_before, c.pages.size());
    for (size_t page = 1; page < c.pages.size(); ++page) {
      EXPECT_THAT(SentQuery(sent_before + page), HasSubstr("pageToken=t" + std::to_string(page)));
    }
  }
}

Json::Value WorkspaceBodyJson(const std::string& text) {
  Json::Value value;
  if (text.empty()) return value;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, nullptr)) << text;
  return value;
}

TEST_F(WorkspacesTest, MutationsSendOneRequestAndReadTheReturnedWorkspace) {
  struct Case {
    const char* name;
    std::string request;  // text format of MutateWorkspaceRequest
    std::optional<std::pair<int, std::string>> answer;
    // Method, path and JSON body expected on the wire; no method: nothing is sent.
    std::string method;
    std::string path;
    std::string body;
    plenko::ds::Status status;
    // The HTTP outcome; none when nothing was sent.
    std::optional<plenko::ds::Status> http_status;
    std::string workspace_title;
  };
  const std::vector<Case> cases = {
      {"create with a title", R"(type: CREATE_WORKSPACE title: "Plans" id: "ignored")",
       std::pair(200, R"({"id":"w9","title":"Plans","state":"active"})"), "POST", "/v2internal/workspaces",
       R"({"title":"Plans"})", plenko::ds::SUCCESS, plenko::ds::SUCCESS, "Plans"},
      {"archive: the id escaped in the path", R"(type: UPDATE_WORKSPACE id: "w/1" state: ARCHIVED)",
       std::pair(200, R"({"id":"w/1","title":"Old"})"), "PUT", "/workspaces/w%2F1",
       R"({"id":"w/1","state":"archived"})", plenko::ds::SUCCESS, plenko::ds::SUCCESS, "Old"},
      {"an unknown state is sent as unspecified", R"(type: UPDATE_WORKSPACE id: "w1" state: STATE_UNKNOWN)",
       std::pair(200, R"({"id":"w1"})"), "PUT", "/workspaces/w1",
       R"({"id":"w1","state":"state_unspecified"})", plenko::ds::SUCCESS, plenko::ds::SUCCESS, ""},
      {"a delete reads no body", R"(type: DELETE_WORKSPACE id: "w1")",
       std::pair(204, "not json"), "DELETE", "/workspaces/w1", "", plenko::ds::SUCCESS,
       plenko::ds::SUCCESS, ""},
      {"an insert answered with no workspace", R"(type: CREATE_WORKSPACE title: "x")",
       std::pair(200, "<html>"), "POST", "/v2internal/workspaces", R"({"title":"x"})",
       plenko::ds::PLENKO_CLOUD_STORE_ERROR, plenko::ds::SUCCESS, ""},
      {"an update of a missing workspace", R"(type: UPDATE_WORKSPACE id: "gone" title: "t")",
       std::pair(404, R"({"error":{"code":404,"message":"Not found"}})"), "PUT", "/workspaces/gone",
       R"({"id":"gone","title":"t"})", plenko::ds::UNAVAILABLE_RESOURCE,
       plenko::ds::UNAVAILABLE_RESOURCE, ""},
      {"no type is refused unsent", R"(title: "x")", std::nullopt, "", "", "",
       plenko::ds::OPERATION_VALIDATION_ERROR, std::nullopt, ""},
      {"a delete without an id is refused unsent", R"(type: DELETE_WORKSPACE)", std::nullopt, "",
       "", "", plenko::ds::OPERATION_VALIDATION_ERROR, std::nullopt, ""},
  };
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MutateWorkspaceRequest request;
    google::protobuf::TextFormat::Parser parser;
    parser.AllowPartialMessage(true);
    ASSERT_TRUE(parser.ParseFromString(c.request, &request));
    const size_t sent_before = transport_->sent().size();
    if (c.answer) Answer(c.answer->first, c.answer->second);
    const auto response = Mutate(request);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status(), c.status);
    ASSERT_EQ(response->has_extended_status(), c.http_status.has_value());
    if (c.http_status) {
      EXPECT_EQ(response->extended_status().status(), *c.http_status);
    }
    EXPECT_EQ(response->workspace().title(), c.workspace_title);
    if (c.method.empty()) {
      EXPECT_EQ(transport_->sent().size(), sent_before);
      continue;
    }
    ASSERT_EQ(transport_->sent().size(), sent_before + 1);
    const auto& sent = transport_->sent().back();
    EXPECT_EQ(sent.method, c.method);
    EXPECT_TRUE(absl::EndsWith(sent.url, c.path)) << sent.url;
    EXPECT_EQ(WorkspaceBodyJson(sent.body), WorkspaceBodyJson(c.body)) << sent.body;
  }
}

TEST_F(WorkspacesTest, NothingIsAnsweredAfterShutdown) {
  Start();
  transport_->set_hold_async(true);
  int calls = 0;
  store_->ListWorkspaces(plenko::ds::WorkspaceQueryRequest(),
                         [&calls](std::unique_ptr<plenko::ds::WorkspaceQueryResponse>) { ++calls; });
  RunUntil([] { return false; });
  store_->Shutdown();
  Answer(200, R"({"items":[{"id":"a"}]})");
  transport_->CompleteHeldAttempt();
  MutateWorkspaceRequest request;
  request.set_type(MutateWorkspaceRequest::CREATE_WORKSPACE);
  store_->MutateWorkspace(request, [&calls](const plenko::ds::MutateWorkspaceResponse&) { ++calls; });
  RunUntil([] { return false; });
  EXPECT_EQ(calls, 0);
  EXPECT_LE(transport_->sent().size(), 1u);
}

}  // namespace
}  // namespace ombrel
