// Shared pieces of the request handlers.

#include "fs/fuse/fuse_request.h"

#include <errno.h>

#include <cstring>
#include <fstream>

#include "client/base/errno_status.h"
#include "fs/core/stream/ombrel_fs.h"

namespace ombrel::fs {
namespace {

constexpr blksize_t kPreferredBlockSize = 65536;

// The kernel's command name of `pid` (at most 15 characters); empty when it has gone.
std::string ProcessName(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

mode_t PermissionBits(uint32_t attr_mask, uint32_t umask) {
  mode_t bits = 0;
  if (attr_mask & kAttrExecute) bits |= 0111;
  if (attr_mask & kAttrWrite) bits |= 0222;
  if (attr_mask & kAttrRead) bits |= 0444;
  return bits & ~(umask & 0777);
}

timespec WholeSeconds(absl::Time time) {
  timespec spec{};
  spec.tv_sec = absl::ToUnixSeconds(time);
  return spec;
}

}  // namespace

FuseSessionContext* ContextOf(fuse_req_t request) {
  return static_cast<FuseSessionContext*>(fuse_req_userdata(request));
}

mode_t FileTypeBits(EntryType type) {
  switch (type) {
    case kFolder:
      return S_IFDIR;
    case kShortcut:
    case kBrokenShortcut:
    case kSymlink:
      return S_IFLNK;
    default:
      return S_IFREG;
  }
}

ClientId ClientIdFromRequest(fuse_req_t request) {
  const fuse_ctx* context = fuse_req_ctx(request);
  ClientId client;
  client.pid = context->pid;
  client.uid = context->uid;
  client.process_name = ProcessName(context->pid);
  return client;
}

int BridgeErrno(plenko::ds::Status status) {
  if (status == plenko::ds::FILE_EXISTS) return EEXIST;
  return StatusToErrno(status);
}

void ReplyStatus(fuse_req_t request, plenko::ds::Status status) {
  fuse_reply_err(request, BridgeErrno(status));
}

struct stat EntryMetadataToStat(const EntryMetadata& metadata, const FuseMountConfig& config) {
  struct stat attributes;
  std::memset(&attributes, 0, sizeof(attributes));
  attributes.st_ino = static_cast<ino_t>(metadata.id.value());
  attributes.st_mode =
      FileTypeBits(metadata.type) | PermissionBits(metadata.attr_mask, config.umask);
  attributes.st_nlink = metadata.link_count;
  attributes.st_uid = config.uid;
  attributes.st_gid = config.gid;
  attributes.st_size = metadata.type == kFolder ? 4096 : metadata.size;
  attributes.st_blocks = (attributes.st_size + 511) / 512;
  attributes.st_blksize = kPreferredBlockSize;
  attributes.st_atim = WholeSeconds(metadata.atime);
  attributes.st_mtim = WholeSeconds(metadata.mtime);
  attributes.st_ctim = WholeSeconds(metadata.ctime);
  return attributes;
}

fuse_entry_param MakeEntryParam(const EntryMetadata& metadata, const FuseMountConfig& config) {
  fuse_entry_param entry;
  std::memset(&entry, 0, sizeof(entry));
  entry.ino = static_cast<fuse_ino_t>(metadata.id.value());
  entry.attr = EntryMetadataToStat(metadata, config);
  entry.attr_timeout = 0;
  entry.entry_timeout = 0;
  return entry;
}

void FuseLookupInternal(fuse_req_t request, uint64_t parent, std::string name,
                        LookupContinuation next) {
  FuseSessionContext* context = ContextOf(request);
  const ClientId client = ClientIdFromRequest(request);
  context->fs->Lookup(
      client, EntryId(static_cast<int64_t>(parent)), name,
      [request, context, client, next = std::move(next)](plenko::ds::Status status, EntryId id) {
        if (status != plenko::ds::SUCCESS) {
          ReplyStatus(request, status);
          return;
        }
        EntryMetadata metadata;
        context->fs->GetMetadata(client, id, &metadata);
        next(MakeEntryParam(metadata, context->config), metadata);
      });
}

}  // namespace ombrel::fs
