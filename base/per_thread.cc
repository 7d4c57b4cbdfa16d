#include "base/per_thread.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>

#include "absl/base/const_init.h"
#include "absl/base/internal/raw_logging.h"
#include "absl/base/internal/spinlock.h"

namespace base {
namespace {

absl::base_internal::SpinLock key_lock(absl::kConstInit,
                                       absl::base_internal::SCHEDULE_KERNEL_ONLY);
PerThread::Destructor destructors[PerThread::kSlots];
int next_free_key = 1;

thread_local void** thread_array = nullptr;

// Created on first use, so that static initialisers of other modules may use slots.
pthread_key_t PerThreadKey() {
  static const pthread_key_t key = [] {
    pthread_key_t created;
    if (pthread_key_create(&created,
                           [](void* v) { PerThread::KeyDest(static_cast<void**>(v)); }) != 0) {
      ABSL_RAW_LOG(FATAL, "Check %s failed: %s",
                   "pthread_key_create(&per_thread_key, KeyDest) == 0", "");
    }
    return created;
  }();
  return key;
}

}  // namespace

void PerThread::AllocateInternal(Key* key, Destructor destructor) {
  absl::base_internal::SpinLockHolder holder(&key_lock);
  if (key->load(std::memory_order_relaxed) != 0) return;
  if (next_free_key >= kSlots) {
    ABSL_RAW_LOG(FATAL, "Check %s failed: %s", "next_free_key < kPerThreadSlots",
                 "too many PerThread keys in use");
  }
  destructors[next_free_key] = destructor;
  key->store(static_cast<size_t>(next_free_key) * sizeof(void*), std::memory_order_release);
  ++next_free_key;
}

void** PerThread::Data(bool create) {
  if (thread_array != nullptr || !create) return thread_array;
  auto* array = static_cast<void**>(std::calloc(kSlots, sizeof(void*)));
  if (array == nullptr || pthread_setspecific(PerThreadKey(), array) != 0) {
    ABSL_RAW_LOG(FATAL, "Check %s failed: %s", "SetSlowPathTLS(data)", "");
  }
  thread_array = array;
  return array;
}

void** PerThread::Slot(const Key& key, bool create) {
  void** array = Data(create);
  if (array == nullptr) return nullptr;
  return array + key.load(std::memory_order_acquire) / sizeof(void*);
}

void PerThread::KeyDest(void** array) {
  Destructor copy[kSlots];
  {
    absl::base_internal::SpinLockHolder holder(&key_lock);
    std::memcpy(copy, destructors, sizeof(copy));
  }
  // Destructors may still use their thread's slots.
  pthread_setspecific(PerThreadKey(), array);
  thread_array = array;
  bool ran = true;
  for (int pass = 0; pass < 4 && ran; ++pass) {
    ran = false;
    for (int i = 0; i < kSlots; ++i) {
      if (array[i] == nullptr || copy[i] == nullptr) continue;
      void* value = array[i];
      array[i] = nullptr;
      copy[i](value);
      ran = true;
    }
  }
  pthread_setspecific(PerThreadKey(), nullptr);
  thread_array = nullptr;
  std::free(array);
}

}  // namespace base
