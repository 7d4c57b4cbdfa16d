// The answer side of a request: `HttpResponse` (headers, body writer and body reader) and
// `HttpRequestState`, the thread-safe record of how far the request has come (state code,
// transport status, HTTP code) with the notify callback that fires once when the request reaches
// a final state.
//
// A request owns its response; a response owns its state. Only the state is shared between
// threads: transports record their outcome on it from their own threads. Misuse is a fatal check.
#ifndef APICLIENT_TRANSPORT_HTTP_RESPONSE_H_
#define APICLIENT_TRANSPORT_HTTP_RESPONSE_H_

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"
#include "apiclient/data/data_reader.h"
#include "apiclient/data/data_writer.h"
#include "apiclient/transport/header_order.h"

namespace zarnokapis_client {

class HttpRequest;

class HttpRequestState {
 public:
  enum StateCode {
    UNSENT = 0,
    ENQUEUED = 1,
    IN_FLIGHT = 2,
    RESPONSE_RECEIVED = 3,
    SEND_FAILED = 4,
    DEADLINE_PASSED = 5,
    REQUEST_CANCELLED = 6,
    REQUEST_ABORTED = 7,
    _NUM_STATES_ = 8,
  };
  using NotifyCallback = std::function<void(HttpRequest*)>;

  HttpRequestState() = default;
  HttpRequestState(const HttpRequestState&) = delete;
  HttpRequestState& operator=(const HttpRequestState&) = delete;
  virtual ~HttpRequestState() = default;

  int state_code() const;
  // Entering a done code from a code that is not done hands the notify callback (if any) to the
  // callback executor of the request's transport; it fires at most once per registration.
  void set_state_code(int code);
  int http_code() const;
  // Does not change the state code.
  void set_http_code(int http_code);
  absl::Status transport_status() const;
  void set_transport_status(absl::Status status);

  // Replaces the request and callback handed to the callback when the state becomes done.
  void set_notify_callback(HttpRequest* request, NotifyCallback callback);
  bool has_notify_callback() const;
  // Takes the callback out, leaving none registered.
  NotifyCallback TakeNotifyCallback();

  bool done() const;
  // Whether the outcome so far is a success (304 counts as one).
  bool ok() const;
  // The request's status for the current transport status, HTTP code and state code.
  absl::Status status() const;
  // Derives the state code from the transport status and HTTP code, applies it, and returns the
  // request's status. Nothing changes while there is neither a failure nor an HTTP code.
  absl::Status SettleState();
  // Back to UNSENT with no HTTP code and an OK transport status; no callback may be registered.
  void ResetForReuse();

  static bool IsDoneState(int code);
  static absl::Status StatusForState(const absl::Status& transport_status, int http_code,
                                     int code);

 private:
  mutable absl::Mutex mu_;
  absl::Status transport_status_ ABSL_GUARDED_BY(mu_);
  int state_code_ ABSL_GUARDED_BY(mu_) = UNSENT;
  int http_code_ ABSL_GUARDED_BY(mu_) = 0;
  HttpRequest* request_ ABSL_GUARDED_BY(mu_) = nullptr;
  NotifyCallback callback_ ABSL_GUARDED_BY(mu_);
};

class HttpResponse {
 public:
  // Several values of one name stay in arrival order.
  using Headers = std::multimap<std::string, std::string, HeaderLess>;

  HttpResponse();
  HttpResponse(const HttpResponse&) = delete;
  HttpResponse& operator=(const HttpResponse&) = delete;
  virtual ~HttpResponse() = default;

  // Deletes the body reader, clears the body writer and the headers; the state is untouched.
  virtual void Clear();

  HttpRequestState* state() const { return state_.get(); }
  DataReader* body_reader() const { return body_reader_.get(); }
  void set_body_reader(DataReader* reader) { body_reader_.reset(reader); }
  DataWriter* body_writer() const { return body_writer_.get(); }
  void set_body_writer(DataWriter* writer) { body_writer_.reset(writer); }
  const Headers& headers() const { return headers_; }
  Headers* mutable_headers() { return &headers_; }
  void AddHeader(std::string_view name, std::string_view value);
  // The first value of the header, or null.
  const std::string* FindHeader(std::string_view name) const;
  // The whole body from its first byte (empty without a body reader); the reader is rewound
  // afterwards so that it can be read again.
  absl::Status GetBodyString(std::string* body) const;
  // Exchanges body reader, body writer and headers with `other`; the states stay where they are.
  void SwapContents(HttpResponse* other);

 private:
  // Declared so that the state goes first and the body reader last.
  std::unique_ptr<DataReader> body_reader_;
  std::unique_ptr<DataWriter> body_writer_;
  Headers headers_;
  std::unique_ptr<HttpRequestState> state_;
};

}  // namespace zarnokapis_client

#endif  // APICLIENT_TRANSPORT_HTTP_RESPONSE_H_
