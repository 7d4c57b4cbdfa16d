#include "client/base/thread.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "client/base/clock.h"
#include "client/base/delayed_task.h"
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

// A mutex that spins briefly before it sleeps (the C library's adaptive kind). The queue lock is
// held only for an append or a swap; with the posting thread and the worker on two cores, a
// mutex that sleeps at once turns many of those brief overlaps into a futex sleep and wake-up on
// both sides, which costs more than everything else a post does.
class AdaptiveMutex {
 public:
  AdaptiveMutex() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(&mutex_, &attributes);
    pthread_mutexattr_destroy(&attributes);
  }
  ~AdaptiveMutex() { pthread_mutex_destroy(&mutex_); }
  AdaptiveMutex(const AdaptiveMutex&) = delete;
  AdaptiveMutex& operator=(const AdaptiveMutex&) = delete;

  void lock() {
    if (pthread_mutex_lock(&mutex_) != 0) std::abort();
  }
  void unlock() { pthread_mutex_unlock(&mutex_); }

 private:
  pthread_mutex_t mutex_;
};

// How long a thread that has just run tasks keeps looking for more before it sleeps. It must cover
// the other side of a request and reply pair waking up and answering a small request (a read of up
// to 128 KiB from the page cache): on virtual machines waking a sleeping thread alone takes 25 to
// 40 microseconds, so a shorter look always misses, both sides sleep after every exchange and pay
// that wake-up each time. Short enough that a thread that gets a task now and then wastes little:
// at most this much processor time per batch of work, and SpinPolicy stops looking after misses.
constexpr std::chrono::microseconds kSpinAfterWork(50);

// Sixteen rounds of the spin take well under a microsecond; a gap this long between two looks at
// the clock is a preemption (or an interrupt), not the spin's own work.
constexpr std::chrono::microseconds kPreemptedGap(10);

// Tells the processor that this is a spin-wait: it saves power and lets the other hardware thread
// of the core run.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// The futex calls on a 32-bit atomic: a sleep that a change of the word ends at once, and the
// wake-up of one sleeper. Both are private to the process.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
              std::atomic<uint32_t>::is_always_lock_free);

// Sleeps while `*word` is `expected`, until woken, or until `deadline` (steady clock) when given;
// false when the deadline passed. May return early (signals, spurious wake-ups).
bool FutexWait(std::atomic<uint32_t>* word, uint32_t expected, const SteadyTimePoint* deadline) {
  timespec until{};
  if (deadline != nullptr) {
    const int64_t nanos = std::max<int64_t>(SteadyNanos(*deadline), 0);
    until.tv_sec = nanos / 1000000000;
    until.tv_nsec = nanos % 1000000000;
  }
  // The bitset form takes an absolute deadline on CLOCK_MONOTONIC, the steady clock's source.
  const long result =
      syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG,
              expected, deadline != nullptr ? &until : nullptr, nullptr, FUTEX_BITSET_MATCH_ANY);
  return result == 0 || errno != ETIMEDOUT;
}

void FutexWakeOne(std::atomic<uint32_t>* word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1, nullptr,
          nullptr, 0);
}

// Decides whether a thread that has just run work spins before it sleeps. A spin pays when the
// next task arrives while it lasts: its poster runs on another processor and answers quickly. When
// it does not (the two threads of a request and reply pair share one processor, as the scheduler
// tends to arrange on a busy machine, or answers take longer than a spin), spinning only keeps the
// poster off the processor. So after a few spins in a row that found nothing the thread sleeps at
// once for a while, then tries again. Used by the thread alone.
class SpinPolicy {
 public:
  bool ShouldSpin() {
    if (waits_to_skip_ == 0) return true;
    --waits_to_skip_;
    return false;
  }

  void Record(bool found_work) {
    if (found_work) {
      misses_ = 0;
      return;
    }
    if (++misses_ < kMissesBeforeBackOff) return;
    misses_ = 0;
    waits_to_skip_ = kWaitsSkippedAfterMisses;
  }

 private:
  static constexpr int kMissesBeforeBackOff = 3;
  static constexpr int kWaitsSkippedAfterMisses = 64;

  int misses_ = 0;
  int waits_to_skip_ = 0;
};

using internal::DelayedTask;
using internal::LaterDeadline;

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

  bool IsAwakeOnOtherProcessor() const override {
    const int processor = awake_on_.load(std::memory_order_relaxed);
    return processor >= 0 && processor != sched_getcpu();
  }

  // The body of the thread. `thread` is the owning Thread, recorded as the current thread.
  void RunLoop(Thread* thread);

  const std::string& name() const { return name_; }

  void SetOnExitCallback(std::function<void()> callback) {
    std::lock_guard<AdaptiveMutex> lock(mu_);
    on_exit_callback_ = std::move(callback);
  }

  void MarkStopped() {
    std::unique_lock<AdaptiveMutex> lock(mu_);
    stopped_ = true;
    paused_ = false;
    NotifyAndUnlock(lock);
  }

  void Pause(std::function<void()> callback) {
    std::function<void()> replaced;  // Destroyed after the lock is released.
    std::unique_lock<AdaptiveMutex> lock(mu_);
    paused_ = true;
    replaced = std::exchange(pause_callback_, std::move(callback));
    NotifyAndUnlock(lock);
  }

  bool IsPaused() {
    std::lock_guard<AdaptiveMutex> lock(mu_);
    return paused_ && !pause_callback_;
  }

  void Resume() {
    std::unique_lock<AdaptiveMutex> lock(mu_);
    paused_ = false;
    NotifyAndUnlock(lock);
  }

 protected:
  void PostRunTask(absl::Duration delay, const Location& location,
                   std::function<void()> task) override {
    Enqueue(delay, QueuedTask{std::move(task), location, true});
  }

 private:
  // A zero or negative delay makes the task an immediate one. Refused (destroyed) after Stop.
  void Enqueue(absl::Duration delay, QueuedTask queued) {
    // Read the clock before taking the lock: posting threads hold it only for the append.
    const int64_t deadline = delay > absl::ZeroDuration()
                                 ? SteadyNanos(SteadyTimePlusDuration(SteadyNow(), delay))
                                 : 0;
    std::unique_lock<AdaptiveMutex> lock(mu_);
    if (stopped_) return;  // `queued` is destroyed after the lock is released.
    if (delay > absl::ZeroDuration()) {
      delayed_.push_back(DelayedTask{std::move(queued), deadline});
      std::push_heap(delayed_.begin(), delayed_.end(), LaterDeadline);
    } else {
      immediate_.push_back(std::move(queued));
    }
    NotifyAndUnlock(lock);
  }

  // Counts the change, releases `lock`, then wakes the thread if it was sleeping when the lock was
  // held. Only the first change after the thread began to sleep makes the wake-up call: it clears
  // `waiting_`, so the posts that follow while the thread is still waking skip the call, and so do
  // posts while the thread is busy or spinning: it checks the queues under the lock before it
  // sleeps again. The call is made after unlocking so that the woken thread does not block at
  // once on the lock its waker still holds; it takes no other lock either (a condition variable
  // would: a waker holding the variable's own mutex when the woken thread preempts it, on the
  // same processor, costs two more switches). Waking unlocked is safe: the change is published
  // under the lock and counted in `changes_` before the call, and the word lives as long as this
  // executor, which the caller holds.
  void NotifyAndUnlock(std::unique_lock<AdaptiveMutex>& lock) {
    const bool wake = waiting_;
    waiting_ = false;
    // Only changes under the lock write it, so the increment needs no locked instruction.
    changes_.store(changes_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    lock.unlock();
    if (wake) FutexWakeOne(&changes_);
  }

  // Waits until there is something to do. While paused, only Stop and Resume end the wait: due
  // delayed tasks cannot run anyway, and waking for them would spin. `ran_work`: the thread has
  // just run tasks, so it first looks for new work for a short while before it sleeps.
  void WaitForWork(std::unique_lock<AdaptiveMutex>& lock, bool ran_work);
  // Releases `lock` and watches `changes_` until it moves or kSpinAfterWork has passed, then
  // takes `lock` again; true when it moved while the thread kept its processor (a spin that was
  // preempted counts as false: it was in the way of another thread). A thread that answers another thread's request
  // usually gets the next request within microseconds; sleeping in between costs both sides a
  // futex call and the sleeper a scheduler wake-up, several times the work of a small request.
  // Bounded and only right after work, so an idle thread never spins.
  bool SpinForChange(std::unique_lock<AdaptiveMutex>& lock);
  // Sets `awake_on_`, writing only a new value: posters keep reading it from their own caches.
  void NoteAwakeOn(int processor) {
    if (awake_on_.load(std::memory_order_relaxed) != processor) {
      awake_on_.store(processor, std::memory_order_relaxed);
    }
  }
  // Releases `lock` and sleeps until a change is counted in `changes_` (or `deadline` passes, when
  // given), then takes `lock` again; false when the deadline passed. May also return early.
  bool Sleep(std::unique_lock<AdaptiveMutex>& lock, const SteadyTimePoint* deadline);
  // Runs batches until the queue is drained or the thread pauses; true when it ran a task or a
  // pause callback. Called and returns with `lock` held; releases it while tasks and the pause
  // callback run.
  bool RunBatches(std::unique_lock<AdaptiveMutex>& lock, std::vector<QueuedTask>* local_immediate,
                  std::vector<DelayedTask>* local_delayed);

  const std::string name_;
  // Created and destroyed on the thread; read only there (RunInContext tasks).
  std::unique_ptr<ExecutionContextPool> pool_;
  // Used by the thread only.
  SpinPolicy spin_policy_;

  // Guards everything below. The thread holds it only to exchange queues, never while running
  // tasks or callbacks.
  AdaptiveMutex mu_;
  // The thread sleeps on `changes_` and nobody has woken it yet. Set by the thread before every
  // sleep; cleared by the first waker and when the thread stops waiting.
  bool waiting_ = false;
  // Counts the changes that may end a wait (posts, Stop, Pause, Resume), modulo 2^32. Written under
  // `mu_`; read without it by the futex sleep and by the spin in SpinForChange.
  std::atomic<uint32_t> changes_{0};
  // The processor the thread was last seen awake on; -1 while it sleeps (or is about to). Written
  // by the thread only (NoteAwakeOn), read by IsAwakeOnOtherProcessor from any thread: on a cache
  // line of its own, so that posters read it without contending with the queue's writes.
  alignas(64) std::atomic<int> awake_on_{-1};
  std::function<void()> on_exit_callback_;
  bool stopped_ = false;
  bool paused_ = false;
  std::function<void()> pause_callback_;
  std::vector<QueuedTask> immediate_;
  std::vector<DelayedTask> delayed_;
};

void ThreadExecutor::WaitForWork(std::unique_lock<AdaptiveMutex>& lock, bool ran_work) {
  // A pending pause callback is work: the thread must run a batch to take it, also when the pause
  // was requested before the thread first waited, and when a Resume followed that Pause before
  // the thread got here (nothing would wake a thread that waits with paused_ false).
  if (pause_callback_) return;
  if (paused_) {
    while (!stopped_ && paused_) Sleep(lock, nullptr);
  } else {
    const size_t noted_delayed = delayed_.size();
    auto has_work = [this, noted_delayed] {
      return stopped_ || !immediate_.empty() || delayed_.size() > noted_delayed || paused_;
    };
    if (ran_work && !has_work() && spin_policy_.ShouldSpin()) {
      spin_policy_.Record(SpinForChange(lock));
    }
    if (delayed_.empty()) {
      while (!has_work()) Sleep(lock, nullptr);
    } else {
      const auto deadline = SteadyTimePoint(std::chrono::nanoseconds(delayed_.front().deadline));
      while (!has_work()) {
        if (!Sleep(lock, &deadline)) break;
      }
    }
  }
  waiting_ = false;
}

bool ThreadExecutor::Sleep(std::unique_lock<AdaptiveMutex>& lock,
                           const SteadyTimePoint* deadline) {
  const uint32_t seen = changes_.load(std::memory_order_relaxed);
  waiting_ = true;
  NoteAwakeOn(-1);
  lock.unlock();
  // A change counted after the unlock makes the futex call return at once: no wake-up is lost.
  const bool in_time = FutexWait(&changes_, seen, deadline);
  NoteAwakeOn(sched_getcpu());
  lock.lock();
  return in_time;
}

bool ThreadExecutor::SpinForChange(std::unique_lock<AdaptiveMutex>& lock) {
  const uint32_t seen = changes_.load(std::memory_order_relaxed);
  lock.unlock();
  auto checked = std::chrono::steady_clock::now();
  const auto end = checked + kSpinAfterWork;
  bool changed = false;
  // The clock is read every few rounds only: a round is one load and a pause, far shorter.
  for (uint32_t round = 1; !changed; ++round) {
    CpuRelax();
    changed = changes_.load(std::memory_order_acquire) != seen;
    if (round % 16 != 0) continue;
    const auto now = std::chrono::steady_clock::now();
    // A long gap between two looks at the clock means the processor was taken from this thread
    // while it spun: it shares the processor with someone ready to run, perhaps the very thread
    // it waits for. The spin then only delays that thread; counted as a miss even if the change
    // arrived meanwhile, so that repeated cases make the thread sleep at once instead.
    if (now - checked > kPreemptedGap) {
      changed = false;
      break;
    }
    checked = now;
    if (now >= end) break;
  }
  lock.lock();
  return changed;
}

bool ThreadExecutor::RunBatches(std::unique_lock<AdaptiveMutex>& lock,
                                std::vector<QueuedTask>* local_immediate,
                                std::vector<DelayedTask>* local_delayed) {
  bool ran = false;
  // One lock hold ends a batch and starts the next: the worker takes the lock once per batch, so
  // posting threads meet it on the lock as rarely as possible.
  for (;;) {
    if (!paused_ || pause_callback_) {
      std::swap(*local_immediate, immediate_);
      std::swap(*local_delayed, delayed_);
    }
    lock.unlock();
    // Threads move between processors; the hint follows once per batch.
    NoteAwakeOn(sched_getcpu());
    ran = ran || !local_immediate->empty();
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

    lock.lock();
    for (DelayedTask& task : *local_delayed) {
      delayed_.push_back(std::move(task));
      std::push_heap(delayed_.begin(), delayed_.end(), LaterDeadline);
    }
    local_delayed->clear();
    std::function<void()> pause_callback = std::exchange(pause_callback_, nullptr);
    const bool leave = paused_ || (!ran_delayed && immediate_.empty());
    ran = ran || ran_delayed || pause_callback != nullptr;
    if (pause_callback) {
      lock.unlock();
      pause_callback();
      pause_callback = nullptr;  // Its captures may post to this thread: destroy it unlocked.
      lock.lock();
    }
    if (leave) return ran;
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
  {
    std::unique_lock<AdaptiveMutex> lock(mu_);
    bool ran_work = false;
    for (;;) {
      WaitForWork(lock, ran_work);
      ran_work = RunBatches(lock, &local_immediate, &local_delayed);
      if (stopped_ && immediate_.empty()) break;
    }
  }

  pool_.reset();
  std::function<void()> on_exit;
  {
    std::lock_guard<AdaptiveMutex> lock(mu_);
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
