// A fake HTTP client for the direct-JSON store's tests. It keeps every executed request with its
// delegate, and the test answers each one when it chooses: code, headers, then the body cut at
// chosen places (so that delimiters and numbers straddle Buffers, each piece its own Buffer), a
// flush, and the transfer's status. A request body is read back through the delegate in pieces of
// a chosen capacity, as the real client reads it.
//
// Single-threaded: every delegate call is made from the calling test thread.
#ifndef CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_NO_COMBRA_FAKE_CURL_API_FOR_TEST_H_
#define CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_NO_COMBRA_FAKE_CURL_API_FOR_TEST_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/base/buffer.h"
#include "client/plenko_api/curl_api.h"

namespace ombrel::no_combra {

class FakeCurlApi : public CurlApi {
 public:
  struct Exchange {
    RequestContext context;
    std::unique_ptr<HttpDelegate> delegate;
  };

  // What the test answers to one request.
  struct Answer {
    int code = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Where the body is cut, as increasing offsets inside it; each piece is delivered as its own
    // Buffer, in one chunk per piece.
    std::vector<size_t> cuts;
    plenko::ds::Status status = plenko::ds::SUCCESS;
  };

  bool IsValid() const override { return true; }
  void Execute(RequestContext context, std::unique_ptr<HttpDelegate> delegate) override {
    exchanges_.push_back(Exchange{std::move(context), std::move(delegate)});
  }

  std::vector<Exchange>& exchanges() { return exchanges_; }

  // Reads the body of request `index` through its delegate, `capacity` bytes at most per call,
  // until it answers 0; nullopt when the delegate reports a failure.
  std::optional<std::string> ReadRequestBody(size_t index, size_t capacity) {
    std::string body;
    std::vector<char> piece(capacity);
    for (;;) {
      const int64_t count = exchanges_[index].delegate->OnRequestDataRequested(piece.data(), capacity);
      if (count < 0 || static_cast<uint64_t>(count) > capacity) return std::nullopt;
      if (count == 0) return body;
      body.append(piece.data(), static_cast<size_t>(count));
    }
  }

  // The same through OnRequestDataRequestedAsync, for delegates that give their body that way (the
  // context's `has_async_body`); each piece's completion must come before the next is asked for.
  std::optional<std::string> ReadAsyncRequestBody(size_t index, size_t capacity) {
    std::string body;
    std::vector<char> piece(capacity);
    for (;;) {
      std::optional<size_t> count;
      exchanges_[index].delegate->OnRequestDataRequestedAsync(
          piece.data(), capacity, [&count](size_t given) { count = given; });
      if (!count.has_value() || *count > capacity) return std::nullopt;
      if (*count == 0) return body;
      body.append(piece.data(), *count);
    }
  }

  // Answers request `index` and lets its delegate go, as the real client does when an exchange ends.
  // As the real client, it stops delivering the body once the delegate asked to abort, and the
  // exchange then ends CANCELLED.
  void Respond(size_t index, const Answer& answer) {
    std::unique_ptr<HttpDelegate> delegate = std::move(exchanges_[index].delegate);
    delegate->OnResponseCodeReceived(answer.code);
    for (const auto& [name, value] : answer.headers) delegate->OnResponseHeaderReceived(name, value);
    size_t start = 0;
    std::vector<size_t> ends = answer.cuts;
    ends.push_back(answer.body.size());
    for (size_t end : ends) {
      if (delegate->IsCancelled()) break;
      if (end <= start || end > answer.body.size()) continue;
      ChunkedBuffer chunk;
      chunk.emplace_back();
      chunk.back().Append(answer.body.data() + start, end - start);
      delegate->OnResponseDataChunkReceived(std::move(chunk));
      start = end;
    }
    delegate->FlushReceivedDataChunksAsync([] {});
    delegate->OnResponseComplete(delegate->IsCancelled() ? plenko::ds::CANCELLED : answer.status);
  }

 private:
  std::vector<Exchange> exchanges_;
};

}  // namespace ombrel::no_combra

#endif  // CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_NO_COMBRA_FAKE_CURL_API_FOR_TEST_H_
