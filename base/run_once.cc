#include "base/run_once.h"

#include "absl/base/call_once.h"

namespace base {
namespace {
constexpr uint32_t kOnceDone = 221;
}  // namespace

void RunOnce(OnceWord* once, void (*function)()) {
  if (once->load(std::memory_order_acquire) == kOnceDone) return;
  absl::base_internal::CallOnceImpl(
      once, absl::base_internal::SCHEDULE_COOPERATIVE_AND_KERNEL, function);
}

void RunOnceWithArgument(OnceWord* once, void (*function)(void*), void* arg) {
  if (once->load(std::memory_order_acquire) == kOnceDone) return;
  absl::base_internal::CallOnceImpl(
      once, absl::base_internal::SCHEDULE_COOPERATIVE_AND_KERNEL, function, arg);
}

}  // namespace base
