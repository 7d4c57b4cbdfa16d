#include "client/base/thread_checker.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "client/base/current_thread.h"
#include "client/base/logging.h"

namespace ombrel {
namespace {

std::atomic<bool> thread_check_failures_fatal{false};

uint64_t ThreadIdNumber(pthread_t id) { return static_cast<uint64_t>(id); }

// Applied after every reported violation, whether or not its line passed the log threshold.
void AbortIfFatal() {
  if (thread_check_failures_fatal.load()) std::abort();
}

const char* FileOf(const Location& location) {
  return location.file_name != nullptr ? location.file_name : "";
}

}  // namespace

bool SetThreadCheckFailuresFatal() { return thread_check_failures_fatal.exchange(true); }

ThreadChecker::ThreadChecker()
    : thread_id_(GetCurrentThreadId()),
      thread_marker_(GetCurrentThreadMarker()),
      thread_name_(GetCurrentThreadName()) {}

void ThreadChecker::ReportCalledOnWrongThread(const Location& location) const {
  OMBREL_LOG(ERROR) << "Location: " << FileOf(location) << ":" << location.line
                    << " - Current thread: " << GetCurrentThreadName()
                    << " (ID: " << ThreadIdNumber(GetCurrentThreadId())
                    << ") vs specified thread: " << thread_name_
                    << " (ID: " << ThreadIdNumber(thread_id_) << ")";
  AbortIfFatal();
}

void ThreadChecker::ReportCalledOnConstructionThread(const Location& location) const {
  OMBREL_LOG(ERROR) << "Location: " << FileOf(location) << ":" << location.line
                    << " - Running on specified thread: " << thread_name_
                    << " (ID: " << ThreadIdNumber(thread_id_) << ")";
  AbortIfFatal();
}

}  // namespace ombrel
