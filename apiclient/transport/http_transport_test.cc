#include "apiclient/transport/http_transport.h"

#include <sys/utsname.h>

#include <memory>
#include <string>

#include "apiclient/transport/fake_http_transport.h"
#include "gtest/gtest.h"
#include "thread/executor.h"
#include "thread/thread.h"

namespace zarnokapis_client {
namespace {

TEST(HttpTransportOptionsTest, OnlyTheExactSpecialPathDisablesVerification) {
  HttpTransportOptions options;
  options.set_cacerts_path("/etc/ssl/certs/ca-certificates.crt");
  EXPECT_FALSE(options.ssl_verification_disabled());
  options.set_cacerts_path("disablesslverification");
  EXPECT_FALSE(options.ssl_verification_disabled());
  options.set_cacerts_path("DisableSslVerification");
  EXPECT_TRUE(options.ssl_verification_disabled());
  options.set_cacerts_path("");
  EXPECT_FALSE(options.ssl_verification_disabled());
}

TEST(HttpTransportOptionsTest, ExecutorsFallBackToTheProcessDefaults) {
  HttpTransportOptions options;
  EXPECT_EQ(options.callback_executor(), thread::GetInlineExecutor());
  thread::InlineExecutor mine;
  options.set_executor(&mine);
  options.set_callback_executor(&mine);
  EXPECT_EQ(options.executor(), &mine);
  EXPECT_EQ(options.callback_executor(), &mine);
}

TEST(HttpTransportOptionsTest, DefaultUserAgentNamesProgramLibraryAndSystem) {
  struct utsname names;
  ASSERT_EQ(uname(&names), 0);
  EXPECT_EQ(HttpTransportOptions::DefaultUserAgent(),
            ProgramShortName() + " zarnokapis-client-cpp/0.3-zarnokclient " + names.sysname +
                "/" + names.release);
}

class FakeFactory : public HttpTransportFactory {
 public:
  explicit FakeFactory(HttpTransportLayerConfig* config) : HttpTransportFactory(config) {
    set_default_id("fake");
  }
  HttpTransport* NewTransport(const HttpTransportOptions& options) override {
    return refuse ? nullptr : new FakeHttpTransport(options);
  }
  bool refuse = false;
};

class NullScribe : public HttpScribe {
 public:
  void AboutToSendRequest(const HttpRequest*) override {}
  void ResponseReceived(const HttpRequest*) override {}
  void RequestFailed(const HttpRequest*, const absl::Status&) override {}
};

TEST(HttpTransportLayerConfigTest, MakesTransportsFromTheDefaultFactory) {
  HttpTransportLayerConfig config;
  absl::Status status;
  EXPECT_EQ(config.NewDefaultTransport(&status), nullptr);
  EXPECT_EQ(status, absl::InternalError("ResetDefaultTransportFactory has not been called."));

  auto factory = std::make_unique<FakeFactory>(&config);
  factory->set_scribe(std::make_unique<NullScribe>());
  HttpScribe* scribe = factory->scribe();
  config.ResetDefaultTransportFactory(std::move(factory));
  config.mutable_default_transport_options()->set_user_agent("agent");
  std::unique_ptr<HttpTransport> transport(config.NewDefaultTransport(&status));
  ASSERT_NE(transport, nullptr);
  EXPECT_EQ(transport->options().user_agent(), "agent");
  EXPECT_EQ(transport->options().error_handler(), config.default_error_handler());
  EXPECT_NE(transport->options().error_handler(), nullptr);
  EXPECT_EQ(transport->scribe(), scribe);
  EXPECT_EQ(transport->default_request_options().max_redirects, 5);
  EXPECT_EQ(transport->default_request_options().timeout_ms, 10000);
}

TEST(HttpTransportLayerConfigTest, FactoryThatMakesNoTransportIsReported) {
  HttpTransportLayerConfig config;
  auto factory = std::make_unique<FakeFactory>(&config);
  factory->refuse = true;
  factory->set_scribe(std::make_unique<NullScribe>());
  config.ResetDefaultTransportFactory(std::move(factory));
  absl::Status status;
  EXPECT_EQ(config.NewDefaultTransport(&status), nullptr);
  EXPECT_EQ(status.code(), absl::StatusCode::kInternal);
}

TEST(HttpTransportErrorHandlerTest, FollowsOnlyTheRedirectCodes) {
  FakeHttpTransport transport{HttpTransportOptions()};
  HttpTransportErrorHandler handler;
  for (int code : {300, 301, 302, 303, 304, 305, 306, 307, 308}) {
    SCOPED_TRACE(code);
    std::unique_ptr<HttpRequest> request(transport.NewHttpRequest("GET"));
    request->set_url("https://host/a");
    request->mutable_state()->set_http_code(code);
    request->response()->AddHeader("Location", "/b");
    bool followed = code != 300 && code != 304 && code != 308;
    EXPECT_EQ(handler.FollowRedirect(0, request.get()), followed);
    EXPECT_EQ(request->url(), followed ? "https://host/b" : "https://host/a");
  }
}

TEST(HttpTransportErrorHandlerTest, SynchronousRefreshFailureRefusesTheRetry) {
  FakeHttpTransport transport{HttpTransportOptions()};
  HttpTransportErrorHandler handler;
  std::unique_ptr<HttpRequest> request(transport.NewHttpRequest("GET"));
  request->mutable_state()->set_http_code(401);
  EXPECT_FALSE(handler.HandleHttpError(0, request.get()));  // no credential
  request->mutable_state()->set_http_code(500);
  EXPECT_FALSE(handler.HandleHttpError(0, request.get()));
  bool decided = true;
  handler.HandleTransportErrorAsync(0, request.get(), [&decided](bool retry) { decided = retry; });
  EXPECT_FALSE(decided);
}

}  // namespace
}  // namespace zarnokapis_client
