#include "thread/threadpool.h"

#include <memory>

#include "base/logging.h"
#include "thread/live_thread.h"

namespace {

constexpr int64_t kWorkerStackSize = 0x1e8000;

void ForwardToPoolCallback(Callback1<WatchDog*>* pool_callback, WatchDog* dog) {
  pool_callback->Run(dog);
}

void RunSharedClosure(std::shared_ptr<Closure> closure, WatchDog*) { closure->Run(); }

}  // namespace

ThreadPoolWorker::ThreadPoolWorker(ThreadPool* pool, const ThreadOptions& options,
                                   const std::string& name_prefix)
    : Thread(options, name_prefix), pool_(pool) {}

void ThreadPoolWorker::Run() {
  thread::SetCurrentExecutor(pool_);
  std::unique_ptr<WatchDog> dog;
  if (pool_->watchdog_timeout_ >= 1) {
    dog = std::make_unique<WatchDog>(
        "ThreadPool worker " + thread::LiveThreadName(thread::CurrentLiveThread()),
        static_cast<int>(pool_->watchdog_timeout_));
    if (pool_->watchdog_callback_ != nullptr) {
      dog->SetCallback(
          new base::callback_internal::FunctionResultCallback_1_1<false, void,
                                                                   Callback1<WatchDog*>*, WatchDog*>(
              &ForwardToPoolCallback, pool_->watchdog_callback_));
    }
    dog->SetIdle();
  }
  for (;;) {
    auto* closure = static_cast<Closure*>(queue_->Get());
    if (closure == nullptr) break;
    if (dog) dog->Alive();
    closure->Run();
    if (dog) dog->SetIdle();
  }
}

ThreadPool::ThreadPool(std::string name, int32_t num_threads) : name_(std::move(name)) {
  options_.set_stack_size(kWorkerStackSize);
  if (num_threads == 0) {
    LOG(WARNING) << "Attempted to create ThreadPool (name: " << name_
                 << ") with num_threads=0, falling back to num_threads=1.";
    num_threads = 1;
  }
  CHECK(num_threads > 0);
  num_threads_ = num_threads;
  const int32_t queue_capacity = ProducerConsumerQueue::kUnbounded;
  CHECK(queue_capacity > 0);
  queue_ = new ProducerConsumerQueue(queue_capacity);
  add_after_helper_ = new thread::AddAfterHelper(
      nullptr, new base::callback_internal::MemberResultCallback_0_1<false, void, ThreadPool,
                                                                     Closure*>(
                   this, &ThreadPool::ForcePutClosure));
  options_.set_joinable(true);
  workers_.reserve(static_cast<size_t>(num_threads_));
  for (int32_t i = 0; i < num_threads_; ++i) {
    workers_.push_back(new ThreadPoolWorker(this, options_, name_));
  }
}

ThreadPool::~ThreadPool() {
  if (started_) {
    add_after_helper_->Shutdown();
    for (size_t i = 0; i < workers_.size(); ++i) queue_->ForcePut(nullptr);
    for (ThreadPoolWorker* worker : workers_) worker->Join();
  }
  for (ThreadPoolWorker* worker : workers_) delete worker;
  delete add_after_helper_;
  if (!started_) {
    // Closures queued into a pool that never started are dropped without being run.
    while (queue_->count() > 0) delete static_cast<Closure*>(queue_->Get());
  }
  delete queue_;
  delete watchdog_callback_;
}

void ThreadPool::ForcePutClosure(Closure* closure) { queue_->ForcePut(closure); }

void ThreadPool::Add(Closure* closure) { queue_->Put(closure); }
bool ThreadPool::TryAdd(Closure* closure) { return queue_->TryPut(closure); }
bool ThreadPool::TryAddWhenIdle(Closure* closure) { return queue_->TryPutWhenIdle(closure); }
void ThreadPool::AddAfter(absl::Duration delay, Closure* closure) {
  add_after_helper_->ScheduleAddAfter(delay, closure);
}

void ThreadPool::StartWorkers() {
  CHECK(!started_);
  started_ = true;
  for (ThreadPoolWorker* worker : workers_) {
    worker->set_queue(queue_);
    worker->Start();
  }
}

void ThreadPool::SetWatchdogTimeout(int64_t seconds) {
  CHECK(!started_);
  watchdog_timeout_ = seconds;
}

void ThreadPool::SetWatchdogCallback(Callback1<WatchDog*>* callback) {
  CHECK(!started_);
  CHECK(callback == NULL || callback->IsRepeatable());
  delete watchdog_callback_;
  watchdog_callback_ = callback;
}

void ThreadPool::SetWatchdogCallback(Closure* callback) {
  CHECK(!started_);
  CHECK(callback == NULL || callback->IsRepeatable());
  if (callback == nullptr) {
    SetWatchdogCallback(static_cast<Callback1<WatchDog*>*>(nullptr));
    return;
  }
  SetWatchdogCallback(
      new base::callback_internal::FunctionResultCallback_1_1<false, void, std::shared_ptr<Closure>,
                                                               WatchDog*>(
          &RunSharedClosure, std::shared_ptr<Closure>(callback)));
}

void ThreadPool::SetStackSize(int64_t bytes) {
  CHECK(!started_);
  options_.set_stack_size(bytes);
  for (ThreadPoolWorker* worker : workers_) worker->SetStackSize(bytes);
}

void ThreadPool::SetHighPriority() {
  CHECK(!started_);
  options_.set_high_priority();
  for (ThreadPoolWorker* worker : workers_) worker->SetHighPriority();
}

void ThreadPool::SetNiceLevel(int32_t level) {
  CHECK(!started_);
  options_.set_nice_level(level);
  for (ThreadPoolWorker* worker : workers_) worker->SetNiceLevel(level);
}

void ThreadPool::SetNamePrefix(std::string name_prefix) {
  CHECK(!started_);
  name_ = std::move(name_prefix);
  for (ThreadPoolWorker* worker : workers_) worker->SetNamePrefix(name_);
}
