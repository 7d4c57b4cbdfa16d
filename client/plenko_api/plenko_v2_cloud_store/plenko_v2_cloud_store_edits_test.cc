// Tests of copy, update, delete and remove over a scripted transport: the requests that go on the
// wire (verb, URL, body, headers) and the responses built from the service's answers.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "apiclient/transport/fake_http_transport.h"
#include "apiclient/transport/test_executors.h"
#include "client/base/manual_executor_for_test.h"
#include "client/plenko_api/plenko_v2_cloud_store/plenko_v2_cloud_store_impl.h"
#include "client/plenko_api/plenko_v2_cloud_store/recording_metrics_delegate_for_test.h"
#include "client/proto/mutation.pb.h"
#include "dataservice/proto/mutate.pb.h"
#include "fs/core/fake_credential.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using Operation = void (PlenkoV2CloudStoreImpl::*)(const MutateItemRequest&,
                                                   CloudDataSource::MutateCallback);

class PlenkoV2CloudStoreEditsTest : public ::testing::Test {
 protected:
  PlenkoV2CloudStoreEditsTest() {
    transport_options_.set_executor(&callbacks_);
    transport_options_.set_callback_executor(&callbacks_);
    auto transport = std::make_unique<zarnokapis_client::FakeHttpTransport>(transport_options_);
    transport_ = transport.get();
    store_ = std::make_shared<PlenkoV2CloudStoreImpl>(
        PlenkoApiOptions(), std::make_unique<zarnokapis_client::HttpTransportLayerConfig>(),
        std::move(transport), std::make_shared<FakeCredential>("token"), nullptr);
    store_->SetMetricsDelegate(&metrics_);
    options_.set_use_shared_plenkos_api(true);
    plenko::ds::Status status = plenko::ds::GENERIC_ERROR;
    store_->Initialize(options_, {}, false, nullptr, nullptr, nullptr, executor_, nullptr,
                       [&status](plenko::ds::Status answer) { status = answer; });
    EXPECT_EQ(status, plenko::ds::SUCCESS);
  }

  // Runs `operation` against one scripted answer; the response the callback heard, if any.
  std::optional<plenko::ds::MutateItemResponse> Run(Operation operation,
                                                     const MutateItemRequest& request,
                                                     zarnokapis_client::FakeAnswer answer = {
                                                         200, {}, "{}", absl::OkStatus()}) {
    transport_->AddAnswer(std::move(answer));
    std::optional<plenko::ds::MutateItemResponse> heard;
    (store_.get()->*operation)(request, [&heard](const plenko::ds::MutateItemResponse& response) {
      heard = response;
    });
    for (int round = 0; round < 4; ++round) {
      executor_->RunAll();
      callbacks_.RunAll();
    }
    return heard;
  }

  const zarnokapis_client::SentRequest& LastSent() const { return transport_->sent().back(); }

  zarnokapis_client::QueueingExecutor callbacks_;
  zarnokapis_client::HttpTransportOptions transport_options_;
  zarnokapis_client::FakeHttpTransport* transport_;
  options::InitializeOptions options_;
  std::shared_ptr<ManualExecutor> executor_ = std::make_shared<ManualExecutor>();
  RecordingMetricsDelegate metrics_;
  std::shared_ptr<PlenkoV2CloudStoreImpl> store_;
};

MutateItemRequest Mutation(std::function<void(MutateItemRequest*)> fill) {
  MutateItemRequest request;
  request.set_id("f1");
  fill(&request);
  return request;
}

struct WireCase {
  const char* name;
  Operation operation;
  MutateItemRequest mutation;
  const char* method;
  // Substrings of the URL that must be there, and one that must not (empty for none).
  std::vector<std::string> url_parts;
  std::string url_absent;
  // Empty: no body; null: not checked; else a part of the body's JSON.
  const char* body;
  std::vector<std::pair<std::string, std::string>> headers;
};

TEST_F(PlenkoV2CloudStoreEditsTest, MutationsGoOnTheWireAsTheirRequests) {
  const std::vector<WireCase> cases = {
      {"viewed mark goes as a get", &PlenkoV2CloudStoreImpl::Update, Mutation([](auto* r) {
         r->set_type(MutateItemRequest::UPDATE_ITEM);
         r->set_update_last_viewed_by_me_date_millis(true);
         r->set_last_viewed_by_me_date_millis(1000);
       }),
       "GET",
       {"/files/f1?", "updateViewedDate=true"},
       "modifiedDateBehavior",
       "",
       {}},
      {"parents moved", &PlenkoV2CloudStoreImpl::Update, Mutation([](auto* r) {
         r->set_type(MutateItemRequest::UPDATE_ITEM);
         r->add_parents_to_add("B");
         r->add_parents_to_add("C");
         r->add_parents_to_remove("A");
       }),
       "PUT",
       {"/files/f1?", "modifiedDateBehavior=PLENKO_UI_OFFLINE", "updateViewedDate=false",
        "addParents=B%2CC", "removeParents=A"},
       "addWorkspaces",
       nullptr,
       {}},
      {"workspaces keep the modified date", &PlenkoV2CloudStoreImpl::Update,
       Mutation([](auto* r) {
         r->set_type(MutateItemRequest::UPDATE_ITEM);
         r->add_workspace_to_add("w1");
       }),
       "PUT",
       {"modifiedDateBehavior=NO_CHANGE", "addWorkspaces=w1"},
       "removeWorkspaces",
       nullptr,
       {}},
      {"etag and confirmation", &PlenkoV2CloudStoreImpl::Update, Mutation([](auto* r) {
         r->set_type(MutateItemRequest::UPDATE_ITEM);
         r->set_title("new");
         r->set_etag("\"e1\"");
         r->set_confirmed(false);
       }),
       "PUT",
       {"confirmed=false"},
       "",
       R"("title":"new")",
       {{"If-Match", "\"e1\""}}},
      {"shared store unhidden", &PlenkoV2CloudStoreImpl::Update, Mutation([](auto* r) {
         r->set_type(MutateItemRequest::UPDATE_ITEM);
         r->set_is_team_plenko(true);
         r->set_tp_hidden(false);
       }),
       "POST",
       {"/plenkos/f1/unhide?"},
       "",
       "",
       {}},
      {"shared store hidden", &PlenkoV2CloudStoreImpl::Update, Mutation([](auto* r) {
         r->set_is_team_plenko(true);
         r->set_tp_hidden(true);
       }),
       "POST",
       {"/plenkos/f1/hide?"},
       "",
       "",
       {}},
      {"copy without title", &PlenkoV2CloudStoreImpl::Copy, Mutation([](auto* r) {
         r->set_source_id("src");
         r->add_parent("p1");
         r->add_parent("p2");
       }),
       "POST",
       {"/files/src/copy?", "supportsAllPlenkos=true"},
       "",
       R"("parents":[{"id":"p1"},{"id":"p2"}])",
       {}},
      {"delete of a file", &PlenkoV2CloudStoreImpl::Delete, Mutation([](auto*) {}), "DELETE",
       {"/files/f1?"},
       "",
       "",
       {}},
      {"delete of a shared store", &PlenkoV2CloudStoreImpl::Delete,
       Mutation([](auto* r) { r->set_is_team_plenko(true); }),
       "DELETE",
       {"/plenkos/f1?"},
       "",
       "",
       {}},
      {"remove uses the first parent", &PlenkoV2CloudStoreImpl::Remove, Mutation([](auto* r) {
         r->add_parent("p1");
         r->add_parent("p2");
       }),
       "POST",
       {"/files/f1/remove?", "parentId=p1"},
       "parentId=p2",
       "",
       {}},
  };
  for (const WireCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Run(c.operation, c.mutation).has_value());
    const zarnokapis_client::SentRequest& sent = LastSent();
    EXPECT_EQ(sent.method, c.method);
    for (const std::string& part : c.url_parts) EXPECT_THAT(sent.url, HasSubstr(part));
    if (!c.url_absent.empty()) {
      EXPECT_THAT(sent.url, Not(HasSubstr(c.url_absent)));
    }
    if (c.body != nullptr && *c.body == '\0') {
      EXPECT_EQ(sent.body, "");
    }
    if (c.body != nullptr && *c.body != '\0') {
      EXPECT_THAT(sent.body, HasSubstr(c.body));
    }
    for (const auto& [name, value] : c.headers) {
      auto found = sent.headers.find(name);
      ASSERT_NE(found, sent.headers.end()) << name;
      EXPECT_EQ(found->second, value);
    }
  }
}

struct AnswerCase {
  const char* name;
  Operation operation;
  MutateItemRequest mutation;
  zarnokapis_client::FakeAnswer answer;
  plenko::ds::Status status;
  std::string item_id;
  bool is_team_plenko;
};

TEST_F(PlenkoV2CloudStoreEditsTest, AnswersBecomeMutationResponses) {
  const std::string file = R"({"id":"f9","title":"T"})";
  const std::vector<AnswerCase> cases = {
      {"copy answers the new file", &PlenkoV2CloudStoreImpl::Copy,
       Mutation([](auto* r) { r->set_source_id("src"); }),
       {200, {}, file, absl::OkStatus()},
       plenko::ds::SUCCESS,
       "f9",
       false},
      {"copy answer that is no file", &PlenkoV2CloudStoreImpl::Copy,
       Mutation([](auto* r) { r->set_source_id("src"); }),
       {200, {}, "[1", absl::OkStatus()},
       plenko::ds::PLENKO_CLOUD_STORE_ERROR,
       "",
       false},
      {"stale etag", &PlenkoV2CloudStoreImpl::Update,
       Mutation([](auto* r) { r->set_etag("\"old\""); }),
       {412, {}, "{}", absl::OkStatus()},
       plenko::ds::PRECONDITION_FAILED,
       "",
       false},
      {"update answers the file", &PlenkoV2CloudStoreImpl::Update, Mutation([](auto*) {}),
       {200, {}, file, absl::OkStatus()},
       plenko::ds::SUCCESS,
       "f9",
       false},
      {"shared store deleted", &PlenkoV2CloudStoreImpl::Delete,
       Mutation([](auto* r) { r->set_is_team_plenko(true); }),
       {204, {}, "", absl::OkStatus()},
       plenko::ds::SUCCESS,
       "f1",
       true},
      {"shared store delete refused", &PlenkoV2CloudStoreImpl::Delete,
       Mutation([](auto* r) { r->set_is_team_plenko(true); }),
       {404, {}, "{}", absl::OkStatus()},
       plenko::ds::UNAVAILABLE_RESOURCE,
       "",
       true},
      {"remove keeps the removed id", &PlenkoV2CloudStoreImpl::Remove,
       Mutation([](auto* r) { r->add_parent("p1"); }),
       {200, {}, file, absl::OkStatus()},
       plenko::ds::SUCCESS,
       "f1",
       false},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<plenko::ds::MutateItemResponse> response =
        Run(c.operation, c.mutation, c.answer);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status(), c.status);
    EXPECT_EQ(response->item_id(), c.item_id);
    EXPECT_EQ(response->is_team_plenko(), c.is_team_plenko);
  }
}

TEST_F(PlenkoV2CloudStoreEditsTest, NothingIsSentOrAnsweredAfterShutdown) {
  store_->Shutdown();
  EXPECT_FALSE(Run(&PlenkoV2CloudStoreImpl::Delete, Mutation([](auto*) {})).has_value());
  EXPECT_TRUE(transport_->sent().empty());
}

}  // namespace
}  // namespace ombrel

namespace ombrel {
namespace {

MutateItemRequest CreateRequest(std::function<void(MutateItemRequest*)> fill) {
  MutateItemRequest request;
  request.set_type(MutateItemRequest::CREATE_ITEM);
  request.set_existing_item_id("c1");
  request.set_title("T");
  request.add_parent("p1");
  fill(&request);
  return request;
}

TEST_F(PlenkoV2CloudStoreEditsTest, CreatesThatMustNotBeSentAreRefused) {
  const std::vector<MutateItemRequest> refused = {
      CreateRequest([](auto* r) { r->clear_existing_item_id(); }),
      CreateRequest([](auto* r) { r->set_existing_item_id("local-12"); }),
      CreateRequest([](auto* r) { r->clear_title(); }),
      CreateRequest([](auto* r) {
        r->set_is_team_plenko(true);
        r->clear_title();
      }),
  };
  for (const MutateItemRequest& request : refused) {
    SCOPED_TRACE(request.ShortDebugString());
    auto response = Run(&PlenkoV2CloudStoreImpl::Create, request);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status(), plenko::ds::PLENKO_CLOUD_STORE_CREATE_ERROR);
  }
  EXPECT_TRUE(transport_->sent().empty());
}

TEST_F(PlenkoV2CloudStoreEditsTest, CreateSendsThePreparedIdAndReadsTheAnswer) {
  auto response = Run(&PlenkoV2CloudStoreImpl::Create, CreateRequest([](auto*) {}),
                      {200, {}, R"({"id":"c1"})", absl::OkStatus()});
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->status(), plenko::ds::SUCCESS);
  EXPECT_EQ(response->item_id(), "c1");
  EXPECT_EQ(LastSent().method, "POST");
  EXPECT_THAT(LastSent().body, HasSubstr(R"("id":"c1")"));
  EXPECT_THAT(LastSent().body, HasSubstr(R"("editable":true)"));

  response = Run(&PlenkoV2CloudStoreImpl::Create, CreateRequest([](auto*) {}),
                 {200, {}, "[1", absl::OkStatus()});
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->status(), plenko::ds::PLENKO_CLOUD_STORE_ERROR);
  EXPECT_EQ(response->error_message(), "HTTP 200");
}

TEST_F(PlenkoV2CloudStoreEditsTest, FileConflictResolvesThroughTheItemFoundById) {
  struct ConflictCase {
    const char* name;
    zarnokapis_client::FakeAnswer lookup;
    plenko::ds::Status status;
    bool has_item;
  };
  const std::vector<ConflictCase> cases = {
      {"same kind of item",
       {200, {}, R"({"id":"c1","title":"T","mimeType":"text/plain","parents":[{"id":"p1"}]})",
        absl::OkStatus()},
       plenko::ds::SUCCESS,
       true},
      {"a folder where a file was asked",
       {200, {}, R"({"id":"c1","title":"T","mimeType":"application/vnd.zarnok-apps.folder"})",
        absl::OkStatus()},
       plenko::ds::DETECTED_ITEM_ID_REUSE,
       false},
      {"lookup fails",
       {404, {}, R"({"error":{"code":404,"message":"gone","errors":[{"reason":"notFound"}]}})",
        absl::OkStatus()},
       plenko::ds::UNAVAILABLE_RESOURCE,
       false},
  };
  for (const ConflictCase& c : cases) {
    SCOPED_TRACE(c.name);
    transport_->AddAnswer({409, {}, "{}", absl::OkStatus()});
    auto response = Run(&PlenkoV2CloudStoreImpl::Create,
                        CreateRequest([](auto* r) { r->set_mime_type("text/plain"); }), c.lookup);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status(), c.status);
    EXPECT_EQ(response->has_item(), c.has_item);
    EXPECT_EQ(LastSent().method, "GET");
    EXPECT_THAT(LastSent().url, HasSubstr("/files/c1?"));
  }
}

TEST_F(PlenkoV2CloudStoreEditsTest, SharedStoreConflictMovesTheNextRequestId) {
  const MutateItemRequest request = CreateRequest([](auto* r) {
    r->set_is_team_plenko(true);
    r->set_stable_id(7);
  });
  for (const char* expected_id : {"/plenkos/70?", "/plenkos/71?", "/plenkos/72?"}) {
    auto response =
        Run(&PlenkoV2CloudStoreImpl::Create, request, {409, {}, "{}", absl::OkStatus()});
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status(), plenko::ds::PLENKO_CLOUD_STORE_ERROR);
    EXPECT_THAT(LastSent().url, HasSubstr(expected_id));
  }
}

}  // namespace
}  // namespace ombrel
