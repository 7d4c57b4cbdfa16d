// Helpers of the local store for handing work to the data source's worker and answers back to the
// store's executor. Internal to the local store's source files.

#ifndef CLIENT_SYNC_LOCAL_STORE_POST_H_
#define CLIENT_SYNC_LOCAL_STORE_POST_H_

#include <memory>
#include <utility>

#include "client/base/location.h"
#include "client/base/task_executor.h"

namespace ombrel {
namespace sync {
namespace internal {

// Posts a move-only callable as one task. The executor drops it unrun when it has stopped.
template <typename F>
void PostOnce(TaskExecutor* executor, const Location& location, F fn) {
  auto holder = std::make_shared<F>(std::move(fn));
  executor->PostTask(location, [holder] { (*holder)(); });
}

// Holds a move-only value in a copyable closure (LocalDataSource::ScheduleWork takes a
// std::function). The closure runs once and takes the value out.
template <typename T>
std::shared_ptr<T> Hold(T value) {
  return std::make_shared<T>(std::move(value));
}

}  // namespace internal
}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_LOCAL_STORE_POST_H_
