// The per-account structured event log: a binary file of size-prefixed StructuredLogEntry records.
//
// Code anywhere in an account's components hands an entry and a level to the account's
// StructuredLogger; entries above the logger's level are dropped at once. Kept entries are stamped
// with the wall-clock time and buffered; the logger's own thread ("StructureLoggerThread") appends
// the buffered entries to the file `flush_delay` later, as records of a 4-byte little-endian
// payload length followed by the serialized entry. A file that has reached the size limit is
// renamed away (path -> path1 -> path2 ...; path + (max_file_count - 1) is the oldest kept), and
// the next file starts again with the session entry and the retained process-discovery entries.
//
// Threading: LogLevel may be called from any thread. File I/O happens only on the logger's thread
// (and, for what is left, on the destroying thread), never under the lock that LogLevel takes.

#ifndef CLIENT_COMMON_STRUCTURED_LOGGER_H_
#define CLIENT_COMMON_STRUCTURED_LOGGER_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "client/base/thread.h"
#include "client/proto/structured_log.pb.h"

namespace ombrel {

class Tracer;

struct StructuredLoggerOptions {
  // The current file is rotated once it has reached this many KiB.
  int32_t max_file_size_kbytes = 2048;
  // Files kept: the current one and max_file_count - 1 rotated ones. With 1 (or less) the single
  // file is emptied instead of rotated.
  int32_t max_file_count = 5;
  // How long entries wait in memory before they are written.
  absl::Duration flush_delay = absl::Seconds(5);
};

class StructuredLogger {
 public:
  // Starts the logger's thread (with `tracer`, which may be null and must outlive the logger) and
  // logs `session_entry` with level 2, so that it is the first record this logger writes. A session
  // entry without a type gets SESSION_INFO. Files are created with mode 0600.
  StructuredLogger(Tracer* tracer, int64_t level, const std::string& path,
                   const StructuredLoggerOptions& options, const StructuredLogEntry& session_entry);
  // Stops the thread, then writes what is still pending, synchronously and without rotating.
  ~StructuredLogger();

  StructuredLogger(const StructuredLogger&) = delete;
  StructuredLogger& operator=(const StructuredLogger&) = delete;

  // Keeps `entry` when `level` is at most the logger's level: stamps it with the current time in
  // whole Unix microseconds and schedules a flush unless one is scheduled already.
  void LogLevel(int64_t level, const StructuredLogEntry& entry);
  void LogLevel(int64_t level, StructuredLogEntry&& entry);
  // The highest level kept; callers skip building costly entries that would be dropped.
  int64_t level() const { return level_; }

  // The flush task: writes the pending entries and rotates the file when it is full. Runs on the
  // logger's thread.
  void FlushLogs();

  // Appends `entries` to the file at `path` (created when missing). An entry that cannot be
  // serialized or written is logged and skipped; when the file cannot be opened the whole batch is
  // logged as lost.
  static void WriteLogsToDisk(const std::string& path, const std::vector<StructuredLogEntry>& entries);

 private:
  // Takes the already level-checked entry into `pending_`.
  void Enqueue(StructuredLogEntry&& entry);
  // True when the current file was moved away or emptied, so that a new file begins.
  bool MaybeRotateLogFiles();

  const int64_t level_;
  const std::string path_;
  const StructuredLoggerOptions options_;
  StructuredLogEntry session_entry_;

  absl::Mutex mutex_;
  bool flush_scheduled_ ABSL_GUARDED_BY(mutex_) = false;
  std::vector<StructuredLogEntry> pending_ ABSL_GUARDED_BY(mutex_);

  // DISCOVER_PROCESS entries already written, oldest first; logged again at the top of every new
  // file. Used only by FlushLogs.
  std::deque<StructuredLogEntry> process_entries_;

  // Last member: stopped first, before the state its tasks use is destroyed.
  std::unique_ptr<Thread> thread_;
};

}  // namespace ombrel

#endif  // CLIENT_COMMON_STRUCTURED_LOGGER_H_
