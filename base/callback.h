// Closures and callbacks of the thread library: heap-allocated callback objects handed between
// threads. `Closure` takes no argument, `Callback1<T>` one. Each is either one-shot (runs at most
// once and deletes itself at the end of its run) or permanent (runs any number of times; its owner
// deletes it). Ownership passes with the pointer: whoever receives a one-shot callback runs it or
// deletes it.
//
// A one-shot callback captures the creating thread's context record (base/thread_context.h) and runs
// with it installed; a permanent one runs in whatever context the running thread has.
//
// Adaptors are not synchronised: each callback is run by one thread at a time. Misuse (a one-shot
// callback where a repeatable one is needed) is a fatal check.
#ifndef BASE_CALLBACK_H_
#define BASE_CALLBACK_H_

#include <tuple>
#include <utility>

#include "base/logging.h"
#include "base/thread_context.h"

class Closure {
 public:
  Closure(const Closure&) = delete;
  Closure& operator=(const Closure&) = delete;
  virtual ~Closure() = default;
  virtual bool IsRepeatable() const { return false; }
  // Fatal for one-shot callbacks; callers that keep a callback for repeated use call it.
  virtual void CheckIsRepeatable() const {}
  virtual void Run() = 0;
  // An empty hook that no class overrides.
  virtual void Reserved() {}

 protected:
  // One-shot callbacks capture the creating thread's context; permanent ones start fresh.
  explicit Closure(bool capture_context)
      : context_(capture_context ? base::ThreadContext::Mode::kCapture
                                 : base::ThreadContext::Mode::kFresh) {}
  base::ThreadContext context_;
};

template <typename T>
class Callback1 {
 public:
  Callback1(const Callback1&) = delete;
  Callback1& operator=(const Callback1&) = delete;
  virtual ~Callback1() = default;
  virtual bool IsRepeatable() const { return false; }
  virtual void CheckIsRepeatable() const {}
  virtual void Run(T arg) = 0;

 protected:
  explicit Callback1(bool capture_context)
      : context_(capture_context ? base::ThreadContext::Mode::kCapture
                                 : base::ThreadContext::Mode::kFresh) {}
  base::ThreadContext context_;
};

namespace base::callback_internal {

// Runs `call` as a callback of kind `del`: a one-shot one with its captured context installed and
// then deleted, a permanent one as is.
template <bool del, typename Self, typename Call>
void RunCallback(Self* self, ThreadContext& context, Call&& call) {
  if constexpr (del) {
    context.EnterContext();
    call();
    context.ExitContext();
    delete self;
  } else {
    call();
  }
}

[[noreturn]] inline void FailNotRepeatable(const char* kind) {
  LOG(FATAL) << "A " << kind << " made with NewCallback() is not a repeatable callback!";
  __builtin_unreachable();
}

// A free function with pre-bound arguments, as a Closure.
template <bool del, typename R, typename... Bound>
class FunctionResultCallback_P_0 : public Closure {
 public:
  using Function = R (*)(Bound...);
  FunctionResultCallback_P_0(Function function, Bound... bound)
      : Closure(del), function_(function), bound_(std::move(bound)...) {}
  bool IsRepeatable() const override { return !del; }
  void CheckIsRepeatable() const override {
    if (del) FailNotRepeatable("Closure");
  }
  void Run() override {
    RunCallback<del>(this, context_, [this] { std::apply(function_, bound_); });
  }

 private:
  Function function_;
  std::tuple<Bound...> bound_;
};

// A member function with pre-bound arguments, as a Closure. A virtual member is called through
// the object's current virtual table.
template <bool del, typename R, typename Class, typename... Bound>
class MemberResultCallback_P_0 : public Closure {
 public:
  using Member = R (Class::*)(Bound...);
  MemberResultCallback_P_0(Class* object, Member member, Bound... bound)
      : Closure(del), object_(object), member_(member), bound_(std::move(bound)...) {}
  bool IsRepeatable() const override { return !del; }
  void CheckIsRepeatable() const override {
    if (del) FailNotRepeatable("Closure");
  }
  void Run() override {
    RunCallback<del>(this, context_, [this] {
      std::apply([this](auto&... args) { (object_->*member_)(args...); }, bound_);
    });
  }

 private:
  Class* object_;
  Member member_;
  std::tuple<Bound...> bound_;
};

// A free function with pre-bound arguments and one call-time argument, as a Callback1.
template <bool del, typename R, typename Arg, typename... Bound>
class FunctionResultCallback_P_1 : public Callback1<Arg> {
 public:
  using Function = R (*)(Bound..., Arg);
  FunctionResultCallback_P_1(Function function, Bound... bound)
      : Callback1<Arg>(del), function_(function), bound_(std::move(bound)...) {}
  bool IsRepeatable() const override { return !del; }
  void CheckIsRepeatable() const override {
    if (del) FailNotRepeatable("Callback1");
  }
  void Run(Arg arg) override {
    RunCallback<del>(this, this->context_, [this, &arg] {
      std::apply([this, &arg](auto&... args) { function_(args..., arg); }, bound_);
    });
  }

 private:
  Function function_;
  std::tuple<Bound...> bound_;
};

// A member function with pre-bound arguments and one call-time argument, as a Callback1.
template <bool del, typename R, typename Class, typename Arg, typename... Bound>
class MemberResultCallback_P_1 : public Callback1<Arg> {
 public:
  using Member = R (Class::*)(Bound..., Arg);
  MemberResultCallback_P_1(Class* object, Member member, Bound... bound)
      : Callback1<Arg>(del), object_(object), member_(member), bound_(std::move(bound)...) {}
  bool IsRepeatable() const override { return !del; }
  void CheckIsRepeatable() const override {
    if (del) FailNotRepeatable("Callback1");
  }
  void Run(Arg arg) override {
    RunCallback<del>(this, this->context_, [this, &arg] {
      std::apply([this, &arg](auto&... args) { (object_->*member_)(args..., arg); }, bound_);
    });
  }

 private:
  Class* object_;
  Member member_;
  std::tuple<Bound...> bound_;
};

// The instances this program uses, by their number of bound (P) and call-time (A) arguments.
template <bool del, typename R>
using FunctionResultCallback_0_0 = FunctionResultCallback_P_0<del, R>;
template <bool del, typename R, typename P1, typename A1>
using FunctionResultCallback_1_1 = FunctionResultCallback_P_1<del, R, A1, P1>;
template <bool del, typename R, typename T, typename P1>
using MemberResultCallback_1_0 = MemberResultCallback_P_0<del, R, T, P1>;
template <bool del, typename R, typename T, typename P1, typename P2>
using MemberResultCallback_2_0 = MemberResultCallback_P_0<del, R, T, P1, P2>;
template <bool del, typename R, typename T, typename A1>
using MemberResultCallback_0_1 = MemberResultCallback_P_1<del, R, T, A1>;

}  // namespace base::callback_internal

// One-shot closures: run once, then delete themselves.
template <typename R, typename... Bound, typename... Args>
Closure* NewCallback(R (*function)(Bound...), Args&&... args) {
  return new base::callback_internal::FunctionResultCallback_P_0<true, R, Bound...>(
      function, std::forward<Args>(args)...);
}
template <typename R, typename Class, typename... Bound, typename... Args>
Closure* NewCallback(Class* object, R (Class::*member)(Bound...), Args&&... args) {
  return new base::callback_internal::MemberResultCallback_P_0<true, R, Class, Bound...>(
      object, member, std::forward<Args>(args)...);
}

// Permanent closures: run any number of times; the owner deletes them.
template <typename R, typename... Bound, typename... Args>
Closure* NewPermanentCallback(R (*function)(Bound...), Args&&... args) {
  return new base::callback_internal::FunctionResultCallback_P_0<false, R, Bound...>(
      function, std::forward<Args>(args)...);
}
template <typename R, typename Class, typename... Bound, typename... Args>
Closure* NewPermanentCallback(Class* object, R (Class::*member)(Bound...), Args&&... args) {
  return new base::callback_internal::MemberResultCallback_P_0<false, R, Class, Bound...>(
      object, member, std::forward<Args>(args)...);
}

#endif  // BASE_CALLBACK_H_
