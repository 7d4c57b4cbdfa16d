// The attributes the file system serves for one entry (EntryMetadata), which the FUSE bridge turns
// into a stat record, and one element of a directory listing (DirEntry): how an item becomes
// metadata, the metadata of the synthetic folders, which have no item behind them, the link file
// that stands for a hosted document, and the local properties through which the user's own times
// and permission mask are written back to the item.

#ifndef FS_CORE_STREAM_ENTRY_METADATA_H_
#define FS_CORE_STREAM_ENTRY_METADATA_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/time/time.h"
#include "dataservice/proto/item.pb.h"
#include "dataservice/proto/mutate.pb.h"
#include "dataservice/proto/status.pb.h"
#include "fs/core/stream/entry_id.h"
#include "fs/proto/features.pb.h"

namespace ombrel {
class Ombrel;
}  // namespace ombrel

namespace ombrel::fs {

// What an entry is. The numbers are stored and compared, so they never change.
enum EntryType : int32_t {
  kFile = 0,            // a file with content
  kHostedDocument = 1,  // an online document, shown as a small link file
  kFolder = 2,
  kShortcut = 3,        // a shortcut, shown as a symbolic link
  kFileShortcut = 4,    // a shortcut to a file, shown as a file with the target's attributes
  kBrokenShortcut = 5,  // a shortcut whose target cannot be resolved
  kSymlink = 6,         // a symbolic link
};

// Permission bits of `EntryMetadata::attr_mask`.
inline constexpr uint32_t kAttrExecute = 1;
inline constexpr uint32_t kAttrWrite = 2;
inline constexpr uint32_t kAttrRead = 4;
// Not a permission: the entry is hidden from file managers.
inline constexpr uint32_t kAttrHidden = 8;

// A plain value, copied freely.
struct EntryMetadata {
  EntryId id;
  EntryType type = kFile;
  int64_t size = 0;
  absl::Time atime = absl::UnixEpoch();
  absl::Time mtime = absl::UnixEpoch();
  absl::Time ctime = absl::UnixEpoch();
  absl::Time crtime = absl::UnixEpoch();
  uint32_t link_count = 0;
  uint32_t attr_mask = 0;
  // Whether the user may change the entry.
  bool writable = true;
  // For shortcuts: the EntryType of the target.
  uint32_t target_type = kBrokenShortcut;
  // Only in a request to create a shortcut: the target's entry id, as the bridge found it by
  // looking up the target path of a new symbolic link.
  int64_t shortcut_target_entry_id = 0;
  // Only in a request to create a shortcut: the target's stable id.
  int64_t shortcut_target_stable_id = 0;

  friend bool operator==(const EntryMetadata&, const EntryMetadata&) = default;
};

// One element of a directory listing. `reserved` is always 0; `kind` is 1, or 2 for a child that
// is a shared folder. Neither the file system nor the bridge reads them.
struct DirEntry {
  DirEntry() = default;
  DirEntry(EntryMetadata metadata, std::string name, int32_t kind = 1)
      : metadata(std::move(metadata)), name(std::move(name)), kind(kind) {}

  EntryMetadata metadata;
  std::string name;
  int32_t reserved = 0;
  int32_t kind = 1;

  friend bool operator==(const DirEntry&, const DirEntry&) = default;
};

using DirEntriesCallback = std::function<void(plenko::ds::Status, std::vector<DirEntry>)>;
using ItemDirEntries = std::vector<std::pair<DirEntry, std::unique_ptr<plenko::ds::Item>>>;
using ItemDirEntriesCallback = std::function<void(plenko::ds::Status, ItemDirEntries)>;

// In an attribute update, a time of kRequestedNow stands for the current time. Every other time,
// those before 1970 included, is taken as given.
inline constexpr absl::Time kRequestedNow = absl::InfinitePast();

// MakeEntryMetadata's size argument that asks for the size the item's kind calls for.
inline constexpr int64_t kComputedSize = -1;

// The metadata of `item` with id 0 (callers set it). `size` other than kComputedSize and `mtime`
// other than absl::InfinitePast() replace the computed ones. Only the size of files and symbolic
// links asks `ombrel`, which must not be null for them.
EntryMetadata MakeEntryMetadata(const plenko::ds::Item& item, Ombrel* ombrel, int64_t size,
                                absl::Time mtime);

// The text of the link file that stands for the hosted document `item_id`: a JSON object with
// "doc_id" and the document editor's "url".
std::string MakeHostedDocumentLinkContent(const std::string& item_id);

// Each appends one local property to `request`, in Unix milliseconds for times; kRequestedNow
// becomes the current time. With `use_mac_fileprovider` the access time also becomes the item's
// last-viewed time.
void SetAtimeProperty(absl::Time time, plenko::ds::UpdateItemRequest* request,
                      const GlobalFeatureConfig& global_features);
void SetCrtimeProperty(absl::Time time, plenko::ds::UpdateItemRequest* request);
void SetContentModifiedDateProperty(absl::Time time, plenko::ds::UpdateItemRequest* request);
void SetAttrMaskProperty(uint32_t mask, plenko::ds::UpdateItemRequest* request);

// The metadata of a synthetic folder: a read-only folder (mode 5, two links) whose four times are
// one process-wide time taken at the first call. The volume root and the top-level folders that
// hold user content (shared stores, machine roots, the user's own top folder) are writable.
EntryMetadata MakeVirtualFolderEntryMetadata(EntryId id);

// Feeds a producer of plain listings into a consumer that wants items: each DirEntry is paired
// with a null item, in order. `callback` must not be empty.
DirEntriesCallback WrapItemDirEntryCallback(ItemDirEntriesCallback callback);

}  // namespace ombrel::fs

#endif  // FS_CORE_STREAM_ENTRY_METADATA_H_
