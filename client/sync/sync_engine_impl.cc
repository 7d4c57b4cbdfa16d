#include "client/sync/sync_engine_impl.h"

#include <utility>

#include "client/base/execution_context.h"
#include "client/base/logging.h"
#include "client/base/task_executor.h"
#include "client/common/metrics_delegate.h"
#include "client/common/sync_engine_client.h"
#include "client/common/token_bucket.h"

namespace ombrel {
namespace sync {

SyncEngineImpl::SyncEngineImpl(const SyncEngineInputs& inputs)
    : client_(inputs.client),
      cloud_data_source_(inputs.cloud_data_source),
      content_cache_(inputs.content_cache),
      thumbnail_cache_(inputs.thumbnail_cache),
      executor_(inputs.executor),
      pool_(inputs.pool),
      metrics_delegate_(inputs.metrics_delegate),
      tracer_(inputs.tracer),
      platform_(inputs.platform),
      upload_tracker_(inputs.upload_tracker),
      structured_logger_(inputs.structured_logger),
      network_change_notifier_(inputs.network_change_notifier),
      task_factory_(inputs.task_factory),
      clock_(inputs.clock),
      types_(TaskTypes()),
      local_store_(std::make_unique<LocalStore>(platform_, executor_, inputs.local_data_source,
                                                structured_logger_, metrics_delegate_)),
      task_manager_(
          TaskManager::Create(MakeSyncEngineBlockingTable(), executor_, tracer_, clock_)),
      activity_delegate_(std::make_unique<ActivityDelegateImpl>(
          client_, content_cache_, local_store_.get(), upload_tracker_, pool_)),
      push_timer_(executor_),
      repeating_push_timer_(executor_),
      activity_log_timer_(executor_),
      created_at_(clock_->SteadyNow()),
      dispatch_deque_(pool_) {
  CreateCloudStore(&cloud_store_, cloud_data_source_, pool_, metrics_delegate_, clock_);
  task_context_.client = client_;
  task_context_.local_store = local_store_.get();
  task_context_.cloud_store = cloud_store_.get();
  task_context_.activity_delegate = activity_delegate_.get();
  task_context_.pool = pool_;
  task_context_.tracer = tracer_;
  task_context_.metrics_delegate = metrics_delegate_;
  task_context_.content_cache = content_cache_;
  task_context_.thumbnail_cache = thumbnail_cache_;
  task_context_.executor = executor_;
  task_context_.platform = platform_;
  task_context_.structured_logger = structured_logger_;
  task_context_.upload_tracker = upload_tracker_;
  task_context_.item_download_manager = item_download_manager_.get();
  task_context_.thumbnail_download_manager = thumbnail_download_manager_.get();
  task_context_.content_contexts = content_contexts_.get();
  task_context_.fetch_content_heuristics = fetch_content_heuristics_.get();
  task_context_.change_notification_target = &client_notification_target_;
  file_dance_push_delegate_ = file_dance_manager_->push_delegate();
  task_context_.cloud_content_downloader = &cloud_content_downloader_;
  item_util_.platform = platform_;
  if (metrics_delegate_ != nullptr) {
    metrics_delegate_->NoteLocation(Location{"SyncEngineImpl", "sync_engine", 0});
  }
}

SyncEngineImpl::~SyncEngineImpl() {
  StopStores();
  full_content_downloads_.clear();
  alive_.reset();
}

void SyncEngineImpl::StopStores() {
  local_store_->SetShuttingDown();
  // Callers waiting for a transaction are answered now: once the engine is gone nobody could.
  local_store_->CancelPendingTransactions();
  task_manager_->Shutdown();
  // Calls still waiting for the service are answered CANCELLED; later answers are dropped.
  cloud_store_->Shutdown();
}

void SyncEngineImpl::Shutdown() { StopStores(); }

const SyncEngineActivityState& SyncEngineImpl::GetActivityState() {
  return activity_delegate_->state();
}

void SyncEngineImpl::ApplyOptions(const options::InitializeOptions& options) {
  options_ = options;
  token_bucket_ =
      TokenBucket::Create(executor_, options_.poll_for_changes_token_bucket_options(), clock_);
  MergeOperationOptions merge_options;
  merge_options.create_trash_collapse_threshold =
      absl::Milliseconds(options_.create_trash_collapse_threshold_msec());
  file_dance_manager_->SetMergeOperationOptions(merge_options);
}

void SyncEngineImpl::Remove(const plenko::ds::RemoveItemRequest& request,
                            const plenko::ds::Item& /*item*/, MutateItemCallback callback) {
  auto on_read = [this, request, callback](plenko::ds::Status status,
                                           std::unique_ptr<plenko::ds::Item> stored) {
    if (status != plenko::ds::SUCCESS) {
      plenko::ds::MutateItemResponse response;
      response.set_status(status);
      callback(response);
      return;
    }
    RemoveStoredItem(request, *stored, callback);
  };
  if (request.has_stable_id()) {
    local_store_->GetItemByStableId(request.stable_id(), std::move(on_read));
  } else {
    local_store_->GetItem(request.id(), std::move(on_read));
  }
}

void SyncEngineImpl::RemoveStoredItem(const plenko::ds::RemoveItemRequest& request,
                                      const plenko::ds::Item& stored,
                                      const MutateItemCallback& callback) {
  const bool can_trash = stored.has_capabilities() && stored.capabilities().can_trash();
  if (stored.has_team_plenko_id() && !can_trash) {
    plenko::ds::MutateItemResponse response;
    response.set_status(plenko::ds::PERMISSION_DENIED);
    callback(response);
    return;
  }
  plenko::ds::UpdateItemRequest update;
  if (request.has_stable_id()) {
    update.set_stable_id(request.stable_id());
  } else {
    update.set_id(request.id());
  }
  auto remove_parent = [&request, &update] {
    if (request.has_parent_stable_id()) {
      update.add_parent_to_remove_stable_id(request.parent_stable_id());
      return true;
    }
    if (request.has_parent()) {
      update.add_parents_to_remove(request.parent());
      return true;
    }
    return false;
  };
  if (request.has_shared_root_stable_id()) {
    update.set_trashed(true);
    update.set_shared_root_stable_id(request.shared_root_stable_id());
    if (!stored.owned_by_me()) remove_parent();
  } else if (can_trash) {
    update.set_trashed(true);
  } else if (!remove_parent()) {
    update.set_subscribed(false);
  }
  Update(update, callback);
}

}  // namespace sync
}  // namespace ombrel
