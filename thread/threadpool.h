// A fixed-size pool of worker threads behind thread::Executor: closures go into one shared
// ProducerConsumerQueue and every worker takes the next one, runs it and waits again. Delayed
// closures wait in an AddAfterHelper on the timed-call thread and then enter the same queue. Workers
// may be watched by watchdogs.
//
// Lifecycle: constructed (workers exist, not running; configurable) -> started (StartWorkers();
// configuration is fatal from here on) -> destroyed (delayed closures handed over, queue drained,
// workers joined). Destruction must not run on one of the pool's own workers.
#ifndef THREAD_THREADPOOL_H_
#define THREAD_THREADPOOL_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/callback.h"
#include "thread/add_after_helper.h"
#include "thread/executor.h"
#include "thread/pcqueue.h"
#include "thread/thread.h"
#include "thread/watchdog.h"

class ThreadPool;

class ThreadPoolWorker : public Thread {
 public:
  ThreadPoolWorker(ThreadPool* pool, const ThreadOptions& options, const std::string& name_prefix);
  void set_queue(ProducerConsumerQueue* queue) { queue_ = queue; }

 protected:
  void Run() override;

 private:
  ProducerConsumerQueue* queue_ = nullptr;
  ThreadPool* const pool_;
};

class AbstractThreadPool : public thread::Executor {};

class ThreadPool : public AbstractThreadPool {
 public:
  // `num_threads` 0 is corrected to 1 with a warning; a negative number is fatal.
  ThreadPool(std::string name, int32_t num_threads);
  ~ThreadPool() override;

  using Executor::Add;
  using Executor::TryAdd;
  using Executor::TryAddWhenIdle;
  void Add(Closure* closure) override;
  bool TryAdd(Closure* closure) override;
  bool TryAddWhenIdle(Closure* closure) override;
  void AddAfter(absl::Duration delay, Closure* closure) override;
  int32_t NumPendingClosures() const override { return queue_count(); }

  virtual void StartWorkers();
  virtual void SetWatchdogTimeout(int64_t seconds);
  // Permanent callbacks only; null removes the callback.
  virtual void SetWatchdogCallback(Callback1<WatchDog*>* callback);
  virtual int64_t watchdog_timeout() const { return watchdog_timeout_; }
  virtual const ThreadOptions& thread_options() const { return options_; }
  virtual int32_t queue_count() const { return queue_->count(); }
  virtual int32_t queue_capacity() const { return queue_->capacity(); }
  virtual std::string name() const { return name_; }
  virtual void SetStackSize(int64_t bytes);
  virtual void SetHighPriority();
  virtual void SetNiceLevel(int32_t level);
  virtual void SetNamePrefix(std::string name_prefix);
  virtual void SetWatchdogCallback(Closure* callback);

 private:
  friend class ThreadPoolWorker;
  void ForcePutClosure(Closure* closure);

  ProducerConsumerQueue* queue_;
  std::vector<ThreadPoolWorker*> workers_;
  int32_t num_threads_;
  bool started_ = false;
  ThreadOptions options_;
  int64_t watchdog_timeout_ = 0;
  Callback1<WatchDog*>* watchdog_callback_ = nullptr;
  std::string name_;
  thread::AddAfterHelper* add_after_helper_;
};

#endif  // THREAD_THREADPOOL_H_
