// The restore rules shared by every credential store, and the store provider.
#include "fs/cloud/credential_store.h"

#include <utility>

#include "client/base/logging.h"
#include "fs/core/credential.h"
#include "fs/proto/oauth.pb.h"

namespace ombrel::fs {
namespace {

class FsCredentialStoreProviderImpl : public FsCredentialStoreProvider {
 public:
  std::unique_ptr<FsCredentialStore> CreateCredentialStore(const Options& options,
                                                           MetricsRecorder* recorder) override {
    return CreateFsCredentialStore(options, recorder);
  }
};

// The fields that a restore may overwrite, to put them back when it is refused.
struct CredentialFields {
  explicit CredentialFields(const Credential& c)
      : user_id(c.user_id()), email(c.email()), scope(c.scope()), refresh_token(c.refresh_token()),
        access_token(c.access_token()), expires_at(c.expires_at()) {}
  void PutBack(Credential* c) const {
    c->set_user_id(user_id);
    c->set_email(email);
    c->set_scope(scope);
    c->set_refresh_token(refresh_token);
    c->set_access_token(access_token);
    c->set_expires_at(expires_at);
  }
  std::string user_id, email, scope, refresh_token, access_token;
  absl::Time expires_at;
};

}  // namespace

plenko::ds::Status FsCredentialStore::Restore(std::string user_id, Credential* credential) {
  std::string value;
  const plenko::ds::Status status = RestoreInternal(user_id, &value);
  if (status != plenko::ds::SUCCESS) return status;
  if (!value.empty() && value[0] != '{') {
    SerializedCredential wrapped;
    if (!wrapped.ParsePartialFromString(value)) {
      OMBREL_LOG(ERROR) << "Could not parse credential from protobuf";
      return plenko::ds::UNKNOWN_STATUS;
    }
    value = wrapped.value();
  }
  const CredentialFields before(*credential);
  if (!credential->ParseFromJson(value)) {
    OMBREL_LOG(ERROR) << "Could not deserialize credential";
    return plenko::ds::UNKNOWN_STATUS;
  }
  if (credential->user_id() != user_id) {
    OMBREL_LOG(ERROR) << "User ID mismatch: " << credential->user_id() << " != " << user_id;
    before.PutBack(credential);
    return plenko::ds::UNKNOWN_STATUS;
  }
  return plenko::ds::SUCCESS;
}

std::unique_ptr<FsCredentialStoreProvider> CreateFsCredentialStoreProvider() {
  return std::make_unique<FsCredentialStoreProviderImpl>();
}

}  // namespace ombrel::fs
