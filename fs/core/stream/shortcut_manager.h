// Shortcut items: shown as the folders or files they point to, and kept current when their targets
// change.
//
// Threading: the file system's message loop.

#ifndef FS_CORE_STREAM_SHORTCUT_MANAGER_H_
#define FS_CORE_STREAM_SHORTCUT_MANAGER_H_

#include <string>

#include "dataservice/proto/change.pb.h"
#include "dataservice/proto/item.pb.h"
#include "fs/core/stream/entry_cache.h"

namespace ombrel::fs {

class ShortcutManager {
 public:
  virtual ~ShortcutManager() = default;

  // Called with every record built from an item, before it is stored: for a shortcut it fills the
  // target and may rewrite the record's metadata from the target.
  virtual void UpdateEntryForItem(const plenko::ds::Item& item, Entry* entry) = 0;
  // A change of an item, which may be the target of cached shortcuts.
  virtual void OnItemChange(const plenko::ds::ItemChange& change) = 0;
  // The absolute path of the target of `shortcut` into `*path`.
  virtual plenko::ds::Status GetShortcutTargetPath(EntryId shortcut, std::string* path) = 0;
};

}  // namespace ombrel::fs

#endif  // FS_CORE_STREAM_SHORTCUT_MANAGER_H_
