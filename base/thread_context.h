// The thread context record: a small per-thread record that one-shot callbacks carry from the thread
// that creates them to the thread that runs them. A callback copies the creating thread's record and
// installs the copy as the running thread's record for the duration of the call, then puts the
// running thread's own record back.
//
// No module of this program writes a field, so every record holds the fresh values; the copying,
// installing and restoring still happen. A thread's record belongs to that thread; records held by
// callbacks belong to the callback.
#ifndef BASE_THREAD_CONTEXT_H_
#define BASE_THREAD_CONTEXT_H_

#include <atomic>
#include <cstdint>
#include <limits>

namespace base {

// Parts shared between records by intrusive reference counts.
struct ContextSharedPartA {
  std::atomic<int32_t> refs{1};
  int32_t number = 0;
};
struct ContextSharedPartB {
  std::atomic<int32_t> refs{1};
};
struct ContextSharedPartC {
  virtual ~ContextSharedPartC() = default;
  std::atomic<int32_t> refs{1};
};

class ThreadContext {
 public:
  enum class Mode { kFresh, kCapture };

  // kCapture copies the calling thread's record (creating it if needed); kFresh gives fresh values.
  explicit ThreadContext(Mode mode);
  ThreadContext(const ThreadContext& other);
  ThreadContext& operator=(const ThreadContext&) = delete;
  ~ThreadContext();

  // The calling thread's record, created on first use; freed at thread exit.
  static ThreadContext* CurrentContext();
  // The label of the calling thread's record, null when the thread has none; never creates one.
  static const char* CurrentContextLabel();

  // Exchanges every field of this record with the calling thread's record.
  void EnterContext();
  // Moves this record back into the calling thread's record: plain fields are copied, shared parts
  // A and C exchanged (this record then releases what the thread's record held).
  void ExitContext();

  const char* label() const { return label_; }
  // The label is an optional C string owned elsewhere; nothing in this program sets one but tests.
  void set_label(const char* label) { label_ = label; }
  int32_t number() const { return number_; }
  int64_t limit() const { return limit_; }
  int32_t level() const { return level_; }

 private:
  ThreadContext() = default;
  void CopyPlainFields(const ThreadContext& other);
  void Swap(ThreadContext& other);

  void* first_word_ = nullptr;
  uint64_t second_word_ = 0;
  uint64_t pair_first_ = 0;
  const char* label_ = nullptr;
  int32_t number_ = 0;
  ContextSharedPartA* part_a_ = nullptr;
  ContextSharedPartB* part_b_ = nullptr;
  ContextSharedPartC* part_c_ = nullptr;
  int64_t limit_ = std::numeric_limits<int64_t>::max();
  int32_t level_ = -1;
};

}  // namespace base

#endif  // BASE_THREAD_CONTEXT_H_
