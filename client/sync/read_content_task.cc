// The read-content task: flush pending writes, then read what the cache holds.

#include "client/sync/read_content_task.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "client/base/execution_context.h"
#include "client/base/execution_context_util.h"
#include "client/common/content_cache.h"
#include "client/sync/content_context_impl.h"
#include "client/sync/task_context.h"
#include "client/sync/write_content_flow.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::Status;

// The length that keeps offset + length within int64 (both already known non-negative).
int64_t ClampReadLength(int64_t offset, int64_t length) {
  return std::min(length, std::numeric_limits<int64_t>::max() - offset);
}

class ReadContentTaskImpl : public SyncEngineTask {
 public:
  ReadContentTaskImpl(TypeId type, TypeId fetch_type,
                      std::shared_ptr<ContentContextImpl> content_context, int64_t offset,
                      int64_t size, TaskContext* task_context)
      : type_(std::move(type)),
        fetch_type_(std::move(fetch_type)),
        content_context_(std::move(content_context)),
        offset_(offset),
        size_(size),
        task_context_(task_context) {}

  void Run(Completion completion) override {
    task_context_->pool->Run(Location{"Run", "read_content_task", __LINE__},
                             [this, completion = std::move(completion)](ExecutionContext* context) {
                               const Status status = Read(context);
                               context->CallAfterLeaving([this, status, completion] {
                                 Result result(status);
                                 if (status == plenko::ds::SUCCESS) result.data = std::move(data_);
                                 completion(std::move(result));
                               });
                             });
  }

  const TypeId& GetTypeId() const override { return type_; }
  bool CanRunConcurrentlyWith(SyncEngineTask* blocker) override;
  ContentContextImpl* GetContentContext() override { return content_context_.get(); }

  void GetStartTraceArgs(TraceArgs* args) override {
    *args = {{"content cache ID", std::to_string(content_context_->content_cache_id)},
             {"offset", std::to_string(offset_)},
             {"size", std::to_string(size_)}};
  }

 private:
  Status Read(ExecutionContext* context);
  Status EnsureInputStream(ExecutionContext* context);
  bool OverlapsFetchRanges() const;

  const TypeId type_;
  const TypeId fetch_type_;
  const std::shared_ptr<ContentContextImpl> content_context_;
  const int64_t offset_;
  const int64_t size_;
  TaskContext* const task_context_;
  bool flushing_ = false;
  Buffer data_;
};

bool ReadContentTaskImpl::CanRunConcurrentlyWith(SyncEngineTask* blocker) {
  ContentContextImpl* other = blocker->GetContentContext();
  if (other == nullptr) return false;
  if (other->content_cache_id != content_context_->content_cache_id) return true;
  if (blocker->GetTypeId() == type_) return !flushing_;
  if (blocker->GetTypeId() != fetch_type_) return false;
  if (flushing_ || other != content_context_.get()) return false;
  switch (content_context_->pending_download_state) {
    case NONE:
      return true;
    case RUNNING:
      return !OverlapsFetchRanges();
    case PENDING:
      return false;
  }
  return false;
}

bool ReadContentTaskImpl::OverlapsFetchRanges() const {
  const int64_t end = offset_ + size_;
  for (const auto& [begin, range_end] : content_context_->fetch_ranges) {
    if (std::min(range_end, end) > std::max(begin, offset_)) return true;
  }
  return false;
}

Status ReadContentTaskImpl::Read(ExecutionContext* context) {
  if (offset_ < 0 || size_ < 0) return plenko::ds::INVALID_ARGUMENT;
  if (content_context_->is_closed) return plenko::ds::CANCELLED;
  if (content_context_->needs_flush) {
    flushing_ = true;
    const Status flushed = RunWriteContentFlowInTransaction(task_context_, FLUSH, 0,
                                                            content_context_.get(), context);
    if (flushed != plenko::ds::SUCCESS) return flushed;
    flushing_ = false;
  }
  if (size_ == 0) return plenko::ds::SUCCESS;
  Status status = EnsureInputStream(context);
  if (status != plenko::ds::SUCCESS) return status;
  // Locally written content reads its holes as zeros; cloud content stops at a hole, so the
  // engine fetches what is missing.
  const bool local = content_context_->has_local_content || content_context_->needs_flush ||
                     content_context_->dirty_handle_set;
  const ContentCache::CacheHolesMode holes =
      local ? ContentCache::kIgnoreHoles : ContentCache::kRespectHoles;
  Buffer data;
  status = CallSync(&ContentCache::Read, task_context_->content_cache, context, &data, offset_,
                    size_, holes, content_context_->input_stream);
  if (status != plenko::ds::SUCCESS) return status;
  content_context_->last_access_time = SteadyNow();
  data_ = std::move(data);
  return plenko::ds::SUCCESS;
}

Status ReadContentTaskImpl::EnsureInputStream(ExecutionContext* context) {
  if (content_context_->input_stream != nullptr) return plenko::ds::SUCCESS;
  ContentCache* cache = task_context_->content_cache;
  CacheStream* stream = nullptr;
  const Status status = CallSync(&ContentCache::OpenInputStream, cache, context, &stream,
                                 content_context_->content_cache_id, ContentCache::kDefault);
  if (status != plenko::ds::SUCCESS) return status;
  // Another read of the context may have installed a stream while this one waited.
  if (content_context_->input_stream != nullptr) {
    return CallSync0(&ContentCache::Close, cache, context, &stream);
  }
  content_context_->input_stream = stream;
  return plenko::ds::SUCCESS;
}

}  // namespace

std::unique_ptr<SyncEngineTask> CreateReadContentTask(SyncEngineTask::TypeId type,
                                                      SyncEngineTask::TypeId fetch_type,
                                                      std::shared_ptr<ContentContext> content,
                                                      int64_t offset, int64_t length,
                                                      TaskContext* task_context) {
  if (offset >= 0 && length >= 0) length = ClampReadLength(offset, length);
  return std::make_unique<ReadContentTaskImpl>(
      std::move(type), std::move(fetch_type),
      std::static_pointer_cast<ContentContextImpl>(std::move(content)), offset, length,
      task_context);
}

}  // namespace sync
}  // namespace ombrel
