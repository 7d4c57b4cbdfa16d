// Requests: construction, headers, clearing, hand-over and the redirect mechanics applied
// between attempts.
#include "apiclient/transport/http_request.h"

#include <utility>
#include <vector>

#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "apiclient/transport/http_transport.h"
#include "apiclient/util/url.h"
#include "base/logging.h"

namespace zarnokapis_client {
namespace {

// Headers that must not follow a request to another URL: credentials and cache validators.
bool IsStrippedOnRedirect(std::string_view name) {
  return HeaderNamesEqual(name, "Authorization") || HeaderNamesEqual(name, "if-none-match") ||
         HeaderNamesEqual(name, "if-modified-since");
}

// CR and LF would end the header line and let the value add headers or a body of its own; NUL
// cuts the line short in the HTTP library.
bool BreaksHeaderLine(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

HttpRequest::HttpRequest(std::string_view http_method, HttpTransport* transport)
    : http_method_(http_method),
      options_(transport->default_request_options()),
      transport_(transport),
      response_(std::make_unique<HttpResponse>()) {
  // Every method but these sends a body, empty unless one is set, so that its length is known.
  if (http_method_ != "GET" && http_method_ != "HEAD" && http_method_ != "DELETE") {
    content_reader_.reset(NewInMemoryDataReader("", 0));
  }
}

HttpRequest::~HttpRequest() = default;

void HttpRequest::AddHeader(std::string_view name, std::string_view value) {
  if (BreaksHeaderLine(name) || BreaksHeaderLine(value)) {
    LOG(ERROR) << "Refusing header " << absl::CEscape(std::string(name))
               << ": its name or value holds CR, LF or NUL";
    return;
  }
  auto it = headers_.find(name);
  if (it != headers_.end()) {
    it->second = std::string(value);
    return;
  }
  headers_.emplace(std::string(name), std::string(value));
}

void HttpRequest::RemoveHeader(std::string_view name) {
  auto it = headers_.find(name);
  if (it != headers_.end()) headers_.erase(it);
}

const std::string* HttpRequest::FindHeader(std::string_view name) const {
  auto it = headers_.find(name);
  return it == headers_.end() ? nullptr : &it->second;
}

void HttpRequest::Clear() {
  HttpRequestState* state = mutable_state();
  state->set_transport_status(absl::AbortedError("Cleared request"));
  state->SettleState().IgnoreError();
  CHECK(!state->has_notify_callback());
  response_->Clear();
  state->ResetForReuse();
  credential_ = nullptr;
  url_.clear();
  content_reader_.reset();
  headers_.clear();
}

void HttpRequest::set_notify_callback(NotifyCallback callback) {
  if (callback) CHECK(!mutable_state()->has_notify_callback());
  mutable_state()->set_notify_callback(this, std::move(callback));
}

void HttpRequest::DestroyWhenDone() {
  if (mutable_state()->done() && !busy_) {
    delete this;
    return;
  }
  options_.destroy_when_done = true;
}

void HttpRequest::HandOverTo(HttpRequest* substitute) {
  CHECK(!busy_);
  substitute->options_ = options_;
  substitute->credential_ = credential_;
  std::swap(async_content_reader_, substitute->async_content_reader_);
  std::swap(content_reader_, substitute->content_reader_);
  std::swap(headers_, substitute->headers_);
  std::swap(response_, substitute->response_);
  std::swap(url_, substitute->url_);
  NotifyCallback callback = substitute->mutable_state()->TakeNotifyCallback();
  if (callback) substitute->set_notify_callback(std::move(callback));
  delete this;
}

void HttpRequest::FinishWithoutExecuting(const absl::Status& status) {
  HttpRequestState* state = mutable_state();
  CHECK(HttpRequestState::UNSENT == state->state_code());
  state->set_transport_status(status);
  state->SettleState().IgnoreError();
}

void HttpRequest::DoExecuteAsync(HttpResponse* response, std::function<void()> done) {
  DoExecute(response);
  done();
}

absl::Status HttpRequest::PrepareRedirect(int redirect_count) {
  if (redirect_count >= options_.max_redirects) {
    return absl::OutOfRangeError(absl::StrCat("Exceeded max_redirects=", options_.max_redirects));
  }
  const int http_code = mutable_state()->http_code();
  const std::string* location = response_->FindHeader("Location");
  if (location == nullptr) {
    return absl::UnknownError(
        absl::StrCat("Received HTTP ", http_code, " redirect but not Location Header"));
  }
  std::string target = ResolveUrl(url_, *location);
  ParsedUrl old_url(url_);
  ParsedUrl new_url(target);
  // Redirects are followed here, not by the HTTP library, so its protocol limits never apply: a
  // target of another scheme (file:, http:, ...) would read local files or send the request in
  // the clear.
  if (!absl::EqualsIgnoreCase(new_url.scheme(), "https")) {
    return absl::InvalidArgumentError(
        absl::StrCat("Refusing to follow a redirect to a URL that is not https, scheme: \"",
                     new_url.scheme(), "\""));
  }
  VLOG(1) << "Redirecting to " << target;
  if (http_code == 303) {
    http_method_ = "GET";
    if (content_reader_) {
      RemoveHeader("Content-Type");
      RemoveHeader("Content-Length");
      content_reader_.reset();
    }
  }
  absl::Status reset = ResetForRedirect();
  if (!reset.ok()) return reset;
  // A "Host" header added for the old URL would send the request to the new host under the old
  // name.
  const std::string* host = FindHeader("Host");
  if (host != nullptr && *host == old_url.netloc()) AddHeader("Host", new_url.netloc());
  absl::Status result;
  if (credential_ != nullptr && old_url.netloc() == new_url.netloc() &&
      old_url.scheme() == new_url.scheme()) {
    result = credential_->AuthorizeRequest(this);
  }
  url_ = std::move(target);
  return result;
}

absl::Status HttpRequest::ResetForRedirect() {
  DataWriter* writer = response_->body_writer();
  if (writer != nullptr) {
    writer->Clear();
    if (!writer->status().ok()) {
      LOG(ERROR) << "Could not clear response writer to redirect.";
      return writer->status();
    }
  }
  HttpRequestState* state = mutable_state();
  state->set_transport_status(absl::OkStatus());
  state->set_http_code(0);
  state->set_state_code(HttpRequestState::UNSENT);
  response_->mutable_headers()->clear();
  std::vector<std::string> stripped;
  for (const auto& [name, value] : headers_) {
    if (IsStrippedOnRedirect(name)) stripped.push_back(name);
  }
  std::string names;
  for (const std::string& name : stripped) {
    absl::StrAppend(&names, " ", name);
    headers_.erase(name);
  }
  VLOG(1) << "Stripping headers on redirect:" << names;
  return absl::OkStatus();
}

}  // namespace zarnokapis_client
