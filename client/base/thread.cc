#include "client/base/thread.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <thread>
#include <utility>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "client/base/clock.h"
#include "client/base/execution_context.h"
#include "client/base/text.h"
#include "client/base/tracing.h"

namespace ombrel {
namespace {

std::atomic<int> live_thread_count{0};

// Linux refuses names longer than 15 bytes (ERANGE); give it the longest prefix it keeps, without
// half a character at the end.
void SetOperatingSystemThreadName(const std::string& name) {
  std::string short_name = name.substr(0, 15);
  TrimIncompleteUtf8Suffix(&short_name);
  pthread_setname_np(pthread_self(), short_name.c_str());
}

struct DelayedTask {
  TaskExecutor::QueuedTask queued;
  int64_t deadline;  // steady nanoseconds
};

// Min-heap order on the deadline for std::push_heap / std::pop_heap.
bool LaterDeadline(const DelayedTask& a, const DelayedTask& b) { return a.deadline > b.deadline; }

class ThreadExecutor final : public TaskExecutor,
                             public std::enable_shared_from_this<ThreadExecutor> {
 public:
  ThreadExecutor(std::string name, Tracer* tracer) : TaskExecutor(tracer), name_(std::move(name)) {}

  // Drops queued tasks unrun.
  ~ThreadExecutor() override = default;

  void PostDelayedTask(absl::Duration delay, const Location& location,
                       std::function<void()> task) override {
    Enqueue(delay, QueuedTask{std::move(task), location, false});
  }

  ExecutionContextPool* GetExecutionContextPool() override { return pool_.get(); }

  // The body of the thread. `thread` is the owning Thread, recorded as the current thread.
  void RunLoop(Thread* thread);

  const std::string& name() const { return name_; }

  void SetOnExitCallback(std::function<void()> callback) {
    std::lock_guard<std::mutex> lock(mu_);
    on_exit_callback_ = std::move(callback);
  }

  void MarkStopped() {
    std::lock_guard<std::mutex> lock(mu_);
    stopped_ = true;
    paused_ = false;
    NotifyLocked();
  }

  void Pause(std::function<void()> callback) {
    std::lock_guard<std::mutex> lock(mu_);
    paused_ = true;
    pause_callback_ = std::move(callback);
    NotifyLocked();
  }

  bool IsPaused() {
    std::lock_guard<std::mutex> lock(mu_);
    return paused_ && !pause_callback_;
  }

  void Resume() {
    std::lock_guard<std::mutex> lock(mu_);
    paused_ = false;
    NotifyLocked();
  }

 protected:
  void PostRunTask(absl::Duration delay, const Location& location,
                   std::function<void()> task) override {
    Enqueue(delay, QueuedTask{std::move(task), location, true});
  }

 private:
  // A zero or negative delay makes the task an immediate one. Refused (destroyed) after Stop.
  void Enqueue(absl::Duration delay, QueuedTask queued) {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopped_) return;  // The task is destroyed when the lock is released.
    if (delay > absl::ZeroDuration()) {
      const int64_t deadline = SteadyNanos(SteadyTimePlusDuration(SteadyNow(), delay));
      delayed_.push_back(DelayedTask{std::move(queued), deadline});
      std::push_heap(delayed_.begin(), delayed_.end(), LaterDeadline);
    } else {
      immediate_.push_back(std::move(queued));
    }
    NotifyLocked();
  }

  // Wakes the thread if it waits. Posting threads skip the wake-up call while it is busy.
  void NotifyLocked() {
    if (waiting_) wake_.notify_one();
  }

  // Waits until there is something to do. While paused, only Stop and Resume end the wait: due
  // delayed tasks cannot run anyway, and waking for them would spin.
  void WaitForWork(std::unique_lock<std::mutex>& lock);
  // Runs batches until the queue is drained or the thread pauses.
  void RunBatches(std::vector<QueuedTask>* local_immediate,
                  std::vector<DelayedTask>* local_delayed);

  const std::string name_;
  // Created and destroyed on the thread; read only there (RunInContext tasks).
  std::unique_ptr<ExecutionContextPool> pool_;

  // Guards everything below. The thread holds it only to exchange queues, never while running
  // tasks or callbacks.
  std::mutex mu_;
  std::condition_variable wake_;
  bool waiting_ = false;  // The thread waits on `wake_`.
  std::function<void()> on_exit_callback_;
  bool stopped_ = false;
  bool paused_ = false;
  std::function<void()> pause_callback_;
  std::vector<QueuedTask> immediate_;
  std::vector<DelayedTask> delayed_;
};

void ThreadExecutor::WaitForWork(std::unique_lock<std::mutex>& lock) {
  // A pending pause callback is work: the thread must run a batch to take it, also when the pause
  // was requested before the thread first waited, and when a Resume followed that Pause before
  // the thread got here (nothing would wake a thread that waits with paused_ false).
  if (pause_callback_) return;
  waiting_ = true;
  if (paused_) {
    wake_.wait(lock, [this] { return stopped_ || !paused_; });
  } else {
    const size_t noted_delayed = delayed_.size();
    auto has_work = [this, noted_delayed] {
      return stopped_ || !immediate_.empty() || delayed_.size() > noted_delayed || paused_;
    };
    if (delayed_.empty()) {
      wake_.wait(lock, has_work);
    } else {
      const auto deadline = SteadyTimePoint(std::chrono::nanoseconds(delayed_.front().deadline));
      wake_.wait_until(lock, deadline, has_work);
    }
  }
  waiting_ = false;
}

void ThreadExecutor::RunBatches(std::vector<QueuedTask>* local_immediate,
                                std::vector<DelayedTask>* local_delayed) {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!paused_ || pause_callback_) {
        std::swap(*local_immediate, immediate_);
        std::swap(*local_delayed, delayed_);
      }
    }
    for (QueuedTask& queued : *local_immediate) RunQueuedTask(queued);
    local_immediate->clear();

    bool ran_delayed = false;
    while (!local_delayed->empty()) {
      if (SteadyNanos(SteadyNow()) < local_delayed->front().deadline) break;
      std::pop_heap(local_delayed->begin(), local_delayed->end(), LaterDeadline);
      QueuedTask queued = std::move(local_delayed->back().queued);
      local_delayed->pop_back();
      RunQueuedTask(queued);
      ran_delayed = true;
    }

    std::function<void()> pause_callback;
    bool leave;
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (DelayedTask& task : *local_delayed) {
        delayed_.push_back(std::move(task));
        std::push_heap(delayed_.begin(), delayed_.end(), LaterDeadline);
      }
      local_delayed->clear();
      std::swap(pause_callback, pause_callback_);
      leave = paused_ || (!ran_delayed && immediate_.empty());
    }
    if (pause_callback) pause_callback();
    if (leave) return;
  }
}

void ThreadExecutor::RunLoop(Thread* thread) {
  SetCurrentThread(thread, &name_);
  SetOperatingSystemThreadName(name_);
  if (tracer() != nullptr) tracer()->RecordNewThread(name_, pthread_self(), SteadyNow());
  pool_ = std::make_unique<ExecutionContextPool>();

  // Kept across batches so that swapping queues does not allocate every time.
  std::vector<QueuedTask> local_immediate;
  std::vector<DelayedTask> local_delayed;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mu_);
      WaitForWork(lock);
    }
    RunBatches(&local_immediate, &local_delayed);
    std::lock_guard<std::mutex> lock(mu_);
    if (stopped_ && immediate_.empty()) break;
  }

  pool_.reset();
  std::function<void()> on_exit;
  {
    std::lock_guard<std::mutex> lock(mu_);
    std::swap(on_exit, on_exit_callback_);
  }
  if (on_exit) on_exit();
}

}  // namespace

class Thread::ThreadImpl {
 public:
  ThreadImpl(const std::string& name, Tracer* tracer)
      : executor(std::make_shared<ThreadExecutor>(name, tracer)) {}

  const std::shared_ptr<ThreadExecutor> executor;
  std::unique_ptr<std::thread> thread;
  pthread_t thread_id{};  // Kept apart: std::thread forgets its handle once joined.
  absl::Mutex mu;
  bool stop_called ABSL_GUARDED_BY(mu) = false;
};

Thread::Thread(const std::string& name, Tracer* tracer)
    : impl_(std::make_unique<ThreadImpl>(name, tracer)) {
  live_thread_count.fetch_add(1);
  // The thread holds its own reference to the executor for as long as it runs.
  impl_->thread = std::make_unique<std::thread>(
      [executor = impl_->executor, this] { executor->RunLoop(this); });
  impl_->thread_id = impl_->thread->native_handle();
}

Thread::~Thread() { Stop(); }

void Thread::Stop() {
  {
    absl::MutexLock lock(&impl_->mu);
    if (impl_->stop_called) return;
    impl_->stop_called = true;
  }
  if (!impl_->thread->joinable()) std::abort();
  impl_->executor->MarkStopped();
  impl_->thread->join();
  live_thread_count.fetch_sub(1);
}

void Thread::PostTask(const Location& location, std::function<void()> task) {
  impl_->executor->PostTask(location, std::move(task));
}

void Thread::PostDelayedTask(absl::Duration delay, const Location& location,
                             std::function<void()> task) {
  impl_->executor->PostTaskWithDelay(delay, location, std::move(task));
}

void Thread::RunInExecutionContext(const Location& location,
                                   std::function<void(ExecutionContext*)> fn) {
  impl_->executor->RunInContext(location, std::move(fn));
}

void Thread::SetOnExitCallback(std::function<void()> callback) {
  impl_->executor->SetOnExitCallback(std::move(callback));
}

void Thread::Pause(std::function<void()> callback) { impl_->executor->Pause(std::move(callback)); }

bool Thread::IsPaused() const { return impl_->executor->IsPaused(); }

void Thread::Resume() { impl_->executor->Resume(); }

std::shared_ptr<TaskExecutor> Thread::GetTaskExecutor() const { return impl_->executor; }

const std::string& Thread::GetName() const { return impl_->executor->name(); }

pthread_t Thread::GetThreadId() const { return impl_->thread_id; }

int GetLiveThreadCount() { return live_thread_count.load(); }

}  // namespace ombrel
