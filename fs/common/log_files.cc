#include "fs/common/log_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>
#include <vector>

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/strip.h"
#include "absl/strings/string_view.h"
#include "client/base/errno_status.h"
#include "client/base/file_system.h"
#include "client/base/logging.h"

namespace ombrel::fs {
namespace {

// The part of `path` after its last '/'; empty for a path without one.
absl::string_view NameAfterLastSlash(absl::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == absl::string_view::npos ? absl::string_view() : path.substr(slash + 1);
}

// The number N of a rolled file "<base>_<N><extension>[anything]", if `name` is one.
std::optional<int64_t> RolledFileNumber(absl::string_view name, absl::string_view base,
                                        absl::string_view extension) {
  if (!absl::ConsumePrefix(&name, base) || !absl::ConsumePrefix(&name, "_")) return std::nullopt;
  const size_t end = extension.empty() ? name.size() : name.find(extension);
  if (end == absl::string_view::npos) return std::nullopt;
  int64_t number = 0;
  if (!absl::SimpleAtoi(name.substr(0, end), &number)) return std::nullopt;
  return number;
}

}  // namespace

std::string GetLogsDirectory(const std::string& directory) {
  return directory.empty() ? std::string() : filesystem::JoinPath(directory, "Logs");
}

std::string GetCrashpadFolder(const std::string& directory) {
  return directory.empty() ? std::string() : filesystem::JoinPath(directory, "Crashpad");
}

std::string FormatLogTimestamp(absl::Time time) {
  return absl::FormatTime("%Y-%m-%dT%H:%M:%E3SZ", time, absl::UTCTimeZone());
}

plenko::ds::Status CreateLogDirectory(const std::string& directory) {
  // Logs name the user's files and accounts: the folder is private to the user.
  if (mkdir(directory.c_str(), 0700) == 0) return plenko::ds::SUCCESS;
  return ErrnoToStatus(errno);
}

plenko::ds::Status RollExistingLogFile(const std::string& base, const std::string& extension,
                                       const std::string& file_name, const std::string& directory,
                                       int64_t max_rolled_files) {
  std::vector<filesystem::FileMetadata> entries;
  const plenko::ds::Status list_status = filesystem::ListDirMetadata(directory, &entries, false);
  if (list_status != plenko::ds::SUCCESS) return list_status;

  int64_t highest = 0;
  int64_t lowest = std::numeric_limits<int64_t>::max();
  for (const auto& entry : entries) {
    const auto number = RolledFileNumber(NameAfterLastSlash(entry.path), base, extension);
    if (!number) continue;
    highest = std::max(highest, *number);
    if (*number != 0) lowest = std::min(lowest, *number);
  }

  const std::string current = filesystem::JoinPath(directory, file_name);
  // Unsigned: a file numbered INT64_MAX must not make the next number overflow.
  const uint64_t next = static_cast<uint64_t>(highest) + 1;
  const std::string target = filesystem::JoinPath(directory, absl::StrCat(base, "_", next, extension));
  if (max_rolled_files > 0 &&
      static_cast<__int128>(highest) - lowest + 2 >= static_cast<__int128>(max_rolled_files)) {
    const std::string oldest = filesystem::JoinPath(directory, absl::StrCat(base, "_", lowest, extension));
    const plenko::ds::Status status = filesystem::DeleteFile(oldest);
    if (status != plenko::ds::SUCCESS) {
      OMBREL_LOG(ERROR) << "Could not remove log file " << oldest << " with status: " << StatusString(status);
    }
  }
  return filesystem::Rename(current, target);
}

plenko::ds::Status PruneLogDirectory(const std::string& directory, uint64_t keep, int64_t max_entries,
                                     int64_t max_bytes) {
  std::vector<filesystem::FileMetadata> listing;
  const plenko::ds::Status list_status = filesystem::ListDirMetadata(directory, &listing, false);
  if (list_status != plenko::ds::SUCCESS) return list_status;

  // Folders are not ours to delete, and counting them would let one undeletable folder keep the
  // limits exceeded for good.
  std::vector<filesystem::FileMetadata> files;
  for (auto& entry : listing) {
    if (entry.type != filesystem::FileType::DIRECTORY) files.push_back(std::move(entry));
  }
  if (files.size() <= keep) return plenko::ds::SUCCESS;

  int64_t count = static_cast<int64_t>(files.size());
  int64_t total = 0;
  for (const auto& file : files) total += file.size;
  std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
    return a.modification_time < b.modification_time;
  });

  plenko::ds::Status result = plenko::ds::SUCCESS;
  const size_t candidates = files.size() - keep;
  for (size_t i = 0; i < candidates; ++i) {
    if (count <= max_entries && total <= max_bytes) break;
    const plenko::ds::Status status = filesystem::DeleteFile(files[i].path);
    if (status != plenko::ds::SUCCESS) {
      OMBREL_LOG(ERROR) << "Could not delete old log file " << files[i].path << ": "
                        << StatusString(status);
      if (result == plenko::ds::SUCCESS) result = status;
      continue;
    }
    --count;
    total -= files[i].size;
  }
  return result;
}

void RotateLogFile(const std::string& base, const std::string& extension, const std::string& file_name,
                   const std::string& directory, int64_t max_rolled_files) {
  const plenko::ds::Status roll_status =
      RollExistingLogFile(base, extension, file_name, directory, max_rolled_files);
  if (roll_status != plenko::ds::SUCCESS && roll_status != plenko::ds::UNAVAILABLE_RESOURCE) {
    OMBREL_LOG(ERROR) << "Failed to rename existing log file " << file_name << ": "
                      << StatusString(roll_status);
  }
  const plenko::ds::Status prune_status =
      PruneLogDirectory(directory, kLogFilesAlwaysKept, kMaxLogDirectoryEntries, kMaxLogDirectoryBytes);
  if (prune_status != plenko::ds::SUCCESS) {
    OMBREL_LOG(ERROR) << "Failed to garbage collect log files in directory " << directory << ": "
                      << StatusString(prune_status);
  }
}

plenko::ds::Status OpenLogFileInDirectory(const std::string& directory, const std::string& file_name,
                                          FILE** out) {
  const std::string path = filesystem::JoinPath(directory, file_name);
  OMBREL_LOG(INFO) << "Logging to " << path;
  // Private to the user, and never through a link planted in the folder.
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  FILE* file = fd < 0 ? nullptr : fdopen(fd, "a");
  if (file == nullptr) {
    const plenko::ds::Status status = ErrnoToStatus(errno);
    if (fd >= 0) close(fd);
    OMBREL_LOG(ERROR) << "Logger could not open " << path << ": " << StatusString(status);
    return plenko::ds::GENERIC_ERROR;
  }
  *out = file;
  return plenko::ds::SUCCESS;
}

}  // namespace ombrel::fs
