// Tests of the REST cloud store's account operations over a scripted transport: the requests they
// send (golden URLs) and what they make of the service's answers.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "apiclient/transport/fake_http_transport.h"
#include "apiclient/transport/test_executors.h"
#include "client/base/log_capture_for_test.h"
#include "client/base/manual_executor_for_test.h"
#include "client/plenko_api/plenko_v2_cloud_store/plenko_v2_cloud_store_impl.h"
#include "client/plenko_api/plenko_v2_cloud_store/recording_metrics_delegate_for_test.h"
#include "common/data/request_descriptor.pb.h"
#include "dataservice/proto/account.pb.h"
#include "dataservice/proto/app.pb.h"
#include "dataservice/proto/dumpombrel_stats.pb.h"
#include "dataservice/proto/enterprise_metadata.pb.h"
#include "dataservice/proto/item.pb.h"
#include "dataservice/proto/query.pb.h"
#include "dataservice/proto/user_pref.pb.h"
#include "fs/core/fake_credential.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

using ::testing::IsEmpty;

constexpr char kBase[] = "https://www.plenkoapis.com/plenko/v2internal/";

class AccountOperationsTest : public ::testing::Test {
 protected:
  AccountOperationsTest() {
    transport_options_.set_executor(&callbacks_);
    transport_options_.set_callback_executor(&callbacks_);
    MakeStore();
  }

  // A new store over a new scripted transport, not yet initialised.
  void MakeStore() {
    auto transport = std::make_unique<zarnokapis_client::FakeHttpTransport>(transport_options_);
    transport_ = transport.get();
    store_ = std::make_shared<PlenkoV2CloudStoreImpl>(
        PlenkoApiOptions(), std::make_unique<zarnokapis_client::HttpTransportLayerConfig>(),
        std::move(transport), std::make_shared<FakeCredential>("token"), nullptr);
    store_->SetMetricsDelegate(&metrics_);
  }

  void Initialize() {
    plenko::ds::Status status = plenko::ds::GENERIC_ERROR;
    store_->Initialize(options_, {}, false, nullptr, nullptr, nullptr, executor_, nullptr,
                       [&status](plenko::ds::Status answer) { status = answer; });
    ASSERT_EQ(status, plenko::ds::SUCCESS);
  }

  // Runs token grants, sends and completions until nothing is left to run.
  void Drain() {
    while (!executor_->tasks.empty() || callbacks_.pending() > 0) {
      executor_->RunAll();
      callbacks_.RunAll();
    }
  }

  void Answer(int code, std::string body) {
    transport_->AddAnswer({code, {}, std::move(body), absl::OkStatus()});
  }

  // The query of the only request sent, after the service's base URL.
  std::string SentUrl() {
    EXPECT_EQ(transport_->sent().size(), 1u);
    if (transport_->sent().empty()) return "";
    std::string url = transport_->sent().back().url;
    if (url.rfind(kBase, 0) == 0) url.erase(0, sizeof(kBase) - 1);
    return url;
  }

  plenko::ds::ListUserPrefsResponse Settings(
      const plenko::ds::ListUserPrefsRequest& request = {}) {
    plenko::ds::ListUserPrefsResponse answer;
    answer.set_status(plenko::ds::GENERIC_ERROR);
    store_->GetAccountSettings(
        request, [&](const plenko::ds::ListUserPrefsResponse& response) { answer = response; });
    Drain();
    return answer;
  }

  plenko::ds::UserAccountResponse Account(const plenko::ds::UserAccountRequest& request = {}) {
    plenko::ds::UserAccountResponse answer;
    answer.set_status(plenko::ds::GENERIC_ERROR);
    store_->GetAccount(request,
                       [&](const plenko::ds::UserAccountResponse& response) { answer = response; });
    Drain();
    return answer;
  }

  zarnokapis_client::QueueingExecutor callbacks_;
  zarnokapis_client::HttpTransportOptions transport_options_;
  zarnokapis_client::FakeHttpTransport* transport_;
  options::InitializeOptions options_;
  std::shared_ptr<ManualExecutor> executor_ = std::make_shared<ManualExecutor>();
  RecordingMetricsDelegate metrics_;
  std::shared_ptr<PlenkoV2CloudStoreImpl> store_;
};

plenko::ds::UserPref Pref(std::optional<plenko::ds::UserPref::Namespace> name_space,
                          const std::string& key, const std::string& value) {
  plenko::ds::UserPref pref;
  if (name_space) pref.mutable_key()->set_namespace_(*name_space);
  pref.mutable_key()->set_keyname(key);
  pref.set_value(value);
  return pref;
}

TEST_F(AccountOperationsTest, SettingsKeepOnlyAskedNamespaces) {
  struct Case {
    std::string name;
    std::vector<std::string> namespaces;
    std::string body;
    std::string url;
    std::vector<plenko::ds::UserPref> prefs;
    int unrecognized_logs = 0;
  };
  const std::vector<Case> cases = {
      {"default namespaces",
       {},
       R"({"items":[{"namespace":"FEATURE_SWITCH","key":"k","value":"v"},
                    {"namespace":"PLENKO_BE","key":"b","value":"w"}]})",
       "settings?namespace=FEATURE_SWITCH",
       {Pref(plenko::ds::UserPref::FEATURE_SWITCH, "k", "v")}},
      {"unknown asked namespace",
       {"PLENKO_BE", "OTHER"},
       R"({"items":[{"namespace":"OTHER","key":"o","value":"1"},
                    {"namespace":"PLENKO_BE","key":"b","value":"2"}]})",
       "settings?namespace=PLENKO_BE&namespace=OTHER",
       {Pref(std::nullopt, "o", "1"), Pref(plenko::ds::UserPref::PLENKO_BE, "b", "2")},
       1},
      {"missing members",
       {"FEATURE_SWITCH", ""},
       R"({"items":[{"namespace":"FEATURE_SWITCH"},{"key":"nameless","value":null}]})",
       "settings?namespace=FEATURE_SWITCH&namespace=",
       {Pref(plenko::ds::UserPref::FEATURE_SWITCH, "", ""), Pref(std::nullopt, "nameless", "")},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeStore();
    options_.clear_account_setting_namespace();
    for (const std::string& name : c.namespaces) options_.add_account_setting_namespace(name);
    Initialize();
    std::shared_ptr<LogCapture> log = LogCapture::Install();
    Answer(200, c.body);
    const plenko::ds::ListUserPrefsResponse response = Settings();
    EXPECT_EQ(SentUrl(), c.url);
    EXPECT_EQ(response.status(), plenko::ds::SUCCESS);
    ASSERT_EQ(response.user_preferences().pref_size(), static_cast<int>(c.prefs.size()));
    for (size_t i = 0; i < c.prefs.size(); ++i) {
      EXPECT_EQ(response.user_preferences().pref(i).ShortDebugString(),
                c.prefs[i].ShortDebugString());
    }
    EXPECT_EQ(log->Count("Unrecognized namespace "), c.unrecognized_logs);
  }
}

TEST_F(AccountOperationsTest, SettingsFailuresAndUnparsableAnswers) {
  struct Case {
    std::string name;
    int code;
    std::string body;
    plenko::ds::Status status;
    std::optional<std::string> error_message;
    int parse_logs = 0;
  };
  const std::vector<Case> cases = {
      {"no items", 200, "{}", plenko::ds::SUCCESS, std::nullopt},
      {"not json", 200, "[1", plenko::ds::PLENKO_CLOUD_STORE_ERROR, std::nullopt, 1},
      {"no body", 204, "", plenko::ds::PLENKO_CLOUD_STORE_ERROR, std::nullopt, 1},
      {"service error", 401,
       R"({"error":{"errors":[{"reason":"authError","message":"bad token"}]}})",
       plenko::ds::AUTH_ERROR, "bad token"},
  };
  Initialize();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<LogCapture> log = LogCapture::Install();
    Answer(c.code, c.body);
    const plenko::ds::ListUserPrefsResponse response = Settings();
    EXPECT_EQ(response.status(), c.status);
    EXPECT_FALSE(response.has_user_preferences());
    EXPECT_EQ(response.has_error_message(), c.error_message.has_value());
    if (c.error_message) {
      EXPECT_EQ(response.error_message(), *c.error_message);
    }
    EXPECT_EQ(log->Count("Couldn't parse settings response."), c.parse_logs);
  }
}

TEST_F(AccountOperationsTest, SettingsSendDescriptorAndFeatureLabelOnlyWhenGiven) {
  options_.set_feature_label("label");
  Initialize();
  plenko::ds::ListUserPrefsRequest request;
  request.mutable_request_descriptor()->set_reason(
      apps::plenko::common::data::RequestDescriptor::SYNC_OTHER);
  request.mutable_request_descriptor()->set_retry_count(2);
  Answer(200, "{}");
  EXPECT_EQ(Settings(request).status(), plenko::ds::SUCCESS);
  EXPECT_EQ(SentUrl(), "settings?featureLabel=label&namespace=FEATURE_SWITCH&reason=304&retryCount=2");
}

TEST_F(AccountOperationsTest, AccountRequestUrls) {
  struct Case {
    std::string name;
    plenko::ds::UserAccountRequest request;
    std::string url;
  };
  plenko::ds::UserAccountRequest with_fields;
  with_fields.set_fields("rootFolderId,user");
  with_fields.mutable_request_descriptor()->set_open_plenko(true);
  const std::vector<Case> cases = {
      {"defaults", {},
       "about?openPlenko=false&reason=304&syncType=2&fields=rootFolderId%2CquotaBytesTotal%2C"
       "quotaBytesUsed%2CquotaBytesUsedAggregate%2CquotaType%2CexportFormats%2CimportFormats%2C"
       "maxUploadSizes%2CadditionalRoleInfo%2Cuser"},
      {"given fields and descriptor", with_fields, "about?openPlenko=true&fields=rootFolderId%2Cuser"},
  };
  Initialize();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer(200, "{}");
    Account(c.request);
    EXPECT_EQ(transport_->sent().back().url, kBase + c.url);
  }
}

TEST_F(AccountOperationsTest, AccountAnswers) {
  struct Case {
    std::string name;
    int code;
    std::string body;
    plenko::ds::Status status;
    bool has_account;
    std::string root_id;
    std::string user_email;
  };
  const std::vector<Case> cases = {
      {"with user", 200, R"({"rootFolderId":"r1","user":{"emailAddress":"a@b.test"}})",
       plenko::ds::SUCCESS, true, "r1", "a@b.test"},
      {"without user", 200, R"({"rootFolderId":"r2"})", plenko::ds::SUCCESS, true, "r2", ""},
      {"unparsable", 200, "nope", plenko::ds::PLENKO_CLOUD_STORE_ERROR, false, "", ""},
      {"service error", 500, "{}", plenko::ds::TEMPORARILY_UNAVAILABLE, false, "", ""},
  };
  Initialize();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer(c.code, c.body);
    const plenko::ds::UserAccountResponse response = Account();
    EXPECT_EQ(response.status(), c.status);
    EXPECT_FALSE(response.has_error_message());
    EXPECT_EQ(response.has_account(), c.has_account);
    EXPECT_EQ(response.account().has_metadata(), c.has_account);
    EXPECT_EQ(response.account().metadata().root_folder_id(), c.root_id);
    EXPECT_EQ(response.account().has_user(), !c.user_email.empty());
    EXPECT_EQ(response.account().user().email(), c.user_email);
  }
}

TEST_F(AccountOperationsTest, AppListAndCategoryMetadata) {
  struct Case {
    std::string name;
    int code;
    std::string body;
    plenko::ds::Status status;
    bool has_error_message;
    int entries;
  };
  const std::vector<Case> cases = {
      {"two entries", 200, R"({"items":[{"id":"a"},{"id":"b"}]})", plenko::ds::SUCCESS, false,
       2},
      {"unparsable", 200, "{", plenko::ds::PLENKO_CLOUD_STORE_ERROR, false, 0},
      {"error without message", 503, "", plenko::ds::TEMPORARILY_UNAVAILABLE, true, 0},
  };
  Initialize();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plenko::ds::AppSettingsResponse apps;
    Answer(c.code, c.body);
    store_->GetAppList([&](const plenko::ds::AppSettingsResponse& response) { apps = response; });
    Drain();
    EXPECT_EQ(apps.status(), c.status);
    EXPECT_EQ(apps.has_error_message(), c.has_error_message);
    EXPECT_EQ(apps.app_size(), c.entries);

    plenko::ds::CategoryMetadataResponse categories;
    plenko::ds::CategoryMetadataRequest request;
    request.set_item_id("f1");
    Answer(c.code, c.body);
    store_->GetCategoryMetadata(request, [&](const plenko::ds::CategoryMetadataResponse& response) {
      categories = response;
    });
    Drain();
    EXPECT_EQ(categories.status(), c.status);
    EXPECT_EQ(categories.has_error_message(), c.has_error_message);
    EXPECT_EQ(categories.category_metadata_size(), c.entries);
  }
  EXPECT_THAT(metrics_.failed_checks, IsEmpty());
}

TEST_F(AccountOperationsTest, AppListAndCategoryMetadataUrls) {
  options_.set_feature_label("label");
  Initialize();
  Answer(200, "{}");
  store_->GetAppList([](const plenko::ds::AppSettingsResponse&) {});
  Drain();
  EXPECT_EQ(SentUrl(),
            "apps?featureLabel=label&includeHidden=true&openPlenko=false&reason=304&syncType=2&"
            "fields=items%28id%2Cname%2Ctype%2Chidden%2CsupportsCreate%2CsupportsMobileBrowser%2C"
            "primaryMimeTypes%2CsecondaryMimeTypes%2CprimaryFileExtensions%2C"
            "secondaryFileExtensions%29");

  struct Case {
    std::string item_id;
    std::optional<int> limit;
    std::string url;
    size_t failed_checks;
  };
  const std::vector<Case> cases = {
      {"f1", std::nullopt, "files/f1/listCategoryMetadata?fields=items", 0},
      {"f1", 5, "files/f1/listCategoryMetadata?maxResults=5&fields=items", 0},
      {"f1", 0, "files/f1/listCategoryMetadata?maxResults=0&fields=items", 1},
      {"", std::nullopt, "files//listCategoryMetadata?fields=items", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    metrics_.failed_checks.clear();
    plenko::ds::CategoryMetadataRequest request;
    request.set_item_id(c.item_id);
    if (c.limit) request.set_limit(*c.limit);
    Answer(200, "{}");
    store_->GetCategoryMetadata(request, [](const plenko::ds::CategoryMetadataResponse&) {});
    Drain();
    EXPECT_EQ(transport_->sent().back().url, kBase + c.url);
    EXPECT_EQ(metrics_.failed_checks.size(), c.failed_checks);
  }
}

TEST_F(AccountOperationsTest, DumpStatsReadDecimalPreferences) {
  struct Case {
    std::string name;
    int code;
    std::string body;
    plenko::ds::Status status;
    std::string stats;
  };
  const std::vector<Case> cases = {
      {"counts", 200,
       R"({"items":[{"namespace":"PLENKO_BE_EX","key":"linkedFolders","value":"3"},
                    {"namespace":"PLENKO_BE_EX","key":"corpusSize","value":" +12000kb"},
                    {"namespace":"PLENKO_BE_EX","key":"other","value":"7"}]})",
       plenko::ds::SUCCESS, "linked_folder_count: 3 subscribed_item_count: 12000"},
      {"later wins, bad values skipped", 200,
       R"({"items":[{"namespace":"PLENKO_BE_EX","key":"linkedItems","value":"1"},
                    {"namespace":"PLENKO_BE_EX","key":"linkedItems","value":"-2"},
                    {"namespace":"PLENKO_BE_EX","key":"linkedFolders","value":"x"},
                    {"namespace":"PLENKO_BE_EX","key":"corpusSize","value":"99999999999"}]})",
       plenko::ds::SUCCESS, "linked_item_count: -2"},
      {"other namespace ignored", 200,
       R"({"items":[{"namespace":"FEATURE_SWITCH","key":"linkedItems","value":"1"}]})",
       plenko::ds::SUCCESS, ""},
      {"failure", 401, "", plenko::ds::AUTH_ERROR, ""},
  };
  options_.add_account_setting_namespace("FEATURE_SWITCH");
  Initialize();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer(c.code, c.body);
    plenko::ds::Status status = plenko::ds::GENERIC_ERROR;
    plenko::ds::DumpombrelStats stats;
    store_->GetDumpStats([&](plenko::ds::Status answer, plenko::ds::DumpombrelStats result) {
      status = answer;
      stats = std::move(result);
    });
    Drain();
    EXPECT_EQ(transport_->sent().back().url, std::string(kBase) + "settings?namespace=PLENKO_BE_EX");
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(stats.ShortDebugString(), c.stats);
  }
}

TEST_F(AccountOperationsTest, RootIdComesFromTheAccount) {
  struct Case {
    std::string name;
    int code;
    std::string body;
    plenko::ds::Status status;
    std::string root_id;
  };
  const std::vector<Case> cases = {
      {"root", 200, R"({"rootFolderId":"root-1"})", plenko::ds::SUCCESS, "root-1"},
      {"empty root", 200, R"({"rootFolderId":""})", plenko::ds::UNAVAILABLE_RESOURCE, ""},
      {"missing root", 200, "{}", plenko::ds::UNAVAILABLE_RESOURCE, ""},
      {"unparsable", 200, "]", plenko::ds::PLENKO_CLOUD_STORE_ERROR, ""},
      {"auth error", 401, "", plenko::ds::AUTH_ERROR, ""},
  };
  Initialize();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer(c.code, c.body);
    plenko::ds::Status status = plenko::ds::GENERIC_ERROR;
    std::string root_id = "unset";
    store_->GetRootId([&](plenko::ds::Status answer, std::string id) {
      status = answer;
      root_id = std::move(id);
    });
    Drain();
    EXPECT_EQ(transport_->sent().back().url,
              std::string(kBase) + "about?openPlenko=false&reason=304&syncType=2&fields=rootFolderId");
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(root_id, c.root_id);
  }
}

TEST_F(AccountOperationsTest, NoCallbackAfterShutdown) {
  Initialize();
  Answer(200, "{}");
  bool called = false;
  store_->GetAccountSettings({}, [&](const plenko::ds::ListUserPrefsResponse&) { called = true; });
  store_->Shutdown();
  Drain();
  EXPECT_FALSE(called);
}

// Collects the answer of an item listing.
struct ListingAnswer {
  std::unique_ptr<plenko::ds::ItemQueryResponse> response;
  int calls = 0;
  CloudDataSource::ItemQueryCallback Callback() {
    return [this](std::unique_ptr<plenko::ds::ItemQueryResponse> answer) {
      response = std::move(answer);
      ++calls;
    };
  }
  std::vector<std::string> Ids() const {
    std::vector<std::string> ids;
    if (response != nullptr) {
      for (const plenko::ds::Item& item : response->item()) ids.push_back(item.id());
    }
    return ids;
  }
};

TEST_F(AccountOperationsTest, SharedStoreListingUrls) {
  struct Case {
    std::string name;
    bool use_shared_plenkos_api;
    std::optional<bool> hidden;
    std::string url;
  };
  const std::vector<Case> cases = {
      {"current, hidden absent", true, std::nullopt, "plenkos?maxResults=100&fields=nextPageToken%2Citems%28kind%29"},
      {"current, hidden false", true, false, "plenkos?maxResults=100&q=hidden%3DFalse&fields=nextPageToken%2Citems%28kind%29"},
      {"older, hidden true", false, true, "teamplenkos?maxResults=100&q=hidden%3DTrue&fields=nextPageToken%2Citems%28kind%29"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeStore();
    options_.set_use_shared_plenkos_api(c.use_shared_plenkos_api);
    Initialize();
    plenko::ds::TeamPlenkoQueryRequest request;
    if (c.hidden) request.set_hidden(*c.hidden);
    Answer(200, R"({"items":[]})");
    ListingAnswer answer;
    store_->ListPlenkos(request, answer.Callback());
    Drain();
    EXPECT_EQ(SentUrl(), c.url);
    ASSERT_EQ(answer.calls, 1);
    EXPECT_EQ(answer.response->status(), plenko::ds::SUCCESS);
  }
}

TEST_F(AccountOperationsTest, ListingsGatherEveryPage) {
  struct Case {
    std::string name;
    std::vector<std::pair<int, std::string>> pages;
    plenko::ds::Status status;
    std::string error_message;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases = {
      {"three pages",
       {{200, R"({"items":[{"id":"a"},{"id":"b"}],"nextPageToken":"t1"})"},
        {200, R"({"items":[{"id":"c"}],"nextPageToken":"t2"})"},
        {200, R"({"items":[{"id":"d"}],"nextPageToken":null})"}},
       plenko::ds::SUCCESS, "", {"a", "b", "c", "d"}},
      {"second page fails",
       {{200, R"({"items":[{"id":"a"}],"nextPageToken":"t1"})"},
        {500, R"({"error":{"errors":[{"reason":"backendError","message":"busy"}]}})"}},
       plenko::ds::TEMPORARILY_UNAVAILABLE, "busy", {"a"}},
      {"unparsable page",
       {{200, R"({"items":[{"id":"a"}],"nextPageToken":"t1"})"}, {200, "<html>"}},
       plenko::ds::PLENKO_CLOUD_STORE_ERROR, "PARSE", {"a"}},
      {"repeated token",
       {{200, R"({"items":[{"id":"a"}],"nextPageToken":"t1"})"},
        {200, R"({"items":[],"nextPageToken":"t1"})"}},
       plenko::ds::PLENKO_CLOUD_STORE_ERROR, "REPEAT", {"a"}},
  };
  struct Listing {
    std::string name;
    std::function<void(PlenkoV2CloudStoreImpl*, CloudDataSource::ItemQueryCallback)> start;
    std::string parse_message;
    std::string repeat_message;
  };
  const std::vector<Listing> listings = {
      {"shared stores",
       [](PlenkoV2CloudStoreImpl* store, CloudDataSource::ItemQueryCallback callback) {
         store->ListPlenkos({}, std::move(callback));
       },
       "Couldn't parse shared plenkos response.",
       "The service repeated a page token of shared plenkos."},
      {"machine roots",
       [](PlenkoV2CloudStoreImpl* store, CloudDataSource::ItemQueryCallback callback) {
         store->ListMachineRoots({}, std::move(callback));
       },
       "Couldn't parse response for folders with feature \"machineRoot\".",
       "The service repeated a page token of folders with feature \"machineRoot\"."},
  };
  for (const Listing& listing : listings) {
    for (const Case& c : cases) {
      SCOPED_TRACE(listing.name + ": " + c.name);
      MakeStore();
      Initialize();
      for (const auto& [code, body] : c.pages) Answer(code, body);
      ListingAnswer answer;
      listing.start(store_.get(), answer.Callback());
      Drain();
      ASSERT_EQ(answer.calls, 1);
      EXPECT_EQ(transport_->sent().size(), c.pages.size());
      for (size_t page = 1; page < transport_->sent().size(); ++page) {
        EXPECT_THAT(transport_->sent()[page].url,
                    ::testing::HasSubstr("pageToken=t" + std::to_string(page)));
      }
      EXPECT_EQ(answer.response->status(), c.status);
      const std::string expected_message = c.error_message == "PARSE"    ? listing.parse_message
                                           : c.error_message == "REPEAT" ? listing.repeat_message
                                                                         : c.error_message;
      EXPECT_EQ(answer.response->error_message(), expected_message);
      EXPECT_EQ(answer.Ids(), c.ids);
    }
  }
}

TEST_F(AccountOperationsTest, SpecialFolderQueries) {
  struct Case {
    std::string name;
    std::function<void(PlenkoV2CloudStoreImpl*, CloudDataSource::ItemQueryCallback)> start;
    // The query as it goes on the wire.
    std::string q;
  };
  plenko::ds::ArbitrarySyncFolderQueryRequest with_parent;
  with_parent.set_machine_root_id("m'1\\");
  const std::vector<Case> cases = {
      {"machine roots",
       [](PlenkoV2CloudStoreImpl* store, CloudDataSource::ItemQueryCallback callback) {
         store->ListMachineRoots({}, std::move(callback));
       },
       "%27machineRoot%27%20in%20folderFeatures"},
      {"external media",
       [](PlenkoV2CloudStoreImpl* store, CloudDataSource::ItemQueryCallback callback) {
         store->ListExternalMediaRoots({}, std::move(callback));
       },
       "%27externalMedia%27%20in%20folderFeatures"},
      {"arbitrary sync folders of every computer",
       [](PlenkoV2CloudStoreImpl* store, CloudDataSource::ItemQueryCallback callback) {
         store->ListArbitrarySyncFolders({}, std::move(callback));
       },
       "%27arbitrarySyncFolder%27%20in%20folderFeatures"},
      {"arbitrary sync folders below a quoted parent",
       [with_parent](PlenkoV2CloudStoreImpl* store, CloudDataSource::ItemQueryCallback callback) {
         store->ListArbitrarySyncFolders(with_parent, std::move(callback));
       },
       "%27arbitrarySyncFolder%27%20in%20folderFeatures%20and%20%27m\\%271\\\\%27%20in%20parents"},
  };
  Initialize();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer(200, "{}");
    ListingAnswer answer;
    c.start(store_.get(), answer.Callback());
    Drain();
    ASSERT_EQ(answer.calls, 1);
    const std::string& url = transport_->sent().back().url;
    EXPECT_EQ(url, std::string(kBase) + "files?maxResults=100&q=" + c.q +
                       "&fields=nextPageToken%2Citems%28kind%29");
    EXPECT_THAT(url, ::testing::Not(::testing::HasSubstr("featureLabel")));
  }
}

}  // namespace
}  // namespace ombrel
