// The download heuristics on a clock the test sets: bandwidth, latency and download-count
// averaging, the two byte counts derived from them, and the reset when time runs backwards.

#include "client/sync/fetch_content_heuristics.h"

#include <atomic>
#include <string>

#include "client/common/recording_metrics_delegate_for_test.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace {

// A steady clock that the test moves either way.
class SettableClock final : public Clock {
 public:
  SteadyTimePoint SteadyNow() const override {
    return SteadyTimePoint(std::chrono::nanoseconds(nanos_));
  }
  int64_t NowUnixMillis() const override { return nanos_ / 1000000; }
  void Advance(absl::Duration d) { nanos_ += absl::ToInt64Nanoseconds(d); }

 private:
  int64_t nanos_ = int64_t{3600} * 1000 * 1000 * 1000;
};

// Only the size of a chunk counts.
Buffer Chunk(size_t size) { return Buffer::ForOverwrite(size); }

class FetchContentHeuristicsTest : public ::testing::Test {
 protected:
  // One download whose first chunk comes `latency` after its start, then `chunks` chunks of
  // `chunk_size` spread evenly over `span` (the first at its start).
  DownloadId Download(absl::Duration latency, int chunks, size_t chunk_size, absl::Duration span) {
    const DownloadId id = heuristics_.StartDownloadContent();
    clock_.Advance(latency);
    for (int i = 0; i < chunks; ++i) {
      if (i > 0) clock_.Advance(span / (chunks - 1));
      heuristics_.OnChunkReceived(id, Chunk(chunk_size), true);
    }
    return id;
  }

  SettableClock clock_;
  RecordingMetricsDelegate metrics_;
  FetchContentHeuristics heuristics_{&clock_, &metrics_};
};

TEST_F(FetchContentHeuristicsTest, WithoutHistoryTheAllowanceIsOneByteTimesTheMultiplier) {
  EXPECT_EQ(heuristics_.GetLatencyBytes(), 0);
  const DownloadId id = heuristics_.StartDownloadContent();
  EXPECT_EQ(heuristics_.GetMaxBytesToDownloadBeforeCancel(id), 1);
  heuristics_.set_cancel_multiplier(3);
  EXPECT_EQ(heuristics_.GetMaxBytesToDownloadBeforeCancel(id), 3);
  EXPECT_EQ(metrics_.failed_check_count(), 0u);
}

TEST_F(FetchContentHeuristicsTest, BandwidthDelayProductOfOneDownload) {
  // 1,000,000 bytes over 500 ms, first byte after 200 ms: 2000 bytes/ms times 200 ms.
  const DownloadId id = Download(absl::Milliseconds(200), 100, 10000, absl::Milliseconds(500));
  EXPECT_EQ(heuristics_.GetLatencyBytes(), 400000);
  EXPECT_EQ(heuristics_.GetMaxBytesToDownloadBeforeCancel(id), 1000000 + 400000);
  EXPECT_EQ(metrics_.failed_check_count(), 0u);
}

TEST_F(FetchContentHeuristicsTest, TwoDownloadsOverTheWholeWindowHalveTheProduct) {
  const DownloadId first = heuristics_.StartDownloadContent();
  const DownloadId second = heuristics_.StartDownloadContent();
  clock_.Advance(absl::Seconds(10));
  heuristics_.OnChunkReceived(first, Chunk(1000), false);
  clock_.Advance(absl::Milliseconds(10));
  heuristics_.OnChunkReceived(second, Chunk(1000), false);
  // 2000 bytes over 10 ms, latencies 10 s and 10.01 s, two downloads all along.
  EXPECT_EQ(heuristics_.GetLatencyBytes(), static_cast<int64_t>(10005.0 * 200 / 2));
  EXPECT_EQ(heuristics_.GetMaxBytesToDownloadBeforeCancel(first), 1000500);
}

TEST_F(FetchContentHeuristicsTest, ShortSpanCountsAsOneMillisecond) {
  const DownloadId id = heuristics_.StartDownloadContent();
  clock_.Advance(absl::Milliseconds(10));
  heuristics_.OnChunkReceived(id, Chunk(500), true);
  clock_.Advance(absl::Microseconds(200));
  // 500 bytes over (at least) 1 ms, 10 ms latency.
  EXPECT_EQ(heuristics_.GetLatencyBytes(), 5000);
}

TEST_F(FetchContentHeuristicsTest, LatencyIsClampedAndKeepsTheLastHundredSamples) {
  // One download at a time, each stopped after its single chunk of 1,000,000 bytes.
  auto download = [this](absl::Duration latency) {
    heuristics_.StopDownloadContent(Download(latency, 1, 1000000, absl::ZeroDuration()));
  };
  download(absl::Seconds(90));
  // 60 s (clamped) times 1,000,000 bytes over the 1 ms floor.
  EXPECT_EQ(heuristics_.GetLatencyBytes(), int64_t{60000} * 1000000);
  for (int i = 0; i < 100; ++i) download(absl::Seconds(1));
  // The 60 s sample is gone: 1 s times 11 chunks over the 10 s window (1100 bytes/ms).
  EXPECT_EQ(heuristics_.GetLatencyBytes(), 1100000);
  EXPECT_EQ(metrics_.failed_check_count(), 0u);
}

TEST_F(FetchContentHeuristicsTest, UnknownIdsOnlyLog) {
  heuristics_.OnChunkReceived(DownloadId{42}, Chunk(100), true);
  heuristics_.StopDownloadContent(DownloadId{42});
  EXPECT_EQ(heuristics_.GetMaxBytesToDownloadBeforeCancel(DownloadId{42}), 0);
  EXPECT_EQ(heuristics_.GetLatencyBytes(), 0);
  EXPECT_EQ(metrics_.failed_check_count(), 0u);
}

TEST_F(FetchContentHeuristicsTest, ClockGoingBackResetsEverythingButTheIdCounter) {
  const DownloadId id = Download(absl::Milliseconds(200), 3, 1000, absl::Milliseconds(20));
  ASSERT_GT(heuristics_.GetLatencyBytes(), 0);
  clock_.Advance(-absl::Nanoseconds(1));
  heuristics_.OnChunkReceived(id, Chunk(1000), true);
  EXPECT_EQ(metrics_.failed_check_count(), 1u);
  EXPECT_EQ(heuristics_.GetLatencyBytes(), 0);
  EXPECT_EQ(heuristics_.GetMaxBytesToDownloadBeforeCancel(id), 0);
  EXPECT_EQ(heuristics_.StartDownloadContent().value, id.value + 1);
}

TEST_F(FetchContentHeuristicsTest, AllowanceIsSummedInSinglePrecision) {
  const DownloadId id = heuristics_.StartDownloadContent();
  heuristics_.OnChunkReceived(id, Chunk(20 * 1024 * 1024), true);
  // The chunk came at once: no latency, a product of 0 raised to 1; 20 MiB + 1 rounds down.
  EXPECT_EQ(heuristics_.GetMaxBytesToDownloadBeforeCancel(id), 20971520);
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
