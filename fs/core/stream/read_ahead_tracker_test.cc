#include "fs/core/stream/read_ahead_tracker.h"

#include <cstdint>
#include <vector>

#include "gtest/gtest.h"

namespace ombrel::fs {
namespace {

constexpr int64_t kKiB = 1024;
constexpr int64_t kMiB = 1024 * kKiB;

// Runs grow the read-ahead with the square of their length; a jump starts over.
TEST(ReadAheadTrackerTest, PrefetchGrowsWithTheSquareOfTheRunInEitherDirection) {
  ReadAheadTracker tracker(128 * kMiB);
  struct Read {
    int64_t size;
    int64_t offset;
    bool continues;
    int64_t prefetch;
  };
  const std::vector<Read> reads = {
      {0, 0, false, 0},                   // nothing read, nothing recorded
      {100, 0, false, 0},                 // first read: a forward run
      {100, 100, true, 100},              // 1 * 1 * 100
      {100, 200, true, 4 * 100},          // 2 * 2 * 100
      {300, 300, true, 9 * 166},          // average (100 * 2 + 300) / 3, truncated
      {100, 5000, false, 0},              // jump forward: new run
      {100, 4900, false, 0},              // below the last read: backward, new run
      {100, 4800, true, -100},            // continues backward
      {100, 4800, false, 0},              // same offset again: no direction
  };
  for (const Read& r : reads) {
    EXPECT_EQ(tracker.RecordRead(7, r.size, r.offset), r.continues) << r.offset;
    EXPECT_EQ(tracker.GetPrefetchLength(7), r.prefetch) << r.offset;
  }
  EXPECT_EQ(tracker.GetPrefetchLength(8), 0);
}

TEST(ReadAheadTrackerTest, PrefetchStopsAtTheLimit) {
  ReadAheadTracker tracker(1000);
  for (int64_t i = 0; i < 10; ++i) tracker.RecordRead(1, 100, i * 100);
  EXPECT_EQ(tracker.GetPrefetchLength(1), 1000);
}

TEST(ReadAheadTrackerTest, FetchSizeServesOnlyReadsThatStartAtTheFetchedOffset) {
  ReadAheadTracker tracker(128 * kMiB);
  for (int64_t i = 0; i < 3; ++i) tracker.RecordRead(1, 128 * kKiB, i * 128 * kKiB);
  // Run of 2 after the first: 4 * 128 KiB = 512 KiB, rounded up past 512 KiB to 1024 KiB.
  EXPECT_EQ(tracker.GetReadAheadSize({1}, 4 * kKiB, 256 * kKiB), 1024 * kKiB);
  // No read of the handle starts there: only the request counts.
  EXPECT_EQ(tracker.GetReadAheadSize({1}, 10, 0 + 1), 10);
  EXPECT_EQ(tracker.GetReadAheadSize({}, 0, 0), 4);
  // Once the read is done it no longer asks for read-ahead.
  tracker.OnRangeDone(1, 128 * kKiB, 256 * kKiB);
  EXPECT_EQ(tracker.GetReadAheadSize({1}, 4 * kKiB, 256 * kKiB), 4 * kKiB);
  // A prefetch in flight counts like a read; above the last step the size stays as wanted.
  tracker.RecordPrefetch(1, 512 * kKiB, 384 * kKiB);
  EXPECT_EQ(tracker.GetReadAheadSize({1}, 200 * kMiB, 384 * kKiB), 200 * kMiB);
}

TEST(ReadAheadTrackerTest, ClosedHandleIsForgotten) {
  ReadAheadTracker tracker(128 * kMiB);
  tracker.RecordRead(3, 100, 0);
  tracker.RecordRead(3, 100, 100);
  tracker.OnRangeDone(3, 100, 0);
  tracker.DidClose(3, nullptr);
  EXPECT_EQ(tracker.GetPrefetchLength(3), 0);
  EXPECT_EQ(tracker.GetReadAheadSize({3}, 8, 100), 8);
  EXPECT_FALSE(tracker.RecordRead(3, 100, 200));
}

}  // namespace
}  // namespace ombrel::fs
