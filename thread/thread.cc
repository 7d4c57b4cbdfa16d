#include "thread/thread.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "absl/base/internal/raw_logging.h"
#include "absl/synchronization/mutex.h"
#include "base/examine_stack.h"
#include "base/logging.h"
#include "base/signal_handler.h"
#include "base/strerror.h"
#include "base/vlog_is_on.h"
#include "thread/live_thread.h"
#include "util/functional/to_callback.h"

DEFINE_V1_int32(default_thread_stack_size, 0,
                "Set the size of the stack for any thread that doesn't explictly specify a stack "
                "size using SetStackSize()");
DEFINE_V1_int32(default_thread_stack_guard, 0,
                "Bytes to use for the stack guard.  If you suspect stack overflow, you may catch "
                "the problem earlier by setting a large value, such as 1048576.  Defaults to zero, "
                "which uses 1MByte in 64-bit binaries and 16kBytes in 32-bit binaries.");

namespace thread {

bool IsValidThreadNamePrefix(const std::string& prefix) {
  for (size_t i = 0; i < prefix.size(); ++i) {
    const char c = prefix[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (!(letter || c == '-' || c == '_' || (digit && i > 0))) return false;
  }
  return true;
}

}  // namespace thread

namespace {

constexpr size_t kDefaultStackSize = 0x1e8000;
constexpr size_t kMinStackSize = 8192;

size_t PageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

size_t RoundUpToPage(size_t bytes) {
  const size_t page = PageSize();
  return (bytes + page - 1) / page * page;
}

void CheckPrefixForConstructor(const std::string& prefix) {
  if (!thread::IsValidThreadNamePrefix(prefix)) {
    ABSL_RAW_LOG(ERROR,
                 "Thread name prefix \"%s\" contains a disallowed character: names may contain "
                 "only A-Z, a-z, 0-9, - and _ and may not start with a digit.",
                 prefix.c_str());
  }
}

void InitSemaphore(thread::internal::OsSemaphore* sem) {
  const int error = thread::internal::OsSemaphoreInit(sem);
  CHECK(0 == error) << error;
}

}  // namespace

namespace thread::internal {

size_t EffectiveStackSize(int64_t option) {
  const size_t requested = option == 0 ? kDefaultStackSize : static_cast<size_t>(option);
  return RoundUpToPage(requested > kMinStackSize ? requested : kMinStackSize);
}

size_t EffectiveGuardSize(int64_t option) {
  if (option != 0) return RoundUpToPage(static_cast<size_t>(option));
  const size_t page = PageSize();
  return (0xfffff + page) / page * page;
}

}  // namespace thread::internal

Thread::Thread() { InitSemaphore(&tid_set_sem_); }

Thread::Thread(const ThreadOptions& options, const std::string& name_prefix)
    : name_prefix_(name_prefix), options_(options) {
  InitSemaphore(&tid_set_sem_);
  CheckPrefixForConstructor(name_prefix);
}

Thread::~Thread() {
  if (joinable_) {
    ABSL_RAW_LOG(ERROR,
                 "Joinable thread was not joined.  This will likely leak resources associated "
                 "with the thread.");
  }
  thread::internal::OsSemaphoreDestroy(&tid_set_sem_);
}

void Thread::SetNamePrefix(const std::string& name_prefix) {
  CHECK(!created_) << "Only call SetNamePrefix() *before* Start!";
  CHECK(thread::IsValidThreadNamePrefix(name_prefix))
      << "Thread name prefix \"" << name_prefix << "\" contains a disallowed character.";
  name_prefix_ = name_prefix;
}

void Thread::Start() {
  CHECK(!created_) << "Thread is not restartable! Do not call Start() more than once.";
  created_ = true;
  joinable_ = options_.joinable();
  thread::internal::StartWatchersOnce();

  pthread_attr_t attr;
  CHECK(pthread_attr_init(&attr) == 0);
  pthread_attr_setscope(&attr, PTHREAD_SCOPE_SYSTEM);
  const int detach = options_.joinable() ? PTHREAD_CREATE_JOINABLE : PTHREAD_CREATE_DETACHED;
  CHECK(pthread_attr_setdetachstate(&attr, detach) == 0);

  VLOG(2) << "Thread stack size: "
          << static_cast<long>(options_.stack_size() == 0 ? kDefaultStackSize
                                                          : options_.stack_size());
  const size_t stack_size = thread::internal::EffectiveStackSize(options_.stack_size());
  if (int err = pthread_attr_setstacksize(&attr, stack_size); err != 0) {
    ABSL_RAW_LOG(FATAL, "pthread_attr_setstacksize: (%s) required_stack = %zu, PTHREAD_STACK_MIN= %zu",
                 base::StrError(err).c_str(), stack_size, kMinStackSize);
  }
  if (int err = pthread_attr_setguardsize(
          &attr, thread::internal::EffectiveGuardSize(options_.stack_guard()));
      err != 0) {
    ABSL_RAW_LOG(FATAL, "pthread_attr_setguardsize: (%s)", base::StrError(err).c_str());
  }
  if (options_.priority() == ThreadOptions::kHighPriority) {
    struct sched_param param;
    param.sched_priority = sched_get_priority_max(SCHED_FIFO) - 1;
    pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attr, SCHED_FIFO);
    pthread_attr_setschedparam(&attr, &param);
  }
  creator_depth_ = base::GetStackFrames(creator_stack_, kMaxCreatorFrames, 0);

  int err = pthread_create(&handle_, &attr, &Thread::ThreadMain, this);
  // Without the right to real-time scheduling the thread runs at normal priority. That right is
  // missing for non-root users and also for root in a container without CAP_SYS_NICE, so the
  // fallback does not depend on the user.
  if (err == EPERM && options_.priority() == ThreadOptions::kHighPriority) {
    if (geteuid() != 0) {
      ABSL_RAW_LOG(INFO, "###### Warning: not running as root -- can't use high-priority threads");
    } else {
      ABSL_RAW_LOG(INFO, "###### Warning: not permitted to use high-priority threads");
    }
    pthread_attr_setinheritsched(&attr, PTHREAD_INHERIT_SCHED);
    pthread_attr_setschedpolicy(&attr, SCHED_OTHER);
    struct sched_param param;
    param.sched_priority = 0;
    pthread_attr_setschedparam(&attr, &param);
    err = pthread_create(&handle_, &attr, &Thread::ThreadMain, this);
  }
  thread::internal::OsSemaphorePost(&tid_set_sem_);
  if (err == EAGAIN) {
    LOG(FATAL) << "pthread_create failed due to being unable to allocate resources (e.g. memory, "
                  "tid) to construct the thread. This generally indicates that you are trying to "
                  "create too many threads; either by implementation error (leaking threads, "
                  "unbounded thread creation) or specification error (memory or address space "
                  "limits).";
  }
  if (err != 0) LOG(FATAL) << "pthread_create: " << base::StrError(err);
  if (pthread_attr_destroy(&attr) != 0) {
    ABSL_RAW_LOG(FATAL, "Check %s failed: %s", "pthread_attr_destroy(&attr) == 0",
                 "pthread_attr_destroy failed");
  }
}

void* Thread::ThreadMain(void* arg) {
  auto* self = static_cast<Thread*>(arg);
  pthread_cleanup_push(&thread::internal::ThreadExitCleanup, nullptr);
  thread::LiveThread* record = thread::internal::CreateLiveThread(self->name_prefix_);
  thread::internal::SetUpAlternateSignalStack(record);
  thread::internal::SetCreatorStack(record, self->creator_stack_, self->creator_depth_);
  thread::internal::OsSemaphoreWait(&self->tid_set_sem_);
  const std::string name = thread::LiveThreadName(record);
  // The kernel keeps at most 15 bytes of a name; the record keeps the whole one.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
  thread::internal::RegisterLiveThread(record);
  const int32_t nice_level = self->options_.nice_level();
  if (nice_level != 0) {
    errno = 0;
    if (setpriority(PRIO_PROCESS, 0, getpriority(PRIO_PROCESS, 0) + nice_level) == 0) {
      LOG(INFO) << "Changed the nice priority level by " << nice_level;
    } else {
      LOG(ERROR) << "Error : " << base::StrError(errno) << "\n"
                 << "Could not change the nice priority level by " << nice_level;
    }
  }
  self->Run();
  pthread_cleanup_pop(0);
  return nullptr;
}

void Thread::Join() {
  CHECK(options_.joinable());
  CHECK(created_) << "Thread was not started before attempting to join";
  const int result = pthread_join(handle_, nullptr);
  if (result == 0) {
    joinable_ = false;
    return;
  }
  CHECK(0 == result) << ": Error code returned was " << result << ". "
                     << (result == EDEADLK ? "(Maybe thread tries to join itself?) " : "")
                     << "See the pthread_join man page for error codes.";
}

ClosureThread::ClosureThread(const ThreadOptions& options, const std::string& name_prefix,
                             std::function<void()> body)
    : Thread(options, name_prefix), body_(ToPermanentCallback(std::move(body))) {}

ClosureThread::~ClosureThread() { delete body_; }

void ClosureThread::SetBody(Closure* body) {
  body->CheckIsRepeatable();
  delete body_;
  body_ = body;
}

void ClosureThread::Run() {
  if (body_ != nullptr) body_->Run();
}

std::string ProgramPath() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length <= 0) return "./";
  return std::string(path, static_cast<size_t>(length));
}

std::string ProgramShortName() {
  std::string name = ProgramPath();
  const size_t slash = name.rfind('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name = name.substr(0, dot);
  return name;
}
