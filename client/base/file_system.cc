#include "client/base/file_system.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <utility>
// Included after <cstring> on purpose: <libgen.h> replaces the GNU basename (which returns "" for
// "/a/b/") with the POSIX one.
#include <libgen.h>

#include "client/base/errno_status.h"
#include "client/base/file_stream.h"
#include "client/base/logging.h"
#include "client/base/scoped_cleanup.h"
#include "dataservice/proto/status.pb.h"
#include "platform/file_flags/file_flags.h"
#include "platform/fs_type/fs_type.h"

namespace ombrel::filesystem {
namespace {

using plenko::ds::Status;

constexpr uint64_t kCopyChunkSize = 65536;
constexpr size_t kReadChunkSize = 1024;

Status LastErrorStatus() { return ErrnoToStatus(errno); }

Status ResultStatus(int result) { return result == 0 ? plenko::ds::SUCCESS : LastErrorStatus(); }

FileType TypeFromMode(mode_t mode) {
  if (S_ISLNK(mode)) return SYMLINK;
  if (S_ISDIR(mode)) return DIRECTORY;
  if (S_ISREG(mode)) return REGULAR_FILE;
  return OTHER;
}

bool HasType(const std::string& path, bool follow_symlinks, FileType type) {
  FileMetadata metadata;
  return GetFileMetadata(path, &metadata, follow_symlinks) == plenko::ds::SUCCESS &&
         metadata.type == type;
}

// stat of `path`: SUCCESS with `is_directory` set, or the errno status.
Status StatDirectory(const std::string& path, bool* is_directory) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return LastErrorStatus();
  *is_directory = S_ISDIR(info.st_mode);
  return plenko::ds::SUCCESS;
}

// Whether `a` and `b` name the same file (the same device and inode, following links).
bool IsSameFile(const std::string& a, const std::string& b) {
  struct stat first;
  struct stat second;
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, FileType type) {
  switch (type) {
    case REGULAR_FILE:
      return out << "REGULAR_FILE";
    case DIRECTORY:
      return out << "DIRECTORY";
    case SYMLINK:
      return out << "SYMLINK";
    case OTHER:
      return out << "OTHER";
  }
  return out << static_cast<int>(type);
}

Status Filesystem::GetDiskSpace(const std::string& path, int64_t* available) {
  return filesystem::GetDiskSpace(path, available, nullptr);
}

Status GetFileMetadata(const std::string& path, FileMetadata* out, bool follow_symlinks) {
  out->path = path;
  struct stat info;
  const int result = follow_symlinks ? stat(path.c_str(), &info) : lstat(path.c_str(), &info);
  if (result != 0) return LastErrorStatus();
  out->type = TypeFromMode(info.st_mode);
  out->size = (out->type == REGULAR_FILE || out->type == SYMLINK) ? info.st_size : 0;
  bool flagged = false;
  ombrel::platform::GetHiddenFlag(path.c_str(), follow_symlinks, &flagged);
  const std::string base = BaseName(path);
  out->hidden = flagged || (!base.empty() && base[0] == '.');
  out->access_time = absl::TimeFromTimespec(info.st_atim);
  out->modification_time = absl::TimeFromTimespec(info.st_mtim);
  out->inode = static_cast<uint64_t>(info.st_ino);
  out->device = static_cast<int64_t>(info.st_dev);
  return plenko::ds::SUCCESS;
}

bool PathExists(const std::string& path, bool follow_symlinks) {
  FileMetadata metadata;
  return GetFileMetadata(path, &metadata, follow_symlinks) == plenko::ds::SUCCESS;
}

bool IsDirectory(const std::string& path, bool follow_symlinks) {
  return HasType(path, follow_symlinks, DIRECTORY);
}

bool IsRegularFile(const std::string& path, bool follow_symlinks) {
  return HasType(path, follow_symlinks, REGULAR_FILE);
}

bool IsSymlink(const std::string& path, bool follow_symlinks) {
  return HasType(path, follow_symlinks, SYMLINK);
}

bool SupportsSparseFiles(const std::string& path) {
  struct statfs info;
  if (statfs(path.c_str(), &info) != 0) {
    OMBREL_LOG(ERROR) << "Unable to detect file system for " << path << ".";
    return false;
  }
  const int64_t type = static_cast<int64_t>(static_cast<uint32_t>(info.f_type));
  const std::string name = ombrel::platform::FileSystemTypeName(type);
  OMBREL_LOG(INFO) << "File system for " << path << " is detected, type=" << type
                   << ", typename=" << name;
  return name != "hfs";
}

Status GetDiskSpace(const std::string& path, int64_t* available, int64_t* total) {
  struct statvfs info;
  int result;
  do {
    result = statvfs(path.c_str(), &info);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    const Status status = LastErrorStatus();
    OMBREL_LOG(ERROR) << "statvfs() failed: " << StatusString(status);
    return status;
  }
  if (available != nullptr) {
    *available = static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
  }
  if (total != nullptr) {
    *total = static_cast<int64_t>(info.f_blocks) * static_cast<int64_t>(info.f_frsize);
  }
  return plenko::ds::SUCCESS;
}

Status GetTempDirectory(std::string* out) {
  *out = "/tmp/";
  return plenko::ds::SUCCESS;
}

Status ListDir(const std::string& dir, std::vector<std::string>* names) {
  DIR* stream = opendir(dir.c_str());
  if (stream == nullptr) {
    const Status status = LastErrorStatus();
    OMBREL_LOG(ERROR) << "Failed to ReadDir '" << dir << "': " << StatusString(status);
    return status;
  }
  ScopedCleanup close_stream([stream] { closedir(stream); });
  while (const dirent* entry = readdir(stream)) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    names->emplace_back(entry->d_name);
  }
  return plenko::ds::SUCCESS;
}

Status ListDirMetadata(const std::string& dir, std::vector<FileMetadata>* out,
                       bool follow_symlinks) {
  std::vector<std::string> names;
  const Status status = ListDir(dir, &names);
  if (status != plenko::ds::SUCCESS) return status;
  for (const std::string& name : names) {
    FileMetadata metadata;
    const Status entry_status = GetFileMetadata(JoinPath(dir, name), &metadata, follow_symlinks);
    if (entry_status == plenko::ds::UNAVAILABLE_RESOURCE) continue;
    if (entry_status != plenko::ds::SUCCESS) return entry_status;
    out->push_back(std::move(metadata));
  }
  return plenko::ds::SUCCESS;
}

Status CreateDir(const std::string& path) { return ResultStatus(mkdir(path.c_str(), 0770)); }

Status CreateDirRecursively(const std::string& path) {
  std::vector<std::string> missing;
  std::string current = path;
  while (true) {
    bool is_directory = false;
    const Status status = StatDirectory(current, &is_directory);
    if (status == plenko::ds::SUCCESS) {
      if (!is_directory) return plenko::ds::FILE_IS_NOT_A_DIRECTORY;
      break;
    }
    if (status != plenko::ds::UNAVAILABLE_RESOURCE) return status;
    missing.push_back(current);
    std::string parent = DirName(current);
    if (parent == current) break;
    current = std::move(parent);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    const Status status = CreateDir(*it);
    if (status != plenko::ds::SUCCESS) return status;
  }
  return plenko::ds::SUCCESS;
}

Status DeleteEmptyDir(const std::string& path) { return ResultStatus(rmdir(path.c_str())); }

Status RemoveDir(const std::string& path) {
  std::vector<FileMetadata> entries;
  Status status = ListDirMetadata(path, &entries, /*follow_symlinks=*/false);
  if (status == plenko::ds::SUCCESS) {
    for (const FileMetadata& entry : entries) {
      status = entry.type == DIRECTORY ? RemoveDir(entry.path) : DeleteFile(entry.path);
      if (status != plenko::ds::SUCCESS) {
        OMBREL_LOG(ERROR) << "Failed to remove " << entry.path << ", " << StatusString(status)
                          << ".";
        break;
      }
    }
  }
  if (status == plenko::ds::SUCCESS) {
    status = DeleteEmptyDir(path);
    if (status == plenko::ds::SUCCESS) return status;
  }
  OMBREL_LOG(ERROR) << "Failed to remove directory " << path << ", " << StatusString(status)
                    << ".";
  return status;
}

Status FindExistingDirectory(const std::string& path, std::string* out) {
  bool is_directory = false;
  if (StatDirectory(path, &is_directory) == plenko::ds::SUCCESS) {
    *out = is_directory ? path : DirName(path);
    return plenko::ds::SUCCESS;
  }
  std::string current = path;
  while (true) {
    std::string parent = DirName(current);
    if (parent == current) return plenko::ds::UNAVAILABLE_RESOURCE;
    current = std::move(parent);
    const Status status = StatDirectory(current, &is_directory);
    if (status == plenko::ds::SUCCESS && is_directory) {
      *out = current;
      return plenko::ds::SUCCESS;
    }
    if (status != plenko::ds::SUCCESS && status != plenko::ds::UNAVAILABLE_RESOURCE &&
        status != plenko::ds::FILE_IS_NOT_A_DIRECTORY) {
      return status;
    }
  }
}

Status DeleteFile(const std::string& path) { return ResultStatus(unlink(path.c_str())); }

Status CreateFileExclusively(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd == -1) return LastErrorStatus();
  close(fd);
  return plenko::ds::SUCCESS;
}

Status CreateSymlink(const std::string& target, const std::string& link_path) {
  return ResultStatus(symlink(target.c_str(), link_path.c_str()));
}

Status CreateHardLink(const std::string& existing_path, const std::string& new_path) {
  return ResultStatus(link(existing_path.c_str(), new_path.c_str()));
}

Status Rename(const std::string& from, const std::string& to) {
  return ResultStatus(rename(from.c_str(), to.c_str()));
}

Status SetPermissions(const std::string& path, int mode) {
  return ResultStatus(chmod(path.c_str(), static_cast<mode_t>(mode)));
}

Status SetHidden(const std::string& path, bool hidden) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return LastErrorStatus();
  return ErrnoToStatus(ombrel::platform::SetHiddenFlag(path.c_str(), hidden));
}

Status SetFileTimes(const std::string& path, absl::Time access_time,
                    absl::Time modification_time) {
  const timeval times[2] = {absl::ToTimeval(access_time), absl::ToTimeval(modification_time)};
  return ResultStatus(lutimes(path.c_str(), times));
}

Status OpenFile(const std::string& path, const std::string& mode, FILE** out) {
  *out = fopen(path.c_str(), mode.c_str());
  return *out == nullptr ? LastErrorStatus() : plenko::ds::SUCCESS;
}

Status ReadFile(const std::string& path, Buffer* out) {
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return LastErrorStatus();
  Buffer buffer;
  char chunk[kReadChunkSize];
  size_t count;
  while ((count = fread(chunk, 1, sizeof(chunk), file)) > 0) buffer.Append(chunk, count);
  const bool failed = ferror(file) != 0;
  const int error = errno;
  fclose(file);
  if (failed) {
    const Status status = ErrnoToStatus(error);
    return status == plenko::ds::SUCCESS ? plenko::ds::FILE_IO_ERROR : status;
  }
  *out = std::move(buffer);
  return plenko::ds::SUCCESS;
}

Status CopyFile(const std::string& from, const std::string& to) {
  FileStream source(from);
  Status status = source.Open(FileStream::kReadOnly);
  if (status != plenko::ds::SUCCESS) return status;
  // Truncating the destination first would empty the source when both name one file.
  if (IsSameFile(from, to)) return plenko::ds::INVALID_ARGUMENT;
  FileStream destination(to);
  status = destination.Open(FileStream::kReadWrite);
  if (status != plenko::ds::SUCCESS) return status;
  status = destination.Truncate(0);
  if (status != plenko::ds::SUCCESS) return status;
  int64_t offset = 0;
  while (true) {
    Buffer chunk;
    status = source.Read(offset, kCopyChunkSize, &chunk);
    if (status != plenko::ds::SUCCESS) return status;
    if (chunk.empty()) return destination.Close();
    status = destination.WriteAt(chunk, offset);
    if (status != plenko::ds::SUCCESS) return status;
    offset += static_cast<int64_t>(chunk.size());
  }
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

std::string JoinPathComponents(const std::vector<std::string>& components) {
  std::string result;
  for (const std::string& component : components) {
    if (!result.empty() && result.back() != '/') result += '/';
    result += component;
  }
  return result;
}

std::string DirName(const std::string& path) {
  std::string copy = path;
  const std::string result = dirname(copy.data());
  if (result == "." && (path.empty() || path[0] != '.')) return std::string();
  return result;
}

std::string BaseName(const std::string& path) {
  if (path.empty()) return std::string();
  std::string copy = path;
  return basename(copy.data());
}

std::string MakeRelativePath(const std::string& path, const std::string& base) {
  if (path.compare(0, base.size(), base) != 0) return path;
  if (base.empty() || base.back() == '/' || path.size() == base.size()) {
    return path.substr(base.size());
  }
  if (path[base.size()] != '/') return path;
  return path.substr(base.size() + 1);
}

bool IsPathWithin(const std::string& dir, const std::string& path) {
  std::string dir_slash = dir;
  if (dir_slash.empty() || dir_slash.back() != '/') dir_slash += '/';
  if (path.compare(0, dir_slash.size(), dir_slash) == 0) return true;
  std::string path_slash = path;
  if (path_slash.empty() || path_slash.back() != '/') path_slash += '/';
  return path_slash == dir_slash;
}

}  // namespace ombrel::filesystem
