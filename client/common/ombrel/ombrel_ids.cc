// The two identities of an item: the root folder's stable and cloud ids, the mapping between
// cloud ids and stable ids, and the supply of cloud ids for items about to be created. The local
// store keeps the root id and the spare cloud ids; the facade keeps nothing of its own here.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "client/base/callbacks.h"
#include "client/base/logging.h"
#include "client/common/ombrel/ombrel_impl.h"

namespace ombrel {
namespace {

constexpr char kIdsFile[] = "ombrel";

plenko::ds::GetItemIdResponse ItemIdAnswer(plenko::ds::Status status) {
  plenko::ds::GetItemIdResponse response;
  response.set_status(status);
  return response;
}

plenko::ds::GenerateIdsResponse GeneratedIdsAnswer(plenko::ds::Status status) {
  plenko::ds::GenerateIdsResponse response;
  response.set_status(status);
  return response;
}

}  // namespace

void OmbrelImpl::GetRootStableId(std::function<void(plenko::ds::Status, int64_t)> callback) {
  if (!CheckInitialized(callback, plenko::ds::PRECONDITION_FAILED, int64_t{0})) return;
  local_store_->GetRootStableId(std::move(callback));
}

void OmbrelImpl::GetRootId(ItemIdCallback callback) {
  if (!CheckInitialized(callback, ItemIdAnswer(plenko::ds::PRECONDITION_FAILED))) return;
  local_store_->GetRootId(
      WeakCallback(std::function<void(OmbrelImpl*, plenko::ds::Status, std::string)>(
          [callback = std::move(callback)](OmbrelImpl* self, plenko::ds::Status status,
                                           std::string root_id) {
            self->OnLocalRootIdFetched(callback, status, std::move(root_id));
          })));
}

void OmbrelImpl::OnLocalRootIdFetched(ItemIdCallback callback, plenko::ds::Status status,
                                      std::string root_id) {
  if (status == plenko::ds::SUCCESS) {
    plenko::ds::GetItemIdResponse answer = ItemIdAnswer(plenko::ds::SUCCESS);
    answer.set_item_id(std::move(root_id));
    callback(answer);
    return;
  }
  // The store holds no root id yet: the service names it, and the store keeps it from then on.
  cloud_store_->GetRootId(
      WeakCallback(std::function<void(OmbrelImpl*, plenko::ds::Status, std::string)>(
          [callback = std::move(callback)](OmbrelImpl* self, plenko::ds::Status status,
                                           std::string root_id) {
            self->PersistRootIdFromCloud(callback, status, std::move(root_id));
          })));
}

void OmbrelImpl::PersistRootIdFromCloud(ItemIdCallback callback, plenko::ds::Status status,
                                        std::string root_id) {
  if (status != plenko::ds::SUCCESS) {
    if (!root_id.empty()) {
      OMBREL_LOG(ERROR) << "Assertion failed: root_id.empty()";
    }
    callback(ItemIdAnswer(status));
    return;
  }
  // A success that names no root cannot be kept nor used: the caller hears that the root is not
  // known rather than a success without an id.
  if (root_id.empty()) {
    OMBREL_LOG(ERROR) << "Assertion failed: !root_id.empty()";
    callback(ItemIdAnswer(plenko::ds::UNAVAILABLE_RESOURCE));
    return;
  }
  plenko::ds::GetItemIdResponse answer = ItemIdAnswer(plenko::ds::SUCCESS);
  answer.set_item_id(root_id);
  // The id is good whether or not the store could keep it; a later call asks the service again.
  local_store_->SetRootId(
      root_id,
      WeakCallback(std::function<void(OmbrelImpl*, plenko::ds::Status)>(
          [answer, callback = std::move(callback)](OmbrelImpl*, plenko::ds::Status stored) {
            if (stored != plenko::ds::SUCCESS) {
              OMBREL_LOG(ERROR) << "Unable to persist root id: Status::"
                                << plenko::ds::Status_Name(stored);
            }
            callback(answer);
          })));
}

void OmbrelImpl::GetStableId(const plenko::ds::GetStableIdRequest& request,
                             std::function<void(const plenko::ds::GetStableIdResponse&)> callback) {
  plenko::ds::GetStableIdResponse refused;
  refused.set_status(plenko::ds::PRECONDITION_FAILED);
  if (!CheckInitialized(callback, refused)) return;
  if (!request.has_item_id()) {
    refused.set_status(plenko::ds::INVALID_ARGUMENT);
    callback(refused);
    return;
  }
  // The synchronous lookup runs on the store's thread; the answer comes back to the library's.
  auto reply = ReplyOnLibraryThread(OMBREL_LOCATION_IN("GetStableId", kIdsFile),
                                 std::move(callback));
  std::shared_ptr<LocalDataSource> store = local_store_;
  store->ScheduleWork(
      [store, reply, item_id = request.item_id()]() {
        int64_t stable_id = 0;
        const plenko::ds::Status status = store->GetStableId(item_id, &stable_id);
        plenko::ds::GetStableIdResponse answer;
        answer.set_stable_id(status == plenko::ds::SUCCESS ? stable_id : 0);
        answer.set_status(status);
        reply(answer);
      },
      OMBREL_LOCATION_IN("GetStableId", kIdsFile));
}

void OmbrelImpl::GetItemId(const plenko::ds::GetItemIdRequest& request, ItemIdCallback callback) {
  if (!request.has_stable_id()) {
    callback(ItemIdAnswer(plenko::ds::INVALID_ARGUMENT));
    return;
  }
  GetItemIdByStableId(request.stable_id(), [callback = std::move(callback)](
                                               plenko::ds::Status status, std::string item_id) {
    plenko::ds::GetItemIdResponse answer = ItemIdAnswer(status);
    answer.set_item_id(std::move(item_id));
    callback(answer);
  });
}

void OmbrelImpl::GenerateIds(const plenko::ds::GenerateIdsRequest& request,
                             GenerateIdsCallback callback) {
  if (!CheckInitialized(callback, GeneratedIdsAnswer(plenko::ds::PRECONDITION_FAILED))) return;
  if (request.limit() < 1) {
    callback(GeneratedIdsAnswer(plenko::ds::INVALID_ARGUMENT));
    return;
  }
  local_store_->TakePrefetchedCloudIds(
      request,
      WeakCallback(
          std::function<void(OmbrelImpl*, std::unique_ptr<plenko::ds::GenerateIdsResponse>)>(
              [request, callback = std::move(callback)](
                  OmbrelImpl* self, std::unique_ptr<plenko::ds::GenerateIdsResponse> taken) {
                self->OnPrefetchedCloudIdsTaken(request, callback, std::move(taken));
              })));
}

void OmbrelImpl::OnPrefetchedCloudIdsTaken(const plenko::ds::GenerateIdsRequest& request,
                                           GenerateIdsCallback callback,
                                           std::unique_ptr<plenko::ds::GenerateIdsResponse> taken) {
  std::shared_ptr<plenko::ds::GenerateIdsResponse> local = std::move(taken);
  const int32_t held = local->id_size();
  if (local->status() != plenko::ds::SUCCESS || held >= request.limit()) {
    callback(*local);
    return;
  }
  // The service is asked for a whole batch at least, so that later calls find spares.
  const int32_t needed = request.limit() - held;
  plenko::ds::GenerateIdsRequest fetch;
  fetch.set_limit(std::max(needed, options_.plenko_api_options().num_prefetched_cloud_ids()));
  fetch.set_type(request.type());
  *fetch.mutable_request_descriptor() = request.request_descriptor();
  cloud_store_->FetchCloudIds(
      fetch, WeakCallback(
                 std::function<void(OmbrelImpl*, std::unique_ptr<plenko::ds::GenerateIdsResponse>)>(
                     [needed, type = request.type(), local, callback = std::move(callback)](
                         OmbrelImpl* self, std::unique_ptr<plenko::ds::GenerateIdsResponse> cloud) {
                       self->OnCloudIdsFetched(needed, type, local, callback, std::move(cloud));
                     })));
}

void OmbrelImpl::OnCloudIdsFetched(int32_t needed, plenko::ds::GenerateIdsRequest::Type type,
                                   std::shared_ptr<plenko::ds::GenerateIdsResponse> local,
                                   GenerateIdsCallback callback,
                                   std::unique_ptr<plenko::ds::GenerateIdsResponse> cloud) {
  // The ids taken from the store stay with the caller even when the service fails.
  if (cloud == nullptr || cloud->status() != plenko::ds::SUCCESS) {
    local->set_status(cloud == nullptr ? plenko::ds::UNKNOWN_STATUS : cloud->status());
    callback(*local);
    return;
  }
  const int32_t fetched = cloud->id_size();
  if (fetched < needed) local->set_status(plenko::ds::PARTIAL_RESULTS);
  const int32_t used = std::min(needed, fetched);
  for (int32_t i = 0; i < used; ++i) local->add_id(std::move(*cloud->mutable_id(i)));
  if (used == fetched) {
    callback(*local);
    return;
  }
  auto spares = std::make_unique<std::vector<std::string>>(
      std::make_move_iterator(cloud->mutable_id()->begin() + used),
      std::make_move_iterator(cloud->mutable_id()->end()));
  local_store_->PersistPrefetchedCloudIds(
      std::move(spares), type,
      WeakCallback(std::function<void(OmbrelImpl*, plenko::ds::Status)>(
          [local, callback = std::move(callback)](OmbrelImpl*, plenko::ds::Status stored) {
            local->set_status(stored);
            callback(*local);
          })));
}

}  // namespace ombrel
