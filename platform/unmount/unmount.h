// Unmounting a FUSE volume on Linux, and reading which volumes are mounted. Stands in for the
// desktop's disk arbitration: a normal unmount (umount2 as root, `fusermount -u` otherwise) retried
// while the volume is busy, and a lazy unmount as the forced fallback, which is only ever applied
// to a mount that /proc/self/mountinfo shows to be one of ours.
//
// Every function blocks its caller; none may run on a thread that serves the volume's requests,
// since the kernel waits for those while it unmounts.

#ifndef PLATFORM_UNMOUNT_UNMOUNT_H_
#define PLATFORM_UNMOUNT_UNMOUNT_H_

#include <string>
#include <string_view>
#include <vector>

#include "absl/time/time.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel::platform {

// One line of a mountinfo table, with the octal escapes ("\040" for a space) decoded.
struct MountInfoEntry {
  std::string mount_point;
  std::string fs_type;
  std::string source;

  friend bool operator==(const MountInfoEntry&, const MountInfoEntry&) = default;
};

// The entries of a mountinfo text; malformed lines are skipped.
std::vector<MountInfoEntry> ParseMountInfo(std::string_view text);

// The calling process's mount table; empty when it cannot be read.
std::vector<MountInfoEntry> ReadMountInfo();

// Whether `mount_point` (an absolute path without a trailing slash) is mounted with `fs_type`.
bool IsMountedWithType(const std::string& mount_point, const std::string& fs_type);

// Unmounts `mount_point`, retrying every 500 ms while the volume is busy, for at most `timeout`.
// SUCCESS once it is no longer mounted; otherwise the status of the last error.
plenko::ds::Status UnmountVolume(const std::string& mount_point, absl::Duration timeout);

// Detaches `mount_point` lazily, but only when it is mounted with `fs_type`: a mount of another
// kind is never touched (UNAVAILABLE_RESOURCE).
plenko::ds::Status LazyUnmountIfType(const std::string& mount_point, const std::string& fs_type);

// Lazily detaches every mount of `fs_type` at or below `directory`, deepest first (left behind by a
// process that died while mounted). Answers how many were detached.
int ClearStaleMounts(const std::string& directory, const std::string& fs_type);

}  // namespace ombrel::platform

#endif  // PLATFORM_UNMOUNT_UNMOUNT_H_
