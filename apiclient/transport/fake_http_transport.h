// A scripted in-memory transport for tests of the API client library: each attempt records what
// would go on the wire (method, URL, headers and the body read from the current position of the
// content reader) and then plays the next scripted answer (an HTTP code with headers and body, or
// a transport failure). An asynchronous body must answer its reads at once. Asynchronous attempts
// can be held until the test completes them.
// Used on one thread at a time.
#ifndef APICLIENT_TRANSPORT_FAKE_HTTP_TRANSPORT_H_
#define APICLIENT_TRANSPORT_FAKE_HTTP_TRANSPORT_H_

#include <array>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "apiclient/transport/http_request.h"
#include "apiclient/transport/http_transport.h"

namespace zarnokapis_client {

struct FakeAnswer {
  int http_code = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When not OK, the attempt fails with this status and no HTTP code.
  absl::Status transport_failure;
  // When not empty, the body is written in these pieces after `body`, one write each; the first
  // write the response's writer refuses ends the attempt with that failure, as a real transfer
  // stops.
  std::vector<std::string> body_pieces = {};
};

struct SentRequest {
  std::string method;
  std::string url;
  HttpRequest::Headers headers;
  std::string body;
};

class FakeHttpTransport : public HttpTransport {
 public:
  explicit FakeHttpTransport(const HttpTransportOptions& options) : HttpTransport(options) {
    set_id("FakeHttpTransport");
  }

  HttpRequest* NewHttpRequest(std::string_view http_method) override;

  void AddAnswer(FakeAnswer answer) { answers_.push_back(std::move(answer)); }
  const std::vector<SentRequest>& sent() const { return sent_; }
  // When held, asynchronous attempts wait for `CompleteHeldAttempt`.
  void set_hold_async(bool hold) { hold_async_ = hold; }
  // Plays the oldest held attempt and calls its continuation; false when none is held.
  bool CompleteHeldAttempt() {
    if (held_.empty()) return false;
    std::function<void()> attempt = std::move(held_.front());
    held_.pop_front();
    attempt();
    return true;
  }

  // Records the attempt and plays the next answer into `response`.
  void Play(const HttpRequest& request, HttpResponse* response) {
    SentRequest sent{request.http_method(), request.url(), request.headers(), ""};
    if (DataReader* body = request.content_reader()) {
      body->ReadToString(std::numeric_limits<int64_t>::max(), &sent.body);
    }
    if (AsyncDataReader* async_body = request.async_content_reader()) {
      ReadAsyncBody(async_body, &sent.body);
    }
    sent_.push_back(std::move(sent));
    if (answers_.empty()) {
      response->state()->set_transport_status(absl::UnavailableError("no scripted answer"));
      return;
    }
    FakeAnswer answer = std::move(answers_.front());
    answers_.pop_front();
    if (!answer.transport_failure.ok()) {
      response->state()->set_transport_status(answer.transport_failure);
      return;
    }
    // The code and headers arrive before the body, as on the wire.
    response->state()->set_http_code(answer.http_code);
    for (const auto& [name, value] : answer.headers) response->AddHeader(name, value);
    (void)response->body_writer()->Write(answer.body);
    for (const std::string& piece : answer.body_pieces) {
      absl::Status written = response->body_writer()->Write(piece);
      if (!written.ok()) {
        response->state()->set_transport_status(written);
        return;
      }
    }
  }

  // Reads an asynchronous body up to its end, its first failure (which ends the recorded body
  // there; the scripted answer still plays) or its first read that does not answer at once (whose
  // late answer lands in storage kept alive for it).
  static void ReadAsyncBody(AsyncDataReader* reader, std::string* body) {
    for (;;) {
      auto buffer = std::make_shared<std::array<char, 4096>>();
      auto count = std::make_shared<int64_t>(-1);
      reader->ReadToBuffer(static_cast<int64_t>(buffer->size()), buffer->data(),
                           [buffer, count](int64_t read) { *count = read; });
      if (*count <= 0) return;
      body->append(buffer->data(), static_cast<size_t>(*count));
    }
  }

  void Hold(std::function<void()> attempt) { held_.push_back(std::move(attempt)); }
  bool hold_async() const { return hold_async_; }

 private:
  std::deque<FakeAnswer> answers_;
  std::vector<SentRequest> sent_;
  std::deque<std::function<void()>> held_;
  bool hold_async_ = false;
};

class FakeHttpRequest : public HttpRequest {
 public:
  FakeHttpRequest(std::string_view http_method, FakeHttpTransport* transport)
      : HttpRequest(http_method, transport), fake_(transport) {}

 protected:
  void DoExecute(HttpResponse* response) override { fake_->Play(*this, response); }
  void DoExecuteAsync(HttpResponse* response, std::function<void()> done) override {
    auto attempt = [this, response, done = std::move(done)] {
      fake_->Play(*this, response);
      done();
    };
    if (fake_->hold_async()) {
      fake_->Hold(std::move(attempt));
    } else {
      attempt();
    }
  }

 private:
  FakeHttpTransport* fake_;
};

inline HttpRequest* FakeHttpTransport::NewHttpRequest(std::string_view http_method) {
  return new FakeHttpRequest(http_method, this);
}

}  // namespace zarnokapis_client

#endif  // APICLIENT_TRANSPORT_FAKE_HTTP_TRANSPORT_H_
