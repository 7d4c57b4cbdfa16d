#include "thread/pcqueue.h"

#include "base/logging.h"

ProducerConsumerQueue::ProducerConsumerQueue(int32_t n) : capacity_(n) {
  CHECK(n > 0);
  sentinel_.next = sentinel_.prev = &sentinel_;
}

void ProducerConsumerQueue::Append(void* item) {
  items_.push_back(item);
  ++count_;
  // With nobody waiting this signals the sentinel's own condition, which has no effect.
  sentinel_.next->cv.Signal();
}

void ProducerConsumerQueue::Put(void* item) {
  absl::MutexLock lock(&mu_);
  if (capacity_ != kUnbounded) {
    while (Full()) not_full_.Wait(&mu_);
  }
  Append(item);
}

void ProducerConsumerQueue::ForcePut(void* item) {
  absl::MutexLock lock(&mu_);
  Append(item);
}

bool ProducerConsumerQueue::TryPut(void* item) {
  absl::MutexLock lock(&mu_);
  if (Full()) return false;
  Append(item);
  return true;
}

bool ProducerConsumerQueue::TryPutWhenIdle(void* item) {
  absl::MutexLock lock(&mu_);
  if (count_ >= idle_consumers_ || Full()) return false;
  Append(item);
  return true;
}

void* ProducerConsumerQueue::Get() {
  absl::MutexLock lock(&mu_);
  if (count_ == 0) {
    Waiter self;
    self.next = sentinel_.next;
    self.prev = &sentinel_;
    sentinel_.next->prev = &self;
    sentinel_.next = &self;
    ++idle_consumers_;
    while (count_ == 0) self.cv.Wait(&mu_);
    self.prev->next = self.next;
    self.next->prev = self.prev;
    --idle_consumers_;
  }
  void* item = items_.front();
  items_.pop_front();
  --count_;
  if (capacity_ != kUnbounded) not_full_.Signal();
  if (count_ > 0) sentinel_.next->cv.Signal();
  return item;
}

int32_t ProducerConsumerQueue::count() const {
  absl::MutexLock lock(&mu_);
  return count_;
}

int32_t ProducerConsumerQueue::idle_consumers() const {
  absl::MutexLock lock(&mu_);
  return idle_consumers_;
}
