#include "thread/executor.h"

#include <algorithm>
#include <climits>
#include <thread>

#include "absl/time/clock.h"
#include "base/per_thread.h"
#include "base/run_once.h"
#include "thread/timedcall.h"
#include "thread/threadpool.h"
#include "util/functional/to_callback.h"

DEFINE_V1_int32(default_executor_threads, 0,
                "If > 0, the number of threads to use for the default executor.  Otherwise, one "
                "thread per physical cpu (max 32), with at least two threads in debug mode to force "
                "multi-threaded behavior.");

namespace thread {
namespace {

base::PerThread::Key current_executor_key{0};

ABSL_CONST_INIT absl::Mutex default_mu(absl::kConstInit);
Executor* default_executor ABSL_GUARDED_BY(default_mu) = nullptr;
base::OnceWord default_once{0};

void CreateDefaultExecutor() {
  absl::MutexLock lock(&default_mu);
  if (default_executor != nullptr) return;
  auto* pool = new ThreadPool(
      "DefaultExecutor",
      DefaultExecutorThreads(FLAGS_default_executor_threads, std::thread::hardware_concurrency()));
  pool->StartWorkers();
  default_executor = pool;
}

}  // namespace

void Executor::Add(std::function<void()> function) { Add(static_cast<Closure*>(ToCallback(std::move(function)))); }

void Executor::AddAll(Closure* const* closures, int count) {
  for (int i = 0; i < count; ++i) Add(closures[i]);
}

void Executor::AddAll(std::function<void()>* functions, int count) {
  for (int i = 0; i < count; ++i) Add(std::move(functions[i]));
}

bool Executor::TryAdd(std::function<void()> function) {
  Closure* closure = ToCallback(std::move(function));
  if (TryAdd(closure)) return true;
  delete closure;
  return false;
}

bool Executor::TryAddWhenIdle(std::function<void()> function) {
  Closure* closure = ToCallback(std::move(function));
  if (TryAddWhenIdle(closure)) return true;
  delete closure;
  return false;
}

void Executor::AddAt(absl::Time time, std::function<void()> function) {
  const absl::Duration remaining = time - absl::Now();
  int64_t ms = absl::ToInt64Milliseconds(absl::Ceil(remaining, absl::Milliseconds(1)));
  if (ms < 0) ms = 0;
  if (ms >= INT32_MAX) {
    ms = INT32_MAX;
    function = [this, time, function = std::move(function)]() mutable {
      AddAt(time, std::move(function));
    };
  }
  AddAfter(absl::Milliseconds(ms), ToCallback(std::move(function)));
}

Executor* CurrentExecutor() {
  base::PerThread::AllocateInternal(&current_executor_key, nullptr);
  void** slot = base::PerThread::Slot(current_executor_key, false);
  return slot == nullptr ? nullptr : static_cast<Executor*>(*slot);
}

void SetCurrentExecutor(Executor* executor) {
  base::PerThread::AllocateInternal(&current_executor_key, nullptr);
  *base::PerThread::Slot(current_executor_key, true) = executor;
}

template <typename Call>
void InlineExecutor::RunInline(Call&& call) {
  Executor* previous = CurrentExecutor();
  SetCurrentExecutor(this);
  if (serialize_) {
    absl::MutexLock lock(&mu_);
    call();
  } else {
    call();
  }
  SetCurrentExecutor(previous);
}

void InlineExecutor::Add(Closure* closure) {
  RunInline([closure] { closure->Run(); });
}

void InlineExecutor::Add(std::function<void()> function) {
  RunInline([&function] { function(); });
}

bool InlineExecutor::TryAdd(Closure* closure) {
  Add(closure);
  return true;
}

bool InlineExecutor::TryAdd(std::function<void()> function) {
  Add(std::move(function));
  return true;
}

bool InlineExecutor::TryAddWhenIdle(Closure* closure) {
  Add(closure);
  return true;
}

bool InlineExecutor::TryAddWhenIdle(std::function<void()> function) {
  Add(std::move(function));
  return true;
}

void InlineExecutor::AddAfter(absl::Duration delay, Closure* closure) {
  const absl::Time when = absl::Now() + std::max(delay, absl::ZeroDuration());
  AddTimedCall(
      [](Closure* c) { c->Run(); },
      NewCallback(this, static_cast<void (InlineExecutor::*)(Closure*)>(&InlineExecutor::Add),
                  closure),
      absl::ToDoubleSeconds(when - absl::UnixEpoch()));
}

int DefaultExecutorThreads(int flag_value, unsigned hardware_threads) {
  if (flag_value > 0) return flag_value;
  return static_cast<int>(std::clamp<unsigned>(hardware_threads, 1, 32));
}

Executor* GetDefaultExecutor() {
  base::RunOnce(&default_once, &CreateDefaultExecutor);
  absl::MutexLock lock(&default_mu);
  return default_executor;
}

void SetDefaultExecutor(Executor* executor) {
  absl::MutexLock lock(&default_mu);
  default_executor = executor;
}

InlineExecutor* GetInlineExecutor() {
  static auto* executor = new InlineExecutor(false);
  return executor;
}

}  // namespace thread
