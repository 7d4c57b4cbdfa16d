// The pasted-curl log line: its exact shape, quoting and redaction of what a request carries, the
// body rules (shown, cut, summarised or unreadable, always left where it was), and the switch.
#include "client/plenko_api/curl_logging_scribe.h"

#include <memory>
#include <string>

#include "absl/strings/str_cat.h"
#include "apiclient/data/data_reader.h"
#include "apiclient/transport/fake_http_transport.h"
#include "client/base/log_capture_for_test.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

using zarnokapis_client::DataReader;
using zarnokapis_client::HttpRequest;

constexpr char kBegin[] = "=============BEGIN PASTABLE CURL REQUEST===========\n";
constexpr char kEnd[] = "\n============= END PASTABLE CURL REQUEST ===========";

// A reader over fixed bytes that can be told to hide its length or refuse to seek, and counts
// the bytes it hands out.
class ScriptedBodyReader : public DataReader {
 public:
  ScriptedBodyReader(std::string bytes, bool length_known, bool seekable)
      : DataReader(nullptr), bytes_(std::move(bytes)), seekable_(seekable) {
    if (length_known) set_total_length(static_cast<int64_t>(bytes_.size()));
  }
  bool seekable() const override { return seekable_; }
  int64_t bytes_handed_out() const { return handed_out_; }

 protected:
  int64_t DoReadToBuffer(int64_t max_bytes, char* storage) override {
    const int64_t count = std::min<int64_t>(max_bytes, bytes_.size() - position_);
    bytes_.copy(storage, count, position_);
    position_ += count;
    handed_out_ += count;
    if (position_ == static_cast<int64_t>(bytes_.size())) set_done(true);
    return count;
  }
  int64_t DoSetOffset(int64_t position) override {
    if (!seekable_) return -1;
    position_ = std::min<int64_t>(position, bytes_.size());
    return position_;
  }

 private:
  std::string bytes_;
  bool seekable_;
  int64_t position_ = 0;
  int64_t handed_out_ = 0;
};

class CurlLoggingScribeTest : public ::testing::Test {
 protected:
  std::unique_ptr<HttpRequest> NewRequest(const std::string& method, const std::string& url) {
    std::unique_ptr<HttpRequest> request(transport_.NewHttpRequest(method));
    request->set_url(url);
    return request;
  }

  zarnokapis_client::FakeHttpTransport transport_{zarnokapis_client::HttpTransportOptions()};
};

TEST_F(CurlLoggingScribeTest, GetWithTwoHeadersIsOneQuotedCommandBetweenBanners) {
  std::unique_ptr<HttpRequest> request = NewRequest("GET", "https://api.example/files/1");
  request->AddHeader("B", "2");
  request->AddHeader("A", "1");

  EXPECT_EQ(CurlLoggingScribe::PastableCommand(*request),
            absl::StrCat(kBegin,
                         "curl -X 'GET' --header 'A: 1' --header 'B: 2' "
                         "'https://api.example/files/1' ",
                         kEnd));
}

TEST_F(CurlLoggingScribeTest, VerificationSwitchedOffAddsInsecureOption) {
  zarnokapis_client::HttpTransportOptions options;
  options.set_cacerts_path(std::string(zarnokapis_client::kDisableSslVerification));
  zarnokapis_client::FakeHttpTransport insecure(options);
  std::unique_ptr<HttpRequest> request(insecure.NewHttpRequest("GET"));
  request->set_url("https://api.example/");

  EXPECT_EQ(CurlLoggingScribe::PastableCommand(*request),
            absl::StrCat(kBegin, "curl -X 'GET' -k 'https://api.example/' ", kEnd));
}

// Values from outside (titles, ids, URLs) are pasted into a shell: each must stay one word, and
// secrets must not reach the log at all.
TEST_F(CurlLoggingScribeTest, ValuesAreShellQuotedAndSecretsRedacted) {
  std::unique_ptr<HttpRequest> request = NewRequest(
      "GET", "https://api.example/f?resourceKey=rk-secret&fields=id,name&flag#top");
  request->AddHeader("Authorization", "Bearer token-secret");
  request->AddHeader("Proxy-Authorization", "Basic proxy-secret");
  request->AddHeader("Cookie", "sid=cookie-secret");
  request->AddHeader("X-Zarn-Resource-Keys", "id/rk-header-secret");
  request->AddHeader("X-Title", "it's $(rm -rf ~)");

  const std::string text = CurlLoggingScribe::PastableCommand(*request);

  for (const char* secret : {"token-secret", "proxy-secret", "cookie-secret",
                             "rk-header-secret", "rk-secret", "id,name"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
  EXPECT_NE(text.find("--header 'Authorization: <Redacted>'"), std::string::npos);
  EXPECT_NE(text.find("--header 'X-Title: it'\\''s $(rm -rf ~)'"), std::string::npos);
  EXPECT_NE(text.find("'https://api.example/f?resourceKey=<Redacted>&fields=<Redacted>&flag#top'"),
            std::string::npos);
}

TEST_F(CurlLoggingScribeTest, BodyRules) {
  struct Case {
    const char* name;
    std::string bytes;
    bool length_known;
    bool seekable;
    int64_t start;
    std::string expected_tail;
  };
  const std::string big(CurlLoggingScribe::kMaxLoggedBodyBytes + 10, 'x');
  const Case cases[] = {
      {"text", "a'b", true, true, 0, " --data-ascii 'a'\\''b'"},
      {"from the reader's position", "abc", true, true, 1, " --data-ascii 'bc'"},
      {"binary", std::string("\x89PNG\0\x01", 6), true, true, 0, " [6 bytes]"},
      {"longer than the cap",
       big,
       true,
       true,
       0,
       absl::StrCat(" --data-ascii '", big.substr(0, CurlLoggingScribe::kMaxLoggedBodyBytes),
                    "' [", big.size(), " bytes, cut]")},
      {"unknown length", "abc", false, true, 0, " [ERROR RETRIEVING DATA]"},
      {"cannot seek", "abc", true, false, 0, " [ERROR RETRIEVING DATA]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<HttpRequest> request = NewRequest("POST", "https://api.example/u");
    auto* reader = new ScriptedBodyReader(c.bytes, c.length_known, c.seekable);
    request->set_content_reader(reader);
    ASSERT_EQ(reader->SetOffset(c.start), c.seekable ? c.start : -1);
    const int64_t offset_before = reader->offset();
    const int64_t handed_out_before = reader->bytes_handed_out();

    const std::string text = CurlLoggingScribe::PastableCommand(*request);

    EXPECT_EQ(text, absl::StrCat(kBegin, "curl -X 'POST' 'https://api.example/u' ",
                                 c.expected_tail, kEnd));
    EXPECT_EQ(reader->offset(), offset_before);
    if (!c.length_known || !c.seekable) {
      EXPECT_EQ(reader->bytes_handed_out(), handed_out_before);
    }
  }
}

TEST_F(CurlLoggingScribeTest, LogsOnlyWhileEnabled) {
  std::shared_ptr<LogCapture> capture = LogCapture::Install();
  CurlLoggingScribe scribe;
  std::unique_ptr<HttpRequest> request = NewRequest("DELETE", "https://api.example/gone");

  scribe.AboutToSendRequest(request.get());
  EXPECT_EQ(capture->Count("PASTABLE CURL REQUEST"), 0);

  scribe.SetEnabled(true);
  scribe.AboutToSendRequest(request.get());
  EXPECT_EQ(capture->Count("curl -X 'DELETE' 'https://api.example/gone'"), 1);

  scribe.SetEnabled(false);
  scribe.AboutToSendRequest(request.get());
  EXPECT_EQ(capture->Count("PASTABLE CURL REQUEST"), 1);
}

}  // namespace
}  // namespace ombrel
