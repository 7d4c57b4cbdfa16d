// Mount arguments, mount point checks and the libfuse mount call.

#include "fs/fuse/mount.h"

#define FUSE_USE_VERSION 26
#include <dirent.h>
#include <errno.h>
#include <fuse/fuse_lowlevel.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "client/base/errno_status.h"
#include "client/base/logging.h"

namespace ombrel::fs {
namespace {

// Whether `path` holds any entry besides "." and "..".
bool HasEntries(DIR* dir) {
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> BuildMountArguments(const std::string& program_path,
                                             const FuseMountConfig& config) {
  std::vector<std::string> arguments = {program_path,
                                        "-o",
                                        "fsname=plenkofs,subtype=plenkofs",
                                        "-o",
                                        "big_writes",
                                        "-o",
                                        "default_permissions",
                                        "-o",
                                        "nosuid,nodev"};
  if (config.allow_other) {
    OMBREL_LOG(INFO) << "Mounting with allow_other, as configured.";
    arguments.insert(arguments.end(), {"-o", "allow_other"});
  }
  return arguments;
}

ReturnCode CheckForValidDirMountPoint(const std::string& path, uid_t uid) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return ReturnCode::NO_FAILURE;
    OMBREL_LOG(ERROR) << "Cannot examine the mount point " << path << ": " << StrError(errno);
    return ReturnCode::FILE_SYSTEM_FAILURE;
  }
  if (!S_ISDIR(info.st_mode)) {
    OMBREL_LOG(ERROR) << "The mount point " << path << " is not a directory.";
    return ReturnCode::FILE_SYSTEM_FAILURE;
  }
  if (info.st_uid != uid || (info.st_mode & 07777) != 0700) {
    OMBREL_LOG(ERROR) << "The mount point " << path << " must belong to uid " << uid
                      << " with mode 0700.";
    return ReturnCode::FILE_SYSTEM_FAILURE;
  }
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(path.c_str()), &closedir);
  if (!dir) {
    OMBREL_LOG(ERROR) << "Cannot list the mount point " << path << ": " << StrError(errno);
    return ReturnCode::FILE_SYSTEM_FAILURE;
  }
  if (HasEntries(dir.get())) {
    OMBREL_LOG(ERROR) << "The mount point " << path << " is not empty.";
    return ReturnCode::NON_EMPTY_MOUNT_POINT;
  }
  return ReturnCode::NO_FAILURE;
}

MountArguments::MountArguments(std::vector<std::string> strings)
    : strings_(std::move(strings)), args_(new fuse_args) {
  for (std::string& text : strings_) pointers_.push_back(text.data());
  pointers_.push_back(nullptr);
  *args_ = FUSE_ARGS_INIT(static_cast<int>(strings_.size()), pointers_.data());
}

MountArguments::~MountArguments() {
  // libfuse replaces the list with one it allocated once it parses it; that one is freed here.
  fuse_opt_free_args(args_);
  delete args_;
}

fuse_chan* Mount(const std::string& mount_point, MountArguments* arguments) {
  fuse_chan* channel = fuse_mount(mount_point.c_str(), arguments->args());
  if (channel == nullptr) {
    const int error = errno;
    OMBREL_LOG(ERROR) << "Could not mount fuse at " << mount_point << ".";
    errno = error;
  }
  return channel;
}

}  // namespace ombrel::fs
