// The operations of the file system whose implementation has not landed yet. Each answers
// UNSUPPORTED (the bridge's ENOTSUP) through its callback, or the failure form of its result, and
// logs that it is not built. An operation's definition leaves this file when its real one lands.

#include <memory>
#include <set>
#include <string>

#include "client/base/logging.h"
#include "fs/core/stream/ombrel_fs_impl.h"

namespace ombrel::fs {
namespace {

using plenko::ds::Status;

Status NotBuilt(const char* operation) {
  OMBREL_LOG(ERROR) << "not built: " << operation;
  return plenko::ds::UNSUPPORTED;
}

}  // namespace

// The object as a whole.
void OmbrelFSImpl::SetChangeReplayerDelegate(ChangeReplayerDelegate* /*delegate*/) {
  NotBuilt("SetChangeReplayerDelegate");
}
void OmbrelFSImpl::OnMachineRootIDDetermined(std::string /*id*/) {
  NotBuilt("OnMachineRootIDDetermined");
}
void OmbrelFSImpl::StopChangeReplay() { NotBuilt("StopChangeReplay"); }
bool OmbrelFSImpl::IsVirtualFolderEntry(EntryId /*entry*/) {
  NotBuilt("IsVirtualFolderEntry");
  return false;
}
void OmbrelFSImpl::SetChangeReplayerObserver(ChangeReplayerObserver* /*observer*/) {
  NotBuilt("SetChangeReplayerObserver");
}
void OmbrelFSImpl::SetThumbnailManager(std::unique_ptr<ThumbnailManager> /*manager*/) {
  NotBuilt("SetThumbnailManager");
}

// Lookup and listing; paths and items by id.
void OmbrelFSImpl::LookupByStableId(StableId /*id*/, const LookupByStableIdOptions& /*options*/,
                                    ItemCallback callback) {
  callback(NotBuilt("LookupByStableId"), nullptr);
}
void OmbrelFSImpl::GetItemsByItemIds(const absl::flat_hash_set<std::string>& /*item_ids*/,
                                     GetItemsByItemIdsMode /*mode*/,
                                     const ItemsCallback& callback) {
  callback(NotBuilt("GetItemsByItemIds"), {});
}
Status OmbrelFSImpl::GetEntryIdForStableId(StableId /*id*/, EntryId* /*entry*/) {
  return NotBuilt("GetEntryIdForStableId");
}
Status OmbrelFSImpl::GetEntryFromStableId(StableId /*id*/, const Entry** /*entry*/) {
  return NotBuilt("GetEntryFromStableId");
}
void OmbrelFSImpl::QueryAncestorChain(const std::string& /*item_id*/, StatusCallback callback) {
  callback(NotBuilt("QueryAncestorChain"));
}
void OmbrelFSImpl::ListTeamPlenkos(const plenko::ds::TeamPlenkoQueryRequest& /*request*/,
                                   ItemQueryCallback callback) {
  auto response = std::make_unique<plenko::ds::ItemQueryResponse>();
  response->set_status(NotBuilt("ListTeamPlenkos"));
  callback(std::move(response));
}

// Create, remove and rename.
void OmbrelFSImpl::Create(const ClientId& /*client*/, EntryId /*parent*/, std::string /*name*/,
                          EntryMetadata /*metadata*/, MetadataFlagSet /*flags*/,
                          EntryIdCallback callback) {
  callback(NotBuilt("Create"), EntryId());
}
void OmbrelFSImpl::CreateWithContent(const ClientId& /*client*/, EntryId /*parent*/,
                                     std::string /*name*/, EntryMetadata /*metadata*/,
                                     std::string /*content*/, EntryIdCallback callback) {
  callback(NotBuilt("CreateWithContent"), EntryId());
}
void OmbrelFSImpl::LookupOrCreate(
    const ClientId& /*client*/, EntryId /*parent*/, const std::string& /*name*/,
    EntryMetadata /*metadata*/, MetadataFlagSet /*flags*/, CreateFlags /*create_flags*/,
    const std::function<void(Status, bool, EntryId, std::unique_ptr<plenko::ds::Item>)>&
        callback) {
  callback(NotBuilt("LookupOrCreate"), false, EntryId(), nullptr);
}
void OmbrelFSImpl::Rename(const ClientId& /*client*/, EntryId /*old_parent*/, EntryId /*entry*/,
                          EntryId /*new_parent*/, std::string /*new_name*/,
                          RenameFlags /*flags*/, bool /*confirmed*/, StatusCallback callback) {
  callback(NotBuilt("Rename"));
}
void OmbrelFSImpl::CheckEntryPermission(EntryId /*entry*/, EntryId /*parent*/,
                                        StatusCallback callback) {
  callback(NotBuilt("CheckEntryPermission"));
}
void OmbrelFSImpl::Remove(const ClientId& /*client*/, EntryId /*entry*/, EntryId /*parent*/,
                          bool /*confirmed*/, const StatusCallback& callback) {
  callback(NotBuilt("Remove"));
}
void OmbrelFSImpl::AddShortcut(StableId /*target*/, const std::string& /*path*/,
                               StatusCallback callback) {
  callback(NotBuilt("AddShortcut"));
}

// Open, read, write, flush and truncate.
void OmbrelFSImpl::UpdateOpenHandlesToHeadRevision(StableId /*id*/, StatusCallback callback) {
  callback(NotBuilt("UpdateOpenHandlesToHeadRevision"));
}

// Attributes and extended attributes.
void OmbrelFSImpl::ListExtendedAttributes(
    EntryId /*entry*/, std::function<void(Status, std::set<std::string>)> callback) {
  callback(NotBuilt("ListExtendedAttributes"), {});
}
void OmbrelFSImpl::RemoveExtendedAttribute(EntryId /*entry*/, const char* /*name*/,
                                           StatusCallback callback) {
  callback(NotBuilt("RemoveExtendedAttribute"));
}
void OmbrelFSImpl::GetExtendedAttribute(const ClientId& /*client*/, EntryId /*entry*/,
                                        const std::string& /*name*/,
                                        std::function<void(Status, const std::string&)> callback) {
  callback(NotBuilt("GetExtendedAttribute"), std::string());
}
void OmbrelFSImpl::SetExtendedAttribute(const ClientId& /*client*/, EntryId /*entry*/,
                                        const char* /*name*/, const void* /*value*/,
                                        unsigned long /*size*/, StatusCallback callback) {
  callback(NotBuilt("SetExtendedAttribute"));
}

// Root, quota, storage and account.
void OmbrelFSImpl::GetRootId(std::function<void(std::string)> callback) {
  NotBuilt("GetRootId");
  callback(std::string());
}
void OmbrelFSImpl::UpdateQuotaInfo(const std::function<void(bool)>& callback) {
  NotBuilt("UpdateQuotaInfo");
  callback(false);
}
void OmbrelFSImpl::GetStorageSpaceUsage(
    const std::function<void(Status, StorageSpaceUsage)>& callback) {
  callback(NotBuilt("GetStorageSpaceUsage"), StorageSpaceUsage());
}
Status OmbrelFSImpl::GetContentCacheDiskSpace(ContentCacheDiskSpace* /*out*/) {
  return NotBuilt("GetContentCacheDiskSpace");
}
void OmbrelFSImpl::GetThumbnail(const plenko::ds::ThumbnailRequest& /*request*/,
                                std::function<void(Status, std::string)> callback) {
  callback(NotBuilt("GetThumbnail"), std::string());
}
void OmbrelFSImpl::GetActivityState(
    std::function<void(Status, SyncEngineActivityState)> callback) {
  callback(NotBuilt("GetActivityState"), SyncEngineActivityState());
}
void OmbrelFSImpl::GetAccount(std::function<void(Status, const plenko::ds::Account&)> callback) {
  callback(NotBuilt("GetAccount"), plenko::ds::Account());
}
void OmbrelFSImpl::SetMountPath(const std::string& /*path*/) { NotBuilt("SetMountPath"); }
void OmbrelFSImpl::GetAccountSettings(
    std::function<void(Status, const plenko::ds::UserPrefList&)> callback) {
  callback(NotBuilt("GetAccountSettings"), plenko::ds::UserPrefList());
}
void OmbrelFSImpl::ListUserPrefs(
    std::function<void(const plenko::ds::ListUserPrefsResponse&)> callback) {
  plenko::ds::ListUserPrefsResponse response;
  response.set_status(NotBuilt("ListUserPrefs"));
  callback(response);
}
Status OmbrelFSImpl::GetItemByStableId(StableId /*id*/, plenko::ds::Item* /*item*/) {
  return NotBuilt("GetItemByStableId");
}
void OmbrelFSImpl::PollForChanges(const plenko::ds::PollForChangesOptions& /*options*/,
                                  std::function<void(Status, PollResult)> callback) {
  callback(NotBuilt("PollForChanges"), PollResult());
}
bool OmbrelFSImpl::IsCaseSensitive() {
  NotBuilt("IsCaseSensitive");
  return true;
}
bool OmbrelFSImpl::HasPathPrefix(const std::string& /*path*/, const std::string& /*prefix*/) {
  NotBuilt("HasPathPrefix");
  return false;
}
void OmbrelFSImpl::ForceRefreshFolder(EntryId /*folder*/, StatusCallback callback) {
  callback(NotBuilt("ForceRefreshFolder"));
}
Ombrel* OmbrelFSImpl::GetOmbrel() {
  NotBuilt("GetOmbrel");
  return nullptr;
}

// Pins, uploads, cache reset and activity.
void OmbrelFSImpl::SetPin(EntryId /*entry*/, bool /*pinned*/, StatusCallback callback) {
  callback(NotBuilt("SetPin"));
}
void OmbrelFSImpl::SetPinForItem(const plenko::ds::Item& /*item*/, bool /*pinned*/,
                                 StatusCallback callback) {
  callback(NotBuilt("SetPinForItem"));
}
bool OmbrelFSImpl::CanPin(const plenko::ds::Item& /*item*/) {
  NotBuilt("CanPin");
  return false;
}
void OmbrelFSImpl::GetPin(EntryId /*entry*/, std::function<void(Status, bool)> callback) {
  callback(NotBuilt("GetPin"), false);
}
void OmbrelFSImpl::GetPendingUploadStatus(
    std::function<void(Status, const PendingUploadStatus&)> callback) {
  callback(NotBuilt("GetPendingUploadStatus"), PendingUploadStatus());
}
void OmbrelFSImpl::CopyPendingUploadFiles(const std::string& /*destination*/,
                                          std::function<void(double)> /*progress*/,
                                          StatusCallback callback) {
  callback(NotBuilt("CopyPendingUploadFiles"));
}
void OmbrelFSImpl::CancelCopyPendingUploadFiles() { NotBuilt("CancelCopyPendingUploadFiles"); }
void OmbrelFSImpl::ResetCache(CacheResetOptions /*options*/,
                              std::function<void(Status, const std::string&)> callback) {
  callback(NotBuilt("ResetCache"), std::string());
}
void OmbrelFSImpl::CancelUpload(StableId /*id*/) { NotBuilt("CancelUpload"); }

}  // namespace ombrel::fs
