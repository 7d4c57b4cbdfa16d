// Custom folder icons as one of the file system's hooks. A folder's icon file ("Icon\r", and
// ".VolumeIcon.icns" in the volume root) is a synthetic entry the sync library never hears of.
// FolderThumbnails answers the hooks in terms of its own queries (which entries and names are
// folder icons, which icon belongs to a folder); an implementation supplies those queries.
// FolderThumbnailsDummy is the implementation used when folder icons are off: it knows no icon,
// so every hook declines and icon names are ordinary names.
//
// Threading: called on the file system's message loop only.

#ifndef FS_CORE_STREAM_FOLDER_THUMBNAILS_H_
#define FS_CORE_STREAM_FOLDER_THUMBNAILS_H_

#include <cstdint>
#include <functional>
#include <string>

#include "absl/container/flat_hash_set.h"
#include "dataservice/proto/change.pb.h"
#include "dataservice/proto/query.pb.h"
#include "dataservice/proto/status.pb.h"
#include "fs/core/stream/entry_id.h"
#include "fs/core/stream/entry_metadata.h"
#include "fs/core/stream/ombrel_fs.h"
#include "fs/core/stream/ombrel_fs_handler.h"

namespace ombrel::fs {

// What folder icons ask of the file system.
class FolderThumbnailsDelegate {
 public:
  virtual ~FolderThumbnailsDelegate() = default;

  virtual plenko::ds::Status GetPathByEntryId(EntryId entry, std::string* path) = 0;
  virtual void ListTeamPlenkos(const plenko::ds::TeamPlenkoQueryRequest& request,
                               OmbrelFS::ItemQueryCallback callback) = 0;
};

class FolderThumbnails : public OmbrelFSHandler {
 public:
  using ValueCallback = std::function<void(plenko::ds::Status, const std::string&)>;

  StructuredLogEntry::FSHandlerType GetType() const override;

  // A folder-icon entry that was removed or renamed away counts as absent from then on.
  bool MaybeGetMetadata(const ClientId& client, EntryId entry, EntryMetadata* metadata,
                        plenko::ds::Status* status) override;
  bool MaybeLookup(const ClientId& client, EntryId parent, const std::string& name,
                   const EntryIdCallback& callback) override;
  // Creating an icon name answers the folder's icon entry, made first when the folder has none.
  bool MaybeCreate(const ClientId& client, EntryId parent, const std::string& name,
                   const EntryMetadata& metadata, const EntryIdCallback& callback) override;
  // Renaming an icon entry hides it; renaming something else to an icon name where an icon
  // exists is refused.
  bool MaybeRename(UIFeedbackHandler* feedback, const ClientId& client, EntryId entry,
                   EntryId old_parent, EntryId new_parent, const std::string& new_name,
                   OmbrelFS::RenameFlags flags, bool confirmed,
                   const StatusCallback& callback) override;
  bool MaybeRemove(const ClientId& client, EntryId entry, EntryId parent,
                   const StatusCallback& callback) override;
  bool MaybeWrite(int64_t handle, Buffer& data, int64_t offset,
                  const StatusCallback& callback) override;
  bool MaybeFlush(const ClientId& client, int64_t handle, const StatusCallback& callback) override;

  // Called once by start-up.
  virtual void Init(FolderThumbnailsDelegate* delegate) = 0;
  virtual void SetMountPath(const std::string& path) = 0;
  // May add icon files of `folder`'s children to its listing.
  virtual void MaybeAddSharedPlenkoIcon(EntryId folder, ItemDirEntries* listing) = 0;
  // Answers a write or flush on an open folder-icon handle; true when `handle` is one.
  virtual bool HandleFolderIconHandle(int64_t handle, const StatusCallback& callback) = 0;
  virtual bool MaybeGetExtendedAttribute(EntryId entry, const std::string& name,
                                         const ValueCallback& callback) = 0;
  virtual bool MaybeSetExtendedAttribute(EntryId entry, const std::string& name, unsigned long size,
                                         const StatusCallback& callback) = 0;
  virtual void AddFolderIconEntry(EntryId folder, bool use_shared_icon) = 0;
  virtual void OnItemChanged(const plenko::ds::ItemChange& change) = 0;
  virtual bool IsFolderIconEntry(EntryId entry) = 0;
  virtual bool IsFolderIconName(const std::string& name) = 0;
  // 0 when the folder has no icon entry.
  virtual EntryId GetIconEntryForFolder(EntryId folder) = 0;
  virtual EntryMetadata GetFolderIconMetadata(EntryId entry) = 0;

  bool IsHidden(EntryId entry) const { return hidden_.contains(entry); }

 private:
  // Icon entries the user removed or renamed away; the set only grows while the file system
  // lives.
  absl::flat_hash_set<EntryId> hidden_;
};

namespace internal {

class FolderThumbnailsDummy : public FolderThumbnails {
 public:
  bool MaybeOpen(const ClientId& client, EntryId entry, const Entry* cached,
                 const HandleCallback& callback) override;
  bool MaybeClose(int64_t handle, const StatusCallback& callback) override;
  bool MaybeRead(int64_t handle, int64_t size, int64_t offset,
                 const DataCallback& callback) override;
  void Init(FolderThumbnailsDelegate* delegate) override;
  void SetMountPath(const std::string& path) override;
  void MaybeAddSharedPlenkoIcon(EntryId folder, ItemDirEntries* listing) override;
  bool HandleFolderIconHandle(int64_t handle, const StatusCallback& callback) override;
  bool MaybeGetExtendedAttribute(EntryId entry, const std::string& name,
                                 const ValueCallback& callback) override;
  bool MaybeSetExtendedAttribute(EntryId entry, const std::string& name, unsigned long size,
                                 const StatusCallback& callback) override;
  void AddFolderIconEntry(EntryId folder, bool use_shared_icon) override;
  void OnItemChanged(const plenko::ds::ItemChange& change) override;
  bool IsFolderIconEntry(EntryId entry) override;
  bool IsFolderIconName(const std::string& name) override;
  EntryId GetIconEntryForFolder(EntryId folder) override;
  EntryMetadata GetFolderIconMetadata(EntryId entry) override;
};

}  // namespace internal
}  // namespace ombrel::fs

#endif  // FS_CORE_STREAM_FOLDER_THUMBNAILS_H_
