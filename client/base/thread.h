// Named worker threads. An `ombrel::Thread` owns an operating-system thread that runs a task queue
// (a `TaskExecutor`) and an `ExecutionContextPool` for code that waits synchronously. Tasks run in
// batches: all immediate tasks queued when the batch started, in posting order, then the delayed
// tasks that are due, by deadline, then a pending pause callback. A thread that has just run tasks
// looks for new ones for up to 50 microseconds before it sleeps, so that a thread answering
// another's requests takes the next one without a wake-up; it stops doing so for a while when such
// looks keep finding nothing or losing the processor to another thread. A thread with nothing to do sleeps and uses no processor time.
//
// Threading: every method may be called from any thread, except that `Stop` and the destructor
// must not be called on the thread itself. The executor (`GetTaskExecutor`) may outlive the Thread;
// posts to it after `Stop` are dropped silently.
//
// Linux keeps only 15 bytes of a thread's name; the full name is kept here and is what
// `GetCurrentThreadName` (current_thread.h) returns on the thread.

#ifndef CLIENT_BASE_THREAD_H_
#define CLIENT_BASE_THREAD_H_

#include <pthread.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "absl/time/time.h"
#include "client/base/current_thread.h"
#include "client/base/location.h"
#include "client/base/task_executor.h"

namespace ombrel {

class ExecutionContext;
class Tracer;

class Thread {
 public:
  class ThreadImpl;

  // Starts the thread. `tracer` (may be null, not owned) receives the thread's name and one span
  // per task; it must outlive the thread's executor.
  Thread(const std::string& name, Tracer* tracer);
  // Stop(), then releases the executor.
  ~Thread();

  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Refuses new posts, lets the thread finish its batch and every queued immediate task, and joins
  // it. Delayed tasks that are not due are never run. A second call returns at once.
  void Stop();

  void PostTask(const Location& location, std::function<void()> task);
  // A zero or negative delay makes the task an immediate one.
  void PostDelayedTask(absl::Duration delay, const Location& location, std::function<void()> task);
  // Runs `fn` in the thread's execution-context pool, as a posted task.
  void RunInExecutionContext(const Location& location, std::function<void(ExecutionContext*)> fn);

  // Replaces the function run on the thread after its loop ends (the previous one is dropped).
  void SetOnExitCallback(std::function<void()> callback);

  // Asks the thread to pause: it finishes its batch, runs `callback` on itself and then takes no
  // tasks until `Resume` or `Stop`; posts still queue. A callback of an earlier Pause that the
  // thread has not taken yet is dropped.
  void Pause(std::function<void()> callback);
  // True once the thread has taken the pause callback (it may still be running it).
  bool IsPaused() const;
  void Resume();

  std::shared_ptr<TaskExecutor> GetTaskExecutor() const;
  const std::string& GetName() const;
  pthread_t GetThreadId() const;

 private:
  std::unique_ptr<ThreadImpl> impl_;
};

// Number of Threads constructed and not yet stopped.
int GetLiveThreadCount();

}  // namespace ombrel

#endif  // CLIENT_BASE_THREAD_H_
