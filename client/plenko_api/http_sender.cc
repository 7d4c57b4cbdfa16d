// The plain HTTP sender.
#include "client/plenko_api/http_sender.h"

namespace ombrel {

HttpSender::HttpSender(std::function<bool()> is_online, HttpClientFactory* factory)
    : client_(std::move(is_online), factory) {}

void HttpSender::Send(HttpRequestParams params, std::function<void(const HttpResponse&)> callback) {
  SimpleHttpRequest request;
  request.context.method = params.method;
  request.context.url = std::move(params.url);
  request.context.headers = std::move(params.headers);
  if (params.method == kPost || params.method == kPut || params.method == kPatch) {
    request.context.has_body = true;
    request.context.content_length = static_cast<int64_t>(params.body.size());
  }
  request.body = std::move(params.body);
  client_.Send(std::move(request), std::move(callback));
}

}  // namespace ombrel
