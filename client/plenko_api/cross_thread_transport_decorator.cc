// The cross-thread transport decorator: every call into the wrapped transport and its requests
// is a task on the transport executor, tracked so that shutdown can release its caller.
//
// Ownership: the shared `Core` owns the wrapped transport; every queued task holds the core, and
// a task of a request holds that request's wrapped request, so a task never outlives what it
// uses. A task refers to the decorator request and its response only while its caller is bound
// to wait for it (a synchronous caller waits for a started call; an asynchronous run keeps its
// request alive until it has called back), and a call abandoned at shutdown never starts.
#include "client/plenko_api/cross_thread_transport_decorator.h"

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"
#include "apiclient/transport/http_request.h"
#include "client/base/location.h"
#include "client/base/task_executor.h"

namespace ombrel {
namespace {

// One call handed to the transport executor.
struct CrossThreadCall {
  enum Phase { kQueued, kRunning, kFinished, kAbandoned };
  Phase phase = kQueued;
  // Run once, outside any lock, when shutdown abandons the call before it started.
  std::function<void()> on_abandon;
};

bool CrossThreadCallSettled(CrossThreadCall* call) {
  return call->phase == CrossThreadCall::kFinished || call->phase == CrossThreadCall::kAbandoned;
}

void MarkCancelledByShutdown(zarnokapis_client::HttpResponse* response) {
  response->state()->set_transport_status(absl::CancelledError("Transport is shut down"));
}

}  // namespace

class CrossThreadTransportDecorator::Core : public std::enable_shared_from_this<Core> {
 public:
  Core(std::unique_ptr<zarnokapis_client::HttpTransport> wrapped,
       std::shared_ptr<TaskExecutor> executor)
      : wrapped_(std::move(wrapped)), executor_(std::move(executor)) {}

  zarnokapis_client::HttpTransport* wrapped() const { return wrapped_.get(); }

  // Posts `work` to the transport executor; null, with nothing posted, after shutdown.
  std::shared_ptr<CrossThreadCall> Post(const Location& location, std::function<void()> work,
                                        std::function<void()> on_abandon = nullptr) {
    auto call = std::make_shared<CrossThreadCall>();
    call->on_abandon = std::move(on_abandon);
    {
      absl::MutexLock lock(&mu_);
      if (closed_) return nullptr;
      queued_.push_back(call);
    }
    executor_->PostTask(location, [core = shared_from_this(), call, work = std::move(work)] {
      if (!core->Begin(call.get())) return;
      work();
      core->Finish(call.get());
    });
    return call;
  }

  // Blocks until the call has finished (true) or was abandoned by shutdown (false).
  bool Wait(CrossThreadCall* call) {
    absl::MutexLock lock(&mu_);
    mu_.Await(absl::Condition(&CrossThreadCallSettled, call));
    return call->phase == CrossThreadCall::kFinished;
  }

  void Shutdown() {
    std::vector<std::shared_ptr<CrossThreadCall>> abandoned;
    {
      absl::MutexLock lock(&mu_);
      if (closed_) return;
      closed_ = true;
      for (const auto& call : queued_) call->phase = CrossThreadCall::kAbandoned;
      abandoned.swap(queued_);
    }
    for (const auto& call : abandoned) {
      std::function<void()> on_abandon = std::move(call->on_abandon);
      if (on_abandon) on_abandon();
    }
    executor_->PostTask(OMBREL_LOCATION("Shutdown"),
                        [core = shared_from_this()] { core->wrapped_->Shutdown(); });
  }

 private:
  // False when the call was abandoned; otherwise it is running from now on.
  bool Begin(CrossThreadCall* call) {
    std::function<void()> unused;
    absl::MutexLock lock(&mu_);
    if (call->phase == CrossThreadCall::kAbandoned) return false;
    call->phase = CrossThreadCall::kRunning;
    unused.swap(call->on_abandon);
    queued_.erase(std::remove_if(queued_.begin(), queued_.end(),
                                 [call](const auto& queued) { return queued.get() == call; }),
                  queued_.end());
    return true;
  }

  void Finish(CrossThreadCall* call) {
    absl::MutexLock lock(&mu_);
    call->phase = CrossThreadCall::kFinished;
  }

  const std::unique_ptr<zarnokapis_client::HttpTransport> wrapped_;
  const std::shared_ptr<TaskExecutor> executor_;
  absl::Mutex mu_;
  bool closed_ ABSL_GUARDED_BY(mu_) = false;
  // Calls posted and not yet started, which shutdown abandons.
  std::vector<std::shared_ptr<CrossThreadCall>> queued_ ABSL_GUARDED_BY(mu_);
};

namespace {

// A request of the decorator: configured on the caller's side, executed through the wrapped
// request on the transport executor. Without a wrapped request (made after shutdown, or refused
// by the wrapped transport) every attempt ends CANCELLED.
class HttpRequestDecorator : public zarnokapis_client::HttpRequest {
 public:
  HttpRequestDecorator(std::string_view http_method, zarnokapis_client::HttpTransport* transport,
                       std::shared_ptr<CrossThreadTransportDecorator::Core> core,
                       std::shared_ptr<HttpRequest> wrapped,
                       std::shared_ptr<TaskExecutor> task_executor)
      : HttpRequest(http_method, transport),
        core_(std::move(core)),
        wrapped_(std::move(wrapped)),
        task_executor_(std::move(task_executor)) {}

 protected:
  void DoExecute(zarnokapis_client::HttpResponse* response) override {
    std::shared_ptr<CrossThreadCall> call;
    if (wrapped_ != nullptr) {
      call = core_->Post(OMBREL_LOCATION("DoExecute"), [this, response] {
        PrepareWrappedRequest();
        AttemptOn(wrapped_.get(), response);
        TakeBackContentReader();
      });
    }
    if (call == nullptr || !core_->Wait(call.get())) MarkCancelledByShutdown(response);
  }

  void DoExecuteAsync(zarnokapis_client::HttpResponse* response,
                      std::function<void()> done) override {
    auto reply = [executor = task_executor_, done = std::move(done)] {
      executor->PostTask(OMBREL_LOCATION("DoExecuteAsync"), done);
    };
    auto cancel = [response, reply] {
      MarkCancelledByShutdown(response);
      reply();
    };
    std::shared_ptr<CrossThreadCall> call;
    if (wrapped_ != nullptr) {
      call = core_->Post(OMBREL_LOCATION("DoExecuteAsync"),
                         [this, response, reply] { StartAsyncAttempt(response, reply); }, cancel);
    }
    if (call == nullptr) cancel();
  }

 private:
  // Carries what the caller configured over to the wrapped request. The wrapped request's headers
  // become exactly the decorator's: a header the caller removed between attempts (Authorization
  // before a redirect to another host) must not stay behind on the wrapped request.
  void PrepareWrappedRequest() {
    HttpRequest* wrapped = wrapped_.get();
    wrapped->set_content_reader(release_content_reader());
    *wrapped->mutable_options() = options();
    wrapped->set_url(url());
    std::vector<std::string> stale;
    for (const auto& [name, value] : wrapped->headers()) {
      if (FindHeader(name) == nullptr) stale.push_back(name);
    }
    for (const std::string& name : stale) wrapped->RemoveHeader(name);
    for (const auto& [name, value] : headers()) wrapped->AddHeader(name, value);
    wrapped->set_credential(credential());
  }

  // The body goes back to the decorator request after each attempt, so that the request processor
  // can rewind it for a repeat instead of sending the repeat without it.
  void TakeBackContentReader() { set_content_reader(wrapped_->release_content_reader()); }

  // Runs on the transport executor. The caller's response contents travel into the wrapped
  // request's own response for the attempt and come back, with the outcome, when it ends.
  void StartAsyncAttempt(zarnokapis_client::HttpResponse* response,
                         const std::function<void()>& reply) {
    PrepareWrappedRequest();
    zarnokapis_client::HttpResponse* own = wrapped_->response();
    own->SwapContents(response);
    own->state()->set_http_code(0);
    own->state()->set_transport_status(absl::OkStatus());
    AttemptAsyncOn(wrapped_.get(), own, [this, wrapped = wrapped_, own, response, reply] {
      own->SwapContents(response);
      response->state()->set_http_code(own->state()->http_code());
      response->state()->set_transport_status(own->state()->transport_status());
      TakeBackContentReader();
      reply();
    });
  }

  const std::shared_ptr<CrossThreadTransportDecorator::Core> core_;
  const std::shared_ptr<HttpRequest> wrapped_;
  const std::shared_ptr<TaskExecutor> task_executor_;
};

}  // namespace

CrossThreadTransportDecorator::CrossThreadTransportDecorator(
    std::unique_ptr<zarnokapis_client::HttpTransport> wrapped,
    std::shared_ptr<TaskExecutor> transport_executor, std::shared_ptr<TaskExecutor> task_executor)
    : HttpTransport(wrapped->options()),
      core_(std::make_shared<Core>(std::move(wrapped), std::move(transport_executor))),
      task_executor_(std::move(task_executor)) {
  // Attempts are observed on the requests that callers run, which are the decorator's: without
  // the wrapped transport's scribe the request log would stay silent whatever its switch says.
  set_scribe(core_->wrapped()->scribe());
}

CrossThreadTransportDecorator::~CrossThreadTransportDecorator() = default;

void CrossThreadTransportDecorator::Shutdown() { core_->Shutdown(); }

zarnokapis_client::HttpRequest* CrossThreadTransportDecorator::NewHttpRequest(
    std::string_view http_method) {
  auto made = std::make_shared<std::shared_ptr<zarnokapis_client::HttpRequest>>();
  std::shared_ptr<CrossThreadCall> call =
      core_->Post(OMBREL_LOCATION("NewHttpRequest"),
                  [core = core_.get(), made, method = std::string(http_method)] {
                    made->reset(core->wrapped()->NewHttpRequest(method));
                  });
  // An abandoned call never runs, so `made` is read only after its task has finished or never.
  if (call != nullptr) core_->Wait(call.get());
  return new HttpRequestDecorator(http_method, this, core_, std::move(*made), task_executor_);
}

void CrossThreadTransportDecorator::ExtendRequest(zarnokapis_client::HttpRequest* request) {
  std::shared_ptr<CrossThreadCall> call = core_->Post(
      OMBREL_LOCATION("ExtendRequest"),
      [core = core_.get(), request] { core->wrapped()->ExtendRequest(request); });
  if (call != nullptr) core_->Wait(call.get());
}

}  // namespace ombrel
