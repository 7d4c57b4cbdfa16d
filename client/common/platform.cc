#include "client/common/platform.h"

#include <utility>

#include "client/base/task_executor.h"
#include "client/base/thread.h"
#include "client/proto/options.pb.h"

namespace ombrel {

Platform::Platform() = default;

Platform::~Platform() = default;

plenko::ds::Status Platform::Initialize(const options::InitializeOptions& options,
                                        std::shared_ptr<TaskExecutor>&& executor) {
  if (options.local_store_options().async_disk_io()) {
    // The old thread stops (finishing its queued work) before the new one takes its place.
    if (disk_io_thread != nullptr) disk_io_thread->Stop();
    disk_io_thread = std::make_unique<Thread>("Blocking Disk IO", tracer);
    disk_io_executor = disk_io_thread->GetTaskExecutor();
  } else {
    disk_io_executor = std::move(executor);
  }
  return delegate->Initialize(options);
}

void Platform::Shutdown() {
  std::unique_ptr<Thread> thread = std::move(disk_io_thread);
  if (thread != nullptr) thread->Stop();
}

}  // namespace ombrel
