// Test helper: building structured-log entries and the size-prefixed records the writer puts in
// its files, so that reader tests can craft valid and damaged files byte by byte. Tests only.

#ifndef CLIENT_COMMON_STRUCTURED_LOG_TEST_UTIL_H_
#define CLIENT_COMMON_STRUCTURED_LOG_TEST_UTIL_H_

#include <cstdint>
#include <string>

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

}  // namespace ombrel::structured_log_test

#endif  // CLIENT_COMMON_STRUCTURED_LOG_TEST_UTIL_H_
