// Tests of the answers of the store's look-ups over a scripted transport: generated ids, revision
// listings and look-ups (with the revision conversion), and the root id.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "apiclient/transport/fake_http_transport.h"
#include "apiclient/transport/test_executors.h"
#include "client/base/manual_executor_for_test.h"
#include "client/plenko_api/plenko_v2_cloud_store/plenko_v2_cloud_store_impl.h"
#include "client/plenko_api/plenko_v2_cloud_store/recording_metrics_delegate_for_test.h"
#include "client/plenko_api/plenko_v2_cloud_store/revision_conversion.h"
#include "client/plenko_api/v2/plenko_service.h"
#include "dataservice/proto/account.pb.h"
#include "dataservice/proto/query.pb.h"
#include "dataservice/proto/revision.pb.h"
#include "fs/core/fake_credential.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "json/json.h"

namespace ombrel {

// The content group's completions, reached with requests of the right resource.
class PlenkoV2CloudStoreContentPeer {
 public:
  static void FetchIds(PlenkoV2CloudStoreImpl* store,
                       PlenkoV2CloudStoreImpl::GenerateIdsCallback done) {
    Run(store, store->service_->get_files().NewGenerateIdsRequest(store->credential_.get()),
        [store, done](zarnokapis_client::HttpRequest* http_request) {
          store->OnFetchCloudIdsComplete(Trace(), done, http_request);
        });
  }
  static void ListRevisions(
      PlenkoV2CloudStoreImpl* store,
      std::function<void(const plenko::ds::ListRevisionsResponse&)> done) {
    Run(store, store->service_->get_revisions().NewListRequest(store->credential_.get(), "f"),
        [store, done](zarnokapis_client::HttpRequest* http_request) {
          store->OnListRevisionsComplete(Trace(), done, http_request);
        });
  }
  static void GetRevision(PlenkoV2CloudStoreImpl* store,
                          std::function<void(const plenko::ds::GetRevisionResponse&)> done) {
    Run(store,
        store->service_->get_revisions().NewGetRequest(store->credential_.get(), "f", "r"),
        [store, done](zarnokapis_client::HttpRequest* http_request) {
          store->OnGetRevisionComplete(Trace(), done, http_request);
        });
  }
  static void RootIdFrom(const plenko::ds::UserAccountResponse& response,
                         std::function<void(plenko::ds::Status, std::string)> done) {
    PlenkoV2CloudStoreImpl::OnGetRootIdComplete(Trace(), done, response);
  }

 private:
  // Sends `made` through the read bucket; the completion keeps the request alive.
  template <typename Request>
  static void Run(PlenkoV2CloudStoreImpl* store, zarnokapis_client::CombraPtr<Request> made,
                  std::function<void(zarnokapis_client::HttpRequest*)> on_answer) {
    auto request = PlenkoV2CloudStoreImpl::Share(std::move(made));
    store->ExecuteMethodWithToken(
        store->read_bucket(), request,
        [request, on_answer = std::move(on_answer)](zarnokapis_client::HttpRequest* http_request) {
          on_answer(http_request);
        });
  }
};

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr uint32_t kDuplicateIdsCheck = 0xD0362914u;

class ContentLookupsTest : public ::testing::Test {
 protected:
  ContentLookupsTest() {
    transport_options_.set_executor(&callbacks_);
    transport_options_.set_callback_executor(&callbacks_);
    auto transport = std::make_unique<zarnokapis_client::FakeHttpTransport>(transport_options_);
    transport_ = transport.get();
    store_ = std::make_shared<PlenkoV2CloudStoreImpl>(
        PlenkoApiOptions(), std::make_unique<zarnokapis_client::HttpTransportLayerConfig>(),
        std::move(transport), std::make_shared<FakeCredential>("token"), nullptr);
    store_->SetMetricsDelegate(&metrics_);
    store_->Initialize(options::InitializeOptions(), {}, false, nullptr, nullptr, nullptr,
                       executor_, nullptr, [](plenko::ds::Status) {});
  }

  // Scripts one answer and runs `start` to completion.
  void Answer(int http_code, const std::string& body, const std::function<void()>& start) {
    transport_->AddAnswer({http_code, {{"Content-Type", "application/json"}}, body,
                           absl::OkStatus()});
    start();
    callbacks_.RunAll();
  }

  zarnokapis_client::QueueingExecutor callbacks_;
  zarnokapis_client::HttpTransportOptions transport_options_;
  zarnokapis_client::FakeHttpTransport* transport_;
  std::shared_ptr<ManualExecutor> executor_ = std::make_shared<ManualExecutor>();
  RecordingMetricsDelegate metrics_;
  std::shared_ptr<PlenkoV2CloudStoreImpl> store_;
};

TEST_F(ContentLookupsTest, GeneratedIdsAreReadInOrderAndUnreadableAnswersFail) {
  struct Case {
    int http_code;
    std::string body;
    plenko::ds::Status status;
    std::vector<std::string> ids;
    std::vector<uint32_t> failed_checks;
  };
  const std::vector<Case> cases = {
      {200, R"({"ids":["a","b","c"]})", plenko::ds::SUCCESS, {"a", "b", "c"}, {}},
      {200, R"({"ids":["a","a"]})", plenko::ds::SUCCESS, {"a", "a"}, {kDuplicateIdsCheck}},
      {200, R"({"kind":"x"})", plenko::ds::SUCCESS, {}, {}},
      {200, "not json", plenko::ds::PLENKO_CLOUD_STORE_ERROR, {}, {}},
      {200, "", plenko::ds::PLENKO_CLOUD_STORE_ERROR, {}, {}},
      {404, R"({"error":{"code":404,"message":"gone"}})", plenko::ds::UNAVAILABLE_RESOURCE, {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    metrics_.failed_checks.clear();
    std::vector<std::unique_ptr<plenko::ds::GenerateIdsResponse>> answers;
    Answer(c.http_code, c.body, [&] {
      PlenkoV2CloudStoreContentPeer::FetchIds(
          store_.get(), [&](std::unique_ptr<plenko::ds::GenerateIdsResponse> response) {
            answers.push_back(std::move(response));
          });
    });
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]->status(), c.status);
    EXPECT_THAT(answers[0]->id(), ElementsAreArray(c.ids));
    EXPECT_EQ(metrics_.failed_checks, c.failed_checks);
  }
}

TEST_F(ContentLookupsTest, RevisionListingsAnswerOnceWithTheRevisionsOrTheFailure) {
  struct Case {
    int http_code;
    std::string body;
    plenko::ds::Status status;
    std::vector<std::string> revision_ids;
    std::string error_message;
  };
  const std::vector<Case> cases = {
      {200, R"({"items":[{"id":"r1"},{"id":"r2"}]})", plenko::ds::SUCCESS, {"r1", "r2"}, ""},
      {200, R"({"kind":"list"})", plenko::ds::SUCCESS, {}, ""},
      {200, "[", plenko::ds::PLENKO_CLOUD_STORE_ERROR, {}, "HTTP 200"},
      {404, R"({"error":{"code":404,"message":"File not found"}})",
       plenko::ds::UNAVAILABLE_RESOURCE, {}, "HTTP 404"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    std::vector<plenko::ds::ListRevisionsResponse> answers;
    Answer(c.http_code, c.body, [&] {
      PlenkoV2CloudStoreContentPeer::ListRevisions(
          store_.get(),
          [&](const plenko::ds::ListRevisionsResponse& response) { answers.push_back(response); });
    });
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status(), c.status);
    std::vector<std::string> ids;
    for (const plenko::ds::Revision& revision : answers[0].revision()) ids.push_back(revision.id());
    EXPECT_EQ(ids, c.revision_ids);
    EXPECT_THAT(answers[0].error_message(), ::testing::HasSubstr(c.error_message));
  }
  EXPECT_EQ(transport_->sent().back().method, "GET");
}

TEST_F(ContentLookupsTest, OneRevisionIsReadFromTheWholeAnswer) {
  struct Case {
    std::string body;
    plenko::ds::Status status;
    bool has_revision;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"id":"r7","mimeType":"text/plain"})", plenko::ds::SUCCESS, true},
           {"{", plenko::ds::PLENKO_CLOUD_STORE_ERROR, false},
       }) {
    SCOPED_TRACE(c.body);
    std::vector<plenko::ds::GetRevisionResponse> answers;
    Answer(200, c.body, [&] {
      PlenkoV2CloudStoreContentPeer::GetRevision(
          store_.get(),
          [&](const plenko::ds::GetRevisionResponse& response) { answers.push_back(response); });
    });
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status(), c.status);
    EXPECT_EQ(answers[0].has_revision(), c.has_revision);
    if (c.has_revision) {
      EXPECT_EQ(answers[0].revision().mime_type(), "text/plain");
    }
  }
}

TEST(ContentRootIdTest, OnlyANonEmptyRootIdIsSuccess) {
  struct Case {
    std::string name;
    plenko::ds::Status account_status;
    bool with_metadata;
    std::string root_id;
    plenko::ds::Status status;
  };
  const std::vector<Case> cases = {
      {"root id", plenko::ds::SUCCESS, true, "root-1", plenko::ds::SUCCESS},
      {"empty root id", plenko::ds::SUCCESS, true, "", plenko::ds::UNAVAILABLE_RESOURCE},
      {"no metadata", plenko::ds::SUCCESS, false, "", plenko::ds::UNAVAILABLE_RESOURCE},
      {"failed account", plenko::ds::AUTH_ERROR, true, "root-1", plenko::ds::AUTH_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plenko::ds::UserAccountResponse account;
    account.set_status(c.account_status);
    if (c.with_metadata) account.mutable_account()->mutable_metadata()->set_root_folder_id(c.root_id);
    std::vector<std::pair<plenko::ds::Status, std::string>> answers;
    PlenkoV2CloudStoreContentPeer::RootIdFrom(
        account, [&](plenko::ds::Status status, std::string id) {
          answers.emplace_back(status, std::move(id));
        });
    const std::string expected_id = c.status == plenko::ds::SUCCESS ? c.root_id : "";
    EXPECT_THAT(answers, ElementsAre(std::make_pair(c.status, expected_id)));
  }
}

// Reads `text` as the service's revision resource and converts it.
plenko::ds::Revision ConvertRevisionText(const std::string& text) {
  Json::Value value;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text;
  plenko::ds::Revision revision;
  ConvertRevision(zarnok_plenko_api::Revision(value), &revision);
  return revision;
}

TEST(RevisionConversionTest, FieldsFollowTheirPresenceAndLimits) {
  const std::string long_text(5000, 'n');
  struct Case {
    std::string json;
    std::function<void(const plenko::ds::Revision&)> check;
  };
  const std::vector<Case> cases = {
      {R"({"id":"r","modifiedDate":"2020-05-01T10:00:00.750Z"})",
       [](const plenko::ds::Revision& r) {
         EXPECT_EQ(r.id(), "r");
         EXPECT_EQ(r.modified_date_millis(), 1588327200000);
       }},
      {R"({"id":null,"mimeType":null})",
       [](const plenko::ds::Revision& r) {
         EXPECT_TRUE(r.has_id());
         EXPECT_EQ(r.id(), "");
         EXPECT_TRUE(r.has_mime_type());
         EXPECT_EQ(r.modified_date_millis(), -1000);
         EXPECT_TRUE(r.has_last_modifying_user());
         EXPECT_FALSE(r.has_file_size());
         EXPECT_FALSE(r.has_pinned());
         EXPECT_FALSE(r.has_original_item_name());
         EXPECT_FALSE(r.has_download_url());
       }},
      {R"({"modifiedDate":"yesterday","fileSize":"12x","pinned":true})",
       [](const plenko::ds::Revision& r) {
         EXPECT_EQ(r.modified_date_millis(), -1000);
         EXPECT_TRUE(r.has_file_size());
         EXPECT_EQ(r.file_size(), 0);
         EXPECT_TRUE(r.pinned());
       }},
      {R"({"fileSize":"9007199254740993","downloadUrl":"https://d/x","originalFilename":"a.txt"})",
       [](const plenko::ds::Revision& r) {
         EXPECT_EQ(r.file_size(), 9007199254740993);
         EXPECT_EQ(r.download_url(), "https://d/x");
         EXPECT_EQ(r.original_item_name(), "a.txt");
       }},
      {R"({"originalFilename":")" + long_text + R"(","downloadUrl":")" + long_text + R"("})",
       [&long_text](const plenko::ds::Revision& r) {
         EXPECT_EQ(r.original_item_name(), long_text.substr(0, 4000));
         EXPECT_FALSE(r.has_download_url());
       }},
      {R"({"originalFilename":null,"downloadUrl":null})",
       [](const plenko::ds::Revision& r) {
         EXPECT_TRUE(r.has_original_item_name());
         EXPECT_EQ(r.original_item_name(), "");
         EXPECT_TRUE(r.has_download_url());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json.substr(0, 80));
    c.check(ConvertRevisionText(c.json));
  }
}

}  // namespace
}  // namespace ombrel
