// One call of the API client library: method, URL, ordered headers, optional body, options,
// an optional credential and the transport that carries it. Each request owns one response.
//
// `Execute` runs a request to its end on the calling thread; `ExecuteAsync` starts it and calls
// back once when it reaches a final state. A run authorizes the request, adds the standard
// headers, makes attempts through the transport and repeats them as the transport's error
// handler decides (redirects, one re-authorization after a 401). A request belongs to one thread
// at a time; misuse (running a request that is not UNSENT) is a fatal check.
#ifndef APICLIENT_TRANSPORT_HTTP_REQUEST_H_
#define APICLIENT_TRANSPORT_HTTP_REQUEST_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "absl/status/status.h"
#include "apiclient/data/data_reader.h"
#include "apiclient/data/data_writer.h"
#include "apiclient/transport/authorization_credential.h"
#include "apiclient/transport/header_order.h"
#include "apiclient/transport/http_request_options.h"
#include "apiclient/transport/http_response.h"

namespace zarnokapis_client {

class HttpTransport;

// A body source that answers through callbacks.
class AsyncDataReader {
 public:
  virtual ~AsyncDataReader() = default;
  // True once the reader has failed.
  virtual bool error() const = 0;
  virtual void ReadToBuffer(int64_t max_bytes, char* storage,
                            std::function<void(int64_t bytes_read)> done) = 0;
  // Answers the total length, negative when unknown.
  virtual void TotalLengthIfKnown(std::function<void(int64_t length)> done) = 0;
  // The next read starts again at the first byte.
  virtual void Rewind() = 0;
};

class HttpRequest {
 public:
  using Headers = std::map<std::string, std::string, HeaderLess>;
  using NotifyCallback = HttpRequestState::NotifyCallback;

  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;
  virtual ~HttpRequest();

  // Runs the request to its end and returns its status. The state must be UNSENT or ENQUEUED.
  absl::Status Execute();
  // Starts the request; `callback` (may be empty) runs once on the transport's callback
  // executor when the request reaches a final state. The state must be UNSENT.
  void ExecuteAsync(NotifyCallback callback);

  // Makes the request reusable: an unfinished request ends as aborted ("Cleared request") and
  // its callback fires; then the response, credential, URL, body and headers are dropped.
  virtual void Clear();

  // Adds a header or replaces the value of the header of that name. A name or value holding CR,
  // LF or NUL is refused (logged, the request is left unchanged): such text would split the
  // header line on the wire.
  void AddHeader(std::string_view name, std::string_view value);
  void RemoveHeader(std::string_view name);
  const std::string* FindHeader(std::string_view name) const;
  const Headers& headers() const { return headers_; }

  const std::string& url() const { return url_; }
  void set_url(std::string url) { url_ = std::move(url); }
  const std::string& http_method() const { return http_method_; }
  AuthorizationCredential* credential() const { return credential_; }
  // Not owned.
  void set_credential(AuthorizationCredential* credential) { credential_ = credential; }
  DataReader* content_reader() const { return content_reader_.get(); }
  void set_content_reader(DataReader* reader) { content_reader_.reset(reader); }
  DataReader* release_content_reader() { return content_reader_.release(); }
  AsyncDataReader* async_content_reader() const { return async_content_reader_.get(); }
  void set_async_content_reader(AsyncDataReader* reader) { async_content_reader_.reset(reader); }
  const HttpRequestOptions& options() const { return options_; }
  HttpRequestOptions* mutable_options() { return &options_; }
  HttpResponse* response() const { return response_.get(); }
  HttpRequestState* mutable_state() const { return response_->state(); }
  void set_response_body_writer(DataWriter* writer) { response_->set_body_writer(writer); }
  HttpTransport* transport() const { return transport_; }

  // Registers the callback that fires when the request reaches a final state; a callback must
  // not already be registered.
  void set_notify_callback(NotifyCallback callback);
  // Deletes a finished, idle request now; otherwise makes its run delete it when it ends.
  void DestroyWhenDone();
  // Moves headers, bodies, response, URL, options, credential and callback into `substitute`
  // (a request of another transport) and deletes this request, which must not be running.
  void HandOverTo(HttpRequest* substitute);
  // Ends an UNSENT request without running it: a failure finishes it with the matching done
  // code and fires its callback; OK changes nothing.
  void FinishWithoutExecuting(const absl::Status& status);

  // Follows the "Location" of a redirect answer (at most `max_redirects` times): resolves it,
  // refuses targets that are not https, turns a 303 into a body-less GET, resets the request
  // for another attempt and authorizes it again only for the same scheme and host.
  absl::Status PrepareRedirect(int redirect_count);
  // Clears the response and strips "Authorization", "if-none-match" and "if-modified-since"
  // so that the request can be sent again; the state returns to UNSENT.
  absl::Status ResetForRedirect();

 protected:
  HttpRequest(std::string_view http_method, HttpTransport* transport);

  // Performs one attempt on the calling thread, recording the HTTP code, headers and body on
  // `response`, or a transport failure on its state.
  virtual void DoExecute(HttpResponse* response) = 0;
  // Performs one attempt and calls `done` when it has ended, on any thread. The base runs
  // `DoExecute` and then `done` on the calling thread.
  virtual void DoExecuteAsync(HttpResponse* response, std::function<void()> done);

  // One attempt of another request, for requests that stand in for it (decorators, batches).
  static void AttemptOn(HttpRequest* request, HttpResponse* response) {
    request->DoExecute(response);
  }
  static void AttemptAsyncOn(HttpRequest* request, HttpResponse* response,
                             std::function<void()> done) {
    request->DoExecuteAsync(response, std::move(done));
  }

 private:
  class HttpRequestProcessor;

  std::string http_method_;
  HttpRequestOptions options_;
  HttpTransport* transport_;
  AuthorizationCredential* credential_ = nullptr;
  std::unique_ptr<AsyncDataReader> async_content_reader_;
  std::unique_ptr<DataReader> content_reader_;
  Headers headers_;
  std::unique_ptr<HttpResponse> response_;
  std::string url_;
  bool busy_ = false;
};

}  // namespace zarnokapis_client

#endif  // APICLIENT_TRANSPORT_HTTP_REQUEST_H_
