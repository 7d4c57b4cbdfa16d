// Crash tests: the file contents a killed child writes, and the kill points it is killed at. Each
// file gets two versions of distinct, never-zero bytes, so that what a restarted process finds can
// be told apart byte by byte (version 1, version 2, or neither) and a hole never passes for written
// content.

#ifndef CLIENT_BASE_CRASH_TEST_CONTENT_FOR_TEST_H_
#define CLIENT_BASE_CRASH_TEST_CONTENT_FOR_TEST_H_

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace ombrel {

// Byte `offset` of version `version` of file `file`.
inline char VersionByte(int64_t file, int version, int64_t offset) {
  return static_cast<char>(1 + (offset * 131 + file * 7 + version * 101) % 255);
}

// `size` bytes of version `version` of file `file`, from `offset` on.
inline std::string VersionBytes(int64_t file, int version, int64_t offset, int64_t size) {
  std::string bytes(static_cast<size_t>(size), '\0');
  for (int64_t i = 0; i < size; ++i) bytes[i] = VersionByte(file, version, offset + i);
  return bytes;
}

// The offset of the first byte of `content` that is neither version 1 (below `first_size`) nor
// version 2 (from `second_offset` on); -1 when every byte is one of them. A file whose version 1
// was made durable and whose version 2 was being written when the process died looks like this.
inline int64_t FirstByteOfNeitherVersion(const std::string& content, int64_t file, int64_t first_size,
                                         int64_t second_offset) {
  for (int64_t offset = 0; offset < static_cast<int64_t>(content.size()); ++offset) {
    const bool first = offset < first_size && content[offset] == VersionByte(file, 1, offset);
    const bool second = offset >= second_offset && content[offset] == VersionByte(file, 2, offset);
    if (!first && !second) return offset;
  }
  return -1;
}

// `rounds` kill points (reports to wait for, from 1 to `most`), drawn from a fixed seed so that
// every run kills at the same points.
inline std::vector<int64_t> KillPoints(int rounds, int64_t most) {
  std::mt19937 random(20261218);
  std::uniform_int_distribution<int64_t> reports(1, most);
  std::vector<int64_t> table;
  for (int round = 0; round < rounds; ++round) table.push_back(reports(random));
  return table;
}

}  // namespace ombrel

#endif  // CLIENT_BASE_CRASH_TEST_CONTENT_FOR_TEST_H_
