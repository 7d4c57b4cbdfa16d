// The state and machinery behind the sync-side cloud store (cloud_store.h), for its own source
// files only. The store object that the engine owns is a thin front; everything its calls need
// later lives in one `CloudStoreCore`, shared between the front and the continuations of calls in
// flight:
//
// - every call waiting for the real data source is registered in `pending_` under an id. Its
//   answer wrapper (handed to the real data source, possibly called on another thread) holds only
//   a weak reference to the core and the id; it posts the answer to the executor, where the
//   registered callback is taken out and called. Whatever takes the callback out first (the
//   answer, or `CancelPending` at shutdown) answers the caller; the other finds nothing and drops.
// - continuations that belong to the store's own work (the join of a batch, the one-at-a-time
//   run of its uploads, a resumable upload's execution context) hold the core strongly, so they
//   can finish after the front is gone: once shut down, every call they make is answered CANCELLED
//   at once, so they drain without reaching the service.
//
// Threading: all members are used on the executor's thread only (the pool runs on that thread
// too); answer wrappers are the only code called elsewhere, and they only post.

#ifndef CLIENT_SYNC_CLOUD_STORE_CORE_H_
#define CLIENT_SYNC_CLOUD_STORE_CORE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "client/base/callbacks.h"
#include "client/base/location.h"
#include "client/base/task_executor.h"
#include "client/base/timer.h"
#include "client/common/cloud_answer.h"
#include "client/common/metrics_delegate.h"
#include "client/common/token_bucket.h"
#include "client/proto/mutation.pb.h"
#include "client/sync/cloud_store.h"
#include "dataservice/proto/change.pb.h"
#include "dataservice/proto/mutate.pb.h"

namespace ombrel {
namespace options {
class InitializeOptions;
}  // namespace options

namespace sync {
namespace cloud_store_internal {

// Whether an answer asks for a longer delay: TEMPORARILY_UNAVAILABLE. A list of answers asks for
// it when one of them does and none reports QUOTA_EXCEEDED (a quota refusal is not an outage).
inline bool IsUnavailable(plenko::ds::Status status) {
  return status == plenko::ds::TEMPORARILY_UNAVAILABLE;
}
template <typename M>
bool AsksForLongerDelay(const std::unique_ptr<M>& answer) {
  return answer != nullptr && IsUnavailable(answer->status());
}
template <typename M>
bool AsksForLongerDelay(const std::vector<M>& answers) {
  bool unavailable = false;
  for (const M& answer : answers) {
    if (answer.status() == plenko::ds::QUOTA_EXCEEDED) return false;
    unavailable = unavailable || IsUnavailable(answer.status());
  }
  return unavailable;
}
template <typename M>
requires requires(const M& answer) { answer.status(); }
bool AsksForLongerDelay(const M& answer) { return IsUnavailable(answer.status()); }
template <typename... Rest>
bool AsksForLongerDelay(plenko::ds::Status status, const Rest&... /*values*/) {
  return IsUnavailable(status);
}

// A registered caller: its callback and how to answer it CANCELLED.
class PendingCallBase {
 public:
  virtual ~PendingCallBase() = default;
  // Moves the callback into a closure that answers it CANCELLED.
  virtual std::function<void()> TakeCancellation() = 0;
};

template <typename... Answer>
class PendingCall final : public PendingCallBase {
 public:
  PendingCall(std::function<void(Answer...)> callback, size_t answer_count)
      : callback_(std::move(callback)), answer_count_(answer_count) {}

  std::function<void(Answer...)> TakeCallback() { return std::move(callback_); }

  std::function<void()> TakeCancellation() override {
    return [callback = std::move(callback_), count = answer_count_] {
      callback(MakeAnswerWithStatus<std::decay_t<Answer>>(plenko::ds::CANCELLED, count)...);
    };
  }

 private:
  std::function<void(Answer...)> callback_;
  // For list-shaped answers: how many entries a CANCELLED answer holds.
  size_t answer_count_;
};

}  // namespace cloud_store_internal

class CloudStoreCore : public std::enable_shared_from_this<CloudStoreCore> {
 public:
  using BatchContext = CloudDataSource::BatchContext;
  using BatchMutateCallback = CloudDataSource::BatchMutateCallback;
  using Responses = std::vector<plenko::ds::MutateItemResponse>;
  // Positions in the caller's batch of the elements of each group, in increasing order: invalid
  // metadata mutations, metadata-only elements, small content with metadata, and content sent one
  // element at a time.
  using GroupIndexes = std::array<std::vector<size_t>, 4>;

  // The state of one one-at-a-time run of a batch's content uploads.
  struct SequentialBatchMutateContext {
    std::deque<BatchContext> uploads;  // still to send, in batch order
    Responses responses;               // one per element taken so far
    CloudStore::UploadUrlListener listener;
    BatchMutateCallback completion;
    // Set once the pool interrupted an upload of the run: it starts no further context.
    bool pool_stopped = false;
  };

  // Always made with std::make_shared.
  CloudStoreCore(CloudDataSource* cloud_data_source, ExecutionContextPool* execution_context_pool,
                 MetricsDelegate* metrics_delegate, const Clock* clock);
  CloudStoreCore(const CloudStoreCore&) = delete;
  CloudStoreCore& operator=(const CloudStoreCore&) = delete;

  void Initialize(const options::InitializeOptions& options, TaskExecutor* executor);
  // Answers every registered call CANCELLED and refuses later calls; idempotent.
  void Shutdown();

  // Registers `callback`, then hands a call of the real data source to the back-off timer. `send`
  // (copyable; captures copies of the request) makes the call with the answer wrapper as callback.
  // `answer_count` is the number of entries of a list-shaped CANCELLED answer.
  template <typename... Answer, typename Send>
  void Forward(const Location& location, std::function<void(Answer...)> callback,
               size_t answer_count, Send send);

  // The operations with rules of their own.
  void ResumableUpload(const std::string& upload_url, const plenko::ds::Item& item, int64_t offset,
                       int64_t length, CacheStream* stream, ContentCache* content_cache,
                       CloudDataSource::MutateCallback callback);
  void GetResumableUploadUrl(const plenko::ds::Item& item, const MutateItemRequest& request,
                             std::function<void(plenko::ds::Status, std::string)> callback);
  void GetResumableUploadStatus(const std::string& upload_url,
                                std::function<void(plenko::ds::Status, int64_t)> callback);
  int32_t GetMaxBatchSize() const;
  bool MaybeIncreaseMaxBatchSize(int32_t completed_batch_size);
  bool MaybeDecreaseMaxBatchSize();

  // Batched mutation (cloud_store_batch.cc).
  void BatchMutateWithListener(std::vector<BatchContext> batch, ContentCache* content_cache,
                               CloudStore::UploadUrlListener listener,
                               BatchMutateCallback callback);

  // Reports a failed check to the metrics delegate and the log; false when `condition` fails.
  bool Check(bool condition, uint32_t code, const char* expression, const Location& location);

  CloudDataSource* cloud_data_source() const { return cloud_data_source_; }
  MetricsDelegate* metrics_delegate() const { return metrics_delegate_; }
  bool is_shutdown() const { return is_shutdown_; }
  absl::Duration current_delay() const;

 private:
  // The adaptive maximum batch size of the push task.
  struct MaxBatchSizeState {
    std::unique_ptr<CapacityPolicy> capacity_policy;
    int32_t current = 0;
    int32_t upper_bound = 0;
    int32_t full_batch_count = 0;
  };

  // The callable handed to the real data source in place of the caller's callback.
  template <typename... Answer>
  std::function<void(Answer...)> MakeAnswerWrapper(const Location& location, uint64_t id);
  template <typename... Answer>
  void OnResponse(uint64_t id, std::tuple<std::decay_t<Answer>...> answer);
  // Posts the CANCELLED answer of a call refused after Shutdown.
  template <typename... Answer>
  void AnswerCancelled(const Location& location, std::function<void(Answer...)> callback,
                       size_t answer_count);
  void UpdateDelay(bool longer);
  void CancelPending();

  // True while a QUOTA_EXCEEDED answer to a batch is less than 120 seconds old.
  bool QuotaExceededRecently();
  // Starts the 120 seconds unless they are already running.
  void NoteQuotaExceeded();

  // Batched mutation, one step each (cloud_store_batch.cc, cloud_store_resumable.cc).
  void BatchMutateInternal(std::vector<BatchContext> group, ContentCache* content_cache,
                           BatchMutateCallback group_callback);
  void OnBatchMutateCompleted(const GroupIndexes& indexes, const BatchMutateCallback& callback,
                              std::vector<std::tuple<Responses>> result);
  void SequentialBatchMutateInternal(std::shared_ptr<SequentialBatchMutateContext> context,
                                     ContentCache* content_cache);
  void OnSingleUploadComplete(std::shared_ptr<SequentialBatchMutateContext> context,
                              ContentCache* content_cache, Responses responses);
  void ResumableUploadInternal(std::shared_ptr<SequentialBatchMutateContext> context,
                               ContentCache* content_cache, BatchContext batch_context,
                               ExecutionContext* execution_context);
  plenko::ds::MutateItemResponse RunResumableUpload(const CloudStore::UploadUrlListener& listener,
                                                    ContentCache* content_cache,
                                                    BatchContext& batch_context,
                                                    ExecutionContext* execution_context);
  bool IsResumable(const BatchContext& batch_context) const;
  // Whether a stored session URL may be used with the user's credentials: https on the host that
  // this store's uploads go to.
  bool IsTrustedUploadUrl(const std::string& upload_url) const;

  CloudDataSource* const cloud_data_source_;
  ExecutionContextPool* const execution_context_pool_;
  MetricsDelegate* const metrics_delegate_;
  const Clock* const clock_;
  TaskExecutor* executor_ = nullptr;
  std::unique_ptr<MaxBatchSizeState> max_batch_size_state_;
  std::unique_ptr<ExponentialBackoffTimer> backoff_timer_;
  ExpiringFlag quota_exceeded_flag_;
  bool is_shutdown_ = false;
  int64_t resumable_upload_minimum_size_bytes_ = 104857600;
  // "host[:port]" of the service origin, lower case; stored session URLs must name it.
  std::string upload_authority_;
  // Calls waiting for the real data source, by id; ids grow in call order.
  absl::flat_hash_map<uint64_t, std::unique_ptr<cloud_store_internal::PendingCallBase>> pending_;
  uint64_t next_call_id_ = 1;
};

template <typename... Answer, typename Send>
void CloudStoreCore::Forward(const Location& location, std::function<void(Answer...)> callback,
                             size_t answer_count, Send send) {
  if (!Check(executor_ != nullptr, 1853000401u, "executor_ != nullptr", location)) {
    callback(
        MakeAnswerWithStatus<std::decay_t<Answer>>(plenko::ds::SYNC_ENGINE_ERROR, answer_count)...);
    return;
  }
  if (is_shutdown_) {
    AnswerCancelled(location, std::move(callback), answer_count);
    return;
  }
  const uint64_t id = next_call_id_++;
  pending_.emplace(id, std::make_unique<cloud_store_internal::PendingCall<Answer...>>(
                           std::move(callback), answer_count));
  std::function<void(Answer...)> wrapper = MakeAnswerWrapper<Answer...>(location, id);
  backoff_timer_->Schedule(
      location, [weak = weak_from_this(), id, source = cloud_data_source_, send = std::move(send),
                 wrapper = std::move(wrapper)]() mutable {
        // A call answered CANCELLED at shutdown while it waited out the delay is not sent.
        const std::shared_ptr<CloudStoreCore> core = weak.lock();
        if (core == nullptr || !core->pending_.contains(id)) return;
        send(source, std::move(wrapper));
      });
}

template <typename... Answer>
std::function<void(Answer...)> CloudStoreCore::MakeAnswerWrapper(const Location& location,
                                                                 uint64_t id) {
  return [weak = weak_from_this(), executor = executor_, location, id](Answer... answer) {
    // The real data source may answer on any thread: the answer moves to the executor first.
    auto moved =
        std::make_shared<std::tuple<std::decay_t<Answer>...>>(std::forward<Answer>(answer)...);
    executor->PostTask(location, [weak, id, moved] {
      if (const std::shared_ptr<CloudStoreCore> core = weak.lock()) {
        core->OnResponse<Answer...>(id, std::move(*moved));
      }
    });
  };
}

template <typename... Answer>
void CloudStoreCore::OnResponse(uint64_t id, std::tuple<std::decay_t<Answer>...> answer) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return;  // answered CANCELLED already
  std::function<void(Answer...)> callback =
      static_cast<cloud_store_internal::PendingCall<Answer...>&>(*it->second).TakeCallback();
  pending_.erase(it);
  UpdateDelay(std::apply(
      [](const auto&... values) { return cloud_store_internal::AsksForLongerDelay(values...); },
      answer));
  std::apply(callback, std::move(answer));
}

template <typename... Answer>
void CloudStoreCore::AnswerCancelled(const Location& location,
                                     std::function<void(Answer...)> callback, size_t answer_count) {
  cloud_store_internal::PendingCall<Answer...> call(std::move(callback), answer_count);
  executor_->PostTask(location, call.TakeCancellation());
}

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_CLOUD_STORE_CORE_H_
