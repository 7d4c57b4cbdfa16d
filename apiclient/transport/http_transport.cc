// Transport options, the default error handler (redirects and the one re-authorization after a
// 401) and the layer configuration.
#include "apiclient/transport/http_transport.h"

#include <sys/utsname.h>

#include <utility>

#include "absl/strings/str_cat.h"
#include "apiclient/transport/http_request.h"
#include "base/logging.h"
#include "thread/executor.h"
#include "thread/thread.h"

namespace zarnokapis_client {
namespace {

// The product token of this client library in the default user agent.
constexpr char kLibraryProduct[] = "zarnokapis-client-cpp";
constexpr char kLibraryVersion[] = "0.3-zarnokclient";

bool IsRedirectCode(int http_code) {
  switch (http_code) {
    case 301:
    case 302:
    case 303:
    case 305:
    case 306:
    case 307:
      return true;
    default:
      return false;
  }
}

std::string OperatingSystemToken() {
  struct utsname names;
  if (uname(&names) != 0) return "Unix";
  return absl::StrCat(names.sysname, "/", names.release);
}

// Re-authorizes the request after its credential was renewed; the decision to repeat it.
bool Reauthorize(HttpRequest* request) {
  VLOG(2) << "Refreshed credential";
  absl::Status status = request->credential()->AuthorizeRequest(request);
  if (!status.ok()) {
    LOG(ERROR) << "Failed reauthorizing request: " << status.ToString();
    return false;
  }
  VLOG(1) << "Re-authorized credential";
  return true;
}

}  // namespace

void HttpTransportOptions::set_user_agent(std::string user_agent) {
  VLOG(1) << "Setting user_agent = " << user_agent;
  user_agent_ = std::move(user_agent);
}

void HttpTransportOptions::set_cacerts_path(std::string path) {
  VLOG(1) << "Initializing cacerts_path=" << path;
  cacerts_path_ = std::move(path);
  ssl_verification_disabled_ = cacerts_path_ == kDisableSslVerification;
  if (ssl_verification_disabled_) LOG(WARNING) << "Disabled SSL verification";
}

thread::Executor* HttpTransportOptions::executor() const {
  return executor_ != nullptr ? executor_ : thread::GetDefaultExecutor();
}

thread::Executor* HttpTransportOptions::callback_executor() const {
  return callback_executor_ != nullptr ? callback_executor_ : thread::GetInlineExecutor();
}

std::string HttpTransportOptions::DefaultUserAgent() {
  std::string program = ProgramShortName();
  std::string agent = program.empty() ? "" : program + " ";
  return absl::StrCat(agent, kLibraryProduct, "/", kLibraryVersion, " ", OperatingSystemToken());
}

HttpTransport::HttpTransport(const HttpTransportOptions& options) : options_(options) {}

bool HttpTransportErrorHandler::HandleTransportError(int, HttpRequest*) { return false; }

void HttpTransportErrorHandler::HandleTransportErrorAsync(int, HttpRequest*, Decision decision) {
  decision(false);
}

bool HttpTransportErrorHandler::HandleRedirect(int redirect_count, HttpRequest* request) {
  return FollowRedirect(redirect_count, request);
}

void HttpTransportErrorHandler::HandleRedirectAsync(int redirect_count, HttpRequest* request,
                                                    Decision decision) {
  decision(FollowRedirect(redirect_count, request));
}

bool HttpTransportErrorHandler::FollowRedirect(int redirect_count, HttpRequest* request) {
  if (!IsRedirectCode(request->mutable_state()->http_code())) return false;
  absl::Status status = request->PrepareRedirect(redirect_count);
  if (status.ok()) return true;
  request->mutable_state()->set_transport_status(status);
  return false;
}

bool HttpTransportErrorHandler::HandleHttpError(int retry_count, HttpRequest* request) {
  const int http_code = request->mutable_state()->http_code();
  if (http_code != 401) {
    VLOG(2) << "No configured error handler for http_code=" << http_code;
    return false;
  }
  if (retry_count != 0) {
    VLOG(2) << "Already retried with a http_code=" << 401;
    return false;
  }
  if (request->credential() == nullptr) {
    VLOG(2) << "No credential provided where one was expected.";
    return false;
  }
  absl::Status status = request->credential()->Refresh();
  if (!status.ok()) {
    LOG(ERROR) << "Failed refreshing credential: " << status.ToString();
    return false;
  }
  return Reauthorize(request);
}

void HttpTransportErrorHandler::HandleHttpErrorAsync(int retry_count, HttpRequest* request,
                                                     Decision decision) {
  const int http_code = request->mutable_state()->http_code();
  if (http_code != 401) {
    VLOG(2) << "No configured error handler for http_code=" << http_code;
    decision(false);
    return;
  }
  if (retry_count != 0) {
    LOG(ERROR) << "Not attempting reauth on 401: Retries exhausted.";
    decision(false);
    return;
  }
  if (request->credential() == nullptr) {
    LOG(ERROR) << "Not attempting reauth on 401: No credential provided";
    decision(false);
    return;
  }
  request->credential()->RefreshAsync(
      [this, decision = std::move(decision), request](absl::Status status) {
        HandleRefreshResult(decision, request, status);
      });
}

void HttpTransportErrorHandler::HandleRefreshResult(const Decision& decision,
                                                    HttpRequest* request,
                                                    const absl::Status& status) {
  if (status.ok()) {
    decision(Reauthorize(request));
    return;
  }
  LOG(ERROR) << "Failed refreshing credential: " << status.ToString() << " "
             << static_cast<int>(status.code());
  // Only a refusal of the credential itself stays an authorization error; any other failure to
  // renew it is the server side's.
  if (status.code() != absl::StatusCode::kPermissionDenied &&
      status.code() != absl::StatusCode::kInvalidArgument) {
    request->mutable_state()->set_http_code(500);
  }
  if (status.code() == absl::StatusCode::kInvalidArgument &&
      std::string_view(status.message().data(), status.message().size()) == kWrongAccountHeader) {
    request->response()->AddHeader(kWrongAccountHeader, "");
  }
  decision(false);
}

HttpTransportLayerConfig::HttpTransportLayerConfig() {
  ResetDefaultErrorHandler(std::make_unique<HttpTransportErrorHandler>());
}

void HttpTransportLayerConfig::ResetDefaultErrorHandler(
    std::unique_ptr<HttpTransportErrorHandler> handler) {
  VLOG(1) << "Resetting default error handler";
  error_handler_ = std::move(handler);
  default_options_.set_error_handler(error_handler_.get());
}

void HttpTransportLayerConfig::ResetDefaultTransportFactory(
    std::unique_ptr<HttpTransportFactory> factory) {
  VLOG(1) << "Setting default transport factory = " << (factory ? factory->default_id() : "");
  factory_ = std::move(factory);
}

HttpTransport* HttpTransportLayerConfig::NewDefaultTransport(absl::Status* status) {
  if (!factory_) {
    *status = absl::InternalError("ResetDefaultTransportFactory has not been called.");
    return nullptr;
  }
  HttpTransportOptions options = default_options_;
  HttpTransport* transport = factory_->NewTransport(options);
  // A factory may refuse (the curl transport factory does when it gets no valid client).
  if (transport == nullptr) {
    *status = absl::InternalError("The default transport factory made no transport.");
    return nullptr;
  }
  if (factory_->scribe() != nullptr) transport->set_scribe(factory_->scribe());
  return transport;
}

}  // namespace zarnokapis_client
