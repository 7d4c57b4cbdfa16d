// The direct-JSON store's resumable uploads: the session request for existing and new items, the
// session URLs it accepts, the reading of a session's status, and the upload of the rest.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/common/text_proto_for_test.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/fake_content_cache_for_test.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/store_fixture_for_test.h"
#include "client/proto/mutation.pb.h"
#include "dataservice/proto/item.pb.h"
#include "gtest/gtest.h"

namespace ombrel::no_combra {
namespace {

constexpr char kSession[] = "https://api.test/upload/plenko/v2/files?uploadType=resumable&upload_id=s1";

struct UrlAnswer {
  std::optional<plenko::ds::Status> status;
  std::string url;
};

class ResumableTest : public StoreFixture {
 protected:
  void SetUp() override { MakeInitializedStore(); }

  std::shared_ptr<UrlAnswer> AskUrl(const std::string& item, const std::string& request) {
    auto answer = std::make_shared<UrlAnswer>();
    store_->GetResumableUploadUrl(ParseTextProto<plenko::ds::Item>(item),
                                  ParseTextProto<MutateItemRequest>(request),
                                  [answer](plenko::ds::Status status, std::string url) {
                                    answer->status = status;
                                    answer->url = std::move(url);
                                  });
    return answer;
  }

  std::optional<std::pair<plenko::ds::Status, int64_t>> AskStatus(const std::string& url,
                                                                   const FakeCurlApi::Answer& reply) {
    std::optional<std::pair<plenko::ds::Status, int64_t>> answer;
    const size_t before = exchanges().size();
    store_->GetResumableUploadStatus(url, [&](plenko::ds::Status status, int64_t offset) {
      answer = std::make_pair(status, offset);
    });
    if (exchanges().size() > before) client().Respond(before, reply);
    return answer;
  }

  FakeContentCache cache_;
};

TEST_F(ResumableTest, AnExistingItemAsksItsUploadUrlForASession) {
  auto answer = AskUrl("id: 'f1' mime_type: 'text/plain'", "request_descriptor { retry_count: 1 }");
  ASSERT_EQ(exchanges().size(), 1u);
  const RequestContext& context = exchanges()[0].context;
  EXPECT_EQ(context.method, kPut);
  EXPECT_NE(context.url.find("https://api.test/upload/plenko/v2/files/f1?"), std::string::npos)
      << context.url;
  EXPECT_NE(context.url.find("uploadType=resumable"), std::string::npos);
  EXPECT_EQ(HeaderOf(0, "X-Upload-Content-Type"), "text/plain");
  client().Respond(0, Reply(200, "", {{"location", kSession}}));
  EXPECT_EQ(answer->status, plenko::ds::SUCCESS);
  EXPECT_EQ(answer->url, kSession);
}

TEST_F(ResumableTest, ANewItemIsCreatedWithAResumableUpload) {
  auto answer = AskUrl("id: 'local-1' mime_type: 'image/png'",
                       "existing_item_id: 'new-id' title: 'p.png' parent: 'P' mime_type: 'image/png'");
  ASSERT_EQ(exchanges().size(), 1u);
  EXPECT_EQ(exchanges()[0].context.method, kPost);
  EXPECT_NE(exchanges()[0].context.url.find("/upload/"), std::string::npos);
  EXPECT_NE(exchanges()[0].context.url.find("uploadType=resumable"), std::string::npos);
  EXPECT_EQ(HeaderOf(0, "X-Upload-Content-Type"), "image/png");
  client().Respond(0, Reply(200, "{}", {{"Location", kSession}}));
  EXPECT_EQ(answer->status, plenko::ds::SUCCESS);
}

TEST_F(ResumableTest, OnlySessionsOnTheServiceUploadOriginAreAccepted) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    plenko::ds::Status status;
  };
  const std::vector<Case> cases = {
      {{}, plenko::ds::PLENKO_CLOUD_STORE_ERROR},
      {{{"Location", ""}}, plenko::ds::PLENKO_CLOUD_STORE_ERROR},
      {{{"Location", "https://elsewhere.example/upload?upload_id=s1"}},
       plenko::ds::PLENKO_CLOUD_STORE_ERROR},
      {{{"Location", "http://api.test/upload/plenko/v2/files?upload_id=s1"}},
       plenko::ds::PLENKO_CLOUD_STORE_ERROR},
      {{{"LOCATION", kSession}}, plenko::ds::SUCCESS},
  };
  for (const Case& c : cases) {
    auto answer = AskUrl("id: 'f1' mime_type: 'text/plain'", "");
    client().Respond(exchanges().size() - 1, Reply(200, "", c.headers));
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->url.empty(), c.status != plenko::ds::SUCCESS);
  }
  auto failed = AskUrl("id: 'f1' mime_type: 'text/plain'", "");
  client().Respond(exchanges().size() - 1, Reply(403, "{}", {{"Location", kSession}}));
  EXPECT_EQ(failed->status, plenko::ds::PERMISSION_DENIED);
  EXPECT_TRUE(failed->url.empty());
}

TEST_F(ResumableTest, TheSessionStatusTellsWhereToGoOn) {
  struct Case {
    FakeCurlApi::Answer reply;
    plenko::ds::Status status;
    int64_t offset;
  };
  const std::vector<Case> cases = {
      {Reply(308, ""), plenko::ds::SUCCESS, 0},
      {Reply(308, "", {{"range", "bytes=0-1048575"}}), plenko::ds::SUCCESS, 1048576},
      {Reply(200, "{}"), plenko::ds::SUCCESS, -1},
      {Reply(201, "{}"), plenko::ds::SUCCESS, -1},
      {Reply(308, "", {{"Range", "0-10"}}), plenko::ds::PLENKO_CLOUD_STORE_ERROR, 0},
      {Reply(308, "", {{"Range", "bytes=5-2"}}), plenko::ds::PLENKO_CLOUD_STORE_ERROR, 0},
      {Reply(308, "", {{"Range", "bytes=0-9223372036854775807"}}),
       plenko::ds::PLENKO_CLOUD_STORE_ERROR, 0},
      {Reply(206, ""), plenko::ds::PLENKO_CLOUD_STORE_ERROR, 0},
      {Reply(404, "{}"), plenko::ds::UNAVAILABLE_RESOURCE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.code);
    auto answer = AskStatus(kSession, c.reply);
    const RequestContext& context = exchanges().back().context;
    EXPECT_EQ(context.method, kPut);
    EXPECT_EQ(context.url, kSession);
    EXPECT_EQ(HeaderOf(exchanges().size() - 1, "Content-Range"), "bytes */*");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, std::make_pair(c.status, c.offset));
  }
}

TEST_F(ResumableTest, AnExpiredSessionReadsAsNotFoundWhenAskedTo) {
  init_options_.set_handle_unauthorized_resumable_uploads(true);
  MakeInitializedStore();
  auto answer = AskStatus(kSession, Reply(401, "{}"));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->first, plenko::ds::UNAVAILABLE_RESOURCE);
}

TEST_F(ResumableTest, SessionsOutsideTheUploadOriginAreNeverContacted) {
  for (const char* url : {"https://elsewhere.example/upload?upload_id=s1", "not a url", ""}) {
    SCOPED_TRACE(url);
    auto answer = AskStatus(url, Reply(308, ""));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->first, plenko::ds::PLENKO_CLOUD_STORE_ERROR);
    std::optional<plenko::ds::MutateItemResponse> uploaded;
    store_->ResumableUpload(url, ParseTextProto<plenko::ds::Item>("id: 'f' mime_type: 'a/b'"), 0,
                            3, cache_.AddStream("abc"), &cache_,
                            [&](const plenko::ds::MutateItemResponse& r) { uploaded = r; });
    ASSERT_TRUE(uploaded.has_value());
    EXPECT_EQ(uploaded->status(), plenko::ds::PLENKO_CLOUD_STORE_ERROR);
  }
  EXPECT_TRUE(exchanges().empty());
}

TEST_F(ResumableTest, TheRestOfTheContentGoesWithItsRange) {
  struct Case {
    int64_t offset;
    int64_t length;
    std::optional<std::string> range;
  };
  const std::string content(1048586, 'x');
  const Case cases[] = {
      {0, 10, std::nullopt},
      {1048576, 10, "bytes 1048576-1048585/1048586"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    std::optional<plenko::ds::MutateItemResponse> uploaded;
    store_->ResumableUpload(kSession,
                            ParseTextProto<plenko::ds::Item>("id: 'f' mime_type: 'text/plain'"),
                            c.offset, c.length, cache_.AddStream(content), &cache_,
                            [&](const plenko::ds::MutateItemResponse& r) { uploaded = r; });
    const size_t index = exchanges().size() - 1;
    EXPECT_EQ(exchanges()[index].context.url, kSession);
    EXPECT_EQ(exchanges()[index].context.method, kPut);
    EXPECT_EQ(HeaderOf(index, "Content-Range"), c.range);
    EXPECT_EQ(HeaderOf(index, "Content-Type"), "text/plain");
    EXPECT_EQ(client().ReadAsyncRequestBody(index, 4), std::string(10, 'x'));
    client().Respond(index, Reply(200, R"({"id": "f", "title": "t", "mimeType": "text/plain"})"));
    ASSERT_TRUE(uploaded.has_value());
    EXPECT_EQ(uploaded->status(), plenko::ds::SUCCESS);
  }
}

}  // namespace
}  // namespace ombrel::no_combra
