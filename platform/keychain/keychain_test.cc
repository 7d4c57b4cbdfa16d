// Tests of the file-backed keychain: item life cycle, private files named by hash, refusal of
// unsafe directories and of items that do not decrypt.
#include "platform/keychain/keychain.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace ombrel::platform {
namespace {

class KeychainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/keychain_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    dir_ = root_ + "/Keychain";
  }
  void TearDown() override { std::system(("rm -rf '" + root_ + "'").c_str()); }

  static mode_t Mode(const std::string& path) {
    struct stat st;
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string root_;
  std::string dir_;
};

TEST_F(KeychainTest, ItemLifeCycleKeepsOnePrivateEncryptedFileNamedByHash) {
  Keychain keychain(dir_);
  std::string data = "unchanged";
  EXPECT_EQ(keychain.FindGenericPassword("svc", "user/../1", &data), kKeychainItemNotFound);
  EXPECT_EQ(data, "unchanged");
  EXPECT_EQ(keychain.ModifyGenericPassword("svc", "user/../1", "x"), kKeychainItemNotFound);
  EXPECT_EQ(keychain.DeleteGenericPassword("svc", "user/../1"), kKeychainItemNotFound);

  const std::string secret("{\"refresh_token\":\"r\0t\"}", 24);
  EXPECT_EQ(keychain.AddGenericPassword("svc", "user/../1", secret), kKeychainSuccess);
  EXPECT_EQ(keychain.AddGenericPassword("svc", "user/../1", "other"), kKeychainDuplicateItem);
  ASSERT_EQ(keychain.FindGenericPassword("svc", "user/../1", &data), kKeychainSuccess);
  EXPECT_EQ(data, secret);

  const std::string path = keychain.ItemPath("svc", "user/../1");
  EXPECT_EQ(path.substr(0, dir_.size() + 1), dir_ + "/");
  EXPECT_EQ(path.size(), dir_.size() + 1 + 64);
  EXPECT_EQ(Mode(dir_), 0700u);
  EXPECT_EQ(Mode(path), 0600u);
  EXPECT_EQ(Mode(dir_ + "/key"), 0600u);
  EXPECT_EQ(ReadFile(path).find("refresh_token"), std::string::npos);

  EXPECT_EQ(keychain.ModifyGenericPassword("svc", "user/../1", "new"), kKeychainSuccess);
  ASSERT_EQ(keychain.FindGenericPassword("svc", "user/../1", &data), kKeychainSuccess);
  EXPECT_EQ(data, "new");
  EXPECT_EQ(keychain.FindGenericPassword("svc", "user/../2", &data), kKeychainItemNotFound);
  EXPECT_EQ(keychain.DeleteGenericPassword("svc", "user/../1"), kKeychainSuccess);
  EXPECT_EQ(keychain.FindGenericPassword("svc", "user/../1", nullptr), kKeychainItemNotFound);
}

TEST_F(KeychainTest, ItemsThatDoNotDecryptAreRefused) {
  Keychain keychain(dir_);
  ASSERT_EQ(keychain.AddGenericPassword("svc", "a", "secret"), kKeychainSuccess);
  const std::string sealed = ReadFile(keychain.ItemPath("svc", "a"));

  // The file of one account renamed to another's fails its associated-data check.
  ASSERT_EQ(rename(keychain.ItemPath("svc", "a").c_str(), keychain.ItemPath("svc", "b").c_str()), 0);
  std::string data;
  EXPECT_EQ(keychain.FindGenericPassword("svc", "b", &data), kKeychainDecodeFailure);

  // A copy taken to a keychain with another key cannot be read.
  Keychain other(root_ + "/Other");
  ASSERT_EQ(other.AddGenericPassword("svc", "a", "mine"), kKeychainSuccess);
  std::ofstream(other.ItemPath("svc", "a"), std::ios::binary | std::ios::trunc) << sealed;
  EXPECT_EQ(other.FindGenericPassword("svc", "a", &data), kKeychainDecodeFailure);

  // A flipped byte fails the tag.
  std::string damaged = sealed;
  damaged[20] ^= 1;
  ASSERT_EQ(keychain.AddGenericPassword("svc", "c", "x"), kKeychainSuccess);
  std::ofstream(keychain.ItemPath("svc", "c"), std::ios::binary | std::ios::trunc) << damaged;
  EXPECT_EQ(keychain.FindGenericPassword("svc", "c", &data), kKeychainDecodeFailure);
}

TEST_F(KeychainTest, DirectoriesThatAreNotPrivateAreRefused) {
  ASSERT_EQ(mkdir((root_ + "/open").c_str(), 0755), 0);
  ASSERT_EQ(chmod((root_ + "/open").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((root_ + "/real").c_str(), 0700), 0);
  ASSERT_EQ(symlink((root_ + "/real").c_str(), (root_ + "/link").c_str()), 0);
  for (const char* name : {"/open", "/link"}) {
    Keychain keychain(root_ + name);
    EXPECT_EQ(keychain.AddGenericPassword("svc", "a", "secret"), kKeychainIoError) << name;
    EXPECT_EQ(keychain.FindGenericPassword("svc", "a", nullptr), kKeychainIoError) << name;
  }
}

}  // namespace
}  // namespace ombrel::platform
