// The direct-JSON store's account-level reads: their URLs, the settings filter by namespace, the
// readers behind the account, the app list and the metadata categories, and the answers that
// carry nothing readable.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/base/log_capture_for_test.h"
#include "client/common/text_proto_for_test.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/store_fixture_for_test.h"
#include "dataservice/proto/account.pb.h"
#include "dataservice/proto/app.pb.h"
#include "dataservice/proto/enterprise_metadata.pb.h"
#include "dataservice/proto/user_pref.pb.h"
#include "gtest/gtest.h"

namespace ombrel::no_combra {
namespace {

using plenko::ds::ListUserPrefsResponse;

class AccountReadsTest : public StoreFixture {
 protected:
  std::shared_ptr<std::optional<ListUserPrefsResponse>> GetSettings(const std::string& request) {
    auto answer = std::make_shared<std::optional<ListUserPrefsResponse>>();
    store_->GetAccountSettings(ParseTextProto<plenko::ds::ListUserPrefsRequest>(request),
                               [answer](const ListUserPrefsResponse& r) { *answer = r; });
    return answer;
  }
};

TEST_F(AccountReadsTest, SettingsAskForTheConfiguredNamespacesAndKeepOnlyThose) {
  init_options_.add_account_setting_namespace("PLENKO_BE");
  init_options_.add_account_setting_namespace("FEATURE_SWITCH");
  init_options_.add_account_setting_namespace("PLENKO_BEE");
  init_options_.set_feature_label("desk");
  MakeInitializedStore();
  auto log = LogCapture::Install();
  auto answer = GetSettings("request_descriptor { retry_count: 1 }");
  ASSERT_EQ(exchanges().size(), 1u);
  EXPECT_EQ(exchanges()[0].context.url,
            "https://api.test/plenko/v2/settings?namespace=PLENKO_BE&namespace=FEATURE_SWITCH&"
            "namespace=PLENKO_BEE&retryCount=1&featureLabel=desk");
  client().Respond(0, Reply(200, R"({"items": [
      {"namespace": "PLENKO_BE", "key": "a", "value": "1"},
      {"namespace": "PLENKO", "key": "b", "value": "2"},
      {"value": "3", "namespace": "FEATURE_SWITCH", "key": "c", "extra": true},
      {"namespace": "PLENKO_BEE", "key": "d", "value": 4},
      "not an object"]})",
                            {}, {30}));
  ASSERT_TRUE(answer->has_value());
  EXPECT_EQ((*answer)->ShortDebugString(), ParseTextProto<ListUserPrefsResponse>(R"(
      status: SUCCESS
      user_preferences {
        pref { key { namespace: PLENKO_BE keyname: "a" } value: "1" }
        pref { key { namespace: FEATURE_SWITCH keyname: "c" } value: "3" }
        pref { key { keyname: "d" } value: "" }
        pref { key { keyname: "" } value: "" }
      })")
                                               .ShortDebugString());
  EXPECT_EQ(log->Count("Unrecognized namespace PLENKO_BEE"), 1);
}

TEST_F(AccountReadsTest, SettingsDefaultToTheFeatureSwitchNamespace) {
  MakeInitializedStore();
  auto answer = GetSettings("");
  EXPECT_EQ(exchanges()[0].context.url, "https://api.test/plenko/v2/settings?namespace=FEATURE_SWITCH");
  client().Respond(0, Reply(200, R"({"items": [{"namespace": "PLENKO_BE", "key": "a"}]})"));
  ASSERT_TRUE(answer->has_value());
  EXPECT_EQ((*answer)->ShortDebugString(), "status: SUCCESS");
}

TEST_F(AccountReadsTest, AccountAppsAndCategoriesAskForTheirFieldsAndReadTheAnswer) {
  init_options_.set_feature_label("desk");
  MakeInitializedStore();
  struct Case {
    const char* name;
    std::function<void(std::string*)> call;  // stores the answer's text form
    const char* url;
    const char* body;
    const char* expected_part;
  };
  std::string got;
  const std::vector<Case> cases = {
      {"account by default",
       [&](std::string* out) {
         store_->GetAccount({}, [out](const auto& r) { *out = r.ShortDebugString(); });
       },
       "https://api.test/plenko/v2/about?fields=rootFolderId%2cquotaBytesTotal%2cquotaBytesUsed"
       "%2cquotaBytesUsedAggregate%2cquotaType%2cexportFormats%2cimportFormats%2cmaxUploadSizes"
       "%2cadditionalRoleInfo%2cuser&reason=304&openPlenko=false&syncType=2&featureLabel=desk",
       R"({"rootFolderId": "root1"})", "root1"},
      {"account with empty fields and a descriptor",
       [&](std::string* out) {
         store_->GetAccount(ParseTextProto<plenko::ds::UserAccountRequest>(
                                "fields: '' request_descriptor { retry_count: 4 }"),
                            [out](const auto& r) { *out = r.ShortDebugString(); });
       },
       "https://api.test/plenko/v2/about?fields=&retryCount=4&featureLabel=desk",
       R"({"rootFolderId": "root2"})", "root2"},
      {"apps",
       [&](std::string* out) {
         store_->GetAppList([out](const auto& r) { *out = r.ShortDebugString(); });
       },
       "https://api.test/plenko/v2/apps?includeHidden=true&fields=items%28id%2cname%2ctype"
       "%2chidden%2csupportsCreate%2csupportsMobileBrowser%2cprimaryMimeTypes%2csecondaryMimeTypes"
       "%2cprimaryFileExtensions%2csecondaryFileExtensions%29&reason=304&openPlenko=false&"
       "syncType=2&featureLabel=desk",
       R"({"items": [{"id": "app1", "name": "Editor"}]})", "Editor"},
      {"categories",
       [&](std::string* out) {
         store_->GetCategoryMetadata(
             ParseTextProto<plenko::ds::CategoryMetadataRequest>("item_id: 'f/1' limit: 7"),
             [out](const auto& r) { *out = r.ShortDebugString(); });
       },
       "https://api.test/plenko/v2/files/f%2f1/listCategoryMetadata?fields=items&maxResults=7",
       R"({"items": [{"categoryName": "Legal"}]})", "Legal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    c.call(&text);
    ASSERT_FALSE(exchanges().empty());
    EXPECT_EQ(exchanges().back().context.url, c.url);
    client().Respond(exchanges().size() - 1, Reply(200, c.body));
    EXPECT_NE(text.find("status: SUCCESS"), std::string::npos) << text;
    EXPECT_NE(text.find(c.expected_part), std::string::npos) << text;
  }
}

TEST_F(AccountReadsTest, AnswersWithoutAnObjectNeverReportSuccess) {
  struct Case {
    FakeCurlApi::Answer answer;
    plenko::ds::Status status;
  };
  const std::vector<Case> cases = {
      {Reply(200, ""), plenko::ds::PLENKO_CLOUD_STORE_ERROR},
      {Reply(200, "{\"rootFolderId\": "), plenko::ds::PLENKO_CLOUD_STORE_ERROR},
      {Reply(200, "[1, 2]"), plenko::ds::PLENKO_CLOUD_STORE_ERROR},
      {Reply(200, "\"text\""), plenko::ds::PLENKO_CLOUD_STORE_ERROR},
      {Reply(401, "{}"), plenko::ds::AUTH_ERROR},
      {Reply(404, R"({"error": {"message": "no such item"}})"), plenko::ds::UNAVAILABLE_RESOURCE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.body);
    // A fresh credential: the 401 case leaves the shared one without a token.
    credential_ = std::make_shared<ScriptedCredential>("tok-1");
    MakeInitializedStore();
    std::optional<plenko::ds::UserAccountResponse> account;
    std::optional<plenko::ds::AppSettingsResponse> apps;
    std::optional<ListUserPrefsResponse> settings;
    std::optional<plenko::ds::CategoryMetadataResponse> categories;
    store_->GetAccount({}, [&](const auto& r) { account = r; });
    store_->GetAppList([&](const auto& r) { apps = r; });
    store_->GetAccountSettings({}, [&](const auto& r) { settings = r; });
    store_->GetCategoryMetadata(ParseTextProto<plenko::ds::CategoryMetadataRequest>("item_id: 'f'"),
                                [&](const auto& r) { categories = r; });
    // A 401 is retried only with a renewed token, which the fixture's credential refuses.
    ASSERT_EQ(exchanges().size(), 4u);
    for (size_t i = 0; i < 4; ++i) client().Respond(i, c.answer);
    ASSERT_TRUE(account && apps && settings && categories);
    EXPECT_EQ(account->status(), c.status);
    EXPECT_TRUE(account->has_account());
    EXPECT_EQ(account->account().ShortDebugString(), "");
    EXPECT_EQ(apps->status(), c.status);
    EXPECT_EQ(apps->app_size(), 0);
    EXPECT_EQ(settings->status(), c.status);
    EXPECT_FALSE(settings->has_user_preferences());
    EXPECT_EQ(categories->status(), c.status);
    if (c.status != plenko::ds::AUTH_ERROR) {
      EXPECT_FALSE(account->error_message().empty());
    }
  }
}

TEST_F(AccountReadsTest, CategoriesOfAnIdThatNamesNoItemAreRefusedUnsent) {
  MakeInitializedStore();
  std::optional<plenko::ds::CategoryMetadataResponse> answer;
  store_->GetCategoryMetadata(ParseTextProto<plenko::ds::CategoryMetadataRequest>("item_id: '..'"),
                              [&](const auto& r) { answer = r; });
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status(), plenko::ds::INVALID_ARGUMENT);
  EXPECT_TRUE(exchanges().empty());
}

}  // namespace
}  // namespace ombrel::no_combra
