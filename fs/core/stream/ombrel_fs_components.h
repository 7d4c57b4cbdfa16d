// How start-up builds the view and stream components of the file system. Each factory is asked
// once during start-up; an empty factory, or one that answers null, leaves its component absent,
// and the file system then skips it everywhere. Tests give factories that answer fakes.

#ifndef FS_CORE_STREAM_OMBREL_FS_COMPONENTS_H_
#define FS_CORE_STREAM_OMBREL_FS_COMPONENTS_H_

#include <functional>
#include <memory>

#include "fs/core/stream/account_backup_manager.h"
#include "fs/core/stream/cache_capacity_heuristic.h"
#include "fs/core/stream/change_replayer.h"
#include "fs/core/stream/folder_thumbnails.h"
#include "fs/core/stream/query_manager.h"
#include "fs/core/stream/relayo_manager.h"
#include "fs/core/stream/shortcut_manager.h"
#include "fs/core/stream/trash_folder.h"
#include "fs/core/stream/virtual_folders.h"
#include "fs/core/stream/xattr_progress.h"

namespace ombrel::fs {

struct OmbrelFSComponentFactories {
  template <typename Component>
  using Factory = std::function<std::unique_ptr<Component>()>;

  Factory<QueryManager> query_manager;
  Factory<ChangeReplayer> change_replayer;
  Factory<VirtualFolders> virtual_folders;
  Factory<TrashFolder> trash_folder;
  Factory<XattrProgress> xattr_progress;
  // Asked only when the account feature shortcut_support is on.
  Factory<ShortcutManager> shortcut_manager;
  // Asked only when the global features relayo and relayo_dss are both on.
  Factory<RelayoManager> relayo_manager;
  // Asked only when the account feature thumbnails is on; otherwise the folders get no icons.
  Factory<FolderThumbnails> folder_thumbnails;
  // Asked unless the global feature use_mac_fileprovider is on, which always means a cache of
  // capacity 0.
  Factory<Heuristic> capacity_heuristic;
  Factory<AccountBackupManager> account_backups;
};

// What a factory builds, or null for an empty factory.
template <typename Component>
std::unique_ptr<Component> BuildComponent(
    const OmbrelFSComponentFactories::Factory<Component>& factory) {
  return factory ? factory() : nullptr;
}

}  // namespace ombrel::fs

#endif  // FS_CORE_STREAM_OMBREL_FS_COMPONENTS_H_
