#include "client/base/current_thread.h"

#include <pthread.h>

namespace ombrel {
namespace {

// Plain thread-locals: a context never moves to another thread, so the values stay meaningful
// across context switches on the same thread.
thread_local Thread* t_current_thread = nullptr;
thread_local const std::string* t_current_thread_name = nullptr;

}  // namespace

namespace internal {
constinit thread_local char t_thread_marker = 0;
constinit thread_local ContextLocals* t_current_locals = nullptr;
}  // namespace internal

using internal::t_current_locals;

std::string GetCurrentThreadName() {
  if (t_current_thread_name != nullptr) return *t_current_thread_name;
  // Linux keeps at most 15 bytes of a thread's name.
  char name[16] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof(name)) != 0 || name[0] == '\0') {
    return "NonOmbrelThread";
  }
  return name;
}

void SetCurrentThread(Thread* thread, const std::string* name) {
  t_current_thread = thread;
  t_current_thread_name = name;
}

Thread* GetCurrentThread() { return t_current_thread; }

const std::string* GetCurrentContextLocal(std::string_view key) {
  if (t_current_locals == nullptr) return nullptr;
  auto it = t_current_locals->find(key);
  return it == t_current_locals->end() ? nullptr : &it->second;
}

}  // namespace ombrel
