// Unmounting through umount2 or fusermount, and mountinfo parsing.

#include "platform/unmount/unmount.h"

#include <errno.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "absl/strings/match.h"
#include "absl/strings/str_split.h"
#include "absl/time/clock.h"
#include "client/base/errno_status.h"
#include "client/base/logging.h"

extern char** environ;

namespace ombrel::platform {
namespace {

constexpr absl::Duration kBusyRetryPause = absl::Milliseconds(500);

// Decodes the octal escapes the kernel writes for space, tab, newline and backslash.
std::string DecodeMountInfoField(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    const bool escape = field[i] == '\\' && field.size() - i >= 4;
    if (escape && field[i + 1] >= '0' && field[i + 1] <= '3' && field[i + 2] >= '0' &&
        field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                      (field[i + 3] - '0')));
      i += 3;
      continue;
    }
    out.push_back(field[i]);
  }
  return out;
}

// This abseil's string_view is a type of its own, not std::string_view.
std::string_view ToStd(absl::string_view text) { return {text.data(), text.size()}; }

bool ParseMountInfoLine(absl::string_view line, MountInfoEntry* entry) {
  const std::vector<absl::string_view> halves = absl::StrSplit(line, " - ");
  if (halves.size() != 2) return false;
  const std::vector<absl::string_view> before = absl::StrSplit(halves[0], ' ', absl::SkipEmpty());
  const std::vector<absl::string_view> after = absl::StrSplit(halves[1], ' ', absl::SkipEmpty());
  if (before.size() < 5 || after.size() < 2) return false;
  entry->mount_point = DecodeMountInfoField(ToStd(before[4]));
  entry->fs_type = DecodeMountInfoField(ToStd(after[0]));
  entry->source = DecodeMountInfoField(ToStd(after[1]));
  return true;
}

// fusermount, by absolute path: the unprivileged way out of a FUSE mount.
const char* FindFusermount() {
  for (const char* path :
       {"/usr/bin/fusermount", "/bin/fusermount", "/usr/bin/fusermount3", "/bin/fusermount3"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return nullptr;
}

// Runs fusermount with `flags` ("-u" or "-uz") on `mount_point`; the argument vector goes to the
// program as it is, never through a shell. Answers 0 or an errno.
int RunFusermount(const char* flags, const std::string& mount_point) {
  const char* program = FindFusermount();
  if (program == nullptr) return ENOENT;
  std::string program_arg = program;
  std::string flags_arg = flags;
  std::string quiet_arg = "-q";
  std::string path_arg = mount_point;
  char* argv[] = {program_arg.data(), flags_arg.data(), quiet_arg.data(), path_arg.data(), nullptr};
  pid_t pid = 0;
  const int spawn_error = posix_spawn(&pid, program, nullptr, nullptr, argv, environ);
  if (spawn_error != 0) return spawn_error;
  int wait_status = 0;
  while (waitpid(pid, &wait_status, 0) < 0) {
    if (errno != EINTR) return errno;
  }
  if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0) return 0;
  // fusermount reports no errno; a busy volume is the usual reason to retry.
  return EBUSY;
}

// One unmount attempt: 0 or an errno.
int UnmountOnce(const std::string& mount_point, bool lazy) {
  if (geteuid() == 0) {
    return umount2(mount_point.c_str(), lazy ? MNT_DETACH : 0) == 0 ? 0 : errno;
  }
  return RunFusermount(lazy ? "-uz" : "-u", mount_point);
}

}  // namespace

std::vector<MountInfoEntry> ParseMountInfo(std::string_view text) {
  std::vector<MountInfoEntry> entries;
  for (absl::string_view line :
       absl::StrSplit(absl::string_view(text.data(), text.size()), '\n', absl::SkipEmpty())) {
    MountInfoEntry entry;
    if (ParseMountInfoLine(line, &entry)) entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<MountInfoEntry> ReadMountInfo() {
  std::ifstream in("/proc/self/mountinfo");
  if (!in) return {};
  std::stringstream text;
  text << in.rdbuf();
  return ParseMountInfo(text.str());
}

bool IsMountedWithType(const std::string& mount_point, const std::string& fs_type) {
  const std::vector<MountInfoEntry> entries = ReadMountInfo();
  return std::any_of(entries.begin(), entries.end(), [&](const MountInfoEntry& entry) {
    return entry.mount_point == mount_point && entry.fs_type == fs_type;
  });
}

plenko::ds::Status UnmountVolume(const std::string& mount_point, absl::Duration timeout) {
  const absl::Time deadline = absl::Now() + timeout;
  for (int attempt = 1;; ++attempt) {
    const int error = UnmountOnce(mount_point, /*lazy=*/false);
    if (error == 0 || error == EINVAL || error == ENOENT) {
      // EINVAL and ENOENT: nothing is mounted there any more.
      return error == 0 ? plenko::ds::SUCCESS : ErrnoToStatus(error);
    }
    OMBREL_LOG(INFO) << "Unmount of " << mount_point << " failed at attempt " << attempt << ": "
                     << StrError(error);
    if (error != EBUSY || absl::Now() + kBusyRetryPause > deadline) return ErrnoToStatus(error);
    absl::SleepFor(kBusyRetryPause);
  }
}

plenko::ds::Status LazyUnmountIfType(const std::string& mount_point, const std::string& fs_type) {
  if (!IsMountedWithType(mount_point, fs_type)) return plenko::ds::UNAVAILABLE_RESOURCE;
  const int error = UnmountOnce(mount_point, /*lazy=*/true);
  if (error != 0) {
    OMBREL_LOG(ERROR) << "Lazy unmount of " << mount_point << " failed: " << StrError(error);
  }
  return ErrnoToStatus(error);
}

int ClearStaleMounts(const std::string& directory, const std::string& fs_type) {
  std::vector<std::string> stale;
  for (const MountInfoEntry& entry : ReadMountInfo()) {
    const bool inside =
        entry.mount_point == directory || absl::StartsWith(entry.mount_point, directory + "/");
    if (inside && entry.fs_type == fs_type) stale.push_back(entry.mount_point);
  }
  // Deepest first, so that a mount below another is not hidden by detaching its parent.
  std::sort(stale.begin(), stale.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  int cleared = 0;
  for (const std::string& mount_point : stale) {
    OMBREL_LOG(INFO) << "Clearing a stale mount at " << mount_point;
    if (UnmountOnce(mount_point, /*lazy=*/true) == 0) ++cleared;
  }
  return cleared;
}

}  // namespace ombrel::platform
