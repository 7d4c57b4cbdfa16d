// Small files of state that must survive a restart (an identifier, a time stamp): written whole
// and atomically, so a crash leaves either the old contents or the new, never a torn file, and
// readable by the user only. Reads never follow a symbolic link at the final component, so a
// planted link cannot redirect the state elsewhere.
//
// All functions are synchronous and thread-safe; two writers of one path race, the last rename
// winning.

#ifndef PLATFORM_STATE_FILE_STATE_FILE_H_
#define PLATFORM_STATE_FILE_STATE_FILE_H_

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"

namespace ombrel::platform {

// Files larger than this are refused by ReadStateFile: state is a few bytes.
inline constexpr size_t kMaxStateFileSize = 1 << 20;

// Replaces `path` with a file of `mode` holding exactly `contents`: written to a fresh temporary
// file in the same directory (O_EXCL, O_NOFOLLOW), synced, renamed over `path`, and the directory
// synced. On failure `path` is unchanged and no temporary file is left. The status message names
// the step and the path.
absl::Status WriteStateFile(const std::string& path, std::string_view contents,
                            mode_t mode = 0600);

// The whole contents of `path`. NotFound when it does not exist, FailedPrecondition when it is a
// symbolic link or not a regular file, OutOfRange when larger than kMaxStateFileSize, another
// error for other failures; the message names the path and the system's reason.
absl::StatusOr<std::string> ReadStateFile(const std::string& path);

}  // namespace ombrel::platform

#endif  // PLATFORM_STATE_FILE_STATE_FILE_H_
