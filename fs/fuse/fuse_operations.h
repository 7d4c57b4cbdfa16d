// The bridge's table of kernel operations, filled by groups: names and attributes, file input and
// output, directory listing, extended attributes, symbolic links. An operation left out of the
// table is answered ENOSYS by libfuse.

#ifndef FS_FUSE_FUSE_OPERATIONS_H_
#define FS_FUSE_FUSE_OPERATIONS_H_

#define FUSE_USE_VERSION 26
#include <fuse/fuse_lowlevel.h>

namespace ombrel::fs {

void AddNamespaceOperations(fuse_lowlevel_ops* operations);
void AddFileOperations(fuse_lowlevel_ops* operations);
void AddDirectoryOperations(fuse_lowlevel_ops* operations);
void AddExtendedAttributeOperations(fuse_lowlevel_ops* operations);
// Symbolic links; registered only where shortcuts are supported.
void AddLinkOperations(fuse_lowlevel_ops* operations);

}  // namespace ombrel::fs

#endif  // FS_FUSE_FUSE_OPERATIONS_H_
