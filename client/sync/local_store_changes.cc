// LocalStore's smaller writes: deletions (with tombstones), local-property updates and merges,
// the key migration, and workspaces.

#include <algorithm>
#include <utility>

#include "client/base/execution_context.h"
#include "client/base/logging.h"
#include "client/base/task_executor.h"
#include "client/common/item_util.h"
#include "client/common/metrics_delegate.h"
#include "client/common/structured_logger.h"
#include "client/proto/structured_log.pb.h"
#include "client/sync/local_store.h"
#include "client/sync/local_store_post.h"
#include "client/sync/mutation_util.h"
#include "client/sync/notification_helper.h"

namespace ombrel {
namespace sync {

using plenko::ds::Item;
using plenko::ds::Status;
using internal::Hold;
using internal::PostOnce;

namespace {

// What the worker hands back for each removed item, in request order.
struct DeleteItemResult {
  std::string item_id;
  int64_t stable_id = 0;
  bool is_team_plenko = false;
  // A tombstone of the item was kept.
  bool store_tombstone = false;
};

std::unique_ptr<plenko::ds::ItemChange> DeletionChange(const DeleteItemResult& result,
                                                       MetricsDelegate* metrics) {
  auto change = std::make_unique<plenko::ds::ItemChange>();
  change->set_stable_id(result.stable_id);
  change->set_deleted(true);
  if (result.is_team_plenko) {
    change->set_team_plenko_stable_id(result.stable_id);
    change->set_team_plenko_id(result.item_id);
    OMBREL_CHECK_WITH_CODE(metrics, change->has_team_plenko_id() && !change->has_item_id(),
                           3523709779u);
  } else {
    change->set_item_id(result.item_id);
  }
  return change;
}

}  // namespace

void LocalStore::RemoveFromFolderParentMap(const std::vector<int64_t>& stable_ids) {
  if (folder_parent_map_ == nullptr || stable_ids.empty()) return;
  for (int64_t stable_id : stable_ids) folder_parent_map_->erase(stable_id);
  for (auto& [folder, parents] : *folder_parent_map_) {
    parents.erase(std::remove_if(parents.begin(), parents.end(),
                                 [&stable_ids](int64_t parent) {
                                   return std::find(stable_ids.begin(), stable_ids.end(),
                                                    parent) != stable_ids.end();
                                 }),
                  parents.end());
  }
}

void LocalStore::DeleteItems(std::vector<std::unique_ptr<MutateItemRequest>> requests,
                             DeleteOptions options, const StatusCallback& callback) {
  LocalDataSource* data_source = local_data_source_;
  TaskExecutor* executor = task_executor_;
  const Location location = OMBREL_FROM_HERE;
  std::weak_ptr<bool> alive = alive_;
  auto reply = [this, alive, options, callback](Status status,
                                                std::vector<DeleteItemResult> results) {
    if (status != plenko::ds::SUCCESS || alive.expired()) {
      callback(status);
      return;
    }
    if (options.send_notifications &&
        OMBREL_CHECK_WITH_CODE(metrics_delegate_, notification_helper_, 2833144951u)) {
      std::vector<std::unique_ptr<plenko::ds::ItemChange>> changes;
      for (const DeleteItemResult& result : results) {
        changes.push_back(DeletionChange(result, metrics_delegate_));
      }
      notification_helper_->AddChanges(std::move(changes));
    }
    std::vector<int64_t> removed;
    for (const DeleteItemResult& result : results) {
      if (!result.store_tombstone) removed.push_back(result.stable_id);
    }
    RemoveFromFolderParentMap(removed);
    callback(plenko::ds::SUCCESS);
  };
  auto held = Hold(std::move(requests));
  data_source->ScheduleWork(
      [data_source, executor, location, held, reply] {
        std::vector<DeleteItemResult> results;
        Status status = plenko::ds::SUCCESS;
        for (const auto& request : *held) {
          if (request == nullptr) continue;
          plenko::ds::MutateItemResponse response = data_source->DeleteItem(*request);
          if (response.status() != plenko::ds::SUCCESS) {
            status = response.status();
            results.clear();
            break;
          }
          if (response.item_id().empty()) continue;
          DeleteItemResult result;
          result.item_id = std::move(*response.mutable_item_id());
          result.stable_id = response.stable_id();
          result.is_team_plenko = response.is_team_plenko();
          // The store keeps no tombstone of some items (shared-store roots, items marked
          // "do-not-upload") even when asked to: only a tombstone actually kept keeps the
          // item's place in the folder parent map.
          if (request->store_tombstone()) {
            Item kept;
            result.store_tombstone =
                data_source->GetItemByStableId(result.stable_id, &kept) == plenko::ds::SUCCESS &&
                kept.is_tombstone();
          }
          results.push_back(std::move(result));
        }
        PostOnce(executor, location, [reply, status, results = std::move(results)]() mutable {
          reply(status, std::move(results));
        });
      },
      location);
}

void LocalStore::DeleteItem(std::unique_ptr<MutateItemRequest> request, DeleteOptions options,
                            const StatusCallback& callback) {
  std::vector<std::unique_ptr<MutateItemRequest>> requests;
  requests.push_back(std::move(request));
  DeleteItems(std::move(requests), options, callback);
}

Status LocalStore::UpdateItemLocalPropertiesSync(const Location& location,
                                                 const MutateItemRequest& request,
                                                 UpdateItemLocalPropertiesOptions options,
                                                 ExecutionContext* context) {
  // Shared with the work: a wait cut short by an interruption must not leave it writing into
  // this frame.
  auto held_request = std::make_shared<MutateItemRequest>(request);
  auto old_item = std::make_shared<Item>();
  auto new_item = std::make_shared<Item>();
  LocalDataSource* data_source = local_data_source_;
  Status status = ScheduleWorkSync(location, context, [=]() -> Status {
    const Status read = data_source->GetItemByStableId(held_request->stable_id(), old_item.get());
    if (read != plenko::ds::SUCCESS) return read;
    *new_item = *old_item;
    ApplyLocalPropertyChanges(*held_request, new_item.get());
    const std::string counter_key = GetLocalPropertyKeyName(LocalPropertyKey::VERSION_COUNTER);
    const plenko::ds::LocalOnlyProperty* counter = FindLocalOnlyProperty(counter_key, *new_item);
    const int64_t next =
        counter != nullptr && counter->has_int64_value() ? counter->int64_value() + 1 : 1;
    SetInt64LocalOnlyProperty(counter_key, next, new_item.get());
    LocalDataSource::PersistItemOptions write;
    write.properties_changed = true;
    write.local_title_changed = true;
    write.workspaces_changed = true;
    return data_source->PersistItem(new_item.get(), write);
  });
  if (status == plenko::ds::SUCCESS) {
    if (structured_logger_ != nullptr && structured_logger_->level() >= 4) {
      StructuredLogEntry entry;
      entry.set_type(StructuredLogEntry::UPDATE_ITEM_LOCAL_PROPERTIES);
      entry.set_stable_id(new_item->stable_id());
      entry.set_location(location.ToString());
      structured_logger_->LogLevel(4, std::move(entry));
    }
    if (options.send_notifications &&
        OMBREL_CHECK_WITH_CODE(metrics_delegate_, notification_helper_, 2290741363u)) {
      auto change = MakeItemChangeMergingItem(*new_item);
      *change->mutable_old_item() = *old_item;
      change->set_location(location.ToString());
      notification_helper_->AddChange(std::move(change));
    }
  }
  if (status == plenko::ds::DELETED_RESOURCE) status = plenko::ds::UNAVAILABLE_RESOURCE;
  return status;
}

void LocalStore::MergeLocalProperties(ItemList items, ItemsCallback callback) {
  LocalDataSource* data_source = local_data_source_;
  TaskExecutor* executor = task_executor_;
  const Location location = OMBREL_FROM_HERE;
  auto held = Hold(std::move(items));
  data_source->ScheduleWork(
      [data_source, executor, location, held, callback] {
        ItemList items = std::move(*held);
        Status status = plenko::ds::SUCCESS;
        for (auto& item : items) {
          status = data_source->MergeLocalProperties(item.get());
          if (status != plenko::ds::SUCCESS) break;
        }
        PostOnce(executor, location, [callback, status, items = std::move(items)]() mutable {
          callback(status, std::move(items));
        });
      },
      location);
}

void LocalStore::MigrateLocalPropertyKeys(const plenko::ds::LocalPropertyMigrateRequest& request,
                                          StatusCallback callback) {
  LocalDataSource* data_source = local_data_source_;
  TaskExecutor* executor = task_executor_;
  const Location location = OMBREL_FROM_HERE;
  data_source->ScheduleWork(
      [data_source, executor, location, request, callback] {
        const Status status = data_source->MigrateLocalPropertyKeys(request);
        executor->PostTask(location, [callback, status] { callback(status); });
      },
      location);
}

// ---------------------------------------------------------------------------------------------
// Workspaces.

namespace {

struct ChangedWorkspace {
  Status status = plenko::ds::SUCCESS;
  Status old_workspace_status = plenko::ds::UNAVAILABLE_RESOURCE;
  std::unique_ptr<plenko::ds::Workspace> old_workspace;
  std::unique_ptr<plenko::ds::Workspace> new_workspace;
};

}  // namespace

void LocalStore::PersistWorkspaces(
    std::vector<std::unique_ptr<plenko::ds::Workspace>> workspaces, PersistOptions options,
    const Location& location,
    const std::function<void(Status, std::vector<Status>,
                             std::vector<std::unique_ptr<plenko::ds::Workspace>>)>& callback) {
  LocalDataSource* data_source = local_data_source_;
  TaskExecutor* executor = task_executor_;
  const Location reply_location = OMBREL_FROM_HERE;
  std::weak_ptr<bool> alive = alive_;
  auto reply = [this, alive, options, location, callback](
                   Status status, std::vector<ChangedWorkspace> records) {
    if (!alive.expired() && options.send_notifications &&
        OMBREL_CHECK_WITH_CODE(metrics_delegate_, notification_helper_, 3933244872u)) {
      std::vector<std::unique_ptr<plenko::ds::WorkspaceChange>> changes;
      for (ChangedWorkspace& record : records) {
        if (record.status != plenko::ds::SUCCESS) continue;
        auto change = MakeWorkspaceChangeMergingWorkspace(*record.new_workspace);
        if (record.old_workspace_status == plenko::ds::SUCCESS) {
          change->set_allocated_old_workspace(record.old_workspace.release());
        }
        change->set_location(location.ToString());
        changes.push_back(std::move(change));
      }
      notification_helper_->AddWorkspaceChanges(std::move(changes));
    }
    std::vector<Status> statuses;
    std::vector<std::unique_ptr<plenko::ds::Workspace>> written;
    for (ChangedWorkspace& record : records) {
      statuses.push_back(record.status);
      written.push_back(std::move(record.new_workspace));
    }
    callback(status, std::move(statuses), std::move(written));
  };
  auto held = Hold(std::move(workspaces));
  data_source->ScheduleWork(
      [data_source, executor, reply_location, held, reply] {
        std::vector<ChangedWorkspace> records;
        Status status = plenko::ds::SUCCESS;
        for (auto& workspace : *held) {
          if (workspace == nullptr) continue;
          ChangedWorkspace record;
          record.old_workspace = std::make_unique<plenko::ds::Workspace>();
          record.old_workspace_status = data_source->GetWorkspaceByStableId(
              workspace->stable_id(), record.old_workspace.get());
          if (record.old_workspace_status != plenko::ds::SUCCESS &&
              record.old_workspace_status != plenko::ds::UNAVAILABLE_RESOURCE) {
            status = record.old_workspace_status;
            break;
          }
          record.status = data_source->PersistWorkspace(*workspace);
          record.new_workspace = std::move(workspace);
          const Status write = record.status;
          records.push_back(std::move(record));
          if (write != plenko::ds::SUCCESS && write != plenko::ds::DELETED_RESOURCE) {
            status = write;
            break;
          }
        }
        PostOnce(executor, reply_location,
                 [reply, status, records = std::move(records)]() mutable {
                   reply(status, std::move(records));
                 });
      },
      reply_location);
}

void LocalStore::DeleteWorkspaces(absl::flat_hash_set<int64_t> stable_ids,
                                  StatusCallback callback) {
  LocalDataSource* data_source = local_data_source_;
  TaskExecutor* executor = task_executor_;
  const Location location = OMBREL_FROM_HERE;
  auto held = Hold(std::move(stable_ids));
  data_source->ScheduleWork(
      [data_source, executor, location, held, callback] {
        Status status = plenko::ds::SUCCESS;
        for (int64_t stable_id : *held) {
          status = data_source->DeleteWorkspace(stable_id);
          if (status != plenko::ds::SUCCESS) break;
        }
        executor->PostTask(location, [callback, status] { callback(status); });
      },
      location);
}

}  // namespace sync
}  // namespace ombrel
