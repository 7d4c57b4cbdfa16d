// Tests of the OAuth credential against the loopback token endpoint: refresh and code exchange on
// the wire, acceptance rules for token answers, fallback to re-authorisation, and no secret in
// the log.
#include "client/plenko_api/oauth_credential.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "client/plenko_api/credential_test_support_for_test.h"

namespace ombrel {
namespace {

class OAuthCredentialTest : public CredentialTestBase {
 protected:
  PlenkoApiOptions Options(const std::string& refresh_token) {
    PlenkoApiOptions options = TrustingOptions();
    options.set_client_id("cid");
    options.set_client_secret("s3cret");
    options.set_token_uri(server_.Url("/token"));
    options.set_user_agent("agent/1");
    options.set_user_id("u1");
    options.set_refresh_token(refresh_token);
    return options;
  }
  std::shared_ptr<OAuthCredential> Make(const PlenkoApiOptions& options) {
    return std::make_shared<OAuthCredential>(
        options,
        [this](const PlenkoApiOptions&, const std::string& email, AuthCodeCallback on_code) {
          ++auth_calls_;
          auth_emails_.push_back(email);
          pending_code_ = std::move(on_code);
        },
        &store_, sender_);
  }
  // Answers the pending authorization.
  void AnswerAuth(plenko::ds::Status status, const std::string& code, const std::string& redirect = "",
                  const std::string& verifier = "") {
    ASSERT_TRUE(pending_code_);
    std::exchange(pending_code_, nullptr)(status, code, redirect, verifier);
  }
  std::optional<plenko::ds::Status> RefreshToken(OAuthCredential* credential) {
    std::optional<plenko::ds::Status> result;
    credential->RefreshAccessToken([&](plenko::ds::Status s) { result = s; });
    Await(result);
    return result;
  }

  RecordingCredentialStore store_;
  int auth_calls_ = 0;
  std::vector<std::string> auth_emails_;
  AuthCodeCallback pending_code_;
};

TEST_F(OAuthCredentialTest, RefreshSendsTheFormAndStoresTheAcceptedTokens) {
  server_.Script("/token", testing::Respond(200, TokenAnswer("u1", "fresh-token")));
  auto credential = Make(Options("r/1"));
  std::string token;
  EXPECT_EQ(RequestToken(credential.get(), &token), plenko::ds::SUCCESS);
  EXPECT_EQ(token, "fresh-token");
  EXPECT_EQ(credential->refresh_token(), "r/1");  // the answer carried none
  EXPECT_GT(credential->expires_at(), absl::Now() + absl::Seconds(3500));

  const std::vector<testing::RecordedRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, "client_id=cid&client_secret=s3cret&grant_type=refresh_token&refresh_token=r%2f1");
  EXPECT_EQ(requests[0].Header("User-Agent"), "agent/1");
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[0].HeaderCount("Content-Length"), 1);
  EXPECT_EQ(requests[0].HeaderCount("Authorization"), 0);
  ASSERT_EQ(store_.stored.size(), 1u);
  EXPECT_NE(store_.stored[0].find("fresh-token"), std::string::npos);
  EXPECT_EQ(log_->Count("Stored credential successfully"), 1);
  for (const char* secret : {"s3cret", "r/1", "fresh-token"}) EXPECT_EQ(log_->Count(secret), 0) << secret;
}

TEST_F(OAuthCredentialTest, TokenAnswersThatCannotBeAcceptedChangeNothing) {
  const struct {
    int code;
    std::string body;
    plenko::ds::Status expected;
    std::string logged;
  } cases[] = {
      {200, TokenAnswer("u2"), plenko::ds::SIGNED_IN_WITH_WRONG_ACCOUNT,
       "Received inappropriate user ID. Expected 'u1' but got 'u2'"},
      {200, R"({"access_token":"a","scope":"s"})", plenko::ds::CANCELLED, "'id_token' is empty"},
      {200, R"({"access_token":"a","scope":"s","id_token":"one.part"})", plenko::ds::CANCELLED, "'id_token' is not JWT"},
      {200, R"({"access_token":"a","scope":"s","id_token":"h.!!!.s"})", plenko::ds::CANCELLED,
       "Failed to decode Base64 claims"},
      {200, "[1]", plenko::ds::CANCELLED, "Failed to parse JSON response body, error: "},
      {200, "{", plenko::ds::CANCELLED, "Failed to parse JSON response body, error: "},
      // Members of the wrong type read as empty instead of ending the process.
      {200, TokenAnswer("u1", "a", ",\"scope\":{\"x\":1},\"expires_in\":\"soon\""), plenko::ds::CANCELLED,
       "Received empty scopes"},
      {200, R"({"access_token":["a"],"scope":"s","id_token":")" + MakeIdToken("u1") + "\"}", plenko::ds::CANCELLED,
       "Received empty access token"},
      {200, R"({"access_token":"a","scope":"s","id_token":")" + MakeIdToken("") + "\"}", plenko::ds::CANCELLED,
       "Received empty user ID"},
      {503, "busy", plenko::ds::TEMPORARILY_UNAVAILABLE, "Failed to refresh token\n  HTTP code: 503\n  Response body: busy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    server_.Script("/token", testing::Respond(c.code, c.body));
    auto credential = Make(Options("r"));
    const int logged_before = log_->Count(c.logged);
    EXPECT_EQ(RefreshToken(credential.get()), c.expected);
    EXPECT_EQ(log_->Count(c.logged), logged_before + 1);
    EXPECT_EQ(credential->access_token(), "");
    EXPECT_EQ(credential->user_id(), "u1");
  }
  EXPECT_TRUE(store_.stored.empty());
  EXPECT_EQ(auth_calls_, 0);
}

TEST_F(OAuthCredentialTest, RefusedRefreshReauthorisesAndTheCallerGetsItsOutcome) {
  server_.Script("/token", testing::Respond(400, R"({"error":"invalid_grant"})"));
  auto credential = Make(Options("revoked"));
  std::optional<plenko::ds::Status> result;
  credential->RefreshAccessToken([&](plenko::ds::Status s) { result = s; });
  EXPECT_TRUE(PumpUntil([&] { return auth_calls_ == 1; }));
  EXPECT_EQ(log_->Count("Trying to refresh credential"), 1);
  // The exchange of the new code is refused too: a final authentication error.
  AnswerAuth(plenko::ds::SUCCESS, "code-1");
  Await(result);
  EXPECT_EQ(result, plenko::ds::AUTH_ERROR);
  EXPECT_EQ(log_->Count("Failed to exchange auth code\n  HTTP code: 400"), 1);
}

TEST_F(OAuthCredentialTest, WithoutRefreshTokenConcurrentCallersShareOneSignIn) {
  server_.Script("/token", testing::Respond(200, TokenAnswer("u1", "at", ",\"refresh_token\":\"new-r\"")));
  PlenkoApiOptions options = Options("");
  options.set_email("me@example.com");
  auto credential = Make(options);
  std::vector<plenko::ds::Status> results;
  for (int i = 0; i < 2; ++i) credential->RefreshAccessToken([&](plenko::ds::Status s) { results.push_back(s); });
  EXPECT_EQ(auth_calls_, 1);
  EXPECT_EQ(auth_emails_, std::vector<std::string>{"me@example.com"});
  EXPECT_TRUE(server_.Requests().empty());
  AnswerAuth(plenko::ds::SUCCESS, "4/a b", "", "verifier-1");
  EXPECT_TRUE(PumpUntil([&] { return results.size() == 2; }));
  EXPECT_EQ(results, (std::vector<plenko::ds::Status>{plenko::ds::SUCCESS, plenko::ds::SUCCESS}));
  EXPECT_EQ(credential->refresh_token(), "new-r");
  EXPECT_EQ(credential->expires_at(), absl::InfiniteFuture());
  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(server_.Requests()[0].body,
            "client_id=cid&client_secret=s3cret&redirect_uri=urn%3aietf%3awg%3aoauth%3a2.0%3aoob"
            "&grant_type=authorization_code&code=4%2fa%20b&code_verifier=verifier-1");
  EXPECT_EQ(log_->Count("4/a b"), 0);
}

TEST_F(OAuthCredentialTest, FailuresBeforeAnyExchange) {
  PlenkoApiOptions no_secret = Options("r");
  no_secret.clear_client_secret();
  auto credential = Make(no_secret);
  std::optional<plenko::ds::Status> status;
  credential->RefreshAccessToken([&](plenko::ds::Status s) { status = s; });
  EXPECT_EQ(status, plenko::ds::PRECONDITION_FAILED);  // at once
  EXPECT_EQ(log_->Count("Missing client secret"), 1);
  status.reset();
  credential->RefreshCredential([&](plenko::ds::Status s) { status = s; });
  EXPECT_EQ(status, plenko::ds::PRECONDITION_FAILED);
  EXPECT_EQ(auth_calls_, 0);

  auto signing_in = Make(Options(""));
  const struct {
    plenko::ds::Status auth_status;
    std::string code;
    plenko::ds::Status expected;
  } cases[] = {
      {plenko::ds::PERMISSION_DENIED, "", plenko::ds::PERMISSION_DENIED},
      {plenko::ds::SUCCESS, "", plenko::ds::INVALID_ARGUMENT},
  };
  for (const auto& c : cases) {
    status.reset();
    signing_in->RefreshCredential([&](plenko::ds::Status s) { status = s; });
    AnswerAuth(c.auth_status, c.code);
    EXPECT_EQ(status, c.expected);
  }
  EXPECT_EQ(log_->Count("Could not get authorization code: Status::PERMISSION_DENIED"), 1);

  // A token endpoint that is not https is never contacted.
  PlenkoApiOptions plain = Options("r");
  plain.set_token_uri("http://127.0.0.1:" + std::to_string(server_.port()) + "/token");
  EXPECT_NE(RefreshToken(Make(plain).get()), plenko::ds::SUCCESS);
  EXPECT_TRUE(server_.Requests().empty());
}

}  // namespace
}  // namespace ombrel
