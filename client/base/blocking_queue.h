// A first-in first-out hand-over point between threads that produce values and threads that wait
// for them. Besides feeding long-lived consumers (the log-writer thread reads its lines from one),
// it turns a request posted to another thread into a synchronous call: the caller posts the work,
// the worker pushes the result, the caller pops it.
//
// Waiting ends with a value-initialised element when the time limit passes or the queue is closed
// and empty; callers that must tell "no element" from a real value use a type whose default is not
// a valid value (a plenko::ds::Status of 0, a null pointer).

#ifndef CLIENT_BASE_BLOCKING_QUEUE_H_
#define CLIENT_BASE_BLOCKING_QUEUE_H_

#include <atomic>
#include <deque>
#include <memory>
#include <tuple>
#include <utility>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"

namespace ombrel {

// Waits on `condition_variable` (with `mutex` held by the caller) until `condition` holds or
// `timeout` has passed on the steady clock, so that a change of the wall clock neither shortens nor
// stretches the wait. Spurious wake-ups are absorbed. An infinite timeout waits for as long as it
// takes and returns true; otherwise the result is the condition's value when the wait ends (a zero
// or negative timeout only evaluates it).
bool AwaitWithTimeout(absl::CondVar* condition_variable, absl::Mutex* mutex, absl::Duration timeout,
                      const absl::Condition& condition) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex);

// Unbounded queue of tuples of `Ts...`. Any number of producers and consumers may use it at once.
// Elements are moved in and out, so move-only types are fine. Destroying the queue destroys what is
// still in it; no thread may be waiting in it at that moment.
template <typename... Ts>
class BlockingQueue {
 public:
  using Element = std::tuple<Ts...>;
  // What a pop returns: the single value for a one-type queue, the tuple otherwise.
  using PopResult = std::conditional_t<sizeof...(Ts) == 1, std::tuple_element_t<0, Element>, Element>;

  BlockingQueue() = default;
  BlockingQueue(const BlockingQueue&) = delete;
  BlockingQueue& operator=(const BlockingQueue&) = delete;

  // Appends one element at the back and wakes one waiter. Works on a closed queue too.
  void Push(Ts... values) {
    absl::MutexLock lock(&mutex_);
    items_.emplace_back(std::move(values)...);
    condition_.Signal();
  }

  // Removes and returns the front element, waiting up to `timeout` (absl::InfiniteDuration() waits
  // without limit) while the queue is empty and open. Returns a value-initialised element when the
  // wait ends without one.
  PopResult PopInternal(absl::Duration timeout) {
    absl::MutexLock lock(&mutex_);
    AwaitWithTimeout(&condition_, &mutex_, timeout, absl::Condition(this, &BlockingQueue::Ready));
    if (items_.empty()) return PopResult{};
    Element front = std::move(items_.front());
    items_.pop_front();
    if constexpr (sizeof...(Ts) == 1) {
      return std::move(std::get<0>(front));
    } else {
      return front;
    }
  }

  // Marks the queue closed for good and wakes every waiter: waits on an empty closed queue end at
  // once. Elements already queued, and those pushed later, are still handed out in order.
  void Close() {
    absl::MutexLock lock(&mutex_);
    closed_->store(true);
    condition_.SignalAll();
  }

  bool IsClosed() const { return closed_->load(); }
  // The closed flag itself, for code that must notice the closing while it waits elsewhere (a rate
  // limiter, for instance).
  const std::shared_ptr<std::atomic<bool>>& closed_flag() const { return closed_; }

 private:
  bool Ready() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) { return !items_.empty() || closed_->load(); }

  std::shared_ptr<std::atomic<bool>> closed_ = std::make_shared<std::atomic<bool>>(false);
  absl::Mutex mutex_;
  absl::CondVar condition_;
  std::deque<Element> items_ ABSL_GUARDED_BY(mutex_);
};

}  // namespace ombrel

#endif  // CLIENT_BASE_BLOCKING_QUEUE_H_
