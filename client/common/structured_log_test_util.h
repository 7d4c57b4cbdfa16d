// Test helper: building structured-log entries and the size-prefixed records the writer puts in
// its files, so that reader tests can craft valid and damaged files byte by byte, and benchmarks
// can make logs of any size. Tests and benchmarks only.

#ifndef CLIENT_COMMON_STRUCTURED_LOG_TEST_UTIL_H_
#define CLIENT_COMMON_STRUCTURED_LOG_TEST_UTIL_H_

#include <cstdint>
#include <fstream>
#include <streambuf>
#include <string>

#include "absl/strings/str_cat.h"
#include "client/proto/structured_log.pb.h"

namespace ombrel::structured_log_test {

// 2020-09-13T12:26:40Z, well inside the window of plausible time stamps.
inline constexpr int64_t kT0 = 1600000000000000;

inline StructuredLogEntry Make(StructuredLogEntry::EntryType type, int64_t timestamp) {
  StructuredLogEntry entry;
  entry.set_type(type);
  entry.set_timestamp_usec(timestamp);
  return entry;
}

// `payload` behind its length as 4 little-endian bytes.
inline std::string RecordOf(const std::string& payload) {
  const uint32_t n = static_cast<uint32_t>(payload.size());
  std::string record = {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                        static_cast<char>(n >> 24)};
  return record + payload;
}

// One record as the writer makes it.
inline std::string Record(const StructuredLogEntry& entry) {
  return RecordOf(entry.SerializePartialAsString());
}

// About `bytes` of valid records of the kinds a busy session writes, a millisecond apart from
// `first_timestamp` on: a session entry, then opens, reads and closes on a few dozen handles and
// URL discoveries.
inline std::string BusyLog(size_t bytes, int64_t first_timestamp) {
  std::string log = Record(Make(StructuredLogEntry::SESSION_INFO, first_timestamp));
  for (int64_t i = 0; log.size() < bytes; ++i) {
    const int64_t stable_id = 1000 + i % 997;
    StructuredLogEntry entry = Make(StructuredLogEntry::OMBREL_FS_READ, first_timestamp + i * 1000);
    entry.set_handle(i % 50 + 1);
    entry.set_pid(4242);
    switch (i % 4) {
      case 0:
        entry.set_type(StructuredLogEntry::OMBREL_FS_OPEN);
        entry.set_stable_id(stable_id);
        entry.set_title(absl::StrCat("file ", stable_id, ".txt"));
        break;
      case 1:
        entry.set_offset(i * 4096);
        entry.set_length(4096);
        break;
      case 2:
        entry.set_type(StructuredLogEntry::DISCOVER_URL);
        entry.set_hash(stable_id);
        entry.set_url(absl::StrCat("https://api.example.com/v2/files/cloud-", stable_id));
        break;
      default:
        entry.set_type(StructuredLogEntry::OMBREL_FS_CLOSE);
        break;
    }
    log += Record(entry);
  }
  return log;
}

// Writes a set of five busy logs of about `bytes_per_file` each under the current file's `path`
// (path + "4" oldest, path itself newest) and returns their total size.
inline int64_t WriteBusyLogSet(const std::string& path, size_t bytes_per_file) {
  int64_t total = 0;
  int64_t timestamp = kT0;
  for (const char* suffix : {"4", "3", "2", "1", ""}) {
    const std::string log = BusyLog(bytes_per_file, timestamp);
    std::ofstream(path + suffix, std::ios::binary) << log;
    total += static_cast<int64_t>(log.size());
    timestamp += int64_t{1} << 32;
  }
  return total;
}

// A stream buffer that discards what is written to it, so that printed text takes no memory.
class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

}  // namespace ombrel::structured_log_test

#endif  // CLIENT_COMMON_STRUCTURED_LOG_TEST_UTIL_H_
