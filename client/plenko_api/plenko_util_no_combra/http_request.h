// The request record of the direct-JSON cloud store: URL, method, headers and body parts, plus
// what the store attaches before sending (a consumer for streamed answers, the completion, the
// trace span). The store builds one per request (MakeJsonRequest in request_helpers.h for JSON
// bodies), hands it to its task and gets an HttpResponse back through the callback.
//
// Header values come partly from service data (ids, resource keys, MIME types, etags), so a value
// or name holding CR, LF or NUL is refused: it could end the header and smuggle in another one.
// A request with a refused header must not be sent (header_refused()).
//
// Ownership: the request owns its body parts, consumer and callback and holds one share of the
// trace span. Threading: used by one thread at a time.

#ifndef CLIENT_PLENKO_API_PLENKO_UTIL_NO_COMBRA_HTTP_REQUEST_H_
#define CLIENT_PLENKO_API_PLENKO_UTIL_NO_COMBRA_HTTP_REQUEST_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/base/tracing.h"
#include "client/plenko_api/http_method.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel {
class ChunkedImmutableData;
}  // namespace ombrel

namespace ombrel::no_combra {

class DataProvider;
struct HttpResponse;

// Receiver of a streamed answer body (content downloads).
class DataConsumer {
 public:
  virtual ~DataConsumer() = default;
  // The body's length, told before the data; a consumer may ignore it.
  virtual void OnContentLength(int64_t length) = 0;
  // Takes the bytes that start at `position` and reports through `done` whether it kept them; a
  // failure ends the transfer.
  virtual void AcceptData(uint64_t position, std::unique_ptr<ChunkedImmutableData> data,
                          std::function<void(plenko::ds::Status)> done) = 0;
};

class HttpRequest {
 public:
  using ResponseCallback = std::function<void(const HttpResponse& response)>;

  HttpRequest(std::string url, HttpMethod method);
  // Releases the trace share, the callback, the consumer, the body parts from the last to the
  // first, the headers and the URL, in this order.
  ~HttpRequest();

  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;

  // Sets header `name` to `value`, replacing an earlier value of the same name (names compare
  // byte-wise, so names differing in case are two headers). A name or value holding CR, LF or NUL
  // is refused: nothing is stored, an ERROR line names the header (never the value), and
  // header_refused() turns true for good. Returns the request for chaining.
  HttpRequest& SetHeader(const char* name, std::string value);
  // The name the store's later parts use for the same operation.
  HttpRequest& AddHeader(const char* name, std::string value) {
    return SetHeader(name, std::move(value));
  }
  bool header_refused() const { return header_refused_; }

  const std::string& url() const { return url_; }
  HttpMethod method() const { return method_; }
  const std::map<std::string, std::string>& headers() const { return headers_; }

  // The parts of the body, sent in order; empty for a request without body.
  std::vector<std::unique_ptr<DataProvider>>& body_parts() { return body_parts_; }
  const std::vector<std::unique_ptr<DataProvider>>& body_parts() const { return body_parts_; }

  std::unique_ptr<DataConsumer>& data_consumer() { return data_consumer_; }
  const std::unique_ptr<DataConsumer>& data_consumer() const { return data_consumer_; }
  ResponseCallback& callback() { return callback_; }

  bool map_401_to_404() const { return map_401_to_404_; }
  void set_map_401_to_404(bool map) { map_401_to_404_ = map; }
  // The store picks its rate limiter from the priority and the method; downloads store their
  // download priority here.
  int priority() const { return priority_; }
  void set_priority(int priority) { priority_ = priority; }
  int dump_level() const { return dump_level_; }
  void set_dump_level(int level) { dump_level_ = level; }

  const Trace& trace() const { return trace_; }
  void set_trace(const Trace& trace) { trace_ = trace; }

 private:
  std::string url_;
  HttpMethod method_;
  std::map<std::string, std::string> headers_;
  std::vector<std::unique_ptr<DataProvider>> body_parts_;
  std::unique_ptr<DataConsumer> data_consumer_;
  ResponseCallback callback_;
  bool map_401_to_404_ = false;
  int priority_ = 1;
  int dump_level_ = 3;
  Trace trace_;
  bool header_refused_ = false;
};

}  // namespace ombrel::no_combra

#endif  // CLIENT_PLENKO_API_PLENKO_UTIL_NO_COMBRA_HTTP_REQUEST_H_
