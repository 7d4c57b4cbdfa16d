// The content fetch task: the fetch flows of one content context, run side by side in execution
// contexts of their own, with the context's fetch bookkeeping kept around them.

#include "client/sync/fetch_content_task.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "absl/time/time.h"
#include "client/base/execution_context.h"
#include "client/base/execution_context_util.h"
#include "client/base/logging.h"
#include "client/common/metrics_delegate.h"
#include "client/sync/content_context_impl.h"
#include "client/sync/fetch_content_flow.h"
#include "client/sync/fetch_content_heuristics.h"
#include "client/sync/sync_engine_task_factory.h"
#include "client/sync/task_context.h"
#include "client/sync/write_content_flow.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::Status;

// Failed-check codes of the fetch task; never reuse or renumber.
enum FetchTaskCheckCode : uint32_t {
  kCheckFetchTaskCountNotNegative = 0x5E151101,
  kCheckMergedTaskHasOneFlow = 0x5E151102,
  kCheckMergedTaskCountNotNegative = 0x5E151103,
  kCheckHandBackOnlyWhileRunning = 0x5E151104,
};

class FetchContentTaskImpl : public FetchContentTask {
 public:
  FetchContentTaskImpl(TypeId type, std::shared_ptr<ContentContextImpl> content_context,
                       FetchContentContext fetch_context, TaskContext* task_context,
                       int64_t group_id, FetchContentRequest request);

  void SetUnblockCallback(std::function<void()> unblock) override {
    unblock_callback_ = std::move(unblock);
  }
  void Run(Completion completion) override;
  const TypeId& GetTypeId() const override { return type_; }
  bool Merge(SyncEngineTask* other) override { return MergeTask(other, false); }
  bool MergeWhenRunning(SyncEngineTask* other) override { return MergeTask(other, true); }
  // Waits for every task of the same content and for every task without content.
  bool CanRunConcurrentlyWith(SyncEngineTask* blocker) override {
    ContentContextImpl* other = blocker->GetContentContext();
    return other != nullptr && other->content_cache_id != content_context_->content_cache_id;
  }
  ContentContextImpl* GetContentContext() override { return content_context_.get(); }
  void GetStartTraceArgs(TraceArgs* args) override {
    *args = {{"content cache ID", std::to_string(content_context_->content_cache_id)}};
  }
  void GetEndTraceArgs(TraceArgs* args) override {
    for (size_t i = 0; i < flows_.size(); ++i) flows_[i]->AddTraceArgs(std::to_string(i), args);
  }
  void CancelFetchFlows() override {
    for (const auto& flow : flows_) flow->Cancel();
  }

 private:
  Status RunInternal(ExecutionContext* context);
  // Flushes buffered writes before anything is downloaded; the flush's status.
  Status Flush(ExecutionContext* context);
  // Runs `flow` in an execution context of its own.
  void RunFlow(FetchContentFlow* flow);
  void RunFlowToCompletion(FetchContentFlow* flow, ExecutionContext* context);
  // Starts new flows for the requests a successful flow handed back.
  void ReissueHandedBack(Status flow_status, std::vector<FetchContentRequest> handed_back);
  bool OfferToFlows(FetchContentFlow* flow,
                    const std::vector<std::unique_ptr<FetchContentFlow>>& batch);
  void OnFlowProgress();
  bool MergeTask(SyncEngineTask* other, bool running);
  // The merged task's count in the context is given back.
  void GiveBackMergedCount();
  // The task's count is given back; the state falls back and the fetch ranges are emptied.
  void FinishBookkeeping();

  const TypeId type_;
  const std::shared_ptr<ContentContextImpl> content_context_;
  const FetchContentContext fetch_context_;
  TaskContext* const task_context_;
  bool flows_finished_ = false;
  bool flushing_ = false;
  const int64_t max_parallel_downloads_per_file_;
  std::vector<std::unique_ptr<FetchContentFlow>> flows_;
  // Resumed once every flow has reported; null while nobody waits.
  std::shared_ptr<::ombrel::internal::SyncWait> flows_wait_;
  std::vector<Status> flow_statuses_;
  std::function<void()> unblock_callback_;
  const absl::Duration stale_fetch_threshold_;
  const int64_t group_id_;
};

FetchContentTaskImpl::FetchContentTaskImpl(TypeId type,
                                           std::shared_ptr<ContentContextImpl> content_context,
                                           FetchContentContext fetch_context,
                                           TaskContext* task_context, int64_t group_id,
                                           FetchContentRequest request)
    : type_(std::move(type)),
      content_context_(std::move(content_context)),
      fetch_context_(fetch_context),
      task_context_(task_context),
      max_parallel_downloads_per_file_(task_context->options.max_parallel_downloads_per_file()),
      stale_fetch_threshold_(
          absl::Milliseconds(task_context->options.stale_fetch_threshold_msec())),
      group_id_(group_id) {
  flows_.push_back(CreateFetchContentFlow(content_context_.get(), fetch_context_, group_id_,
                                          task_context_, std::move(request)));
  if (content_context_->pending_fetch_content_task_instances++ == 0) {
    content_context_->pending_download_state = PENDING;
  }
}

void FetchContentTaskImpl::Run(Completion completion) {
  task_context_->pool->Run(
      Location{"Run", "fetch_content_task", __LINE__},
      [this, completion = std::move(completion)](ExecutionContext* context) {
        const Status status = RunInternal(context);
        context->CallAfterLeaving([status, completion] { completion(Result(status)); });
      });
}

Status FetchContentTaskImpl::RunInternal(ExecutionContext* context) {
  const Status flushed = Flush(context);
  if (flushed == plenko::ds::INTERRUPTED) return flushed;
  if (flushed != plenko::ds::SUCCESS) {
    // No flow runs; its requests and the task's count are settled here.
    flows_finished_ = true;
    for (const auto& flow : flows_) flow->FailRequests(flushed);
    FinishBookkeeping();
    return flushed;
  }
  content_context_->pending_download_state = RUNNING;
  std::vector<FetchContentFlow*> initial;
  for (const auto& flow : flows_) initial.push_back(flow.get());
  for (FetchContentFlow* flow : initial) RunFlow(flow);
  if (flow_statuses_.size() < flows_.size()) {
    flows_wait_ = std::make_shared<::ombrel::internal::SyncWait>(context);
    if (flows_wait_->Wait(OMBREL_LOCATION("RunInternal")) == plenko::ds::INTERRUPTED) {
      flows_finished_ = true;
      return plenko::ds::INTERRUPTED;
    }
  }
  flows_finished_ = true;
  if (context->IsInterrupted()) return plenko::ds::INTERRUPTED;
  Status status = plenko::ds::SUCCESS;
  for (Status flow_status : flow_statuses_) {
    if (flow_status != plenko::ds::SUCCESS) {
      status = flow_status;
      break;
    }
  }
  FinishBookkeeping();
  return status;
}

Status FetchContentTaskImpl::Flush(ExecutionContext* context) {
  if (content_context_->write_buffer.empty()) return plenko::ds::SUCCESS;
  flushing_ = true;
  const Status status =
      RunWriteContentFlowInTransaction(task_context_, FLUSH, 0, content_context_.get(), context);
  if (status == plenko::ds::SUCCESS) flushing_ = false;
  return status;
}

void FetchContentTaskImpl::RunFlow(FetchContentFlow* flow) {
  flow->SetDidMakeProgressCallback([this] { OnFlowProgress(); });
  task_context_->pool->Run(
      Location{"RunFlow", "fetch_content_task", __LINE__},
      [this, flow](ExecutionContext* context) { RunFlowToCompletion(flow, context); });
}

void FetchContentTaskImpl::RunFlowToCompletion(FetchContentFlow* flow, ExecutionContext* context) {
  std::vector<FetchContentRequest> handed_back;
  const Status status = flow->Run(&handed_back, context);
  if (status == plenko::ds::INTERRUPTED) return;
  flow_statuses_.push_back(status);
  if (!handed_back.empty()) ReissueHandedBack(status, std::move(handed_back));
  if (flow_statuses_.size() != flows_.size() || flows_wait_ == nullptr) return;
  // The waiting body is continued once this flow's context has been left.
  std::function<void(Status)> resume = resume_functions::Resume0(std::move(flows_wait_));
  context->CallAfterLeaving([resume] { resume(plenko::ds::SUCCESS); });
}

void FetchContentTaskImpl::ReissueHandedBack(Status flow_status,
                                             std::vector<FetchContentRequest> handed_back) {
  OMBREL_CHECK_WITH_CODE(
      task_context_->metrics_delegate,
      flow_status == plenko::ds::SUCCESS && content_context_->pending_download_state == RUNNING,
      kCheckHandBackOnlyWhileRunning);
  std::vector<std::unique_ptr<FetchContentFlow>> batch;
  for (FetchContentRequest& request : handed_back) {
    std::unique_ptr<FetchContentFlow> flow = CreateFetchContentFlow(
        content_context_.get(), fetch_context_, group_id_, task_context_, std::move(request));
    if (OfferToFlows(flow.get(), batch)) continue;
    // Only the new flows are kept apart. A handed-back request was cut short where a running
    // download of the item begins; trimming it there again would hand it back at once, over and
    // over, until that download has stored the bytes.
    for (const auto& earlier : batch) flow->TrimOverlap(earlier.get());
    batch.push_back(std::move(flow));
  }
  if (batch.empty()) return;
  OMBREL_LOG(FINE) << "Reissuing split download queries: " << batch.size();
  if (task_context_->metrics_delegate != nullptr) {
    task_context_->metrics_delegate->RecordContentDownloadQueriesReissued(
        static_cast<int64_t>(batch.size()));
  }
  // Listed before they start, so that a flow finishing at once is counted against all of them.
  std::vector<FetchContentFlow*> started;
  for (auto& flow : batch) {
    started.push_back(flow.get());
    flows_.push_back(std::move(flow));
  }
  for (FetchContentFlow* flow : started) RunFlow(flow);
}

bool FetchContentTaskImpl::OfferToFlows(
    FetchContentFlow* flow, const std::vector<std::unique_ptr<FetchContentFlow>>& batch) {
  for (const auto& existing : flows_) {
    if (existing->Merge(flow)) return true;
  }
  for (const auto& earlier : batch) {
    if (earlier->Merge(flow)) return true;
  }
  return false;
}

void FetchContentTaskImpl::OnFlowProgress() {
  if (unblock_callback_) unblock_callback_();
  const FetchContentHeuristics* heuristics = task_context_->fetch_content_heuristics;
  const absl::Duration idle =
      absl::FromChrono(heuristics->clock()->SteadyNow() - content_context_->last_access_time);
  if (idle <= stale_fetch_threshold_) return;
  for (const auto& flow : flows_) {
    if (flow->HasPendingRequests()) return;
  }
  // Nobody has read the item for a while: no read-ahead beyond what was asked.
  for (const auto& flow : flows_) flow->StopAtDownloadLength();
}

bool FetchContentTaskImpl::MergeTask(SyncEngineTask* other, bool running) {
  if (other->GetTypeId() != type_) return false;
  if (running && (flushing_ || flows_finished_)) return false;
  // Every task of this type is a FetchContentTaskImpl.
  auto* other_task_impl = static_cast<FetchContentTaskImpl*>(other);
  if (!OMBREL_CHECK_WITH_CODE(task_context_->metrics_delegate, other_task_impl->flows_.size() == 1,
                              kCheckMergedTaskHasOneFlow)) {
    return false;
  }
  if (other_task_impl->content_context_ != content_context_) return false;
  FetchContentFlow* other_flow = other_task_impl->flows_.front().get();
  for (const auto& flow : flows_) {
    if (!flow->Merge(other_flow)) continue;
    GiveBackMergedCount();
    return true;
  }
  int64_t downloading = 0;
  for (const auto& flow : flows_) downloading += flow->IsDownloadStopped() ? 0 : 1;
  if (downloading >= max_parallel_downloads_per_file_) {
    for (const auto& flow : flows_) flow->StopAtDownloadLength();
    return false;
  }
  std::unique_ptr<FetchContentFlow> taken = std::move(other_task_impl->flows_.front());
  other_task_impl->flows_.clear();
  if (!running) {
    for (const auto& flow : flows_) taken->TrimOverlap(flow.get());
  }
  FetchContentFlow* added = taken.get();
  flows_.push_back(std::move(taken));
  GiveBackMergedCount();
  if (running) RunFlow(added);
  return true;
}

void FetchContentTaskImpl::GiveBackMergedCount() {
  OMBREL_CHECK_WITH_CODE(task_context_->metrics_delegate,
                         --content_context_->pending_fetch_content_task_instances >= 0,
                         kCheckMergedTaskCountNotNegative);
}

void FetchContentTaskImpl::FinishBookkeeping() {
  ContentContextImpl& content = *content_context_;
  const int64_t fetch_content_task_count = --content.pending_fetch_content_task_instances;
  OMBREL_CHECK_WITH_CODE(task_context_->metrics_delegate, fetch_content_task_count >= 0,
                         kCheckFetchTaskCountNotNegative);
  content.pending_download_state = fetch_content_task_count > 0 ? PENDING : NONE;
  content.fetch_ranges.clear();
}

}  // namespace

std::unique_ptr<FetchContentTask> CreateFetchContentTask(SyncEngineTask::TypeId type,
                                                         std::shared_ptr<ContentContext> content,
                                                         FetchContentContext fetch_context,
                                                         TaskContext* task_context,
                                                         int64_t group_id,
                                                         FetchContentRequest request) {
  return std::make_unique<FetchContentTaskImpl>(
      std::move(type), std::static_pointer_cast<ContentContextImpl>(std::move(content)),
      fetch_context, task_context, group_id, std::move(request));
}

}  // namespace sync
}  // namespace ombrel
