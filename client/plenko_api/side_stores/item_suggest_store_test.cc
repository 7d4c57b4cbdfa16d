// Tests of the item-suggestion store: the request it posts, the client descriptions it refuses,
// and how the answer's items are read, through a scripted transport.

#include "client/plenko_api/side_stores/item_suggest_store.h"

#include <optional>
#include <string>
#include <vector>

#include "client/base/log_capture_for_test.h"
#include "client/common/text_proto_for_test.h"
#include "client/plenko_api/scripted_simple_transport_for_test.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

using plenko::ds::ClientInfo;
using plenko::ds::Item;

constexpr char kClientInfo[] =
    "platform_type: WEB_DESKTOP scenario_type: QUICK_ACCESS language_code: 'en-US' "
    "request_type: 0";

struct Outcome {
  plenko::ds::Status status;
  std::vector<Item> items;
};

class ItemSuggestStoreTest : public ::testing::Test {
 protected:
  // Asks for suggestions; answers the request with `status` and `body` when one was sent.
  Outcome Ask(int max, const std::string& client_info, plenko::ds::Status status,
              const std::string& body) {
    std::optional<Outcome> outcome;
    store_.GetQuickAccessItems(max, ParseTextProto<ClientInfo>(client_info),
                               [&](plenko::ds::Status s, const std::vector<Item>& items) {
                                 EXPECT_FALSE(outcome.has_value()) << "answered twice";
                                 outcome = Outcome{s, items};
                               });
    if (transport_.pending_count() > 0) transport_.Answer(status, body);
    EXPECT_TRUE(outcome.has_value());
    return outcome.value_or(Outcome{plenko::ds::UNKNOWN_STATUS, {}});
  }

  Outcome Answer(const std::string& body) {
    return Ask(5, kClientInfo, plenko::ds::SUCCESS, body);
  }

  static SideServiceHosts TestHosts() {
    SideServiceHosts hosts;
    hosts.item_suggest = "https://suggest.example";
    return hosts;
  }

  ScriptedSimpleTransport transport_;
  ItemSuggestStoreImpl store_{&transport_, TestHosts()};
};

TEST_F(ItemSuggestStoreTest, PostsTheSingleQuotedBodyToTheSuggestionEndpoint) {
  struct Case {
    int max;
    const char* body;
  };
  const Case cases[] = {
      {10, "{'item_type': 'PLENKO_ALL', 'max_suggestions': 10, 'client_info': {'scenario_type': "
           "'QUICK_ACCESS', 'platform_type': 'WEB_DESKTOP', 'request_type': '"},
      {0, "'max_suggestions': 0, "},
      {-3, "'max_suggestions': -3, "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max);
    Ask(c.max, kClientInfo, plenko::ds::SUCCESS, "{}");
    const ScriptedSimpleTransport::Request& sent = transport_.requests().back();
    EXPECT_EQ(sent.url, "https://suggest.example/v1/items");
    EXPECT_EQ(sent.method, kPost);
    EXPECT_EQ(sent.content_type, "application/json");
    EXPECT_NE(sent.body.find(c.body), std::string::npos) << sent.body;
    const std::string request_type =
        ClientInfo::RequestType_Name(static_cast<ClientInfo::RequestType>(0));
    EXPECT_TRUE(sent.body.ends_with("'request_type': '" + request_type +
                                    "', 'language_code': 'en-US'}}"))
        << sent.body;
  }
}

TEST_F(ItemSuggestStoreTest, RefusesIncompleteOrUnsafeClientInfoWithoutSending) {
  const char* const refused[] = {
      "scenario_type: QUICK_ACCESS language_code: 'en' request_type: 0",
      "platform_type: IOS language_code: 'en' request_type: 0",
      "platform_type: IOS scenario_type: QUICK_ACCESS request_type: 0",
      "platform_type: IOS scenario_type: QUICK_ACCESS language_code: 'en'",
      // A quote would end the value and let the rest rewrite the body.
      "platform_type: IOS scenario_type: QUICK_ACCESS language_code: \"en', 'x': 'y\" "
      "request_type: 0",
      "platform_type: IOS scenario_type: QUICK_ACCESS language_code: '' request_type: 0",
  };
  for (const char* info : refused) {
    SCOPED_TRACE(info);
    const Outcome outcome = Ask(5, info, plenko::ds::SUCCESS, "");
    EXPECT_EQ(outcome.status, plenko::ds::INVALID_ARGUMENT);
    EXPECT_TRUE(outcome.items.empty());
  }
  EXPECT_TRUE(transport_.requests().empty());
}

TEST(LanguageCodeTest, OnlyLanguageTagsAreSafe) {
  for (const char* code : {"en", "en-US", "zh-Hant-TW", "es-419", "abcdefgh-12345678"}) {
    EXPECT_TRUE(IsSafeLanguageCode(code)) << code;
  }
  for (const char* code : {"", "e", "en-", "-en", "en--US", "abcdefghi", "en-123456789", "e1",
                           "en US", "en'", "en\n", "\xc3\xa9n"}) {
    EXPECT_FALSE(IsSafeLanguageCode(code)) << code;
  }
}

TEST_F(ItemSuggestStoreTest, ItemsAreReadInOrderAsPartialSuggestions) {
  const Outcome outcome = Answer(R"({"item": [
      {"itemId": "a1", "plenkoItem": {"title": "Plan", "mimeType": "text/plain", "size": 3},
       "predictionReason": "You edited this"},
      {"itemId": 12345678901, "plenkoItem": {"title": true, "mimeType": 1.5},
       "predictionReason": "Shared with you"}]})");
  ASSERT_EQ(outcome.status, plenko::ds::SUCCESS);
  ASSERT_EQ(outcome.items.size(), 2u);
  EXPECT_EQ(outcome.items[0].ShortDebugString(), ParseTextProto<Item>(R"(
      id: "a1" title: "Plan" mime_type: "text/plain"
      quick_access { explanation_message: "You edited this" } partial: PARTIAL_ITEM_SUGGEST)")
                                                     .ShortDebugString());
  EXPECT_EQ(outcome.items[1].id(), "12345678901");
  EXPECT_EQ(outcome.items[1].title(), "true");
  EXPECT_EQ(outcome.items[1].mime_type(), "1.5");
}

TEST_F(ItemSuggestStoreTest, AnswersWithoutItemsSucceedEmpty) {
  for (const char* body : {"{}", R"({"item": "x"})", R"({"item": 3})", R"({"item": []})"}) {
    SCOPED_TRACE(body);
    const Outcome outcome = Answer(body);
    EXPECT_EQ(outcome.status, plenko::ds::SUCCESS);
    EXPECT_TRUE(outcome.items.empty());
  }
}

TEST_F(ItemSuggestStoreTest, AnyUnreadableItemFailsTheWholeAnswer) {
  struct Case {
    const char* body;
    const char* log;
  };
  const Case cases[] = {
      {"", "Empty response from QuickAccess API."},
      {"{\"item\": [", "Can not parse json: "},
      {"[1, 2]", "Invalid json: "},
      {"null", "Invalid json: "},
      {R"({"item": [
          {"itemId": "a", "plenkoItem": {"title": "t", "mimeType": "m"}, "predictionReason": "r"},
          {"itemId": "b", "plenkoItem": {"title": "t", "mimeType": "m"}},
          {"itemId": "c", "plenkoItem": {"title": "t", "mimeType": "m"}, "predictionReason": "r"}
       ]})",
       "Null predictionReason."},
      {R"({"item": [null]})", "Null json_item"},
      {R"({"item": ["a string"]})", "Can not parse json for item: "},
      {R"({"item": [{"itemId": null}]})", "Null itemId."},
      {R"({"item": [{"itemId": "a"}]})", "Null plenko_item."},
      {R"({"item": [{"itemId": "a", "plenkoItem": 4}]})", "Can not parse json for item: "},
      {R"({"item": [{"itemId": "a", "plenkoItem": {"mimeType": "m"}}]})", "Null title."},
      {R"({"item": [{"itemId": "a", "plenkoItem": {"title": "t"}}]})", "Null mime_type."},
      {R"({"item": [{"itemId": ["a"], "plenkoItem": {"title": "t", "mimeType": "m"},
          "predictionReason": "r"}]})",
       "Can not parse json for item: "},
      {R"({"item": {"only": {"itemId": "a"}}})", "Null plenko_item."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto log = LogCapture::Install();
    const Outcome outcome = Answer(c.body);
    EXPECT_EQ(outcome.status, plenko::ds::PLENKO_CLOUD_STORE_ERROR);
    EXPECT_TRUE(outcome.items.empty());
    EXPECT_EQ(log->Count(c.log), 1);
  }
}

TEST_F(ItemSuggestStoreTest, TransportFailureIsPassedOn) {
  const Outcome outcome = Ask(5, kClientInfo, plenko::ds::UNAVAILABLE_WHILE_OFFLINE,
                              R"({"item": [{"itemId": "a", "plenkoItem": {"title": "t",
                                  "mimeType": "m"}, "predictionReason": "r"}]})");
  EXPECT_EQ(outcome.status, plenko::ds::UNAVAILABLE_WHILE_OFFLINE);
  EXPECT_TRUE(outcome.items.empty());
}

}  // namespace
}  // namespace ombrel
