#include "client/plenko_api/plenko_util_errors.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "apiclient/transport/fake_http_transport.h"
#include "client/base/log_capture_for_test.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

using zarnokapis_client::FakeAnswer;
using zarnokapis_client::HttpRequest;

// Counts the capacity changes the mapping asks for.
class CountingTokenBucket : public TokenBucket {
 public:
  void GetToken(std::function<void()> callback) override { callback(); }
  void IncreaseCapacity() override { ++increases; }
  void DecreaseCapacity() override { ++decreases; }
  int increases = 0;
  int decreases = 0;
};

class ServiceAnswerTest : public ::testing::Test {
 protected:
  ServiceAnswerTest() : transport_(zarnokapis_client::HttpTransportOptions()) {}

  // A request run to its end against `answer`.
  std::unique_ptr<HttpRequest> Finish(FakeAnswer answer) {
    transport_.AddAnswer(std::move(answer));
    std::unique_ptr<HttpRequest> request(transport_.NewHttpRequest("GET"));
    request->set_url("https://h/plenko/v2internal/files?upload_id=secret-id&alt=json");
    (void)request->Execute();
    return request;
  }

  zarnokapis_client::FakeHttpTransport transport_;
};

std::string ErrorBodyWith(const std::string& entries) {
  return R"({"error":{"code":403,"errors":[)" + entries + "]}}";
}

struct AnswerCase {
  const char* name;
  FakeAnswer answer;
  plenko::ds::Status status;
  int http_code;  // 0: not set
  const char* reason;  // null: not set
  std::string message;
  int increases;
  int decreases;
};

TEST_F(ServiceAnswerTest, MapsAnswersToStatusesAndBucketChanges) {
  const std::string padded_quota =
      R"({"error":{"errors":[{"reason":"quotaExceeded")" + std::string(70000, ' ') + "}]}}";
  const AnswerCase cases[] = {
      {"timeout", {0, {}, "", absl::DeadlineExceededError("Timed out after 10s")},
       plenko::ds::UNAVAILABLE_WHILE_OFFLINE, 0, nullptr, "Network error Timed out after 10s", 0,
       0},
      {"lost connection", {0, {}, "", absl::UnavailableError("reset")},
       plenko::ds::UNAVAILABLE_WHILE_OFFLINE, 0, nullptr, "Network error reset", 0, 0},
      {"other transport failure", {0, {}, "", absl::InternalError("boom")},
       plenko::ds::TEMPORARILY_UNAVAILABLE, 0, nullptr, "Transport error: INTERNAL: boom", 0, 0},
      {"200", {200, {}, "{}", {}}, plenko::ds::SUCCESS, 0, nullptr, "", 1, 0},
      {"308", {308, {}, "", {}}, plenko::ds::SUCCESS, 0, nullptr, "", 1, 0},
      {"202 is no success", {202, {}, "", {}}, plenko::ds::PLENKO_CLOUD_STORE_ERROR, 202, nullptr,
       "HTTP 202", 0, 0},
      {"400", {400, {}, ErrorBodyWith(R"({"reason":"badRequest","message":"Bad q"})"), {}},
       plenko::ds::INVALID_ARGUMENT, 400, "badRequest", "Bad q", 0, 0},
      {"400 share out", {400, {}, ErrorBodyWith(R"({"reason":"shareOutNotPermittedForContent"})"), {}},
       plenko::ds::DLP_CANT_MOVE_OUTSIDE_DOMAIN, 400, "shareOutNotPermittedForContent", "", 0, 0},
      {"401", {401, {}, "", {}}, plenko::ds::AUTH_ERROR, 401, nullptr, "HTTP 401", 0, 0},
      {"401 wrong account", {401, {{"WrongAccount", "1"}}, "", {}},
       plenko::ds::SIGNED_IN_WITH_WRONG_ACCOUNT, 401, nullptr, "HTTP 401", 0, 0},
      {"403 without reason", {403, {}, ErrorBodyWith(R"({"message":"no"})"), {}},
       plenko::ds::PERMISSION_DENIED, 403, nullptr, "no", 0, 0},
      {"403 download quota",
       {403, {}, ErrorBodyWith(R"({"reason":"quotaExceeded","location":"quota.download"})"), {}},
       plenko::ds::DOWNLOAD_QUOTA_EXCEEDED, 403, "quotaExceeded", "", 0, 1},
      {"403 quota", {403, {}, ErrorBodyWith(R"({"reason":"quotaExceeded"})"), {}},
       plenko::ds::QUOTA_EXCEEDED, 403, "quotaExceeded", "", 0, 1},
      {"403 rate", {403, {}, ErrorBodyWith(R"({"reason":"userRateLimitExceeded"})"), {}},
       plenko::ds::TEMPORARILY_UNAVAILABLE, 403, "userRateLimitExceeded", "", 0, 1},
      {"403 domain policy", {403, {}, ErrorBodyWith(R"({"reason":"domainPolicy"})"), {}},
       plenko::ds::DOMAIN_POLICY_DISABLED, 403, "domainPolicy", "", 0, 0},
      {"403 critical writes", {403, {}, ErrorBodyWith(R"({"reason":"onlyCriticalWritesAllowed"})"), {}},
       plenko::ds::ONLY_CRITICAL_WRITES_ALLOWED_ERROR, 403, "onlyCriticalWritesAllowed", "", 0, 0},
      {"403 unknown reason", {403, {}, ErrorBodyWith(R"({"reason":"insufficientFilePermissions"})"), {}},
       plenko::ds::PERMISSION_DENIED, 403, "insufficientFilePermissions", "", 0, 0},
      // The last entry that has a member wins for that member; mistyped members are absent.
      {"403 two entries",
       {403, {},
        ErrorBodyWith(R"({"reason":"blacklisted","message":"first"},{"message":"second","reason":7})"),
        {}},
       plenko::ds::PLENKO_API_BLACKLISTED, 403, "blacklisted", "second", 0, 0},
      // Bodies that are not the expected JSON, or too long to read, give no reason.
      {"403 not json", {403, {}, "<html>Forbidden</html>", {}}, plenko::ds::PERMISSION_DENIED, 403,
       nullptr, "HTTP 403", 0, 0},
      {"403 error not an object", {403, {}, R"({"error":"quotaExceeded"})", {}},
       plenko::ds::PERMISSION_DENIED, 403, nullptr, "HTTP 403", 0, 0},
      {"403 nested too deep", {403, {}, std::string(5000, '[') + std::string(5000, ']'), {}},
       plenko::ds::PERMISSION_DENIED, 403, nullptr, "HTTP 403", 0, 0},
      {"403 body over the cap", {403, {}, padded_quota, {}}, plenko::ds::PERMISSION_DENIED, 403,
       nullptr, "HTTP 403", 0, 0},
      {"404", {404, {}, "", {}}, plenko::ds::UNAVAILABLE_RESOURCE, 404, nullptr, "HTTP 404", 0, 0},
      {"409", {409, {}, "", {}}, plenko::ds::CONFLICT_DETECTED, 409, nullptr, "HTTP 409", 0, 0},
      {"412", {412, {}, "", {}}, plenko::ds::PRECONDITION_FAILED, 412, nullptr, "HTTP 412", 0, 0},
      {"416", {416, {}, "", {}}, plenko::ds::UNAVAILABLE_RANGE, 416, nullptr, "HTTP 416", 0, 0},
      {"429", {429, {}, "", {}}, plenko::ds::TEMPORARILY_UNAVAILABLE, 429, nullptr, "HTTP 429", 0,
       1},
      {"500 too large", {500, {}, ErrorBodyWith(R"({"reason":"responseTooLarge"})"), {}},
       plenko::ds::RESPONSE_TOO_LARGE_ERROR, 500, "responseTooLarge", "", 0, 1},
      {"502 too large", {502, {}, ErrorBodyWith(R"({"reason":"responseTooLarge"})"), {}},
       plenko::ds::TEMPORARILY_UNAVAILABLE, 502, "responseTooLarge", "", 0, 1},
      {"503 not json", {503, {}, "Service Unavailable", {}}, plenko::ds::TEMPORARILY_UNAVAILABLE,
       503, nullptr, "HTTP 503", 0, 1},
      {"410", {410, {}, "", {}}, plenko::ds::PLENKO_CLOUD_STORE_ERROR, 410, nullptr, "HTTP 410", 0,
       0},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<HttpRequest> request = Finish(c.answer);
    CountingTokenBucket bucket;
    const plenko::ds::ExtendedStatus result = GetErrorComponents(*request->response(), &bucket);
    EXPECT_EQ(result.status(), c.status);
    EXPECT_EQ(result.has_http_code(), c.http_code != 0);
    EXPECT_EQ(result.http_code(), c.http_code);
    EXPECT_EQ(result.has_reason(), c.reason != nullptr);
    EXPECT_EQ(result.reason(), c.reason ? c.reason : "");
    EXPECT_EQ(result.message(), c.message);
    EXPECT_EQ(bucket.increases, c.increases);
    EXPECT_EQ(bucket.decreases, c.decreases);
    // Without a bucket the mapping is the same.
    EXPECT_EQ(GetErrorComponents(*request->response(), nullptr).SerializePartialAsString(),
              result.SerializePartialAsString());
  }
}

TEST_F(ServiceAnswerTest, FillsMutationResponseStatus) {
  std::unique_ptr<HttpRequest> request =
      Finish({403, {}, ErrorBodyWith(R"({"reason":"quotaExceeded","message":"Full"})"), {}});
  plenko::ds::MutateItemResponse response;
  FillMutateItemResponseStatus(*request->response(), &response, nullptr);
  EXPECT_EQ(response.status(), plenko::ds::QUOTA_EXCEEDED);
  EXPECT_EQ(response.error_message(), "Full");
  EXPECT_EQ(response.extended_status().reason(), "quotaExceeded");

  request = Finish({201, {}, "{}", {}});
  plenko::ds::MutateItemResponse created;
  FillMutateItemResponseStatus(*request->response(), &created, nullptr);
  EXPECT_EQ(created.status(), plenko::ds::SUCCESS);
  EXPECT_FALSE(created.has_error_message());
  EXPECT_EQ(created.extended_status().status(), plenko::ds::SUCCESS);
}

TEST_F(ServiceAnswerTest, FailureIsLoggedWithItsBodyWhichStaysReadable) {
  auto capture = LogCapture::Install();
  const std::string body = ErrorBodyWith(R"({"reason":"notFound","message":"File not found: abc"})");
  std::unique_ptr<HttpRequest> request = Finish({404, {}, body, {}});
  LogHttpResponse(OMBREL_FROM_HERE, *request->response(), request->url());
  EXPECT_EQ(GetErrorComponents(*request->response(), nullptr).message(), "File not found: abc");

  std::string again;
  ASSERT_TRUE(request->response()->GetBodyString(&again).ok());
  EXPECT_EQ(again, body);
  EXPECT_EQ(capture->Count("HTTP 404 when getting "
                           "https://h/plenko/v2internal/files?upload_id=<Redacted>&alt=json"),
            1);
  EXPECT_EQ(capture->Count("secret-id"), 0);
  EXPECT_EQ(capture->Count("----------  [begin response body]  ----------\n" + body +
                           "\n-----------  [end response body]  -----------"),
            1);

  // A success is logged only at FINE, which is off by default.
  request = Finish({200, {}, "{}", {}});
  LogHttpResponse(OMBREL_FROM_HERE, *request->response(), request->url());
  EXPECT_EQ(capture->Count("HTTP 200"), 0);

  request = Finish({0, {}, "", absl::InternalError("boom")});
  LogHttpResponse(OMBREL_FROM_HERE, *request->response(), request->url());
  EXPECT_EQ(capture->Count("Transport error: INTERNAL: boom when getting"), 1);
}

TEST_F(ServiceAnswerTest, LongFailureBodyIsLoggedCut) {
  auto capture = LogCapture::Install();
  std::unique_ptr<HttpRequest> request = Finish({500, {}, std::string(100000, 'x'), {}});
  LogHttpResponse(OMBREL_FROM_HERE, *request->response(), request->url());
  EXPECT_EQ(capture->Count(std::string(kMaxErrorBodyBytes, 'x') + "\n... (cut after 65536 bytes)"),
            1);
  EXPECT_EQ(capture->Count(std::string(kMaxErrorBodyBytes + 1, 'x')), 0);
}

TEST(IsHttpSuccessTest, OnlyTheServicesSuccessCodes) {
  for (int code : {200, 201, 204, 206, 308}) EXPECT_TRUE(IsHttpSuccess(code)) << code;
  for (int code : {0, 202, 203, 205, 304, 307, 400, 500}) EXPECT_FALSE(IsHttpSuccess(code)) << code;
}

TEST(FormatHeadersRedactedTest, HidesCredentialsAndResourceKeys) {
  HttpRequest::Headers headers;
  headers.emplace("Authorization", "Bearer secret");
  headers.emplace("Accept", "application/json");
  headers.emplace("X-Zarn-Plenko-Resource-Keys", "id1/key1;");
  // In the map's order, which puts the credential first.
  EXPECT_EQ(FormatHeadersRedacted(headers),
            "Authorization: <Redacted>\n"
            "Accept: application/json\n"
            "X-Zarn-Plenko-Resource-Keys: <Redacted>\n");
}

}  // namespace
}  // namespace ombrel
