// Listings of the special folders that back up a computer's folders: machine roots, external
// media roots and the arbitrary sync folders under a machine root. Each is answered by the local
// store while its list of that kind is complete; otherwise the service lists it, the sync engine
// stores what was listed, and the caller gets what was stored.

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "absl/strings/match.h"
#include "client/base/logging.h"
#include "client/common/item_query_support.h"
#include "client/common/item_util.h"
#include "client/common/ombrel/ombrel_impl.h"

namespace ombrel {
namespace {

constexpr char kSpecialFoldersFile[] = "ombrel";
constexpr uint32_t kSpecialFoldersLimitCheck = 347899866;
constexpr uint32_t kReplaceBothRootKindsCheck = 619299960;

std::unique_ptr<plenko::ds::ItemQueryResponse> NotInitializedListing() {
  return MakeItemQueryResponse(plenko::ds::PRECONDITION_FAILED, 0,
                               "Initialization has not completed.");
}

// What the sync engine stored stands as the answer, even when storing failed: the service's
// listing is still right. Trashed folders are left out unless asked for.
void FinishStoredSpecialFolders(const char* kind, bool return_trashed_items,
                                plenko::ds::ItemQueryResponse* stored) {
  if (!SucceededAtLeastPartly(stored->status())) {
    OMBREL_LOG(ERROR) << "Error saving " << kind << " " << stored->ShortDebugString();
    stored->set_status(plenko::ds::SUCCESS);
    stored->clear_error_message();
  }
  if (return_trashed_items) return;
  auto* items = stored->mutable_item();
  items->erase(std::remove_if(items->begin(), items->end(),
                              [](const plenko::ds::Item& item) { return item.trashed(); }),
               items->end());
}

}  // namespace

void OmbrelImpl::ListMachineRoots(const plenko::ds::MachineRootQueryRequest& request,
                                  ItemQueryCallback callback) {
  ListSpecialFolders(SpecialFolderKind{"machine roots", true, false, false, false},
                     &LocalDataSource::ListMachineRoots, &CloudDataSource::ListMachineRoots,
                     request, std::move(callback));
}

void OmbrelImpl::ListExternalMediaRoots(const plenko::ds::MachineRootQueryRequest& request,
                                        ItemQueryCallback callback) {
  ListSpecialFolders(SpecialFolderKind{"external media roots", false, true, false, false},
                     &LocalDataSource::ListExternalMediaRoots,
                     &CloudDataSource::ListExternalMediaRoots, request, std::move(callback));
}

void OmbrelImpl::ListArbitrarySyncFolders(
    const plenko::ds::ArbitrarySyncFolderQueryRequest& request, ItemQueryCallback callback) {
  if (!CheckInitialized(callback, NotInitializedListing())) return;
  if (!request.has_machine_root_stable_id()) {
    ListArbitrarySyncFoldersOf(request, std::move(callback));
    return;
  }
  GetItemIdByStableId(
      request.machine_root_stable_id(),
      WeakCallback(std::function<void(OmbrelImpl*, plenko::ds::Status, std::string)>(
          [request, callback = std::move(callback)](OmbrelImpl* self, plenko::ds::Status status,
                                                    std::string machine_root_id) {
            plenko::ds::ArbitrarySyncFolderQueryRequest resolved = request;
            if (status == plenko::ds::SUCCESS) resolved.set_machine_root_id(machine_root_id);
            // A machine root named by a stable id that maps to no item id cannot be listed: an
            // empty id would list every machine root's folders as this one's.
            if (request.machine_root_stable_id() > 0 && resolved.machine_root_id().empty()) {
              callback(MakeItemQueryResponse(
                  status == plenko::ds::SUCCESS ? plenko::ds::UNAVAILABLE_RESOURCE : status, 0,
                  "No item id for the machine root."));
              return;
            }
            self->ListArbitrarySyncFoldersOf(resolved, callback);
          })));
}

void OmbrelImpl::ListArbitrarySyncFoldersOf(
    const plenko::ds::ArbitrarySyncFolderQueryRequest& request, ItemQueryCallback callback) {
  const bool machine_root_is_local = absl::StartsWith(request.machine_root_id(), kLocalIdPrefix);
  const bool replace_arbitrary_sync_folders =
      request.machine_root_id().empty() &&
      (!request.has_machine_root_stable_id() || request.machine_root_stable_id() <= 0);
  // A machine root the service does not know yet has nothing listed there: the stored list is all.
  ItemQueryCallback reply = [machine_root_is_local, callback = std::move(callback)](
                                std::unique_ptr<plenko::ds::ItemQueryResponse> answer) {
    if (machine_root_is_local && answer->status() == plenko::ds::PARTIAL_RESULTS) {
      answer->set_status(plenko::ds::SUCCESS);
    }
    callback(std::move(answer));
  };
  ListSpecialFolders(SpecialFolderKind{"arbitrary sync folders", false, false,
                                       replace_arbitrary_sync_folders, machine_root_is_local},
                     &LocalDataSource::ListArbitrarySyncFolders,
                     &CloudDataSource::ListArbitrarySyncFolders, request, std::move(reply));
}

template <typename Request>
void OmbrelImpl::ListSpecialFolders(const SpecialFolderKind& kind,
                                    void (LocalDataSource::*list_local)(const Request&,
                                                                        ItemQueryCallback),
                                    void (CloudDataSource::*list_cloud)(const Request&,
                                                                        ItemQueryCallback),
                                    const Request& request, ItemQueryCallback callback) {
  if (request.has_limit()) {
    ReportFailedCheck(metrics_delegate_.get(), kSpecialFoldersLimitCheck, "!query.has_limit()",
                      OMBREL_LOCATION_IN("ListSpecialFolders", kSpecialFoldersFile));
  }
  if (kind.replace_machine_roots && kind.replace_external_media_roots) {
    ReportFailedCheck(metrics_delegate_.get(), kReplaceBothRootKindsCheck,
                      "!(replace_machine_roots && replace_external_media_roots)",
                      OMBREL_LOCATION_IN("ListSpecialFolders", kSpecialFoldersFile));
  }
  if (!CheckInitialized(callback, NotInitializedListing())) return;
  ((*local_store_).*list_local)(
      request,
      WeakCallback(std::function<void(OmbrelImpl*, std::unique_ptr<plenko::ds::ItemQueryResponse>)>(
          [kind, list_cloud, request, callback = std::move(callback)](
              OmbrelImpl* self, std::unique_ptr<plenko::ds::ItemQueryResponse> local) {
            const plenko::ds::Status status = local->status();
            if (status == plenko::ds::SUCCESS ||
                (status == plenko::ds::PARTIAL_RESULTS && kind.machine_root_is_local)) {
              callback(std::move(local));
              return;
            }
            if (status != plenko::ds::PARTIAL_RESULTS) {
              OMBREL_LOG(ERROR) << "Error getting " << kind.name << " from LocalStore "
                                << local->ShortDebugString();
              callback(std::move(local));
              return;
            }
            ((*self->cloud_store_).*list_cloud)(
                request,
                self->StoreCloudSpecialFolders(kind, request.return_trashed_items(), callback));
          })));
}

OmbrelImpl::ItemQueryCallback OmbrelImpl::StoreCloudSpecialFolders(const SpecialFolderKind& kind,
                                                                   bool return_trashed_items,
                                                                   ItemQueryCallback callback) {
  return WeakCallback(
      std::function<void(OmbrelImpl*, std::unique_ptr<plenko::ds::ItemQueryResponse>)>(
          [kind, return_trashed_items, callback = std::move(callback)](
              OmbrelImpl* self, std::unique_ptr<plenko::ds::ItemQueryResponse> cloud) {
            if (!SucceededAtLeastPartly(cloud->status())) {
              OMBREL_LOG(ERROR) << "Error getting " << kind.name << " from CloudStore "
                                << cloud->ShortDebugString();
              callback(std::move(cloud));
              return;
            }
            // The answer needs nothing of the library once the engine has stored the folders.
            self->sync_engine_->NotifyQueriedSpecialFoldersFromCloud(
                TakeItems(cloud.get()), kind.replace_machine_roots,
                kind.replace_external_media_roots, kind.replace_arbitrary_sync_folders,
                [name = kind.name, return_trashed_items,
                 callback](std::unique_ptr<plenko::ds::ItemQueryResponse> stored) {
                  FinishStoredSpecialFolders(name, return_trashed_items, stored.get());
                  callback(std::move(stored));
                });
          }));
}

}  // namespace ombrel
