#include "platform/file_flags/file_flags.h"

#include <errno.h>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace ombrel::platform {
namespace {

bool AttributesUnsupported(int error) { return error == ENOTSUP || error == EOPNOTSUPP; }

}  // namespace

int GetHiddenFlag(const char* path, bool follow_symlinks, bool* hidden) {
  *hidden = false;
  const ssize_t size = follow_symlinks ? getxattr(path, kHiddenAttribute, nullptr, 0)
                                       : lgetxattr(path, kHiddenAttribute, nullptr, 0);
  if (size >= 0) {
    *hidden = true;
    return 0;
  }
  const int error = errno;
  if (error == ENODATA || AttributesUnsupported(error)) return 0;
  // Symbolic links cannot carry user attributes on Linux; they are simply not hidden.
  if (error == EPERM && !follow_symlinks) return 0;
  return error;
}

int SetHiddenFlag(const char* path, bool hidden) {
  int result = hidden ? setxattr(path, kHiddenAttribute, "1", 1, 0)
                      : removexattr(path, kHiddenAttribute);
  if (result == 0) return 0;
  const int error = errno;
  if (AttributesUnsupported(error)) return 0;
  if (!hidden && error == ENODATA) return 0;
  return error;
}

}  // namespace ombrel::platform
