// The library transport options that follow from an account's API options.
#ifndef FS_CLOUD_API_TRANSPORT_OPTIONS_H_
#define FS_CLOUD_API_TRANSPORT_OPTIONS_H_

#include "apiclient/transport/http_transport.h"
#include "client/proto/plenko_api_options.pb.h"

namespace ombrel {

// Sets the configuration's default transport options: the certificate bundle path, or the switch
// that marks verification as off when, and only when, `unsafe_network` asks for it; and the user
// agent when one is configured. Proxy and revocation settings reach the curl client through its
// own options, not through these.
void ApplyApiOptionsToTransportOptions(const PlenkoApiOptions& options,
                                       zarnokapis_client::HttpTransportLayerConfig* config);

}  // namespace ombrel

#endif  // FS_CLOUD_API_TRANSPORT_OPTIONS_H_
