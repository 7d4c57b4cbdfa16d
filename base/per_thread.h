// Per-thread slots: every thread gets an array of 512 pointer-sized slots, addressed by keys that
// modules allocate once per process, with a destructor per key run when a thread ends.
//
// The array of the calling thread is found through a `thread_local` pointer backed by one pthread
// thread-specific key (whose destructor runs the slot destructors). An earlier design found it from
// the stack address through a process-wide page cache; stacks that are unmapped and reused (execution
// contexts, ended threads) then handed a thread another thread's array, so the cache is gone.
//
// Thread-safety: key allocation is serialised by a spin lock; slot arrays belong to their thread.
#ifndef BASE_PER_THREAD_H_
#define BASE_PER_THREAD_H_

#include <atomic>
#include <cstddef>

namespace base {

class PerThread {
 public:
  static constexpr int kSlots = 512;

  // A key is the byte offset of its slot (index times 8); 0 means not yet allocated.
  using Key = std::atomic<size_t>;
  using Destructor = void (*)(void*);

  // Allocates `*key` once; later calls with the same key do nothing. More than 511 keys in the
  // process is fatal.
  static void AllocateInternal(Key* key, Destructor destructor);

  // The calling thread's slot for `key`. With `create` false on a thread that has no array yet,
  // returns null and allocates nothing.
  static void** Slot(const Key& key, bool create);

  // The calling thread's slot array, or null (created when `create`).
  static void** Data(bool create);

  // Runs at thread exit: clears each slot that has a destructor and calls the destructor with the
  // old value, in up to 4 passes while destructors set slots again; then frees the array.
  static void KeyDest(void** array);
};

}  // namespace base

#endif  // BASE_PER_THREAD_H_
