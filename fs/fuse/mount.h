// How the volume is mounted: the settings of one mount, the argument list handed to libfuse, the
// checks a mount point must pass, and the mount call itself. The options keep the volume to its
// user: the kernel checks modes (default_permissions), other users are let in only when the
// settings say so, and nothing on the volume is set-user-id or a device.

#ifndef FS_FUSE_MOUNT_H_
#define FS_FUSE_MOUNT_H_

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

struct fuse_args;
struct fuse_chan;

namespace ombrel::fs {

// The file-system type the kernel shows for our volumes ("fuse." followed by the subtype).
inline constexpr char kFuseFsType[] = "fuse.plenkofs";

// Outcomes of starting the bridge, as the stream reports them. Their numbers are fixed.
enum class ReturnCode : int {
  NO_FAILURE = 0,
  FILE_SYSTEM_FAILURE = 6,
  NON_EMPTY_MOUNT_POINT = 25,
  CANNOT_LOAD_KEXT = 36,
};

struct FuseMountConfig {
  // Owner shown for every entry; the mounting user unless set.
  uid_t uid = getuid();
  gid_t gid = getgid();
  // Permission bits cleared from every entry's mode.
  uint32_t umask = 077;
  // Lets other users reach the volume (their access still checked against the modes). Off unless
  // the user asked for it.
  bool allow_other = false;
  // For tests that mount on a directory they did not prepare; never set by the application.
  bool skip_mount_point_check = false;
  // Unmount answers at once without unmounting (the volume is left to whoever owns it).
  bool skip_fuse_cleanup = false;
  // Whether symbolic links can be read and made (shortcuts show as links).
  bool shortcut_support = true;
  // Whether the kernel's caches of changed entries are dropped.
  bool invalidate_kernel_caches = true;
};

// The argument list of one mount: the program path, then "-o" option pairs. The mount point is
// not part of it; libfuse takes it apart.
std::vector<std::string> BuildMountArguments(const std::string& program_path,
                                             const FuseMountConfig& config);

// Checks a mount point before mounting: a path that does not exist passes (the mount then fails
// on its own); otherwise it must be a real directory (not a symbolic link), owned by `uid`, with
// mode 0700, and empty. Answers NO_FAILURE, NON_EMPTY_MOUNT_POINT or FILE_SYSTEM_FAILURE.
ReturnCode CheckForValidDirMountPoint(const std::string& path, uid_t uid);

// Owns the strings and the libfuse view of one argument list.
class MountArguments {
 public:
  explicit MountArguments(std::vector<std::string> strings);
  ~MountArguments();
  MountArguments(const MountArguments&) = delete;
  MountArguments& operator=(const MountArguments&) = delete;

  fuse_args* args() { return args_; }

 private:
  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
  fuse_args* args_;
};

// Mounts the volume on `mount_point` with `arguments` (libfuse consumes the mount options and
// leaves the session's own); null on failure, with errno set.
fuse_chan* Mount(const std::string& mount_point, MountArguments* arguments);

}  // namespace ombrel::fs

#endif  // FS_FUSE_MOUNT_H_
