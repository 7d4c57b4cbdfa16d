// The rolling text log files of a process, in the "Logs" folder of the configuration directory:
// the current file "<role>.txt" and rolled files "<role>_<N>.txt" (higher N = newer). The previous
// run's file is rolled aside at start-up and the current file again whenever it grows too large;
// after every roll the folder is pruned by age, count and total size.
//
// Everything here is stateless and synchronous. The instrumentation provider calls these on its
// log-writer thread; other writers of the Logs folder (for example an embedded component's own log)
// may roll their files with RollExistingLogFile from any thread, uncoordinated with each other.

#ifndef FS_COMMON_LOG_FILES_H_
#define FS_COMMON_LOG_FILES_H_

#include <cstdint>
#include <cstdio>
#include <string>

#include "absl/time/time.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel::fs {

// Pruning limits of the Logs folder: the newest kLogFilesAlwaysKept files always stay; beyond them
// the oldest go while there are more than kMaxLogDirectoryEntries files or more than
// kMaxLogDirectoryBytes bytes.
inline constexpr uint64_t kLogFilesAlwaysKept = 5;
inline constexpr int64_t kMaxLogDirectoryEntries = 300;
inline constexpr int64_t kMaxLogDirectoryBytes = 104857600;

// "<directory>/Logs", or empty for an empty directory.
std::string GetLogsDirectory(const std::string& directory);
// "<directory>/Crashpad", or empty for an empty directory.
std::string GetCrashpadFolder(const std::string& directory);

// `time` in UTC as "%Y-%m-%dT%H:%M:%E3SZ", for example 2021-03-04T05:06:07.089Z.
std::string FormatLogTimestamp(absl::Time time);

// Creates the Logs folder with mode 0700. SUCCESS when it was created, FILE_EXISTS when anything of
// that name exists already (a file in the way then fails the later roll and open), else the
// failure.
plenko::ds::Status CreateLogDirectory(const std::string& directory);

// Renames "<directory>/<file_name>" to "<directory>/<base>_<highest + 1><extension>", where highest
// is the largest number among the rolled files "<base>_<N><extension>..." present. When
// `max_rolled_files` is positive and highest - lowest + 2 >= max_rolled_files, the rolled file with
// the lowest non-zero number is deleted first (only that one). UNAVAILABLE_RESOURCE when the
// current file does not exist.
plenko::ds::Status RollExistingLogFile(const std::string& base, const std::string& extension,
                                       const std::string& file_name, const std::string& directory,
                                       int64_t max_rolled_files);

// Deletes the oldest files of `directory` (by modification time) while it holds more than
// `max_entries` files or more than `max_bytes` bytes, never touching the newest `keep`. Folders are
// neither counted nor deleted. A file that cannot be deleted is logged and skipped; the result is
// then the first such failure, else SUCCESS.
plenko::ds::Status PruneLogDirectory(const std::string& directory, uint64_t keep, int64_t max_entries,
                                     int64_t max_bytes);

// RollExistingLogFile, then PruneLogDirectory with the standard limits; failures are logged.
void RotateLogFile(const std::string& base, const std::string& extension, const std::string& file_name,
                   const std::string& directory, int64_t max_rolled_files);

// Opens "<directory>/<file_name>" for appending (created with mode 0600; a symbolic link is
// refused) into `*out`. GENERIC_ERROR, logged, when it cannot be opened.
plenko::ds::Status OpenLogFileInDirectory(const std::string& directory, const std::string& file_name,
                                          FILE** out);

}  // namespace ombrel::fs

#endif  // FS_COMMON_LOG_FILES_H_
