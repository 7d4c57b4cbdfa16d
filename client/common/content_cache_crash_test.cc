// Crash safety of the disk content cache: a writer process is killed (SIGKILL) at arbitrary points
// of a stream of writes, and a new cache on the same folder must never report bytes as present
// that were not written, must report every write that was acknowledged, and must keep an entry
// that the restarted engine marks dirty out of eviction and resets.

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "client/base/killed_child_for_test.h"
#include "client/base/temp_dir_for_test.h"
#include "client/base/test_waiting_for_test.h"
#include "client/common/content_cache_test_util.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

using plenko::ds::SUCCESS;

constexpr int64_t kId = 77;
constexpr int64_t kChunk = 4096;
constexpr int64_t kSlots = 256;  // The writes land in a 1 MiB region, scattered.

// Never 0, so that a hole (which reads as zeros) never passes for written content.
char PatternAt(int64_t offset) { return static_cast<char>(1 + (offset * 131) % 255); }

int64_t OffsetOfWrite(int64_t i) { return ((i * 7919) % kSlots) * kChunk; }

// Runs in the forked child: writes chunks through one output stream and reports each
// acknowledged write on `report_fd`, until it is killed.
[[noreturn]] void WriteUntilKilled(const std::string& root, int report_fd) {
  ContentCacheHarness harness;
  if (harness.Start(ContentCacheHarness::DefaultOptions(root)) != SUCCESS) _exit(2);
  CacheStream* stream = harness.OpenOutput(kId);
  if (stream == nullptr) _exit(3);
  for (int64_t i = 0;; ++i) {
    const int64_t offset = OffsetOfWrite(i);
    std::string bytes(kChunk, '\0');
    for (int64_t b = 0; b < kChunk; ++b) bytes[b] = PatternAt(offset + b);
    if (harness.Write(stream, offset, bytes).first != SUCCESS) _exit(4);
    ReportToParent(report_fd, i);
  }
}

// Forks the writer, waits for `acks` acknowledged writes, kills it. The number of writes it
// acknowledged before the kill landed.
int64_t RunAndKill(const std::string& root, int64_t acks) {
  const KilledChild child =
      RunChildUntilKilled(acks, [&root](int report_fd) { WriteUntilKilled(root, report_fd); });
  return static_cast<int64_t>(child.reports.size());
}

TEST(ContentCacheCrashTest, KilledWriterNeverLeavesUnwrittenBytesRecorded) {
  TempDirForTest dir;
  const std::string root = dir.Join("cache");
  int64_t acknowledged_total = 0;
  for (int64_t acks : {1, 3, 40, 300, 700}) {
    SCOPED_TRACE(acks);
    const int64_t acknowledged = RunAndKill(root, acks);
    ASSERT_GE(acknowledged, acks);
    acknowledged_total = std::max(acknowledged_total, acknowledged);

    ContentCacheHarness harness;
    options::ContentCacheOptions options = ContentCacheHarness::DefaultOptions(root);
    options.set_min_delay_before_initial_scan_ms(0);
    ASSERT_EQ(harness.Start(options), SUCCESS);
    auto [status, in] = harness.Open(kId, false);
    ASSERT_EQ(status, SUCCESS);

    // Every recorded range holds exactly the bytes that were written there.
    int64_t offset = 0;
    int64_t recorded = 0;
    while (true) {
      auto [next_status, next] = harness.Int64Query([offset](ContentCacheImpl* c, auto done) {
        c->GetNextAvailableRange(kId, offset, ContentCache::kRespectHoles, 1, done);
      });
      ASSERT_EQ(next_status, SUCCESS);
      if (next < 0) break;
      auto [read_status, bytes] = harness.Read(in, next, kSlots * kChunk);
      ASSERT_EQ(read_status, SUCCESS);
      ASSERT_FALSE(bytes.empty());
      for (size_t b = 0; b < bytes.size(); ++b) {
        ASSERT_EQ(bytes[b], PatternAt(next + static_cast<int64_t>(b))) << "offset " << next + b;
      }
      recorded += static_cast<int64_t>(bytes.size());
      offset = next + static_cast<int64_t>(bytes.size());
    }
    // Every acknowledged write is recorded.
    for (int64_t i = 0; i < std::min(acknowledged_total, kSlots); ++i) {
      auto [available_status, available] = harness.Int64Query([i](ContentCacheImpl* c, auto done) {
        c->GetAvailableLength(kId, OffsetOfWrite(i), ContentCache::kRespectHoles, done);
      });
      ASSERT_EQ(available_status, SUCCESS);
      ASSERT_GE(available, kChunk) << "write " << i;
    }
    EXPECT_GE(recorded, std::min(acknowledged_total, kSlots) * kChunk);
    ASSERT_EQ(harness.Close(in), SUCCESS);

    // The restarted engine marks the entry dirty (its upload is pending): neither eviction to
    // capacity 0 nor a reset of evictable files touches it.
    harness.OnOwner([&] { return harness.cache()->IncrementDirtyCount(kId); });
    harness.OnOwner([&] {
      harness.cache()->SetCapacityBytes(0);
      harness.cache()->EnableEviction();
      return 0;
    });
    ASSERT_TRUE(PollUntil([&] {
      return harness.OnOwner([&] { return harness.cache()->did_initial_disk_scan(); });
    }));
    CacheResetOptions reset;
    reset.set_cache(CONTENT);
    reset.set_eviction_type(EVICTABLE_FILES);
    auto answer = harness.Await<plenko::ds::Status>([&](ContentCache::StatusCallback done) {
      harness.cache()->ResetContentCache(reset, done);
    });
    EXPECT_EQ(answer, SUCCESS);
    EXPECT_TRUE(std::filesystem::exists(ContentCacheLayout(root, 11, 17).PathForId(kId)));
    harness.OnOwner([&] {
      harness.cache()->SetCapacityBytes(int64_t{1} << 40);
      harness.cache()->DecrementDirtyCount(kId);
      return 0;
    });
  }
}

}  // namespace
}  // namespace ombrel
