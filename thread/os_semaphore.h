// A counting semaphore of the operating system (POSIX sem_t), waited on with the monotonic clock.
#ifndef THREAD_OS_SEMAPHORE_H_
#define THREAD_OS_SEMAPHORE_H_

#include <semaphore.h>

#include <cstdint>

namespace thread::internal {

using OsSemaphore = sem_t;

// 0 on success, else the error number.
int OsSemaphoreInit(OsSemaphore* sem);
void OsSemaphoreDestroy(OsSemaphore* sem);
// Async-signal-safe.
void OsSemaphorePost(OsSemaphore* sem);
// Waits until posted, retrying interruptions; false on any other failure.
bool OsSemaphoreWait(OsSemaphore* sem);
// Waits at most `timeout_ms`; true when the semaphore was taken.
bool OsSemaphoreTimedWait(OsSemaphore* sem, int64_t timeout_ms);

}  // namespace thread::internal

#endif  // THREAD_OS_SEMAPHORE_H_
