// The plain HTTP sender and its collecting delegate.
#include "client/plenko_api/http_sender.h"

#include <algorithm>
#include <cstring>

namespace ombrel {
namespace {

class HttpDelegateImpl : public HttpDelegate {
 public:
  HttpDelegateImpl(std::string body, std::function<bool()> is_online,
                   std::function<void(const HttpResponse&)> callback)
      : body_(std::move(body)), is_online_(std::move(is_online)), callback_(std::move(callback)) {}

  int64_t OnRequestDataRequested(char* buffer, size_t capacity) override {
    const size_t n = std::min(capacity, body_.size() - sent_);
    std::memcpy(buffer, body_.data() + sent_, n);
    sent_ += n;
    return static_cast<int64_t>(n);
  }
  void OnRequestDataRequestedAsync(char* buffer, size_t capacity, std::function<void(size_t)> callback) override {
    callback(static_cast<size_t>(OnRequestDataRequested(buffer, capacity)));
  }
  void OnResponseCodeReceived(int code) override { response_.http_code = code; }
  void OnResponseHeaderReceived(const std::string&, const std::string&) override {}
  void OnResponseDataChunkReceived(ChunkedBuffer chunk) override {
    for (const Buffer& part : chunk) response_.body.append(part.AsStringView());
  }
  void FlushReceivedDataChunksAsync(std::function<void()> callback) override { callback(); }
  void OnResponseComplete(plenko::ds::Status status) override {
    response_.status = status;
    if (callback_) std::exchange(callback_, nullptr)(response_);
  }
  bool IsOnline() const override { return !is_online_ || is_online_(); }

 private:
  const std::string body_;
  size_t sent_ = 0;
  const std::function<bool()> is_online_;
  std::function<void(const HttpResponse&)> callback_;
  HttpResponse response_;
};

bool HasHeader(const std::vector<std::pair<std::string, std::string>>& headers, const std::string& name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& header) { return header.first == name; });
}

}  // namespace

HttpSender::HttpSender(std::function<bool()> is_online, HttpClientFactory* factory)
    : is_online_(std::move(is_online)), client_(factory->Create()) {}

void HttpSender::Send(HttpRequestParams params, std::function<void(const HttpResponse&)> callback) {
  RequestContext context;
  context.method = params.method;
  context.url = std::move(params.url);
  context.headers = std::move(params.headers);
  if (params.method == kPost || params.method == kPut || params.method == kPatch) {
    context.has_body = true;
    context.content_length = static_cast<int64_t>(params.body.size());
    if (!HasHeader(context.headers, "Content-Length")) {
      context.headers.emplace_back("Content-Length", std::to_string(params.body.size()));
    }
  }
  client_->Execute(std::move(context), std::make_unique<HttpDelegateImpl>(std::move(params.body), is_online_,
                                                                           std::move(callback)));
}

}  // namespace ombrel
