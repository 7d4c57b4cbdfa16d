#include "client/plenko_api/plenko_util_trace.h"

#include <memory>
#include <optional>
#include <string>

#include "apiclient/transport/fake_http_transport.h"
#include "client/base/log_capture_for_test.h"
#include "client/proto_util/vispel_trace.h"
#include "client/proto_util/web_safe_base64.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

constexpr char kShortBackends[] = "&trace.deb=tirsa:3:all,plenkoService:3:all";
constexpr char kLongBackends[] =
    "&trace.deb=tirsa:3:all,plenkoService:3:all,vardil:3:all,PlenkoService:3:all,"
    "plenkostorageserver:3:all";

class TracingExtenderTest : public ::testing::Test {
 protected:
  TracingExtenderTest() : transport_(zarnokapis_client::HttpTransportOptions()), extender_(7) {
    extender_.set_options(&options_);
  }

  std::unique_ptr<zarnokapis_client::HttpRequest> Extend(const std::string& url) {
    std::unique_ptr<zarnokapis_client::HttpRequest> request(transport_.NewHttpRequest("GET"));
    request->set_url(url);
    extender_.ExtendRequest(request.get());
    return request;
  }

  static std::optional<VispelTraceContext> DecodeContext(
      const zarnokapis_client::HttpRequest& request) {
    const std::string* value = request.FindHeader(kVispelTraceInfoHeader);
    if (value == nullptr) return std::nullopt;
    std::optional<std::string> bytes = StrictWebSafeBase64Decode(*value);
    VispelTraceContext context;
    if (!bytes || !context.ParseFromString(*bytes)) return std::nullopt;
    return context;
  }

  PlenkoApiOptions options_;
  zarnokapis_client::FakeHttpTransport transport_;
  TracingHttpRequestExtender extender_;
};

struct TraceParameterCase {
  std::string url;
  std::string regex;
  std::string token;
  std::string email;
  BackendInstance backend;
  std::string expected_url;
};

TEST_F(TracingExtenderTest, AppendsTraceParametersToWhollyMatchingUrls) {
  const std::string files = "https://api.example/plenko/v2internal/files";
  const TraceParameterCase cases[] = {
      {files + "?alt=json", ".*/files.*", "a:b/c", "", PROD,
       files + "?alt=json&trace=token:a%3Ab%2Fc" + kShortBackends},
      {files, ".*/files", "tok", "", PROD, files + "?trace=token:tok" + kShortBackends},
      // The token wins over the e-mail.
      {files, ".*", "tok", "me@example.com", CORP, files + "?trace=token:tok" + kLongBackends},
      {files, ".*", "", "me@example.com", QA, files + "?trace=email:me%40example.com" + kLongBackends},
      // The pattern must match the whole URL, not a part of it.
      {files, "api\\.example", "tok", "", PROD, files},
      // Nothing to trace with, or no pattern.
      {files, ".*", "", "", PROD, files},
      {files, "", "tok", "", PROD, files},
      // A pattern that does not compile traces nothing; the request goes out unchanged.
      {files, "(files", "tok", "", PROD, files},
  };
  for (const TraceParameterCase& c : cases) {
    options_.set_combra_trace_regex(c.regex);
    options_.set_combra_trace_token(c.token);
    options_.set_combra_trace_email(c.email);
    options_.set_backend_instance(c.backend);
    EXPECT_EQ(Extend(c.url)->url(), c.expected_url) << c.regex << " " << c.url;
  }
}

TEST_F(TracingExtenderTest, BadPatternIsReportedOnceAndLongUrlsAreNotTraced) {
  auto capture = LogCapture::Install();
  options_.set_combra_trace_regex("[a-");
  options_.set_combra_trace_token("tok");
  Extend("https://h/a");
  Extend("https://h/b");
  EXPECT_EQ(capture->Count("Trace pattern does not compile"), 1);

  options_.set_combra_trace_regex(".*");
  const std::string long_url =
      "https://h/files?fields=" +
      std::string(TracingHttpRequestExtender::kMaxTracedUrlLength, 'x');
  EXPECT_EQ(Extend(long_url)->url(), long_url);
  // Long enough to overflow the stack of a backtracking matcher.
  const std::string url = "https://h/files?fields=" + std::string(60000, 'x');
  EXPECT_NE(Extend(url)->url(), url);
}

TEST_F(TracingExtenderTest, NothingWithoutOptions) {
  options_.set_combra_trace_regex(".*");
  options_.set_combra_trace_token("tok");
  options_.set_vispel_trace_regex(".*");
  extender_.set_options(nullptr);
  auto request = Extend("https://h/files");
  EXPECT_EQ(request->url(), "https://h/files");
  EXPECT_TRUE(request->headers().empty());
}

TEST_F(TracingExtenderTest, AddsFreshTraceContextToMatchingRequests) {
  options_.set_vispel_trace_regex("https://h/.*");
  auto first = Extend("https://h/files");
  auto second = Extend("https://h/files");
  std::optional<VispelTraceContext> a = DecodeContext(*first);
  std::optional<VispelTraceContext> b = DecodeContext(*second);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->trace_mask(), 41u);
  EXPECT_TRUE(a->has_parent_span_id());
  EXPECT_EQ(a->parent_span_id(), 0u);
  EXPECT_FALSE(a->has_inverse_sampling_probability());
  EXPECT_NE(a->trace_id(), a->span_id());
  EXPECT_NE(a->trace_id(), b->trace_id());
  EXPECT_NE(a->span_id(), b->span_id());

  EXPECT_EQ(Extend("https://other/files")->FindHeader(kVispelTraceInfoHeader), nullptr);
  options_.clear_vispel_trace_regex();
  EXPECT_EQ(Extend("https://h/files")->FindHeader(kVispelTraceInfoHeader), nullptr);
}

TEST_F(TracingExtenderTest, KeepsTraceContextTheRequestAlreadyCarries) {
  options_.set_vispel_trace_regex(".*");
  std::unique_ptr<zarnokapis_client::HttpRequest> request(transport_.NewHttpRequest("GET"));
  request->set_url("https://h/files");
  request->AddHeader("x-zarnok-vispeltraceinfo", "mine");
  extender_.ExtendRequest(request.get());
  ASSERT_EQ(request->headers().size(), 1u);
  EXPECT_EQ(*request->FindHeader(kVispelTraceInfoHeader), "mine");
}

TEST_F(TracingExtenderTest, LogsServiceTraceIdWithoutTheTraceToken) {
  auto capture = LogCapture::Install();
  options_.set_combra_trace_regex(".*");
  options_.set_combra_trace_token("s3cret-token");
  auto request = Extend("https://h/files?alt=json");
  ASSERT_NE(request->url().find("s3cret-token"), std::string::npos);

  extender_.OnResponseHeaderReceived(*request, "X-Zarnok-Trace", "abc123");
  EXPECT_EQ(capture->Count("Vispel trace for"), 0);  // context tracing is not configured

  options_.set_vispel_trace_regex("nothing-matches");
  extender_.OnResponseHeaderReceived(*request, "x-zarnok-trace", "abc123");
  EXPECT_EQ(capture->Count("Vispel trace for"), 0);  // the name compares exactly
  extender_.OnResponseHeaderReceived(*request, "X-Zarnok-Trace", "abc123");
  EXPECT_EQ(capture->Count("Vispel trace for https://h/files?alt=json&trace=token:<Redacted>"
                           "&trace.deb="),
            1);
  EXPECT_EQ(capture->Count(": abc123"), 1);
  EXPECT_EQ(capture->Count("s3cret-token"), 0);
}

}  // namespace
}  // namespace ombrel
