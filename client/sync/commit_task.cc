// The commit task: one transaction per mutation around the commit flow (see commit_task.h).

#include "client/sync/commit_task.h"

#include <functional>
#include <memory>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "client/base/execution_context.h"
#include "client/base/location.h"
#include "client/base/tracing.h"
#include "client/common/content_cache.h"
#include "client/common/item_util.h"
#include "client/common/metrics_delegate.h"
#include "client/sync/commit_flow.h"
#include "client/sync/local_store.h"
#include "client/sync/notification_helper.h"
#include "client/sync/operation_queue.h"
#include "client/sync/task_context.h"
#include "client/sync/transaction_helper.h"

namespace ombrel {
namespace sync {

namespace {

using plenko::ds::Status;

constexpr char kCommitTaskFile[] = "commit_task";

class CommitTaskImpl : public SyncEngineTask {
 public:
  CommitTaskImpl(TypeId type, TaskContext* context, CommitFlowDelegate* delegate,
                 std::unique_ptr<MutateItemRequest> request, CommitOptions options)
      : options_(context->options),
        commit_options_(options),
        context_(context),
        delegate_(delegate),
        request_(std::move(request)),
        type_(std::move(type)),
        transaction_helper_(context->local_store) {
    if (context_->metrics_delegate != nullptr) {
      context_->metrics_delegate->NoteLocation(Location{"CommitTaskImpl", kCommitTaskFile, 0});
    }
  }

  void Run(Completion done) override;
  const TypeId& GetTypeId() const override { return type_; }

 private:
  void RunInContext(Completion done, ExecutionContext* execution_context);
  Status RunInternal(NotificationHelper* notifications, plenko::ds::MutateItemResponse* response,
                     ExecutionContext* execution_context);
  // Once the transaction commits, the cached content of a trashed item is deleted.
  Status MaybeScheduleContentDeletion(const plenko::ds::MutateItemResponse& response);

  const options::InitializeOptions options_;
  const CommitOptions commit_options_;
  TaskContext* const context_;
  CommitFlowDelegate* const delegate_;
  std::unique_ptr<MutateItemRequest> request_;
  const TypeId type_;
  TransactionHelper transaction_helper_;
};

void CommitTaskImpl::Run(Completion done) {
  context_->pool->Run(Location{"Run", kCommitTaskFile, 0},
                      [this, done = std::move(done)](ExecutionContext* execution_context) mutable {
                        RunInContext(std::move(done), execution_context);
                      });
}

void CommitTaskImpl::RunInContext(Completion done, ExecutionContext* execution_context) {
  NotificationHelper notifications(context_->change_notification_target);
  plenko::ds::MutateItemResponse response;
  const Status status = transaction_helper_.RunInTransaction(
      &notifications, execution_context, [&](ExecutionContext* c) {
        return RunInternal(&notifications, &response, c);
      });
  MetricsDelegate* metrics = context_->metrics_delegate;
  execution_context->CallAfterLeaving(
      [status, response = std::move(response), metrics, done = std::move(done)]() {
        Result result(status);
        if (status == plenko::ds::SUCCESS) {
          result.mutate_response = std::make_unique<plenko::ds::MutateItemResponse>(response);
        } else if (metrics != nullptr) {
          metrics->RecordCommitTaskError(status);
        }
        done(std::move(result));
      });
}

Status CommitTaskImpl::RunInternal(NotificationHelper* notifications,
                                   plenko::ds::MutateItemResponse* response,
                                   ExecutionContext* execution_context) {
  OperationQueue queue(options_);
  Status status =
      OperationQueue::LoadSync(context_->local_store, context_->activity_delegate,
                               context_->metrics_delegate, &queue, execution_context);
  if (status != plenko::ds::SUCCESS) return status;
  Trace span;
  if (context_->tracer != nullptr && context_->tracer->tracing_enabled()) {
    span = context_->tracer->StartTrace("CommitFlow", {},
                                        Location{"RunInternal", kCommitTaskFile, 0});
  }
  status = RunCommitFlow(options_, std::move(request_), &transaction_helper_,
                         context_->metrics_delegate, context_->activity_delegate, notifications,
                         commit_options_, context_->upload_tracker, context_->local_store,
                         context_->platform, context_->content_cache, context_->content_contexts,
                         delegate_, &queue, response, execution_context);
  if (status != plenko::ds::SUCCESS) return status;
  status = MaybeScheduleContentDeletion(*response);
  if (status != plenko::ds::SUCCESS) return status;
  return OperationQueue::SaveSync(&queue, context_->local_store, execution_context);
}

Status CommitTaskImpl::MaybeScheduleContentDeletion(
    const plenko::ds::MutateItemResponse& response) {
  if (!response.has_item() || !response.item().trashed() || IsUploadCanceled(response.item())) {
    return plenko::ds::SUCCESS;
  }
  LocalContentEntry entry;
  const Status loaded = LoadContentEntry(response.item(), &entry);
  if (loaded != plenko::ds::SUCCESS) return loaded;
  if (!entry.has_id()) return plenko::ds::SUCCESS;
  ContentCache* cache = context_->content_cache;
  const int64_t id = entry.id();
  transaction_helper_.AddOnCommit([cache, id] {
    cache->ScheduleDeleteWithCallbacks({id}, absl::flat_hash_map<int64_t, std::function<void()>>());
  });
  return plenko::ds::SUCCESS;
}

}  // namespace

std::unique_ptr<SyncEngineTask> CreateCommitTaskImpl(SyncEngineTask::TypeId type,
                                                     TaskContext* context,
                                                     CommitFlowDelegate* delegate,
                                                     std::unique_ptr<MutateItemRequest> request,
                                                     CommitOptions options) {
  return std::make_unique<CommitTaskImpl>(std::move(type), context, delegate, std::move(request),
                                          options);
}

}  // namespace sync
}  // namespace ombrel
