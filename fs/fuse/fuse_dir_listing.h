// A folder's listing as the kernel reads it: built once per open directory from the file system's
// answer, then handed out in slices of whole entries. Names the kernel cannot take (with "/" or
// NUL, empty, "." or "..") would fail the whole listing, so they are left out and logged instead.

#ifndef FS_FUSE_FUSE_DIR_LISTING_H_
#define FS_FUSE_FUSE_DIR_LISTING_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fs/core/stream/entry_metadata.h"
#include "fs/fuse/fuse_request.h"

namespace ombrel::fs {

// Whether the kernel accepts `name` as a directory entry. Names are kept byte for byte otherwise.
bool IsListableName(std::string_view name);

// "." (the folder itself) and ".." (its parent), both folders, then the listable children.
OpenDirContext BuildDirListing(EntryId folder, EntryId parent,
                               const std::vector<DirEntry>& children);

// The packed entries from `offset` (an earlier entry's offset, or 0) that fit whole in `size`
// bytes; empty at the end of the listing.
std::string PackDirEntries(const OpenDirContext& listing, uint64_t offset, size_t size);

}  // namespace ombrel::fs

#endif  // FS_FUSE_FUSE_DIR_LISTING_H_
