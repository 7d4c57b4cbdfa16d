#include "thread/timedcall.h"

#include <vector>

#include "absl/synchronization/mutex.h"
#include "absl/time/clock.h"
#include "base/logging.h"
#include "thread/thread.h"

namespace thread {
namespace {

// One scheduled call. `when`: > 0 scheduled, 0 running, -1 done, -2 unscheduled.
struct Entry {
  double when = -2;
  void (*callback)(void*) = nullptr;
  void* arg = nullptr;
  int index = -1;
  bool active = false;
  void (*runner)(Closure*) = nullptr;
  Closure* runner_arg = nullptr;
  double period = 0;
};

class Timer {
 public:
  // Schedules `entry` at `when`; returns the entry's previous argument.
  void* Schedule(Entry* entry, void (*callback)(void*), void* arg, bool no_wait, double when) {
    absl::MutexLock lock(&mu_);
    StartThreadLocked();
    Unschedule(entry, no_wait);
    if (when > 0) entry->when = when;
    void* previous = entry->arg;
    entry->callback = callback;
    entry->arg = arg;
    if (entry->when <= 0) return previous;
    entry->active = true;
    entry->index = static_cast<int>(heap_.size());
    heap_.push_back(entry);
    MoveUp(entry->index);
    if (heap_.front() == entry) wake_.Signal();
    return previous;
  }

  // Removes a scheduled entry; from another thread waits for a running callback of it first.
  void Unschedule(Entry* entry, bool no_wait) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    if (entry->when < 0) return;
    while (!started_) state_changed_.Wait(&mu_);
    if (!pthread_equal(pthread_self(), thread_handle_) && !no_wait) {
      while (running_ == entry) state_changed_.Wait(&mu_);
    }
    if (entry->when > 0 && entry->index >= 0) {
      RemoveAt(entry->index);
      entry->when = -2;
      entry->active = false;
    }
  }

  void Destroy(Entry* entry) {
    absl::MutexLock lock(&mu_);
    if (!entry->active && running_ != entry) return;
    Unschedule(entry, false);
    if (running_ == entry) running_ = nullptr;
  }

 private:
  void StartThreadLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    if (thread_ != nullptr) return;
    thread_ = new ClosureThread();
    thread_->SetBody(NewPermanentCallback(this, &Timer::Loop));
    thread_->SetStackSize(65536);
    thread_->SetNamePrefix("timedcall");
    thread_->Start();
  }

  bool Earlier(int a, int b) const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    return heap_[a]->when < heap_[b]->when;
  }
  void SwapAt(int a, int b) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    std::swap(heap_[a], heap_[b]);
    heap_[a]->index = a;
    heap_[b]->index = b;
  }
  void MoveUp(int i) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    while (i > 0 && Earlier(i, (i - 1) / 2)) {
      SwapAt(i, (i - 1) / 2);
      i = (i - 1) / 2;
    }
  }
  void MoveDown(int i) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    const int n = static_cast<int>(heap_.size());
    for (;;) {
      const int left = 2 * i + 1;
      const int right = left + 1;
      if (left >= n) return;
      int child = left;
      if (right < n && Earlier(right, left)) child = right;
      if (!Earlier(child, i)) return;
      SwapAt(i, child);
      i = child;
    }
  }
  void RemoveAt(int i) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    Entry* removed = heap_[i];
    const int last = static_cast<int>(heap_.size()) - 1;
    if (i != last) {
      heap_[i] = heap_[last];
      heap_[i]->index = i;
    }
    heap_.pop_back();
    removed->index = -1;
    if (i < static_cast<int>(heap_.size())) {
      if (i > 0 && Earlier(i, (i - 1) / 2)) {
        MoveUp(i);
      } else {
        MoveDown(i);
      }
    }
  }

  static double NowSeconds() { return absl::ToDoubleSeconds(absl::Now() - absl::UnixEpoch()); }

  void Loop() {
    absl::MutexLock lock(&mu_);
    thread_handle_ = pthread_self();
    started_ = true;
    state_changed_.SignalAll();
    for (;;) {
      double now = NowSeconds();
      while (!heap_.empty() && heap_.front()->when <= now) {
        Entry* entry = heap_.front();
        running_ = entry;
        entry->when = 0;
        void (*callback)(void*) = entry->callback;
        void* arg = entry->arg;
        RemoveAt(0);
        mu_.Unlock();
        if (callback != nullptr) callback(arg);
        mu_.Lock();
        if (running_ == entry && entry->when == 0) {
          entry->when = -1;
          entry->active = false;
        }
        running_ = nullptr;
        state_changed_.SignalAll();
        now = NowSeconds();
      }
      const absl::Duration wait = heap_.empty()
                                      ? absl::Seconds(10)
                                      : absl::Seconds(heap_.front()->when - now);
      wake_.WaitWithTimeout(&mu_, wait);
    }
  }

  absl::Mutex mu_;
  std::vector<Entry*> heap_ ABSL_GUARDED_BY(mu_);
  absl::CondVar state_changed_;
  absl::CondVar wake_;
  bool started_ ABSL_GUARDED_BY(mu_) = false;
  pthread_t thread_handle_{};
  Entry* running_ = nullptr;
  ClosureThread* thread_ ABSL_GUARDED_BY(mu_) = nullptr;
};

Timer& GetTimer() {
  static auto* timer = new Timer;
  return *timer;
}

void Trampoline(void* arg) {
  auto* entry = static_cast<Entry*>(arg);
  entry->runner(entry->runner_arg);
  if (entry->period <= 0) {
    GetTimer().Destroy(entry);
    delete entry;
  } else {
    GetTimer().Schedule(entry, &Trampoline, entry, false,
                        absl::ToDoubleSeconds(absl::Now() - absl::UnixEpoch()) + entry->period);
  }
}

class TimedCallExecutor : public Executor {
 public:
  using Executor::Add;
  using Executor::TryAdd;
  using Executor::TryAddWhenIdle;
  void Add(Closure* closure) override { AddAfter(absl::ZeroDuration(), closure); }
  bool TryAdd(Closure* closure) override {
    AddAfter(absl::ZeroDuration(), closure);
    return true;
  }
  bool TryAddWhenIdle(Closure*) override { return false; }
  void AddAfter(absl::Duration delay, Closure* closure) override {
    const double when = absl::ToDoubleSeconds(absl::Now() + delay - absl::UnixEpoch());
    AddTimedCall([](Closure* c) { c->Run(); }, closure, when);
  }
};

}  // namespace

void AddTimedCall(void (*runner)(Closure*), Closure* closure, double when) {
  const double deadline = when;
  CHECK(deadline > 0);
  auto* entry = new Entry;
  entry->runner = runner;
  entry->runner_arg = closure;
  GetTimer().Schedule(entry, &Trampoline, entry, false, deadline);
}

Executor* GetTimedCallExecutor() {
  static auto* executor = new TimedCallExecutor;
  return executor;
}

}  // namespace thread
