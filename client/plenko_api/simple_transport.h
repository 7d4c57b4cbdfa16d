// Plain HTTP requests through a cloud store's own stack, for the metrics recorder and the side
// stores that need no REST model: the store's second face.
#ifndef CLIENT_PLENKO_API_SIMPLE_TRANSPORT_H_
#define CLIENT_PLENKO_API_SIMPLE_TRANSPORT_H_

#include <functional>
#include <string>

#include "client/plenko_api/curl_api.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel {

class SimpleTransport {
 public:
  virtual ~SimpleTransport() = default;
  // Sends one request; `callback` gets the outcome and the response body.
  virtual void SendHttpRequest(
      const std::string& url, HttpMethod method, const std::string& content_type,
      const std::string& body,
      std::function<void(plenko::ds::Status status, const std::string& body)> callback) = 0;
  // `listener` runs when the transport shuts down.
  virtual void AddShutdownListener(std::function<void()> listener) = 0;
};

}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_SIMPLE_TRANSPORT_H_
