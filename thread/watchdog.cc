#include "thread/watchdog.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>
#include <cstdio>
#include <vector>

#include "absl/base/internal/cycleclock.h"
#include "absl/base/internal/raw_logging.h"
#include "absl/synchronization/mutex.h"
#include "base/examine_stack.h"
#include "base/logging.h"
#include "thread/live_thread.h"
#include "thread/os_semaphore.h"

namespace {

ABSL_CONST_INIT absl::Mutex registry_mu(absl::kConstInit);
std::vector<WatchDog*>* dogs ABSL_GUARDED_BY(registry_mu) = nullptr;
std::atomic<int64_t> last_check{0};
int32_t next_serial ABSL_GUARDED_BY(registry_mu) = 0;

class CycleWatchDogClock final : public WatchDogClock {
 public:
  int64_t Now() const override { return absl::base_internal::CycleClock::Now(); }
  double Frequency() const override { return absl::base_internal::CycleClock::Frequency(); }
};

constinit const CycleWatchDogClock cycle_clock;
std::atomic<const WatchDogClock*> watchdog_clock{&cycle_clock};

int64_t Now() { return watchdog_clock.load(std::memory_order_acquire)->Now(); }
double Frequency() { return watchdog_clock.load(std::memory_order_acquire)->Frequency(); }
pid_t GetTid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// Counts the moves of a manual clock that the liveness watcher has not yet woken for.
thread::internal::OsSemaphore* ClockAdvances() {
  static thread::internal::OsSemaphore* const advances = [] {
    auto* sem = new thread::internal::OsSemaphore;
    CHECK(thread::internal::OsSemaphoreInit(sem) == 0);
    return sem;
  }();
  return advances;
}

struct Collected {
  WatchDog* dog;
  int32_t index;
  int32_t serial;
  std::shared_ptr<Callback1<WatchDog*>> callback;
};

struct FindTid {
  pid_t tid;
  bool found = false;
};

void DumpWatchedThread(pid_t tid) {
  ABSL_RAW_LOG(ERROR, "Stack trace of thread %d:", tid);
  FindTid find{tid};
  thread::DumpAllThreadsOptions options;
  options.filter = [](void* arg, const thread::LiveThread* t) {
    auto* f = static_cast<FindTid*>(arg);
    if (thread::LiveThreadTid(t) != f->tid) return false;
    f->found = true;
    return true;
  };
  options.filter_arg = &find;
  options.printer = [](void*, const thread::LiveThread*, const thread::ThreadStack* stack) {
    if (stack != nullptr) {
      base::DumpPCAndStackTrace(stack->pc, stack->frames, stack->depth, &base::DebugWriteToStderr,
                                nullptr);
    }
  };
  options.timeout_ms = 10000;
  const int failures = thread::DumpAllThreads(options, nullptr);
  if (find.found) {
    ABSL_RAW_LOG(ERROR, "Stack dump of thread %d done.", tid);
  } else {
    ABSL_RAW_LOG(ERROR, "Thread %d not found.", tid);
  }
  if (failures > 0) base::DebugWriteToStderr("Unable to extract user stack.\n", nullptr);
  base::DebugWriteToStderr("Kernel stack unavailable.\n", nullptr);
}

}  // namespace

class WatchDogRegistryAccess {
 public:
  [[noreturn]] static void Report(WatchDog* dog, int64_t now) {
    const double frequency = Frequency();
    const int64_t last = dog->last_alive_.load(std::memory_order_relaxed);
    const int seconds_ago = static_cast<int>((now - last) / frequency);
    const time_t wall_last = time(nullptr) - seconds_ago;
    struct tm tm_last;
    localtime_r(&wall_last, &tm_last);
    char text[400];
    const int n = std::snprintf(text, sizeof(text), "Watchdog: %s (pthread id: %x, tid: %u) expired; ",
                                dog->name_.c_str(), static_cast<unsigned>(dog->handle_.load()),
                                static_cast<unsigned>(dog->tid()));
    if (n >= 0 && n < static_cast<int>(sizeof(text))) {
      std::snprintf(text + n, sizeof(text) - static_cast<size_t>(n),
                    "Thread id %d last called Alive() %ds ago (%02d:%02d:%02d) timeout is %d\n",
                    dog->tid(), seconds_ago, tm_last.tm_hour, tm_last.tm_min, tm_last.tm_sec,
                    static_cast<int>(dog->timeout_ / frequency));
    }
    ABSL_RAW_LOG(ERROR, "%s", text);
    DumpWatchedThread(dog->tid());
    LOG(FATAL) << text;
    __builtin_unreachable();
  }
};

WatchDog::WatchDog(std::string name, int timeout_sec)
    : tid_(GetTid()),
      handle_(pthread_self()),
      name_(std::move(name)),
      timeout_(static_cast<int64_t>(timeout_sec * Frequency())) {
  CHECK(timeout_sec >= 1);
  last_alive_.store(Now(), std::memory_order_relaxed);
  absl::MutexLock lock(&registry_mu);
  if (dogs == nullptr) {
    dogs = new std::vector<WatchDog*>;
    last_check.store(Now(), std::memory_order_relaxed);
  }
  index_ = static_cast<int32_t>(dogs->size());
  dogs->push_back(this);
  serial_ = next_serial++;
}

WatchDog::~WatchDog() {
  absl::MutexLock lock(&registry_mu);
  const pid_t self = GetTid();
  auto done = [this, self]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(registry_mu) {
    return handling_tid_ == 0 || handling_tid_ == self;
  };
  registry_mu.Await(absl::Condition(&done));
  CHECK((*dogs)[index_] == this) << "Watchdog " << static_cast<const void*>(this) << " not found";
  WatchDog* last = dogs->back();
  (*dogs)[index_] = last;
  last->index_ = index_;
  dogs->pop_back();
}

void WatchDog::Alive() {
  if (!bound_.exchange(true, std::memory_order_relaxed)) {
    tid_.store(GetTid(), std::memory_order_relaxed);
    handle_.store(pthread_self(), std::memory_order_relaxed);
  }
  const int64_t stamp = last_check.load(std::memory_order_relaxed);
  last_alive_.store(stamp != 0 ? stamp : Now(), std::memory_order_relaxed);
  idle_.store(false, std::memory_order_relaxed);
}

void WatchDog::SetIdle() { idle_.store(true, std::memory_order_relaxed); }

void WatchDog::SetCallback(Callback1<WatchDog*>* callback) {
  CHECK(callback == NULL || callback->IsRepeatable()) << "callback should be NULL or repeatable";
  absl::MutexLock lock(&registry_mu);
  callback_.reset(callback);
}

void SetWatchDogClock(const WatchDogClock* clock) {
  absl::MutexLock lock(&registry_mu);
  CHECK(dogs == nullptr || dogs->empty()) << "watchdog clock replaced while a watchdog exists";
  watchdog_clock.store(clock != nullptr ? clock : &cycle_clock, std::memory_order_release);
  if (dogs != nullptr) last_check.store(Now(), std::memory_order_relaxed);
}

void WatchDogClockAdvanced() { thread::internal::OsSemaphorePost(ClockAdvances()); }

bool thread::internal::AwaitWatchDogClockAdvance(int64_t timeout_ms) {
  return OsSemaphoreTimedWait(ClockAdvances(), timeout_ms);
}

void CheckAllWatchdogsIfDue() {
  {
    absl::MutexLock lock(&registry_mu);
    if (dogs == nullptr) return;
    const int64_t since = Now() - last_check.load(std::memory_order_relaxed);
    if (since < static_cast<int64_t>(kWatchDogCheckPeriodSeconds * Frequency())) return;
  }
  CheckAllWatchdogs();
}

void CheckAllWatchdogs() {
  std::vector<Collected> collected;
  {
    absl::MutexLock lock(&registry_mu);
    if (dogs == nullptr) return;
    const int64_t now = Now();
    last_check.store(now, std::memory_order_relaxed);
    const int64_t slack = static_cast<int64_t>(4 * Frequency());
    const pid_t self = GetTid();
    for (WatchDog* dog : *dogs) {
      if (dog->idle_.load(std::memory_order_relaxed)) continue;
      if (dog->last_alive_.load(std::memory_order_relaxed) + slack + dog->timeout_ >= now) continue;
      if (dog->handling_tid_ != 0) continue;
      if (!dog->callback_) WatchDogRegistryAccess::Report(dog, now);
      dog->handling_tid_ = self;
      collected.push_back({dog, dog->index_, dog->serial_, dog->callback_});
    }
  }
  for (Collected& c : collected) {
    c.callback->Run(c.dog);
  }
  absl::MutexLock lock(&registry_mu);
  const int64_t stamp = last_check.load(std::memory_order_relaxed);
  for (Collected& c : collected) {
    WatchDog* found = nullptr;
    if (c.index < static_cast<int32_t>(dogs->size()) && (*dogs)[c.index] == c.dog) {
      found = c.dog;
    } else {
      for (WatchDog* dog : *dogs) {
        if (dog == c.dog) found = dog;
      }
    }
    if (found != nullptr && found->serial_ == c.serial) {
      found->last_alive_.store(stamp, std::memory_order_relaxed);
      found->handling_tid_ = 0;
    }
  }
}
