// The push task's cloud ids for plain creates: a create is sent with the id the new item is to
// have, taken from the ids an earlier run stored or fetched from the service, mapped to the item's
// stable id and written into the queued operation, so that a later attempt sends the same id.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/strings/match.h"
#include "client/base/execution_context.h"
#include "client/base/execution_context_util.h"
#include "client/base/logging.h"
#include "client/common/item_util.h"
#include "client/common/metrics_delegate.h"
#include "client/sync/cloud_store.h"
#include "client/sync/local_store.h"
#include "client/sync/operation_util.h"
#include "client/sync/push_check_codes.h"
#include "client/sync/push_task.h"
#include "client/sync/transaction_helper.h"

namespace ombrel {
namespace sync {

using plenko::ds::GenerateIdsRequest;
using plenko::ds::GenerateIdsResponse;
using plenko::ds::Status;

namespace {

// An id that names no cloud item: empty, or a local id, which the store would read as a stable id
// and so aim the create at another local item.
bool IsMalformedPrefetchedId(const std::string& id) {
  return id.empty() || absl::StartsWith(id, kLocalIdPrefix);
}

bool NeedsCloudIdOfType(const PushContext& push_context, GenerateIdsRequest::Type type) {
  const Operation& operation = *push_context.operation;
  if (push_context.local_status != plenko::ds::SUCCESS ||
      GetOperationType(operation) != METADATA_CREATE_OR_COPY || operation.has_source_stable_id() ||
      operation.has_prefetched_id() || IsSharedPlenkoRootItem(operation.final_item())) {
    return false;
  }
  const bool shortcut = operation.final_item().mime_type() == kShortcutMimeType;
  return type == GenerateIdsRequest::SHORTCUTS ? shortcut : !shortcut;
}

}  // namespace

std::vector<int64_t> PushTaskImpl::CollectCloudIdPatchSet(GenerateIdsRequest::Type type) const {
  std::vector<int64_t> operation_ids;
  for (const PushContext& push_context : contexts_) {
    if (NeedsCloudIdOfType(push_context, type)) {
      operation_ids.push_back(push_context.operation->id());
    }
  }
  return operation_ids;
}

Status PushTaskImpl::PrefetchCloudIds(GenerateIdsRequest::Type type, TransactionHelper* helper,
                                      ExecutionContext* context) {
  const std::vector<int64_t> patch_set = CollectCloudIdPatchSet(type);
  if (patch_set.empty()) return plenko::ds::SUCCESS;
  GenerateIdsResponse ids;
  bool cloud_failed = false;
  const Status status = GatherCloudIds(type, patch_set, &ids, &cloud_failed, context);
  if (status != plenko::ds::SUCCESS || cloud_failed) return status;
  return helper->RunInTransaction(nullptr, context, [&](ExecutionContext* transaction_context) {
    return UpdateOperationQueueWithCloudIds(patch_set, &ids, transaction_context);
  });
}

Status PushTaskImpl::GatherCloudIds(GenerateIdsRequest::Type type,
                                    const std::vector<int64_t>& patch_set, GenerateIdsResponse* ids,
                                    bool* cloud_failed, ExecutionContext* context) {
  GenerateIdsRequest request;
  request.set_limit(static_cast<int32_t>(patch_set.size()));
  request.set_type(type);
  std::unique_ptr<GenerateIdsResponse> taken;
  Status status =
      CallSync(&LocalStore::TakePrefetchedCloudIds, local_store_, context, &taken, request);
  if (status != plenko::ds::SUCCESS) return status;
  *ids = std::move(*taken);
  std::vector<std::string> surplus;
  bool fetched = false;
  while (ids->id_size() < request.limit()) {
    GenerateIdsRequest fetch;
    fetch.set_type(type);
    std::unique_ptr<GenerateIdsResponse> answer;
    status = CallSync(&CloudStore::FetchCloudIds, cloud_store_, context, &answer, fetch);
    if (status == plenko::ds::INTERRUPTED) return status;
    if (status == plenko::ds::SUCCESS && answer->id_size() == 0) {
      status = plenko::ds::TEMPORARILY_UNAVAILABLE;
    }
    if (status == plenko::ds::SUCCESS &&
        std::any_of(answer->id().begin(), answer->id().end(), IsMalformedPrefetchedId)) {
      OMBREL_LOG(ERROR) << "Refusing cloud ids that are empty or carry the local prefix.";
      status = plenko::ds::MALFORMED_CLOUD_ID;
    }
    if (status != plenko::ds::SUCCESS) {
      // The creates of this kind wait for another run; the rest of the batch goes on.
      const absl::flat_hash_set<int64_t> patched(patch_set.begin(), patch_set.end());
      for (PushContext& push_context : contexts_) {
        if (!patched.contains(push_context.operation->id())) continue;
        OMBREL_CHECK_WITH_CODE(metrics_delegate_, push_context.local_status == plenko::ds::SUCCESS,
                               kCheckPushPatchedContextSucceeded);
        push_context.local_status = status;
      }
      ids->Clear();
      *cloud_failed = true;
      return plenko::ds::SUCCESS;
    }
    fetched = true;
    for (const std::string& id : answer->id()) {
      if (ids->id_size() < request.limit()) {
        ids->add_id(id);
      } else {
        surplus.push_back(id);
      }
    }
  }
  if (!fetched) return plenko::ds::SUCCESS;
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, ids->id_size() == request.limit(),
                         kCheckPushFetchedAllIds);
  if (surplus.empty()) return plenko::ds::SUCCESS;
  return CallSync0(&LocalStore::PersistPrefetchedCloudIds, local_store_, context,
                   std::move(surplus), type);
}

Status PushTaskImpl::TakeUsableCloudId(int64_t stable_id, GenerateIdsResponse* ids,
                                       std::string* cloud_id, ExecutionContext* context) {
  cloud_id->clear();
  while (ids->id_size() > 0) {
    std::string id = ids->id(ids->id_size() - 1);
    ids->mutable_id()->RemoveLast();
    absl::flat_hash_map<int64_t, std::string> mapping;
    mapping[stable_id] = id;
    const Status stored = CallSync0(&LocalStore::PersistStableIdToItemIdMappings, local_store_,
                                    context, std::move(mapping));
    if (stored == plenko::ds::STABLE_ID_CLOUD_ID_MAPPING_ERROR) continue;
    if (stored == plenko::ds::SUCCESS) {
      *cloud_id = std::move(id);
      return stored;
    }
    if (stored != plenko::ds::ITEM_WITH_SAME_STABLE_ID_EXISTS ||
        !options_.repair_stable_id_reuse()) {
      return stored;
    }
    std::string mapped;
    const Status looked_up =
        CallSync(&LocalStore::GetMappedCloudId, local_store_, context, &mapped, stable_id);
    if (looked_up == plenko::ds::INTERRUPTED) return looked_up;
    if (metrics_delegate_ != nullptr) metrics_delegate_->RecordMappedCloudIdLookup(looked_up);
    if (looked_up != plenko::ds::SUCCESS || IsMalformedPrefetchedId(mapped)) return stored;
    *cloud_id = std::move(mapped);
    return plenko::ds::SUCCESS;
  }
  return plenko::ds::SUCCESS;
}

Status PushTaskImpl::UpdateOperationQueueWithCloudIds(const std::vector<int64_t>& patch_set,
                                                      GenerateIdsResponse* ids,
                                                      ExecutionContext* context) {
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, patch_set.size() == static_cast<size_t>(ids->id_size()),
                         kCheckPushIdsMatchPatchSet);
  OperationQueue queue(options_);
  Status status = LoadQueue(&queue, context);
  if (status != plenko::ds::SUCCESS) return status;
  const absl::flat_hash_set<int64_t> patched(patch_set.begin(), patch_set.end());
  bool ran_out = false;
  for (PushContext& push_context : contexts_) {
    Operation* operation = push_context.operation.get();
    if (!patched.contains(operation->id())) continue;
    std::string cloud_id;
    if (!ran_out) {
      status = TakeUsableCloudId(operation->final_item().stable_id(), ids, &cloud_id, context);
      if (status != plenko::ds::SUCCESS) return status;
    }
    if (cloud_id.empty()) {
      ran_out = true;
      push_context.local_status = plenko::ds::TEMPORARILY_UNAVAILABLE;
      continue;
    }
    operation->set_prefetched_id(cloud_id);
    const OperationQueueIterator it = queue.Find(operation->id());
    if (!OMBREL_CHECK_WITH_CODE(metrics_delegate_, it != queue.end(),
                                kCheckPushPatchedOperationQueued)) {
      continue;
    }
    Operation delta;
    delta.set_prefetched_id(cloud_id);
    status = queue.ApplyDelta(it, &delta);
    if (status != plenko::ds::SUCCESS) return status;
  }
  return SaveQueue(&queue, context);
}

}  // namespace sync
}  // namespace ombrel
