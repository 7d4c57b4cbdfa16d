// The merge-task runner of the sync engine: every merge of cloud results, apart from the cache
// reset, is queued here and reported through OnMergeTaskComplete, which hands local-title
// conflicts to the conflict resolution.

#include <algorithm>
#include <memory>
#include <utility>

#include "client/base/execution_context.h"
#include "client/base/logging.h"
#include "client/common/metrics_delegate.h"
#include "client/sync/sync_engine_check_codes.h"
#include "client/sync/sync_engine_impl.h"

namespace ombrel {
namespace sync {

using plenko::ds::Status;

namespace {

bool AsksForHeadRevisionId(const options::InitializeOptions& options) {
  const auto& fields = options.default_field();
  return std::find(fields.begin(), fields.end(), plenko::ds::HEAD_REVISION_ID) != fields.end();
}

// Drops changes of files whose revision the engine cannot tell: the options ask for revision ids,
// yet the item has a size and none.
void DropFilesWithoutRevisionId(MergeContext* input) {
  auto& changes = input->item_changes;
  auto lacks_revision = [](const std::unique_ptr<plenko::ds::ItemChange>& change) {
    const plenko::ds::Item& item = change->item();
    if (!item.has_file_size() || item.has_head_revision_id()) return false;
    OMBREL_LOG(INFO) << "Skipping file without a revision id: " << item.id();
    return true;
  };
  changes.erase(std::remove_if(changes.begin(), changes.end(), lacks_revision), changes.end());
}

}  // namespace

void SyncEngineImpl::RunMergeTask(MergeContext input, SyncEngineClient* client,
                                  StatusCallback callback) {
  if (AsksForHeadRevisionId(options_)) DropFilesWithoutRevisionId(&input);
  TaskContext merge_task_context = task_context_;
  merge_task_context.client = client;
  if (options_.force_cloud_recreate_order()) input.cloud_recreate_order = true;
  QueueMergeTask(std::move(input), std::move(merge_task_context),
                 MakeMergeTaskCompletion(client, std::move(callback)));
}

void SyncEngineImpl::QueueMergeTask(MergeContext input, TaskContext merge_task_context,
                                    SyncEngineTask::Completion completion) {
  task_manager_->AddTask(
      TaskManager::kAfterSameType, absl::ZeroDuration(),
      task_factory_->CreateMergeTask(types_.merge, types_.push, std::move(merge_task_context),
                                     this, upload_tracker_, item_util_, std::move(input)),
      std::move(completion));
}

SyncEngineTask::Completion SyncEngineImpl::MakeMergeTaskCompletion(SyncEngineClient* client,
                                                                   StatusCallback callback) {
  return [this, client, callback = std::move(callback)](SyncEngineTask::Result result) {
    OnMergeTaskComplete(client, callback, std::move(result));
  };
}

void SyncEngineImpl::OnMergeTaskComplete(SyncEngineClient* client, const StatusCallback& callback,
                                         SyncEngineTask::Result result) {
  // Only a merge that recreates cloud items in the cloud's order reports title clashes.
  if (!options_.force_cloud_recreate_order()) {
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, result.local_title_conflicts.empty(),
                           kCheckMergeConflictsWithoutRecreateOrder);
  }
  if (result.status != plenko::ds::SUCCESS || result.local_title_conflicts.empty()) {
    OMBREL_LOG(FINE) << "Completed merge task with no conflicts";
    callback(result.status);
    return;
  }
  auto conflicts = std::make_shared<LocalTitleConflicts>(std::move(result.local_title_conflicts));
  pool_->Run(Location{"OnMergeTaskComplete", "sync_engine", 0},
             [this, client, callback, conflicts](ExecutionContext* context) {
               RunConflictResolutionMergeTask(client, std::move(*conflicts), callback, context);
             });
}

void SyncEngineImpl::MergeFetchedChanges(MergeContext context, StatusCallback callback) {
  RunMergeTask(std::move(context), client_, std::move(callback));
  RunSubscriptionTask();
}

}  // namespace sync
}  // namespace ombrel
