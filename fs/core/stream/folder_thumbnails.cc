// The hooks common to every folder-icon implementation, and the one without icons.

#include "fs/core/stream/folder_thumbnails.h"

namespace ombrel::fs {

using plenko::ds::Status;

StructuredLogEntry::FSHandlerType FolderThumbnails::GetType() const {
  return StructuredLogEntry::FOLDER_THUMBNAIL;
}

bool FolderThumbnails::MaybeGetMetadata(const ClientId& /*client*/, EntryId entry,
                                        EntryMetadata* metadata, Status* status) {
  if (!IsFolderIconEntry(entry) || IsHidden(entry)) return false;
  *metadata = GetFolderIconMetadata(entry);
  *status = plenko::ds::SUCCESS;
  return true;
}

bool FolderThumbnails::MaybeLookup(const ClientId& /*client*/, EntryId parent,
                                   const std::string& name, const EntryIdCallback& callback) {
  if (!IsFolderIconName(name)) return false;
  const EntryId icon = GetIconEntryForFolder(parent);
  if (icon != EntryId() && !IsHidden(icon)) {
    callback(plenko::ds::SUCCESS, icon);
  } else {
    callback(plenko::ds::UNAVAILABLE_RESOURCE, EntryId());
  }
  return true;
}

bool FolderThumbnails::MaybeCreate(const ClientId& /*client*/, EntryId parent,
                                   const std::string& name, const EntryMetadata& /*metadata*/,
                                   const EntryIdCallback& callback) {
  if (!IsFolderIconName(name)) return false;
  EntryId icon = GetIconEntryForFolder(parent);
  if (icon.value() < 1) {
    AddFolderIconEntry(parent, false);
    icon = GetIconEntryForFolder(parent);
  }
  callback(plenko::ds::SUCCESS, icon);
  return true;
}

bool FolderThumbnails::MaybeRename(UIFeedbackHandler* /*feedback*/, const ClientId& /*client*/,
                                   EntryId entry, EntryId /*old_parent*/, EntryId new_parent,
                                   const std::string& new_name, OmbrelFS::RenameFlags /*flags*/,
                                   bool /*confirmed*/, const StatusCallback& callback) {
  if (IsFolderIconEntry(entry)) {
    hidden_.insert(entry);
    callback(plenko::ds::SUCCESS);
    return true;
  }
  if (IsFolderIconName(new_name) && GetIconEntryForFolder(new_parent) != EntryId()) {
    callback(plenko::ds::PERMISSION_DENIED);
    return true;
  }
  return false;
}

bool FolderThumbnails::MaybeRemove(const ClientId& /*client*/, EntryId entry, EntryId /*parent*/,
                                   const StatusCallback& callback) {
  if (!IsFolderIconEntry(entry)) return false;
  hidden_.insert(entry);
  callback(plenko::ds::SUCCESS);
  return true;
}

bool FolderThumbnails::MaybeWrite(int64_t handle, Buffer& /*data*/, int64_t /*offset*/,
                                  const StatusCallback& callback) {
  return HandleFolderIconHandle(handle, callback);
}

bool FolderThumbnails::MaybeFlush(const ClientId& /*client*/, int64_t handle,
                                  const StatusCallback& callback) {
  return HandleFolderIconHandle(handle, callback);
}

namespace internal {

bool FolderThumbnailsDummy::MaybeOpen(const ClientId& /*client*/, EntryId /*entry*/,
                                      const Entry* /*cached*/, const HandleCallback& /*callback*/) {
  return false;
}

bool FolderThumbnailsDummy::MaybeClose(int64_t /*handle*/, const StatusCallback& /*callback*/) {
  return false;
}

bool FolderThumbnailsDummy::MaybeRead(int64_t /*handle*/, int64_t /*size*/, int64_t /*offset*/,
                                      const DataCallback& /*callback*/) {
  return false;
}

void FolderThumbnailsDummy::Init(FolderThumbnailsDelegate* /*delegate*/) {}

void FolderThumbnailsDummy::SetMountPath(const std::string& /*path*/) {}

void FolderThumbnailsDummy::MaybeAddSharedPlenkoIcon(EntryId /*folder*/,
                                                     ItemDirEntries* /*listing*/) {}

bool FolderThumbnailsDummy::HandleFolderIconHandle(int64_t /*handle*/,
                                                   const StatusCallback& /*callback*/) {
  return false;
}

bool FolderThumbnailsDummy::MaybeGetExtendedAttribute(EntryId /*entry*/,
                                                      const std::string& /*name*/,
                                                      const ValueCallback& /*callback*/) {
  return false;
}

bool FolderThumbnailsDummy::MaybeSetExtendedAttribute(EntryId /*entry*/,
                                                      const std::string& /*name*/,
                                                      unsigned long /*size*/,
                                                      const StatusCallback& /*callback*/) {
  return false;
}

void FolderThumbnailsDummy::AddFolderIconEntry(EntryId /*folder*/, bool /*use_shared_icon*/) {}

void FolderThumbnailsDummy::OnItemChanged(const plenko::ds::ItemChange& /*change*/) {}

bool FolderThumbnailsDummy::IsFolderIconEntry(EntryId /*entry*/) { return false; }

bool FolderThumbnailsDummy::IsFolderIconName(const std::string& /*name*/) { return false; }

EntryId FolderThumbnailsDummy::GetIconEntryForFolder(EntryId /*folder*/) { return EntryId(); }

EntryMetadata FolderThumbnailsDummy::GetFolderIconMetadata(EntryId /*entry*/) {
  return EntryMetadata();
}

}  // namespace internal
}  // namespace ombrel::fs
