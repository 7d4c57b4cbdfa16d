// Operations answered by the local store rather than the sync engine: the mounted volume's
// lookups, every stable id, the items whose written content waits for upload, and suspending and
// resuming the asynchronous store.

#include <memory>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/match.h"
#include "client/base/callbacks.h"
#include "client/common/item_util.h"
#include "client/common/ombrel/ombrel_impl.h"

namespace ombrel {
namespace {

constexpr char kLocalStoreOpsFile[] = "ombrel";
constexpr uint32_t kFsSchemaGroupCheck = 3838105941;
constexpr uint32_t kDirtyContentSizeCheck = 3459855510;

using ItemsCallback = std::function<void(plenko::ds::Status, const std::vector<plenko::ds::Item>&)>;

// Whether a stored item still has written content to upload. An item without a size yet is
// counted, after the failed check: losing a pending upload is worse than listing one too many.
bool WaitsForUpload(const plenko::ds::Item& item, MetricsDelegate* metrics) {
  const int64_t dirty_content_size = GetLocalContentSize(item);
  if (dirty_content_size < 0) {
    ReportFailedCheck(metrics, kDirtyContentSizeCheck, "dirty_content_size > -1",
                      OMBREL_LOCATION_IN("GetPendingUploadItems", kLocalStoreOpsFile));
  }
  // An empty content counts only for a file the service has not seen yet: an uploaded empty
  // file has nothing left to send.
  if (dirty_content_size == 0 && !absl::StartsWith(item.id(), kLocalIdPrefix)) return false;
  return !IsDoNotUpload(item);
}

// Reads the pending items on the store's work thread, where its synchronous reads are allowed.
// A vanished item is skipped; any other failed read ends the answer with no items.
void CollectPendingUploadItems(LocalDataSource* store, MetricsDelegate* metrics,
                               const absl::flat_hash_set<int64_t>& stable_ids,
                               const ItemsCallback& reply) {
  std::vector<plenko::ds::Item> pending;
  for (int64_t stable_id : stable_ids) {
    plenko::ds::Item item;
    const plenko::ds::Status status = store->GetItemByStableId(stable_id, &item);
    if (status == plenko::ds::UNAVAILABLE_RESOURCE) continue;
    if (status != plenko::ds::SUCCESS) {
      reply(status, {});
      return;
    }
    if (WaitsForUpload(item, metrics)) pending.push_back(std::move(item));
  }
  reply(plenko::ds::SUCCESS, pending);
}

}  // namespace

void OmbrelImpl::GetAllStableIds(
    std::function<void(plenko::ds::Status, const std::vector<int64_t>&)> callback) {
  if (!CheckInitialized(callback, plenko::ds::PRECONDITION_FAILED, std::vector<int64_t>())) {
    return;
  }
  local_store_->GetAllStableIds(std::move(callback));
}

void OmbrelImpl::RunLocalFSQuery(const plenko::ds::PlenkoFSQuery& query, ItemsCallback callback) {
  if (!CheckInitialized(callback, plenko::ds::PRECONDITION_FAILED,
                        std::vector<plenko::ds::Item>())) {
    return;
  }
  if (options_.schema_group() != options::FS) {
    ReportFailedCheck(metrics_delegate_.get(), kFsSchemaGroupCheck,
                      "options_.schema_group() == options::SchemaGroup::FS",
                      OMBREL_LOCATION_IN("RunLocalFSQuery", kLocalStoreOpsFile));
  }
  local_store_->RunLocalFSQuery(
      query,
      [callback = std::move(callback)](plenko::ds::Status status,
                                       std::shared_ptr<const std::vector<plenko::ds::Item>> items) {
        if (status != plenko::ds::SUCCESS || items == nullptr) {
          callback(status, {});
          return;
        }
        callback(plenko::ds::SUCCESS, *items);
      });
}

void OmbrelImpl::GetPendingUploadItems(ItemsCallback callback) {
  std::shared_ptr<LocalDataSource> store = local_store_;
  std::shared_ptr<MetricsDelegate> metrics = metrics_delegate_;
  const ItemsCallback reply = ReplyOnLibraryThread(
      OMBREL_LOCATION_IN("GetPendingUploadItems", kLocalStoreOpsFile), callback);
  store->GetStableIdsByLocalPropertyKey(
      GetLocalPropertyKeyName(LocalPropertyKey::LOCAL_CONTENT_SIZE),
      [store, metrics, callback = std::move(callback), reply](
          plenko::ds::Status status, absl::flat_hash_set<int64_t> stable_ids) {
        if (status != plenko::ds::SUCCESS) {
          callback(status, {});
          return;
        }
        store->ScheduleWork(
            [store, metrics, reply, stable_ids = std::move(stable_ids)]() {
              CollectPendingUploadItems(store.get(), metrics.get(), stable_ids, reply);
            },
            OMBREL_LOCATION_IN("GetPendingUploadItems", kLocalStoreOpsFile));
      });
}

void OmbrelImpl::Suspend(std::function<void()> done) {
  if (!AssertInitializeComplete()) {
    if (done) done();
    return;
  }
  // Not every store accepts an empty callback.
  if (!done) done = [] {};
  local_store_->Suspend(std::move(done));
}

void OmbrelImpl::Resume() {
  if (!AssertInitializeComplete()) return;
  local_store_->Resume();
}

}  // namespace ombrel
