// Tests of the credential factory: the browser sign-in end to end (fake browser, loopback listener,
// loopback token endpoint, stored tokens), credentials outliving later ones' senders, and a
// re-authorisation replacing one still waiting.
#include "client/plenko_api/credential_factory.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "client/plenko_api/credential_test_support_for_test.h"
#include "client/plenko_api/fake_browser_for_test.h"

namespace ombrel {
namespace {

class CredentialFactoryTest : public CredentialTestBase {
 protected:
  void SetUp() override {
    CredentialTestBase::SetUp();
    config_.api_options = TrustingOptions();
    config_.api_options.set_client_id("cid");
    config_.api_options.set_client_secret("sec");
    config_.api_options.set_token_uri(server_.Url("/token"));
    config_.api_options.set_browser_auth_uri("https://auth.example/o/oauth2/auth");
    config_.api_options.set_metadata_server_auth_uri(server_.Url("/meta"));
    config_.credential_store = &store_;
    credentials_ = std::make_unique<CredentialFactory>([] { return true; }, &config_, factory_.get(), &executor_,
                                                       nullptr);
  }
  void TearDown() override { platform::SetBrowserOpenerForTesting(nullptr); }

  RecordingCredentialStore store_;
  PlenkoApiConfig config_;
  std::unique_ptr<CredentialFactory> credentials_;
};

TEST_F(CredentialFactoryTest, BrowserSignInRunsEndToEndAndStoresTheTokens) {
  server_.Script("/token", testing::Respond(200, TokenAnswer("u9", "at-9", ",\"refresh_token\":\"rt-9\"")));
  FakeBrowser browser([](const std::string& state) {
    return std::vector<std::vector<std::string>>{{RedirectRequest("state=" + state + "&code=4%2Fcode")}};
  });
  std::shared_ptr<Credential> credential = credentials_->CreateOAuthCredentialWithBrowserAuth(absl::Seconds(60));
  std::string token;
  EXPECT_EQ(RequestToken(credential.get(), &token), plenko::ds::SUCCESS);
  EXPECT_EQ(token, "at-9");
  EXPECT_EQ(credential->user_id(), "u9");
  EXPECT_EQ(credential->refresh_token(), "rt-9");
  ASSERT_EQ(store_.stored.size(), 1u);

  const std::vector<testing::RecordedRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string redirect = UrlParam(browser.opened_url(), "redirect_uri");
  EXPECT_EQ(UrlParam("x?" + requests[0].body, "redirect_uri"), redirect);
  EXPECT_EQ(UrlParam("x?" + requests[0].body, "code"), "4/code");
  EXPECT_FALSE(UrlParam("x?" + requests[0].body, "code_verifier").empty());
  ASSERT_TRUE(PollUntil([&] { return browser.Replies().size() == 1; }));
  EXPECT_EQ(browser.Replies()[0].rfind("HTTP/1.1 302 Found\r\nLocation: https://", 0), 0u) << browser.Replies()[0];
}

TEST_F(CredentialFactoryTest, EarlierCredentialsKeepTheirSender) {
  server_.Script("/meta/instance/service-accounts/default/token", testing::Respond(200, R"({"access_token":"m"})"));
  std::shared_ptr<Credential> first = credentials_->CreateMetadataServerCredential();
  std::shared_ptr<Credential> second = credentials_->CreateOAuthCredential(
      [](const PlenkoApiOptions&, const std::string&, AuthCodeCallback) {});
  credentials_.reset();  // nothing of the factory is left
  std::optional<plenko::ds::Status> status;
  first->RefreshAccessToken([&](plenko::ds::Status s) { status = s; });
  Await(status);
  EXPECT_EQ(status, plenko::ds::SUCCESS);
  EXPECT_EQ(first->access_token(), "m");
}

TEST_F(CredentialFactoryTest, NewReauthorisationReplacesOneStillWaiting) {
  server_.Script("/token", testing::Respond(200, TokenAnswer("u1")));
  int opened = 0;
  std::string last_url;
  platform::SetBrowserOpenerForTesting([&](const std::string& url) {
    ++opened;
    last_url = url;
    return true;
  });
  std::shared_ptr<Credential> first = credentials_->CreateOAuthCredentialWithBrowserAuth(absl::InfiniteDuration());
  std::shared_ptr<Credential> second = credentials_->CreateOAuthCredentialWithBrowserAuth(absl::InfiniteDuration());
  std::optional<plenko::ds::Status> first_status;
  std::optional<plenko::ds::Status> second_status;
  first->RefreshCredential([&](plenko::ds::Status s) { first_status = s; });
  ASSERT_TRUE(PollUntil([&] { return opened == 1; }));
  second->RefreshCredential([&](plenko::ds::Status s) { second_status = s; });
  ASSERT_TRUE(PollUntil([&] { return opened == 2; }));
  EXPECT_TRUE(PollUntil([&] { return log_->Count("Shutdown command was received") == 1; }));

  // The browser comes back to the second listener only.
  platform::SetBrowserOpenerForTesting(nullptr);
  const int port = std::stoi(UrlParam(last_url, "redirect_uri").substr(std::string("http://localhost:").size()));
  std::thread browser([&] {
    ExchangeWithListener(port, {RedirectRequest("state=" + UrlParam(last_url, "state") + "&code=c2")});
  });
  Await(second_status);
  browser.join();
  EXPECT_EQ(second_status, plenko::ds::SUCCESS);
  executor_.RunUntilIdle();
  EXPECT_FALSE(first_status.has_value());
}

TEST_F(CredentialFactoryTest, BrowserReplySendsOnlySuccessfulSignInsToTheFrontEnd) {
  std::string reply;
  EXPECT_EQ(CredentialFactory::BrowserReply(PROD, plenko::ds::SUCCESS, &reply), plenko::ds::SUCCESS);
  EXPECT_EQ(reply.rfind("HTTP/1.1 302 Found\r\nLocation: https://", 0), 0u);
  EXPECT_EQ(reply.substr(reply.size() - 23), "\r\nConnection: close\r\n\r\n");
  std::string untouched;
  EXPECT_EQ(CredentialFactory::BrowserReply(PROD, plenko::ds::PERMISSION_DENIED, &untouched), plenko::ds::UNSUPPORTED);
  EXPECT_EQ(untouched, "");
}

}  // namespace
}  // namespace ombrel
