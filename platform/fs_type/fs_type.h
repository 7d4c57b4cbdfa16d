// Names of file-system types. The client decides some behaviour (sparse files) by the type's name,
// and stored settings and callers compare against short fixed names ("hfs", "apfs", "msdos"...);
// on Linux the type comes from statfs's f_type magic number, which is mapped here to those names.
//
// Stateless and thread-safe.

#ifndef PLATFORM_FS_TYPE_FS_TYPE_H_
#define PLATFORM_FS_TYPE_FS_TYPE_H_

#include <cstdint>
#include <string>

namespace plenko::platform {

// The name of the file-system type with statfs magic number `magic`; "unknown" for a number that
// is not in the table.
std::string FileSystemTypeName(int64_t magic);

}  // namespace plenko::platform

#endif  // PLATFORM_FS_TYPE_FS_TYPE_H_
