#include "thread/os_semaphore.h"

#include <cerrno>
#include <ctime>

namespace thread::internal {

int OsSemaphoreInit(OsSemaphore* sem) { return sem_init(sem, 0, 0) == 0 ? 0 : errno; }

void OsSemaphoreDestroy(OsSemaphore* sem) { sem_destroy(sem); }

void OsSemaphorePost(OsSemaphore* sem) { sem_post(sem); }

bool OsSemaphoreWait(OsSemaphore* sem) {
  while (sem_wait(sem) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

bool OsSemaphoreTimedWait(OsSemaphore* sem, int64_t timeout_ms) {
  struct timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += static_cast<time_t>(timeout_ms / 1000);
  deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  while (sem_clockwait(sem, CLOCK_MONOTONIC, &deadline) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace thread::internal
