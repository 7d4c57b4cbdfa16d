// Threads of the thread library (distinct from ombrel::Thread of the sync library).
//
// A subclass supplies `Run()`; the owner sets options and the name prefix, calls `Start()` once and,
// for a joinable thread, `Join()` once. Every started thread registers a live-thread record
// (thread/live_thread.h) named "<prefix>/<tid>", which the stack dumps and watchers use; the first
// `Start()` in the process also starts the exit-timeout and liveness watchers.
//
// Misuse (a second start, join without start, join of a detached thread, changing the prefix after
// start) is a fatal check. `Start()` runs on the creating thread; no lock is held while `Run()` runs.
#ifndef THREAD_THREAD_H_
#define THREAD_THREAD_H_

#include <pthread.h>

#include <functional>
#include <string>

#include "base/callback.h"
#include "thread/os_semaphore.h"
#include "thread/thread_options.h"

namespace thread {

// Letters, digits, '-' and '_', not starting with a digit; the empty prefix is valid.
bool IsValidThreadNamePrefix(const std::string& prefix);

}  // namespace thread

class Thread {
 public:
  static constexpr int kMaxCreatorFrames = 32;

  Thread();
  // A disallowed prefix is logged (raw ERROR) and kept.
  Thread(const ThreadOptions& options, const std::string& name_prefix);
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  // Logs once when a started joinable thread was never joined.
  virtual ~Thread();

  // Fatal after Start() or for a disallowed prefix.
  void SetNamePrefix(const std::string& name_prefix);
  void SetStackSize(int64_t bytes) { options_.set_stack_size(bytes); }
  void SetHighPriority() { options_.set_high_priority(); }
  void SetNiceLevel(int32_t level) { options_.set_nice_level(level); }
  void SetJoinable(bool joinable) { options_.set_joinable(joinable); }

  void Start();
  void Join();

  const ThreadOptions& options() const { return options_; }
  const std::string& name_prefix() const { return name_prefix_; }
  pthread_t handle() const { return handle_; }

 protected:
  virtual void Run() = 0;

 private:
  static void* ThreadMain(void* arg);

  pthread_t handle_{};
  thread::internal::OsSemaphore tid_set_sem_;
  bool created_ = false;
  bool joinable_ = false;
  int creator_depth_ = 0;
  std::string name_prefix_;
  ThreadOptions options_;
  void* creator_stack_[kMaxCreatorFrames];
};

// A thread whose body is a permanent closure, owned and deleted with the thread.
class ClosureThread : public Thread {
 public:
  // The body is set later with `SetBody`.
  ClosureThread() = default;
  ClosureThread(const ThreadOptions& options, const std::string& name_prefix,
                std::function<void()> body);
  ~ClosureThread() override;

  // Takes a permanent closure; fatal for a one-shot one.
  void SetBody(Closure* body);

 protected:
  void Run() override;

 private:
  Closure* body_ = nullptr;
};

// Full path of the running executable, or "./" when the system cannot say.
std::string ProgramPath();
// Last component of ProgramPath() without its last '.' suffix.
std::string ProgramShortName();

#endif  // THREAD_THREAD_H_
