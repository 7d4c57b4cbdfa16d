// Executors of the thread library: run closures now, if possible, or after a delay. Every closure
// passed in becomes the executor's to run or delete; callers must not pass a null closure or an
// empty function (a thread pool takes null as a worker's stop marker).
//
// Implementations: `thread::InlineExecutor` (runs on the calling thread), the timed-call executor
// (runs on the "timedcall" thread, thread/timedcall.h) and `ThreadPool` (thread/threadpool.h).
#ifndef THREAD_EXECUTOR_H_
#define THREAD_EXECUTOR_H_

#include <cstdint>
#include <functional>

#include "absl/time/time.h"
#include "base/callback.h"
#include "base/commandlineflags.h"

DECLARE_V1_int32(default_executor_threads);

namespace thread {

class Executor {
 public:
  virtual ~Executor() = default;
  virtual void Add(Closure* closure) = 0;
  virtual void Add(std::function<void()> function);
  virtual void AddAll(Closure* const* closures, int count);
  virtual void AddAll(std::function<void()>* functions, int count);
  // Accepts only when no waiting is needed; false leaves the closure with the caller.
  virtual bool TryAdd(Closure* closure) = 0;
  virtual bool TryAdd(std::function<void()> function);
  // Accepts only when an idle worker takes it at once.
  virtual bool TryAddWhenIdle(Closure* closure) = 0;
  virtual bool TryAddWhenIdle(std::function<void()> function);
  virtual void AddAfter(absl::Duration delay, Closure* closure) = 0;
  // Runs at `time`; waits longer than INT32_MAX ms are re-armed in stretches.
  virtual void AddAt(absl::Time time, std::function<void()> function);
  virtual int32_t NumPendingClosures() const { return 0; }
};

// Runs each closure on the calling thread; `AddAfter` runs it on the timed-call thread. With
// `serialize` each run holds a mutex.
class InlineExecutor : public Executor {
 public:
  explicit InlineExecutor(bool serialize = false) : serialize_(serialize) {}

  using Executor::Add;
  using Executor::TryAdd;
  using Executor::TryAddWhenIdle;
  void Add(Closure* closure) override;
  void Add(std::function<void()> function) override;
  bool TryAdd(Closure* closure) override;
  bool TryAdd(std::function<void()> function) override;
  bool TryAddWhenIdle(Closure* closure) override;
  bool TryAddWhenIdle(std::function<void()> function) override;
  void AddAfter(absl::Duration delay, Closure* closure) override;

 private:
  template <typename Call>
  void RunInline(Call&& call);

  absl::Mutex mu_;
  const bool serialize_;
};

// The process-wide default executor: a started "DefaultExecutor" pool created on first use unless
// one was set. The previous default is neither stopped nor deleted by `SetDefaultExecutor`.
Executor* GetDefaultExecutor();
void SetDefaultExecutor(Executor* executor);
// The process-wide non-serialising inline executor.
InlineExecutor* GetInlineExecutor();

// The calling thread's current executor (set by inline runs and pool workers), or null.
Executor* CurrentExecutor();
void SetCurrentExecutor(Executor* executor);

// Workers of the default pool: the flag when above 0, else the CPU count clamped to [1, 32].
int DefaultExecutorThreads(int flag_value, unsigned hardware_threads);

}  // namespace thread

#endif  // THREAD_EXECUTOR_H_
