// Callback guards and reply callbacks: the small templates that keep asynchronous completions safe
// when they arrive late, on another thread, or after the object that asked for the work is gone.
//
// - ConditionalCallback: runs its callback only while a shared cancellation flag is still false.
//   Owners keep the flag, wrap every callback they post or hand out, and set the flag in their
//   destructor (ExpireFlagAndRelease); callbacks still queued elsewhere then do nothing.
// - SafeCallbackFactory: a shareable owner of such a flag.
// - ExpiringFlag: a flag that reads false once its duration has passed on its clock.
// - IndirectCallbackFactory: keeps callbacks in a table and hands out handles to them; destroying
//   the factory makes every handle a no-op and drops the stored callbacks unrun.
// - MakeReplyCallback: a callback that posts its call to an executor instead of running inline.
// - PromiseAll: joins several asynchronous results into one continuation.
//
// Threading: the flags are plain bools. An owner sets its flag on the thread that runs the
// callbacks it guards, so setting and testing never overlap. IndirectCallbackFactory and PromiseAll
// are used from one thread; results reach it through reply callbacks.

#ifndef CLIENT_BASE_CALLBACKS_H_
#define CLIENT_BASE_CALLBACKS_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "absl/time/time.h"
#include "client/base/clock.h"
#include "client/base/location.h"
#include "client/base/task_executor.h"
#include "client/base/thread_checker.h"

namespace ombrel {

// Calls `callback` only while `*condition` is false at the moment of the call. A cancelled call of
// a callback with a result returns a value-initialised result (for a plenko::ds::Status, 0, which
// names no Status). Copies share the flag.
template <typename F>
class ConditionalCallback {
 public:
  ConditionalCallback(std::shared_ptr<bool> condition, F callback)
      : condition_(std::move(condition)), callback_(std::move(callback)) {}

  template <typename... Args>
  auto operator()(Args&&... args) -> std::invoke_result_t<F&, Args&&...> {
    using Result = std::invoke_result_t<F&, Args&&...>;
    if (*condition_) {
      if constexpr (std::is_void_v<Result>) {
        return;
      } else {
        return Result{};
      }
    }
    return callback_(std::forward<Args>(args)...);
  }

 private:
  std::shared_ptr<bool> condition_;
  F callback_;
};

template <typename F>
ConditionalCallback<std::decay_t<F>> MakeConditionalCallback(std::shared_ptr<bool> condition,
                                                             F&& callback) {
  return ConditionalCallback<std::decay_t<F>>(std::move(condition), std::forward<F>(callback));
}

// Cancels every callback guarded by `flag` and drops this reference to it.
inline void ExpireFlagAndRelease(std::shared_ptr<bool>& flag) {
  if (flag) *flag = true;
  flag.reset();
}

// Owns a cancellation flag on behalf of an owner that hands a plain pointer to the factory to its
// collaborators. Always created with std::make_shared; destroying it cancels the flag.
class SafeCallbackFactory {
 public:
  SafeCallbackFactory() = default;
  ~SafeCallbackFactory() { ExpireFlagAndRelease(invalidated_); }
  SafeCallbackFactory(const SafeCallbackFactory&) = delete;
  SafeCallbackFactory& operator=(const SafeCallbackFactory&) = delete;

  void Invalidate() { *invalidated_ = true; }
  bool IsInvalidated() const { return *invalidated_; }

  // `callback` guarded by this factory's flag.
  template <typename F>
  ConditionalCallback<std::decay_t<F>> Wrap(F&& callback) const {
    return MakeConditionalCallback(invalidated_, std::forward<F>(callback));
  }

  const std::shared_ptr<bool>& flag() const { return invalidated_; }

 private:
  std::shared_ptr<bool> invalidated_ = std::make_shared<bool>(false);
};

// A condition remembered for a while. Expiry is noticed lazily by Get, which then clears the flag.
// `clock` (not owned) must outlive the flag.
class ExpiringFlag {
 public:
  explicit ExpiringFlag(const Clock* clock = RealClock())
      : clock_(clock), set_time_(clock->SteadyNow()) {}
  virtual ~ExpiringFlag() = default;

  virtual void Set(absl::Duration duration) {
    set_ = true;
    duration_ = duration;
    set_time_ = clock_->SteadyNow();
  }
  virtual void Clear() { set_ = false; }
  // True while set and no more than the duration has passed since Set.
  virtual bool Get() {
    if (!set_) return false;
    if (SteadyDurationBetween(clock_->SteadyNow(), set_time_) <= duration_) return true;
    Clear();
    return false;
  }

 private:
  const Clock* const clock_;
  bool set_ = false;
  absl::Duration duration_ = absl::ZeroDuration();
  SteadyTimePoint set_time_;
};

// Keeps callbacks of any signature in a table and hands out handles that call them indirectly.
// Ids run 0, 1, 2, ... and are never reused. Used from the constructing thread only (asserted);
// handles are therefore delivered back to it, as a rule through MakeReplyCallback.
class IndirectCallbackFactory {
 public:
  IndirectCallbackFactory() = default;
  // Makes every handle a no-op and destroys the stored callbacks without calling them.
  ~IndirectCallbackFactory() { ExpireFlagAndRelease(cancelled_); }
  IndirectCallbackFactory(const IndirectCallbackFactory&) = delete;
  IndirectCallbackFactory& operator=(const IndirectCallbackFactory&) = delete;

  // Stores `callback` and returns a handle to it. With `remove_after_call`, the first call of the
  // handle removes the entry and later calls do nothing; otherwise the entry stays until the
  // factory is destroyed. `*id` receives the entry's id.
  template <typename... Args>
  std::function<void(Args...)> CreateInternal(
      const Location& location, std::type_identity_t<std::function<void(Args...)>> callback,
                                              bool remove_after_call, int64_t* id) {
    thread_checker_.AssertCalledOnConstructionThread(location);
    *id = next_id_++;
    auto* stored = new std::function<void(Args...)>(std::move(callback));
    callbacks_.emplace(*id, StoredCallback(stored, [](void* p) {
                         delete static_cast<std::function<void(Args...)>*>(p);
                       }));
    std::function<void(Args...)> handle = internal::BindMethod<void(Args...)>(
        &IndirectCallbackFactory::InvokeCallback<Args...>, this, location, *id, remove_after_call);
    return MakeConditionalCallback(cancelled_, std::move(handle));
  }

  // A handle whose first call removes the entry.
  template <typename... Args>
  std::function<void(Args...)> Create(
      const Location& location, std::type_identity_t<std::function<void(Args...)>> callback) {
    int64_t id;
    return CreateInternal<Args...>(location, std::move(callback), true, &id);
  }

  // Calls the stored callback `id` if it is still there.
  template <typename... Args>
  void InvokeCallback(const Location& location, int64_t id, bool remove_after_call, Args... args) {
    thread_checker_.AssertCalledOnConstructionThread(location);
    auto it = callbacks_.find(id);
    if (it == callbacks_.end()) return;
    auto* stored = static_cast<std::function<void(Args...)>*>(it->second.get());
    if (!remove_after_call) {
      (*stored)(std::forward<Args>(args)...);
      return;
    }
    std::function<void(Args...)> callback = std::move(*stored);
    callbacks_.erase(it);
    callback(std::forward<Args>(args)...);
  }

  ThreadChecker& thread_checker() { return thread_checker_; }
  size_t size() const { return callbacks_.size(); }

 private:
  using StoredCallback = std::unique_ptr<void, std::function<void(void*)>>;

  int64_t next_id_ = 0;
  std::unordered_map<int64_t, StoredCallback> callbacks_;
  ThreadChecker thread_checker_;
  std::shared_ptr<bool> cancelled_ = std::make_shared<bool>(false);
};

namespace internal {

// Whether copying a T compiles. std::is_copy_constructible answers true for a container of
// move-only values (std::vector<std::unique_ptr<T>>, std::deque<...>, maps of them) because the
// container's copy constructor is declared unconditionally, and for pairs, tuples and optionals
// holding such containers; this trait looks into the element types as well.
template <typename T, typename = void>
struct IsCopyable : std::is_copy_constructible<T> {};

template <typename T>
inline constexpr bool kIsCopyable = IsCopyable<std::remove_cv_t<T>>::value;

// Containers: anything with a value_type and begin(). A type that is its own value_type is judged
// by its copy constructor alone.
template <typename T>
struct IsCopyable<T,
                  std::void_t<typename T::value_type, decltype(std::declval<const T&>().begin())>>
    : std::bool_constant<std::is_copy_constructible_v<T> &&
                         (std::is_same_v<std::remove_cv_t<typename T::value_type>, T> ||
                          kIsCopyable<typename T::value_type>)> {};

template <typename A, typename B>
struct IsCopyable<std::pair<A, B>>
    : std::bool_constant<std::is_copy_constructible_v<std::pair<A, B>> && kIsCopyable<A> &&
                         kIsCopyable<B>> {};

template <typename T>
struct IsCopyable<std::optional<T>> : std::bool_constant<kIsCopyable<T>> {};

template <typename... Ts>
struct IsCopyable<std::tuple<Ts...>>
    : std::bool_constant<std::is_copy_constructible_v<std::tuple<Ts...>> &&
                         (kIsCopyable<Ts> && ...)> {};

}  // namespace internal

// A callback that posts each call, with its arguments, to `executor` as a task; `callback` runs
// there, never inside the call. Nothing runs when the executor has been shut down. The executor
// must outlive every call of the poster.
template <typename F>
class ExecutorPoster {
 public:
  ExecutorPoster(const Location& location, TaskExecutor* executor, F callback)
      : location_(location), executor_(executor), callback_(std::move(callback)) {}

  template <typename... Args>
  void operator()(Args&&... args) const {
    using Arguments = std::tuple<std::decay_t<Args>...>;
    if constexpr (internal::kIsCopyable<Arguments>) {
      executor_->PostTask(location_, [callback = callback_,
                                      arguments = Arguments(std::forward<Args>(args)...)]() mutable {
        std::apply(callback, std::move(arguments));
      });
    } else {
      // Move-only arguments (a response held by unique_ptr, a vector of them): a posted task must
      // be copyable, so the arguments travel behind a shared pointer and are moved out once.
      auto arguments = std::make_shared<Arguments>(std::forward<Args>(args)...);
      executor_->PostTask(location_, [callback = callback_, arguments]() mutable {
        std::apply(callback, std::move(*arguments));
      });
    }
  }

 private:
  Location location_;
  TaskExecutor* executor_;
  F callback_;
};

template <typename F>
ExecutorPoster<std::decay_t<F>> MakeReplyCallback(const Location& location, TaskExecutor* executor,
                                                  F&& callback) {
  return ExecutorPoster<std::decay_t<F>>(location, executor, std::forward<F>(callback));
}

namespace internal {

// The shared state of a typed PromiseAll.
template <typename... Ts>
class PromiseAllInvoker : public std::enable_shared_from_this<PromiseAllInvoker<Ts...>> {
 public:
  using Results = std::vector<std::tuple<Ts...>>;

  std::function<void(Ts...)> GetNext() {
    const size_t index = expected_++;
    auto self = this->shared_from_this();
    return [self, index](Ts... values) { self->DoInputFunc(index, std::move(values)...); };
  }

  void DoInputFunc(size_t index, Ts... values) {
    ++received_;
    if (results_.size() < index + 1) results_.resize(index + 1);
    results_[index] = std::tuple<Ts...>(std::move(values)...);
    MaybeComplete();
  }

  void Then(std::function<void(Results)> callback) {
    final_callback_ = std::move(callback);
    if (results_.size() < expected_) results_.resize(expected_);
    MaybeComplete();
  }

 private:
  void MaybeComplete() {
    if (received_ != expected_ || !final_callback_) return;
    std::function<void(Results)> callback = std::move(final_callback_);
    final_callback_ = nullptr;
    Results results = std::move(results_);
    results_.clear();
    callback(std::move(results));
  }

  uint64_t expected_ = 0;
  uint64_t received_ = 0;
  Results results_;
  std::function<void(Results)> final_callback_;
};

}  // namespace internal

// Joins the results of several asynchronous inputs. Hand out one input with GetNext per result;
// the continuation given to Then runs once, with entry i holding the values of input i, inside the
// call that completes the set (or inside Then when the set is already complete).
template <typename... Ts>
class PromiseAll {
 public:
  using Results = typename internal::PromiseAllInvoker<Ts...>::Results;

  std::function<void(Ts...)> GetNext() { return invoker_->GetNext(); }
  template <typename F>
  void Then(F&& callback) {
    invoker_->Then(std::function<void(Results)>(std::forward<F>(callback)));
  }

 private:
  std::shared_ptr<internal::PromiseAllInvoker<Ts...>> invoker_ =
      std::make_shared<internal::PromiseAllInvoker<Ts...>>();
};

// Inputs without values: the continuation runs once every handed-out input has been called.
template <>
class PromiseAll<> {
 public:
  std::function<void()> GetNext() {
    ++invoker_->expected;
    return [invoker = invoker_] {
      ++invoker->completed;
      invoker->MaybeComplete();
    };
  }

  template <typename F>
  void Then(F&& callback) {
    invoker_->then_callback = std::forward<F>(callback);
    invoker_->MaybeComplete();
  }

 private:
  struct Invoker {
    void MaybeComplete() {
      if (completed != expected || !then_callback) return;
      std::function<void()> callback = std::move(then_callback);
      then_callback = nullptr;
      callback();
    }

    int64_t expected = 0;
    int64_t completed = 0;
    std::function<void()> then_callback;
  };

  std::shared_ptr<Invoker> invoker_ = std::make_shared<Invoker>();
};

}  // namespace ombrel

#endif  // CLIENT_BASE_CALLBACKS_H_
