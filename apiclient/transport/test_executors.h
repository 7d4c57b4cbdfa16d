// Executors for tests of asynchronous runs: one that queues closures until the test runs them,
// and one that refuses every closure.
#ifndef APICLIENT_TRANSPORT_TEST_EXECUTORS_H_
#define APICLIENT_TRANSPORT_TEST_EXECUTORS_H_

#include <deque>

#include "base/callback.h"
#include "thread/executor.h"

namespace zarnokapis_client {

class QueueingExecutor : public thread::Executor {
 public:
  ~QueueingExecutor() override {
    for (Closure* closure : queue_) delete closure;
  }
  using thread::Executor::Add;
  using thread::Executor::TryAdd;
  using thread::Executor::TryAddWhenIdle;
  void Add(Closure* closure) override { queue_.push_back(closure); }
  bool TryAdd(Closure* closure) override {
    queue_.push_back(closure);
    return true;
  }
  bool TryAddWhenIdle(Closure* closure) override { return TryAdd(closure); }
  void AddAfter(absl::Duration, Closure* closure) override { queue_.push_back(closure); }

  size_t pending() const { return queue_.size(); }
  // Runs queued closures, including those they queue, until none is left.
  void RunAll() {
    while (!queue_.empty()) {
      Closure* closure = queue_.front();
      queue_.pop_front();
      closure->Run();
    }
  }

 private:
  std::deque<Closure*> queue_;
};

class RefusingExecutor : public thread::Executor {
 public:
  using thread::Executor::Add;
  using thread::Executor::TryAdd;
  using thread::Executor::TryAddWhenIdle;
  void Add(Closure* closure) override { delete closure; }
  bool TryAdd(Closure*) override { return false; }
  bool TryAddWhenIdle(Closure*) override { return false; }
  void AddAfter(absl::Duration, Closure* closure) override { delete closure; }
};

}  // namespace zarnokapis_client

#endif  // APICLIENT_TRANSPORT_TEST_EXECUTORS_H_
