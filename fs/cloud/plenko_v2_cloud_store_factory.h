// Builds a cloud store together with the HTTP stack beneath it, and hands back the store's simple
// transport (for the metrics recorder) and the switch of its request logging.
//
// The REST store gets a transport-layer configuration whose default factory makes transports over
// the account's curl clients, whose error handler treats the service's disguised authorization
// errors as 401, whose default transport options follow the API options and whose factory carries
// a pasted-curl scribe; then one transport from it with the cloud-store time-out; the store owns
// them all. Each call builds an independent stack, so each store has its own logging switch.
//
// The stores themselves are made by the creators given at construction; the REST store's creator
// defaults to the real store.
//
// Threading: the account's thread, which is the curl clients' delegate executor.
#ifndef FS_CLOUD_PLENKO_V2_CLOUD_STORE_FACTORY_H_
#define FS_CLOUD_PLENKO_V2_CLOUD_STORE_FACTORY_H_

#include <functional>
#include <memory>

#include "apiclient/transport/http_transport.h"
#include "client/plenko_api/curl_api.h"
#include "client/plenko_api/plenko_v2_cloud_store.h"

namespace ombrel {

class CombraTransportFactory;
class TaskExecutor;
class Tracer;

// A configuration whose default factory is a CombraTransportFactory over `client_factory` (with a
// CurlLoggingScribe), whose default error handler is an OmbrelHttpTransportErrorHandler and whose
// default transport options come from `options`. `*combra_factory`, when asked, receives the
// factory, which the configuration owns. `extender` (not owned, may be null) must outlive the
// configuration's transports: they extend requests with it and show it every response header.
std::unique_ptr<zarnokapis_client::HttpTransportLayerConfig> CreateTransportLayerConfig(
    std::function<bool()> is_online, const PlenkoApiOptions& options,
    HttpClientFactory* client_factory, TaskExecutor* delegate_executor,
    CombraTransportFactory** combra_factory = nullptr, HttpRequestExtender* extender = nullptr);

class PlenkoV2CloudStoreFactory {
 public:
  // None of the pointers is owned; `options`, `client_factory` and `delegate_executor` (the
  // delegate executor of the clients `client_factory` makes) must outlive every store made.
  // `tracer` may be null.
  PlenkoV2CloudStoreFactory(std::function<bool()> is_online, const PlenkoApiOptions* options,
                            HttpClientFactory* client_factory, TaskExecutor* delegate_executor,
                            Tracer* tracer, PlenkoV2CloudStoreCreator create_store,
                            PlenkoV2CloudStoreNoCombraCreator create_no_combra_store);
  // The same, making the real REST store.
  PlenkoV2CloudStoreFactory(std::function<bool()> is_online, const PlenkoApiOptions* options,
                            HttpClientFactory* client_factory, TaskExecutor* delegate_executor,
                            Tracer* tracer,
                            PlenkoV2CloudStoreNoCombraCreator create_no_combra_store);

  // The REST store, or null when the curl client factory yields no valid client (then nothing
  // could ever be sent). The out-parameters may be null; what they receive lives as long as the
  // store.
  std::shared_ptr<PlenkoV2CloudStore> CreatePlenkoV2CloudStore(
      std::shared_ptr<Credential> credential, SimpleTransport** transport_out,
      HttpLoggerToggle** toggle_out) const;
  // The direct-JSON store, with its own transport face and logging switch.
  std::shared_ptr<PlenkoV2CloudStoreNoCombra> CreateNoCombraCloudStore(
      std::shared_ptr<Credential> credential, SimpleTransport** transport_out,
      HttpLoggerToggle** toggle_out) const;

 private:
  const std::function<bool()> is_online_;
  const PlenkoApiOptions* const options_;
  HttpClientFactory* const client_factory_;
  TaskExecutor* const delegate_executor_;
  Tracer* const tracer_;
  const PlenkoV2CloudStoreCreator create_store_;
  const PlenkoV2CloudStoreNoCombraCreator create_no_combra_store_;
};

}  // namespace ombrel

#endif  // FS_CLOUD_PLENKO_V2_CLOUD_STORE_FACTORY_H_
