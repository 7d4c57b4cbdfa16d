// The merge-task runner of the sync engine: every merge of cloud results, apart from the cache
// reset, is queued here and reported through OnMergeTaskComplete, which hands local-title
// conflicts to the conflict resolution.

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "client/base/execution_context.h"
#include "client/base/execution_context_util.h"
#include "client/base/logging.h"
#include "client/common/item_util.h"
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

// The change that merges an item's fetched cloud metadata in place of a conflicting change: the
// local item's stable ids stay, and the conflict's shared store.
std::unique_ptr<plenko::ds::ItemChange> ChangeFromFetchedItem(
    const plenko::ds::Item& fetched, const plenko::ds::Item& old_item,
    const plenko::ds::ItemChange& conflicting_change) {
  plenko::ds::Item item = fetched;
  item.set_stable_id(old_item.stable_id());
  if (old_item.has_team_plenko_stable_id()) {
    item.set_team_plenko_stable_id(old_item.team_plenko_stable_id());
  }
  for (int64_t parent : old_item.parent_stable_id()) item.add_parent_stable_id(parent);
  std::unique_ptr<plenko::ds::ItemChange> change = MakeItemChangeWithItem(&item);
  *change->mutable_old_item() = old_item;
  if (conflicting_change.has_team_plenko_id()) {
    change->set_team_plenko_id(conflicting_change.team_plenko_id());
  }
  return change;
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

void SyncEngineImpl::RunConflictResolutionMergeTask(SyncEngineClient* client,
                                                    LocalTitleConflicts conflicts,
                                                    StatusCallback callback,
                                                    ExecutionContext* context) {
  plenko::ds::FindByIdsRequest request;
  absl::flat_hash_map<std::string, const plenko::ds::Item*> old_items;
  absl::flat_hash_map<std::string, const plenko::ds::ItemChange*> conflicting_changes;
  for (const auto& [change, old_item] : conflicts) {
    request.add_id(old_item->id());
    old_items[old_item->id()] = old_item.get();
    conflicting_changes[old_item->id()] = change.get();
  }
  std::unique_ptr<plenko::ds::ItemQueryResponse> response;
  const Status status = CallSync(&CloudDataSource::QueryByIds, cloud_store_.get(), context,
                                 &response, request);
  // Interrupted: the engine is shutting down, and nobody is left to answer.
  if (status == plenko::ds::INTERRUPTED) return;
  if (status != plenko::ds::SUCCESS) {
    OMBREL_LOG(ERROR) << "Conflicts could not be resolved because new versions of the "
                         "conflicting items could not be fetched.";
    response.reset();
  }
  MergeContext input;
  absl::flat_hash_map<std::string, int64_t> new_versions;
  if (response != nullptr) {
    for (const plenko::ds::Item& item : response->item()) {
      const plenko::ds::Item* old_item = old_items[item.id()];
      const plenko::ds::ItemChange* conflicting_change = conflicting_changes[item.id()];
      const bool has_old_item =
          OMBREL_CHECK_WITH_CODE(metrics_delegate_, old_item, kCheckConflictHasOldItem);
      const bool has_change = OMBREL_CHECK_WITH_CODE(metrics_delegate_, conflicting_change,
                                                     kCheckConflictHasChange);
      if (!has_old_item || !has_change) continue;
      if (item.version() == old_item->version()) {
        OMBREL_LOG(FINE) << "Conflict with item " << old_item->id() << " (title "
                         << old_item->title()
                         << ") cannot be resolved because the cloud version is still "
                         << old_item->version();
        OMBREL_CHECK_WITH_CODE(metrics_delegate_, item.trashed() == old_item->trashed(),
                               kCheckConflictSameVersionSameTrashed);
        continue;
      }
      OMBREL_LOG(FINE) << "Fetched new metadata for item " << old_item->id() << "(title "
                       << old_item->title() << ", trashed " << (item.trashed() ? "true" : "false")
                       << ")";
      new_versions[item.id()] = item.version();
      input.item_changes.push_front(ChangeFromFetchedItem(item, *old_item, *conflicting_change));
    }
  }
  for (auto& [change, old_item] : conflicts) {
    auto it = new_versions.find(change->item().id());
    if (it == new_versions.end()) {
      input.item_changes.push_back(std::move(change));
      continue;
    }
    // The fetched metadata replaces the conflicting change.
    const plenko::ds::Item& item_from_original_merge_task = change->item();
    OMBREL_CHECK_WITH_CODE(metrics_delegate_,
                           it->second >= item_from_original_merge_task.version(),
                           kCheckConflictVersionNotLower);
  }
  OMBREL_LOG(FINE) << "Pushing new merge task after attempting to resolve conflicts.";
  TaskContext merge_task_context = task_context_;
  merge_task_context.client = client;
  QueueMergeTask(std::move(input), std::move(merge_task_context),
                 MakeMergeTaskCompletion(client, std::move(callback)));
}

void SyncEngineImpl::MergeFetchedChanges(MergeContext context, StatusCallback callback) {
  RunMergeTask(std::move(context), client_, std::move(callback));
  RunSubscriptionTask();
}

}  // namespace sync
}  // namespace ombrel
