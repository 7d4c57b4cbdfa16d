// Tests of the keychain credential store: store, replace, restore (bare and wrapped documents),
// refusal of another account's document, deletion and the lookup metric.
#include "fs/cloud/credential_store.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "client/base/log_capture_for_test.h"
#include "client/base/temp_dir_for_test.h"
#include "fs/common/fake_metrics_recorder_for_test.h"
#include "fs/common/metrics_recorder.h"
#include "fs/core/credential.h"
#include "fs/proto/oauth.pb.h"
#include "platform/keychain/keychain.h"

namespace ombrel::fs {
namespace {

class CredentialStoreTest : public ::testing::Test {
 protected:
  std::string KeychainDir() const { return dir_.path() + "/Keychain"; }
  std::unique_ptr<FsCredentialStore> MakeStore(MetricsRecorder* recorder) {
    return CreateFsCredentialStoreIn(KeychainDir(), recorder);
  }
  static void Fill(Credential* c, const std::string& user_id, const std::string& refresh) {
    c->set_user_id(user_id);
    c->set_email(user_id + "@example.com");
    c->set_scope("s1 s2");
    c->set_refresh_token(refresh);
    c->set_access_token("at");
    c->set_expires_at(absl::FromUnixSeconds(1800000000));
  }

  TempDirForTest dir_;
  std::shared_ptr<LogCapture> log_ = LogCapture::Install();
  FakeMetricsRecorder recorder_;
};

TEST_F(CredentialStoreTest, StoreReplacesInPlaceAndRestoreReadsItBack) {
  std::unique_ptr<FsCredentialStore> store = MakeStore(&recorder_);
  Credential credential;
  Fill(&credential, "u1", "r1");
  ASSERT_EQ(store->Store(credential), plenko::ds::SUCCESS);
  credential.set_refresh_token("r2");
  ASSERT_EQ(store->Store(credential), plenko::ds::SUCCESS);

  Credential restored;
  ASSERT_EQ(store->Restore("u1", &restored), plenko::ds::SUCCESS);
  EXPECT_EQ(restored.SerializeToJson(), credential.SerializeToJson());
  EXPECT_EQ(restored.refresh_token(), "r2");
  EXPECT_EQ(recorder_.events, (std::vector<std::pair<UsageEventCode, int>>{{KEYCHAIN_CREDENTIAL_LOOKUP, 0}}));

  // A wrapped document restores the same credential.
  SerializedCredential wrapped;
  wrapped.set_value(credential.SerializeToJson());
  platform::Keychain keychain(KeychainDir());
  ASSERT_EQ(keychain.ModifyGenericPassword(kKeychainService, "u1", wrapped.SerializePartialAsString()),
            platform::kKeychainSuccess);
  Credential unwrapped;
  ASSERT_EQ(store->Restore("u1", &unwrapped), plenko::ds::SUCCESS);
  EXPECT_EQ(unwrapped.SerializeToJson(), credential.SerializeToJson());

  EXPECT_EQ(store->Delete("u1"), plenko::ds::SUCCESS);
  EXPECT_EQ(store->Restore("u1", &restored), plenko::ds::UNAVAILABLE_RESOURCE);
  EXPECT_EQ(recorder_.events.back(), std::make_pair(KEYCHAIN_CREDENTIAL_LOOKUP, int{platform::kKeychainItemNotFound}));
}

TEST_F(CredentialStoreTest, RefusedRestoresLeaveTheCredentialAsItWas) {
  std::unique_ptr<FsCredentialStore> store = MakeStore(nullptr);
  platform::Keychain keychain(KeychainDir());
  Credential other;
  Fill(&other, "u2", "r");
  const struct {
    std::string stored;
    plenko::ds::Status expected;
    std::string logged;
  } cases[] = {
      {other.SerializeToJson(), plenko::ds::UNKNOWN_STATUS, "User ID mismatch: u2 != u1"},
      {"{not json", plenko::ds::UNKNOWN_STATUS, "Could not deserialize credential"},
      {std::string("\x0a\x09{}", 4), plenko::ds::UNKNOWN_STATUS, "Could not parse credential from protobuf"},
  };
  for (const auto& c : cases) {
    keychain.DeleteGenericPassword(kKeychainService, "u1");
    ASSERT_EQ(keychain.AddGenericPassword(kKeychainService, "u1", c.stored), platform::kKeychainSuccess);
    Credential credential;
    credential.set_user_id("u1");
    credential.set_refresh_token("mine");
    const int logged_before = log_->Count(c.logged);
    EXPECT_EQ(store->Restore("u1", &credential), c.expected) << c.stored;
    EXPECT_EQ(credential.refresh_token(), "mine");
    EXPECT_EQ(credential.user_id(), "u1");
    EXPECT_EQ(log_->Count(c.logged), logged_before + 1) << c.logged;
  }
}

TEST_F(CredentialStoreTest, MissingItemsAndIdentitiesAreReported) {
  std::unique_ptr<FsCredentialStore> store = MakeStore(nullptr);
  Credential anonymous;
  EXPECT_EQ(store->Store(anonymous), plenko::ds::INVALID_ARGUMENT);
  EXPECT_EQ(log_->Count("User ID is not defined"), 1);
  EXPECT_EQ(store->Delete("nobody"), plenko::ds::UNAVAILABLE_RESOURCE);
  EXPECT_EQ(log_->Count("Could not load credential from Keychain: -25300"), 1);

  // A document without expiry or refresh token restores without them.
  platform::Keychain keychain(KeychainDir());
  ASSERT_EQ(keychain.AddGenericPassword(kKeychainService, "u3", R"({"user_id":"u3","access_token":"a"})"),
            platform::kKeychainSuccess);
  Credential restored;
  ASSERT_EQ(store->Restore("u3", &restored), plenko::ds::SUCCESS);
  EXPECT_EQ(restored.expires_at(), absl::InfiniteFuture());
  EXPECT_EQ(restored.refresh_token(), "");
}

}  // namespace
}  // namespace ombrel::fs
