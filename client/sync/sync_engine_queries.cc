// The sync engine's operations that put cloud results into the local store without queuing an
// operation for the cloud, because the cloud already holds them: the create bypass for items with
// a reserved cloud id, the merges of query results the facade ran itself (items, shared-store
// roots, special folders, workspaces), copies, and the one-time migration of local-property keys.

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/match.h"
#include "client/base/execution_context.h"
#include "client/base/execution_context_util.h"
#include "client/base/logging.h"
#include "client/base/task_executor.h"
#include "client/common/item_query_support.h"
#include "client/common/item_util.h"
#include "client/common/metrics_delegate.h"
#include "client/common/sync_engine_client.h"
#include "client/sync/client_notification_target.h"
#include "client/sync/mutation_util.h"
#include "client/sync/notification_helper.h"
#include "client/sync/notify_queried_results_client.h"
#include "client/sync/sync_engine_check_codes.h"
#include "client/sync/sync_engine_impl.h"
#include "client/sync/transaction_helper.h"

namespace ombrel {
namespace sync {

using plenko::ds::Status;

namespace {

// A folder inside a shared store that is not the store's root: it cannot be shared on its own
// unless subfolder sharing is on.
bool IsSharedStoreSubfolder(const plenko::ds::Item& item) {
  const bool in_shared_store =
      item.team_plenko_stable_id() > 0 || !item.team_plenko_id().empty();
  return in_shared_store && !IsTeamPlenkoRoot(item) && item.mime_type() == kFolderMimeType;
}

plenko::ds::MutateItemResponse MakeQueriesMutateResponse(Status status, const std::string& item_id) {
  plenko::ds::MutateItemResponse response;
  response.set_status(status);
  if (!item_id.empty()) response.set_item_id(item_id);
  return response;
}

// The answer to a listed set of shared-store roots or special folders: the merged records in
// order. The list is complete, so the answer has no more data.
std::unique_ptr<plenko::ds::ItemQueryResponse> MakeListedItemsResponse(Status status,
                                                                       SyncEngine::ItemList items) {
  std::unique_ptr<plenko::ds::ItemQueryResponse> response =
      MakeItemQueryResponse(status, /*has_more_data=*/false, "");
  for (std::unique_ptr<plenko::ds::Item>& item : items) {
    response->add_item()->Swap(item.get());
  }
  return response;
}

// The cloud id of `stable_id` among the looked-up ids; null when it has none. A local id (an item
// the service does not know yet) is none: the service could not resolve it.
const std::string* FindCopyCloudId(const absl::flat_hash_map<int64_t, std::string>& item_ids,
                                   int64_t stable_id) {
  auto it = item_ids.find(stable_id);
  if (it == item_ids.end() || absl::StartsWith(it->second, kLocalIdPrefix)) return nullptr;
  return &it->second;
}

// Names the copy's source (unless it already has its cloud id) and its parents by cloud ids;
// ITEM_ID_LOOKUP_ERROR when one of them has none.
Status FillCopyItemIds(const plenko::ds::CopyItemRequest& request,
                       const absl::flat_hash_map<int64_t, std::string>& item_ids,
                       MutateItemRequest* mutate_request) {
  if (!mutate_request->has_source_id()) {
    const std::string* source = FindCopyCloudId(item_ids, request.stable_id());
    if (source == nullptr) return plenko::ds::ITEM_ID_LOOKUP_ERROR;
    mutate_request->set_source_id(*source);
  }
  for (int64_t parent_stable_id : request.parent_stable_id()) {
    const std::string* parent = FindCopyCloudId(item_ids, parent_stable_id);
    if (parent == nullptr) return plenko::ds::ITEM_ID_LOOKUP_ERROR;
    mutate_request->add_parent(*parent);
  }
  return plenko::ds::SUCCESS;
}

}  // namespace

// --- Create bypass ---------------------------------------------------------------------------

void SyncEngineImpl::OnCreateBypassWithParent(const MutateItemRequest& request,
                                              MutateItemCallback callback) {
  ConfirmCreateBypassItemId(request, [this, request, callback](Status status) {
    if (status != plenko::ds::SUCCESS) {
      callback(MakeQueriesMutateResponse(status, request.existing_item_id()));
      return;
    }
    if (request.parent_size() != 1) {
      HandleCreateBypassOmbrel(request, "", callback);
      return;
    }
    const std::string parent_id = request.parent(0);
    std::weak_ptr<bool> alive = alive_;
    local_store_->GetItem(parent_id, [this, alive, request, callback, parent_id](
                                         Status read, std::unique_ptr<plenko::ds::Item> parent) {
      if (alive.expired()) return;
      std::string team_plenko_id;
      if (read == plenko::ds::SUCCESS || read == plenko::ds::PARTIAL_RESULTS) {
        team_plenko_id = parent->team_plenko_id();
      } else {
        // The item is then created outside any shared store; the create itself goes on.
        OMBREL_LOG(ERROR) << "Can't get parent " << parent_id << ": "
                          << "Status::" << plenko::ds::Status_Name(read);
      }
      HandleCreateBypassOmbrel(request, team_plenko_id, callback);
    });
  });
}

void SyncEngineImpl::ConfirmCreateBypassItemId(const MutateItemRequest& request,
                                               StatusCallback then) {
  const std::string item_id = request.existing_item_id();
  std::weak_ptr<bool> alive = alive_;
  local_store_->GetItem(item_id, [this, alive, item_id, then](Status read,
                                                              std::unique_ptr<plenko::ds::Item>) {
    if (alive.expired()) return;
    if (read == plenko::ds::SUCCESS || read == plenko::ds::PARTIAL_RESULTS) {
      OMBREL_LOG(ERROR) << "Create bypass refused: the local store already holds " << item_id;
      then(plenko::ds::FILE_EXISTS);
      return;
    }
    // Any other failure leaves open whether the store holds the id.
    if (read != plenko::ds::UNAVAILABLE_RESOURCE) {
      then(read);
      return;
    }
    plenko::ds::FindByIdsRequest find;
    find.add_id(item_id);
    cloud_store_->QueryByIds(
        find, [alive, item_id, then](std::unique_ptr<plenko::ds::ItemQueryResponse> response) {
          if (alive.expired()) return;
          if (response == nullptr) {
            then(plenko::ds::SYNC_ENGINE_ERROR);
            return;
          }
          if (response->status() != plenko::ds::SUCCESS &&
              response->status() != plenko::ds::PARTIAL_RESULTS) {
            then(response->status());
            return;
          }
          for (const plenko::ds::Item& item : response->item()) {
            if (item.id() == item_id) {
              then(plenko::ds::SUCCESS);
              return;
            }
          }
          OMBREL_LOG(ERROR) << "Create bypass refused: the cloud does not know " << item_id;
          then(plenko::ds::INVALID_ARGUMENT);
        });
  });
}

void SyncEngineImpl::HandleCreateBypassOmbrel(const MutateItemRequest& request,
                                              const std::string& team_plenko_id,
                                              const MutateItemCallback& callback) {
  auto item = std::make_unique<plenko::ds::Item>();
  if (!ItemFromMutateItemRequest(request, request.existing_item_id(), !team_plenko_id.empty(),
                                 item.get())) {
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, false, kCheckCreateBypassItemBuilt);
    callback(MakeQueriesMutateResponse(plenko::ds::SYNC_ENGINE_ERROR, request.existing_item_id()));
    return;
  }
  if (!team_plenko_id.empty()) item->set_team_plenko_id(team_plenko_id);
  item->mutable_offline_data()->set_local_only(true);
  const std::string item_id = item->id();
  ItemList items;
  items.push_back(std::move(item));
  // The facade hears of the new item like of any other change.
  NotifyQueriedItemsInternal(MergeContext(), std::move(items), /*forward_item_changes=*/true,
                             [this, item_id, callback](Status status, ItemList merged) {
                               OnCreateBypassMerged(item_id, callback, status, std::move(merged));
                             });
}

void SyncEngineImpl::OnCreateBypassMerged(const std::string& item_id,
                                          const MutateItemCallback& callback, Status status,
                                          ItemList merged) {
  plenko::ds::MutateItemResponse response = MakeQueriesMutateResponse(status, item_id);
  if (status == plenko::ds::SUCCESS) {
    if (merged.size() == 1) {
      response.mutable_item()->Swap(merged[0].get());
    } else {
      response.set_status(plenko::ds::SYNC_ENGINE_ERROR);
    }
  }
  callback(response);
}

// --- Query notifications ---------------------------------------------------------------------

void SyncEngineImpl::NotifyQueriedItemsFromCloud(
    std::unique_ptr<plenko::ds::ItemQueryRequest> query, bool query_complete,
    int32_t query_result_count, int32_t reset_counter, ItemList items,
    std::function<void(Status, ItemList)> callback) {
  MergeContext context;
  context.query_reset_counter = reset_counter;
  if (query != nullptr) {
    CompletedQuery record;
    record.query = std::move(*query);
    record.complete = query_complete;
    record.limit = query_result_count;
    context.completed_queries.push_back(std::move(record));
  }
  NotifyQueriedItemsInternal(std::move(context), std::move(items),
                             options_.send_change_notifications_for_queries(), std::move(callback));
}

void SyncEngineImpl::NotifyQueriedTeamPlenkosFromCloud(ItemList items, bool replace,
                                                       ItemQueryCallback callback) {
  MergeContext context;
  context.team_plenko_roots_fetched = replace;
  NotifyListedItems(std::move(context), std::move(items), std::move(callback));
}

void SyncEngineImpl::NotifyQueriedSpecialFoldersFromCloud(ItemList items,
                                                          bool replace_machine_roots,
                                                          bool replace_external_media_roots,
                                                          bool replace_arbitrary_sync_folders,
                                                          ItemQueryCallback callback) {
  MergeContext context;
  context.machine_roots_fetched = replace_machine_roots;
  context.external_media_roots_fetched = replace_external_media_roots;
  context.arbitrary_sync_folders_fetched = replace_arbitrary_sync_folders;
  NotifyListedItems(std::move(context), std::move(items), std::move(callback));
}

void SyncEngineImpl::NotifyListedItems(MergeContext context, ItemList items,
                                       ItemQueryCallback callback) {
  NotifyQueriedItemsInternal(std::move(context), std::move(items),
                             options_.send_change_notifications_for_queries(),
                             [callback = std::move(callback)](Status status, ItemList merged) {
                               callback(MakeListedItemsResponse(status, std::move(merged)));
                             });
}

void SyncEngineImpl::NotifyQueriedWorkspacesFromCloud(
    std::vector<std::unique_ptr<plenko::ds::Workspace>> workspaces, bool replace,
    std::function<void(std::unique_ptr<plenko::ds::WorkspaceQueryResponse>)> callback) {
  MergeContext context;
  context.workspaces_fetched = replace;
  std::set<std::string> ids_of_interest;
  for (std::unique_ptr<plenko::ds::Workspace>& workspace : workspaces) {
    ids_of_interest.insert(workspace->id());
    context.workspace_changes.push_back(MakeWorkspaceChangeWithWorkspace(workspace.get()));
  }
  auto queried_client = std::make_shared<NotifyQueriedResultsSyncEngineClient>(
      client_, options_.send_change_notifications_for_queries(), std::move(ids_of_interest));
  RunMergeTask(std::move(context), queried_client.get(),
               [queried_client, callback = std::move(callback)](Status status) {
                 auto response = std::make_unique<plenko::ds::WorkspaceQueryResponse>();
                 response->set_status(status);
                 for (std::unique_ptr<plenko::ds::Workspace>& workspace :
                      queried_client->TakeWorkspaces()) {
                   response->add_workspace()->Swap(workspace.get());
                 }
                 callback(std::move(response));
               });
}

void SyncEngineImpl::NotifyQueriedItemsInternal(MergeContext context, ItemList items,
                                                bool forward_item_changes,
                                                std::function<void(Status, ItemList)> callback) {
  std::set<std::string> ids_of_interest;
  for (std::unique_ptr<plenko::ds::Item>& item : items) {
    ids_of_interest.insert(item->id());
    context.item_changes.push_back(MakeItemChangeWithItem(item.get()));
  }
  auto queried_client = std::make_shared<NotifyQueriedResultsSyncEngineClient>(
      client_, forward_item_changes, std::move(ids_of_interest));
  RunMergeTask(std::move(context), queried_client.get(),
               [this, queried_client, callback = std::move(callback)](Status status) {
                 OnQueriedItemsMerged(queried_client->TakeItems(), callback, status);
               });
}

void SyncEngineImpl::OnQueriedItemsMerged(ItemList merged,
                                          const std::function<void(Status, ItemList)>& callback,
                                          Status status) {
  if (options_.allow_subscription_task()) {
    RunSubscriptionTask();
  } else {
    for (const std::unique_ptr<plenko::ds::Item>& item : merged) KeepPinnedTPItemSubscribed(*item);
  }
  if (!options_.enable_subfolder_sharing()) {
    for (std::unique_ptr<plenko::ds::Item>& item : merged) {
      if (IsSharedStoreSubfolder(*item)) item->mutable_capabilities()->set_can_share(false);
    }
  }
  callback(status, std::move(merged));
}

// --- Copies ----------------------------------------------------------------------------------

void SyncEngineImpl::Copy(const plenko::ds::CopyItemRequest& request,
                          MutateItemCallback callback) {
  MutateItemRequest mutate_request;
  const Status converted = ConvertCopyToMutateRequest(request, &mutate_request);
  if (converted != plenko::ds::SUCCESS) {
    callback(MakeQueriesMutateResponse(converted, ""));
    return;
  }
  if (!options_.pessimistic_copy()) {
    ProcessMutateRequest(mutate_request, callback);
    return;
  }
  std::vector<int64_t> stable_ids(request.parent_stable_id().begin(),
                                  request.parent_stable_id().end());
  stable_ids.push_back(request.stable_id());
  std::weak_ptr<bool> alive = alive_;
  local_store_->GetItemIds(
      std::move(stable_ids),
      [this, alive, request, mutate_request, callback](
          Status status, absl::flat_hash_map<int64_t, std::string> item_ids) mutable {
        if (alive.expired()) return;
        if (status == plenko::ds::SUCCESS) {
          status = FillCopyItemIds(request, item_ids, &mutate_request);
        }
        if (status != plenko::ds::SUCCESS) {
          callback(MakeQueriesMutateResponse(status, ""));
          return;
        }
        RunPessimisticTask(mutate_request, callback);
      });
}

// --- Local-property key migration ------------------------------------------------------------

void SyncEngineImpl::MigrateLocalPropertyKeys(
    const plenko::ds::LocalPropertyMigrateRequest& request,
    std::function<void(const plenko::ds::LocalPropertyMigrateResponse&)> callback) {
  TaskExecutor* executor = executor_;
  pool_->Run(Location{"MigrateLocalPropertyKeys", "sync_engine", 0},
             [this, executor, request, callback = std::move(callback)](ExecutionContext* context) {
               const Status status = MigrateLocalPropertyKeysInContext(request, context);
               auto answer = [callback, status] {
                 plenko::ds::LocalPropertyMigrateResponse response;
                 response.set_status(status);
                 callback(response);
               };
               // The caller's code must not run inside the context. A context is interrupted only
               // while its pool destroys it, which drops what was to run after leaving: the
               // answer then goes through the executor.
               if (status == plenko::ds::INTERRUPTED) {
                 executor->PostTask(Location{"MigrateLocalPropertyKeys", "sync_engine", 0},
                                    std::move(answer));
                 return;
               }
               context->CallAfterLeaving(std::move(answer));
             });
}

Status SyncEngineImpl::MigrateLocalPropertyKeysInContext(
    const plenko::ds::LocalPropertyMigrateRequest& request, ExecutionContext* context) {
  ClientNotificationTarget target(client_);
  NotificationHelper mutation_log(&target);
  TransactionHelper transaction(local_store_.get());
  return transaction.RunInTransaction(
      &mutation_log, context, [this, &request](ExecutionContext* step_context) {
        // CallSync0 answers INTERRUPTED without calling the store once the context is interrupted.
        return CallSync0(&LocalStore::MigrateLocalPropertyKeys, local_store_.get(), step_context,
                         request);
      });
}

}  // namespace sync
}  // namespace ombrel
