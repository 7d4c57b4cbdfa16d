// Tests of workspace and approval lookups by id over a scripted transport: the gets sent (alone or
// in one batch, ids escaped in their paths), the map of what was found, and when a failure is told.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/plenko_api/plenko_v2_cloud_store/plenko_v2_cloud_store_impl.h"
#include "client/plenko_api/plenko_v2_cloud_store/scripted_store_fixture_for_test.h"
#include "dataservice/proto/approval.pb.h"
#include "dataservice/proto/workspace.pb.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

using LookupParts = std::vector<std::pair<int, std::string>>;

const std::pair<int, std::string> kWorkspaceMissing = {
    404, R"({"error":{"code":404,"message":"Workspace not found","errors":[{"reason":"notFound",)"
         R"("message":"Workspace not found"}]}})"};

class LookupsByIdTest : public ScriptedStoreTest {
 protected:
  // Looks up `ids` with `lookup`, scripting `parts` as one lone answer (one part) or one batch.
  // The response heard, if any.
  template <typename Response, typename Lookup>
  std::optional<Response> Run(const LookupParts& parts, const Lookup& lookup) {
    if (parts.size() == 1) Answer(parts[0].first, parts[0].second);
    if (parts.size() > 1) AnswerParts(parts);
    std::optional<Response> heard;
    lookup([&heard](std::unique_ptr<Response> response) {
      EXPECT_FALSE(heard.has_value()) << "answered twice";
      heard = *response;
    });
    RunUntil([&heard] { return heard.has_value(); });
    return heard;
  }

  template <typename Map>
  static std::vector<std::string> Keys(const Map& map) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : map) {
      EXPECT_EQ(key, value.id());
      keys.push_back(key);
    }
    std::sort(keys.begin(), keys.end());
    return keys;
  }
};

TEST_F(LookupsByIdTest, WorkspacesFoundAreMappedUnderTheirOwnIds) {
  struct Case {
    const char* name;
    std::vector<std::string> ids;
    LookupParts parts;
    plenko::ds::Status status;
    std::string error_message;
    std::vector<std::string> keys;
    // A part of the one request sent (the lone get, or the batch's body).
    std::string sent;
  };
  const std::vector<Case> cases = {
      {"one found, its id escaped in the path", {"w/1"}, {{200, R"({"id":"w/1","title":"A"})"}},
       plenko::ds::SUCCESS, "", {"w/1"}, "/workspaces/w%2F1"},
      {"one missing tells why", {"w1"}, {kWorkspaceMissing}, plenko::ds::UNAVAILABLE_RESOURCE,
       "Workspace not found", {}, "/workspaces/w1"},
      {"one unreadable tells the HTTP code", {"w1"}, {{200, "<html>"}},
       plenko::ds::PLENKO_CLOUD_STORE_ERROR, "HTTP 200", {}, "/workspaces/w1"},
      {"a missing one among several is left out", {"w1", "w2"},
       {kWorkspaceMissing, {200, R"({"id":"w2"})"}}, plenko::ds::SUCCESS, "", {"w2"}, "/workspaces/w2"},
      {"two answers of one workspace make one entry", {"w1", "alias"},
       {{200, R"({"id":"w1"})"}, {200, R"({"id":"w1","title":"B"})"}}, plenko::ds::SUCCESS, "",
       {"w1"}, "/workspaces/alias"},
      {"an answer without an id is left out", {"w1", "w2"},
       {{200, R"({"title":"no id"})"}, {200, R"({"id":"w2"})"}}, plenko::ds::SUCCESS, "", {"w2"},
       "/workspaces/w1"},
  };
  options_.set_feature_label("label");
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plenko::ds::WorkspaceFindByIdsRequest request;
    for (const std::string& id : c.ids) request.add_id(id);
    request.mutable_request_descriptor()->set_retry_count(4);
    const size_t sent_before = transport_->sent().size();
    const auto response = Run<plenko::ds::WorkspaceFindByIdsResponse>(
        c.parts, [&](auto callback) { store_->ListWorkspacesByIds(request, callback); });
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status(), c.status);
    EXPECT_EQ(response->error_message(), c.error_message);
    EXPECT_THAT(Keys(response->workspace()), ElementsAreArray(c.keys));
    ASSERT_EQ(transport_->sent().size(), sent_before + 1);
    const auto& sent = transport_->sent().back();
    const std::string wire = sent.url + sent.body;
    EXPECT_THAT(wire, HasSubstr(c.sent));
    EXPECT_THAT(wire, HasSubstr("retryCount=4"));
    EXPECT_THAT(wire, HasSubstr("featureLabel=label"));
  }
}

TEST_F(LookupsByIdTest, NoIdsAreAnsweredAtOnceWithoutTraffic) {
  Start();
  bool workspaces_heard = false;
  store_->ListWorkspacesByIds(
      plenko::ds::WorkspaceFindByIdsRequest(),
      [&](std::unique_ptr<plenko::ds::WorkspaceFindByIdsResponse> response) {
        EXPECT_EQ(response->status(), plenko::ds::SUCCESS);
        EXPECT_TRUE(response->workspace().empty());
        workspaces_heard = true;
      });
  bool approvals_heard = false;
  plenko::ds::ApprovalFindByIdsRequest approvals;
  approvals.set_item_id("f1");
  store_->ListApprovalsByIds(
      approvals, [&](std::unique_ptr<plenko::ds::ApprovalFindByIdsResponse> response) {
        EXPECT_EQ(response->status(), plenko::ds::SUCCESS);
        approvals_heard = true;
      });
  EXPECT_TRUE(workspaces_heard);
  EXPECT_TRUE(approvals_heard);
  EXPECT_TRUE(transport_->sent().empty());
}

TEST_F(LookupsByIdTest, ApprovalsAreAskedOfTheirItem) {
  Start();
  plenko::ds::ApprovalFindByIdsRequest request;
  request.set_item_id("f/1");
  request.add_approval_id("a1");
  request.add_approval_id("a?2");
  const auto response = Run<plenko::ds::ApprovalFindByIdsResponse>(
      {{200, R"({"approvalId":"a1","status":"IN_PROGRESS"})"}, {200, R"({"approvalId":"a?2"})"}},
      [&](auto callback) { store_->ListApprovalsByIds(request, callback); });
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->status(), plenko::ds::SUCCESS);
  EXPECT_THAT(Keys(response->approval()), ElementsAreArray({"a1", "a?2"}));
  const std::string& batch = transport_->sent().back().body;
  EXPECT_THAT(batch, HasSubstr("/v2internal/files/f%2F1/approvals/a1 HTTP/1.1"));
  EXPECT_THAT(batch, HasSubstr("/v2internal/files/f%2F1/approvals/a%3F2 HTTP/1.1"));

  request.clear_approval_id();
  request.add_approval_id("a3");
  const auto single = Run<plenko::ds::ApprovalFindByIdsResponse>(
      {kWorkspaceMissing}, [&](auto callback) { store_->ListApprovalsByIds(request, callback); });
  ASSERT_TRUE(single.has_value());
  EXPECT_EQ(single->status(), plenko::ds::UNAVAILABLE_RESOURCE);
  EXPECT_THAT(transport_->sent().back().url, HasSubstr("/files/f%2F1/approvals/a3"));
}

}  // namespace
}  // namespace ombrel
