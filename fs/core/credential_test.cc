// Tests of the credential base: merged renewals, token hand-out at the expiry edge and the JSON form.
#include "fs/core/credential.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace ombrel {
namespace {

// A credential whose renewals wait until the test finishes them.
class HeldCredential : public Credential {
 public:
  void RefreshAccessToken(std::function<void(plenko::ds::Status)> done) override {
    ++token_refreshes;
    held_token_refresh = std::move(done);
  }
  void RefreshCredential(std::function<void(plenko::ds::Status)> done) override {
    ++credential_refreshes;
    held_credential_refresh = std::move(done);
  }
  void FinishTokenRefresh(plenko::ds::Status status, std::string token) {
    access_token_ = std::move(token);
    auto done = std::move(held_token_refresh);
    done(status);
  }
  int token_refreshes = 0;
  int credential_refreshes = 0;
  std::function<void(plenko::ds::Status)> held_token_refresh;
  std::function<void(plenko::ds::Status)> held_credential_refresh;
};

TEST(CredentialTest, ConcurrentTokenRequestsShareOneRefreshInCallOrder) {
  HeldCredential credential;
  std::vector<std::string> answers;
  for (int i = 0; i < 3; ++i) {
    credential.RequestAccessToken([&answers, i](plenko::ds::Status status, const std::string& token) {
      EXPECT_EQ(status, plenko::ds::SUCCESS);
      answers.push_back(std::to_string(i) + token);
    });
  }
  EXPECT_EQ(credential.token_refreshes, 1);
  credential.FinishTokenRefresh(plenko::ds::SUCCESS, "t");
  EXPECT_EQ(answers, (std::vector<std::string>{"0t", "1t", "2t"}));

  // With a valid token nobody waits; invalidating a stale token changes nothing.
  credential.InvalidateAccessToken("old");
  credential.RequestAccessToken([&](plenko::ds::Status, const std::string& token) { answers.push_back(token); });
  EXPECT_EQ(answers.back(), "t");
  EXPECT_EQ(credential.token_refreshes, 1);
  credential.InvalidateAccessToken("t");
  credential.RequestAccessToken([](plenko::ds::Status, const std::string&) {});
  EXPECT_EQ(credential.token_refreshes, 2);
}

TEST(CredentialTest, WaiterAskingAgainFromItsCallbackStartsAFreshRenewal) {
  HeldCredential credential;
  int answered = 0;
  credential.RequestCredentialRefresh([&](plenko::ds::Status) {
    ++answered;
    credential.RequestCredentialRefresh([&](plenko::ds::Status) { ++answered; });
  });
  credential.RequestCredentialRefresh([&](plenko::ds::Status) { ++answered; });
  EXPECT_EQ(credential.credential_refreshes, 1);
  auto first = std::move(credential.held_credential_refresh);
  first(plenko::ds::SUCCESS);
  EXPECT_EQ(answered, 2);
  EXPECT_EQ(credential.credential_refreshes, 2);
  credential.held_credential_refresh(plenko::ds::SUCCESS);
  EXPECT_EQ(answered, 3);
}

TEST(CredentialTest, TokenAtItsExpiryInstantIsRenewed) {
  HeldCredential credential;
  credential.set_access_token("t");
  credential.set_expires_at(absl::Now());
  credential.RequestAccessToken([](plenko::ds::Status, const std::string&) {});
  EXPECT_EQ(credential.token_refreshes, 1);

  Credential plain;  // renews on the spot
  std::string token = "unset";
  plain.RequestAccessToken([&](plenko::ds::Status status, const std::string& t) {
    EXPECT_EQ(status, plenko::ds::SUCCESS);
    token = t;
  });
  EXPECT_EQ(token, "");
}

TEST(CredentialTest, AsyncRefreshConvertsStatusesForTheTransport) {
  const struct {
    plenko::ds::Status status;
    absl::StatusCode code;
    std::string message;
  } cases[] = {
      {plenko::ds::SUCCESS, absl::StatusCode::kOk, ""},
      {plenko::ds::UNAVAILABLE_WHILE_OFFLINE, absl::StatusCode::kDeadlineExceeded, ""},
      {plenko::ds::AUTH_ERROR, absl::StatusCode::kInvalidArgument, ""},
      {plenko::ds::CANCELLED, absl::StatusCode::kInvalidArgument, ""},
      {plenko::ds::PRECONDITION_FAILED, absl::StatusCode::kInvalidArgument, ""},
      {plenko::ds::SIGNED_IN_WITH_WRONG_ACCOUNT, absl::StatusCode::kInvalidArgument, "WrongAccount"},
      {plenko::ds::TEMPORARILY_UNAVAILABLE, absl::StatusCode::kUnknown, ""},
  };
  for (const auto& c : cases) {
    HeldCredential credential;
    absl::Status seen = absl::InternalError("not called");
    credential.RefreshAsync([&](absl::Status s) { seen = s; });
    credential.FinishTokenRefresh(c.status, "");
    EXPECT_EQ(seen.code(), c.code) << plenko::ds::Status_Name(c.status);
    EXPECT_EQ(seen.message(), c.message);
  }
}

TEST(CredentialTest, JsonFormRoundTripsAndDropsTheFractionOfTheExpiry) {
  Credential credential;
  credential.set_user_id("u1");
  credential.set_email("a@b");
  credential.set_refresh_token("r");
  credential.set_expires_at(absl::FromUnixMillis(1700000000999));
  const std::string json = credential.SerializeToJson();
  EXPECT_EQ(json, "{\"email\":\"a@b\",\"expires_at\":\"1700000000\",\"refresh_token\":\"r\",\"user_id\":\"u1\"}\n");

  Credential restored;
  restored.set_access_token("stale");
  ASSERT_TRUE(restored.ParseFromJson(json));
  EXPECT_EQ(restored.user_id(), "u1");
  EXPECT_EQ(restored.access_token(), "");
  EXPECT_EQ(restored.expires_at(), absl::FromUnixSeconds(1700000000));
  EXPECT_EQ(Credential().SerializeToJson(), "null\n");
}

TEST(CredentialTest, ParseRejectsNonObjectsAndToleratesMistypedMembers) {
  for (const char* bad : {"", "not json", "[1,2]", "\"text\"", "17"}) {
    Credential credential;
    credential.set_user_id("keep");
    EXPECT_FALSE(credential.ParseFromJson(bad)) << bad;
    EXPECT_EQ(credential.user_id(), "keep");
  }
  Credential credential;
  ASSERT_TRUE(credential.ParseFromJson(R"({"user_id":{"a":1},"email":["x"],"scope":7,"expires_at":12})"));
  EXPECT_EQ(credential.user_id(), "");
  EXPECT_EQ(credential.email(), "");
  EXPECT_EQ(credential.scope(), "");
  EXPECT_EQ(credential.expires_at(), absl::InfiniteFuture());
  ASSERT_TRUE(credential.ParseFromJson("null"));
  ASSERT_TRUE(credential.ParseFromJson(R"({"expires_at":"soon"})"));
  EXPECT_EQ(credential.expires_at(), absl::InfiniteFuture());
}

}  // namespace
}  // namespace ombrel
