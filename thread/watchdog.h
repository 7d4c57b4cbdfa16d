// Watchdogs: a thread calls `Alive()` while it makes progress; when its watchdog has neither been
// called nor marked idle for longer than its timeout, the periodic check (every third second on the
// liveness watcher thread) runs the watchdog's callback or, without one, reports the stuck thread
// with its stack and ends the process.
//
// `Alive()` and `SetIdle()` take no lock and read no clock: `Alive()` stamps the time of the
// preceding check, so a watchdog expires between timeout + 1 and timeout + 4 seconds after its last
// call. Callbacks run on the checking thread without the registry lock; a watchdog may be destroyed
// from inside its own callback, and a destructor on another thread waits for a running callback.
//
// Every watchdog reads one clock, the processor's cycle clock unless a test hands the registry a
// manual one (SetWatchDogClock) to expire watchdogs without waiting in real time. A manual clock
// reports each move (WatchDogClockAdvanced), which wakes the liveness watcher at once to run the
// check the move made due, as the passing of real time would have.
#ifndef THREAD_WATCHDOG_H_
#define THREAD_WATCHDOG_H_

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/callback.h"

class WatchDog {
 public:
  // Fatal for a timeout below 1 second.
  WatchDog(std::string name, int timeout_sec);
  WatchDog(const WatchDog&) = delete;
  WatchDog& operator=(const WatchDog&) = delete;
  virtual ~WatchDog();

  void Alive();
  // The watched thread is about to wait for work and must not be reported.
  void SetIdle();
  // Takes a permanent callback (null removes it); a one-shot callback is fatal.
  void SetCallback(Callback1<WatchDog*>* callback);

  const std::string& name() const { return name_; }
  pid_t tid() const { return tid_.load(std::memory_order_relaxed); }

 private:
  friend void CheckAllWatchdogs();
  friend class WatchDogRegistryAccess;

  std::atomic<int64_t> last_alive_;
  std::atomic<bool> bound_{false};
  std::atomic<bool> idle_{false};
  std::atomic<pid_t> tid_;
  std::atomic<pthread_t> handle_;
  std::shared_ptr<Callback1<WatchDog*>> callback_;
  pid_t handling_tid_ = 0;
  int32_t serial_ = 0;
  int32_t index_ = 0;
  const std::string name_;
  const int64_t timeout_;  // cycle-clock units
};

// The liveness watcher's period of checks, in seconds of the watchdog clock.
inline constexpr int kWatchDogCheckPeriodSeconds = 3;

// The periodic check of every watchdog, called by the liveness watcher.
void CheckAllWatchdogs();

// Runs CheckAllWatchdogs when the watchdog clock has moved a whole check period since the last
// check; does nothing otherwise.
void CheckAllWatchdogsIfDue();

// The time source of the watchdogs: a monotonic tick count and its ticks per second.
class WatchDogClock {
 public:
  virtual ~WatchDogClock() = default;
  virtual int64_t Now() const = 0;
  virtual double Frequency() const = 0;
};

// Makes `clock` (not owned; null: the cycle clock) the time source of every watchdog and counts the
// last check as happening now. Fatal while a watchdog exists, whose stamps and timeout are in the
// old clock's ticks. `clock` must stay alive until it is replaced.
void SetWatchDogClock(const WatchDogClock* clock);

// Called by a clock that moves other than with real time after each move.
void WatchDogClockAdvanced();

namespace thread::internal {
// Waits at most `timeout_ms` of real time; true, early, when WatchDogClockAdvanced was called since
// the previous wait (every call wakes one wait). For the liveness watcher, the only waiter.
bool AwaitWatchDogClockAdvance(int64_t timeout_ms);
}  // namespace thread::internal

#endif  // THREAD_WATCHDOG_H_
