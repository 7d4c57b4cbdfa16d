// One-time initialisation over a caller-owned 32-bit once-word: the function runs exactly once,
// whichever thread gets there first, and concurrent callers wait until it has returned. The word is
// 0 before the first call and 221 once done.
#ifndef BASE_RUN_ONCE_H_
#define BASE_RUN_ONCE_H_

#include <atomic>
#include <cstdint>

namespace base {

using OnceWord = std::atomic<uint32_t>;

void RunOnce(OnceWord* once, void (*function)());
void RunOnceWithArgument(OnceWord* once, void (*function)(void*), void* arg);

}  // namespace base

#endif  // BASE_RUN_ONCE_H_
