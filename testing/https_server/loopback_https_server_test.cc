// The test servers driven by a bare libcurl handle that trusts the per-run certificate.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>

#include "client/base/temp_dir_for_test.h"
#include "testing/https_server/loopback_https_server.h"
#include "testing/https_server/raw_tls_server.h"

namespace ombrel::testing {
namespace {

size_t AppendToString(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

struct Fetched {
  CURLcode result = CURLE_OK;
  long status = 0;
  std::string head;
  std::string body;
};

// One request with verification on, trusting only `certificate`.
Fetched Fetch(const std::string& url, const std::string& certificate,
              const std::string& post_body = "", bool post = false) {
  Fetched fetched;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, certificate.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &AppendToString);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &fetched.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &AppendToString);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &fetched.head);
  if (post) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post_body.c_str());
  fetched.result = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &fetched.status);
  curl_easy_cleanup(curl);
  return fetched;
}

class LoopbackHttpsServerTest : public ::testing::Test {
 protected:
  TempDirForTest dir_;
  LoopbackHttpsServer server_{dir_.path()};
};

TEST_F(LoopbackHttpsServerTest, ServesScriptedAnswersOverVerifiedTls) {
  server_.Script("/plain", Respond(201, "hello", {{"X-Tag", "one"}}));
  ScriptedResponse chunked;
  chunked.generated_body_size = 100000;
  chunked.chunked = true;
  chunked.chunk_size = 4096;
  server_.Script("/chunked", chunked);

  Fetched plain = Fetch(server_.Url("/plain?q=1"), server_.certificate_path());
  ASSERT_EQ(plain.result, CURLE_OK) << curl_easy_strerror(plain.result);
  EXPECT_EQ(plain.status, 201);
  EXPECT_EQ(plain.body, "hello");
  EXPECT_NE(plain.head.find("X-Tag: one"), std::string::npos);

  Fetched streamed = Fetch(server_.Url("/chunked"), server_.certificate_path());
  ASSERT_EQ(streamed.result, CURLE_OK);
  EXPECT_NE(streamed.head.find("Transfer-Encoding: chunked"), std::string::npos);
  ASSERT_EQ(streamed.body.size(), 100000u);
  EXPECT_EQ(streamed.body[1000], static_cast<char>(1000 % 251));

  EXPECT_EQ(Fetch(server_.Url("/unscripted"), server_.certificate_path()).status, 404);
}

TEST_F(LoopbackHttpsServerTest, RecordsRequests) {
  server_.Script("/upload", {});
  ASSERT_EQ(Fetch(server_.Url("/upload?a=b"), server_.certificate_path(), "payload", true).result,
            CURLE_OK);
  std::vector<RecordedRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/upload?a=b");
  EXPECT_EQ(requests[0].body, "payload");
  EXPECT_EQ(requests[0].Header("content-length"), "7");
  EXPECT_EQ(requests[0].HeaderCount("Transfer-Encoding"), 0);
  EXPECT_EQ(requests[0].Head().rfind("POST /upload?a=b HTTP/1.1\r\n", 0), 0u);
}

TEST_F(LoopbackHttpsServerTest, HandlerAnswersUnscriptedPathsOnly) {
  server_.Script("/scripted", Respond(200, "script"));
  server_.SetHandler([](const RecordedRequest& request) {
    return Respond(202, request.method + " " + request.path + " " + request.body);
  });
  Fetched handled = Fetch(server_.Url("/dyn/a%20b?x=1"), server_.certificate_path(), "b", true);
  EXPECT_EQ(handled.status, 202);
  EXPECT_EQ(handled.body, "POST /dyn/a b b");
  EXPECT_EQ(Fetch(server_.Url("/scripted"), server_.certificate_path()).body, "script");
}

TEST_F(LoopbackHttpsServerTest, SendsTheScriptedBodyWhateverRangeTheRequestAsks) {
  server_.Script("/whole", Respond(200, "0123456789"));
  CURL* curl = curl_easy_init();
  std::string body;
  long status = 0;
  curl_easy_setopt(curl, CURLOPT_URL, server_.Url("/whole").c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, server_.certificate_path().c_str());
  curl_easy_setopt(curl, CURLOPT_RANGE, "2-3");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &AppendToString);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  EXPECT_EQ(curl_easy_perform(curl), CURLE_OK);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, "0123456789");
}

TEST_F(LoopbackHttpsServerTest, DroppedAnswerIsIncompleteAndUntrustedClientIsRefused) {
  ScriptedResponse dropped;
  dropped.generated_body_size = 50000;
  dropped.close_after_bytes = 1000;
  server_.Script("/drop", dropped);
  EXPECT_EQ(Fetch(server_.Url("/drop"), server_.certificate_path()).result, CURLE_PARTIAL_FILE);

  TempDirForTest other_dir;
  TestCertificatePaths other = MakeTestCertificate(other_dir.path());
  EXPECT_EQ(Fetch(server_.Url("/drop"), other.certificate_path).result, CURLE_PEER_FAILED_VERIFICATION);
}

TEST_F(LoopbackHttpsServerTest, RawServerSendsBytesAsScriptedAndRecordsHeads) {
  RawTlsServer raw({server_.certificate_path(), dir_.Join("key.pem")});
  raw.SetResponse("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc");
  Fetched fetched = Fetch(raw.Url("/raw"), server_.certificate_path());
  ASSERT_EQ(fetched.result, CURLE_OK);
  EXPECT_EQ(fetched.body, "abc");
  ASSERT_EQ(raw.Requests().size(), 1u);
  EXPECT_EQ(raw.Requests()[0].rfind("GET /raw HTTP/1.1\r\n", 0), 0u);

  raw.SetResponse("HTTP/1.1 2");
  EXPECT_NE(Fetch(raw.Url("/raw"), server_.certificate_path()).result, CURLE_OK);
}

}  // namespace
}  // namespace ombrel::testing
