#include "client/plenko_api/plenko_util_no_combra/service_errors.h"

#include <string>

#include "client/base/log_capture_for_test.h"
#include "gtest/gtest.h"

namespace ombrel::no_combra {
namespace {

using plenko::ds::Status;

HttpResponse MakeResponse(Status transport, int http_code, std::string body = "") {
  HttpResponse response;
  response.transport_status = transport;
  response.http_code = http_code;
  response.body = std::move(body);
  return response;
}

std::string ErrorBody(const std::string& errors, const std::string& message = "") {
  std::string body = R"({"error": {"errors": [)" + errors + "]";
  if (!message.empty()) body += R"(, "message": ")" + message + "\"";
  return body + "}}";
}

struct StatusCase {
  const char* name;
  Status transport;
  int http_code;
  std::string body;
  Status expected;
};

TEST(ExtendedStatusFromHttpResponseTest, MapsTransportCodeAndReason) {
  const StatusCase cases[] = {
      {"200 ignores an error body", plenko::ds::SUCCESS, 200, ErrorBody("", "bad"),
       plenko::ds::SUCCESS},
      {"308 is success", plenko::ds::SUCCESS, 308, "", plenko::ds::SUCCESS},
      {"no HTTP answer", plenko::ds::SUCCESS, 0, "", plenko::ds::UNAVAILABLE_WHILE_OFFLINE},
      {"time-out beats a 504", plenko::ds::TIMEOUT_EXCEEDED, 504, "",
       plenko::ds::UNAVAILABLE_WHILE_OFFLINE},
      {"transport error with a code", plenko::ds::NETWORK_TRANSPORT_ERROR, 502, "",
       plenko::ds::PLENKO_CLOUD_STORE_ERROR},
      {"transport error without a code", plenko::ds::NETWORK_TRANSPORT_ERROR, 0, "",
       plenko::ds::UNAVAILABLE_WHILE_OFFLINE},
      {"kept transport status", plenko::ds::CANCELLED, 200, "", plenko::ds::CANCELLED},
      {"wrong account kept", plenko::ds::SIGNED_IN_WITH_WRONG_ACCOUNT, 0, "",
       plenko::ds::SIGNED_IN_WITH_WRONG_ACCOUNT},
      {"304 is no success", plenko::ds::SUCCESS, 304, "", plenko::ds::PLENKO_CLOUD_STORE_ERROR},
      {"202 is no success", plenko::ds::SUCCESS, 202, "", plenko::ds::PLENKO_CLOUD_STORE_ERROR},
      {"last reason wins", plenko::ds::SUCCESS, 403,
       ErrorBody(R"({"reason": "rateLimitExceeded"}, {"reason": "userAccess"})"),
       plenko::ds::USER_ACCESS_ERROR},
      {"download quota", plenko::ds::SUCCESS, 403,
       ErrorBody(R"({"reason": "quotaExceeded", "location": "quota.download"})"),
       plenko::ds::DOWNLOAD_QUOTA_EXCEEDED},
      {"storage quota", plenko::ds::SUCCESS, 403,
       ErrorBody(R"({"reason": "quotaExceeded", "location": "quota"})"),
       plenko::ds::QUOTA_EXCEEDED},
      {"reason and location from different errors", plenko::ds::SUCCESS, 403,
       ErrorBody(R"({"reason": "quotaExceeded"}, {"location": "quota.download"})"),
       plenko::ds::DOWNLOAD_QUOTA_EXCEEDED},
      {"rate limit", plenko::ds::SUCCESS, 403, ErrorBody(R"({"reason": "userRateLimitExceeded"})"),
       plenko::ds::TEMPORARILY_UNAVAILABLE},
      {"critical writes only", plenko::ds::SUCCESS, 403,
       ErrorBody(R"({"reason": "onlyCriticalWritesAllowed"})"),
       plenko::ds::ONLY_CRITICAL_WRITES_ALLOWED_ERROR},
      {"403 body not JSON", plenko::ds::SUCCESS, 403, "<html>denied</html>",
       plenko::ds::PERMISSION_DENIED},
      {"403 error is a string", plenko::ds::SUCCESS, 403, R"({"error": "domainPolicy"})",
       plenko::ds::PERMISSION_DENIED},
      {"reason case matters", plenko::ds::SUCCESS, 403, ErrorBody(R"({"reason": "DomainPolicy"})"),
       plenko::ds::PERMISSION_DENIED},
      {"share out refused", plenko::ds::SUCCESS, 400,
       ErrorBody(R"({"reason": "shareOutNotPermittedForContent"})"),
       plenko::ds::DLP_CANT_MOVE_OUTSIDE_DOMAIN},
      {"other 400", plenko::ds::SUCCESS, 400, ErrorBody(R"({"reason": "badRequest"})"),
       plenko::ds::INVALID_ARGUMENT},
      {"401", plenko::ds::SUCCESS, 401, "", plenko::ds::AUTH_ERROR},
      {"404", plenko::ds::SUCCESS, 404, "", plenko::ds::UNAVAILABLE_RESOURCE},
      {"409", plenko::ds::SUCCESS, 409, "", plenko::ds::CONFLICT_DETECTED},
      {"412", plenko::ds::SUCCESS, 412, "", plenko::ds::PRECONDITION_FAILED},
      {"416", plenko::ds::SUCCESS, 416, "", plenko::ds::UNAVAILABLE_RANGE},
      {"429", plenko::ds::SUCCESS, 429, "", plenko::ds::TEMPORARILY_UNAVAILABLE},
      {"response too large", plenko::ds::SUCCESS, 500,
       ErrorBody(R"({"reason": "responseTooLarge"})"), plenko::ds::RESPONSE_TOO_LARGE_ERROR},
      {"auth error inside a 500", plenko::ds::SUCCESS, 500,
       ErrorBody(R"({"reason": "authError"})"), plenko::ds::TEMPORARILY_UNAVAILABLE},
      {"418", plenko::ds::SUCCESS, 418, "", plenko::ds::PLENKO_CLOUD_STORE_ERROR},
      {"599", plenko::ds::SUCCESS, 599, "", plenko::ds::TEMPORARILY_UNAVAILABLE},
      {"600", plenko::ds::SUCCESS, 600, "", plenko::ds::PLENKO_CLOUD_STORE_ERROR},
      {"deeply nested body", plenko::ds::SUCCESS, 403,
       std::string(5000, '[') + std::string(5000, ']'), plenko::ds::PERMISSION_DENIED},
  };
  for (const StatusCase& c : cases) {
    HttpResponse response = MakeResponse(c.transport, c.http_code, c.body);
    ExtendedStatusFromHttpResponse(&response, "");
    EXPECT_EQ(response.extended_status.status(), c.expected) << c.name;
  }
}

TEST(ExtendedStatusFromHttpResponseTest, SuccessLeavesCodeAndMessageUnset) {
  HttpResponse response = MakeResponse(plenko::ds::SUCCESS, 200, ErrorBody("", "ignored"));
  ExtendedStatusFromHttpResponse(&response, "");
  EXPECT_FALSE(response.extended_status.has_http_code());
  EXPECT_FALSE(response.extended_status.has_message());
}

TEST(ExtendedStatusFromHttpResponseTest, FailedBodyStatusWinsOverEverything) {
  HttpResponse response = MakeResponse(plenko::ds::SUCCESS, 200);
  *response.body_status = plenko::ds::FILE_IO_ERROR;
  ExtendedStatusFromHttpResponse(&response, "");
  EXPECT_EQ(response.extended_status.status(), plenko::ds::FILE_IO_ERROR);
}

TEST(ExtendedStatusFromHttpResponseTest, FillsCodeReasonLocationAndMessage) {
  HttpResponse response = MakeResponse(
      plenko::ds::SUCCESS, 403,
      ErrorBody(R"({"reason": "quotaExceeded", "location": "quota.download", "message": "x"})",
                "Quota hit"));
  ExtendedStatusFromHttpResponse(&response, "caller text");
  const plenko::ds::ExtendedStatus& status = response.extended_status;
  EXPECT_EQ(status.http_code(), 403);
  EXPECT_EQ(status.reason(), "quotaExceeded");
  EXPECT_EQ(status.location(), "quota.download");
  EXPECT_EQ(status.message(), "Quota hit");  // The element's own message is not read.
}

TEST(ExtendedStatusFromHttpResponseTest, MessageArgumentSurvivesUnlessReplaced) {
  HttpResponse plain = MakeResponse(plenko::ds::SUCCESS, 404, "not json");
  ExtendedStatusFromHttpResponse(&plain, "Transport error: UNKNOWN: ");
  EXPECT_EQ(plain.extended_status.message(), "Transport error: UNKNOWN: ");

  HttpResponse offline = MakeResponse(plenko::ds::TEMPORARILY_UNAVAILABLE, 0);
  offline.transport_status = plenko::ds::UNAVAILABLE_WHILE_OFFLINE;
  ExtendedStatusFromHttpResponse(&offline, "Transport error: UNKNOWN: ");
  EXPECT_EQ(offline.extended_status.message(), "Network error Cleared request");
}

TEST(ExtendedStatusFromHttpResponseTest, RewritesAPreviousStatusWhole) {
  HttpResponse response = MakeResponse(plenko::ds::SUCCESS, 403,
                                       ErrorBody(R"({"reason": "userAccess"})", "no"));
  ExtendedStatusFromHttpResponse(&response, "");
  response.http_code = 200;
  ExtendedStatusFromHttpResponse(&response, "");
  EXPECT_EQ(response.extended_status.ShortDebugString(), "status: SUCCESS");
}

TEST(ExtendedStatusFromHttpResponseTest, OversizedErrorBodyIsNotRead) {
  HttpResponse response;
  response.transport_status = plenko::ds::SUCCESS;
  response.http_code = 403;
  response.AppendBody(ErrorBody(R"({"reason": "domainPolicy"})"));
  response.AppendBody(std::string(kMaxErrorBodyBytes, ' '));
  EXPECT_EQ(response.body.size(), kMaxErrorBodyBytes);
  response.body.append(" ");  // Grown past the cap by someone else.
  ExtendedStatusFromHttpResponse(&response, "");
  EXPECT_EQ(response.extended_status.status(), plenko::ds::PERMISSION_DENIED);
  EXPECT_FALSE(response.extended_status.has_reason());
}

TEST(HttpResponseTest, OnlyFailedAnswersHaveTheirBodyCapped) {
  const std::string piece(kMaxErrorBodyBytes / 2 + 1, 'x');
  HttpResponse success;
  success.http_code = 200;
  HttpResponse failure;
  failure.http_code = 500;
  for (int i = 0; i < 3; ++i) {
    success.AppendBody(piece);
    failure.AppendBody(piece);
  }
  EXPECT_EQ(success.body.size(), 3 * piece.size());
  EXPECT_EQ(failure.body.size(), kMaxErrorBodyBytes);
}

struct AuthCase {
  const char* name;
  Status transport;
  int http_code;
  std::string body;
  bool expected;
  int final_code;
  Status final_status;
};

TEST(DetectAuthErrorTest, RecognisesAuthFailures) {
  const AuthCase cases[] = {
      {"401", plenko::ds::SUCCESS, 401, "", true, 401, plenko::ds::AUTH_ERROR},
      {"500 with authError", plenko::ds::SUCCESS, 500, ErrorBody(R"({"reason": "authError"})"),
       true, 401, plenko::ds::AUTH_ERROR},
      {"500 with another reason", plenko::ds::SUCCESS, 500,
       ErrorBody(R"({"reason": "backendError"})"), false, 500,
       plenko::ds::TEMPORARILY_UNAVAILABLE},
      {"authError last decides", plenko::ds::SUCCESS, 500,
       ErrorBody(R"({"reason": "authError"}, {"reason": "backendError"})"), false, 500,
       plenko::ds::TEMPORARILY_UNAVAILABLE},
      {"transport auth error alone", plenko::ds::AUTH_ERROR, 0, "", false, 0,
       plenko::ds::AUTH_ERROR},
      {"403", plenko::ds::SUCCESS, 403, "", false, 403, plenko::ds::PERMISSION_DENIED},
  };
  for (const AuthCase& c : cases) {
    HttpResponse response = MakeResponse(c.transport, c.http_code, c.body);
    ExtendedStatusFromHttpResponse(&response, "");
    EXPECT_EQ(DetectAuthError(&response), c.expected) << c.name;
    EXPECT_EQ(response.extended_status.http_code(), c.final_code) << c.name;
    EXPECT_EQ(response.extended_status.status(), c.final_status) << c.name;
  }
}

TEST(DetectAuthErrorTest, LogsTheRewrite) {
  auto capture = LogCapture::Install();
  HttpResponse response =
      MakeResponse(plenko::ds::SUCCESS, 500, ErrorBody(R"({"reason": "authError"})"));
  ExtendedStatusFromHttpResponse(&response, "");
  DetectAuthError(&response);
  EXPECT_EQ(capture->Count("Found a 500 with an embedded AuthError, changing HTTP code to 401"),
            1);
}

TEST(SanitizeForLogTest, ReplacesUnprintableRuns) {
  using namespace std::string_literals;
  const std::string twenty = "abcdefghijklmnopqrst";
  const struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {"ab\0\1cd"s, "ab##cd"},
      {"\0a\0b"s, "#3#b"},
      {"x\1"s, "x#"},
      {"", ""},
      {"\0"s + twenty + "\0"s, "#" + twenty + "#"},
      {"\0abc\0"s + twenty, "#5#" + twenty},
      {"line\tone\r\n", "line\tone\r\n"},
      {"\0\t"s, "##"},
      {"caf\xc3\xa9!", "caf##!"},
      {"\x7f\x80\xff\x01zz", "#4#zz"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SanitizeForLog(c.input), c.expected) << EscapeBinaryForLog(c.input);
  }
}

}  // namespace
}  // namespace ombrel::no_combra
