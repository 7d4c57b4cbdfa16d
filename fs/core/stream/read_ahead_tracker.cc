#include "fs/core/stream/read_ahead_tracker.h"

#include <algorithm>
#include <cstdlib>

#include "client/base/location.h"
#include "client/base/tracing.h"
#include "client/proto/field_event.pb.h"

namespace ombrel::fs {
namespace {

// Fetch sizes the sync library is asked for, in KiB.
constexpr int64_t kFetchStepsKBytes[] = {4,    32,    128,   256,   1024,
                                         4096, 16384, 32768, 65536, 131072};
constexpr int64_t kMinimumFetch = 4;

// The smallest step above `size`, or `size` itself above the last step.
int64_t RoundUpToFetchStep(int64_t size) {
  for (int64_t step : kFetchStepsKBytes) {
    if (step * 1024 > size) return step * 1024;
  }
  return size;
}

}  // namespace

bool ReadAheadTracker::RecordRead(int64_t handle, int64_t size, int64_t offset) {
  if (size == 0) return false;
  Pattern& p = patterns_[handle];
  const bool continues = (p.direction == Direction::kForward && offset == p.last_end) ||
                         (p.direction == Direction::kBackward && offset + size == p.last_offset);
  if (continues) {
    p.average = (p.average * p.run_length + size) / (p.run_length + 1);
    ++p.run_length;
  } else {
    p.run_length = 0;
    p.direction = offset > p.last_offset   ? Direction::kForward
                  : offset < p.last_offset ? Direction::kBackward
                                           : Direction::kNone;
  }
  p.last_offset = offset;
  p.last_end = offset + size;
  ++in_flight_[handle][offset];
  return continues;
}

int64_t ReadAheadTracker::GetPrefetchLength(int64_t handle) const {
  auto it = patterns_.find(handle);
  if (it == patterns_.end()) return 0;
  const Pattern& p = it->second;
  const int64_t length = std::min(limit_, p.run_length * p.run_length * p.average);
  return p.direction == Direction::kBackward ? -length : length;
}

void ReadAheadTracker::RecordPrefetch(int64_t handle, int64_t /*length*/, int64_t start) {
  ++in_flight_[handle][start];
}

void ReadAheadTracker::OnRangeDone(int64_t handle, int64_t length, int64_t start) {
  if (length > 0) read_.insert(handle);
  auto it = in_flight_.find(handle);
  if (it == in_flight_.end()) return;
  it->second.erase(start);
  if (it->second.empty()) in_flight_.erase(it);
}

int64_t ReadAheadTracker::GetReadAheadSize(const std::vector<int64_t>& handles,
                                           int64_t requested, int64_t offset) {
  int64_t size = std::max(requested, kMinimumFetch);
  for (int64_t handle : handles) {
    fetched_.insert(handle);
    auto it = in_flight_.find(handle);
    if (it == in_flight_.end() || !it->second.contains(offset)) continue;
    const int64_t wanted = std::max(std::abs(GetPrefetchLength(handle)), requested);
    size = std::max(size, RoundUpToFetchStep(wanted));
  }
  return size;
}

void ReadAheadTracker::DidClose(int64_t handle, Tracer* tracer) {
  if (read_.contains(handle) && tracer != nullptr) {
    // Released at once: a span of zero length that only counts the hit or miss.
    tracer->StartFieldEventTrace(fetched_.contains(handle) ? CONTENT_READ_CACHE_MISS
                                                           : CONTENT_READ_CACHE_HIT,
                                 {}, OMBREL_FROM_HERE);
  }
  patterns_.erase(handle);
  in_flight_.erase(handle);
  fetched_.erase(handle);
  read_.erase(handle);
}

}  // namespace ombrel::fs
