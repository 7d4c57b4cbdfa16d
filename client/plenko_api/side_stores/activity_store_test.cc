// Tests of the activity store: what one query sends, where it goes for each backend, and how the
// answer is read, through a scripted transport.

#include "client/plenko_api/side_stores/activity_store.h"

#include <optional>
#include <string>

#include "client/base/log_capture_for_test.h"
#include "client/common/text_proto_for_test.h"
#include "client/plenko_api/scripted_simple_transport_for_test.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

SideServiceHosts TestHosts() {
  SideServiceHosts hosts;
  hosts.production_activity = "https://prod.example";
  hosts.preproduction_activity = "https://preprod.example";
  hosts.staging_activity = "https://staging.example";
  hosts.development_activity = "https://dev.example";
  return hosts;
}

class ActivityStoreTest : public ::testing::Test {
 protected:
  // Sends `request` and answers it with `status` and `body`; returns what the callback got.
  ActivityQueryResponse Query(const ActivityQueryRequest& request, plenko::ds::Status status,
                              const std::string& body) {
    std::optional<ActivityQueryResponse> answer;
    store_.QueryPlenkoActivity(request, [&](const ActivityQueryResponse& response) {
      EXPECT_FALSE(answer.has_value()) << "answered twice";
      answer = response;
    });
    EXPECT_FALSE(answer.has_value()) << "answered before the transport did";
    transport_.Answer(status, body);
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(ActivityQueryResponse());
  }

  ActivityQueryResponse Answer(const std::string& body) {
    return Query(ParseTextProto<ActivityQueryRequest>("id: 'x'"), plenko::ds::SUCCESS, body);
  }

  ScriptedSimpleTransport transport_;
  ActivityStoreImpl store_{&transport_, PROD, TestHosts()};
};

TEST_F(ActivityStoreTest, QueryPostsTheFilterAndTheItemAsCompactJson) {
  struct Case {
    const char* request;
    const char* body;
  };
  const Case cases[] = {
      {"id: 'f1'", "{\"itemName\":\"items/f1\"}\n"},
      {"id: 'f1' recursive: true", "{\"ancestorName\":\"items/f1\"}\n"},
      {"id: 'a' times { operator: GREATER_EQUALS date_millis: 500 } "
       "included_actions: CREATE included_actions: RENAME",
       "{\"filter\":\"time >= 500 AND detail.action_detail_case:(CREATE RENAME)\","
       "\"itemName\":\"items/a\"}\n"},
      {"id: 'a' excluded_actions: DELETE excluded_actions: MOVE",
       "{\"filter\":\"-detail.action_detail_case:(DELETE MOVE)\",\"itemName\":\"items/a\"}\n"},
      {"id: 'a' recursive: true times { operator: LESS_EQUALS date_millis: -3 } "
       "times { operator: LESS_THAN date_millis: 4 } times { operator: EQUALS date_millis: 5 } "
       "times { operator: GREATER_THAN date_millis: 6 } included_actions: EDIT "
       "excluded_actions: RESTORE",
       "{\"ancestorName\":\"items/a\",\"filter\":\"time <= -3 AND time < 4 AND time = 5 AND "
       "time > 6 AND detail.action_detail_case:(EDIT) AND "
       "-detail.action_detail_case:(RESTORE)\"}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    Query(ParseTextProto<ActivityQueryRequest>(c.request), plenko::ds::SUCCESS, "{}");
    const ScriptedSimpleTransport::Request& sent = transport_.requests().back();
    EXPECT_EQ(sent.url, "https://prod.example/v2/activity:query");
    EXPECT_EQ(sent.method, kPost);
    EXPECT_EQ(sent.content_type, "application/json");
    EXPECT_EQ(sent.body, c.body);
  }
}

TEST(ActivityStoreBaseUrlTest, EachBackendHasItsEndpointAndOthersFallBackToProduction) {
  struct Case {
    BackendInstance backend;
    const char* url;
    bool logs_fallback;
  };
  const Case cases[] = {
      {PROD, "https://prod.example/v2", false},
      {CORP, "https://preprod.example", false},
      {SANDBOX_CORP, "https://staging.example", false},
      {SANDBOX_SCARY, "https://staging.example", false},
      {QA, "https://dev.example", false},
      {SCARY, "https://prod.example/v2", true},
      {LOCAL, "https://prod.example/v2", true},
      {CUSTOM, "https://prod.example/v2", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.backend);
    auto log = LogCapture::Install();
    ScriptedSimpleTransport transport;
    ActivityStoreImpl store(&transport, c.backend, TestHosts());
    EXPECT_EQ(store.base_url(), c.url);
    EXPECT_EQ(log->Count("Unhandled backend instance: " + std::to_string(c.backend) +
                         " defaulting to production endpoint."),
              c.logs_fallback ? 1 : 0);
    store.QueryPlenkoActivity(ParseTextProto<ActivityQueryRequest>("id: 'x'"),
                              [](const ActivityQueryResponse&) {});
    EXPECT_EQ(transport.requests().back().url, std::string(c.url) + "/activity:query");
  }
}

TEST_F(ActivityStoreTest, AnswerIsReadIntoActivities) {
  const ActivityQueryResponse response = Answer(R"({
    "nextPageToken": "next",
    "activities": [{
      "primaryActionDetail": {"move": {
          "addedParents": [{"plenkoItem": {"name": "items/p2", "title": "New", "mimeType": "f"}}],
          "removedParents": [{"plenkoItem": {"name": "items/p1"}}, {}]}},
      "actions": [{"detail": {"rename": {"oldTitle": "a", "newTitle": "b"}}},
                  {"timestamp": "no detail"},
                  {"detail": {"create": {"new": {}}}}],
      "actors": [{"user": {"knownUser": {"personName": "people/42", "isCurrentUser": true}}},
                 {"anonymous": {}},
                 {"user": {"deletedUser": {}}},
                 "not an object"],
      "targets": [{"plenkoItem": {"name": "items/t", "title": "T", "mimeType": "text/plain"}},
                  {"fileComment": {}}]
    }]
  })");
  EXPECT_EQ(response.ShortDebugString(), ParseTextProto<ActivityQueryResponse>(R"(
    status: SUCCESS
    next_page_token: "next"
    activities {
      primary_action { move {
        added_parents { id: "p2" title: "New" mime_type: "f" }
        removed_parents { id: "p1" }
        removed_parents {}
      } }
      actions { rename { old_title: "a" new_title: "b" } }
      actions { create {} }
      actors { user { focus_user_id: "42" is_me: true } }
      actors { anonymous {} }
      actors {}
      actors {}
      targets { id: "t" title: "T" mime_type: "text/plain" }
      targets {}
    })").ShortDebugString());
}

TEST_F(ActivityStoreTest, LenientAnswersKeepWhatCanBeRead) {
  struct Case {
    const char* body;
    const char* expected;
  };
  const Case cases[] = {
      {"[]", "status: SUCCESS"},
      {"\"text\"", "status: SUCCESS"},
      {R"({"nextPageToken": "t"})", "status: SUCCESS next_page_token: 't'"},
      {R"({"activities": 5, "nextPageToken": 7})", "status: SUCCESS"},
      // Members are visited in name order, so "restore" overrides "delete".
      {R"({"activities": [{"primaryActionDetail": {"restore": {}, "delete": {}}}]})",
       "status: SUCCESS activities { primary_action { restore {} } }"},
      {R"({"activities": [{"primaryActionDetail": {"edit": {}}}]})",
       "status: SUCCESS activities { primary_action {} }"},
      {R"({"activities": [7]})", "status: SUCCESS activities {}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(Answer(c.body).ShortDebugString(),
              ParseTextProto<ActivityQueryResponse>(c.expected).ShortDebugString());
  }
}

TEST_F(ActivityStoreTest, MalformedNamesLeaveTheIdUnsetAndAreLogged) {
  struct Case {
    const char* body;
    const char* expected;
    const char* log;
  };
  const Case cases[] = {
      {R"({"activities": [{"targets": [{"plenkoItem": {"name": "items/", "title": "x"}}]}]})",
       "status: SUCCESS activities { targets { title: 'x' } }", "Failed to parse item ID"},
      {R"({"activities": [{"targets": [{"plenkoItem": {"name": "files/a"}}]}]})",
       "status: SUCCESS activities { targets {} }", "Failed to parse item ID"},
      {R"({"activities": [{"targets": [{"plenkoItem": {"name": 12}}]}]})",
       "status: SUCCESS activities { targets {} }", "Failed to parse item ID"},
      {R"({"activities": [{"actors": [{"user": {"knownUser": {"personName": "people/",
          "isCurrentUser": false}}}]}]})",
       "status: SUCCESS activities { actors { user { is_me: false } } }",
       "Failed to parse person ID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto log = LogCapture::Install();
    EXPECT_EQ(Answer(c.body).ShortDebugString(),
              ParseTextProto<ActivityQueryResponse>(c.expected).ShortDebugString());
    EXPECT_EQ(log->Count(c.log), 1);
  }
}

TEST_F(ActivityStoreTest, FailuresReachTheCaller) {
  const ActivityQueryRequest request = ParseTextProto<ActivityQueryRequest>("id: 'x'");
  EXPECT_EQ(Query(request, plenko::ds::AUTH_ERROR, R"({"nextPageToken": "t"})")
                .ShortDebugString(),
            "status: AUTH_ERROR");
  for (const char* body : {"", "{\"activities\": [", "not json"}) {
    SCOPED_TRACE(body);
    const ActivityQueryResponse response = Query(request, plenko::ds::SUCCESS, body);
    EXPECT_EQ(response.status(), plenko::ds::PLENKO_CLOUD_STORE_ERROR);
    EXPECT_FALSE(response.error_message().empty());
    EXPECT_EQ(response.activities_size(), 0);
  }
}

TEST(ActivityStoreCreateTest, CreateUsesTheProcessWideHosts) {
  const SideServiceHosts saved = GetSideServiceHosts();
  SetSideServiceHosts(TestHosts());
  ScriptedSimpleTransport transport;
  std::unique_ptr<ActivityStore> store = ActivityStore::Create(&transport, CORP);
  store->QueryPlenkoActivity(ParseTextProto<ActivityQueryRequest>("id: 'x'"),
                             [](const ActivityQueryResponse&) {});
  SetSideServiceHosts(saved);
  EXPECT_EQ(transport.requests().at(0).url, "https://preprod.example/activity:query");
}

}  // namespace
}  // namespace ombrel
