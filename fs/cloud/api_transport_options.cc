// Transport options from API options.
#include "fs/cloud/api_transport_options.h"

#include <string>

namespace ombrel {

// Verification is marked off only by the explicit local switch: an account without a configured
// bundle keeps verification on (the curl client then refuses to run without trusted roots)
// instead of being reported as unverified.
void ApplyApiOptionsToTransportOptions(const PlenkoApiOptions& options,
                                       zarnokapis_client::HttpTransportLayerConfig* config) {
  zarnokapis_client::HttpTransportOptions* transport = config->mutable_default_transport_options();
  transport->set_cacerts_path(options.unsafe_network()
                                  ? std::string(zarnokapis_client::kDisableSslVerification)
                                  : options.cacerts_path());
  if (options.has_user_agent()) transport->set_user_agent(options.user_agent());
}

}  // namespace ombrel
