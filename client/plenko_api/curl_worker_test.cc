// Parsing of response head lines and the mapping of libcurl results, as tables.

#include "client/plenko_api/curl_worker.h"

#include <gtest/gtest.h>

#include "client/base/log_capture_for_test.h"

namespace ombrel {
namespace {

TEST(CurlWorkerParseTest, StatusLines) {
  const struct {
    std::string line;
    std::optional<int> code;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\n", 200},
      {"HTTP/2 404\r\n", 404},
      {"HTTP/1.1   301 Moved\r\n", 301},
      {"HTTP/1.1 abc\r\n", std::nullopt},
      {"HTTP/1.1 99999999999 Big\r\n", std::nullopt},  // does not fit an int
      {"HTTP/", std::nullopt},                         // ends before the code: nothing read past
      {"HTTP/1.1", std::nullopt},
      {"HTTP/1.1 ", std::nullopt},
      {"HTTP/1.1 2", 2},
      {"HTTX/1.1 200", std::nullopt},
  };
  for (const auto& c : cases) {
    // Copied into a buffer of exactly its size, so that a scan past the end is caught by ASan.
    std::vector<char> exact(c.line.begin(), c.line.end());
    EXPECT_EQ(ParseStatusCode(std::string_view(exact.data(), exact.size())), c.code) << c.line;
  }
}

TEST(CurlWorkerParseTest, HeaderLines) {
  using Header = std::optional<std::pair<std::string, std::string>>;
  const struct {
    std::string line;
    Header header;
  } cases[] = {
      {"Content-Type:  text/plain \r\n", Header({"Content-Type", "text/plain"})},
      {"X-Empty:\r\n", Header({"X-Empty", ""})},
      {"Location: https://a/b:c\r\n", Header({"Location", "https://a/b:c"})},
      {"HTTP/1.1 abc\r\n", Header({"HTTP/1.1 abc", "HTTP/1.1 abc"})},
      {"\r\n", std::nullopt},
      {std::string("\0\t \r\n", 5), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseHeaderLine(c.line), c.header) << c.line;
}

TEST(CurlWorkerParseTest, CurlResultsMapToStatuses) {
  std::shared_ptr<LogCapture> log = LogCapture::Install();
  const struct {
    CURLcode code;
    plenko::ds::Status status;
  } cases[] = {
      {CURLE_OK, plenko::ds::SUCCESS},
      {CURLE_URL_MALFORMAT, plenko::ds::INVALID_ARGUMENT},
      {CURLE_COULDNT_RESOLVE_HOST, plenko::ds::UNAVAILABLE_WHILE_OFFLINE},
      {CURLE_COULDNT_CONNECT, plenko::ds::UNAVAILABLE_WHILE_OFFLINE},
      {CURLE_WRITE_ERROR, plenko::ds::CANCELLED},
      {CURLE_OPERATION_TIMEDOUT, plenko::ds::TIMEOUT_EXCEEDED},
      {CURLE_SSL_ISSUER_ERROR, plenko::ds::NETWORK_TRANSPORT_ERROR},
      {CURLE_ABORTED_BY_CALLBACK, plenko::ds::NETWORK_TRANSPORT_ERROR},
  };
  for (const auto& c : cases) EXPECT_EQ(StatusFromCurlCode(c.code, "why"), c.status) << c.code;
  EXPECT_EQ(log->Count("Remapped curl code 28 to Status::TIMEOUT_EXCEEDED"), 1);
  EXPECT_EQ(log->Count("Unsupported curl code 42, mapping to NETWORK_TRANSPORT_ERROR: why"), 1);
}

}  // namespace
}  // namespace ombrel
