// Plain HTTP requests of the credentials (token endpoint, metadata server) and of the client hub:
// a request record in, one response record out, over the one-shot client of combra_transport.h.
// Bodies travel only between the sender and the client; nothing here logs them (token requests
// carry client secrets and refresh tokens).
//
// Threading: `Send` runs on the client's delegate executor, and the callback runs there too.
#ifndef CLIENT_PLENKO_API_HTTP_SENDER_H_
#define CLIENT_PLENKO_API_HTTP_SENDER_H_

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "client/plenko_api/combra_transport.h"
#include "client/plenko_api/curl_api.h"

namespace ombrel {

struct HttpRequestParams {
  int method = kGet;  // an HttpMethod
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::string body;
};

class HttpSender {
 public:
  // `is_online` is copied into every request's delegate; `factory` (not owned) makes the client.
  HttpSender(std::function<bool()> is_online, HttpClientFactory* factory);
  HttpSender(const HttpSender&) = delete;
  HttpSender& operator=(const HttpSender&) = delete;

  // Sends `params`; for POST, PUT and PATCH a "Content-Length" header with the body's length is
  // appended unless one is present. `callback` runs once with the outcome, unless the sender is
  // destroyed first.
  void Send(HttpRequestParams params, std::function<void(const HttpResponse&)> callback);

 private:
  SimpleHttpClient client_;
};

}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_HTTP_SENDER_H_
