// The service's side of the API client library's transports.
//
// The library's requests travel over the curl client: `CombraTransportFactory` makes one transport
// per library transport, each with its own curl client, and turns every attempt into a curl
// request whose delegate feeds the request body and writes the answer into the library response.
// `SimpleHttpClient` sends one request with an in-memory body and hands back the whole answer.
//
// The service sometimes reports an expired or revoked authorization as HTTP 500 with the error
// reason "authError" in its JSON body instead of 401; `OmbrelHttpTransportErrorHandler` turns such
// an answer into 401 before the library decides, so that the credential is renewed and the request
// repeated once.
#ifndef CLIENT_PLENKO_API_COMBRA_TRANSPORT_H_
#define CLIENT_PLENKO_API_COMBRA_TRANSPORT_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apiclient/transport/http_transport.h"
#include "client/plenko_api/curl_api.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel {

class TaskExecutor;

// The whole answer of a one-shot request.
struct HttpResponse {
  // The curl client's completion status; UNKNOWN_STATUS until the transfer has completed.
  plenko::ds::Status status = plenko::ds::UNKNOWN_STATUS;
  // The last HTTP status code received; -1 when none arrived.
  int http_code = -1;
  // The body bytes in arrival order.
  std::string body;
};

// A one-shot request: what the curl client needs (method, URL, headers, has_body,
// content_length) and the body it sends.
struct SimpleHttpRequest {
  RequestContext context;
  std::string body;
};

// Sends requests with in-memory bodies over one curl client of its own.
class SimpleHttpClient {
 public:
  SimpleHttpClient(std::function<bool()> is_online, HttpClientFactory* client_factory);

  // Starts the request and returns at once; `callback` runs once when the transfer has completed,
  // on the curl client's delegate executor. POST, PUT and PATCH get a "Content-Length" header with
  // the body's length unless one of exactly that name is present. Delegate executor only (the
  // curl client's rule for `Execute`).
  void Send(SimpleHttpRequest request, std::function<void(const HttpResponse&)> callback);

 private:
  std::function<bool()> is_online_;
  std::unique_ptr<CurlApi> client_;
};

class HttpTransportAdapter;
class HttpRequestExtender;

// The library's transport factory for this program: one curl client per transport.
//
// Threading: transports must be made, shut down and destroyed on `delegate_executor`, which is the
// delegate executor of the clients `client_factory` makes; asynchronous attempts start there too.
// A synchronous attempt hops onto that executor and waits, so it must run on another thread.
class CombraTransportFactory : public zarnokapis_client::HttpTransportFactory {
 public:
  // None of the pointers is owned; all must outlive the factory and its transports. `extender`
  // may be null; when set it extends every request a transport is asked to extend and sees every
  // response header. The first factory of the process makes the library start asynchronous
  // attempts inline.
  CombraTransportFactory(zarnokapis_client::HttpTransportLayerConfig* config,
                         HttpClientFactory* client_factory, TaskExecutor* delegate_executor,
                         std::function<bool()> is_online, HttpRequestExtender* extender = nullptr);
  ~CombraTransportFactory() override;

  // A new transport owned by the caller, or null when its curl client is not valid.
  zarnokapis_client::HttpTransport* NewTransport(
      const zarnokapis_client::HttpTransportOptions& options) override;
  // Shuts down every transport of this factory that is still alive.
  void ShutdownTransports();

 private:
  friend class HttpTransportAdapter;
  void Forget(HttpTransportAdapter* adapter);

  HttpClientFactory* const client_factory_;
  TaskExecutor* const delegate_executor_;
  const std::function<bool()> is_online_;
  HttpRequestExtender* const extender_;
  // Transports handed out and not yet destroyed, in creation order; they remove themselves.
  std::vector<HttpTransportAdapter*> adapters_;
};

// Everything but the asynchronous HTTP-error decision is the library's default behaviour; the
// synchronous `HandleHttpError` keeps a 500 as it is. Called on whatever thread the request
// processor consults it; it reads and rewinds the response body, which no other thread uses then.
class OmbrelHttpTransportErrorHandler : public zarnokapis_client::HttpTransportErrorHandler {
 public:
  void HandleHttpErrorAsync(int retry_count, zarnokapis_client::HttpRequest* request,
                            Decision decision) override;
};

}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_COMBRA_TRANSPORT_H_
