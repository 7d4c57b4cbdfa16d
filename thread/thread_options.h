// Options of a thread-library thread: stack and guard size, priority, nice level and joinability.
// Set them before `Thread::Start()`.
#ifndef THREAD_THREAD_OPTIONS_H_
#define THREAD_THREAD_OPTIONS_H_

#include <cstdint>

#include "base/commandlineflags.h"

DECLARE_V1_int32(default_thread_stack_size);
DECLARE_V1_int32(default_thread_stack_guard);

class ThreadOptions {
 public:
  static constexpr int32_t kNormalPriority = 1;
  static constexpr int32_t kHighPriority = 3;

  ThreadOptions()
      : stack_size_(FLAGS_default_thread_stack_size),
        stack_guard_(FLAGS_default_thread_stack_guard) {}

  int64_t stack_size() const { return stack_size_; }
  int64_t stack_guard() const { return stack_guard_; }
  int32_t priority() const { return priority_; }
  int32_t nice_level() const { return nice_level_; }
  bool joinable() const { return joinable_; }
  // Two integer settings that options carry for callers that set them; no thread start on Linux
  // reads them. -1 means unset.
  int32_t reserved_int1() const { return reserved_int1_; }
  int32_t reserved_int2() const { return reserved_int2_; }

  void set_stack_size(int64_t bytes) { stack_size_ = bytes; }
  void set_stack_guard(int64_t bytes) { stack_guard_ = bytes; }
  void set_high_priority() { priority_ = kHighPriority; }
  void set_nice_level(int32_t level) { nice_level_ = level; }
  void set_joinable(bool joinable) { joinable_ = joinable; }
  void set_reserved_int1(int32_t value) { reserved_int1_ = value; }
  void set_reserved_int2(int32_t value) { reserved_int2_ = value; }

 private:
  int64_t stack_size_;
  int64_t stack_guard_;
  int32_t priority_ = kNormalPriority;
  int32_t nice_level_ = 0;
  bool joinable_ = false;
  int32_t reserved_int1_ = -1;
  int32_t reserved_int2_ = -1;
};

#endif  // THREAD_THREAD_OPTIONS_H_
