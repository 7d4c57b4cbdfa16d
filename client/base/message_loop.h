// A task executor whose work is done on the thread that calls `Run`: posted tasks, delayed tasks
// whose deadline has passed, and callbacks for watched file descriptors that became readable or
// writable. The implementation waits with select() and is woken by a self-pipe (`WakeupPipe`).
//
// One turn of the loop runs, in this order: the immediate tasks in posting order, the due delayed
// tasks by deadline, then the callbacks of ready descriptors in the order of the handle list.
//
// Threading: `PostDelayedTask`, `Quit`, `Reset`, `Disable` and `ClearPendingWork` may be called
// from any thread. `Run`, `WatchHandle` and `UnwatchHandle` belong to the thread that first ran the
// loop (reported by a thread checker otherwise). Tasks and callbacks run without the loop's lock
// held, so they may post, watch, unwatch and quit freely.

#ifndef CLIENT_BASE_MESSAGE_LOOP_H_
#define CLIENT_BASE_MESSAGE_LOOP_H_

#include <cstdint>
#include <functional>
#include <memory>

#include "client/base/task_executor.h"

namespace ombrel {

class Tracer;

enum WatchMode : int {
  kRead = 0,       // read set; stays watched
  kWrite = 1,      // write set; stays watched
  kReadOnce = 2,   // read set; removed after firing
  kWriteOnce = 3,  // write set; removed after firing
};

// Descriptors select() can represent; others are refused by WatchHandle.
inline constexpr int kMaxWatchableFd = 1023;

class MessageLoop : public TaskExecutor {
 public:
  using TaskExecutor::TaskExecutor;

  // Starts watching `fd` and returns the new handle id (2, 3, ... in registration order). A
  // descriptor outside 0..kMaxWatchableFd or an empty callback is refused with an ERROR line and
  // the result -1. A `mode` outside WatchMode registers an entry that never fires.
  virtual int64_t WatchHandle(int fd, WatchMode mode, std::function<void()> callback) = 0;
  // Stops watching; ids the loop does not hold are ignored.
  virtual void UnwatchHandle(int64_t id) = 0;
  // Runs the loop on the calling thread until it is quit. Aborts on a disabled loop; on a quit loop
  // logs an ERROR line and returns at once.
  virtual void Run() = 0;
  // Returns a quit loop to the running state so that Run may be called again.
  virtual void Reset() = 0;
  // Asks Run to return once the immediate work is done.
  virtual void Quit() = 0;
  // Final stop: drops all work (at once, or when a running Run returns) and refuses new work.
  virtual void Disable() = 0;
  // Drops all queued work and watched handles and cancels a pending Quit.
  virtual void ClearPendingWork() = 0;
};

// Builds a loop with its wake pipe registered as handle 1. Null when the pipe cannot be opened.
// `tracer` (may be null) receives one span per task. `option` is accepted for callers that pass it
// and has no effect.
std::unique_ptr<MessageLoop> CreateMessageLoop(Tracer* tracer, bool option = false);

// A self-pipe that wakes a select() wait. Both ends are non-blocking and close-on-exec.
class WakeupPipe {
 public:
  WakeupPipe() = default;
  ~WakeupPipe();
  WakeupPipe(const WakeupPipe&) = delete;
  WakeupPipe& operator=(const WakeupPipe&) = delete;

  // Creates the pipe; on failure prints "pipe" and the error text to standard error, returns false.
  bool Open();
  int ReadFd() const { return read_fd_; }
  // Writes one byte. A full pipe is already readable, so EAGAIN is ignored; other errors abort.
  void Signal();
  // Reads up to 256 pending bytes.
  void Drain();

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;
};

}  // namespace ombrel

#endif  // CLIENT_BASE_MESSAGE_LOOP_H_
