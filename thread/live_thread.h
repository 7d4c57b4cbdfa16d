// The live-thread registry of the thread library, stack dumps of registered threads, and the two
// watcher threads.
//
// Every thread-library thread, the process's initial thread ("main") and the watcher threads have a
// record named "<prefix>/<tid>" from their start until their exit. A dump captures the stack of each
// registered thread: the caller's own directly, every other thread's by sending it the stack-dump
// signal (thread/platform_signals.h), which is handled only when the signal-handler settings allow the
// "stackdump" handler (off by default).
//
// The first `Thread::Start()` starts the exit-timeout watcher (ends a process whose exit() hangs) and
// the liveness watcher (ticks idle detection, runs the watchdog check every third second and, when
// asked, aborts when a registered thread has vanished).
//
// Thread-safety: the registry is guarded by one mutex; starting threads push their records on a
// lock-free pending stack; removal waits for walkers that visit a record without the lock.
#ifndef THREAD_LIVE_THREAD_H_
#define THREAD_LIVE_THREAD_H_

#include <pthread.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "base/commandlineflags.h"

DECLARE_V1_int32(exit_timeout_seconds);
DECLARE_V1_bool(watch_pthread_manager);
DECLARE_V1_bool(watch_thread_liveness);
DECLARE_V1_bool(actually_watch_thread_liveness);
DECLARE_V1_bool(use_thread_subcontainers);

namespace thread {

struct LiveThread;

// A stack captured from one thread.
struct ThreadStack {
  static constexpr int kMaxFrames = 32;
  int depth = 0;
  void* frames[kMaxFrames];
  // The program counter interrupted by the signal, or null.
  void* pc = nullptr;
  char status[1000] = "";
  char fiber_name[64] = "";
};

struct DumpAllThreadsOptions {
  // Which records to visit; null visits all.
  bool (*filter)(void* arg, const LiveThread* thread) = nullptr;
  void* filter_arg = nullptr;
  // Receives each visited record and its stack (null when it could not be fetched).
  void (*printer)(void* arg, const LiveThread* thread, const ThreadStack* stack) = nullptr;
  void* printer_arg = nullptr;
  void (*raw_consumer)(void* arg, const LiveThread* thread, const ThreadStack* stack) = nullptr;
  void* raw_consumer_arg = nullptr;
  int64_t timeout_ms = 10000;
  // Only try locks (for failure paths).
  bool try_only = false;
};

// The calling thread's record, or null.
LiveThread* CurrentLiveThread();
std::string LiveThreadName(const LiveThread* thread);
pid_t LiveThreadTid(const LiveThread* thread);
pthread_t LiveThreadHandle(const LiveThread* thread);
int LiveThreadCreatorDepth(const LiveThread* thread);

// Creates and registers a record named `prefix` for the calling thread when it has none.
void EnsureLiveThreadRegistered(const char* prefix);

// Number of visited threads whose stack could not be fetched, or -1 when, trying only, the registry
// was busy. `ucontext` (may be null) is the signal context of the calling thread.
int DumpAllThreads(const DumpAllThreadsOptions& options, void* ucontext);

// Receives the text of a dump piece by piece. Implementations must not take the registry lock.
class ThreadStackWriter {
 public:
  virtual ~ThreadStackWriter() = default;
  virtual void Write(const char* text, size_t length) = 0;
};

// Sends every piece as one WARNING log line.
class LogWarningThreadStackWriter : public ThreadStackWriter {
 public:
  void Write(const char* text, size_t length) override;
};

// Writes every thread's stack as WARNING lines, when no other dump runs (tried, never waited for).
// Only tries locks and waits at most 10 ms for each thread, so it may be called from failure paths.
void LogDumpAllThreads();

// The process-wide slot that holds the routine dumping all threads into the log. It is filled by the
// first `Thread::Start()` when the stack-dump signal handler was installed, and stays empty (null)
// otherwise, since without the handler no other thread's stack can be fetched. Safe from any thread.
using LogDumpAllThreadsHook = void (*)();
LogDumpAllThreadsHook GetLogDumpAllThreadsHook();

namespace internal {
LiveThread* CreateLiveThread(const std::string& prefix);
void RegisterLiveThread(LiveThread* thread);
void SetUpAlternateSignalStack(LiveThread* thread);
void SetCreatorStack(LiveThread* thread, void* const* frames, int depth);
// Clean-up of a thread-library thread that ends other than by returning from Run().
void ThreadExitCleanup(void*);
// Prepares the stack dumper and starts the watchers the flags ask for; once per process.
void StartWatchersOnce();
size_t EffectiveStackSize(int64_t option);
size_t EffectiveGuardSize(int64_t option);
}  // namespace internal

}  // namespace thread

#endif  // THREAD_LIVE_THREAD_H_
