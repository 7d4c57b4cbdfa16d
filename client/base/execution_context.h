// Stackful execution contexts: a function runs on a stack of its own and, when it has to wait for
// asynchronous work, yields, so that the thread returns to its loop; a later callback on the same
// thread resumes it where it stopped. An `ExecutionContextPool` owns the contexts of one thread and
// reuses them in the order they were returned. Contexts also carry string-valued locals (the
// logger reads "log:subsystem" from the innermost one).
//
// Threading: a pool and its contexts belong to the thread that constructed the pool. `Run`,
// `Yield`, `Resume` and `Shutdown` check it; a context never moves to another thread, so callbacks
// that resume it must be delivered on that thread (reply callbacks post back to it).
//
// Ownership: the pool owns its contexts; they are freed only when the pool shuts down, which
// interrupts the contexts still waiting. Code running in an interrupted context sees its waiting
// call return INTERRUPTED and must return promptly: a context that does not finish after being
// interrupted aborts the process.

#ifndef CLIENT_BASE_EXECUTION_CONTEXT_H_
#define CLIENT_BASE_EXECUTION_CONTEXT_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/context/detail/fcontext.hpp>

#include "client/base/current_thread.h"
#include "client/base/location.h"
#include "client/base/thread_checker.h"

namespace ombrel {

class ExecutionContextPool;

// The rendezvous of one wait: the waiting code yields on it and the callback resumes it. Belongs to
// exactly one run of one context (`run_id`).
struct YieldState {
  bool yielded = false;  // Set by Yield when the wait has begun.
  bool resumed = false;  // Set by every Resume naming this state.
  int64_t run_id = -1;   // The context's run count at the yield.
};

class ExecutionContext {
 public:
  ExecutionContext(const ExecutionContext&) = delete;
  ExecutionContext& operator=(const ExecutionContext&) = delete;
  // Interrupts a suspended context and lets it run to its end, then frees its stack. Only the pool
  // destroys contexts.
  ~ExecutionContext();

  // Suspends the calling context until `Resume(state)`. Must be called from code running in this
  // context. When the resume already happened (the callback ran synchronously), runs
  // `after_yield` in place and returns without switching. When the context is interrupted, logs two
  // ERROR lines and returns at once without running `after_yield`. Otherwise `after_yield`, if
  // non-empty, runs on the stack that entered the context right after the context has left it.
  void Yield(const Location& where, YieldState* state, std::function<void()> after_yield) {
    if (!BeginYield(where, state, std::move(after_yield))) return;
    EndYield(boost::context::detail::jump_fcontext(caller_, nullptr).fctx);
  }

  // Continues the context suspended on `state`; returns when it yields again or finishes. Called
  // from outside the context, on the pool's thread. Before the wait has begun it only marks the
  // state resumed. Aborts when the run that waited on `state` has already finished.
  void Resume(YieldState* state) {
    if (!BeginResume(state)) return;
    EndResume(boost::context::detail::jump_fcontext(self_, this).fctx);
  }

  // Replaces the function run once this run has finished and the context is back in its pool, on
  // the stack that entered the context. An earlier function is destroyed without being called.
  void CallAfterLeaving(std::function<void()> fn);

  // True once the pool shut down while this context was suspended.
  bool IsInterrupted() const { return interrupted_; }

  // Runs `f` on the stack of the code that entered the context while the context waits, then
  // continues the context. When the context is interrupted, `f` is not run.
  template <typename F>
  void CallOutsideContext(const Location& location, const F& f) {
    YieldState state;
    Yield(location, &state, [this, &f, &state] {
      f();
      Resume(&state);
    });
  }

  // The value of `key` in the current context's locals; null when no context is current on this
  // thread or the key is absent.
  static const std::string* GetLocal(std::string_view key);
  // Inserts `key` = `value` into the current context's locals unless the key is present (the old
  // value is kept); true. Without a current context logs an ERROR line and returns false.
  static bool SetLocal(std::string_view key, const std::string& value);

  // The innermost context running on the calling thread, or null.
  static ExecutionContext* Current();

  const Location& location() const { return location_; }
  ExecutionContextPool* pool() const { return pool_; }

 private:
  friend class ExecutionContextPool;

  friend struct ContextEntry;

  ExecutionContext(ExecutionContextPool* pool, ThreadChecker* thread_checker);

  // The body of every run, on the context's own stack; never returns.
  [[noreturn]] void RunInternal() noexcept;
  // Yield and Resume switch stacks in their inline bodies, between two out-of-line halves. A stack
  // switch leaves the processor's return predictions describing the other stack, so every return
  // executed after a switch through a frame entered before it is mispredicted; with the switch in
  // the caller's own frame, the only calls after it are the balanced ones to the second halves.
  //
  // Checks and records the wait; false when the caller must not switch (already resumed, or
  // interrupted).
  bool BeginYield(const Location& where, YieldState* state, std::function<void()>&& after_yield);
  // Back in the context: `caller` is where to jump to leave it next time.
  void EndYield(void* caller);
  // Checks the state; false when the wait has not begun. Otherwise makes this context current.
  bool BeginResume(YieldState* state);
  // Back outside: `self` is where the context stopped.
  void EndResume(void* self);

  // Makes this context current, jumps into it and, when control comes back, stores where it
  // stopped and restores the previous context.
  void Enter();
  // The two halves of Enter around the jump.
  void BeforeEnter();
  void AfterEnter(void* self);
  // Clean-up after control came back from the context; the common case (yielded without an
  // after-yield function) costs one test.
  void OnContextLeft() {
    if (finished_ || after_yield_) OnContextLeftSlow();
  }
  void OnContextLeftSlow();
  [[noreturn, gnu::cold, gnu::noinline]] void AbortWithLocation(const char* message) const;
  // Logs why a Yield does not wait: interrupted (returns) or not inside this context (aborts).
  [[gnu::cold, gnu::noinline]] void RefuseYield(const Location& where);

  // Stack mapping (lowest address first; its lowest page is the guard page).
  void* stack_ = nullptr;
  ExecutionContextPool* const pool_;
  Location location_;
  void* caller_ = nullptr;  // Where to jump to leave the context; null while not running.
  void* self_ = nullptr;    // Where to jump to enter it again; null when idle.
  bool finished_ = false;
  bool started_ = false;
  std::function<void()> after_finish_;
  std::function<void()> after_yield_;
  int64_t run_count_ = 1;
  bool interrupted_ = false;
  ContextLocals locals_;
  ExecutionContext* previous_ = nullptr;
  ContextLocals* previous_locals_ = nullptr;
  ThreadChecker* const thread_checker_;
  // The run function of a run that is about to start; moved onto the context's own stack by
  // RunInternal.
  std::function<void(ExecutionContext*)> pending_;
  // The state this context is suspended on; null while running or idle.
  YieldState* suspended_on_ = nullptr;
  // Address-sanitizer bookkeeping for stack switches (unused without the sanitizer).
  void* asan_fake_stack_ = nullptr;
  void* asan_enter_fake_stack_ = nullptr;
  const void* asan_caller_bottom_ = nullptr;
  size_t asan_caller_size_ = 0;
};

class ExecutionContextPool {
 public:
  // Binds the pool to the calling thread.
  ExecutionContextPool();
  ExecutionContextPool(const ExecutionContextPool&) = delete;
  ExecutionContextPool& operator=(const ExecutionContextPool&) = delete;
  // Shutdown(), then releases the members.
  ~ExecutionContextPool();

  // Runs `fn` in a context of this pool, synchronously, until it returns or first yields. After
  // Shutdown, `fn` is dropped unrun.
  void Run(const Location& location, std::function<void(ExecutionContext*)> fn);

  // Refuses further runs and destroys every context, last created first, interrupting those that
  // are suspended (each runs to its end on this thread while it is destroyed).
  void Shutdown();

  // Skips the thread checks of the pool and of all its contexts.
  void DisableThreadChecker() { thread_checker_->set_disabled(true); }

  // When set, runs at the start of every run, inside the context, before the run function. Assign
  // before the first run.
  std::function<void()> context_initializer;

  // Makes every later run of this pool carry `subsystem` as its "log:subsystem" local, so that
  // log lines written from its contexts are tagged with it. An empty subsystem leaves runs
  // untagged. Replaces `context_initializer`.
  void SetLoggingSubsystem(const std::string& subsystem);

  // Number of contexts ever created and not yet destroyed; for tests and diagnostics.
  size_t context_count() const { return contexts_.size(); }
  size_t idle_count() const { return idle_.size(); }

 private:
  friend class ExecutionContext;

  ExecutionContext* GetContext();

  std::deque<ExecutionContext*> idle_;
  std::vector<std::unique_ptr<ExecutionContext>> contexts_;
  bool shut_down_ = false;
  std::unique_ptr<ThreadChecker> thread_checker_;
};

}  // namespace ombrel

#endif  // CLIENT_BASE_EXECUTION_CONTEXT_H_
