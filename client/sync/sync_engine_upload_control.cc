// The sync engine's control of transfers already under way or started on request: forcing the
// upload of content that the cache holds for an item, cancelling and resuming uploads through the
// item's local-only properties, closing every full-content download at once, and fetching again
// the items whose local records diverged from the cloud's.
//
// Every step runs on the engine's executor.

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "client/base/callbacks.h"
#include "client/base/logging.h"
#include "client/common/item_util.h"
#include "client/common/metrics_delegate.h"
#include "client/common/upload_tracker.h"
#include "client/sync/content_check_codes.h"
#include "client/sync/fetch_content_task.h"
#include "client/sync/sync_engine_impl.h"

namespace ombrel {
namespace sync {

using plenko::ds::Status;

void SyncEngineImpl::ForceExternalContentUpload(int64_t stable_id, StatusCallback callback) {
  std::weak_ptr<bool> alive = alive_;
  RunOpenTask(
      OPEN_FOR_READ, stable_id, LocalContentEntry(),
      [this, alive, callback = std::move(callback)](
          Status opened, const std::shared_ptr<ContentContextImpl>& context) {
        if (opened != plenko::ds::SUCCESS) {
          LogOpenFailure(OPEN_FOR_READ, opened);
          callback(opened);
          return;
        }
        // With the dirty flag set, the flush and the close take the cached content as changed
        // content to upload, though nothing was written.
        context->dirty_handle_set = true;
        RunWriteContentTask(context, 0, 0, Buffer(), [this, alive, context, callback](
                                                         Status flushed) {
          Close(context, [this, alive, callback, flushed](Status closed) {
            callback(flushed != plenko::ds::SUCCESS ? flushed : closed);
            if (!alive.expired()) RunPushTasks();
          });
        });
      });
}

void SyncEngineImpl::CancelUpload(int64_t stable_id, StatusCallback callback) {
  plenko::ds::UpdateItemRequest request;
  request.set_stable_id(stable_id);
  plenko::ds::LocalOnlyProperty* canceled = request.add_property_to_set();
  canceled->set_key(GetLocalPropertyKeyName(LocalPropertyKey::UPLOAD_CANCELED));
  canceled->set_bool_value(true);
  Update(request, [this, stable_id, callback = std::move(callback)](
                      const plenko::ds::MutateItemResponse& response) {
    // The commit flow adds the id when it carries the cancel out; a cancel that failed never will.
    if (response.status() != plenko::ds::SUCCESS && upload_tracker_ != nullptr) {
      upload_tracker_->Erase(stable_id);
    }
    callback(response.status());
  });
}

void SyncEngineImpl::ResumeUpload(int64_t stable_id, StatusCallback callback) {
  if (upload_tracker_ != nullptr) upload_tracker_->Erase(stable_id);
  plenko::ds::UpdateItemRequest request;
  request.set_stable_id(stable_id);
  request.add_property_to_remove(GetLocalPropertyKeyName(LocalPropertyKey::UPLOAD_CANCELED));
  request.add_property_to_remove(GetLocalPropertyKeyName(LocalPropertyKey::DO_NOT_UPLOAD));
  Update(request, [this, stable_id, callback = std::move(callback)](
                      const plenko::ds::MutateItemResponse& response) {
    if (response.status() != plenko::ds::SUCCESS && upload_tracker_ != nullptr) {
      upload_tracker_->Insert(stable_id);
    }
    callback(response.status());
  });
}

void SyncEngineImpl::CloseAllFullContentDownloads(StatusCallback callback) {
  item_download_manager_->CancelAllDownloads();
  if (full_content_downloads_.empty()) {
    callback(plenko::ds::SUCCESS);
    return;
  }
  absl::flat_hash_set<const ContentContextImpl*> contexts;
  for (const auto& [request_id, context] : full_content_downloads_) contexts.insert(context.get());
  for (const ContentContextImpl* context : contexts) CancelFetchFlowsOf(context);

  PromiseAll<int64_t, Status> closes;
  for (const auto& [request_id, context] : full_content_downloads_) {
    std::function<void(int64_t, Status)> report = closes.GetNext();
    const int64_t stable_id = context->stable_id();
    Close(context, [report, stable_id](Status status) { report(stable_id, status); });
  }
  // The fetches still running find their ids gone and report without a second close.
  full_content_downloads_.clear();
  std::weak_ptr<bool> alive = alive_;
  closes.Then([this, alive, callback = std::move(callback)](
                  std::vector<std::tuple<int64_t, Status>> results) {
    if (alive.expired()) return;
    Status answer = plenko::ds::SUCCESS;
    for (const auto& [stable_id, status] : results) {
      if (status != plenko::ds::SUCCESS) {
        answer = status;
      } else {
        item_download_manager_->CancelDownload(stable_id);
      }
    }
    callback(answer);
  });
}

void SyncEngineImpl::FetchDivergentItems(std::vector<std::string> items_to_fetch) {
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, !items_to_fetch.empty(), kCheckDivergentItemsNotEmpty);
  RunFetchTask(plenko::ds::PollForChangesOptions(), false, std::move(items_to_fetch), types_.poll_fetch,
               [](const plenko::ds::PollForChangesResponse& response) {
                 if (response.status() != plenko::ds::SUCCESS) {
                   OMBREL_LOG(ERROR) << "Error updating capabilities for divergent items";
                 }
               });
}

}  // namespace sync
}  // namespace ombrel
