// The least that the API client library's batches need of the REST model, whose generated service
// and requests are built by a later part: a service gives its root URL and its transport, and a
// service request holds the HTTP request it will send.
#ifndef APICLIENT_TRANSPORT_CLIENT_SERVICE_H_
#define APICLIENT_TRANSPORT_CLIENT_SERVICE_H_

#include <memory>
#include <string>

#include "apiclient/transport/http_request.h"
#include "apiclient/transport/http_transport.h"

namespace zarnokapis_client {

class ClientService {
 public:
  virtual ~ClientService() = default;
  // The service's root URL (for the production service the API host followed by "/").
  virtual const std::string& service_root() const = 0;
  virtual HttpTransport* transport() const = 0;
};

class ClientServiceRequest {
 public:
  virtual ~ClientServiceRequest() = default;
  // The HTTP request it holds, or null.
  virtual HttpRequest* http_request() const = 0;
  // Prepares the HTTP request (URL from the path template and the parameters, and the body) and
  // gives it up; a preparation failure is recorded as its transport status. Null without one.
  // The service request is of no further use afterwards.
  virtual std::unique_ptr<HttpRequest> ReleasePreparedHttpRequest() = 0;
  // Sends the request; `callback` receives the finished HTTP request.
  virtual void ExecuteAsync(HttpRequest::NotifyCallback callback) = 0;
  // Deletes the service request now when its HTTP request has finished, else when it finishes.
  virtual void DestroyWhenDone() = 0;
};

}  // namespace zarnokapis_client

#endif  // APICLIENT_TRANSPORT_CLIENT_SERVICE_H_
