// The checks made before a direct-JSON store request leaves: batch grouping by whole origin, where
// the bearer token may go, header values that would forge headers, bad trace patterns and the
// statuses of access-token failures.
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/request_guards.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace ombrel::no_combra {
namespace {

struct OriginCase {
  const char* a;
  const char* b;
  bool same;
};

TEST(RequestGuardsTest, BatchesShareWholeOriginsOnly) {
  const std::vector<OriginCase> cases = {
      {"https://api.x/plenko/v2/files", "https://api.x/plenko/v2/about?f=1", true},
      {"https://api.x/a", "https://api.x.y/a", false},
      {"https://api.x/a", "https://api.x:8443/a", false},
      {"https://api.x/a", "http://api.x/a", false},
      {"HTTPS://api.x/a", "https://api.x?q", true},
      {"https://api.x#frag", "https://api.x/", true},
      {"https://api.x/a", "https://api.xevil.com/a", false},
      {"ftp://api.x/a", "ftp://api.x/a", false},
      {"not a url", "not a url", false},
      {"https:///path", "https:///path", false},
      {"", "", false},
  };
  for (const OriginCase& c : cases) {
    EXPECT_EQ(SameOrigin(c.a, c.b), c.same) << c.a << " / " << c.b;
    EXPECT_EQ(SameOrigin(c.b, c.a), c.same) << c.b << " / " << c.a;
  }
}

struct TokenCase {
  const char* url;
  bool allowed;
};

TEST(RequestGuardsTest, BearerTokenGoesOnlyToOwnOriginsOverHttpsOrLoopback) {
  const std::vector<std::string> service = {"https://api.x", "https://upload.x",
                                            "http://127.0.0.1:8080", "http://[::1]:9000",
                                            "http://localhost:7000", "http://custom.example"};
  const std::vector<TokenCase> cases = {
      {"https://api.x/plenko/v2/files/abc", true},
      {"https://upload.x/upload/plenko/v2/files?uploadType=resumable", true},
      {"https://api.x.evil/plenko/v2/files", false},
      {"https://evil.com/upload?u=https://api.x", false},
      {"https://api.x@evil.com/files", false},
      {"http://api.x/plenko/v2/files", false},
      {"http://127.0.0.1:8080/plenko/v2/files", true},
      {"http://127.0.0.1:8081/plenko/v2/files", false},
      {"http://[::1]:9000/x", true},
      {"http://localhost:7000/x", true},
      {"http://custom.example/x", false},
      {"https://custom.example/x", false},
      {"file:///etc/passwd", false},
      {"", false},
  };
  for (const TokenCase& c : cases) {
    EXPECT_EQ(MayCarryBearerToken(c.url, service), c.allowed) << c.url;
  }
}

TEST(RequestGuardsTest, LoopbackLookalikesGetNoTokenInTheClear) {
  const std::vector<std::string> service = {"http://127.0.0.1.evil.com", "http://localhost.evil",
                                            "http://user@evil.com"};
  for (const std::string& origin : service) {
    EXPECT_FALSE(MayCarryBearerToken(origin + "/x", service)) << origin;
  }
}

TEST(RequestGuardsTest, HeaderValuesWithLineBreaksOrNulAreRefused) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"application/json", true},
      {"", true},
      {"\"etag-1\"", true},
      {"text/plain\r\nAuthorization: Bearer x", false},
      {"a\nb", false},
      {"a\rb", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& [value, safe] : cases) {
    EXPECT_EQ(IsSafeHeaderValue(value), safe) << testing::PrintToString(value);
  }
}

TEST(RequestGuardsTest, TracePatternsMatchOrTurnTracingOff) {
  const std::optional<std::regex> good = CompileTracePattern("https://api\\.x/.*", "trace regex");
  ASSERT_TRUE(good.has_value());
  EXPECT_TRUE(std::regex_match("https://api.x/files", *good));
  EXPECT_FALSE(std::regex_match("https://api.x.y/files", *good));
  for (const char* bad : {"(", "[a-", "*x", "a{2,1}"}) {
    EXPECT_FALSE(CompileTracePattern(bad, "trace regex").has_value()) << bad;
  }
}

TEST(RequestGuardsTest, AccessTokenFailuresMapToAuthOrRetryableStatuses) {
  const std::vector<std::pair<plenko::ds::Status, plenko::ds::Status>> cases = {
      {plenko::ds::AUTH_ERROR, plenko::ds::AUTH_ERROR},
      {plenko::ds::SIGNED_IN_WITH_WRONG_ACCOUNT, plenko::ds::SIGNED_IN_WITH_WRONG_ACCOUNT},
      {plenko::ds::CANCELLED, plenko::ds::AUTH_ERROR},
      {plenko::ds::INVALID_ARGUMENT, plenko::ds::AUTH_ERROR},
      {plenko::ds::PRECONDITION_FAILED, plenko::ds::AUTH_ERROR},
      {plenko::ds::UNAVAILABLE_WHILE_OFFLINE, plenko::ds::TEMPORARILY_UNAVAILABLE},
      {plenko::ds::UNKNOWN_STATUS, plenko::ds::TEMPORARILY_UNAVAILABLE},
  };
  for (const auto& [given, answered] : cases) {
    EXPECT_EQ(MapAccessTokenFailure(given), answered) << given;
  }
}

}  // namespace
}  // namespace ombrel::no_combra
