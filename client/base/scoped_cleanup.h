// Runs a function when the scope ends, on every way out (closing a directory stream, restoring a
// value).

#ifndef CLIENT_BASE_SCOPED_CLEANUP_H_
#define CLIENT_BASE_SCOPED_CLEANUP_H_

#include <functional>
#include <utility>

namespace ombrel {

class ScopedCleanup {
 public:
  explicit ScopedCleanup(std::function<void()> cleanup) : cleanup_(std::move(cleanup)) {}
  // Moves the function out and calls it once; an empty function does nothing.
  ~ScopedCleanup() {
    std::function<void()> cleanup = std::move(cleanup_);
    if (cleanup) cleanup();
  }
  ScopedCleanup(const ScopedCleanup&) = delete;
  ScopedCleanup& operator=(const ScopedCleanup&) = delete;

 private:
  std::function<void()> cleanup_;
};

}  // namespace ombrel

#endif  // CLIENT_BASE_SCOPED_CLEANUP_H_
