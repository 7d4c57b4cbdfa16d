// Doubles for the credentials' tests: a recording credential store, ID tokens made for a subject,
// and a fixture that runs credentials against the loopback HTTPS server playing the token
// endpoint and the metadata server.
#ifndef CLIENT_PLENKO_API_CREDENTIAL_TEST_SUPPORT_FOR_TEST_H_
#define CLIENT_PLENKO_API_CREDENTIAL_TEST_SUPPORT_FOR_TEST_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/strings/escaping.h"
#include "client/base/log_capture_for_test.h"
#include "client/plenko_api/curl_test_support_for_test.h"
#include "client/plenko_api/http_sender.h"
#include "fs/core/credential.h"
#include "fs/core/credential_store.h"

namespace ombrel {

class RecordingCredentialStore : public CredentialStore {
 public:
  plenko::ds::Status Restore(std::string, Credential*) override { return plenko::ds::UNAVAILABLE_RESOURCE; }
  plenko::ds::Status Store(const Credential& credential) override {
    stored.push_back(credential.SerializeToJson());
    return store_result;
  }
  plenko::ds::Status Delete(const std::string&) override { return plenko::ds::SUCCESS; }
  std::vector<std::string> stored;
  plenko::ds::Status store_result = plenko::ds::SUCCESS;
};

// A JWT whose claims name `sub` and `email` (the signature is not examined).
inline std::string MakeIdToken(const std::string& sub, const std::string& email = "a@example.com") {
  return "eyJhbGciOiJSUzI1NiJ9." + absl::WebSafeBase64Escape("{\"sub\":\"" + sub + "\",\"email\":\"" + email + "\"}") +
         ".c2ln";
}

// A token answer with an ID token for `sub`.
inline std::string TokenAnswer(const std::string& sub, const std::string& access_token = "at-1",
                               const std::string& extra = ",\"expires_in\":3600") {
  return "{\"access_token\":\"" + access_token + "\",\"scope\":\"s1 s2\",\"id_token\":\"" + MakeIdToken(sub) +
         "\"" + extra + "}";
}

class CredentialTestBase : public CurlClientTest {
 protected:
  void SetUp() override {
    factory_ = MakeFactory(TrustingOptions());
    sender_ = std::make_shared<HttpSender>([] { return true; }, factory_.get());
  }

  // Runs the executor until `status` is set.
  void Await(const std::optional<plenko::ds::Status>& status) {
    EXPECT_TRUE(PumpUntil([&] { return status.has_value(); }));
  }

  // Asks `credential` for its access token and runs the executor until it answers.
  std::optional<plenko::ds::Status> RequestToken(Credential* credential, std::string* token) {
    std::optional<plenko::ds::Status> status;
    credential->RequestAccessToken([&](plenko::ds::Status s, const std::string& t) {
      status = s;
      *token = t;
    });
    Await(status);
    return status;
  }

  std::shared_ptr<LogCapture> log_ = LogCapture::Install();
  std::unique_ptr<CurlHttpClientFactory> factory_;
  std::shared_ptr<HttpSender> sender_;
};

}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_CREDENTIAL_TEST_SUPPORT_FOR_TEST_H_
