// Construction and destruction of the file-system object, and its small operations that belong to
// no group of their own.

#include "fs/core/stream/ombrel_fs_impl.h"

#include <limits>
#include <utility>

#include "client/base/execution_context.h"
#include "client/base/location.h"

namespace ombrel::fs {

std::unique_ptr<OmbrelFS> CreateOmbrelFS(Tracer* tracer, StructuredLogger* structured_logger) {
  return std::make_unique<OmbrelFSImpl>(tracer, structured_logger, RealClock());
}

OmbrelFSImpl::OmbrelFSImpl(Tracer* tracer, StructuredLogger* structured_logger,
                           const Clock* clock)
    : tracer_(tracer),
      clock_(clock),
      io_thread_(std::make_unique<Thread>(kIoThreadName, tracer)),
      last_close_time_(clock->SteadyNow()),
      structured_logger_(structured_logger) {
  context_pool_ = std::make_unique<ExecutionContextPool>();
}

OmbrelFSImpl::~OmbrelFSImpl() {
  thread_checker_.AssertCalledOnConstructionThread(OMBREL_LOCATION("~OmbrelFSImpl"));
  Shutdown();
}

int64_t OmbrelFSImpl::GetAllocatedIdCount() {
  thread_checker_.AssertCalledOnConstructionThread(OMBREL_FROM_HERE);
  return id_counter_;
}

int64_t OmbrelFSImpl::GetFreeIdCount() {
  thread_checker_.AssertCalledOnConstructionThread(OMBREL_FROM_HERE);
  return std::numeric_limits<int64_t>::max() - id_counter_;
}

void OmbrelFSImpl::SetCloudChangeObserver(std::function<void(EntryId)> observer) {
  cloud_change_observer_ = std::move(observer);
}

void OmbrelFSImpl::AddActivityDelegate(const std::string& key,
                                       SyncEngineActivityDelegate* delegate) {
  activity_delegates_[key] = delegate;
}

void OmbrelFSImpl::RemoveActivityDelegate(const std::string& key) {
  activity_delegates_.erase(key);
}

}  // namespace ombrel::fs
