// The application's credential stores: every signed-in account keeps its OAuth credential (the
// JSON document of `Credential::SerializeToJson`) in one keychain item under the service
// "Zarnok PlenkoFS" and the account's user id. `FsCredentialStore` owns the restore rules shared by
// every platform store; the platform store supplies the keychain calls.
//
// Threading: stores keep no state of their own; every call runs on its caller's thread.
#ifndef FS_CLOUD_CREDENTIAL_STORE_H_
#define FS_CLOUD_CREDENTIAL_STORE_H_

#include <memory>
#include <string>

#include "fs/core/credential_store.h"
#include "fs/proto/options.pb.h"

namespace ombrel::fs {

class MetricsRecorder;

inline constexpr char kKeychainService[] = "Zarnok PlenkoFS";

class FsCredentialStore : public CredentialStore {
 public:
  // Reads the stored document (bare JSON or wrapped in a `SerializedCredential`) into `credential`
  // and checks that it belongs to `user_id`; on any failure `credential` is left as it was.
  plenko::ds::Status Restore(std::string user_id, Credential* credential) override;

 protected:
  // The raw stored value for `user_id`; `*value` unchanged on failure.
  virtual plenko::ds::Status RestoreInternal(const std::string& user_id, std::string* value) = 0;
};

class FsCredentialStoreProvider {
 public:
  virtual ~FsCredentialStoreProvider() = default;
  // A new, independent store; `recorder` (may be null) must outlive it.
  virtual std::unique_ptr<FsCredentialStore> CreateCredentialStore(const Options& options,
                                                                   MetricsRecorder* recorder) = 0;
};

std::unique_ptr<FsCredentialStoreProvider> CreateFsCredentialStoreProvider();

// A store on the user's keychain ("Keychain" in the configuration directory). `recorder` (may be
// null, not owned) receives one KEYCHAIN_CREDENTIAL_LOOKUP event per read.
std::unique_ptr<FsCredentialStore> CreateFsCredentialStore(const Options& options, MetricsRecorder* recorder);
// The same on the keychain kept in `keychain_directory`.
std::unique_ptr<FsCredentialStore> CreateFsCredentialStoreIn(const std::string& keychain_directory,
                                                             MetricsRecorder* recorder);

}  // namespace ombrel::fs

#endif  // FS_CLOUD_CREDENTIAL_STORE_H_
