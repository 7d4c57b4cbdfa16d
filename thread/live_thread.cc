#include "thread/live_thread.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "absl/base/internal/raw_logging.h"
#include "absl/base/internal/spinlock.h"
#include "absl/base/internal/sysinfo.h"
#include "absl/base/internal/thread_identity.h"
#include "absl/flags/flag.h"
#include "absl/synchronization/internal/per_thread_sem.h"
#include "absl/synchronization/mutex.h"
#include "base/examine_stack.h"
#include "base/logging.h"
#include "base/per_thread.h"
#include "base/run_once.h"
#include "base/signal_handler.h"
#include "base/strerror.h"
#include "base/thread_context.h"
#include "base/zarnokinit.h"
#include "thread/os_semaphore.h"
#include "thread/platform_signals.h"
#include "thread/thread.h"
#include "thread/watchdog.h"

DEFINE_V1_int32(exit_timeout_seconds, base::Int32FromEnv("ZARNOK_EXIT_TIMEOUT_SECONDS", 30),
                "kill process if exit() takes more than this many seconds");
DEFINE_V1_bool(watch_pthread_manager, true, "Run exit() deadlock watcher thread");
DEFINE_V1_bool(watch_thread_liveness, true,
               "Run the thread liveness watcher and the watchdogs. The dead-thread check itself is "
               "off by default; see --actually_watch_thread_liveness.");
DEFINE_V1_bool(actually_watch_thread_liveness, false,
               "Temporary escape hatch: turns on the dead-thread check of the liveness watcher. "
               "Has no effect when --watch_thread_liveness is false.");
DEFINE_V1_bool(use_thread_subcontainers, false,
               "Enable CPU subcontainers. Each threadpool will create a CPU subcontainer, so that "
               "threadspools have roughly the same CPU shares, regardless of the number of threads "
               "in each. For more details, see thread/subcontainer.");

namespace util::internal {
void LinkImageInfo();
}  // namespace util::internal

namespace thread {

struct LiveThread {
  LiveThread* next = nullptr;
  LiveThread* prev = nullptr;
  pthread_t handle{};
  absl::base_internal::ThreadIdentity* identity = nullptr;
  pid_t thread_id = 0;
  int creator_depth = 0;
  std::string name_prefix;
  std::string name;
  void* alt_signal_stack_addr = nullptr;
  size_t alt_signal_stack_size = 0;
  LiveThread* pending_next = nullptr;
  int64_t generation = 0;
  int64_t users = 0;
  void* creator_stack[32];
};

namespace {

// ---- Registry ----------------------------------------------------------------------------------

ABSL_CONST_INIT absl::Mutex registry_mu(absl::kConstInit);
LiveThread registry_head;  // sentinel of the circular list
bool registry_initialised ABSL_GUARDED_BY(registry_mu) = false;
int64_t registry_generation ABSL_GUARDED_BY(registry_mu) = 0;
std::atomic<LiveThread*> pending_stack{nullptr};

base::PerThread::Key live_thread_holder{0};

void RemoveLiveThread(void* record);

void** HolderSlot(bool create) {
  base::PerThread::AllocateInternal(&live_thread_holder, &RemoveLiveThread);
  return base::PerThread::Slot(live_thread_holder, create);
}

// Appends every pending record to the list (in start order) with a fresh generation.
void MergePending() ABSL_EXCLUSIVE_LOCKS_REQUIRED(registry_mu) {
  if (!registry_initialised) {
    registry_head.next = registry_head.prev = &registry_head;
    registry_initialised = true;
  }
  ++registry_generation;
  LiveThread* reversed = pending_stack.exchange(nullptr, std::memory_order_acq_rel);
  LiveThread* ordered = nullptr;
  while (reversed != nullptr) {
    LiveThread* next = reversed->pending_next;
    reversed->pending_next = ordered;
    ordered = reversed;
    reversed = next;
  }
  for (LiveThread* t = ordered; t != nullptr; t = t->pending_next) {
    t->generation = registry_generation;
    t->prev = registry_head.prev;
    t->next = &registry_head;
    registry_head.prev->next = t;
    registry_head.prev = t;
  }
}

// Visits every record registered before the walk began. With `keep_lock` the registry lock stays
// held (try-only walks); otherwise it is released around each visit.
template <typename Visitor>
void WalkLocked(bool keep_lock, Visitor&& visit) ABSL_EXCLUSIVE_LOCKS_REQUIRED(registry_mu) {
  MergePending();
  const int64_t walk_generation = registry_generation;
  for (LiveThread* t = registry_head.next; t != &registry_head;) {
    if (t->generation > walk_generation) {
      t = t->next;
      continue;
    }
    if (keep_lock) {
      visit(t);
    } else {
      ++t->users;
      registry_mu.Unlock();
      visit(t);
      registry_mu.Lock();
      --t->users;
    }
    t = t->next;
  }
}

template <typename Visitor>
void Walk(Visitor&& visit) {
  absl::MutexLock lock(&registry_mu);
  WalkLocked(false, visit);
}

void RemoveLiveThread(void* record) {
  auto* t = static_cast<LiveThread*>(record);
  {
    absl::MutexLock lock(&registry_mu);
    MergePending();
    t->generation = INT64_MAX;
    auto unused = [t]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(registry_mu) { return t->users == 0; };
    registry_mu.Await(absl::Condition(&unused));
    if (t->next != nullptr) {
      t->prev->next = t->next;
      t->next->prev = t->prev;
    }
  }
  if (t->alt_signal_stack_addr != nullptr) {
    stack_t disable{};
    disable.ss_flags = SS_DISABLE;
    if (sigaltstack(&disable, nullptr) != 0) {
      ABSL_RAW_LOG(ERROR,
                   "Disabling alternate signal stack failed: %s.  We may be executing on it; "
                   "leaking it.",
                   base::StrError(errno).c_str());
    } else {
      CHECK(munmap(t->alt_signal_stack_addr, t->alt_signal_stack_size) != -1)
          << base::StrError(errno);
    }
  }
  delete t;
}

LiveThread* NewRecord(const std::string& prefix) {
  auto* t = new LiveThread;
  t->handle = pthread_self();
  t->identity = absl::base_internal::CurrentThreadIdentityIfPresent();
  t->thread_id = static_cast<pid_t>(syscall(SYS_gettid));
  t->name_prefix = prefix;
  t->name = (prefix.empty() ? std::string("unnamed") : prefix) + "/" +
            std::to_string(static_cast<long long>(t->thread_id));
  return t;
}

void Register(LiveThread* t) {
  void** slot = HolderSlot(true);
  CHECK(static_cast<LiveThread*>(nullptr) == static_cast<LiveThread*>(*slot));
  *slot = t;
  LiveThread* head = pending_stack.load(std::memory_order_relaxed);
  do {
    t->pending_next = head;
  } while (!pending_stack.compare_exchange_weak(head, t, std::memory_order_release,
                                                std::memory_order_relaxed));
}

[[maybe_unused]] const bool main_registered = [] {
  util::internal::LinkImageInfo();
  Register(NewRecord("main"));
  return true;
}();

// ---- Stack requests ----------------------------------------------------------------------------

struct StackRequester {
  absl::Mutex mu;
  absl::base_internal::SpinLock spin{absl::base_internal::SCHEDULE_KERNEL_ONLY};
  ThreadStack* target_stack = nullptr;
  const LiveThread* target = nullptr;
  bool done = false;
  bool installed = false;
  internal::OsSemaphore sem;
};

StackRequester* requester = nullptr;
base::OnceWord requester_once{0};

void CaptureStack(ThreadStack* stack, void* ucontext, int skip) {
  stack->depth = base::GetStackFrames(stack->frames, ThreadStack::kMaxFrames, skip);
  stack->pc = nullptr;
  if (ucontext != nullptr) {
    stack->pc = reinterpret_cast<void*>(
        static_cast<ucontext_t*>(ucontext)->uc_mcontext.gregs[REG_RIP]);
  }
  const char* label = base::ThreadContext::CurrentContextLabel();
  std::snprintf(stack->status, sizeof(stack->status), "%s", label == nullptr ? "" : label);
  stack->fiber_name[0] = '\0';
}

void StackDumpHandler(int, siginfo_t*, void* ucontext) {
  const int saved_errno = errno;
  void** slot = live_thread_holder.load(std::memory_order_acquire) == 0
                    ? nullptr
                    : base::PerThread::Slot(live_thread_holder, false);
  const LiveThread* self = slot == nullptr ? nullptr : static_cast<LiveThread*>(*slot);
  absl::base_internal::SpinLockHolder holder(&requester->spin);
  if (self != nullptr && requester->target == self && requester->target_stack != nullptr) {
    // Leaves out the capture, this handler and the signal trampoline.
    CaptureStack(requester->target_stack, ucontext, 2);
    requester->done = true;
    internal::OsSemaphorePost(&requester->sem);
  }
  errno = saved_errno;
}

void SetUpRequester() {
  requester = new StackRequester;
  internal::OsSemaphoreInit(&requester->sem);
  const int signo = StackDumpSignal();
  if (!base::ShouldInstallDefaultSignalHandler("stackdump", signo)) return;
  struct sigaction action {};
  action.sa_sigaction = &StackDumpHandler;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  if (base::UseAlternateStackForSignal(signo)) action.sa_flags |= SA_ONSTACK;
  sigfillset(&action.sa_mask);
  for (int sig : {SIGILL, SIGTRAP, SIGABRT, SIGFPE, SIGBUS, SIGSEGV, SIGTERM, SIGPROF}) {
    sigdelset(&action.sa_mask, sig);
  }
  sigaction(signo, &action, nullptr);
  requester->installed = true;
}

bool ThreadExists(const LiveThread* t) {
  return syscall(SYS_tgkill, getpid(), t->thread_id, 0) == 0;
}

// Requires the requester's mutex.
bool FetchStack(const LiveThread* t, ThreadStack* stack, int64_t timeout_ms) {
  if (!requester->installed) return false;
  {
    absl::base_internal::SpinLockHolder holder(&requester->spin);
    requester->target_stack = stack;
    requester->target = t;
    requester->done = false;
  }
  if (syscall(SYS_tgkill, getpid(), t->thread_id, StackDumpSignal()) != 0) {
    absl::base_internal::SpinLockHolder holder(&requester->spin);
    requester->target = nullptr;
    requester->target_stack = nullptr;
    return false;
  }
  while (ThreadExists(t)) {
    {
      absl::base_internal::SpinLockHolder holder(&requester->spin);
      if (requester->done) break;
    }
    if (!internal::OsSemaphoreTimedWait(&requester->sem, timeout_ms)) break;
  }
  absl::base_internal::SpinLockHolder holder(&requester->spin);
  requester->target = nullptr;
  requester->target_stack = nullptr;
  return requester->done;
}

// ---- Log dump ----------------------------------------------------------------------------------

void WriteTo(ThreadStackWriter* writer, const std::string& text) {
  writer->Write(text.data(), text.size());
}

// Adapts a stack writer to the base library's line writers.
void WriteLineTo(const char* text, void* writer) {
  static_cast<ThreadStackWriter*>(writer)->Write(text, std::strlen(text));
}

// The program counter and frames without symbols, wrapped before 80 columns.
void WriteRawStack(ThreadStackWriter* writer, const ThreadStack& stack) {
  char word[32];
  std::string row = "  PC: ";
  if (stack.pc != nullptr) {
    std::snprintf(word, sizeof(word), "%p", stack.pc);
    row += word;
  } else {
    row += "     ";
  }
  for (int i = 0; i < stack.depth; ++i) {
    std::snprintf(word, sizeof(word), " %p", stack.frames[i]);
    if (row.size() + std::strlen(word) >= 80) {
      WriteTo(writer, row + "\n");
      row = "     ";
    }
    row += word;
  }
  WriteTo(writer, row + "\n");
}

// Printer of a dump; `arg` is the ThreadStackWriter.
void LogPrinter(void* arg, const LiveThread* t, const ThreadStack* stack) {
  auto* writer = static_cast<ThreadStackWriter*>(arg);
  char line[256];
  std::snprintf(line, sizeof(line), "--- Thread %lx (name: %s) stack: ---\n",
                static_cast<unsigned long>(t->handle), t->name.c_str());
  WriteTo(writer, line);
  if (stack != nullptr && stack->fiber_name[0] != '\0') {
    WriteTo(writer, std::string("fiber_name: ") + stack->fiber_name + "\n");
  }
  if (stack == nullptr) {
    WriteTo(writer, "status: could not fetch stack trace\n");
  } else if (stack->status[0] != '\0') {
    WriteTo(writer, std::string("status: ") + stack->status + "\n");
  }
  if (stack != nullptr) {
    if (absl::GetFlag(FLAGS_symbolize_stacktrace)) {
      base::DumpPCAndStackTrace(stack->pc, stack->frames, stack->depth, &WriteLineTo, writer);
    } else {
      WriteRawStack(writer, *stack);
    }
  }
  if (t->creator_depth > 0) {
    std::string row = "      creator:";
    for (int i = 0; i < t->creator_depth; ++i) {
      std::snprintf(line, sizeof(line), " %p", t->creator_stack[i]);
      row += line;
    }
    WriteTo(writer, row + "\n");
  }
}

std::atomic<LogDumpAllThreadsHook> log_dump_hook{nullptr};

ABSL_CONST_INIT absl::Mutex log_dump_mu(absl::kConstInit);

// ---- Watchers ----------------------------------------------------------------------------------

void StartAuxiliaryThread(void* (*body)(void*)) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int err = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  CHECK(err == 0) << ": pthread_attr_setdetachstate " << base::StrError(err);
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  err = pthread_attr_setstacksize(&attr, (28 * 1024 + page - 1) / page * page);
  CHECK(err == 0) << ": pthread_attr_setstacksize " << base::StrError(err);
  pthread_t handle;
  err = pthread_create(&handle, &attr, body, nullptr);
  CHECK(err == 0) << ": can't start helper thread: " << base::StrError(err);
  pthread_attr_destroy(&attr);
}

void* ExitKiller(void*) {
  sleep(static_cast<unsigned>(FLAGS_exit_timeout_seconds + 20));
  _exit(2);
}

// Posted when exit() begins, so the exit-timeout watcher starts its count at once; other ways of
// dying are noticed by its poll within a second.
internal::OsSemaphore exit_started;

void* ExitTimeoutWatcher(void*) {
  EnsureLiveThreadRegistered("ExitTimeoutWatcher");
  while (!base::ProcessIsDying()) internal::OsSemaphoreTimedWait(&exit_started, 1000);
  pthread_t killer;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (pthread_create(&killer, &attr, &ExitKiller, nullptr) != 0) _exit(2);
  sleep(static_cast<unsigned>(FLAGS_exit_timeout_seconds));
  static const char kAbort[] = "exit() hanging: killing process with SIGABRT\n";
  [[maybe_unused]] ssize_t ignored = write(2, kAbort, sizeof(kAbort) - 1);
  kill(getpid(), SIGABRT);
  sleep(15);
  static const char kExit[] = "exit() hanging: exiting process with _exit()\n";
  ignored = write(2, kExit, sizeof(kExit) - 1);
  _exit(2);
}

int64_t MonotonicMillis() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

// Waits one second of real time. A test's watchdog clock wakes the wait each time it moves, to run
// the check that the move made due, as real time would have by then.
void SleepOneSecondWatchingTheWatchdogClock() {
  const int64_t end = MonotonicMillis() + 1000;
  for (int64_t left = 1000; left > 0; left = end - MonotonicMillis()) {
    if (!internal::AwaitWatchDogClockAdvance(left)) return;
    CheckAllWatchdogsIfDue();
  }
}

void* LivenessWatcher(void*) {
  EnsureLiveThreadRegistered("ThreadLivenessWatcher");
  for (int64_t second = 0;; ++second) {
    Walk([](LiveThread* t) {
      if (t->identity != nullptr) absl::synchronization_internal::PerThreadSem::Tick(t->identity);
    });
    if (FLAGS_actually_watch_thread_liveness && second % 30 == 0) {
      pthread_t dead_handle{};
      pid_t dead_tid = 0;
      Walk([&](LiveThread* t) {
        if (dead_tid == 0 && !ThreadExists(t)) {
          dead_handle = t->handle;
          dead_tid = t->thread_id;
        }
      });
      if (dead_tid != 0) {
        char message[100];
        std::snprintf(message, sizeof(message), "Thread pthread_t=0x%lx gettid=%lu is dead\n",
                      static_cast<unsigned long>(dead_handle), static_cast<unsigned long>(dead_tid));
        [[maybe_unused]] ssize_t ignored = write(2, message, std::strlen(message));
        usleep(2500000);
        abort();
      }
    }
    if (second % kWatchDogCheckPeriodSeconds == 0) CheckAllWatchdogs();
    SleepOneSecondWatchingTheWatchdogClock();
  }
}

void MarkDying() {
  base::SignalThatProcessIsDying();
  internal::OsSemaphorePost(&exit_started);
}

void StartWatchers() {
  base::RunOnce(&requester_once, &SetUpRequester);
  if (requester->installed) log_dump_hook.store(&LogDumpAllThreads, std::memory_order_release);
  if (FLAGS_watch_pthread_manager) {
    CHECK(internal::OsSemaphoreInit(&exit_started) == 0);
    atexit(&MarkDying);
    StartAuxiliaryThread(&ExitTimeoutWatcher);
  }
  if (FLAGS_watch_thread_liveness) StartAuxiliaryThread(&LivenessWatcher);
}

base::OnceWord watchers_once{0};

}  // namespace

// Declared for the module-initialiser registry, which has no runner in this program.
REGISTER_MODULE_INITIALIZER(malloc_memory_release_thread, {
  static ClosureThread releaser(ThreadOptions(), "MemoryReleaser", [] {});
  releaser.Start();
})

LiveThread* CurrentLiveThread() {
  if (live_thread_holder.load(std::memory_order_acquire) == 0) return nullptr;
  void** slot = base::PerThread::Slot(live_thread_holder, false);
  return slot == nullptr ? nullptr : static_cast<LiveThread*>(*slot);
}

std::string LiveThreadName(const LiveThread* thread) { return thread->name; }
pid_t LiveThreadTid(const LiveThread* thread) { return thread->thread_id; }
pthread_t LiveThreadHandle(const LiveThread* thread) { return thread->handle; }
int LiveThreadCreatorDepth(const LiveThread* thread) { return thread->creator_depth; }

void EnsureLiveThreadRegistered(const char* prefix) {
  if (CurrentLiveThread() == nullptr) Register(NewRecord(prefix));
}

int DumpAllThreads(const DumpAllThreadsOptions& options, void* ucontext) {
  base::RunOnce(&requester_once, &SetUpRequester);
  const LiveThread* self = CurrentLiveThread();
  int failures = 0;
  auto visit = [&](LiveThread* t) {
    if (options.filter != nullptr && !options.filter(options.filter_arg, t)) return;
    if (options.printer == nullptr && options.raw_consumer == nullptr) return;
    ThreadStack stack;
    bool fetched;
    if (t == self) {
      CaptureStack(&stack, ucontext, 2);
      fetched = true;
    } else if (options.try_only) {
      fetched = requester->mu.TryLock();
      if (fetched) {
        fetched = FetchStack(t, &stack, options.timeout_ms);
        requester->mu.Unlock();
      }
    } else {
      absl::MutexLock lock(&requester->mu);
      fetched = FetchStack(t, &stack, options.timeout_ms);
    }
    if (!fetched) ++failures;
    if (options.printer != nullptr) options.printer(options.printer_arg, t, fetched ? &stack : nullptr);
    if (options.raw_consumer != nullptr) {
      options.raw_consumer(options.raw_consumer_arg, t, fetched ? &stack : nullptr);
    }
  };
  if (options.try_only) {
    if (!registry_mu.TryLock()) return -1;
    WalkLocked(true, visit);
    registry_mu.Unlock();
  } else {
    Walk(visit);
  }
  return failures;
}

void LogWarningThreadStackWriter::Write(const char* text, size_t length) {
  LOG(WARNING) << std::string_view(text, length);
}

void LogDumpAllThreads() {
  if (!log_dump_mu.TryLock()) return;
  LogWarningThreadStackWriter writer;
  DumpAllThreadsOptions options;
  options.printer = &LogPrinter;
  options.printer_arg = &writer;
  options.timeout_ms = 10;
  options.try_only = true;
  const int failures = DumpAllThreads(options, nullptr);
  if (failures > 0) {
    WriteTo(&writer, "---- no stack trace for " + std::to_string(failures) + " threads ----\n");
  }
  if (!absl::GetFlag(FLAGS_skip_address_map)) base::DumpAddressMap(&WriteLineTo, &writer);
  log_dump_mu.Unlock();
}

LogDumpAllThreadsHook GetLogDumpAllThreadsHook() {
  return log_dump_hook.load(std::memory_order_acquire);
}

namespace internal {

LiveThread* CreateLiveThread(const std::string& prefix) { return NewRecord(prefix); }

void RegisterLiveThread(LiveThread* thread) { Register(thread); }

void SetUpAlternateSignalStack(LiveThread* thread) {
  if (!base::UseAlternateSignalStacks()) return;
  const size_t size = base::AlternateSignalStackSize();
  void* addr = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (addr == MAP_FAILED) {
    ABSL_RAW_LOG(FATAL, "mmap for alternate signal stack: %s", base::StrError(errno).c_str());
  }
  stack_t stack{};
  stack.ss_sp = addr;
  stack.ss_size = size;
  if (sigaltstack(&stack, nullptr) != 0) {
    ABSL_RAW_LOG(FATAL, "sigaltstack: %s", base::StrError(errno).c_str());
  }
  thread->alt_signal_stack_addr = addr;
  thread->alt_signal_stack_size = size;
}

void SetCreatorStack(LiveThread* thread, void* const* frames, int depth) {
  thread->creator_depth = depth < 0 ? 0 : (depth > 32 ? 32 : depth);
  for (int i = 0; i < thread->creator_depth; ++i) thread->creator_stack[i] = frames[i];
}

void ThreadExitCleanup(void*) {
  base::DumpStackTrace(0, &base::DebugWriteToStderr, nullptr);
  std::string trace;
  base::DumpStackTrace(0, &base::DebugWriteToString, &trace);
  LOG(ERROR) << trace;
  LOG(ERROR) << "";
  LOG(ERROR) << "";
}

void StartWatchersOnce() { base::RunOnce(&watchers_once, &StartWatchers); }

}  // namespace internal
}  // namespace thread
