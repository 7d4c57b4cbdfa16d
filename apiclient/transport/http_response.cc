// Request state transitions and outcome rules, and the response's headers and body.
#include "apiclient/transport/http_response.h"

#include <limits>
#include <utility>

#include "apiclient/transport/http_request.h"
#include "apiclient/transport/http_transport.h"
#include "apiclient/util/http_status.h"
#include "base/logging.h"
#include "thread/executor.h"

namespace zarnokapis_client {
namespace {

void CheckStateCode(int code) {
  CHECK(0 <= code);
  CHECK(HttpRequestState::_NUM_STATES_ > code);
}

}  // namespace

int HttpRequestState::state_code() const {
  absl::MutexLock lock(&mu_);
  return state_code_;
}

int HttpRequestState::http_code() const {
  absl::MutexLock lock(&mu_);
  return http_code_;
}

void HttpRequestState::set_http_code(int http_code) {
  absl::MutexLock lock(&mu_);
  http_code_ = http_code;
}

absl::Status HttpRequestState::transport_status() const {
  absl::MutexLock lock(&mu_);
  return transport_status_;
}

void HttpRequestState::set_transport_status(absl::Status status) {
  VLOG(9) << "set_tranport_status=" << static_cast<int>(status.code()) << " on " << this;
  absl::MutexLock lock(&mu_);
  transport_status_ = std::move(status);
}

void HttpRequestState::set_state_code(int code) {
  VLOG(9) << "set_state_code=" << code << " on " << this;
  CheckStateCode(code);
  HttpRequest* request = nullptr;
  NotifyCallback callback;
  bool transition = false;
  {
    absl::MutexLock lock(&mu_);
    transition = IsDoneState(code) && !IsDoneState(state_code_);
    if (transition && request_ != nullptr) {
      request = request_;
      callback = std::move(callback_);
      callback_ = nullptr;
      request_ = nullptr;
    }
    state_code_ = code;
  }
  if (!transition) return;
  VLOG(9) << "Signal " << this;
  if (!callback) return;
  // Nothing of the request or this state is touched once the callback is handed on: it may
  // delete the request.
  thread::Executor* executor = request->transport()->options().callback_executor();
  const void* self = this;
  if (!executor->TryAdd([callback = std::move(callback), request] { callback(request); })) {
    VLOG(1) << "Signal: callback_executor filled up " << self;
  }
}

void HttpRequestState::set_notify_callback(HttpRequest* request, NotifyCallback callback) {
  absl::MutexLock lock(&mu_);
  request_ = callback ? request : nullptr;
  callback_ = std::move(callback);
}

bool HttpRequestState::has_notify_callback() const {
  absl::MutexLock lock(&mu_);
  return static_cast<bool>(callback_);
}

HttpRequestState::NotifyCallback HttpRequestState::TakeNotifyCallback() {
  absl::MutexLock lock(&mu_);
  NotifyCallback callback = std::move(callback_);
  callback_ = nullptr;
  request_ = nullptr;
  return callback;
}

bool HttpRequestState::done() const { return IsDoneState(state_code()); }

bool HttpRequestState::ok() const {
  absl::MutexLock lock(&mu_);
  switch (state_code_) {
    case UNSENT:
    case ENQUEUED:
      return true;
    case IN_FLIGHT:
      return transport_status_.ok() && (http_code_ < 300 || http_code_ == 304);
    case RESPONSE_RECEIVED:
      return (http_code_ >= 200 && http_code_ <= 299) || http_code_ == 304;
    default:
      return false;
  }
}

absl::Status HttpRequestState::status() const {
  absl::MutexLock lock(&mu_);
  return StatusForState(transport_status_, http_code_, state_code_);
}

absl::Status HttpRequestState::SettleState() {
  int code;
  absl::Status result;
  {
    absl::MutexLock lock(&mu_);
    if (!transport_status_.ok()) {
      switch (transport_status_.code()) {
        case absl::StatusCode::kCancelled:
          code = REQUEST_CANCELLED;
          break;
        case absl::StatusCode::kDeadlineExceeded:
          code = DEADLINE_PASSED;
          break;
        case absl::StatusCode::kAborted:
          code = REQUEST_ABORTED;
          break;
        default:
          code = SEND_FAILED;
      }
    } else if (http_code_ == 0) {
      return absl::OkStatus();
    } else {
      code = http_code_ >= 100 && http_code_ <= 199 ? IN_FLIGHT : RESPONSE_RECEIVED;
    }
    result = StatusForState(transport_status_, http_code_, code);
  }
  set_state_code(code);
  return result;
}

void HttpRequestState::ResetForReuse() {
  absl::MutexLock lock(&mu_);
  CHECK(!request_);
  CHECK(!callback_);
  state_code_ = UNSENT;
  http_code_ = 0;
  transport_status_ = absl::OkStatus();
}

bool HttpRequestState::IsDoneState(int code) {
  CheckStateCode(code);
  return code >= RESPONSE_RECEIVED;
}

absl::Status HttpRequestState::StatusForState(const absl::Status& transport_status,
                                              int http_code, int code) {
  switch (code) {
    case UNSENT:
    case ENQUEUED:
      return absl::OkStatus();
    case IN_FLIGHT:
      return http_code >= 200 ? StatusFromHttpCode(http_code, "") : transport_status;
    case RESPONSE_RECEIVED:
      return StatusFromHttpCode(http_code, "");
    case SEND_FAILED:
      return transport_status;
    case DEADLINE_PASSED:
      return absl::DeadlineExceededError("Request timed out");
    case REQUEST_CANCELLED:
      return absl::CancelledError("Cancelled Request");
    case REQUEST_ABORTED:
      return absl::AbortedError("Aborted Request");
    default:
      return absl::InternalError("INTERNAL ERROR");
  }
}

HttpResponse::HttpResponse()
    : body_writer_(NewStringDataWriter()), state_(std::make_unique<HttpRequestState>()) {}

void HttpResponse::Clear() {
  body_reader_.reset();
  if (body_writer_) body_writer_->Clear();
  headers_.clear();
}

void HttpResponse::AddHeader(std::string_view name, std::string_view value) {
  headers_.emplace(std::string(name), std::string(value));
}

const std::string* HttpResponse::FindHeader(std::string_view name) const {
  // `find` may land on any of several equal names; the first one is wanted.
  auto it = headers_.lower_bound(name);
  if (it == headers_.end() || HeaderLess()(name, it->first)) return nullptr;
  return &it->second;
}

absl::Status HttpResponse::GetBodyString(std::string* body) const {
  body->clear();
  if (!body_reader_) return absl::OkStatus();
  if (body_reader_->offset() != 0 && body_reader_->SetOffset(0) != 0) {
    LOG(WARNING) << "Could not reset HTTP response reader";
    return body_reader_->status();
  }
  std::string text;
  body_reader_->ReadToString(std::numeric_limits<int64_t>::max(), &text);
  *body = std::move(text);
  absl::Status result = body_reader_->status();
  body_reader_->SetOffset(0);
  return result;
}

void HttpResponse::SwapContents(HttpResponse* other) {
  std::swap(body_reader_, other->body_reader_);
  std::swap(body_writer_, other->body_writer_);
  std::swap(headers_, other->headers_);
}

}  // namespace zarnokapis_client
