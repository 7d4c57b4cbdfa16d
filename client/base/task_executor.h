// The interface through which all work moves between threads. A task is posted to a
// `TaskExecutor` with the `Location` that posted it; every posted task runs inside `RunTask`, which
// drops it when the executor has been shut down, opens a "RunTask" trace span and updates the
// counters that the thread watcher samples.
//
// Implementations: the select() loop (message_loop.h) and the queue of a named thread (thread.h).
//
// Threading: `PostTask` and `PostDelayedTask` may be called from any thread. `RunTask` runs on the
// executor's own thread. The executor's `State` is shared with every task wrapper built for it and
// therefore outlives the executor.

#ifndef CLIENT_BASE_TASK_EXECUTOR_H_
#define CLIENT_BASE_TASK_EXECUTOR_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "absl/time/time.h"
#include "client/base/location.h"
#include "client/base/tracing.h"

namespace ombrel {

class ExecutionContext;
class ExecutionContextPool;

namespace internal {

// A bound call: the target plus its bound arguments. `Invoke` appends the call's own arguments
// to the bound ones.
template <typename Sig>
class FunctionInvoker;

template <typename R, typename... Args>
class FunctionInvoker<R(Args...)> {
 public:
  virtual ~FunctionInvoker() = default;
  virtual R Invoke(Args... args) = 0;
};

// Holds a callable and decayed copies of the bound arguments. Bound arguments are handed to the
// callable as lvalues, so that invoking never consumes them.
template <typename Sig, typename Fn, typename... Bound>
class FunctionInvokerImpl;

template <typename R, typename... Args, typename Fn, typename... Bound>
class FunctionInvokerImpl<R(Args...), Fn, Bound...> final : public FunctionInvoker<R(Args...)> {
 public:
  template <typename F, typename... B>
  explicit FunctionInvokerImpl(F&& fn, B&&... bound)
      : fn_(std::forward<F>(fn)), bound_(std::forward<B>(bound)...) {}

  R Invoke(Args... args) override {
    return std::apply(
        [&](Bound&... bound) -> R { return std::invoke(fn_, bound..., std::forward<Args>(args)...); },
        bound_);
  }

 private:
  Fn fn_;
  std::tuple<Bound...> bound_;
};

// A member function bound to an object pointer (not owned) and leading arguments.
template <typename Sig, typename Method, typename Object, typename... Bound>
class MethodInvokerImpl;

template <typename R, typename... Args, typename Method, typename Object, typename... Bound>
class MethodInvokerImpl<R(Args...), Method, Object*, Bound...> final
    : public FunctionInvoker<R(Args...)> {
 public:
  template <typename... B>
  MethodInvokerImpl(Method method, Object* object, B&&... bound)
      : method_(method), object_(object), bound_(std::forward<B>(bound)...) {}

  R Invoke(Args... args) override {
    return std::apply(
        [&](Bound&... bound) -> R {
          return std::invoke(method_, object_, bound..., std::forward<Args>(args)...);
        },
        bound_);
  }

 private:
  Method method_;
  Object* object_;
  std::tuple<Bound...> bound_;
};

// Shares one invoker between all `std::function` copies made from it: copying a posted task never
// copies its bound arguments, which are destroyed with the last copy.
template <typename Sig>
class Function;

template <typename R, typename... Args>
class Function<R(Args...)> {
 public:
  explicit Function(std::shared_ptr<FunctionInvoker<R(Args...)>> invoker)
      : invoker_(std::move(invoker)) {}

  operator std::function<R(Args...)>() && {  // NOLINT: implicit by design
    return [invoker = std::move(invoker_)](Args... args) -> R {
      return invoker->Invoke(std::forward<Args>(args)...);
    };
  }
  operator std::function<R(Args...)>() const& {  // NOLINT: implicit by design
    return Function(invoker_);
  }

 private:
  std::shared_ptr<FunctionInvoker<R(Args...)>> invoker_;
};

template <typename Sig, typename Fn, typename... Bound>
Function<Sig> BindFunction(Fn&& fn, Bound&&... bound) {
  return Function<Sig>(
      std::make_shared<FunctionInvokerImpl<Sig, std::decay_t<Fn>, std::decay_t<Bound>...>>(
          std::forward<Fn>(fn), std::forward<Bound>(bound)...));
}

template <typename Sig, typename Method, typename Object, typename... Bound>
Function<Sig> BindMethod(Method method, Object* object, Bound&&... bound) {
  return Function<Sig>(
      std::make_shared<MethodInvokerImpl<Sig, Method, Object*, std::decay_t<Bound>...>>(
          method, object, std::forward<Bound>(bound)...));
}

// Marks the run of one task on the calling thread for RunAfterCurrentTask: callbacks registered
// while it lives run, in registration order, when it is destroyed. Scopes nest (a task that runs
// another task in place); a callback belongs to the innermost one.
class AfterTaskScope {
 public:
  AfterTaskScope();
  ~AfterTaskScope();
  AfterTaskScope(const AfterTaskScope&) = delete;
  AfterTaskScope& operator=(const AfterTaskScope&) = delete;

  // The innermost scope of the calling thread, or null outside every task.
  static AfterTaskScope* Current();
  void Add(std::function<void()> callback) { callbacks_.push_back(std::move(callback)); }

 private:
  AfterTaskScope* const outer_;
  std::vector<std::function<void()>> callbacks_;
};

}  // namespace internal

// Runs `callback` on the calling thread right after the executor task running there returns, after
// the callbacks registered before it; at once when the thread is not running a task (code outside
// every executor, descriptor callbacks of a select loop). Lets a task gather the work it hands to
// other threads and hand it over in one go. The callback still runs when the task's executor has
// been shut down meanwhile.
void RunAfterCurrentTask(std::function<void()> callback);

class TaskExecutor {
 public:
  // Shared between an executor and every task wrapper built for it.
  struct State {
    // Set once by `Shutdown`, never cleared. A wrapper that finds it set does not run its task.
    std::atomic<bool> stopped{false};
    // True while a task of this executor runs. Written by the executor's thread only; read by the
    // thread watcher without a lock.
    std::atomic<bool> running{false};
    // Tasks started on this executor so far.
    std::atomic<int64_t> task_count{0};
  };

  // An entry of an executor's own queue: an opaque task from `PostDelayedTask`, or a task from
  // `PostRunTask` that still has to run inside `RunTask`.
  struct QueuedTask {
    std::function<void()> task;
    Location location;
    bool needs_run_task = false;
  };

  explicit TaskExecutor(Tracer* tracer = nullptr);
  TaskExecutor(const TaskExecutor&) = delete;
  TaskExecutor& operator=(const TaskExecutor&) = delete;
  virtual ~TaskExecutor();

  // Queues an opaque task (normally a `RunTask` wrapper) to run after `delay`. `location` is
  // informational; the wrapper carries its own.
  virtual void PostDelayedTask(absl::Duration delay, const Location& location,
                               std::function<void()> task) = 0;

  // Called by `Shutdown` before the State is marked stopped.
  virtual void Stop() {}

  // Posts a task that runs `fn` in this executor's execution-context pool. The executor must have
  // a pool at the moment that task runs.
  virtual void RunInContext(const Location& location, std::function<void(ExecutionContext*)> fn);

  // The pool in which `RunInContext` work runs; null for executors without one.
  virtual ExecutionContextPool* GetExecutionContextPool() { return nullptr; }

  // A hint for posters that may hold work back (TaskBatcher): true when the executor's thread is
  // known to be awake (running tasks or looking for them) on another processor than the caller's,
  // so that a post reaches it without a wake-up call and it can start at once; false when it may
  // be asleep or share the caller's processor, and for executors that cannot tell. It may be stale
  // by the time the caller acts on it. Any thread.
  virtual bool IsAwakeOnOtherProcessor() const { return false; }

  // Wraps `task` in `RunTask` and queues it with zero delay. Never fails from the caller's side; an
  // executor that has stopped drops the task.
  void PostTask(const Location& location, std::function<void()> task) {
    PostRunTask(absl::ZeroDuration(), location, std::move(task));
  }

  // Wraps `task` in `RunTask` and queues it to run after `delay`.
  void PostTaskWithDelay(absl::Duration delay, const Location& location,
                         std::function<void()> task) {
    PostRunTask(delay, location, std::move(task));
  }

  // Calls `Stop`, then marks the State stopped: from then on no wrapper of this executor that has
  // not started runs its task, wherever it is queued, even after the executor is destroyed.
  void Shutdown() {
    Stop();
    state_->stopped.store(true);
  }

  // The task wrapper: one shared invoker holding the State, the Location, the task and the tracer.
  template <typename F>
  std::function<void()> MakeRunTask(const Location& location, F task) {
    return internal::BindFunction<void()>(&TaskExecutor::RunTask<F>, state_, location,
                                          std::move(task), tracer_);
  }

  // Runs `task` on the executor's thread unless the executor was shut down; see the file comment.
  template <typename F>
  static void RunTask(const std::shared_ptr<State>& state, const Location& location, F& task,
                      Tracer* tracer) {
    if (state->stopped.load(std::memory_order_acquire)) return;
    Trace trace;
    if (tracer != nullptr) trace = StartTrace(tracer, "RunTask", {}, location);
    // Only this thread writes the counters; the thread watcher reads them from another thread and
    // tolerates a stale value, so plain atomic stores suffice (no locked instructions per task).
    state->task_count.store(state->task_count.load(std::memory_order_relaxed) + 1,
                            std::memory_order_relaxed);
    state->running.store(true, std::memory_order_relaxed);
    {
      internal::AfterTaskScope after_task;
      task();
    }
    state->running.store(false, std::memory_order_relaxed);
  }

  const std::shared_ptr<State>& state() const { return state_; }
  Tracer* tracer() const { return tracer_; }

 protected:
  // Queues `task` to run inside `RunTask` with this executor's State, Location and tracer. The
  // default builds the shared wrapper and hands it to `PostDelayedTask`. Executors that keep their
  // own queue override it to store the task with its Location and call `RunQueuedTask` when its
  // turn comes: the same behaviour without allocating a wrapper for every post.
  virtual void PostRunTask(absl::Duration delay, const Location& location,
                           std::function<void()> task) {
    PostDelayedTask(delay, location, MakeRunTask(location, std::move(task)));
  }

  // Runs a queue entry; a task from `PostRunTask` runs exactly as its wrapper would.
  void RunQueuedTask(QueuedTask& queued) {
    if (queued.needs_run_task) {
      RunTask(state_, queued.location, queued.task, tracer_);
    } else {
      queued.task();
    }
  }

 private:
  Tracer* const tracer_;
  const std::shared_ptr<State> state_;
};

}  // namespace ombrel

#endif  // CLIENT_BASE_TASK_EXECUTOR_H_
