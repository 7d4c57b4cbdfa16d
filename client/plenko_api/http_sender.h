// Plain HTTP requests of the credentials (token endpoint, metadata server) and of the client hub:
// a request record in, one response record out, over a client of the curl HTTP client factory.
// Bodies travel only between the sender and the client; nothing here logs them (token requests
// carry client secrets and refresh tokens).
//
// Threading: `Send` runs on the client's delegate executor, and the callback runs there too.
#ifndef CLIENT_PLENKO_API_HTTP_SENDER_H_
#define CLIENT_PLENKO_API_HTTP_SENDER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/plenko_api/curl_api.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel {

struct HttpRequestParams {
  int method = kGet;  // an HttpMethod
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::string body;
};

struct HttpResponse {
  // SUCCESS when an HTTP answer arrived, whatever its code.
  plenko::ds::Status status = plenko::ds::UNKNOWN_STATUS;
  int http_code = 0;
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
  std::function<bool()> is_online_;
  std::unique_ptr<CurlApi> client_;
};

}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_HTTP_SENDER_H_
