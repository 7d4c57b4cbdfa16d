// The REST cloud store as its assembly sees it: a store over the service's REST API, built from the
// HTTP stack that the cloud-store factory made, that also offers a simple transport and runs a
// callback when it shuts down. This is the least the assembly needs; the store itself, with its
// cloud-data-source face, is built by a later part of the sync library. Until then the factory is
// given a creator, and tests give it a fake.
#ifndef CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_H_
#define CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_H_

#include <functional>
#include <memory>

#include "apiclient/transport/http_transport.h"
#include "client/plenko_api/curl_api.h"
#include "client/plenko_api/http_logger_toggle.h"
#include "client/plenko_api/plenko_util_trace.h"
#include "client/plenko_api/simple_transport.h"
#include "client/proto/plenko_api_options.pb.h"
#include "fs/core/credential.h"

namespace ombrel {

class Tracer;

class PlenkoV2CloudStore : public SimpleTransport {
 public:
  // `callback` runs when the store shuts down, after it has marked itself shut down.
  virtual void SetShutdownCallback(std::function<void()> callback) = 0;
};

// What a REST cloud store is made from; the store owns the configuration and the transport.
struct PlenkoV2CloudStoreParts {
  // The account's options; the store keeps a copy.
  const PlenkoApiOptions* options = nullptr;
  std::unique_ptr<zarnokapis_client::HttpTransportLayerConfig> config;
  std::unique_ptr<zarnokapis_client::HttpTransport> transport;
  std::shared_ptr<Credential> credential;
  // The extender the configuration's transports were given; the store owns it. May be null.
  std::unique_ptr<TracingHttpRequestExtender> extender;
  // May be null.
  Tracer* tracer = nullptr;
  bool created = false;
};

using PlenkoV2CloudStoreCreator =
    std::function<std::shared_ptr<PlenkoV2CloudStore>(PlenkoV2CloudStoreParts parts)>;

// The direct-JSON cloud store: its own HTTP requests over the curl client, with its own logging
// switch.
class PlenkoV2CloudStoreNoCombra : public SimpleTransport, public HttpLoggerToggle {};

using PlenkoV2CloudStoreNoCombraCreator = std::function<std::shared_ptr<PlenkoV2CloudStoreNoCombra>(
    const PlenkoApiOptions* options, HttpClientFactory* client_factory,
    std::shared_ptr<Credential> credential, Tracer* tracer)>;

}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_H_
