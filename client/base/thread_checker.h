// Asserts that an object is used on the thread that built it. Most objects of the client belong to
// one thread and are reached from others only by posting tasks; their operations open with
// `AssertCalledOnConstructionThread`. A violation logs one ERROR line naming the call site and both
// threads, and the operation goes on, unless the process-wide switch has made violations fatal, in
// which case the process aborts right after the line.
//
// Threading: the checker's fields are written at construction (and `disabled` by its owner on its
// own thread); the assertions only read them. The fatal switch is an atomic flag.

#ifndef CLIENT_BASE_THREAD_CHECKER_H_
#define CLIENT_BASE_THREAD_CHECKER_H_

#include <pthread.h>

#include <string>

#include "client/base/current_thread.h"
#include "client/base/location.h"

namespace ombrel {

// Makes every later thread-check violation in the process abort. Returns the previous value of
// the switch; the switch is never cleared.
bool SetThreadCheckFailuresFatal();

class ThreadChecker {
 public:
  // Binds the checker to the calling thread.
  ThreadChecker();

  // Returns at once on the construction thread or when disabled; otherwise reports the violation.
  void AssertCalledOnConstructionThread(const Location& location) const {
    if (disabled_ || GetCurrentThreadMarker() == thread_marker_) return;
    ReportCalledOnWrongThread(location);
  }

  // Returns at once off the construction thread or when disabled; otherwise reports the violation.
  void AssertNotCalledOnConstructionThread(const Location& location) const {
    if (disabled_ || GetCurrentThreadMarker() != thread_marker_) return;
    ReportCalledOnConstructionThread(location);
  }

  // Whether the caller runs on the construction thread (whether or not the checker is disabled).
  bool CalledOnConstructionThread() const { return GetCurrentThreadMarker() == thread_marker_; }

  // When disabled, both assertions do nothing. Set by owners whose options ask for unchecked use.
  void set_disabled(bool disabled) { disabled_ = disabled; }
  bool disabled() const { return disabled_; }

  pthread_t thread_id() const { return thread_id_; }
  const std::string& thread_name() const { return thread_name_; }

 private:
  void ReportCalledOnWrongThread(const Location& location) const;
  void ReportCalledOnConstructionThread(const Location& location) const;

  pthread_t thread_id_;
  // The fast form of `thread_id_` for the checks (see GetCurrentThreadMarker).
  const void* thread_marker_;
  std::string thread_name_;
  bool disabled_ = false;
};

}  // namespace ombrel

#endif  // CLIENT_BASE_THREAD_CHECKER_H_
