// Extended attributes: list, get, set and remove, with the kernel's size protocol (a size of 0
// asks for the length; a smaller buffer is ERANGE).
//
// Attributes of the security and system namespaces are the kernel's business (security labels,
// capabilities, access-control lists): storing one would have the volume claim protection it does
// not enforce, so they are never stored, read or listed. The kernel itself already checks write
// permission for user attributes (default_permissions) and privilege for trusted ones.

#include <errno.h>

#include <set>
#include <string>

#include "absl/strings/match.h"
#include "fs/core/stream/ombrel_fs.h"
#include "fs/fuse/fuse_operations.h"
#include "fs/fuse/fuse_request.h"

namespace ombrel::fs {
namespace {

bool IsKernelOnlyAttribute(const std::string& name) {
  return absl::StartsWith(name, "security.") || absl::StartsWith(name, "system.");
}

void ReplySized(fuse_req_t request, const std::string& bytes, size_t size) {
  if (size == 0) {
    fuse_reply_xattr(request, bytes.size());
  } else if (size < bytes.size()) {
    fuse_reply_err(request, ERANGE);
  } else {
    fuse_reply_buf(request, bytes.data(), bytes.size());
  }
}

void FuseListXAttr(fuse_req_t request, fuse_ino_t inode, size_t size) {
  ContextOf(request)->fs->ListExtendedAttributes(
      EntryId(static_cast<int64_t>(inode)),
      [request, size](plenko::ds::Status status, std::set<std::string> names) {
        if (status != plenko::ds::SUCCESS) {
          ReplyStatus(request, status);
          return;
        }
        std::string joined;
        for (const std::string& name : names) {
          if (IsKernelOnlyAttribute(name)) continue;
          joined += name;
          joined.push_back('\0');
        }
        ReplySized(request, joined, size);
      });
}

void FuseGetXAttr(fuse_req_t request, fuse_ino_t inode, const char* name, size_t size) {
  const std::string owned_name = name;
  if (IsKernelOnlyAttribute(owned_name)) {
    fuse_reply_err(request, ENODATA);
    return;
  }
  ContextOf(request)->fs->GetExtendedAttribute(
      ClientIdFromRequest(request), EntryId(static_cast<int64_t>(inode)), owned_name,
      [request, size](plenko::ds::Status status, const std::string& value) {
        if (status != plenko::ds::SUCCESS) {
          ReplyStatus(request, status);
          return;
        }
        ReplySized(request, value, size);
      });
}

// The create-only and replace-only flags are accepted and ignored: every set stores the value.
void FuseSetXAttr(fuse_req_t request, fuse_ino_t inode, const char* name, const char* value,
                  size_t size, int) {
  if (IsKernelOnlyAttribute(name)) {
    fuse_reply_err(request, ENOTSUP);
    return;
  }
  ContextOf(request)->fs->SetExtendedAttribute(
      ClientIdFromRequest(request), EntryId(static_cast<int64_t>(inode)), name, value, size,
      [request](plenko::ds::Status status) { ReplyStatus(request, status); });
}

void FuseRemoveXAttr(fuse_req_t request, fuse_ino_t inode, const char* name) {
  if (IsKernelOnlyAttribute(name)) {
    fuse_reply_err(request, ENODATA);
    return;
  }
  ContextOf(request)->fs->RemoveExtendedAttribute(
      EntryId(static_cast<int64_t>(inode)), name,
      [request](plenko::ds::Status status) { ReplyStatus(request, status); });
}

}  // namespace

void AddExtendedAttributeOperations(fuse_lowlevel_ops* operations) {
  operations->listxattr = FuseListXAttr;
  operations->getxattr = FuseGetXAttr;
  operations->setxattr = FuseSetXAttr;
  operations->removexattr = FuseRemoveXAttr;
}

}  // namespace ombrel::fs
