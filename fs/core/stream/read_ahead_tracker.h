// The read pattern of every open handle, and the read-ahead sizes derived from it. Back-to-back
// reads in one direction form a run; the longer the run, the further ahead the file system reads
// after each read (the square of the run length times the average read size, up to a limit) and
// the more content the sync library fetches at once when a read misses the cache.
//
// Threading: none; the file system calls it on its message loop only.

#ifndef FS_CORE_STREAM_READ_AHEAD_TRACKER_H_
#define FS_CORE_STREAM_READ_AHEAD_TRACKER_H_

#include <cstdint>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"

namespace ombrel {
class Tracer;
}  // namespace ombrel

namespace ombrel::fs {

class ReadAheadTracker {
 public:
  // `limit`: the largest read-ahead, in bytes.
  explicit ReadAheadTracker(int64_t limit) : limit_(limit) {}
  ReadAheadTracker(const ReadAheadTracker&) = delete;
  ReadAheadTracker& operator=(const ReadAheadTracker&) = delete;

  // A read of `size` bytes at `offset` is issued on `handle`; it is in flight until OnRangeDone.
  // A read of 0 bytes changes nothing. Answers whether the read continues the handle's run.
  bool RecordRead(int64_t handle, int64_t size, int64_t offset);
  // How far to read ahead after the handle's last read: negative for a backward run, 0 for a
  // handle without reads.
  int64_t GetPrefetchLength(int64_t handle) const;
  // A read-ahead of `length` bytes at `start` is issued on `handle`.
  void RecordPrefetch(int64_t handle, int64_t length, int64_t start);
  // A read or read-ahead that started at `start` finished with `length` bytes (0 on failure).
  void OnRangeDone(int64_t handle, int64_t length, int64_t start);
  // How much the sync library should fetch at `offset` for content open on `handles`, at least
  // `requested` bytes: for a handle whose read or read-ahead starts exactly there, its read-ahead
  // rounded up to the next fetch step.
  int64_t GetReadAheadSize(const std::vector<int64_t>& handles, int64_t requested, int64_t offset);
  // Forgets the handle. When it had read anything, a zero-length trace span tells whether its
  // content had to be fetched (`tracer` may be null).
  void DidClose(int64_t handle, Tracer* tracer);

 private:
  enum class Direction { kNone, kForward, kBackward };
  struct Pattern {
    Direction direction = Direction::kNone;
    int64_t last_offset = -1;
    int64_t last_end = -1;
    int64_t average = 0;
    // Reads of the current run after its first.
    int64_t run_length = 0;
  };

  const int64_t limit_;
  absl::flat_hash_map<int64_t, Pattern> patterns_;
  // Reads and read-aheads in flight: (handle, start), duplicates counted.
  absl::flat_hash_map<int64_t, absl::flat_hash_map<int64_t, int>> in_flight_;
  // Handles whose content the sync library asked about (a cache miss).
  absl::flat_hash_set<int64_t> fetched_;
  // Handles on which some bytes were read.
  absl::flat_hash_set<int64_t> read_;
};

}  // namespace ombrel::fs

#endif  // FS_CORE_STREAM_READ_AHEAD_TRACKER_H_
