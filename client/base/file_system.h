// Free functions through which the sync library and the application touch the local disk outside
// of open files: metadata, directory listing, creation and removal, links, times, permissions, the
// hidden flag, whole-file reads and copies, disk space, the file-system type, and path arithmetic on
// strings. Almost every function is one system call whose errno becomes a plenko::ds::Status
// (ErrnoToStatus).
//
// All functions are synchronous and stateless and may be called from any thread.

#ifndef CLIENT_BASE_FILE_SYSTEM_H_
#define CLIENT_BASE_FILE_SYSTEM_H_

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "absl/time/time.h"
#include "client/base/buffer.h"
#include "dataservice/proto/status_fwd.h"

namespace ombrel::filesystem {

enum FileType : int {
  REGULAR_FILE = 0,
  DIRECTORY = 1,
  SYMLINK = 2,
  OTHER = 3,
};

// Prints the type's name ("DIRECTORY").
std::ostream& operator<<(std::ostream& out, FileType type);

struct FileMetadata {
  // The path that was asked about.
  std::string path;
  FileType type = OTHER;
  // Bytes of a regular file or of a symbolic link itself; 0 for anything else.
  int64_t size = 0;
  // The user-hidden flag is set, or the base name begins with '.'.
  bool hidden = false;
  absl::Time access_time;
  absl::Time modification_time;
  uint64_t inode = 0;
  int64_t device = 0;
};

// Measures free space; components that size themselves by the disk take this so tests can fake it.
class FilesystemInterface {
 public:
  virtual ~FilesystemInterface() = default;
  virtual plenko::ds::Status GetDiskSpace(const std::string& path, int64_t* available) = 0;
};

// The real disk.
class Filesystem : public FilesystemInterface {
 public:
  plenko::ds::Status GetDiskSpace(const std::string& path, int64_t* available) override;
};

// --- Metadata and queries ------------------------------------------------------------------

// Stores `path` in `out`, then fills the other fields from stat (following links) or lstat.
plenko::ds::Status GetFileMetadata(const std::string& path, FileMetadata* out,
                                   bool follow_symlinks);
bool PathExists(const std::string& path, bool follow_symlinks);
bool IsDirectory(const std::string& path, bool follow_symlinks);
bool IsRegularFile(const std::string& path, bool follow_symlinks);
bool IsSymlink(const std::string& path, bool follow_symlinks);
// Whether the file system of `path` stores sparse files; false for "hfs" and when it cannot be
// determined.
bool SupportsSparseFiles(const std::string& path);
// Bytes available to unprivileged users and the total size, each when its pointer is non-null.
plenko::ds::Status GetDiskSpace(const std::string& path, int64_t* available, int64_t* total);
// Always "/tmp/".
plenko::ds::Status GetTempDirectory(std::string* out);

// --- Directories ---------------------------------------------------------------------------

// Appends the names of `dir`'s entries, "." and ".." excepted, in the system's order; `names` is
// not cleared first.
plenko::ds::Status ListDir(const std::string& dir, std::vector<std::string>* names);
// Appends the metadata of `dir`'s entries; entries that vanish meanwhile are skipped.
plenko::ds::Status ListDirMetadata(const std::string& dir, std::vector<FileMetadata>* out,
                                   bool follow_symlinks);
// mkdir with permissions 0770 (before the umask).
plenko::ds::Status CreateDir(const std::string& path);
// Creates `path` and every missing ancestor (0770 each).
plenko::ds::Status CreateDirRecursively(const std::string& path);
plenko::ds::Status DeleteEmptyDir(const std::string& path);
// Removes `path` and everything below it; symbolic links are removed, never followed. A failure
// leaves the tree partly removed.
plenko::ds::Status RemoveDir(const std::string& path);
// The nearest existing directory at or above `path`.
plenko::ds::Status FindExistingDirectory(const std::string& path, std::string* out);

// --- Files and links -----------------------------------------------------------------------

plenko::ds::Status DeleteFile(const std::string& path);
// Creates an empty file with permissions 0600; FILE_EXISTS when the path exists.
plenko::ds::Status CreateFileExclusively(const std::string& path);
plenko::ds::Status CreateSymlink(const std::string& target, const std::string& link_path);
plenko::ds::Status CreateHardLink(const std::string& existing_path, const std::string& new_path);
plenko::ds::Status Rename(const std::string& from, const std::string& to);
plenko::ds::Status SetPermissions(const std::string& path, int mode);
// Sets or clears the user-hidden flag, following links.
plenko::ds::Status SetHidden(const std::string& path, bool hidden);
// Sets access and modification times; a symbolic link's own times, not its target's.
plenko::ds::Status SetFileTimes(const std::string& path, absl::Time access_time,
                                absl::Time modification_time);
// fopen; `*out` is the stream, or null on failure. The caller closes the stream.
plenko::ds::Status OpenFile(const std::string& path, const std::string& mode, FILE** out);
// The whole file into a new buffer that replaces `*out`; `*out` is untouched on failure.
plenko::ds::Status ReadFile(const std::string& path, Buffer* out);
// Copies `from` over `to` (created when missing, truncated otherwise). Copying a file onto itself
// (the same path, a hard link or a symbolic link to it) is INVALID_ARGUMENT and changes nothing.
// After a failure the partly written destination stays.
plenko::ds::Status CopyFile(const std::string& from, const std::string& to);

// --- Paths (no system call) -----------------------------------------------------------------

// dir + name, with one '/' between them unless dir already ends with '/'.
std::string JoinPath(const std::string& dir, const std::string& name);
// The components in order, with a '/' between two of them only when the text so far is neither
// empty nor ending with '/'. Components are not trimmed: {"a", "/b"} gives "a//b".
std::string JoinPathComponents(const std::vector<std::string>& components);
// POSIX dirname, except that "." becomes "" unless the path itself begins with '.':
// "a" -> "", "./a" -> ".", "/a/b" -> "/a", "/" -> "/".
std::string DirName(const std::string& path);
// POSIX basename ("/a/b/" -> "b"); "" for an empty path.
std::string BaseName(const std::string& path);
// `path` relative to `base` when it lies under it ("/a/b" under "/a" or "/a/" -> "b"; a path
// equal to base -> ""), else `path` unchanged ("/ab" under "/a").
std::string MakeRelativePath(const std::string& path, const std::string& base);
// Whether `path` is `dir` or lies below it ("/a/bc" does not lie within "/a/b").
bool IsPathWithin(const std::string& dir, const std::string& path);

}  // namespace ombrel::filesystem

#endif  // CLIENT_BASE_FILE_SYSTEM_H_
