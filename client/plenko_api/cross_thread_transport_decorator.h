// A library transport that runs every call into another transport on that transport's own
// executor while its callers stay on theirs. A cloud store that owns a transport executor wraps
// its transport in one, so that all transport work happens on that executor.
//
// Creating a request, extending one and a synchronous attempt are posted to the transport
// executor and block the caller until done; an asynchronous attempt returns at once and its
// completion is posted back to the task executor. Requests carry the library's default request
// options, not the wrapped transport's; attempts are reported to the wrapped transport's scribe.
//
// Shutdown: calls that have not started on the transport executor are abandoned and their
// callers released; an attempt that can no longer run (abandoned, or begun after shutdown) ends
// with the transport status CANCELLED, and an asynchronous one still calls back on the task
// executor. An attempt already running on the transport executor is waited for: the wrapped
// transport is shut down too, which ends it. The owner shuts the decorator down before, or
// together with, stopping the transport executor; a call posted to a stopped executor otherwise
// waits until the shutdown.
//
// Threading: synchronous calls come from the task executor's thread (never the transport
// executor's, which would wait for a task queued behind itself); `Shutdown` from any thread.
#ifndef CLIENT_PLENKO_API_CROSS_THREAD_TRANSPORT_DECORATOR_H_
#define CLIENT_PLENKO_API_CROSS_THREAD_TRANSPORT_DECORATOR_H_

#include <memory>
#include <string_view>

#include "apiclient/transport/http_transport.h"

namespace ombrel {

class TaskExecutor;

class CrossThreadTransportDecorator : public zarnokapis_client::HttpTransport {
 public:
  CrossThreadTransportDecorator(std::unique_ptr<zarnokapis_client::HttpTransport> wrapped,
                                std::shared_ptr<TaskExecutor> transport_executor,
                                std::shared_ptr<TaskExecutor> task_executor);
  // Neither shuts down nor waits: tasks still queued keep what they need alive, the wrapped
  // transport included.
  ~CrossThreadTransportDecorator() override;

  // Releases every waiting caller, abandons calls not yet started and posts the wrapped
  // transport's shutdown; returns at once.
  void Shutdown() override;
  // Blocks until the wrapped transport has made its request. After shutdown (or when the wrapped
  // transport makes none) the request is inert: its attempts end CANCELLED.
  zarnokapis_client::HttpRequest* NewHttpRequest(std::string_view http_method) override;
  // Lets the wrapped transport extend `request` on the transport executor; blocks until done.
  void ExtendRequest(zarnokapis_client::HttpRequest* request) override;

  class Core;

 private:
  std::shared_ptr<Core> core_;
  std::shared_ptr<TaskExecutor> task_executor_;
};

}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_CROSS_THREAD_TRANSPORT_DECORATOR_H_
