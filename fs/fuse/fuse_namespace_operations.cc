// Names and attributes: lookup, getattr, setattr, mkdir, create, unlink, rmdir and rename.
//
// Removal and replacement are where a wrong answer loses data, so both look before they act: a
// folder is removed only when its listing succeeded and came back empty, and a rename never
// replaces a folder that still has children (the file system would trash the whole tree).

#include <errno.h>

#include "client/base/errno_status.h"
#include "client/base/logging.h"
#include "fs/core/stream/ombrel_fs.h"
#include "fs/fuse/fuse_operations.h"
#include "fs/fuse/fuse_request.h"

namespace ombrel::fs {
namespace {

// Rename replaces an existing target (the kernel has already refused what POSIX forbids).
constexpr OmbrelFS::RenameFlags kRenameReplace = 1;

uint32_t AttrMaskFromMode(mode_t mode) {
  uint32_t mask = 0;
  if (mode & S_IRUSR) mask |= kAttrRead;
  if (mode & S_IWUSR) mask |= kAttrWrite;
  if (mode & S_IXUSR) mask |= kAttrExecute;
  return mask;
}

absl::Time RequestedTime(const timespec& time, bool now) {
  return now ? kRequestedNow : absl::TimeFromTimespec(time);
}

// Reads the attributes of `entry` and answers with them through `reply`, or with the error.
void ReplyWithMetadata(fuse_req_t request, const ClientId& client, EntryId entry,
                       const std::function<void(const EntryMetadata&)>& reply) {
  EntryMetadata metadata;
  const plenko::ds::Status status = ContextOf(request)->fs->GetMetadata(client, entry, &metadata);
  if (status != plenko::ds::SUCCESS) {
    ReplyStatus(request, status);
    return;
  }
  reply(metadata);
}

void ReplyAttributes(fuse_req_t request, const ClientId& client, EntryId entry) {
  ReplyWithMetadata(request, client, entry, [request](const EntryMetadata& metadata) {
    const struct stat attributes = EntryMetadataToStat(metadata, ContextOf(request)->config);
    fuse_reply_attr(request, &attributes, kAttributeTimeoutSeconds);
  });
}

void ReplyEntry(fuse_req_t request, const ClientId& client, EntryId entry) {
  ReplyWithMetadata(request, client, entry, [request](const EntryMetadata& metadata) {
    const fuse_entry_param reply = MakeEntryParam(metadata, ContextOf(request)->config);
    fuse_reply_entry(request, &reply);
  });
}

void LogFailure(const char* prefix, plenko::ds::Status status) {
  OMBREL_LOG(ERROR) << prefix << StatusString(status);
}

void FuseLookup(fuse_req_t request, fuse_ino_t parent, const char* name) {
  FuseLookupInternal(request, parent, name,
                     [request](const fuse_entry_param& entry, const EntryMetadata&) {
                       fuse_reply_entry(request, &entry);
                     });
}

void FuseGetAttributes(fuse_req_t request, fuse_ino_t inode, fuse_file_info*) {
  ReplyAttributes(request, ClientIdFromRequest(request), EntryId(static_cast<int64_t>(inode)));
}

// Owner and group are the mount's for every entry; a change to other ids is refused rather than
// answered as done.
bool ChangesOwnership(const FuseMountConfig& config, const struct stat& attributes, int to_set) {
  if ((to_set & FUSE_SET_ATTR_UID) && attributes.st_uid != config.uid) return true;
  return (to_set & FUSE_SET_ATTR_GID) && attributes.st_gid != config.gid;
}

void FuseSetAttributes(fuse_req_t request, fuse_ino_t inode, struct stat* attributes, int to_set,
                       fuse_file_info*) {
  FuseSessionContext* context = ContextOf(request);
  if (ChangesOwnership(context->config, *attributes, to_set)) {
    fuse_reply_err(request, EPERM);
    return;
  }
  EntryMetadata metadata;
  OmbrelFS::MetadataFlagSet flags;
  if (to_set & FUSE_SET_ATTR_MODE) {
    metadata.attr_mask = AttrMaskFromMode(attributes->st_mode);
    flags.attr_mask = true;
  }
  if (to_set & FUSE_SET_ATTR_SIZE) {
    metadata.size = attributes->st_size;
    flags.size = true;
  }
  if (to_set & FUSE_SET_ATTR_ATIME) {
    metadata.atime = RequestedTime(attributes->st_atim, to_set & FUSE_SET_ATTR_ATIME_NOW);
    flags.atime = true;
  }
  if (to_set & FUSE_SET_ATTR_MTIME) {
    metadata.mtime = RequestedTime(attributes->st_mtim, to_set & FUSE_SET_ATTR_MTIME_NOW);
    flags.mtime = true;
  }
  const ClientId client = ClientIdFromRequest(request);
  const EntryId entry(static_cast<int64_t>(inode));
  context->fs->UpdateMetadata(client, entry, metadata, flags,
                              [request, client, entry](plenko::ds::Status status) {
                                if (status != plenko::ds::SUCCESS) {
                                  LogFailure("setattr: failed with status ", status);
                                  ReplyStatus(request, status);
                                  return;
                                }
                                ReplyAttributes(request, client, entry);
                              });
}

EntryMetadata NewEntryMetadata(EntryType type, mode_t mode) {
  EntryMetadata metadata;
  metadata.type = type;
  metadata.attr_mask = AttrMaskFromMode(mode);
  return metadata;
}

OmbrelFS::MetadataFlagSet AttrMaskOnly() {
  OmbrelFS::MetadataFlagSet flags;
  flags.attr_mask = true;
  return flags;
}

void FuseMkdir(fuse_req_t request, fuse_ino_t parent, const char* name, mode_t mode) {
  const ClientId client = ClientIdFromRequest(request);
  ContextOf(request)->fs->Create(client, EntryId(static_cast<int64_t>(parent)), name,
                                 NewEntryMetadata(kFolder, mode), AttrMaskOnly(),
                                 [request, client](plenko::ds::Status status, EntryId created) {
                                   if (status != plenko::ds::SUCCESS) {
                                     LogFailure("mkdir: failed with status ", status);
                                     ReplyStatus(request, status);
                                     return;
                                   }
                                   ReplyEntry(request, client, created);
                                 });
}

// Opens a file that create just made and answers both in one reply.
void OpenCreated(fuse_req_t request, const ClientId& client, EntryId created, fuse_file_info info) {
  FuseSessionContext* context = ContextOf(request);
  context->fs->Open(
      client, created,
      [request, client, created, info](plenko::ds::Status status, int64_t handle) mutable {
        FuseSessionContext* context = ContextOf(request);
        EntryMetadata metadata;
        if (status == plenko::ds::SUCCESS)
          status = context->fs->GetMetadata(client, created, &metadata);
        if (status != plenko::ds::SUCCESS) {
          LogFailure("create: open failed with status ", status);
          ReplyStatus(request, status);
          return;
        }
        info.fh = static_cast<uint64_t>(handle);
        info.keep_cache = 1;
        const fuse_entry_param entry = MakeEntryParam(metadata, context->config);
        fuse_reply_create(request, &entry, &info);
      });
}

void FuseCreate(fuse_req_t request, fuse_ino_t parent, const char* name, mode_t mode,
                fuse_file_info* file_info) {
  const ClientId client = ClientIdFromRequest(request);
  // libfuse keeps the open flags on its stack for this call only: the callback takes a copy.
  fuse_file_info info = *file_info;
  ContextOf(request)->fs->Create(
      client, EntryId(static_cast<int64_t>(parent)), name, NewEntryMetadata(kFile, mode),
      AttrMaskOnly(), [request, client, info](plenko::ds::Status status, EntryId created) {
        if (status != plenko::ds::SUCCESS) {
          LogFailure("create: failed with status ", status);
          ReplyStatus(request, status);
          return;
        }
        OpenCreated(request, client, created, info);
      });
}

// Removes `entry` from `parent` and answers the request with the outcome.
void RemoveAndReply(fuse_req_t request, EntryId entry, EntryId parent, const char* log_prefix) {
  ContextOf(request)->fs->Remove(ClientIdFromRequest(request), entry, parent, /*confirmed=*/false,
                                 [request, log_prefix](plenko::ds::Status status) {
                                   if (status != plenko::ds::SUCCESS)
                                     LogFailure(log_prefix, status);
                                   ReplyStatus(request, status);
                                 });
}

void FuseUnlink(fuse_req_t request, fuse_ino_t parent, const char* name) {
  FuseLookupInternal(
      request, parent, name,
      [request, parent](const fuse_entry_param& entry, const EntryMetadata& metadata) {
        if (entry.ino == 0) {
          fuse_reply_err(request, ENOENT);
          return;
        }
        if (metadata.type == kFolder) {
          fuse_reply_err(request, EISDIR);
          return;
        }
        RemoveAndReply(request, metadata.id, EntryId(static_cast<int64_t>(parent)),
                       "unlink: failed with status ");
      });
}

// Calls `next` with SUCCESS when `folder` has no children; otherwise answers the request: the
// listing's error when it failed (an empty answer of a failed listing proves nothing), ENOTEMPTY
// when it has children.
void WhenEmpty(fuse_req_t request, EntryId folder, std::function<void()> next) {
  ContextOf(request)->fs->LookupAll(
      ClientIdFromRequest(request), folder,
      [request, next = std::move(next)](plenko::ds::Status status, std::vector<DirEntry> children) {
        if (status != plenko::ds::SUCCESS) {
          LogFailure("rmdir: listing failed with status ", status);
          ReplyStatus(request, status);
          return;
        }
        if (!children.empty()) {
          fuse_reply_err(request, ENOTEMPTY);
          return;
        }
        next();
      });
}

void FuseRmdir(fuse_req_t request, fuse_ino_t parent, const char* name) {
  FuseLookupInternal(
      request, parent, name,
      [request, parent](const fuse_entry_param& entry, const EntryMetadata& metadata) {
        if (entry.ino == 0) {
          fuse_reply_err(request, ENOENT);
          return;
        }
        if (metadata.type != kFolder) {
          fuse_reply_err(request, ENOTDIR);
          return;
        }
        const EntryId folder = metadata.id;
        WhenEmpty(request, folder, [request, folder, parent] {
          RemoveAndReply(request, folder, EntryId(static_cast<int64_t>(parent)),
                         "rmdir: failed with status ");
        });
      });
}

struct RenameRequest {
  EntryId old_parent;
  EntryId entry;
  bool entry_is_folder = false;
  EntryId new_parent;
  std::string new_name;
};

void RenameAndReply(fuse_req_t request, const RenameRequest& rename) {
  ContextOf(request)->fs->Rename(
      ClientIdFromRequest(request), rename.old_parent, rename.entry, rename.new_parent,
      rename.new_name, kRenameReplace,
      /*confirmed=*/false, [request](plenko::ds::Status status) { ReplyStatus(request, status); });
}

// The target exists: a folder is replaced only by a folder and only when empty, a file only by a
// file.
void ReplaceTarget(fuse_req_t request, const RenameRequest& rename, EntryId target) {
  FuseSessionContext* context = ContextOf(request);
  EntryMetadata metadata;
  const plenko::ds::Status status =
      context->fs->GetMetadata(ClientIdFromRequest(request), target, &metadata);
  if (status != plenko::ds::SUCCESS) {
    ReplyStatus(request, status);
    return;
  }
  const bool target_is_folder = metadata.type == kFolder;
  if (target_is_folder != rename.entry_is_folder) {
    fuse_reply_err(request, target_is_folder ? EISDIR : ENOTDIR);
    return;
  }
  if (!target_is_folder) {
    RenameAndReply(request, rename);
    return;
  }
  WhenEmpty(request, target, [request, rename] { RenameAndReply(request, rename); });
}

void FuseRename(fuse_req_t request, fuse_ino_t parent, const char* name, fuse_ino_t new_parent,
                const char* new_name) {
  RenameRequest rename;
  rename.old_parent = EntryId(static_cast<int64_t>(parent));
  rename.new_parent = EntryId(static_cast<int64_t>(new_parent));
  rename.new_name = new_name;
  FuseLookupInternal(
      request, parent, name,
      [request, rename](const fuse_entry_param& entry, const EntryMetadata& metadata) mutable {
        if (entry.ino == 0) {
          fuse_reply_err(request, ENOENT);
          return;
        }
        rename.entry = metadata.id;
        rename.entry_is_folder = metadata.type == kFolder;
        ContextOf(request)->fs->Lookup(
            ClientIdFromRequest(request), rename.new_parent, rename.new_name,
            [request, rename](plenko::ds::Status status, EntryId target) {
              if (status == plenko::ds::UNAVAILABLE_RESOURCE) {
                RenameAndReply(request, rename);
              } else if (status != plenko::ds::SUCCESS) {
                ReplyStatus(request, status);
              } else if (target == rename.entry) {
                fuse_reply_err(request, 0);
              } else {
                ReplaceTarget(request, rename, target);
              }
            });
      });
}

}  // namespace

void AddNamespaceOperations(fuse_lowlevel_ops* operations) {
  operations->lookup = FuseLookup;
  operations->getattr = FuseGetAttributes;
  operations->setattr = FuseSetAttributes;
  operations->mkdir = FuseMkdir;
  operations->create = FuseCreate;
  operations->unlink = FuseUnlink;
  operations->rmdir = FuseRmdir;
  operations->rename = FuseRename;
}

}  // namespace ombrel::fs
