// Transports of the API client library and what configures them: the options every transport
// carries (user agent, certificate bundle, executors, error handler), the error handler that
// decides about redirects, transport failures and HTTP errors (including the one
// re-authorization after a 401), the scribe that observes attempts, and the layer configuration
// with its default factory.
//
// Concrete transports implement `NewHttpRequest` with a request class whose `DoExecute` performs
// one attempt. Options, configuration and factory are set up on one thread before any transport
// is made and are not changed afterwards.
#ifndef APICLIENT_TRANSPORT_HTTP_TRANSPORT_H_
#define APICLIENT_TRANSPORT_HTTP_TRANSPORT_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "apiclient/transport/http_request_options.h"

namespace thread {
class Executor;
}

namespace zarnokapis_client {

class HttpRequest;
class HttpTransport;
class HttpTransportErrorHandler;

// The special `cacerts_path` that turns server verification off.
inline constexpr std::string_view kDisableSslVerification = "DisableSslVerification";

// The header added to a response whose credential refresh failed because the user signed in with
// another account.
inline constexpr std::string_view kWrongAccountHeader = "WrongAccount";

class HttpTransportOptions {
 public:
  HttpTransportOptions() = default;
  HttpTransportOptions(const HttpTransportOptions&) = default;
  HttpTransportOptions& operator=(const HttpTransportOptions&) = default;
  virtual ~HttpTransportOptions() = default;

  const std::string& user_agent() const { return user_agent_; }
  void set_user_agent(std::string user_agent);
  const std::string& cacerts_path() const { return cacerts_path_; }
  // The value "DisableSslVerification" (exactly) turns verification off, with a warning.
  void set_cacerts_path(std::string path);
  bool ssl_verification_disabled() const { return ssl_verification_disabled_; }

  // Runs attempts of asynchronous requests; the process-wide default executor when unset.
  thread::Executor* executor() const;
  void set_executor(thread::Executor* executor) { executor_ = executor; }
  // Runs notify callbacks; the process-wide inline executor when unset.
  thread::Executor* callback_executor() const;
  void set_callback_executor(thread::Executor* executor) { callback_executor_ = executor; }
  // Null means that no attempt is ever repeated.
  HttpTransportErrorHandler* error_handler() const { return error_handler_; }
  void set_error_handler(HttpTransportErrorHandler* handler) { error_handler_ = handler; }

  // "<program> <product>/0.3-zarnokclient <system>/<release>"; the program part is left out
  // when the program name is unknown.
  static std::string DefaultUserAgent();

 private:
  std::string user_agent_;
  std::string cacerts_path_;
  bool ssl_verification_disabled_ = false;
  thread::Executor* executor_ = nullptr;
  thread::Executor* callback_executor_ = nullptr;
  HttpTransportErrorHandler* error_handler_ = nullptr;
};

// Observes every attempt of the requests of a transport. Called on the thread of the attempt.
class HttpScribe {
 public:
  virtual ~HttpScribe() = default;
  virtual void AboutToSendRequest(const HttpRequest* request) = 0;
  // After an attempt that left an HTTP code.
  virtual void ResponseReceived(const HttpRequest* request) = 0;
  // After an attempt that left no HTTP code.
  virtual void RequestFailed(const HttpRequest* request, const absl::Status& status) = 0;
};

class HttpTransport {
 public:
  explicit HttpTransport(const HttpTransportOptions& options);
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;
  virtual ~HttpTransport() = default;

  // Marks the transport as shut down; subclasses also stop their work.
  virtual void Shutdown() { in_shutdown_ = true; }
  // A new request of this transport, owned by the caller.
  virtual HttpRequest* NewHttpRequest(std::string_view http_method) = 0;
  // Lets a transport add to a request made elsewhere; nothing in the base.
  virtual void ExtendRequest(HttpRequest*) {}

  const std::string& id() const { return id_; }
  const HttpTransportOptions& options() const { return options_; }
  const HttpRequestOptions& default_request_options() const { return default_request_options_; }
  HttpRequestOptions* mutable_default_request_options() { return &default_request_options_; }
  HttpScribe* scribe() const { return scribe_; }
  // Not owned.
  void set_scribe(HttpScribe* scribe) { scribe_ = scribe; }
  bool in_shutdown() const { return in_shutdown_; }

 protected:
  void set_id(std::string id) { id_ = std::move(id); }

 private:
  std::string id_ = "Unidentified";
  HttpTransportOptions options_;
  HttpRequestOptions default_request_options_;
  HttpScribe* scribe_ = nullptr;
  bool in_shutdown_ = false;
};

// Decides whether a failed attempt is repeated. The asynchronous forms call their callable once
// with the decision, possibly later and on another thread (after a credential refresh). The
// handler keeps no state; the request's HTTP code is read from its response state.
class HttpTransportErrorHandler {
 public:
  using Decision = std::function<void(bool retry)>;

  virtual ~HttpTransportErrorHandler() = default;

  // Transport failures are never repeated by default.
  virtual bool HandleTransportError(int retry_count, HttpRequest* request);
  virtual void HandleTransportErrorAsync(int retry_count, HttpRequest* request,
                                         Decision decision);
  virtual bool HandleRedirect(int redirect_count, HttpRequest* request);
  virtual void HandleRedirectAsync(int redirect_count, HttpRequest* request, Decision decision);
  // A first 401 on a request with a credential renews the credential, authorizes the request
  // again and repeats it; nothing else is repeated.
  virtual bool HandleHttpError(int retry_count, HttpRequest* request);
  virtual void HandleHttpErrorAsync(int retry_count, HttpRequest* request, Decision decision);
  // The end of the refresh started by `HandleHttpErrorAsync`.
  virtual void HandleRefreshResult(const Decision& decision, HttpRequest* request,
                                   const absl::Status& status);
  // Follows 301, 302, 303, 305, 306 and 307 through the request's `PrepareRedirect`; a redirect
  // that cannot be followed records its failure on the request state.
  virtual bool FollowRedirect(int redirect_count, HttpRequest* request);
};

class HttpTransportLayerConfig;

class HttpTransportFactory {
 public:
  explicit HttpTransportFactory(HttpTransportLayerConfig* config) : config_(config) {}
  HttpTransportFactory(const HttpTransportFactory&) = delete;
  HttpTransportFactory& operator=(const HttpTransportFactory&) = delete;
  virtual ~HttpTransportFactory() = default;

  // A new transport over a copy of `options`, owned by the caller.
  virtual HttpTransport* NewTransport(const HttpTransportOptions& options) = 0;

  HttpTransportLayerConfig* config() const { return config_; }
  HttpScribe* scribe() const { return scribe_.get(); }
  void set_scribe(std::unique_ptr<HttpScribe> scribe) { scribe_ = std::move(scribe); }
  const std::string& default_id() const { return default_id_; }

 protected:
  void set_default_id(std::string id) { default_id_ = std::move(id); }

 private:
  HttpTransportLayerConfig* config_;
  std::unique_ptr<HttpScribe> scribe_;
  std::string default_id_ = "UNKNOWN";
};

// Owns the default factory and the default error handler, and must outlive every transport made
// from it (their options point at its error handler).
class HttpTransportLayerConfig {
 public:
  HttpTransportLayerConfig();
  HttpTransportLayerConfig(const HttpTransportLayerConfig&) = delete;
  HttpTransportLayerConfig& operator=(const HttpTransportLayerConfig&) = delete;

  void ResetDefaultErrorHandler(std::unique_ptr<HttpTransportErrorHandler> handler);
  void ResetDefaultTransportFactory(std::unique_ptr<HttpTransportFactory> factory);
  HttpTransportOptions* mutable_default_transport_options() { return &default_options_; }
  HttpTransportErrorHandler* default_error_handler() const { return error_handler_.get(); }
  // A new transport from the default factory, with the factory's scribe; null (and `status`
  // INTERNAL) when no factory was set.
  HttpTransport* NewDefaultTransport(absl::Status* status);

 private:
  HttpTransportOptions default_options_;
  std::unique_ptr<HttpTransportFactory> factory_;
  std::unique_ptr<HttpTransportErrorHandler> error_handler_;
};

}  // namespace zarnokapis_client

#endif  // APICLIENT_TRANSPORT_HTTP_TRANSPORT_H_
