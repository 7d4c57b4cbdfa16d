// Tests of the authorization-code provider with a fake browser behind the opener hook: the browser
// flow end to end on the loopback listener, refusal of forged redirects, PKCE, time-outs,
// destruction while waiting, and the console flow.
#include "client/plenko_api/auth_code_provider.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/escaping.h"
#include "client/base/log_capture_for_test.h"
#include "client/base/manual_task_executor_for_test.h"
#include "client/plenko_api/fake_browser_for_test.h"
#include "platform/browser/browser.h"
#include "testing/condition_wait_for_test.h"

namespace ombrel {
namespace {

struct Result {
  plenko::ds::Status status;
  std::string code, redirect_uri, verifier;
};

class AuthCodeProviderTest : public ::testing::Test {
 protected:
  PlenkoApiOptions Options() {
    PlenkoApiOptions options;
    options.set_client_id("cid");
    options.set_browser_auth_uri("https://auth.example/o/oauth2/auth?x=1");
    options.set_auth_uri("https://auth.example/o/oauth2/cl");
    options.add_scopes("s1");
    options.add_scopes("s2");
    return options;
  }
  std::unique_ptr<AuthCodeProvider> Make(const std::string& language = "") {
    return CreateAuthCodeProviderFactory()->Create(
        Options(), language,
        [this](plenko::ds::Status s, const std::string& code, const std::string& redirect, const std::string& verifier) {
          results_.push_back({s, code, redirect, verifier});
        },
        &executor_, nullptr);
  }
  bool PumpUntilResults(size_t n) {
    return PollUntil([&] {
      executor_.RunUntilIdle();
      return results_.size() >= n;
    });
  }
  static plenko::ds::Status PageBuilder(plenko::ds::Status result, std::string* reply) {
    if (result != plenko::ds::SUCCESS) return plenko::ds::UNSUPPORTED;
    *reply = "HTTP/1.1 302 Found\r\nLocation: https://web.example/\r\nConnection: close\r\n\r\n";
    return plenko::ds::SUCCESS;
  }

  std::shared_ptr<LogCapture> log_ = LogCapture::Install();
  ManualTaskExecutor executor_;
  std::vector<Result> results_;
};

TEST_F(AuthCodeProviderTest, BrowserFlowDeliversTheDecodedCodeWithItsVerifier) {
  FakeBrowser browser([](const std::string& state) {
    // The request arrives in two writes, the state in the second.
    const std::string request = RedirectRequest("code=4%2Fab%2Bc&scope=s1&state=" + state);
    return std::vector<std::vector<std::string>>{{request.substr(0, 20), request.substr(20)}};
  });
  auto provider = Make("de");
  provider->StartBrowserAuthFlow("me@example.com", absl::Seconds(60), &PageBuilder);
  ASSERT_TRUE(PumpUntilResults(1));
  const Result& result = results_[0];
  EXPECT_EQ(result.status, plenko::ds::SUCCESS);
  EXPECT_EQ(result.code, "4/ab+c");

  const std::string url = browser.opened_url();
  EXPECT_EQ(url.rfind("https://auth.example/o/oauth2/auth?x=1&client_id=cid&redirect_uri=http%3a%2f%2flocalhost%3a", 0), 0u) << url;
  EXPECT_EQ(UrlParam(url, "redirect_uri"), result.redirect_uri);
  EXPECT_EQ(UrlParam(url, "scope"), "s1 s2");
  EXPECT_EQ(UrlParam(url, "hl"), "de");
  EXPECT_EQ(UrlParam(url, "login_hint"), "me@example.com");
  EXPECT_EQ(UrlParam(url, "code_challenge_method"), "S256");
  const std::string state = UrlParam(url, "state");
  EXPECT_EQ(state.size(), 32u);
  EXPECT_EQ(state.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"), std::string::npos);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(result.verifier.data()), result.verifier.size(), digest);
  std::string challenge = absl::WebSafeBase64Escape(std::string(reinterpret_cast<char*>(digest), sizeof digest));
  EXPECT_EQ(UrlParam(url, "code_challenge"), challenge);
  EXPECT_GE(result.verifier.size(), 43u);

  ASSERT_TRUE(PollUntil([&] { return browser.Replies().size() == 1; }));
  EXPECT_EQ(browser.Replies()[0].rfind("HTTP/1.1 302 Found\r\nLocation: https://web.example/", 0), 0u);
  EXPECT_EQ(log_->Count(state), 0);
  EXPECT_EQ(log_->Count("me@example.com"), 0);
  EXPECT_EQ(log_->Count("state=<redacted>"), 1);
}

TEST_F(AuthCodeProviderTest, ForgedRedirectsAreDroppedAndTheListenerWaitsOn) {
  FakeBrowser browser([](const std::string& state) {
    return std::vector<std::vector<std::string>>{
        {RedirectRequest("code=evil&state=wrong")},
        {RedirectRequest("code=evil")},
        {"SHUTDOWN"},
        {"GET /?code=evil HTTP/1.1\r\nX-Id: state=" + state + "\r\n\r\n"},   // state outside the query
        {"POST / HTTP/1.1\r\n\r\ncode=evil&state=" + state},
        {RedirectRequest("code=evil&xstate=" + state)},
        {RedirectRequest("code=evil&state=" + state.substr(0, 31))},
        {RedirectRequest("code=good&state=" + state)},
    };
  });
  auto provider = Make();
  provider->StartBrowserAuthFlow("", absl::Seconds(60), &PageBuilder);
  ASSERT_TRUE(PumpUntilResults(1));
  EXPECT_EQ(results_[0].status, plenko::ds::SUCCESS);
  EXPECT_EQ(results_[0].code, "good");
  ASSERT_TRUE(PollUntil([&] { return browser.Replies().size() == 8; }));
  const std::vector<std::string> replies = browser.Replies();
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_NE(replies[i].find("\r\n\r\nCANCELLED"), std::string::npos) << i << replies[i];
  }
  EXPECT_EQ(log_->Count("Authorization failed. Server did not provide correct value for state param"), 7);
}

TEST_F(AuthCodeProviderTest, ErrorAnswersAndMissingCodes) {
  const struct {
    std::string query;
    plenko::ds::Status expected;
    std::string page;
  } cases[] = {
      {"error=access_denied&code=x", plenko::ds::PERMISSION_DENIED, "PERMISSION_DENIED"},
      {"error=server_error", plenko::ds::CANCELLED, "CANCELLED"},
      {"", plenko::ds::SUCCESS, "Location:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    results_.clear();
    auto browser = std::make_unique<FakeBrowser>([&c](const std::string& state) {
      return std::vector<std::vector<std::string>>{{RedirectRequest(c.query + (c.query.empty() ? "" : "&") + "state=" + state)}};
    });
    auto provider = Make();
    provider->StartBrowserAuthFlow("", absl::Seconds(60), &PageBuilder);
    ASSERT_TRUE(PumpUntilResults(1));
    EXPECT_EQ(results_[0].status, c.expected);
    EXPECT_EQ(results_[0].code, "");
    ASSERT_TRUE(PollUntil([&] { return browser->Replies().size() == 1; }));
    EXPECT_NE(browser->Replies()[0].find(c.page), std::string::npos);
  }
}

TEST_F(AuthCodeProviderTest, NoBrowserOrNoAnswerEndsTheFlow) {
  platform::SetBrowserOpenerForTesting([](const std::string&) { return false; });
  auto provider = Make();
  provider->StartBrowserAuthFlow("", absl::Seconds(60), &PageBuilder);
  ASSERT_TRUE(PumpUntilResults(1));
  EXPECT_EQ(results_[0].status, plenko::ds::CANCELLED);

  platform::SetBrowserOpenerForTesting([](const std::string&) { return true; });
  auto waiting = Make();
  waiting->StartBrowserAuthFlow("", absl::Milliseconds(1), &PageBuilder);
  ASSERT_TRUE(PumpUntilResults(2));
  EXPECT_EQ(results_[1].status, plenko::ds::UNAVAILABLE_WHILE_OFFLINE);
  platform::SetBrowserOpenerForTesting(nullptr);
}

TEST_F(AuthCodeProviderTest, DestroyingTheProviderEndsAWaitingFlowWithoutAResult) {
  platform::SetBrowserOpenerForTesting([](const std::string&) { return true; });
  auto provider = Make();
  provider->StartBrowserAuthFlow("", absl::InfiniteDuration(), &PageBuilder);
  // A second start ends the first flow; the second one waits in turn.
  provider->StartBrowserAuthFlow("", -absl::Seconds(1), &PageBuilder);
  provider.reset();  // returns at once instead of waiting for the browser
  executor_.RunUntilIdle();
  EXPECT_TRUE(results_.empty());
  EXPECT_EQ(log_->Count("Shutdown command was received"), 2);
  platform::SetBrowserOpenerForTesting(nullptr);
}

TEST_F(AuthCodeProviderTest, OnlyTheFirstResultIsDelivered) {
  auto provider = Make();
  provider->NotifyAuthCode("first");
  provider->NotifyAuthCode("second");
  provider->NotifyError(plenko::ds::CANCELLED);
  executor_.RunUntilIdle();
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(results_[0].code, "first");
  EXPECT_EQ(results_[0].redirect_uri, "");
}

TEST_F(AuthCodeProviderTest, ConsoleFlowReadsOneWordAndAddressesCarryTheirParameters) {
  for (const std::string& input : {std::string(" 4/xyz rest\n"), std::string("")}) {
    results_.clear();
    std::istringstream in(input);
    std::ostringstream out;
    AuthCodeProviderImpl::SetConsoleForTesting(&in, &out);
    auto provider = Make("fr");
    provider->StartConsoleAuthFlow();
    ASSERT_TRUE(PumpUntilResults(1));
    AuthCodeProviderImpl::SetConsoleForTesting(nullptr, nullptr);
    EXPECT_EQ(results_[0].status, plenko::ds::SUCCESS);
    EXPECT_EQ(results_[0].code, input.empty() ? "" : "4/xyz");
    EXPECT_EQ(out.str(),
              "Go to this URL in a browser: https://auth.example/o/oauth2/auth?x=1&client_id=cid"
              "&redirect_uri=urn%3aietf%3awg%3aoauth%3a2.0%3aoob&scope=s1%20s2&response_type=code\n"
              "Enter your authorization code: ");
  }
  EXPECT_EQ(Make("fr")->GetAuthUrl(),
            "https://auth.example/o/oauth2/cl?client_id=cid&redirect_uri=urn%3aietf%3awg%3aoauth%3a2.0%3aoob"
            "&scope=s1%20s2&response_type=code&hl=fr");
  EXPECT_EQ(Make()->GetAuthUrl().find("hl="), std::string::npos);
}

}  // namespace
}  // namespace ombrel
