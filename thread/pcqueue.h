// First-in first-out queue of untyped pointers between producers and worker threads. It may be
// bounded, and it wakes the consumer that began waiting most recently, so that the most recently
// idle worker (whose caches are warmest) takes the next item. The queue never owns or interprets its
// items; null is a valid item. One mutex guards everything; each waiting consumer has its own
// condition variable, so a put wakes exactly one consumer.
#ifndef THREAD_PCQUEUE_H_
#define THREAD_PCQUEUE_H_

#include <cstdint>
#include <deque>

#include "absl/synchronization/mutex.h"

class ThreadWorkerQueue {
 public:
  virtual ~ThreadWorkerQueue() = default;
  // Waits while a bounded queue is full, then appends.
  virtual void Put(void* item) = 0;
  // Appends regardless of the capacity.
  virtual void ForcePut(void* item) = 0;
  // False when full.
  virtual bool TryPut(void* item) = 0;
  // Appends only when a waiting consumer will take the item at once.
  virtual bool TryPutWhenIdle(void* item) = 0;
  // Blocks until an item is available; returns the oldest.
  virtual void* Get() = 0;
  virtual int32_t count() const = 0;
  virtual int32_t capacity() const = 0;
};

class ProducerConsumerQueue : public ThreadWorkerQueue {
 public:
  static constexpr int32_t kUnbounded = INT32_MAX;

  // Fatal for a capacity that is not above 0.
  explicit ProducerConsumerQueue(int32_t capacity);

  void Put(void* item) override;
  void ForcePut(void* item) override;
  bool TryPut(void* item) override;
  bool TryPutWhenIdle(void* item) override;
  void* Get() override;
  int32_t count() const override;
  int32_t capacity() const override { return capacity_; }
  // Consumers currently waiting in Get().
  int32_t idle_consumers() const;

 private:
  struct Waiter {
    absl::CondVar cv;
    Waiter* next;
    Waiter* prev;
  };

  void Append(void* item) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  bool Full() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) { return count_ >= capacity_; }

  const int32_t capacity_;
  mutable absl::Mutex mu_;
  Waiter sentinel_ ABSL_GUARDED_BY(mu_);
  int32_t idle_consumers_ ABSL_GUARDED_BY(mu_) = 0;
  absl::CondVar not_full_;
  std::deque<void*> items_ ABSL_GUARDED_BY(mu_);
  int32_t count_ ABSL_GUARDED_BY(mu_) = 0;
};

#endif  // THREAD_PCQUEUE_H_
