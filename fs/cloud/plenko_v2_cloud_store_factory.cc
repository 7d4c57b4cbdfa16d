// Assembly of a cloud store's HTTP stack.
#include "fs/cloud/plenko_v2_cloud_store_factory.h"

#include <utility>

#include "client/base/logging.h"
#include "client/plenko_api/combra_transport.h"
#include "client/plenko_api/curl_logging_scribe.h"
#include "client/plenko_api/plenko_v2_cloud_store/plenko_v2_cloud_store_impl.h"
#include "fs/cloud/api_transport_options.h"

namespace ombrel {

std::unique_ptr<zarnokapis_client::HttpTransportLayerConfig> CreateTransportLayerConfig(
    std::function<bool()> is_online, const PlenkoApiOptions& options,
    HttpClientFactory* client_factory, TaskExecutor* delegate_executor,
    CombraTransportFactory** combra_factory, HttpRequestExtender* extender) {
  auto config = std::make_unique<zarnokapis_client::HttpTransportLayerConfig>();
  auto factory = std::make_unique<CombraTransportFactory>(
      config.get(), client_factory, delegate_executor, std::move(is_online), extender);
  factory->set_scribe(std::make_unique<CurlLoggingScribe>());
  if (combra_factory != nullptr) *combra_factory = factory.get();
  config->ResetDefaultTransportFactory(std::move(factory));
  config->ResetDefaultErrorHandler(std::make_unique<OmbrelHttpTransportErrorHandler>());
  ApplyApiOptionsToTransportOptions(options, config.get());
  return config;
}

PlenkoV2CloudStoreFactory::PlenkoV2CloudStoreFactory(
    std::function<bool()> is_online, const PlenkoApiOptions* options,
    HttpClientFactory* client_factory, TaskExecutor* delegate_executor, Tracer* tracer,
    PlenkoV2CloudStoreCreator create_store,
    PlenkoV2CloudStoreNoCombraCreator create_no_combra_store)
    : is_online_(std::move(is_online)),
      options_(options),
      client_factory_(client_factory),
      delegate_executor_(delegate_executor),
      tracer_(tracer),
      create_store_(std::move(create_store)),
      create_no_combra_store_(std::move(create_no_combra_store)) {}

PlenkoV2CloudStoreFactory::PlenkoV2CloudStoreFactory(
    std::function<bool()> is_online, const PlenkoApiOptions* options,
    HttpClientFactory* client_factory, TaskExecutor* delegate_executor, Tracer* tracer,
    PlenkoV2CloudStoreNoCombraCreator create_no_combra_store)
    : PlenkoV2CloudStoreFactory(std::move(is_online), options, client_factory, delegate_executor,
                                tracer, CreatePlenkoV2CloudStoreImpl,
                                std::move(create_no_combra_store)) {}

std::shared_ptr<PlenkoV2CloudStore> PlenkoV2CloudStoreFactory::CreatePlenkoV2CloudStore(
    std::shared_ptr<Credential> credential, SimpleTransport** transport_out,
    HttpLoggerToggle** toggle_out) const {
  CombraTransportFactory* combra_factory = nullptr;
  PlenkoV2CloudStoreParts parts;
  // The store points the extender at its own copy of the options when it takes it.
  parts.extender = std::make_unique<TracingHttpRequestExtender>();
  parts.config = CreateTransportLayerConfig(is_online_, *options_, client_factory_,
                                            delegate_executor_, &combra_factory,
                                            parts.extender.get());
  absl::Status status;
  parts.transport.reset(parts.config->NewDefaultTransport(&status));
  if (parts.transport == nullptr) {
    OMBREL_LOG(ERROR) << "No transport for the cloud store: " << status.ToString();
    return nullptr;
  }
  parts.transport->mutable_default_request_options()->timeout_ms =
      options_->cloud_store_timeout_ms();
  auto* scribe = static_cast<CurlLoggingScribe*>(combra_factory->scribe());
  parts.options = options_;
  parts.credential = std::move(credential);
  parts.tracer = tracer_;
  std::shared_ptr<PlenkoV2CloudStore> store = create_store_(std::move(parts));
  // The configuration, and with it the transport factory, belongs to the store, which runs this
  // callback while it is still alive.
  store->SetShutdownCallback([combra_factory] { combra_factory->ShutdownTransports(); });
  if (transport_out != nullptr) *transport_out = store.get();
  if (toggle_out != nullptr) *toggle_out = scribe;
  return store;
}

std::shared_ptr<PlenkoV2CloudStoreNoCombra> PlenkoV2CloudStoreFactory::CreateNoCombraCloudStore(
    std::shared_ptr<Credential> credential, SimpleTransport** transport_out,
    HttpLoggerToggle** toggle_out) const {
  std::shared_ptr<PlenkoV2CloudStoreNoCombra> store =
      create_no_combra_store_(options_, client_factory_, std::move(credential), tracer_);
  if (transport_out != nullptr) *transport_out = store.get();
  if (toggle_out != nullptr) *toggle_out = store.get();
  return store;
}

}  // namespace ombrel
