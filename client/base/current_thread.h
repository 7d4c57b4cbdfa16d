// Who is running: the calling thread's handle and name, and the locals of the innermost execution
// context on the calling thread. Log lines, thread checks and trace events read these.
//
// The thread layer and the execution-context layer publish their state here:
// - an ombrel::Thread calls SetCurrentThread as the first step of its handler, on its own thread,
//   and never clears it; the name pointer must stay valid for the rest of the thread's life
//   (including its on-exit callback), which holds when it points into the Thread object;
// - an execution context calls SetCurrentContextLocals with its own table when control enters it
//   and restores the returned previous table when control leaves it (yield or finish), so nested
//   contexts see only the innermost table.
//
// Threading: every slot here is per thread (thread-local); nothing is locked.

#ifndef CLIENT_BASE_CURRENT_THREAD_H_
#define CLIENT_BASE_CURRENT_THREAD_H_

#include <pthread.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace ombrel {

class Thread;

// The locals table of one execution context: string keys to string values.
using ContextLocals = std::map<std::string, std::string, std::less<>>;

// The caller's native thread handle (pthread_self). Log lines print it as an unsigned 64-bit
// decimal number.
inline pthread_t GetCurrentThreadId() { return pthread_self(); }

namespace internal {
extern constinit thread_local char t_thread_marker;
}  // namespace internal

// An address that identifies the calling thread among the running threads (a thread that has
// ended may pass its address on to a new one, like its pthread handle). Unlike GetCurrentThreadId
// it costs no call, which matters to checks made on every context switch.
inline const void* GetCurrentThreadMarker() { return &internal::t_thread_marker; }

// The full name of the current ombrel::Thread when the calling thread is one; otherwise the
// operating system's name of the calling thread (at most 15 characters on Linux), or
// "NonOmbrelThread" when that read fails or yields an empty name.
std::string GetCurrentThreadName();

// Records `thread` and its full name as the identity of the calling thread. Both pointers are kept,
// not copied; `name` must outlive every later GetCurrentThreadName on this thread.
void SetCurrentThread(Thread* thread, const std::string* name);

// The ombrel::Thread running on the calling thread, or null on other threads.
Thread* GetCurrentThread();

namespace internal {
// Written on every context switch, hence inline. Constant-initialised, so that reads from other
// files need no initialisation check.
extern constinit thread_local ContextLocals* t_current_locals;
}  // namespace internal

// Makes `locals` the table of the innermost execution context on the calling thread (null: no
// context) and returns the previous one, which the caller restores when control leaves.
inline ContextLocals* SetCurrentContextLocals(ContextLocals* locals) {
  ContextLocals* previous = internal::t_current_locals;
  internal::t_current_locals = locals;
  return previous;
}

// The table of the innermost execution context on the calling thread, or null outside any.
inline ContextLocals* GetCurrentContextLocals() { return internal::t_current_locals; }

// The value of `key` in the innermost context's table; null outside any context or when the key
// is absent. The pointer stays valid until that context's run finishes.
const std::string* GetCurrentContextLocal(std::string_view key);

}  // namespace ombrel

#endif  // CLIENT_BASE_CURRENT_THREAD_H_
