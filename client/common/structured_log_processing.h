// The offline side of the structured event log: reading an account's log files back (checking
// every record and stepping over damaged stretches), merging the current file with its rotated
// predecessors into one time-ordered list, completing entries from one another (process names,
// item ids, titles, URLs, open-file counts), and printing the result as text blocks, one-line
// summaries or raw length-delimited records.
//
// Nothing here keeps state between calls, and everything runs on the calling thread. Failures are
// reported in the log; damage never stops the reading of a file or of a set of files.
//
// Costs: reading is linear in a file's size however it is damaged, and the processor keeps a set
// as the bytes it was read from (plus a few words per entry), decoding each entry again when it is
// completed and printed, so its memory stays within a few times the size of the files.

#ifndef CLIENT_COMMON_STRUCTURED_LOG_PROCESSING_H_
#define CLIENT_COMMON_STRUCTURED_LOG_PROCESSING_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "absl/flags/declare.h"
#include "client/proto/structured_log.pb.h"
#include "dataservice/proto/status.pb.h"

// Flags of the processor (the switch that starts it, `process_structured_logs`, is the
// application's).
ABSL_DECLARE_FLAG(std::string, structured_log_file);
ABSL_DECLARE_FLAG(std::string, structured_log_output_file);
ABSL_DECLARE_FLAG(std::string, structured_log_regex);
ABSL_DECLARE_FLAG(std::string, structured_log_exclude_regex);
ABSL_DECLARE_FLAG(bool, print_to_stdout);
ABSL_DECLARE_FLAG(bool, one_line);
ABSL_DECLARE_FLAG(bool, output_raw_logs);

namespace ombrel {

// Receives each accepted entry of a file in file order, and a marker entry of type INVALID_ENTRY
// for each damaged stretch.
using StructuredLogEntrySink = std::function<void(const StructuredLogEntry&)>;

// The largest file the reader takes: 32 times the writer's default rotation size. The writer
// rotates once a flush has brought the file to its limit, so its files end up barely above it; a
// larger file is not a structured log, and reading it whole would only exhaust memory.
inline constexpr int64_t kMaxStructuredLogFileBytes = int64_t{64} << 20;

// Reads one file of size-prefixed records. SUCCESS when the file was consumed to its last byte,
// GENERIC_ERROR when it ends inside a record header, or the status of a failed read (the sink is
// then never called). Only a regular file of at most kMaxStructuredLogFileBytes is read: anything
// else (a pipe, a device, a directory, a larger file) is INVALID_ARGUMENT, logged with the reason,
// and is never opened for a blocking read. A damaged stretch, however long, is reported once (one
// ERROR line naming the offset where it began and why the record there failed, and one
// INVALID_ENTRY marker carrying the time stamp of the last good entry, when there was one); reading
// resumes at the next byte offset that holds a valid record.
//
// Resynchronising inside a damaged stretch looks only for records as the writer makes them: their
// payload opens with the type and the time stamp (the writer emits fields in number order), both
// acceptable. Those few bytes are checked before anything is decoded. The bytes that failed decodes
// read are held to 1 MiB plus a few times the bytes examined, so that crafted damage cannot make
// the reading quadratic; once that allowance is spent, candidates are passed over undecoded until
// the scan has moved on far enough. The record at the start of a stretch is otherwise judged in
// full, so that the report names the true reason.
plenko::ds::Status ProcessStructuredLogs(const std::string& path, const StructuredLogEntrySink& sink);

// What a scan spent on decoding candidate records; lets tests see the work stay linear.
struct StructuredLogScanCost {
  int64_t decodes = 0;
  int64_t decoded_bytes = 0;
};

// Receives what the scan accepts, in file order: each valid entry with its payload (a view into the
// scanned bytes), and each INVALID_ENTRY marker with an empty view that points at the offset
// where its stretch begins.
using StructuredLogRecordSink =
    std::function<void(const StructuredLogEntry& entry, std::string_view payload)>;

// The reading step of ProcessStructuredLogs: the whole file into `content` when it may be read,
// with the same checks and log lines ("Unable to read file ..." on failure, "Processing " + path
// on success).
plenko::ds::Status ReadStructuredLogFile(const std::string& path, std::string* content);

// The scan of ProcessStructuredLogs over bytes already in memory: no file is read and no
// "Processing" line is logged. `cost` may be null.
plenko::ds::Status ScanStructuredLogRecords(std::string_view content,
                                            const StructuredLogRecordSink& sink,
                                            StructuredLogScanCost* cost);

// A record is usable when its type is a known entry type and its time stamp lies between
// 1999-12-25T00:00:00Z and 2099-11-30T00:00:00Z, both included. Logs "Invalid timestamp" when the
// time stamp is all that is wrong.
bool IsValidEntry(const StructuredLogEntry& entry);

// The account's user id from a current file's name "structured_log_<digits>" (at least two
// digits), or nothing.
std::optional<std::string> ParseUserIdFromFileName(const std::string& path);

// Reads `path` + "4", "3", "2", "1" and `path` itself (oldest first) and merges their entries,
// stably sorted by start time stamp when present, else by time stamp. Every entry is a full message
// here; the processor itself (CollateStructuredLogs) keeps the set far more compactly.
std::vector<StructuredLogEntry> ReadStructuredLogSet(const std::string& path);

// Completes entries of the merged, time-ordered list in place, as CollateStructuredLogs does.
// Process names and cloud item ids are learned from the whole list first; handle associations,
// titles, URLs and open-file counts only flow from earlier entries to later ones. Item ids and
// titles are kept per signed-in user.
void HydrateStructuredLogEntries(std::vector<StructuredLogEntry>* entries);

// Entry point of the processor: chooses the output (the given stream; else standard output with
// --print_to_stdout; else the file --structured_log_output_file, created or truncated first) and
// the input (--structured_log_file, else the most recent structured log file in `directory`), then
// reads, merges, completes and writes. Returns 0 when the processing ran, 1 when it failed before.
int StructuredLogProcessorMain(const std::string& directory, std::ostream* output);

// The path of the most recently modified file in `directory` whose name matches
// "^structured_log[_0-9]*$" (no symbolic links followed).
plenko::ds::Status FindMostRecentStructuredLogFile(const std::string& directory, std::string* path);

// Reads the set whose current file is `path`, completes it and writes it to `output` (not null).
void CollateStructuredLogs(const std::string& path, std::ostream* output);

// Writes the completed list in the form the flags choose (--output_raw_logs, --one_line, else text
// blocks), applying --structured_log_regex and --structured_log_exclude_regex to the text forms.
void OutputStructuredLogs(const std::vector<StructuredLogEntry>& entries,
                          const std::optional<std::string>& user_id, std::ostream* output);

}  // namespace ombrel

#endif  // CLIENT_COMMON_STRUCTURED_LOG_PROCESSING_H_
