// The credential store on the user's keychain.
#include <cstdint>
#include <string>

#include "client/base/logging.h"
#include "fs/cloud/credential_store.h"
#include "fs/common/metrics_recorder.h"
#include "fs/common/user_dirs.h"
#include "fs/core/credential.h"
#include "platform/keychain/keychain.h"

namespace ombrel::fs {
namespace {

// The named steps log under their own function names, as the keychain calls they stand for.
plenko::ds::Status AddGenericPassword(const platform::Keychain& keychain, const std::string& user_id,
                                      const std::string& document) {
  const int32_t status = keychain.AddGenericPassword(kKeychainService, user_id, document);
  if (status == platform::kKeychainSuccess) return plenko::ds::SUCCESS;
  OMBREL_LOG(ERROR) << "Failed to store credential in Keychain: " << status;
  return plenko::ds::UNKNOWN_STATUS;
}

plenko::ds::Status ModifyKeychainPassword(const platform::Keychain& keychain, const std::string& user_id,
                                          const std::string& document) {
  const int32_t status = keychain.ModifyGenericPassword(kKeychainService, user_id, document);
  if (status == platform::kKeychainSuccess) return plenko::ds::SUCCESS;
  OMBREL_LOG(ERROR) << "Unable to modify Keychain password: " << status;
  return plenko::ds::UNKNOWN_STATUS;
}

plenko::ds::Status DeleteKeychainPassword(const platform::Keychain& keychain, const std::string& user_id) {
  const int32_t status = keychain.DeleteGenericPassword(kKeychainService, user_id);
  if (status == platform::kKeychainSuccess) return plenko::ds::SUCCESS;
  OMBREL_LOG(ERROR) << "Could not delete credential from Keychain: " << status;
  return plenko::ds::UNKNOWN_STATUS;
}

class FsCredentialStoreLinux : public FsCredentialStore {
 public:
  FsCredentialStoreLinux(std::string directory, MetricsRecorder* recorder)
      : keychain_(std::move(directory)), recorder_(recorder) {}

  plenko::ds::Status Store(const Credential& credential) override {
    const std::string& user_id = credential.user_id();
    if (user_id.empty()) {
      OMBREL_LOG(ERROR) << "User ID is not defined";
      return plenko::ds::INVALID_ARGUMENT;
    }
    const int32_t found = keychain_.FindGenericPassword(kKeychainService, user_id, nullptr);
    const std::string document = credential.SerializeToJson();
    if (found != platform::kKeychainSuccess) return AddGenericPassword(keychain_, user_id, document);
    return ModifyKeychainPassword(keychain_, user_id, document);
  }

  plenko::ds::Status Delete(const std::string& user_id) override {
    const int32_t found = keychain_.FindGenericPassword(kKeychainService, user_id, nullptr);
    if (found != platform::kKeychainSuccess) {
      OMBREL_LOG(ERROR) << "Could not load credential from Keychain: " << found;
      return plenko::ds::UNAVAILABLE_RESOURCE;
    }
    return DeleteKeychainPassword(keychain_, user_id);
  }

 protected:
  plenko::ds::Status RestoreInternal(const std::string& user_id, std::string* value) override {
    std::string data;
    const int32_t status = keychain_.FindGenericPassword(kKeychainService, user_id, &data);
    if (recorder_ != nullptr) recorder_->LogEvent(KEYCHAIN_CREDENTIAL_LOOKUP, status);
    if (status != platform::kKeychainSuccess) {
      OMBREL_LOG(ERROR) << "Failed to load credential from Keychain: " << status;
      return plenko::ds::UNAVAILABLE_RESOURCE;
    }
    *value = std::move(data);
    return plenko::ds::SUCCESS;
  }

 private:
  platform::Keychain keychain_;
  MetricsRecorder* const recorder_;
};

}  // namespace

std::unique_ptr<FsCredentialStore> CreateFsCredentialStoreIn(const std::string& keychain_directory,
                                                             MetricsRecorder* recorder) {
  return std::make_unique<FsCredentialStoreLinux>(keychain_directory, recorder);
}

std::unique_ptr<FsCredentialStore> CreateFsCredentialStore(const Options&, MetricsRecorder* recorder) {
  std::string config_dir;
  // Without a configuration directory every keychain call fails (an empty path is never usable).
  const std::string directory = GetConfigDirectory(&config_dir) == plenko::ds::SUCCESS ? config_dir + "/Keychain" : "";
  return CreateFsCredentialStoreIn(directory, recorder);
}

}  // namespace ombrel::fs
