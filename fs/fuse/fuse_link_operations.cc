// Symbolic links: readlink and symlink. Shortcuts (resolved or not) read as the path of their
// target inside the volume; a link the user made is stored as a link entry whose content is its
// text.
//
// A link entry's text comes from whoever made it, possibly on another machine, and may point
// anywhere. When link contents are served at all, a text that leaves the volume (an absolute path
// outside the mount point, or a relative one that climbs with "..") is refused, so that following a
// cloud item never leads a program to a file outside the volume.

#include <errno.h>

#include <string>
#include <string_view>

#include "absl/strings/match.h"
#include "absl/strings/str_split.h"
#include "client/base/errno_status.h"
#include "client/base/logging.h"
#include "fs/core/stream/ombrel_fs.h"
#include "fs/fuse/fuse_operations.h"
#include "fs/fuse/fuse_request.h"

namespace ombrel::fs {
namespace {

bool StaysInVolume(const std::string& text, const std::string& mount_point) {
  if (absl::StartsWith(text, "/")) {
    return text == mount_point || absl::StartsWith(text, mount_point + "/");
  }
  for (absl::string_view component : absl::StrSplit(text, '/')) {
    if (component == "..") return false;
  }
  return true;
}

void ReadLinkContent(fuse_req_t request, const ClientId& client, const EntryMetadata& metadata) {
  FuseSessionContext* context = ContextOf(request);
  if (!context->fs->IsSymlinkReadSupported()) {
    fuse_reply_err(request, ENOTSUP);
    return;
  }
  context->fs->ReadContent(
      client, metadata.id, metadata.size, 0, [request](plenko::ds::Status status, Buffer data) {
        if (status != plenko::ds::SUCCESS) {
          if (status != plenko::ds::NO_OP) {
            OMBREL_LOG(ERROR) << "Read symlink content failed with status=" << StatusString(status);
          }
          ReplyStatus(request, status);
          return;
        }
        std::string text(data.AsStringView());
        text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
        if (!StaysInVolume(text, ContextOf(request)->mount_point)) {
          OMBREL_LOG(ERROR) << "Refusing a link whose target leaves the volume.";
          fuse_reply_err(request, EACCES);
          return;
        }
        fuse_reply_readlink(request, text.c_str());
      });
}

void FuseReadLink(fuse_req_t request, fuse_ino_t inode) {
  FuseSessionContext* context = ContextOf(request);
  const ClientId client = ClientIdFromRequest(request);
  EntryMetadata metadata;
  const plenko::ds::Status status =
      context->fs->GetMetadata(client, EntryId(static_cast<int64_t>(inode)), &metadata);
  if (status != plenko::ds::SUCCESS) {
    ReplyStatus(request, status);
    return;
  }
  if (metadata.type == kShortcut || metadata.type == kBrokenShortcut) {
    std::string target;
    const plenko::ds::Status target_status =
        context->fs->GetShortcutTargetPath(metadata.id, &target);
    if (target_status != plenko::ds::SUCCESS) {
      OMBREL_LOG(ERROR) << "Failed to get symlink for inode status=" << StatusString(target_status);
      fuse_reply_err(request, ENOENT);
      return;
    }
    fuse_reply_readlink(request, target.c_str());
    return;
  }
  if (metadata.type == kSymlink) {
    ReadLinkContent(request, client, metadata);
    return;
  }
  fuse_reply_err(request, EINVAL);
}

void ReplyCreatedLink(fuse_req_t request, const ClientId& client, plenko::ds::Status status,
                      EntryId created) {
  if (status != plenko::ds::SUCCESS) {
    OMBREL_LOG(ERROR) << "create with content: failed with status " << StatusString(status);
    ReplyStatus(request, status);
    return;
  }
  FuseSessionContext* context = ContextOf(request);
  EntryMetadata made;
  const plenko::ds::Status metadata_status = context->fs->GetMetadata(client, created, &made);
  if (metadata_status != plenko::ds::SUCCESS) {
    OMBREL_LOG(ERROR) << "get_metadata: failed with status " << StatusString(metadata_status);
    ReplyStatus(request, metadata_status);
    return;
  }
  const fuse_entry_param entry = MakeEntryParam(made, context->config);
  fuse_reply_entry(request, &entry);
}

// A link entry holding `link` as its text.
void CreateLinkFile(fuse_req_t request, const ClientId& client, EntryId parent,
                    const std::string& name, const std::string& link) {
  EntryMetadata metadata;
  metadata.type = kSymlink;
  metadata.attr_mask = kAttrRead | kAttrWrite;
  ContextOf(request)->fs->CreateWithContent(
      client, parent, name, metadata, link,
      [request, client](plenko::ds::Status status, EntryId created) {
        ReplyCreatedLink(request, client, status, created);
      });
}

// A shortcut to `target`, an entry of the volume.
void CreateShortcut(fuse_req_t request, const ClientId& client, EntryId parent,
                    const std::string& name, EntryId target) {
  EntryMetadata metadata;
  metadata.type = kShortcut;
  metadata.attr_mask = kAttrRead | kAttrWrite;
  metadata.shortcut_target_entry_id = target.value();
  OmbrelFS::MetadataFlagSet flags;
  flags.attr_mask = true;
  ContextOf(request)->fs->Create(client, parent, name, metadata, flags,
                                 [request, client](plenko::ds::Status status, EntryId created) {
                                   ReplyCreatedLink(request, client, status, created);
                                 });
}

// A link to a path inside the volume becomes a shortcut to what is there, where the file system
// supports that; any other link, or one whose target is not found, becomes a link entry.
void FuseSymlink(fuse_req_t request, const char* link_text, fuse_ino_t parent_inode,
                 const char* name_text) {
  FuseSessionContext* context = ContextOf(request);
  const ClientId client = ClientIdFromRequest(request);
  const EntryId parent(static_cast<int64_t>(parent_inode));
  const std::string name = name_text;
  const std::string link = link_text;
  const std::string prefix = context->mount_point + "/";
  if (!context->fs->IsSymlinkToShortcutSupported() || !absl::StartsWith(link, prefix)) {
    CreateLinkFile(request, client, parent, name, link);
    return;
  }
  context->fs->LookupByPath(
      client, link.substr(prefix.size()),
      [request, client, parent, name, link](plenko::ds::Status status, EntryId target) {
        if (status == plenko::ds::SUCCESS) {
          CreateShortcut(request, client, parent, name, target);
          return;
        }
        OMBREL_LOG(ERROR) << "Failed to lookup shortcut target during creation: "
                          << StatusString(status) << ", will try to create symlink instead.";
        CreateLinkFile(request, client, parent, name, link);
      });
}

}  // namespace

void AddLinkOperations(fuse_lowlevel_ops* operations) {
  operations->readlink = FuseReadLink;
  operations->symlink = FuseSymlink;
}

}  // namespace ombrel::fs
