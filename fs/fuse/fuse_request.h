// What every request handler of the bridge shares: the session's context (reached through the
// request), the caller's identity, the attributes of an entry as the kernel sees them, the error
// number of a status, and the lookup step of the operations that name an entry by parent and name.
//
// Contract of every handler: it answers its request exactly once, on the loop thread, either
// before it returns or from the file system's completion callback (which the file system runs on
// the same loop). Nothing a callback uses may point into the request's memory, which the next
// request overwrites: names and data are copied first.

#ifndef FS_FUSE_FUSE_REQUEST_H_
#define FS_FUSE_FUSE_REQUEST_H_

#define FUSE_USE_VERSION 26
#include <fuse/fuse_lowlevel.h>
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "dataservice/proto/status.pb.h"
#include "fs/core/stream/client_id.h"
#include "fs/core/stream/entry_metadata.h"
#include "fs/fuse/mount.h"

namespace ombrel {
class MessageLoop;
}  // namespace ombrel

namespace ombrel::fs {

class OmbrelFS;

// The listing of one open directory, as the kernel reads it in slices: "." and ".." first, then
// the children with names the kernel accepts. The offset of an element is its index plus one.
struct OpenDirContext {
  struct Element {
    std::string name;
    uint64_t inode = 0;
    mode_t type = 0;
  };
  std::vector<Element> elements;
};

// The user data of one mounted session. Touched only on the loop thread.
struct FuseSessionContext {
  MessageLoop* loop = nullptr;
  OmbrelFS* fs = nullptr;
  FuseMountConfig config;
  // The resolved path the volume is mounted on.
  std::string mount_point;
  // Open directories by the handle given to the kernel at opendir; each open has its own, so
  // several processes can list one folder at once.
  absl::flat_hash_map<uint64_t, std::unique_ptr<OpenDirContext>> open_dirs;
  uint64_t last_dir_handle = 0;
};

FuseSessionContext* ContextOf(fuse_req_t request);

// The caller of a request: pid, uid and the kernel's command name of the process (hints only).
ClientId ClientIdFromRequest(fuse_req_t request);

// The errno a failed operation answers the kernel, in Linux numbers. Unlike the system-wide table,
// an existing name is EEXIST: EIO would make `mkdir -p` and O_EXCL creates fail outright.
int BridgeErrno(plenko::ds::Status status);

// Answers `request` with the error number of `status` (0 for SUCCESS).
void ReplyStatus(fuse_req_t request, plenko::ds::Status status);

// The file-type bits of an entry's kind: folders, links (shortcuts among them) and files.
mode_t FileTypeBits(EntryType type);

// The attributes the kernel sees for an entry. Owner and group are the mount's, never the
// caller's; permission bits come from the entry's read, write and execute bits less `umask`.
struct stat EntryMetadataToStat(const EntryMetadata& metadata, const FuseMountConfig& config);

// An entry reply for `metadata`: its id as the inode, both validity periods 0 s (the file system
// changes underneath the kernel, so nothing is remembered).
fuse_entry_param MakeEntryParam(const EntryMetadata& metadata, const FuseMountConfig& config);

// Validity of attribute replies.
inline constexpr double kAttributeTimeoutSeconds = 1.0;

// Looks `name` up in `parent` and reads its attributes. On success `next` gets the entry reply and
// the entry's metadata and owns the reply; on failure the request is answered here and `next` is
// never called. Metadata that cannot be read leaves inode 0 (a negative entry).
using LookupContinuation = std::function<void(const fuse_entry_param&, const EntryMetadata&)>;
void FuseLookupInternal(fuse_req_t request, uint64_t parent, std::string name,
                        LookupContinuation next);

}  // namespace ombrel::fs

#endif  // FS_FUSE_FUSE_REQUEST_H_
