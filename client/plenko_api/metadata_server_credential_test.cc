// Tests of the metadata-server credential against the loopback server playing the metadata
// server: request shape, identity checks, token answers, and an offline token request that stays
// a passing failure.
#include "client/plenko_api/metadata_server_credential.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "client/plenko_api/credential_test_support_for_test.h"

namespace ombrel {
namespace {

constexpr char kUserIdPath[] = "/meta/instance/guest-attributes/auth/user-id";
constexpr char kEmailPath[] = "/meta/instance/service-accounts/default/email";
constexpr char kTokenPath[] = "/meta/instance/service-accounts/default/token";

class MetadataServerCredentialTest : public CredentialTestBase {
 protected:
  std::shared_ptr<MetadataServerCredential> Make(const std::string& base, const std::string& user_id = "") {
    PlenkoApiOptions options;
    options.set_metadata_server_auth_uri(base);
    options.set_user_agent("agent/2");
    options.set_user_id(user_id);
    options.set_email("old@example.com");
    return std::make_shared<MetadataServerCredential>(options, sender_);
  }
  template <typename Operation>
  std::optional<plenko::ds::Status> Run(Operation operation) {
    std::optional<plenko::ds::Status> result;
    operation([&](plenko::ds::Status s) { result = s; });
    Await(result);
    return result;
  }
};

TEST_F(MetadataServerCredentialTest, IdentityIsReadAndCheckedWithFlavoredRequests) {
  server_.Script(kUserIdPath, testing::Respond(200, "svc-1"));
  server_.Script(kEmailPath, testing::Respond(200, "svc@example.com"));
  for (const std::string& base : {server_.Url("/meta"), server_.Url("/meta/")}) {
    auto credential = Make(base);
    EXPECT_EQ(Run([&](auto done) { credential->RefreshCredential(done); }), plenko::ds::SUCCESS);
    EXPECT_EQ(credential->user_id(), "svc-1");
    EXPECT_EQ(credential->email(), "svc@example.com");
  }
  const std::vector<testing::RecordedRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 4u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.Header("Metadata-Flavor"), "Zarnok");
    EXPECT_EQ(request.Header("User-Agent"), "agent/2");
    EXPECT_EQ(request.HeaderCount("Authorization"), 0);
  }
  EXPECT_EQ(requests[2].target, kUserIdPath);

  auto other = Make(server_.Url("/meta"), "svc-2");
  EXPECT_EQ(Run([&](auto done) { other->RefreshCredential(done); }), plenko::ds::SIGNED_IN_WITH_WRONG_ACCOUNT);
  EXPECT_EQ(other->email(), "old@example.com");

  // The e-mail request fails after a good user id: nothing is written.
  server_.Script(kEmailPath, testing::Respond(500, "oops"));
  auto half = Make(server_.Url("/meta"));
  EXPECT_EQ(Run([&](auto done) { half->RefreshCredential(done); }), plenko::ds::CANCELLED);
  EXPECT_EQ(half->user_id(), "");
}

TEST_F(MetadataServerCredentialTest, TokenAnswers) {
  const struct {
    int code;
    std::string body;
    plenko::ds::Status expected;
    bool limited;
  } cases[] = {
      {200, R"({"access_token":"tok","expires_in":600})", plenko::ds::SUCCESS, true},
      {200, R"({"access_token":"tok","expires_in":0})", plenko::ds::SUCCESS, false},
      {200, R"({"access_token":"tok","expires_in":-5})", plenko::ds::SUCCESS, false},
      {200, R"({"access_token":"tok","expires_in":"600"})", plenko::ds::SUCCESS, false},
      {200, R"({"access_token":{"v":"tok"}})", plenko::ds::CANCELLED, false},
      {200, R"("tok")", plenko::ds::CANCELLED, false},
      {200, "", plenko::ds::CANCELLED, false},
      {403, "no", plenko::ds::CANCELLED, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    server_.Script(kTokenPath, testing::Respond(c.code, c.body));
    auto credential = Make(server_.Url("/meta"));
    EXPECT_EQ(Run([&](auto done) { credential->RefreshAccessToken(done); }), c.expected);
    EXPECT_EQ(credential->access_token(), c.expected == plenko::ds::SUCCESS ? "tok" : "");
    EXPECT_EQ(credential->expires_at() != absl::InfiniteFuture(), c.limited);
  }
}

TEST_F(MetadataServerCredentialTest, OfflineTokenRequestIsNoAuthenticationFailure) {
  // A port that nobody listens on.
  TempDirForTest other_dir;
  std::string unreachable;
  {
    testing::LoopbackHttpsServer gone(other_dir.path());
    unreachable = gone.Url("/meta");
  }
  auto credential = Make(unreachable);
  const std::optional<plenko::ds::Status> status = Run([&](auto done) { credential->RefreshAccessToken(done); });
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, plenko::ds::SUCCESS);
  EXPECT_NE(*status, plenko::ds::CANCELLED);
  // What the API client sees: not the invalid-argument answer that makes a 401 final.
  absl::Status seen;
  bool called = false;
  credential->RefreshAsync([&](absl::Status s) {
    seen = s;
    called = true;
  });
  EXPECT_TRUE(PumpUntil([&] { return called; }));
  EXPECT_NE(seen.code(), absl::StatusCode::kInvalidArgument);

  auto unconfigured = Make("");
  std::optional<plenko::ds::Status> at_once;
  unconfigured->RefreshAccessToken([&](plenko::ds::Status s) { at_once = s; });
  EXPECT_EQ(at_once, plenko::ds::PRECONDITION_FAILED);
  EXPECT_EQ(log_->Count("Missing metadata server URI"), 1);
}

}  // namespace
}  // namespace ombrel
