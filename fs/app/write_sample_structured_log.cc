// Writes a short structured event log of one signed-in session through the real StructuredLogger:
// a process discovery, an open / read / close of a file on one handle, a rename, and an HTTP
// request whose URL is only named by a discovery entry. Used by scripts/run to give the processor
// a log to print.
//
// Usage: write_sample_structured_log <path of the log file>

#include <cstdio>
#include <string>

#include "absl/time/time.h"
#include "client/common/structured_logger.h"
#include "fs/common/session_info.h"

namespace {

using ombrel::StructuredLogEntry;

StructuredLogEntry Entry(StructuredLogEntry::EntryType type) {
  StructuredLogEntry entry;
  entry.set_type(type);
  return entry;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <structured log path>\n", argv[0]);
    return 2;
  }
  StructuredLogEntry session = ombrel::fs::CreateSessionInfoEntry();
  session.set_user_email("someone@example.com");
  ombrel::StructuredLoggerOptions options;
  // Everything is written when the logger is destroyed below.
  options.flush_delay = absl::Hours(1);
  ombrel::StructuredLogger logger(nullptr, 3, argv[1], options, session);

  StructuredLogEntry process = Entry(StructuredLogEntry::DISCOVER_PROCESS);
  process.set_pid(4242);
  process.set_process_name("editor");
  logger.LogLevel(3, process);

  StructuredLogEntry open = Entry(StructuredLogEntry::OMBREL_FS_OPEN);
  open.set_pid(4242);
  open.set_handle(3);
  open.set_stable_id(7);
  open.set_entry_id(9);
  open.set_item_id("cloud-item-7");
  open.set_title("report.txt");
  logger.LogLevel(3, open);

  StructuredLogEntry read = Entry(StructuredLogEntry::OMBREL_FS_READ);
  read.set_pid(4242);
  read.set_handle(3);
  read.set_size(4096);
  logger.LogLevel(3, read);

  StructuredLogEntry close = Entry(StructuredLogEntry::OMBREL_FS_CLOSE);
  close.set_pid(4242);
  close.set_handle(3);
  logger.LogLevel(3, close);

  StructuredLogEntry rename = Entry(StructuredLogEntry::OMBREL_FS_RENAME);
  rename.set_stable_id(7);
  rename.set_title("final report.txt");
  logger.LogLevel(3, rename);

  StructuredLogEntry url = Entry(StructuredLogEntry::DISCOVER_URL);
  url.set_hash(0xfeed);
  url.set_url("https://api.example.com/v2/files/cloud-item-7");
  logger.LogLevel(3, url);

  StructuredLogEntry end_http = Entry(StructuredLogEntry::END_HTTP_REQUEST);
  end_http.set_hash(0xfeed);
  end_http.set_http_code(200);
  logger.LogLevel(3, end_http);

  StructuredLogEntry verbose = Entry(StructuredLogEntry::OMBREL_FS_GET_METADATA);
  verbose.set_stable_id(7);
  logger.LogLevel(4, verbose);  // above the logger's level: not written
  return 0;
}
