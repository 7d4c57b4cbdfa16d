// The offline side of the structured event log: reading an account's log files back (checking
// every record and stepping over damaged stretches), merging the current file with its rotated
// predecessors into one time-ordered list, completing entries from one another (process names,
// item ids, titles, URLs, open-file counts), and printing the result as text blocks, one-line
// summaries or raw length-delimited records.
//
// Nothing here keeps state between calls, and everything runs on the calling thread. Failures are
// reported in the log; damage never stops the reading of a file or of a set of files.

#ifndef CLIENT_COMMON_STRUCTURED_LOG_PROCESSING_H_
#define CLIENT_COMMON_STRUCTURED_LOG_PROCESSING_H_

#include <functional>
#include <optional>
#include <ostream>
#include <string>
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

// Reads one file of size-prefixed records. SUCCESS when the file was consumed to its last byte,
// GENERIC_ERROR when it ends inside a record header, or the status of a failed read (the sink is
// then never called). A damaged stretch, however long, is reported once (one ERROR line naming the
// offset where it began, and one INVALID_ENTRY marker carrying the time stamp of the last good
// entry, when there was one); reading resumes at the next byte offset that holds a valid record.
plenko::ds::Status ProcessStructuredLogs(const std::string& path, const StructuredLogEntrySink& sink);

// A record is usable when its type is a known entry type and its time stamp lies between
// 1999-12-25T00:00:00Z and 2099-11-30T00:00:00Z, both included.
bool IsValidEntry(const StructuredLogEntry& entry);

// The account's user id from a current file's name "structured_log_<digits>" (at least two
// digits), or nothing.
std::optional<std::string> ParseUserIdFromFileName(const std::string& path);

// Reads `path` + "4", "3", "2", "1" and `path` itself (oldest first) and merges their entries,
// stably sorted by start time stamp when present, else by time stamp.
std::vector<StructuredLogEntry> ReadStructuredLogSet(const std::string& path);

// Completes entries of the merged, time-ordered list in place. Process names and cloud item ids are
// learned from the whole list first; handle associations, titles, URLs and open-file counts only
// flow from earlier entries to later ones. Item ids and titles are kept per signed-in user.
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
