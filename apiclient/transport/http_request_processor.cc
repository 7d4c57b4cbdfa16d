// The request processor: one run of one request from `Execute` or `ExecuteAsync` to its final
// state. It authorizes the request, adds the standard headers and the body length, makes
// attempts through the transport, and repeats them while the transport's error handler says so.
//
// The synchronous form lives on the caller's stack. The asynchronous form lives on the heap,
// posts every attempt to the attempt executor and deletes itself when the run ends; each step
// hands on to the next, so the processor and its request are touched by one thread at a time.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "absl/strings/str_cat.h"
#include "apiclient/transport/http_request.h"
#include "apiclient/transport/http_transport.h"
#include "apiclient/util/url.h"
#include "base/logging.h"
#include "thread/executor.h"

namespace zarnokapis_client {

class HttpRequest::HttpRequestProcessor {
 public:
  explicit HttpRequestProcessor(HttpRequest* request)
      : request_(request),
        state_(request->mutable_state()),
        scribe_(request->transport()->scribe()) {}

  // Runs every attempt on the calling thread.
  void RunToCompletion();
  // Starts an asynchronous run; the processor deletes itself when the run ends.
  void Start();
  const absl::Status& status() const { return status_; }

 private:
  // Which of the error handler's questions an unsuccessful attempt raises.
  enum class ErrorKind { kRedirect, kTransport, kHttp };

  // False when the credential refused to authorize the request; the failure is then recorded
  // and nothing is sent.
  bool BeginPrepare();
  void SetContentLength(int64_t length);
  void PrepareAsync();
  void QueueAsync();
  void AttemptToExecute(bool async);
  void CollectResponse();
  ErrorKind ClassifyError() const;
  void ApplyDecision(ErrorKind kind, bool retry);
  void DoPostExecute();
  void HandleError();
  void PostExecuteAsyncAndDestroy();
  void DoPostExecuteAsync(std::function<void()> continuation);
  void HandleErrorAsync(std::function<void()> continuation);
  void DoPostHandleErrorAsync(const std::function<void()>& continuation);
  // Readies the request for another attempt; clears retry when its body cannot start again.
  void PrepareRepeat();
  void FinishRun();
  void FinishAndDestroy();

  absl::Status status_;
  HttpRequest* request_;
  HttpRequestState* state_;
  HttpScribe* scribe_;
  int32_t redirect_count_ = 0;
  int32_t retry_count_ = 0;
  bool retry_ = true;
};

absl::Status HttpRequest::Execute() {
  HttpRequestState* state = mutable_state();
  if (state->state_code() != HttpRequestState::ENQUEUED) {
    CHECK(HttpRequestState::UNSENT == state->state_code()) << "Must call Clear() before reusing";
  }
  HttpRequestProcessor processor(this);
  processor.RunToCompletion();
  return processor.status();
}

void HttpRequest::ExecuteAsync(NotifyCallback callback) {
  HttpRequestState* state = mutable_state();
  CHECK(HttpRequestState::UNSENT == state->state_code()) << "Must Clear request to reuse it.";
  if (callback) set_notify_callback(std::move(callback));
  (new HttpRequestProcessor(this))->Start();
}

void HttpRequest::HttpRequestProcessor::RunToCompletion() {
  if (BeginPrepare()) {
    if (DataReader* body = request_->content_reader()) {
      SetContentLength(body->TotalLengthIfKnown());
    }
    while (retry_) AttemptToExecute(false);
  }
  FinishRun();
}

void HttpRequest::HttpRequestProcessor::Start() {
  if (request_->async_content_reader() != nullptr) {
    PrepareAsync();
    return;
  }
  if (!BeginPrepare()) {
    FinishAndDestroy();
    return;
  }
  if (DataReader* body = request_->content_reader()) {
    SetContentLength(body->TotalLengthIfKnown());
  }
  QueueAsync();
}

bool HttpRequest::HttpRequestProcessor::BeginPrepare() {
  if (AuthorizationCredential* credential = request_->credential()) {
    absl::Status authorized = credential->AuthorizeRequest(request_);
    if (!authorized.ok()) {
      LOG(ERROR) << "Failed authorizing request for url=" << request_->url();
      state_->set_transport_status(authorized);
      retry_ = false;
      return false;
    }
  }
  retry_ = true;
  request_->busy_ = true;
  VLOG(1) << "Adding standard headers";
  if (request_->FindHeader("User-Agent") == nullptr) {
    const std::string& agent = request_->transport()->options().user_agent();
    request_->AddHeader("User-Agent",
                        agent.empty() ? HttpTransportOptions::DefaultUserAgent() : agent);
  }
  if (request_->FindHeader("Host") == nullptr) {
    request_->AddHeader("Host", ParsedUrl(request_->url()).netloc());
  }
  return true;
}

void HttpRequest::HttpRequestProcessor::SetContentLength(int64_t length) {
  if (length < 0) {
    if (request_->FindHeader("Transfer-Encoding") == nullptr) {
      request_->AddHeader("Transfer-Encoding", "chunked");
    }
    return;
  }
  if (request_->FindHeader("Content-Length") == nullptr) {
    request_->AddHeader("Content-Length", absl::StrCat(length));
  }
}

void HttpRequest::HttpRequestProcessor::PrepareAsync() {
  if (!BeginPrepare()) {
    FinishAndDestroy();
    return;
  }
  request_->async_content_reader()->TotalLengthIfKnown([this](int64_t length) {
    SetContentLength(length);
    QueueAsync();
  });
}

void HttpRequest::HttpRequestProcessor::QueueAsync() {
  thread::Executor* executor = request_->transport()->options().executor();
  absl::Status failure = absl::InternalError("No default executor configured");
  if (executor != nullptr) {
    state_->set_state_code(HttpRequestState::ENQUEUED);
    // Once accepted, the attempt may run (and end the run) before TryAdd returns: nothing of
    // this processor is touched after a successful hand-over.
    if (executor->TryAdd([this] { AttemptToExecute(true); })) return;
    failure = absl::InternalError("Executor queue is full");
  }
  state_->set_transport_status(failure);
  retry_ = false;
  FinishAndDestroy();
}

void HttpRequest::HttpRequestProcessor::AttemptToExecute(bool async) {
  state_->set_state_code(HttpRequestState::IN_FLIGHT);
  if (scribe_ != nullptr) scribe_->AboutToSendRequest(request_);
  HttpResponse* response = request_->response();
  if (async) {
    VLOG(1) << "DoExecuteAsync using transport:" << request_->transport()->id();
    request_->DoExecuteAsync(response, [this] { PostExecuteAsyncAndDestroy(); });
    return;
  }
  VLOG(1) << "DoExecute using transport:" << request_->transport()->id();
  request_->DoExecute(response);
  DoPostExecute();
}

void HttpRequest::HttpRequestProcessor::CollectResponse() {
  HttpResponse* response = request_->response();
  if (DataWriter* writer = response->body_writer()) {
    response->set_body_reader(writer->status().ok()
                                  ? writer->NewDataReader(nullptr)
                                  : NewInvalidDataReader(writer->status(), nullptr));
  }
  if (scribe_ == nullptr) return;
  if (state_->http_code() != 0) {
    scribe_->ResponseReceived(request_);
  } else {
    scribe_->RequestFailed(request_, state_->transport_status());
  }
}

HttpRequest::HttpRequestProcessor::ErrorKind HttpRequest::HttpRequestProcessor::ClassifyError()
    const {
  const int http_code = state_->http_code();
  if (http_code >= 300 && http_code <= 307 && http_code != 304) return ErrorKind::kRedirect;
  if (!state_->transport_status().ok()) return ErrorKind::kTransport;
  return ErrorKind::kHttp;
}

void HttpRequest::HttpRequestProcessor::ApplyDecision(ErrorKind kind, bool retry) {
  retry_ = retry;
  switch (kind) {
    case ErrorKind::kRedirect:
      if (retry) {
        VLOG(9) << "Redirecting to " << request_->url();
        ++redirect_count_;
      }
      break;
    case ErrorKind::kTransport:
      if (retry) ++retry_count_;
      break;
    case ErrorKind::kHttp:
      ++retry_count_;
      break;
  }
}

void HttpRequest::HttpRequestProcessor::DoPostExecute() {
  CollectResponse();
  if (state_->ok()) {
    retry_ = false;
  } else {
    HandleError();
    if (retry_) PrepareRepeat();
  }
  VLOG(9) << "Finished " << state_;
}

void HttpRequest::HttpRequestProcessor::HandleError() {
  HttpTransportErrorHandler* handler = request_->transport()->options().error_handler();
  if (handler == nullptr) {
    retry_ = false;
    return;
  }
  ErrorKind kind = ClassifyError();
  bool retry = false;
  switch (kind) {
    case ErrorKind::kRedirect:
      retry = handler->HandleRedirect(redirect_count_, request_);
      break;
    case ErrorKind::kTransport:
      retry = handler->HandleTransportError(retry_count_, request_);
      break;
    case ErrorKind::kHttp:
      retry = handler->HandleHttpError(retry_count_, request_);
      break;
  }
  ApplyDecision(kind, retry);
}

void HttpRequest::HttpRequestProcessor::PostExecuteAsyncAndDestroy() {
  DoPostExecuteAsync([this] {
    if (retry_) {
      QueueAsync();
    } else {
      FinishAndDestroy();
    }
  });
}

void HttpRequest::HttpRequestProcessor::DoPostExecuteAsync(std::function<void()> continuation) {
  CollectResponse();
  if (state_->ok()) {
    retry_ = false;
    continuation();
    return;
  }
  HandleErrorAsync([this, continuation = std::move(continuation)] {
    DoPostHandleErrorAsync(continuation);
  });
}

void HttpRequest::HttpRequestProcessor::HandleErrorAsync(std::function<void()> continuation) {
  HttpTransportErrorHandler* handler = request_->transport()->options().error_handler();
  if (handler == nullptr) {
    retry_ = false;
    continuation();
    return;
  }
  ErrorKind kind = ClassifyError();
  auto decide = [this, kind, continuation = std::move(continuation)](bool retry) {
    ApplyDecision(kind, retry);
    continuation();
  };
  switch (kind) {
    case ErrorKind::kRedirect:
      handler->HandleRedirectAsync(redirect_count_, request_, std::move(decide));
      break;
    case ErrorKind::kTransport:
      handler->HandleTransportErrorAsync(retry_count_, request_, std::move(decide));
      break;
    case ErrorKind::kHttp:
      handler->HandleHttpErrorAsync(retry_count_, request_, std::move(decide));
      break;
  }
}

void HttpRequest::HttpRequestProcessor::DoPostHandleErrorAsync(
    const std::function<void()>& continuation) {
  if (retry_) PrepareRepeat();
  VLOG(9) << "Finished " << state_;
  continuation();
}

// A repeat (a retry or a redirect) sends the body again from its first byte; a body that cannot
// be rewound would go out truncated under the old length, so the run ends instead. A failure
// recorded by the attempt is cleared so that the next attempt's outcome stands on its own.
void HttpRequest::HttpRequestProcessor::PrepareRepeat() {
  VLOG(1) << "Attempting to retry after http_code=" << state_->http_code();
  request_->response()->Clear();
  DataReader* body = request_->content_reader();
  if (body != nullptr && body->offset() != 0 && body->SetOffset(0) != 0) {
    LOG(ERROR) << "Cannot repeat request: its body cannot be rewound";
    state_->set_transport_status(absl::FailedPreconditionError(
        absl::StrCat("Cannot repeat request: its body cannot be rewound: ",
                     body->status().ToString())));
    retry_ = false;
    return;
  }
  if (AsyncDataReader* async_body = request_->async_content_reader()) async_body->Rewind();
  state_->set_transport_status(absl::OkStatus());
}

// The request counts as busy while its final state fires the notify callback, which may run
// inline: a callback that hands the request to DestroyWhenDone (a batch owner releasing its outer
// request) must not delete it under the state that is calling back.
void HttpRequest::HttpRequestProcessor::FinishRun() {
  status_ = state_->SettleState();
  request_->busy_ = false;
  if (request_->options().destroy_when_done) delete request_;
}

void HttpRequest::HttpRequestProcessor::FinishAndDestroy() {
  FinishRun();
  delete this;
}

}  // namespace zarnokapis_client
