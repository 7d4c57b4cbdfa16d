// Adds the service's tracing to outgoing requests. The extender itself is built with the REST
// model; what the transports and batches need of it is this.
#ifndef CLIENT_PLENKO_API_HTTP_REQUEST_EXTENDER_H_
#define CLIENT_PLENKO_API_HTTP_REQUEST_EXTENDER_H_

#include <string_view>

namespace zarnokapis_client {
class HttpRequest;
}

namespace ombrel {

class HttpRequestExtender {
 public:
  virtual ~HttpRequestExtender() = default;
  // Adds the configured trace parameters and header to `request`, whose URL is set.
  virtual void ExtendRequest(zarnokapis_client::HttpRequest* request) = 0;
  // Told of each response header of `request` as it arrives; nothing by default.
  virtual void OnResponseHeaderReceived(const zarnokapis_client::HttpRequest& /*request*/,
                                        std::string_view /*name*/, std::string_view /*value*/) {}
};

}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_HTTP_REQUEST_EXTENDER_H_
