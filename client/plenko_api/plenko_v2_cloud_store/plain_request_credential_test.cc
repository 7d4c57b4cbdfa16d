// Tests of the rule that keeps the account's credential to the service's own origin.
#include "client/plenko_api/plenko_v2_cloud_store/plain_request_credential.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace ombrel {
namespace {

TEST(PlainRequestCredentialTest, OnlyTheServiceOriginOverHttps) {
  struct Case {
    std::string url;
    std::string origin;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"https://api.example.test/upload/x", "https://api.example.test", true},
      {"https://API.example.test?x=1", "https://api.example.test", true},
      {"https://api.example.test", "https://api.example.test", true},
      {"https://localhost:1443/x", "https://localhost:1443", true},
      {"https://localhost:14430/x", "https://localhost:1443", false},
      {"https://api.example.test.evil.test/x", "https://api.example.test", false},
      {"https://api.example.test@evil.test/x", "https://api.example.test", false},
      {"http://api.example.test/x", "https://api.example.test", false},
      {"https://other.example.test/x", "https://api.example.test", false},
      {"http://api.example.test/x", "http://api.example.test", false},
      {"", "https://api.example.test", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsUrlOfServiceOrigin(c.url, c.origin), c.allowed) << c.url << " " << c.origin;
  }
}

}  // namespace
}  // namespace ombrel
