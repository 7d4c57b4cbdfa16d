// Assembly of one account's way to the service: its API options (defaults, the sync library's
// initialize options, the QA backend, the OAuth client), its credential and its cloud store. The
// store is the REST one or the direct-JSON one, behind the demuxing decorator when the mirror
// shares it, or the in-memory store with a placeholder credential for a run without a network.
//
// Ownership: a meta factory per process makes one factory per account; the factory owns the
// account's config, a credential factory and a store factory, which both read that one config,
// and must outlive every credential and store it made.
//
// Threading: the account's thread (its message loop is the reply executor); calls on one factory
// never overlap, and a factory is never shared between accounts.
#ifndef FS_CLOUD_PLENKO_CLOUD_STORE_H_
#define FS_CLOUD_PLENKO_CLOUD_STORE_H_

#include <functional>
#include <memory>
#include <string>

#include "client/common/cloud_data_source.h"
#include "client/plenko_api/credential_factory.h"
#include "client/plenko_api/curl_api.h"
#include "client/plenko_api/http_logger_toggle.h"
#include "client/plenko_api/plenko_api_config.h"
#include "client/plenko_api/plenko_v2_cloud_store.h"
#include "client/plenko_api/simple_transport.h"
#include "client/proto/options.pb.h"
#include "fs/cloud/plenko_v2_cloud_store_factory.h"
#include "fs/proto/options.pb.h"

namespace ombrel {

class TaskExecutor;
class Tracer;

// Folds the sync library's initialize options into `config`: given API options replace the default
// scopes only when they name any, the QA backend gets its overrides, then the trusted roots, the
// revocation-check switch (always set) and the language.
void MergeInitializeOptions(PlenkoApiConfig* config, const options::InitializeOptions& init);
// The staging endpoints and the QA client, replacing any value.
void ApplyQaBackendOverrides(PlenkoApiOptions* api);
// The default client id and secret, each only where absent.
void SetDefaultOAuthClient(PlenkoApiOptions* api);

namespace fs {

// What `CreatePlenkoCloudStore` returns. The pointers point into the store (or its transport) and
// are valid while the store lives; both are null for the in-memory store.
struct PlenkoCloudStoreResult {
  std::shared_ptr<CloudDataSource> cloud_store;
  SimpleTransport* metrics_transport = nullptr;
  HttpLoggerToggle* http_logger_toggle = nullptr;
};

// Asks for an authorization code: `force_browser_auth`, the account's options, the login hint and
// the result function.
using RequestAuthCodeFunction =
    std::function<void(bool force_browser_auth, const PlenkoApiOptions& options, const std::string& login_hint,
                       AuthCodeCallback on_code)>;

class PlenkoCloudStoreFactory {
 public:
  virtual ~PlenkoCloudStoreFactory() = default;
  // The account's credential; never fails (a credential that cannot get tokens says so when used).
  // Writes the OAuth client, the endpoints and the account facts of `options` into the config's
  // API options, which every credential and store made afterwards use.
  virtual std::shared_ptr<Credential> CreateCredential(const Options& options,
                                                       RequestAuthCodeFunction request_auth_code) = 0;
  // A new, uninitialised store for the account; never fails.
  virtual PlenkoCloudStoreResult CreatePlenkoCloudStore(const Options& options,
                                                        std::shared_ptr<Credential> credential) const = 0;
};

class PlenkoCloudStoreMetaFactory {
 public:
  virtual ~PlenkoCloudStoreMetaFactory() = default;
  // `reply_executor`, `http_client_factory` and `tracer` (may be null) are not owned and must
  // outlive the factory; `is_online` tells whether the network is up.
  virtual std::unique_ptr<PlenkoCloudStoreFactory> CreatePlenkoCloudStoreFactory(
      std::unique_ptr<PlenkoApiConfig> config, TaskExecutor* reply_executor, HttpClientFactory* http_client_factory,
      Tracer* tracer, std::function<bool()> is_online) = 0;
};

std::unique_ptr<PlenkoCloudStoreMetaFactory> CreatePlenkoCloudStoreMetaFactory();

class PlenkoCloudStoreFactoryImpl : public PlenkoCloudStoreFactory {
 public:
  // As the meta factory's operation; the creators make the two service stores (the real ones when
  // empty).
  PlenkoCloudStoreFactoryImpl(std::unique_ptr<PlenkoApiConfig> config, TaskExecutor* reply_executor,
                              HttpClientFactory* http_client_factory, Tracer* tracer, std::function<bool()> is_online,
                              PlenkoV2CloudStoreCreator create_store = nullptr,
                              PlenkoV2CloudStoreNoCombraCreator create_no_combra_store = nullptr);
  ~PlenkoCloudStoreFactoryImpl() override;

  std::shared_ptr<Credential> CreateCredential(const Options& options,
                                               RequestAuthCodeFunction request_auth_code) override;
  PlenkoCloudStoreResult CreatePlenkoCloudStore(const Options& options,
                                                std::shared_ptr<Credential> credential) const override;

  const PlenkoApiConfig& config() const { return *config_; }

 private:
  // Members in this order: destruction releases the store factory, the credential factory, then
  // the config both read.
  std::unique_ptr<PlenkoApiConfig> config_;
  TaskExecutor* const reply_executor_;
  CredentialFactory credential_factory_;
  PlenkoV2CloudStoreFactory store_factory_;
};

// The credential of a run on the in-memory store: a fixed user, placeholder tokens no service
// accepts, and an expiry that never comes, so it never asks for a refresh.
std::shared_ptr<Credential> CreatePlaceholderCredential();

}  // namespace fs
}  // namespace ombrel

#endif  // FS_CLOUD_PLENKO_CLOUD_STORE_H_
