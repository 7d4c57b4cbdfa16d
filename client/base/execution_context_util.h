// Waiting on asynchronous operations from code that runs inside an execution context. A `CallSync`
// variant hands the operation a resume callback, suspends the context and returns the status once
// the callback has fired; `PostAndReplySync` runs a status-returning function on another executor
// and waits for its answer posted back. Every wait returns INTERRUPTED when the context's pool shuts
// down while it waits; callers must then return INTERRUPTED promptly.
//
// The meeting point of a wait (its YieldState and result) lives in a shared heap cell, not on the
// waiting stack, and the callback writes its outputs only while the wait is still pending. An answer
// that arrives after an interrupted wait has returned is discarded without touching the context or
// the dead frame; a resume callback called a second time after a completed wait aborts, because it
// names a programming error (callbacks must be called at most once).
//
// Threading: the waiting context and every resume run on the context's pool thread. Only the work of
// PostAndReplySync runs elsewhere; its answer is posted back to `reply`.

#ifndef CLIENT_BASE_EXECUTION_CONTEXT_UTIL_H_
#define CLIENT_BASE_EXECUTION_CONTEXT_UTIL_H_

#include <cstdlib>
#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

#include "client/base/execution_context.h"
#include "client/base/location.h"
#include "client/base/task_batcher.h"
#include "client/base/task_executor.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel {

namespace internal {

// One wait: shared by the waiting call and every copy of its resume callback.
class SyncWait {
 public:
  explicit SyncWait(ExecutionContext* context)
      : context_(context), context_location_(context->location()) {}

  // Suspends the context until an answer arrives (or the pool interrupts it) and returns the
  // result. Outputs must not be written after this returns.
  plenko::ds::Status Wait(const Location& where) {
    context_->Yield(where, &state_, nullptr);
    returned_ = true;
    return result_;
  }

  // Whether an answer may be delivered now. False for a late answer to an interrupted wait, which
  // is discarded. Aborts on a second answer: the callback was called more than once.
  bool Accepts();

  // Stores the status and continues the waiting context.
  void Deliver(plenko::ds::Status status) {
    result_ = status;
    context_->Resume(&state_);
  }

 private:
  ExecutionContext* const context_;
  // Copied: a late second answer must be reported without touching a context that may be gone.
  const Location context_location_;
  YieldState state_;
  plenko::ds::Status result_ = plenko::ds::INTERRUPTED;
  bool answered_ = false;
  bool returned_ = false;
};

// Responses that carry their own status.
template <typename R>
plenko::ds::Status StatusOfResponse(const R& response) {
  return response.status();
}
template <typename R>
plenko::ds::Status StatusOfResponse(const std::unique_ptr<R>& response) {
  return response ? response->status() : plenko::ds::GENERIC_ERROR;
}

}  // namespace internal

namespace resume_functions {

using WaitRef = std::shared_ptr<internal::SyncWait>;

// void() -> SUCCESS.
inline std::function<void()> ResumeV(WaitRef wait) {
  return [wait = std::move(wait)] {
    if (wait->Accepts()) wait->Deliver(plenko::ds::SUCCESS);
  };
}

// void(Status).
inline std::function<void(plenko::ds::Status)> Resume0(WaitRef wait) {
  return [wait = std::move(wait)](plenko::ds::Status status) {
    if (wait->Accepts()) wait->Deliver(status);
  };
}

// void(Status, T): the value is moved into *out.
template <typename T>
std::function<void(plenko::ds::Status, T)> Resume1(T* out, WaitRef wait) {
  return [out, wait = std::move(wait)](plenko::ds::Status status, T value) {
    if (!wait->Accepts()) return;
    *out = std::move(value);
    wait->Deliver(status);
  };
}

// void(const R&) for a response that carries its own status: the response is copied into *out.
template <typename R>
std::function<void(const R&)> Resume1Response(R* out, WaitRef wait) {
  return [out, wait = std::move(wait)](const R& response) {
    if (!wait->Accepts()) return;
    *out = response;
    wait->Deliver(internal::StatusOfResponse(response));
  };
}

// void(std::unique_ptr<R>) for a response that carries its own status: the pointer is moved into
// *out; a null response reports GENERIC_ERROR.
template <typename R>
std::function<void(std::unique_ptr<R>)> Resume1Response(std::unique_ptr<R>* out, WaitRef wait) {
  return [out, wait = std::move(wait)](std::unique_ptr<R> response) {
    if (!wait->Accepts()) return;
    const plenko::ds::Status status = internal::StatusOfResponse(response);
    *out = std::move(response);
    wait->Deliver(status);
  };
}

// void(Status, T1, T2): both values are moved into the outputs.
template <typename T1, typename T2>
std::function<void(plenko::ds::Status, T1, T2)> Resume2(T1* out1, T2* out2, WaitRef wait) {
  return [out1, out2, wait = std::move(wait)](plenko::ds::Status status, T1 value1, T2 value2) {
    if (!wait->Accepts()) return;
    *out1 = std::move(value1);
    *out2 = std::move(value2);
    wait->Deliver(status);
  };
}

}  // namespace resume_functions

namespace internal {

// The parameter list of a member function, const or not, whatever it returns.
template <typename Method>
struct MethodParams;
template <typename R, typename C, typename... P>
struct MethodParams<R (C::*)(P...)> {
  using Tuple = std::tuple<P...>;
};
template <typename R, typename C, typename... P>
struct MethodParams<R (C::*)(P...) const> {
  using Tuple = std::tuple<P...>;
};

// The decayed type of a member function's last parameter: its completion callback.
template <typename Method>
using CallbackParam = std::decay_t<
    std::tuple_element_t<std::tuple_size_v<typename MethodParams<Method>::Tuple> - 1,
                         typename MethodParams<Method>::Tuple>>;

// The single argument type of a one-argument std::function.
template <typename F>
struct SingleArgument;
template <typename A>
struct SingleArgument<std::function<void(A)>> {
  using Type = std::decay_t<A>;
};

}  // namespace internal

// Calls `object->*method(lead..., callback)` with a callback of signature void() and waits for it;
// returns SUCCESS once it fires.
template <typename Method, typename Object, typename... Lead>
plenko::ds::Status CallSyncV(Method method, Object* object, ExecutionContext* context,
                             Lead&&... lead) {
  if (context->IsInterrupted()) return plenko::ds::INTERRUPTED;
  auto wait = std::make_shared<internal::SyncWait>(context);
  std::invoke(method, object, std::forward<Lead>(lead)..., resume_functions::ResumeV(wait));
  return wait->Wait(OMBREL_LOCATION("CallSyncV"));
}

// Same with a callback of signature void(Status); returns that status.
template <typename Method, typename Object, typename... Lead>
plenko::ds::Status CallSync0(Method method, Object* object, ExecutionContext* context,
                             Lead&&... lead) {
  if (context->IsInterrupted()) return plenko::ds::INTERRUPTED;
  auto wait = std::make_shared<internal::SyncWait>(context);
  std::invoke(method, object, std::forward<Lead>(lead)..., resume_functions::Resume0(wait));
  return wait->Wait(OMBREL_LOCATION("CallSync0"));
}

// Same with a callback of signature void(Status, T) or void(Status, const T&) (the value lands in
// *out), void(const R&) or
// void(std::unique_ptr<R>) (the response lands in *out and its status is returned).
template <typename Method, typename Object, typename Out, typename... Lead>
plenko::ds::Status CallSync(Method method, Object* object, ExecutionContext* context, Out* out,
                            Lead&&... lead) {
  if (context->IsInterrupted()) return plenko::ds::INTERRUPTED;
  auto wait = std::make_shared<internal::SyncWait>(context);
  using Callback = internal::CallbackParam<Method>;
  if constexpr (std::is_same_v<Callback, std::function<void(plenko::ds::Status, Out)>> ||
                std::is_same_v<Callback, std::function<void(plenko::ds::Status, const Out&)>>) {
    std::invoke(method, object, std::forward<Lead>(lead)..., resume_functions::Resume1(out, wait));
  } else {
    std::invoke(method, object, std::forward<Lead>(lead)...,
                resume_functions::Resume1Response(out, wait));
  }
  return wait->Wait(OMBREL_LOCATION("CallSync"));
}

// Same with a callback of signature void(Status, T1, T2).
template <typename Method, typename Object, typename Out1, typename Out2, typename... Lead>
plenko::ds::Status CallSync2(Method method, Object* object, ExecutionContext* context, Out1* out1,
                             Out2* out2, Lead&&... lead) {
  if (context->IsInterrupted()) return plenko::ds::INTERRUPTED;
  auto wait = std::make_shared<internal::SyncWait>(context);
  std::invoke(method, object, std::forward<Lead>(lead)...,
              resume_functions::Resume2(out1, out2, wait));
  return wait->Wait(OMBREL_LOCATION("CallSync2"));
}

namespace internal {

inline void PostThrough(TaskExecutor* executor, const Location& location,
                        std::function<void()> task) {
  executor->PostTask(location, std::move(task));
}
inline void PostThrough(TaskBatcher* batcher, const Location& location,
                        std::function<void()> task) {
  batcher->Post(location, std::move(task));
}

}  // namespace internal

// Runs `f` (a callable returning a Status; a cancelled ConditionalCallback yields 0) on `work` and
// waits for its status, posted back to `reply`, which must lead to the executor of the context's
// thread. `work` and `reply` are executors, or batchers (task_batcher.h) for callers that route all
// their traffic between the two threads through batchers to keep it in order; a `work` batcher
// belongs to the context's thread, a `reply` batcher to the thread that runs `f`. An interrupted
// context posts nothing and returns INTERRUPTED. When either executor drops the task, the wait
// lasts until the pool shuts down and returns INTERRUPTED.
template <typename WorkPoster, typename ReplyPoster, typename F>
plenko::ds::Status PostAndReplySync(const Location& location, WorkPoster* work, ReplyPoster* reply,
                                    ExecutionContext* context, F f) {
  if (context->IsInterrupted()) return plenko::ds::INTERRUPTED;
  auto wait = std::make_shared<internal::SyncWait>(context);
  internal::PostThrough(work, location, [location, reply, wait, f = std::move(f)]() mutable {
    const plenko::ds::Status status = static_cast<plenko::ds::Status>(f());
    internal::PostThrough(reply, location, [wait, status] {
      if (wait->Accepts()) wait->Deliver(status);
    });
  });
  return wait->Wait(location);
}

}  // namespace ombrel

#endif  // CLIENT_BASE_EXECUTION_CONTEXT_UTIL_H_
