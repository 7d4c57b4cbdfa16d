// Directory listing: opendir takes one snapshot of the folder's children for that open, readdir
// hands it out in slices, releasedir frees it.

#include <errno.h>

#include "client/base/errno_status.h"
#include "client/base/logging.h"
#include "fs/core/stream/ombrel_fs.h"
#include "fs/fuse/fuse_dir_listing.h"
#include "fs/fuse/fuse_operations.h"
#include "fs/fuse/fuse_request.h"

namespace ombrel::fs {
namespace {

// The parent of `folder` for "..": the root is its own parent; otherwise the entry cache's first
// parent, or the folder itself when the cache does not know it.
EntryId ParentForListing(OmbrelFS* fs, EntryId folder) {
  if (folder == entry_id::kFSRoot) return folder;
  const Entry* entry = fs->GetCachedEntry(folder);
  if (entry == nullptr || entry->parents.empty()) return folder;
  return entry->parents.front();
}

void FuseOpenDir(fuse_req_t request, fuse_ino_t inode, fuse_file_info* file_info) {
  fuse_file_info info = *file_info;
  const EntryId folder(static_cast<int64_t>(inode));
  ContextOf(request)->fs->LookupAll(
      ClientIdFromRequest(request), folder,
      [request, folder, info](plenko::ds::Status status, std::vector<DirEntry> children) mutable {
        if (status != plenko::ds::SUCCESS) {
          OMBREL_LOG(ERROR) << "opendir: failed with status " << StatusString(status);
          ReplyStatus(request, status);
          return;
        }
        FuseSessionContext* context = ContextOf(request);
        const uint64_t handle = ++context->last_dir_handle;
        context->open_dirs[handle] = std::make_unique<OpenDirContext>(
            BuildDirListing(folder, ParentForListing(context->fs, folder), children));
        info.fh = handle;
        if (fuse_reply_open(request, &info) != 0) context->open_dirs.erase(handle);
      });
}

void FuseReadDir(fuse_req_t request, fuse_ino_t, size_t size, off_t offset,
                 fuse_file_info* file_info) {
  FuseSessionContext* context = ContextOf(request);
  auto it = context->open_dirs.find(file_info->fh);
  if (it == context->open_dirs.end() || offset < 0) {
    fuse_reply_err(request, EBADF);
    return;
  }
  const std::string packed = PackDirEntries(*it->second, static_cast<uint64_t>(offset), size);
  fuse_reply_buf(request, packed.data(), packed.size());
}

void FuseReleaseDir(fuse_req_t request, fuse_ino_t, fuse_file_info* file_info) {
  ContextOf(request)->open_dirs.erase(file_info->fh);
  fuse_reply_err(request, 0);
}

}  // namespace

void AddDirectoryOperations(fuse_lowlevel_ops* operations) {
  operations->opendir = FuseOpenDir;
  operations->readdir = FuseReadDir;
  operations->releasedir = FuseReleaseDir;
}

}  // namespace ombrel::fs
