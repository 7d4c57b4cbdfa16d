// Tests of the search store: endpoint choice, the request body, refused requests, and how the
// answer is read, through a scripted transport.

#include "client/query_api/search_store_v1.h"

#include <optional>
#include <string>

#include "client/base/log_capture_for_test.h"
#include "client/common/text_proto_for_test.h"
#include "client/plenko_api/scripted_simple_transport_for_test.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

using plenko::ds::GetQuerySuggestionsRequest;
using plenko::ds::GetQuerySuggestionsResponse;

class RecordingLatencyDelegate : public MetricsDelegate {
 public:
  void RecordQuerySuggestionsLatency(absl::Duration latency) override {
    ++reports;
    EXPECT_GE(latency, absl::ZeroDuration());
  }
  int reports = 0;
};

SideServiceHosts TestHosts() {
  SideServiceHosts hosts;
  hosts.production_search = "https://prod.example";
  hosts.daily_search = "https://daily.example";
  hosts.staging_search = "https://staging.example";
  return hosts;
}

class SearchStoreTest : public ::testing::Test {
 protected:
  // Sends `request`; answers it with `status` and `body` when it was sent.
  GetQuerySuggestionsResponse Send(const std::string& request, plenko::ds::Status status,
                                   const std::string& body) {
    std::optional<GetQuerySuggestionsResponse> answer;
    store_.SendQuerySuggestionsRequest(
        ParseTextProto<GetQuerySuggestionsRequest>(request),
        [&](const GetQuerySuggestionsResponse& response) {
          EXPECT_FALSE(answer.has_value()) << "answered twice";
          answer = response;
        });
    if (transport_.pending_count() > 0) transport_.Answer(status, body);
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(GetQuerySuggestionsResponse());
  }

  GetQuerySuggestionsResponse Answer(const std::string& body) {
    return Send("search_application_id: 'app'", plenko::ds::SUCCESS, body);
  }

  RecordingLatencyDelegate delegate_;
  ScriptedSimpleTransport transport_;
  SearchStoreImpl store_{&transport_, &delegate_, "https://search.example/v1/query/suggest"};
};

TEST(QuerySuggestionsUrlTest, EndpointsChooseTheirHostAndCustomUrlsMustBeSafe) {
  struct Case {
    options::Endpoint endpoint;
    const char* custom;
    const char* url;
  };
  const Case cases[] = {
      {options::DEFAULT, "", "https://daily.example/v1/query/suggest"},
      {options::PROD, "", "https://prod.example/v1/query/suggest"},
      {options::DAILY, "", "https://daily.example/v1/query/suggest"},
      {options::STAGING, "", "https://staging.example/v1/query/suggest"},
      {options::CUSTOM, "https://mine.example/s?x=1", "https://mine.example/s?x=1"},
      {options::CUSTOM, "HTTPS://mine.example/s", "HTTPS://mine.example/s"},
      {options::CUSTOM, "http://127.0.0.1:8080/s", "http://127.0.0.1:8080/s"},
      {options::CUSTOM, "http://localhost/s", "http://localhost/s"},
      {options::CUSTOM, "http://[::1]:99/s", "http://[::1]:99/s"},
      {options::CUSTOM, "http://mine.example/s", ""},
      {options::CUSTOM, "http://127.0.0.1.evil.example/s", ""},
      {options::CUSTOM, "http://127.0.0.1@evil.example/s", ""},
      {options::CUSTOM, "ftp://mine.example/s", ""},
      {options::CUSTOM, "https://", ""},
      {options::CUSTOM, "", ""},
      {static_cast<options::Endpoint>(7), "https://mine.example", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.endpoint) + " " + c.custom);
    EXPECT_EQ(QuerySuggestionsUrl(c.endpoint, c.custom, TestHosts()), c.url);
  }
}

TEST(CreateSearchStoreForOptionsTest, TheOptionWinsElseTheBackendDecides) {
  struct Case {
    options::Endpoint option;
    BackendInstance backend;
    const char* url;
  };
  const Case cases[] = {
      {options::STAGING, CORP, "https://staging.example/v1/query/suggest"},
      {options::DEFAULT, CORP, "https://daily.example/v1/query/suggest"},
      {options::DEFAULT, PROD, "https://prod.example/v1/query/suggest"},
      {options::DEFAULT, CUSTOM, "https://custom.example/s"},
  };
  const SideServiceHosts saved = GetSideServiceHosts();
  SetSideServiceHosts(TestHosts());
  for (const Case& c : cases) {
    options::InitializeOptions options;
    options.set_search_endpoint(c.option);
    options.set_custom_quorin_api_url("https://custom.example/s");
    PlenkoApiOptions api_options;
    api_options.set_backend_instance(c.backend);
    ScriptedSimpleTransport transport;
    CreateSearchStoreForOptions(&transport, nullptr, api_options, options)
        ->SendQuerySuggestionsRequest(
            ParseTextProto<GetQuerySuggestionsRequest>("search_application_id: 'a'"),
            [](const GetQuerySuggestionsResponse&) {});
    EXPECT_EQ(transport.requests().at(0).url, c.url) << c.option << " " << c.backend;
  }
  SetSideServiceHosts(saved);
}

TEST_F(SearchStoreTest, BodyLeavesAbsentMembersOut) {
  struct Case {
    const char* request;
    const char* body;
  };
  const Case cases[] = {
      {"search_application_id: 'app'",
       "{\"query\":\"\",\"requestOptions\":{\"searchApplicationId\":\"app\"}}\n"},
      {"query: 'budget' request_id: 'r1' search_application_id: 'app' time_zone: 'Europe/Oslo'",
       "{\"query\":\"budget\",\"requestOptions\":{\"firstPartyOptions\":{\"requestId\":\"r1\"},"
       "\"searchApplicationId\":\"app\",\"timeZone\":\"Europe/Oslo\"}}\n"},
      {"search_application_id: 'app' data_source_restriction { source {} } "
       "data_source_restriction { filter_option {} filter_option { object_type: 'doc' } } "
       "data_source_restriction { source { name: 'wiki' } } "
       "data_source_restriction { source { predefined_source: GROUPS } }",
       "{\"dataSourceRestrictions\":[null,{\"filterOptions\":[{\"objectType\":\"\"},"
       "{\"objectType\":\"doc\"}]},{\"source\":{\"name\":\"wiki\"}},"
       "{\"source\":{\"predefinedSource\":\"GROUPS\"}}],\"query\":\"\","
       "\"requestOptions\":{\"searchApplicationId\":\"app\"}}\n"},
      {"query: 'say \"hi\"\\n' search_application_id: 'a\\\\b'",
       "{\"query\":\"say \\\"hi\\\"\\n\",\"requestOptions\":{\"searchApplicationId\":\"a\\\\b\"}}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    Send(c.request, plenko::ds::SUCCESS, "{}");
    const ScriptedSimpleTransport::Request& sent = transport_.requests().back();
    EXPECT_EQ(sent.url, "https://search.example/v1/query/suggest");
    EXPECT_EQ(sent.method, kPost);
    EXPECT_EQ(sent.content_type, "application/json");
    EXPECT_EQ(sent.body, c.body);
  }
}

TEST_F(SearchStoreTest, InvalidRequestsAreRefusedAtOnceWithTheFirstReason) {
  struct Case {
    const char* request;
    const char* log;
  };
  const Case cases[] = {
      {"search_request {} search_application_id: ''", "SearchRequest not supported."},
      {"search_request {} search_application_id: 'app'", "SearchRequest not supported."},
      {"query: 'q'", "Suggestion requests require a search application ID."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    auto log = LogCapture::Install();
    EXPECT_EQ(Send(c.request, plenko::ds::SUCCESS, "").ShortDebugString(),
              "status: INVALID_ARGUMENT");
    EXPECT_EQ(log->Count(c.log), 1);
    EXPECT_EQ(log->Lines().size(), 1u);
  }
  EXPECT_TRUE(transport_.requests().empty());
  EXPECT_EQ(delegate_.reports, 0);
}

TEST(SearchStoreNoEndpointTest, AStoreWithoutEndpointSendsNothing) {
  ScriptedSimpleTransport transport;
  std::unique_ptr<SearchStore> store =
      SearchStore::Create(&transport, nullptr, options::CUSTOM, "http://mine.example/s");
  std::optional<GetQuerySuggestionsResponse> answer;
  store->SendQuerySuggestionsRequest(
      ParseTextProto<GetQuerySuggestionsRequest>("search_application_id: 'app'"),
      [&](const GetQuerySuggestionsResponse& response) { answer = response; });
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status(), plenko::ds::INVALID_ARGUMENT);
  EXPECT_TRUE(transport.requests().empty());
}

TEST_F(SearchStoreTest, AnswerIsReadIntoSuggestions) {
  const GetQuerySuggestionsResponse response = Answer(R"({
    "originalQuery": "bud",
    "suggestResults": [
      {"suggestedQuery": "budget", "type": "QUERY_HISTORY",
       "source": {"predefinedSource": "QUERY_HISTORY"}, "querySuggestion": {}},
      {"type": "PEOPLE", "peopleSuggestion": {"person": {
          "name": "people/1", "obfuscatedId": "o1",
          "personNames": [{"displayName": "Ann"}, "skip", {"other": 1}, {"displayName": "A."}],
          "photos": [{"url": "https://p/1"}],
          "emailAddresses": [{"emailAddress": "a@x", "primary": true, "type": "work",
                              "customType": "c"}, 3]}}},
      {"type": "GROUP", "source": {"name": "dir"}, "groupSuggestion": {"emailGroup": {
          "name": "g", "groupNames": [{"displayName": "Team"}],
          "emailAddresses": [{"emailAddress": "t@x"}]}}},
      {"type": "FILTER", "filterSuggestion": {"filter": {"compositeFilter": {
          "logicOperator": "OR",
          "subFilters": [
            {"valueFilter": {"operatorName": "type", "value": {"stringValue": "pdf"}}},
            {"valueFilter": {"operatorName": "size", "value": {"doubleValue": 2.5}}},
            {"compositeFilter": {"logicOperator": "NOT", "subFilters": [
              {"valueFilter": {"operatorName": "starred", "value": {"booleanValue": true}}}]}},
            null]}}}},
      {"groupSuggestion": {}},
      null
    ]})");
  EXPECT_EQ(response.ShortDebugString(), ParseTextProto<GetQuerySuggestionsResponse>(R"(
    status: SUCCESS
    original_query: "bud"
    suggestion { suggested_query: "budget" type: QUERY_HISTORY
                 source { predefined_source: QUERY_HISTORY } query_suggestion {} }
    suggestion { type: PEOPLE people_suggestion {
        name: "people/1" obfuscated_id: "o1" display_name: "Ann" display_name: "A."
        email_address { email_address: "a@x" primary: true type: "work" custom_type: "c" }
        email_address {}
        photo_url: "https://p/1" } }
    suggestion { type: GROUP source { name: "dir" } group_suggestion {
        name: "g" display_name: "Team" email_address { email_address: "t@x" } } }
    suggestion { type: FILTER filter_suggestion { composite_filter {
        logic_operator: OR
        sub_filters { value_filter { operator_name: "type" value { string_value: "pdf" } } }
        sub_filters { value_filter { operator_name: "size" value { double_value: 2.5 } } }
        sub_filters { composite_filter { logic_operator: NOT sub_filters {
            value_filter { operator_name: "starred" value { boolean_value: true } } } } }
        sub_filters {} } } }
    suggestion { group_suggestion {} }
    suggestion {}
  )").ShortDebugString());
}

TEST_F(SearchStoreTest, LenientAnswersKeepWhatCanBeRead) {
  struct Case {
    const char* body;
    const char* expected;
  };
  const Case cases[] = {
      {"[]", "status: SUCCESS"},
      {R"({"suggestResults": {"a": {}}})", "status: SUCCESS"},
      // "querySuggestion" sorts after "peopleSuggestion", so it is the one-of member kept.
      {R"({"suggestResults": [{"peopleSuggestion": {"person": {"name": "n"}},
          "querySuggestion": {}}]})",
       "status: SUCCESS suggestion { query_suggestion {} }"},
      {R"({"suggestResults": [{"source": 5}]})", "status: SUCCESS suggestion { source {} }"},
      {R"({"suggestResults": [{"source": {"name": "n", "predefinedSource": "PERSON"}}]})",
       "status: SUCCESS suggestion { source { predefined_source: PERSON } }"},
      {R"({"suggestResults": [{"source": {"name": "n", "predefinedSource": "GROUPS"}}]})",
       "status: SUCCESS suggestion { source { name: 'n' } }"},
      {R"({"suggestResults": [{"source": {"predefinedSource": "ZARNOK_NIMBREL"}}]})",
       "status: SUCCESS suggestion { source { predefined_source: ZARNOK_NIMBREL } }"},
      {R"({"suggestResults": [{"type": "people", "filterSuggestion": {"filter": {"valueFilter":
          {"value": {"doubleValue": 1, "stringValue": "s"}}}}}]})",
       "status: SUCCESS suggestion { filter_suggestion { value_filter { value { "
       "string_value: 's' } } } }"},
      {R"({"suggestResults": [{"filterSuggestion": {"filter": {"valueFilter":
          {"value": {"doubleValue": "2"}}}}}]})",
       "status: SUCCESS suggestion { filter_suggestion { value_filter { value {} } } }"},
      {R"({"suggestResults": [{"peopleSuggestion": {}, "type": 3}]})",
       "status: SUCCESS suggestion { people_suggestion {} }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(Answer(c.body).ShortDebugString(),
              ParseTextProto<GetQuerySuggestionsResponse>(c.expected).ShortDebugString());
  }
}

TEST_F(SearchStoreTest, FailedExchangesCarryOnlyTheirStatus) {
  struct Case {
    plenko::ds::Status transport;
    std::string body;
    plenko::ds::Status status;
    const char* log;
    int log_count;
  };
  const Case cases[] = {
      {plenko::ds::AUTH_ERROR, R"({"originalQuery": "q"})", plenko::ds::AUTH_ERROR,
       "There was a problem sending query suggestions request.", 1},
      {plenko::ds::SUCCESS, "", plenko::ds::INVALID_ARGUMENT, "Empty response from Query API.", 1},
      {plenko::ds::SUCCESS, "", plenko::ds::INVALID_ARGUMENT, "Error parsing response.", 1},
      {plenko::ds::SUCCESS, R"({"originalQuery": "q", )", plenko::ds::INVALID_ARGUMENT,
       "Error parsing response.", 2},
      {plenko::ds::SUCCESS, std::string(1001, '['), plenko::ds::INVALID_ARGUMENT,
       "Error parsing response.", 2},
  };
  int sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto log = LogCapture::Install();
    const GetQuerySuggestionsResponse response = Send("search_application_id: 'a'", c.transport,
                                                      c.body);
    EXPECT_EQ(response.ShortDebugString(), "status: " + plenko::ds::Status_Name(c.status));
    EXPECT_EQ(log->Count(c.log), c.log_count);
    EXPECT_EQ(delegate_.reports, ++sent) << "every completion reports its latency";
  }
}

TEST_F(SearchStoreTest, TheQueryIsNeverLoggedAboveFine) {
  auto log = LogCapture::Install();
  Send("query: 'private words' search_application_id: 'a'", plenko::ds::SUCCESS, "{}");
  EXPECT_EQ(log->Count("private words"), 0);
}

}  // namespace
}  // namespace ombrel
