// Item and workspace mutations: after the start-up check each request goes to the sync engine,
// which commits it locally and queues it for upload; answers of updates, creates and copies may be
// completed with shortcut targets on the way back.

#include <utility>

#include "client/base/callbacks.h"
#include "client/common/item_util.h"
#include "client/common/ombrel/ombrel_impl.h"
#include "client/common/shortcut_util.h"

namespace ombrel {
namespace {

constexpr char kMutationsFile[] = "ombrel";

template <typename Response>
Response Refused() {
  Response response;
  response.set_status(plenko::ds::PRECONDITION_FAILED);
  return response;
}

}  // namespace

OmbrelImpl::MutateItemCallback OmbrelImpl::MaybeExtendMutateCallback(MutateItemCallback callback) {
  if (!options_.return_shortcut_target_items()) return callback;
  std::shared_ptr<LocalDataSource> store = local_store_;
  auto reply = ReplyOnLibraryThread(
      OMBREL_LOCATION_IN("MaybeExtendMutateCallback", kMutationsFile), std::move(callback));
  return [store, reply](const plenko::ds::MutateItemResponse& response) {
    store->ScheduleWork(
        [store, reply, answer = plenko::ds::MutateItemResponse(response)]() mutable {
          if (answer.status() == plenko::ds::SUCCESS && answer.has_item() &&
              answer.item().mime_type() == kShortcutMimeType) {
            MaybePopulateShortcutTarget(
                [store](int64_t stable_id, plenko::ds::Item* item) {
                  return store->GetItemByStableId(stable_id, item);
                },
                answer.mutable_item());
          }
          reply(answer);
        },
        OMBREL_LOCATION_IN("MaybeExtendMutateCallback", kMutationsFile));
  };
}

void OmbrelImpl::Update(const plenko::ds::UpdateItemRequest& request,
                        MutateItemCallback callback) {
  if (!CheckInitialized(callback, Refused<plenko::ds::MutateItemResponse>())) return;
  sync_engine_->Update(request, MaybeExtendMutateCallback(std::move(callback)));
}

void OmbrelImpl::UpdateTeamPlenko(const plenko::ds::UpdateTeamPlenkoRequest& request,
                                  MutateItemCallback callback) {
  if (!CheckInitialized(callback, Refused<plenko::ds::MutateItemResponse>())) return;
  sync_engine_->UpdateTeamPlenko(request, std::move(callback));
}

void OmbrelImpl::UpdateWorkspace(const plenko::ds::UpdateWorkspaceRequest& request,
                                 MutateWorkspaceCallback callback) {
  if (!CheckInitialized(callback, Refused<plenko::ds::MutateWorkspaceResponse>())) return;
  sync_engine_->UpdateWorkspace(request, std::move(callback));
}

void OmbrelImpl::Create(const plenko::ds::CreateItemRequest& request,
                        MutateItemCallback callback) {
  if (!CheckInitialized(callback, Refused<plenko::ds::MutateItemResponse>())) return;
  sync_engine_->Create(request, MaybeExtendMutateCallback(std::move(callback)));
}

void OmbrelImpl::CreateTeamPlenko(const plenko::ds::CreateTeamPlenkoRequest& request,
                                  MutateItemCallback callback) {
  if (!CheckInitialized(callback, Refused<plenko::ds::MutateItemResponse>())) return;
  sync_engine_->CreateTeamPlenko(request, std::move(callback));
}

void OmbrelImpl::CreateMachineRoot(const plenko::ds::CreateMachineRootRequest& request,
                                   MutateItemCallback callback) {
  if (!CheckInitialized(callback, Refused<plenko::ds::MutateItemResponse>())) return;
  sync_engine_->CreateMachineRoot(request, std::move(callback));
}

void OmbrelImpl::CreateExternalMediaRoot(const plenko::ds::CreateMachineRootRequest& request,
                                         MutateItemCallback callback) {
  if (!CheckInitialized(callback, Refused<plenko::ds::MutateItemResponse>())) return;
  sync_engine_->CreateExternalMediaRoot(request, std::move(callback));
}

void OmbrelImpl::CreateArbitrarySyncFolder(
    const plenko::ds::CreateArbitrarySyncFolderRequest& request, MutateItemCallback callback) {
  if (!CheckInitialized(callback, Refused<plenko::ds::MutateItemResponse>())) return;
  sync_engine_->CreateArbitrarySyncFolder(request, std::move(callback));
}

void OmbrelImpl::CreateWorkspace(const plenko::ds::CreateWorkspaceRequest& request,
                                 MutateWorkspaceCallback callback) {
  if (!CheckInitialized(callback, Refused<plenko::ds::MutateWorkspaceResponse>())) return;
  sync_engine_->CreateWorkspace(request, std::move(callback));
}

void OmbrelImpl::DeleteWorkspace(const plenko::ds::DeleteWorkspaceRequest& request,
                                 MutateWorkspaceCallback callback) {
  if (!CheckInitialized(callback, Refused<plenko::ds::MutateWorkspaceResponse>())) return;
  sync_engine_->DeleteWorkspace(request, std::move(callback));
}

void OmbrelImpl::Copy(const plenko::ds::CopyItemRequest& request, MutateItemCallback callback) {
  if (!CheckInitialized(callback, Refused<plenko::ds::MutateItemResponse>())) return;
  sync_engine_->Copy(request, MaybeExtendMutateCallback(std::move(callback)));
}

void OmbrelImpl::Delete(const plenko::ds::DeleteItemRequest& request,
                        MutateItemCallback callback) {
  if (!CheckInitialized(callback, Refused<plenko::ds::MutateItemResponse>())) return;
  sync_engine_->Delete(request, std::move(callback));
}

}  // namespace ombrel
