// The service's side of the API client library's transports. The service sometimes reports an
// expired or revoked authorization as HTTP 500 with the error reason "authError" in its JSON
// body instead of 401; `OmbrelHttpTransportErrorHandler` turns such an answer into 401 before the
// library decides, so that the credential is renewed and the request repeated once.
#ifndef CLIENT_PLENKO_API_COMBRA_TRANSPORT_H_
#define CLIENT_PLENKO_API_COMBRA_TRANSPORT_H_

#include "apiclient/transport/http_transport.h"

namespace ombrel {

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
