// Item mutations of the sync engine. Every change a caller makes to an item ends in
// ProcessMutateRequest, which validates it and runs it one of two ways: optimistically, as a commit
// task that applies the change locally and queues it for the next push (the caller is answered
// once the local change is committed), or server first, as a pessimistic task whose cloud answer
// is merged into the local store before the caller is answered with the item as merged. Changes of
// content restrictions always go server first; a commit that reports UNAVAILABLE_RESOURCE falls
// back to it.

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "absl/strings/match.h"
#include "client/base/logging.h"
#include "client/common/item_derived_fields.h"
#include "client/common/item_util.h"
#include "client/common/metrics_delegate.h"
#include "client/sync/mutation_util.h"
#include "client/sync/sync_engine_impl.h"

namespace ombrel {
namespace sync {

using plenko::ds::MutateItemResponse;
using plenko::ds::Status;

namespace {

// Failed-check codes of the mutation paths (0x5E108xxx). Never reuse or renumber.
enum MutationCheckCode : uint32_t {
  kCheckCommitResultHasReply = 0x5E108001,
  kCheckPessimisticResultHasReply = 0x5E108002,
  kCheckMergedPessimisticResultHasReply = 0x5E108003,
  kCheckOneCapturedItem = 0x5E108004,
};

constexpr int64_t kPessimisticTaskAttempts = 2;

MutateItemResponse MutateStatusOnly(Status status) {
  MutateItemResponse response;
  response.set_status(status);
  return response;
}

// Fills what the library derives itself on an item handed back to a caller. A local id has no
// URLs yet.
void FillReplyItem(const options::InitializeOptions& options, plenko::ds::Item* item) {
  if (!absl::StartsWith(item->id(), kLocalIdPrefix)) {
    FillItemUrlFields(options.plenko_api_options(), item);
  }
  FillItemDownloadable(item);
}

// The create checks of how the request names parents and shortcut targets: the first broken one,
// or SUCCESS.
Status CheckCreateParentsAndTargets(const MutateItemRequest& request) {
  const bool is_shortcut = request.mime_type() == kShortcutMimeType;
  const bool has_target = request.has_shortcut_target_id() || request.has_shortcut_target_stable_id();
  if (request.parent_size() > 0 && request.parent_stable_id_size() > 0) {
    OMBREL_LOG(ERROR)
        << "Mixed use of both parent stable IDs and parent IDs for Create is not supported";
    return plenko::ds::INVALID_ARGUMENT;
  }
  if (!is_shortcut && has_target) {
    OMBREL_LOG(ERROR) << "Only shortcuts can have target ID";
    return plenko::ds::INVALID_ARGUMENT;
  }
  if (is_shortcut && !has_target) {
    OMBREL_LOG(ERROR) << "Shortcuts cannot point to empty target";
    return plenko::ds::INVALID_SHORTCUT_TARGET;
  }
  if (is_shortcut && (request.parent_size() > 1 || request.parent_stable_id_size() > 1)) {
    OMBREL_LOG(ERROR) << "Shortcuts cannot be multi-parented";
    return plenko::ds::MULTIPARENTING_NOT_ALLOWED;
  }
  return plenko::ds::SUCCESS;
}

}  // namespace

// --- Request conversion slots --------------------------------------------------------------------

void SyncEngineImpl::UpdateTeamPlenko(const plenko::ds::UpdateTeamPlenkoRequest& request,
                                      MutateItemCallback callback) {
  ProcessMutateRequest(ConvertUpdateTeamPlenkoToMutateRequest(request), callback);
}

void SyncEngineImpl::Update(const plenko::ds::UpdateItemRequest& request,
                            MutateItemCallback callback) {
  MutateItemRequest mutate_request;
  const Status status = ConvertUpdateToMutateRequest(request, &mutate_request);
  if (status != plenko::ds::SUCCESS) {
    callback(MutateStatusOnly(status));
    return;
  }
  ProcessMutateRequest(mutate_request, callback);
}

void SyncEngineImpl::CreateTeamPlenko(const plenko::ds::CreateTeamPlenkoRequest& request,
                                      MutateItemCallback callback) {
  ProcessMutateRequest(ConvertCreateTeamPlenkoToMutateRequest(request), callback);
}

void SyncEngineImpl::CreateMachineRoot(const plenko::ds::CreateMachineRootRequest& request,
                                       MutateItemCallback callback) {
  ProcessMutateRequest(ConvertCreateMachineRootToMutateRequest(request), callback);
}

void SyncEngineImpl::CreateExternalMediaRoot(const plenko::ds::CreateMachineRootRequest& request,
                                             MutateItemCallback callback) {
  MutateItemRequest mutate_request = ConvertCreateMachineRootToMutateRequest(request);
  mutate_request.add_folder_features(kExternalMedia);
  ProcessMutateRequest(mutate_request, callback);
}

void SyncEngineImpl::CreateArbitrarySyncFolder(
    const plenko::ds::CreateArbitrarySyncFolderRequest& request, MutateItemCallback callback) {
  ProcessMutateRequest(ConvertCreateArbitrarySyncFolderToMutateRequest(request), callback);
}

void SyncEngineImpl::DeleteTeamPlenko(const plenko::ds::DeleteTeamPlenkoRequest& request,
                                      MutateItemCallback callback) {
  ProcessMutateRequest(ConvertDeleteTeamPlenkoToMutateRequest(request), callback);
}

void SyncEngineImpl::Delete(const plenko::ds::DeleteItemRequest& request,
                            MutateItemCallback callback) {
  ProcessMutateRequest(ConvertDeleteToMutateRequest(request), callback);
}

// --- Create ------------------------------------------------------------------------------------

void SyncEngineImpl::Create(const plenko::ds::CreateItemRequest& request,
                            MutateItemCallback callback) {
  MutateItemRequest mutate_request = ConvertCreateToMutateRequest(request);
  const Status status = CheckCreateParentsAndTargets(mutate_request);
  if (status != plenko::ds::SUCCESS) {
    callback(MutateStatusOnly(status));
    return;
  }
  if (!mutate_request.has_existing_item_id()) {
    ProcessMutateRequest(mutate_request, callback);
    return;
  }
  // The item already exists in the cloud: no commit, the create bypass takes it over.
  if (request.parent_stable_id_size() != 1) {
    OnCreateBypassWithParent(mutate_request, std::move(callback));
    return;
  }
  const int64_t parent_stable_id = request.parent_stable_id(0);
  std::weak_ptr<bool> alive = alive_;
  local_store_->GetItemByStableId(
      parent_stable_id, [this, alive, mutate_request, parent_stable_id, callback](
                            Status read_status, std::unique_ptr<plenko::ds::Item> parent) mutable {
        if (alive.expired()) return;
        const bool read = read_status == plenko::ds::SUCCESS ||
                          read_status == plenko::ds::PARTIAL_RESULTS;
        if (!read || parent == nullptr) {
          OMBREL_LOG(ERROR) << "Can't get parent " << parent_stable_id << ": "
                            << "Status::" << plenko::ds::Status_Name(read_status);
          callback(MutateStatusOnly(plenko::ds::INVALID_ARGUMENT));
          return;
        }
        mutate_request.add_parent(parent->id());
        OnCreateBypassWithParent(mutate_request, std::move(callback));
      });
}

// --- ProcessMutateRequest ------------------------------------------------------------------------

void SyncEngineImpl::ProcessMutateRequest(const MutateItemRequest& request,
                                          const MutateItemCallback& callback) {
  const MutateItemResponse validation = ValidateMutateRequest(request);
  if (validation.status() != plenko::ds::SUCCESS) {
    OMBREL_LOG(ERROR) << validation.error_message();
    callback(validation);
    return;
  }
  if (request.content_restrictions().empty()) {
    CommitOptions commit_options;
    commit_options.merge_options.create_trash_collapse_threshold =
        absl::Milliseconds(options_.create_trash_collapse_threshold_msec());
    CommitFlowDelegate* delegate =
        options_.enable_file_dance() ? file_dance_commit_flow_delegate_ : nullptr;
    task_manager_->AddTask(
        TaskManager::kMergeWithLast, absl::ZeroDuration(),
        task_factory_->CreateCommitTask(types_.commit, &task_context_, delegate,
                                        std::make_unique<MutateItemRequest>(request),
                                        commit_options),
        [this, request, callback](SyncEngineTask::Result result) {
          OnCommitTaskComplete(request, callback, std::move(result));
        });
    return;
  }
  OMBREL_LOG(INFO) << "Running pessimistic task to update content restrictions on item.";
  if (!request.id().empty()) {
    RunPessimisticTask(request, callback);
    return;
  }
  LookUpCloudId(request.stable_id(), [this, request, callback](std::optional<std::string> id) {
    if (!id.has_value()) {
      MutateItemResponse response = MutateStatusOnly(plenko::ds::ITEM_ID_LOOKUP_ERROR);
      response.set_error_message(kNoCloudIdForStableIdMessage);
      callback(response);
      return;
    }
    MutateItemRequest with_id = request;
    with_id.set_id(*std::move(id));
    RunPessimisticTask(with_id, callback);
  });
}

void SyncEngineImpl::LookUpCloudId(int64_t stable_id,
                                   std::function<void(std::optional<std::string>)> then) {
  std::weak_ptr<bool> alive = alive_;
  local_store_->GetItemIds(
      {stable_id}, [alive, stable_id, then = std::move(then)](
                       Status status, absl::flat_hash_map<int64_t, std::string> ids) {
        if (alive.expired()) return;
        auto it = ids.find(stable_id);
        // A local id is not known to the service: nothing can be sent under it.
        if (status != plenko::ds::SUCCESS || it == ids.end() ||
            absl::StartsWith(it->second, kLocalIdPrefix)) {
          then(std::nullopt);
          return;
        }
        then(std::move(it->second));
      });
}

void SyncEngineImpl::OnCommitTaskComplete(const MutateItemRequest& request,
                                          const MutateItemCallback& callback,
                                          SyncEngineTask::Result result) {
  if (result.status == plenko::ds::SUCCESS) {
    // A commit always fills its reply; without one there is nothing true to answer but that the
    // engine failed.
    if (!OMBREL_CHECK_WITH_CODE(metrics_delegate_, result.mutate_response,
                                kCheckCommitResultHasReply)) {
      callback(MutateStatusOnly(plenko::ds::SYNC_ENGINE_ERROR));
      return;
    }
    MutateItemResponse reply = *result.mutate_response;
    if (reply.has_item()) FillReplyItem(options_, reply.mutable_item());
    std::weak_ptr<bool> alive = alive_;
    callback(reply);
    if (alive.expired()) return;
    if (reply.status() == plenko::ds::SUCCESS && !IsLocalPropertyOnlyUpdate(request)) {
      RunPushTaskSoon();
    }
    return;
  }
  if (result.status == plenko::ds::UNAVAILABLE_RESOURCE && options_.allow_pessimistic_task()) {
    OMBREL_LOG(INFO) << "Commit task returned UNAVAILABLE_RESOURCE";
    RunPessimisticTask(request, callback);
    return;
  }
  callback(MutateStatusOnly(result.status));
}

// --- Server-first mutations ----------------------------------------------------------------------

void SyncEngineImpl::RunPessimisticTask(const MutateItemRequest& request,
                                        MutateItemCallback callback) {
  RetryableTaskContext context;
  context.max_attempts = kPessimisticTaskAttempts;
  context.backoff_timer = GetBackoffTimer(types_.pessimistic);
  RunPessimisticTaskWithContext(request, std::move(callback), context);
}

void SyncEngineImpl::RunPessimisticTaskWithContext(const MutateItemRequest& request,
                                                   MutateItemCallback callback,
                                                   RetryableTaskContext context) {
  RetryClosureFactory retry = MakeRetryClosureFactory(
      [this, request, callback](RetryableTaskContext next) {
        RunPessimisticTaskWithContext(request, callback, next);
      });
  task_manager_->AddTask(
      TaskManager::kAfterSameType, absl::ZeroDuration(),
      task_factory_->CreatePessimisticTask(types_.pessimistic, request, cloud_store_.get()),
      MakeRetryableTaskCompletion(context, std::move(retry),
                                  [this, callback](SyncEngineTask::Result result) {
                                    OnPessimisticTaskComplete(callback, std::move(result));
                                  }));
}

void SyncEngineImpl::OnPessimisticTaskComplete(const MutateItemCallback& callback,
                                               SyncEngineTask::Result result) {
  if (result.status != plenko::ds::SUCCESS) {
    callback(MutateStatusOnly(result.status));
    return;
  }
  if (!OMBREL_CHECK_WITH_CODE(metrics_delegate_, result.mutate_response,
                              kCheckPessimisticResultHasReply)) {
    callback(MutateStatusOnly(plenko::ds::SYNC_ENGINE_ERROR));
    return;
  }
  std::set<std::string> ids_of_interest;
  if (result.mutate_response->has_item()) ids_of_interest.insert(result.mutate_response->item().id());
  MergeContext input(&result);
  auto queried_client = std::make_shared<NotifyQueriedResultsSyncEngineClient>(
      client_, /*forward_item_changes=*/true, std::move(ids_of_interest));
  // The result keeps the task's reply until the merge has ended.
  auto kept = std::make_shared<SyncEngineTask::Result>(std::move(result));
  RunMergeTask(std::move(input), queried_client.get(),
               [this, kept, queried_client, callback](Status merge_status) {
                 OnPessimisticResultsMerged(std::move(*kept), queried_client, callback,
                                            merge_status);
               });
}

void SyncEngineImpl::OnPessimisticResultsMerged(
    SyncEngineTask::Result result,
    const std::shared_ptr<NotifyQueriedResultsSyncEngineClient>& queried_client,
    const MutateItemCallback& callback, Status merge_status) {
  if (!OMBREL_CHECK_WITH_CODE(metrics_delegate_, result.mutate_response,
                              kCheckMergedPessimisticResultHasReply)) {
    callback(MutateStatusOnly(plenko::ds::SYNC_ENGINE_ERROR));
    return;
  }
  MutateItemResponse reply = *result.mutate_response;
  reply.set_status(merge_status);
  std::vector<std::unique_ptr<plenko::ds::Item>> items = queried_client->TakeItems();
  if (!items.empty()) {
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, items.size() == 1, kCheckOneCapturedItem);
    *reply.mutable_item() = std::move(*items.front());
    FillReplyItem(options_, reply.mutable_item());
  }
  callback(reply);
}

}  // namespace sync
}  // namespace ombrel
