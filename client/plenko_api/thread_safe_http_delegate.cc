#include "client/plenko_api/thread_safe_http_delegate.h"

#include <cstring>

#include "client/base/task_executor.h"
#include "client/common/metrics_delegate.h"

namespace ombrel {

ThreadSafeHttpDelegate::ThreadSafeHttpDelegate(HttpDelegate* wrapped, TaskExecutor* delegate_executor,
                                               MetricsDelegate* metrics_delegate,
                                               std::shared_ptr<WorkerChannel> channel,
                                               std::function<void()> completion,
                                               std::shared_ptr<bool> client_alive,
                                               bool answer_on_worker_thread)
    : HttpDelegate(wrapped->cancellation_flag()),
      delegate_executor_(delegate_executor),
      metrics_delegate_(metrics_delegate),
      wrapped_(wrapped),
      channel_(std::move(channel)),
      client_alive_(std::move(client_alive)),
      answer_on_worker_thread_(answer_on_worker_thread),
      completion_(std::move(completion)) {}

void ThreadSafeHttpDelegate::PostToDelegate(std::function<void(HttpDelegate*)> call) const {
  // The client's destruction joins the worker before it destroys the job's delegate, so a call
  // made here always finds the delegate alive.
  if (answer_on_worker_thread_) return call(wrapped_);
  delegate_executor_->PostTask(OMBREL_FROM_HERE,
                               [wrapped = wrapped_, alive = client_alive_, call = std::move(call)] {
                                 if (*alive) call(wrapped);
                               });
}

int64_t ThreadSafeHttpDelegate::OnRequestDataRequested(char* buffer, size_t capacity) {
  FlushHeaderBuffer();
  // The delegate writes into a scratch buffer that the task owns, so that an answer given after
  // this wait has been abandoned cannot reach `buffer`.
  auto scratch = std::make_shared<std::string>(capacity, '\0');
  PostToDelegate([scratch, capacity, channel = channel_](HttpDelegate* delegate) {
    channel->data.Push(delegate->OnRequestDataRequested(scratch->data(), capacity));
  });
  const int64_t count = channel_->data.PopInternal(absl::InfiniteDuration());
  if (count > static_cast<int64_t>(capacity)) return -1;
  if (count > 0) std::memcpy(buffer, scratch->data(), count);
  return count;
}

void ThreadSafeHttpDelegate::OnRequestDataRequestedAsync(char* buffer, size_t capacity,
                                                         std::function<void(size_t)> callback) {
  FlushHeaderBuffer();
  PostToDelegate([buffer, capacity, callback = std::move(callback)](HttpDelegate* delegate) {
    delegate->OnRequestDataRequestedAsync(buffer, capacity, callback);
  });
}

void ThreadSafeHttpDelegate::OnResponseCodeReceived(int code) {
  if (metrics_delegate_ != nullptr) {
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, header_buffer_.empty(),
                           kHeaderBufferNotEmptyAssertionId);
  }
  PostToDelegate([code](HttpDelegate* delegate) { delegate->OnResponseCodeReceived(code); });
}

void ThreadSafeHttpDelegate::OnResponseHeaderReceived(const std::string& name,
                                                      const std::string& value) {
  header_buffer_.emplace_back(name, value);
}

void ThreadSafeHttpDelegate::OnResponseDataChunkReceived(ChunkedBuffer chunk) {
  FlushHeaderBuffer();
  for (const Buffer& part : chunk) unflushed_bytes_ += static_cast<int64_t>(part.size());
  auto shared_chunk = std::make_shared<ChunkedBuffer>(std::move(chunk));
  PostToDelegate([shared_chunk](HttpDelegate* delegate) {
    delegate->OnResponseDataChunkReceived(std::move(*shared_chunk));
  });
  if (unflushed_bytes_ < kMaxUnflushedResponseBytes) return;
  FlushReceivedDataChunks();
  unflushed_bytes_ = 0;
}

void ThreadSafeHttpDelegate::FlushReceivedDataChunksAsync(std::function<void()> callback) {
  FlushHeaderBuffer();
  PostToDelegate([callback = std::move(callback)](HttpDelegate* delegate) {
    delegate->FlushReceivedDataChunksAsync(callback);
  });
}

void ThreadSafeHttpDelegate::OnResponseComplete(plenko::ds::Status status) {
  FlushHeaderBuffer();
  if (answer_on_worker_thread_) {
    CompleteOnWorkerThread(status);
  } else {
    CompleteOnDelegateExecutor(status);
  }
}

void ThreadSafeHttpDelegate::CompleteOnWorkerThread(plenko::ds::Status status) {
  wrapped_->FlushReceivedDataChunksAsync([delegate = wrapped_, executor = delegate_executor_,
                                          alive = client_alive_, status,
                                          completion = std::move(completion_)] {
    delegate->OnResponseComplete(delegate->IsCancelled() ? plenko::ds::CANCELLED : status);
    executor->PostTask(OMBREL_FROM_HERE, [alive, completion] {
      if (*alive) completion();
    });
  });
}

void ThreadSafeHttpDelegate::CompleteOnDelegateExecutor(plenko::ds::Status status) {
  // The completion follows the delegate's answer to this last flush, so it still comes after every
  // block has been dealt with; the worker need not wait for that answer, which would cost every
  // request two more thread hand-overs.
  auto complete = [executor = delegate_executor_, alive = client_alive_, status,
                   completion = std::move(completion_)](HttpDelegate* delegate) {
    executor->PostTask(OMBREL_FROM_HERE, [alive, delegate, status, completion] {
      if (!*alive) return;
      delegate->OnResponseComplete(delegate->IsCancelled() ? plenko::ds::CANCELLED : status);
      completion();
    });
  };
  PostToDelegate([complete = std::move(complete)](HttpDelegate* delegate) {
    delegate->FlushReceivedDataChunksAsync([complete, delegate] { complete(delegate); });
  });
}

bool ThreadSafeHttpDelegate::IsOnline() const {
  PostToDelegate([channel = channel_](HttpDelegate* delegate) {
    channel->online.Push(delegate->IsOnline());
  });
  return channel_->online.PopInternal(absl::InfiniteDuration());
}

void ThreadSafeHttpDelegate::FlushHeaderBuffer() {
  if (header_buffer_.empty()) return;
  PostToDelegate([headers = std::move(header_buffer_)](HttpDelegate* delegate) {
    for (const auto& [name, value] : headers) delegate->OnResponseHeaderReceived(name, value);
  });
  header_buffer_.clear();
}

void ThreadSafeHttpDelegate::FlushReceivedDataChunks() {
  FlushReceivedDataChunksAsync([channel = channel_] { channel->data.Push(1); });
  channel_->data.PopInternal(absl::InfiniteDuration());
}

void ThreadSafeRequestObserver::WillStartRequest(int64_t request_id, const RequestContext& context) {
  if (observer_ == nullptr) return;
  delegate_executor_->PostTask(OMBREL_FROM_HERE, [observer = observer_, request_id, context] {
    observer->WillStartRequest(request_id, context);
  });
}

void ThreadSafeRequestObserver::DidCompleteRequest(int64_t request_id, const ResponseInfo& info) {
  if (observer_ == nullptr) return;
  delegate_executor_->PostTask(OMBREL_FROM_HERE, [observer = observer_, request_id, info] {
    observer->DidCompleteRequest(request_id, info);
  });
}

}  // namespace ombrel
