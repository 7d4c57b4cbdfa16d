// The write-content task: buffering, flushing and the sticky write status of an open file.

#include "client/sync/write_content_task.h"

#include <limits>
#include <utility>

#include "absl/time/clock.h"
#include "client/base/execution_context.h"
#include "client/common/content_cache.h"
#include "client/sync/content_context_impl.h"
#include "client/sync/task_context.h"
#include "client/sync/write_content_flow.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::Status;

class WriteContentTask : public SyncEngineTask {
 public:
  WriteContentTask(TypeId type, WriteContentMode mode, int64_t offset, Buffer data,
                   std::shared_ptr<ContentContextImpl> content_context, TaskContext* task_context)
      : type_(std::move(type)),
        mode_(mode),
        offset_(offset),
        data_(std::move(data)),
        content_context_(std::move(content_context)),
        task_context_(task_context) {}

  void Run(Completion completion) override {
    task_context_->pool->Run(Location{"Run", "write_content_task", __LINE__},
                             [this, completion = std::move(completion)](ExecutionContext* context) {
                               const Status status = RunBody(context);
                               context->CallAfterLeaving(
                                   [status, completion] { completion(Result(status)); });
                             });
  }

  const TypeId& GetTypeId() const override { return type_; }
  // A write waits for every unfinished task on its entry and for every task without content.
  bool CanRunConcurrentlyWith(SyncEngineTask* blocker) override {
    ContentContextImpl* other = blocker->GetContentContext();
    return other != nullptr && other->content_cache_id != content_context_->content_cache_id;
  }
  ContentContextImpl* GetContentContext() override { return content_context_.get(); }

 private:
  Status RunBody(ExecutionContext* context);
  Status WriteSteps(ExecutionContext* context);
  // Appends the task's bytes to the buffer when they continue it (or it is empty); true if so.
  bool TryBuffer();
  void AppendToBuffer();
  Status RunFlow(WriteContentMode mode, int64_t truncate_offset, ExecutionContext* context) {
    return RunWriteContentFlowInTransaction(task_context_, mode, truncate_offset,
                                            content_context_.get(), context);
  }

  const TypeId type_;
  const WriteContentMode mode_;
  const int64_t offset_;
  Buffer data_;
  const std::shared_ptr<ContentContextImpl> content_context_;
  TaskContext* const task_context_;
};

Status WriteContentTask::RunBody(ExecutionContext* context) {
  ContentContextImpl& content = *content_context_;
  // Kernel offsets and lengths: a refused request leaves the context as it was.
  const int64_t length = static_cast<int64_t>(data_.size());
  if (offset_ < 0 || length > std::numeric_limits<int64_t>::max() - offset_) {
    return plenko::ds::INVALID_ARGUMENT;
  }
  if (content.write_status != plenko::ds::SUCCESS) return content.write_status;
  const Status status = WriteSteps(context);
  if (status == plenko::ds::SUCCESS || status == plenko::ds::INTERRUPTED) return status;
  // The buffered bytes are gone: every later write, flush and close must say so.
  content.write_status = status;
  content.write_buffer = ChunkedBuffer();
  content.write_buffer_start_offset = -1;
  content.needs_flush = false;
  return status;
}

Status WriteContentTask::WriteSteps(ExecutionContext* context) {
  ContentContextImpl& content = *content_context_;
  if (content.is_closed) return plenko::ds::CANCELLED;
  if (!content.can_modify_content) return plenko::ds::PERMISSION_DENIED;
  const bool written_before = content.was_written;
  if (mode_ != FLUSH) {
    content.last_write_time = absl::Now();
    content.was_written = true;
    content.needs_flush = true;
  }
  const bool buffered = mode_ == WRITE && TryBuffer();
  // The first write of a context is never held back: the dirty-handle mark, the output stream and
  // a download of missing cloud content happen at once.
  if (buffered && written_before && content.write_buffer_size() < kWriteBufferThreshold) {
    return plenko::ds::SUCCESS;
  }
  Status status = RunFlow(mode_ == WRITE ? WRITE : FLUSH, 0, context);
  if (status != plenko::ds::SUCCESS) return status;
  if (mode_ == FLUSH || (mode_ == WRITE && buffered)) return plenko::ds::SUCCESS;
  if (mode_ == TRUNCATE) return RunFlow(TRUNCATE, offset_, context);
  AppendToBuffer();
  if (content.write_buffer_size() < kWriteBufferThreshold) return plenko::ds::SUCCESS;
  return RunFlow(WRITE, 0, context);
}

bool WriteContentTask::TryBuffer() {
  ContentContextImpl& content = *content_context_;
  if (!content.write_buffer.empty() &&
      content.write_buffer_start_offset + content.write_buffer_size() != offset_) {
    return false;
  }
  AppendToBuffer();
  return true;
}

void WriteContentTask::AppendToBuffer() {
  ContentContextImpl& content = *content_context_;
  if (content.write_buffer.empty()) content.write_buffer_start_offset = offset_;
  content.write_buffer.push_back(std::move(data_));
  data_ = Buffer();
  // Readers holding streams of the entry must not trust what they read before this write.
  task_context_->content_cache->MarkStreamsStale(content.content_cache_id);
}

}  // namespace

std::unique_ptr<SyncEngineTask> CreateWriteContentTask(SyncEngineTask::TypeId type,
                                                       std::shared_ptr<ContentContext> content,
                                                       int32_t write_mode, int64_t offset,
                                                       Buffer data, TaskContext* task_context) {
  return std::make_unique<WriteContentTask>(
      std::move(type), static_cast<WriteContentMode>(write_mode), offset, std::move(data),
      std::static_pointer_cast<ContentContextImpl>(std::move(content)), task_context);
}

}  // namespace sync
}  // namespace ombrel
