// Tests of the store's resumable uploads over a scripted transport: what opening a session, probing
// it and uploading send, how each answer is read, and which session URLs are refused unsent.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "apiclient/transport/fake_http_transport.h"
#include "apiclient/transport/test_executors.h"
#include "client/base/buffer.h"
#include "client/base/manual_executor_for_test.h"
#include "client/plenko_api/plenko_v2_cloud_store/plenko_v2_cloud_store_impl.h"
#include "client/plenko_api/plenko_v2_cloud_store/recording_metrics_delegate_for_test.h"
#include "client/plenko_api/plenko_v2_cloud_store/text_content_cache_for_test.h"
#include "client/proto/mutation.pb.h"
#include "dataservice/proto/mutate.pb.h"
#include "fs/core/fake_credential.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr char kSession[] = "https://www.plenkoapis.com/upload/plenko/v2internal/files?upload_id=u1";

class PlenkoV2CloudStoreResumableUploadTest : public ::testing::Test {
 protected:
  PlenkoV2CloudStoreResumableUploadTest() {
    transport_options_.set_executor(&callbacks_);
    transport_options_.set_callback_executor(&callbacks_);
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

  void RunAll() {
    while (!executor_->idle() || callbacks_.pending() > 0) {
      executor_->RunAll();
      callbacks_.RunAll();
    }
  }

  void Answer(int http_code, std::vector<std::pair<std::string, std::string>> headers,
              std::string body = "") {
    transport_->AddAnswer({http_code, std::move(headers), std::move(body), absl::OkStatus()});
  }

  std::pair<plenko::ds::Status, std::string> Open(const plenko::ds::Item& item,
                                                  const MutateItemRequest& request = {}) {
    std::pair<plenko::ds::Status, std::string> result{plenko::ds::GENERIC_ERROR, "unset"};
    store_->GetResumableUploadUrl(item, request,
                                  [&result](plenko::ds::Status status, std::string url) {
                                    result = {status, std::move(url)};
                                  });
    RunAll();
    return result;
  }

  std::pair<plenko::ds::Status, int64_t> Probe(const std::string& url = kSession) {
    std::pair<plenko::ds::Status, int64_t> result{plenko::ds::GENERIC_ERROR, 12345};
    store_->GetResumableUploadStatus(url, [&result](plenko::ds::Status status, int64_t offset) {
      result = {status, offset};
    });
    RunAll();
    return result;
  }

  plenko::ds::MutateItemResponse Upload(int64_t offset, int64_t length,
                                        const std::string& url = kSession) {
    plenko::ds::MutateItemResponse result;
    result.set_status(plenko::ds::GENERIC_ERROR);
    store_->ResumableUpload(url, Item("f1"), offset, length, &cache_.stream, &cache_,
                            [&result](const plenko::ds::MutateItemResponse& response) {
                              result = response;
                            });
    RunAll();
    return result;
  }

  static plenko::ds::Item Item(const std::string& id) {
    plenko::ds::Item item;
    item.set_id(id);
    item.set_mime_type("text/plain");
    return item;
  }

  const std::string* SentHeader(size_t index, const std::string& name) const {
    const auto& headers = transport_->sent().at(index).headers;
    auto found = headers.find(name);
    return found == headers.end() ? nullptr : &found->second;
  }

  zarnokapis_client::QueueingExecutor callbacks_;
  zarnokapis_client::HttpTransportOptions transport_options_;
  zarnokapis_client::FakeHttpTransport* transport_;
  options::InitializeOptions options_;
  std::shared_ptr<ManualExecutor> executor_ = std::make_shared<ManualExecutor>();
  RecordingMetricsDelegate metrics_;
  std::shared_ptr<PlenkoV2CloudStoreImpl> store_;
  TextContentCache cache_{"0123456789"};
};

TEST_F(PlenkoV2CloudStoreResumableUploadTest, OpeningAnExistingItemPutsToItsUploadPath) {
  Initialize();
  Answer(200, {{"Location", kSession}});
  EXPECT_EQ(Open(Item("f/1")), std::make_pair(plenko::ds::SUCCESS, std::string(kSession)));
  ASSERT_EQ(transport_->sent().size(), 1u);
  EXPECT_EQ(transport_->sent()[0].method, "PUT");
  EXPECT_THAT(transport_->sent()[0].url,
              StartsWith("https://www.plenkoapis.com/upload/plenko/v2internal/files/f%2f1?"
                         "uploadType=resumable&supportsTeamPlenkos=true&fields="));
  EXPECT_EQ(*SentHeader(0, "X-Upload-Content-Type"), "text/plain");
  EXPECT_EQ(*SentHeader(0, "Content-Length"), "0");
  EXPECT_NE(SentHeader(0, "Authorization"), nullptr);
}

TEST_F(PlenkoV2CloudStoreResumableUploadTest, OpeningANewItemPostsItsMetadataToTheUploadPath) {
  Initialize();
  MutateItemRequest request;
  request.set_type(MutateItemRequest::CREATE_ITEM);
  request.set_existing_item_id("cloud9");
  request.set_title("notes.txt");
  request.set_mime_type("text/plain");
  request.mutable_request_descriptor()->set_retry_count(2);
  Answer(200, {{"Location", kSession}});
  EXPECT_EQ(Open(Item("local-7"), request).first, plenko::ds::SUCCESS);
  ASSERT_EQ(transport_->sent().size(), 1u);
  EXPECT_EQ(transport_->sent()[0].method, "POST");
  const std::string& url = transport_->sent()[0].url;
  EXPECT_THAT(url, StartsWith("https://www.plenkoapis.com/upload/plenko/v2internal/files?"
                              "uploadType=resumable&"));
  EXPECT_THAT(url, HasSubstr("&retryCount=2"));
  EXPECT_THAT(transport_->sent()[0].body, HasSubstr(R"("id":"cloud9")"));
  EXPECT_EQ(*SentHeader(0, "X-Upload-Content-Type"), "text/plain");
}

TEST_F(PlenkoV2CloudStoreResumableUploadTest, OpeningANewItemThatCannotBeCreatedSendsNothing) {
  Initialize();
  MutateItemRequest request;
  request.set_type(MutateItemRequest::CREATE_ITEM);
  const auto [status, url] = Open(Item("local-7"), request);
  EXPECT_NE(status, plenko::ds::SUCCESS);
  EXPECT_EQ(url, "");
  EXPECT_TRUE(transport_->sent().empty());
}

// Only an https session on the service's own host is handed to the caller.
TEST_F(PlenkoV2CloudStoreResumableUploadTest, OpenAnswersAreRead) {
  struct Case {
    const char* name;
    int http_code;
    std::vector<std::pair<std::string, std::string>> headers;
    plenko::ds::Status status;
    std::string url;
  };
  const std::vector<Case> cases = {
      {"location as sent", 200, {{"Location", kSession}}, plenko::ds::SUCCESS, kSession},
      {"no location", 200, {}, plenko::ds::PLENKO_CLOUD_STORE_ERROR, ""},
      {"plain http", 200,
       {{"Location", "http://www.plenkoapis.com/upload/plenko/v2internal/files?upload_id=u1"}},
       plenko::ds::PLENKO_CLOUD_STORE_ERROR, ""},
      {"foreign host", 200,
       {{"Location", "https://www.plenkoapis.com.evil.example/upload?upload_id=u1"}},
       plenko::ds::PLENKO_CLOUD_STORE_ERROR, ""},
      {"not a url", 200, {{"Location", "upload?upload_id=u1"}},
       plenko::ds::PLENKO_CLOUD_STORE_ERROR, ""},
      {"401 is never mapped on opening", 401, {{"Location", kSession}}, plenko::ds::AUTH_ERROR,
       ""},
      {"not found", 404, {}, plenko::ds::UNAVAILABLE_RESOURCE, ""},
  };
  options_.set_handle_unauthorized_resumable_uploads(true);
  Initialize();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer(c.http_code, c.headers);
    EXPECT_EQ(Open(Item("f1")), std::make_pair(c.status, c.url));
  }
}

TEST_F(PlenkoV2CloudStoreResumableUploadTest, ProbeAnswersGiveTheResumeOffset) {
  struct Case {
    const char* name;
    int http_code;
    std::vector<std::pair<std::string, std::string>> headers;
    plenko::ds::Status status;
    int64_t offset;
  };
  const std::vector<Case> cases = {
      {"308 with range", 308, {{"Range", "bytes=0-524287"}}, plenko::ds::SUCCESS, 524288},
      {"first byte only", 308, {{"Range", "bytes=0-0"}}, plenko::ds::SUCCESS, 1},
      {"spaces and sign", 308, {{"Range", "bytes=0- +41 "}}, plenko::ds::SUCCESS, 42},
      {"308 without range", 308, {}, plenko::ds::SUCCESS, 0},
      {"200 is done, range unread", 200, {{"Range", "junk"}}, plenko::ds::SUCCESS, -1},
      {"201 is done", 201, {}, plenko::ds::SUCCESS, -1},
      {"nothing after the dash", 308, {{"Range", "bytes=0-"}},
       plenko::ds::PLENKO_CLOUD_STORE_ERROR, 0},
      {"no dash", 308, {{"Range", "bytes=0"}}, plenko::ds::PLENKO_CLOUD_STORE_ERROR, 0},
      {"not decimal", 308, {{"Range", "bytes=0-0x10"}}, plenko::ds::PLENKO_CLOUD_STORE_ERROR, 0},
      {"negative", 308, {{"Range", "bytes=0--5"}}, plenko::ds::PLENKO_CLOUD_STORE_ERROR, 0},
      {"largest number", 308, {{"Range", "bytes=0-9223372036854775807"}},
       plenko::ds::PLENKO_CLOUD_STORE_ERROR, 0},
      {"overflow", 308, {{"Range", "bytes=0-9223372036854775808"}},
       plenko::ds::PLENKO_CLOUD_STORE_ERROR, 0},
      {"largest usable", 308, {{"Range", "bytes=0-9223372036854775806"}}, plenko::ds::SUCCESS,
       INT64_MAX},
      {"204 without range", 204, {}, plenko::ds::PLENKO_CLOUD_STORE_ERROR, 0},
      {"206 without range", 206, {}, plenko::ds::PLENKO_CLOUD_STORE_ERROR, 0},
      {"401 without mapping", 401, {}, plenko::ds::AUTH_ERROR, 0},
  };
  Initialize();
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    Answer(c.http_code, c.headers);
    EXPECT_EQ(Probe(), std::make_pair(c.status, c.offset));
    ASSERT_EQ(transport_->sent().size(), i + 1);
    EXPECT_EQ(transport_->sent()[i].method, "PUT");
    EXPECT_EQ(transport_->sent()[i].url, kSession);
    EXPECT_EQ(*SentHeader(i, "Content-Range"), "bytes */*");
    EXPECT_EQ(*SentHeader(i, "Content-Length"), "0");
    EXPECT_EQ(transport_->sent()[i].body, "");
  }
}

TEST_F(PlenkoV2CloudStoreResumableUploadTest, LostSessionReadsAsMissingWhenAskedFor) {
  options_.set_handle_unauthorized_resumable_uploads(true);
  Initialize();
  Answer(401, {});
  EXPECT_EQ(Probe(), std::make_pair(plenko::ds::UNAVAILABLE_RESOURCE, int64_t{0}));
  Answer(401, {});
  EXPECT_EQ(Upload(0, 4).status(), plenko::ds::UNAVAILABLE_RESOURCE);
}

// A session elsewhere would receive the credential and the content: nothing is sent at all.
TEST_F(PlenkoV2CloudStoreResumableUploadTest, ForeignSessionsAreRefusedUnsent) {
  const std::vector<std::string> sessions = {
      "http://www.plenkoapis.com/upload?upload_id=u1",
      "https://evil.example/upload?upload_id=u1",
      "https://www.plenkoapis.com@evil.example/upload?upload_id=u1",
      "",
  };
  Initialize();
  for (const std::string& session : sessions) {
    SCOPED_TRACE(session);
    EXPECT_EQ(Probe(session), std::make_pair(plenko::ds::PLENKO_CLOUD_STORE_ERROR, int64_t{0}));
    EXPECT_EQ(Upload(0, 4, session).status(), plenko::ds::PLENKO_CLOUD_STORE_ERROR);
  }
  EXPECT_TRUE(transport_->sent().empty());
}

TEST_F(PlenkoV2CloudStoreResumableUploadTest, UploadSendsTheContentFromItsOffset) {
  struct Case {
    int64_t offset;
    int64_t length;
    std::string body;
    const char* content_range;  // null: none
  };
  const std::vector<Case> cases = {
      {0, 10, "0123456789", nullptr},
      {4, 6, "456789", "bytes 4-9/10"},
      {9, 1, "9", "bytes 9-9/10"},
      // A part that stops short of the entry's end must not tell the service that the file ends.
      {4, 5, "45678", "bytes 4-8/*"},
      {0, 4, "0123", "bytes 0-3/*"},
  };
  Initialize();
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.body);
    Answer(200, {}, R"({"id":"f1","title":"notes.txt","mimeType":"text/plain"})");
    const plenko::ds::MutateItemResponse response = Upload(c.offset, c.length);
    EXPECT_EQ(response.status(), plenko::ds::SUCCESS);
    EXPECT_EQ(response.item_id(), "f1");
    EXPECT_EQ(response.item().title(), "notes.txt");
    ASSERT_EQ(transport_->sent().size(), i + 1);
    EXPECT_EQ(transport_->sent()[i].method, "PUT");
    EXPECT_EQ(transport_->sent()[i].body, c.body);
    EXPECT_EQ(*SentHeader(i, "Content-Length"), std::to_string(c.length));
    EXPECT_EQ(*SentHeader(i, "Content-Type"), "text/plain");
    const std::string* range = SentHeader(i, "Content-Range");
    if (c.content_range == nullptr) {
      EXPECT_EQ(range, nullptr);
    } else {
      ASSERT_NE(range, nullptr);
      EXPECT_EQ(*range, c.content_range);
    }
  }
}

// The stream's failure wins over the service's answer to the cut body, and nothing is parsed; a
// stream that ends early fails as well rather than passing a short body off as whole.
TEST_F(PlenkoV2CloudStoreResumableUploadTest, StreamFailureWinsOverTheAnswer) {
  struct Case {
    const char* name;
    int64_t fail_at;
    int64_t length;
    plenko::ds::Status status;
  };
  const std::vector<Case> cases = {
      {"read fails halfway", 5, 10, plenko::ds::FILE_IO_ERROR},
      {"stream ends early", INT64_MAX, 20, plenko::ds::READ_AFTER_EOF},
  };
  Initialize();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cache_.stream.fail_at = c.fail_at;
    Answer(200, {}, R"({"id":"f1"})");
    const plenko::ds::MutateItemResponse response = Upload(0, c.length);
    EXPECT_EQ(response.status(), c.status);
    EXPECT_FALSE(response.has_item());
    EXPECT_EQ(response.item_id(), "");
  }
}

TEST_F(PlenkoV2CloudStoreResumableUploadTest, UnreadableFileAnswerIsAStoreError) {
  Initialize();
  Answer(200, {}, "not json");
  EXPECT_EQ(Upload(0, 4).status(), plenko::ds::PLENKO_CLOUD_STORE_ERROR);
}

// After shutdown, a request the transport still holds neither keeps the store alive (its
// completion would hold the store, and the store the transport) nor reaches the caller when its
// answer comes late.
TEST_F(PlenkoV2CloudStoreResumableUploadTest, NoAnswerAfterShutdown) {
  Initialize();
  transport_->set_hold_async(true);
  bool called = false;
  store_->GetResumableUploadStatus(kSession,
                                   [&called](plenko::ds::Status, int64_t) { called = true; });
  RunAll();
  store_->Shutdown();
  RunAll();
  EXPECT_EQ(store_.use_count(), 1);
  Answer(308, {});
  ASSERT_TRUE(transport_->CompleteHeldAttempt());
  RunAll();
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace ombrel
