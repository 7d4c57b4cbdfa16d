// Capacity, eviction, resets, removals and scans of the disk content cache.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "absl/synchronization/notification.h"
#include "absl/time/time.h"
#include "client/base/file_system.h"
#include "client/base/log_capture_for_test.h"
#include "client/base/manual_task_executor_for_test.h"
#include "client/base/temp_dir_for_test.h"
#include "client/base/test_waiting_for_test.h"
#include "client/common/content_cache_test_util.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

using plenko::ds::Status;
using plenko::ds::SUCCESS;

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

CacheResetOptions Reset(Cache cache, std::optional<EvictionType> type,
                        std::vector<int64_t> preserve = {}) {
  CacheResetOptions options;
  options.set_cache(cache);
  if (type.has_value()) options.set_eviction_type(*type);
  for (int64_t id : preserve) (*options.mutable_items_to_preserve())[id].set_stable_id(id);
  return options;
}

class ContentCacheEvictionTest : public ::testing::Test {
 protected:
  struct Entry {
    int64_t id;
    int64_t bytes;
    int64_t access_seconds;  // since the epoch
  };

  void SetUp() override {
    options_ = ContentCacheHarness::DefaultOptions(root());
    options_.set_min_delay_before_initial_scan_ms(0);
  }

  std::string root() const { return dir_.Join("cache"); }
  std::string PathOf(int64_t id) const { return ContentCacheLayout(root(), 11, 17).PathForId(id); }

  // Writes the entries with a first cache, gives their files the access times (the volume's own
  // access times barely move on reads), and starts a second cache on them.
  void Populate(const std::vector<Entry>& entries) {
    ASSERT_EQ(harness_.Start(options_), SUCCESS);
    for (const Entry& e : entries) {
      ASSERT_EQ(harness_.WriteEntry(e.id, 0, std::string(e.bytes, 'c')), SUCCESS);
    }
    harness_.Stop();
    for (const Entry& e : entries) {
      const absl::Time t = absl::FromUnixSeconds(e.access_seconds);
      ASSERT_EQ(filesystem::SetFileTimes(PathOf(e.id), t, t), SUCCESS);
    }
    ASSERT_EQ(harness_.Start(options_), SUCCESS);
  }

  void EnableAndScan() {
    harness_.OnOwner([this] {
      harness_.cache()->EnableEviction();
      return 0;
    });
    ASSERT_TRUE(PollUntil([this] {
      return harness_.OnOwner([this] { return harness_.cache()->did_initial_disk_scan(); });
    }));
  }

  int64_t Evictable() {
    return harness_.OnOwner([this] { return harness_.cache()->total_evictable_physical_usage_bytes(); });
  }
  int64_t Total() {
    return harness_.OnOwner([this] { return harness_.cache()->total_physical_usage_bytes(); });
  }
  void SetCapacity(int64_t bytes) {
    harness_.OnOwner([this, bytes] {
      harness_.cache()->SetCapacityBytes(bytes);
      return 0;
    });
  }
  Status ResetCache(CacheResetOptions options, absl::Duration timeout = absl::Seconds(30)) {
    auto answer = harness_.TryAwait<Status>(
        [this, options](ContentCache::StatusCallback done) {
          harness_.cache()->ResetContentCache(options, done);
        },
        timeout);
    return answer.has_value() ? std::get<0>(*answer) : plenko::ds::INTERRUPTED;
  }
  std::vector<int64_t> Surviving(const std::vector<int64_t>& ids) {
    std::vector<int64_t> out;
    for (int64_t id : ids) {
      if (Exists(PathOf(id))) out.push_back(id);
    }
    return out;
  }

  TempDirForTest dir_;
  options::ContentCacheOptions options_;
  // Measures the delay of postponed resets for the tests that hand it to the cache; driven on the
  // owner thread, and outlives the harness's caches.
  ManualTaskExecutor reset_retries_;
  ContentCacheHarness harness_;
};

TEST_F(ContentCacheEvictionTest, InitialScanMakesUsageExactAndFindsMaxId) {
  Populate({{7, 100, 1000}, {12, 50, 1000}, {200, 10, 1000}});
  filesystem::CreateDirRecursively(root() + "/d1/d12");
  ASSERT_EQ(filesystem::CreateFileExclusively(root() + "/d1/d12/x"), SUCCESS);
  int64_t usage = -1;
  EXPECT_EQ(harness_.OnOwner([&] { return harness_.cache()->GetUsageBytes(&usage); }),
            plenko::ds::TEMPORARILY_UNAVAILABLE);
  EXPECT_EQ(usage, -1);
  harness_.OnOwner([&] { return harness_.cache()->IncrementDirtyCount(12); });

  {
    auto capture = LogCapture::Install();
    auto [status, max_id] =
        harness_.Int64Query([](ContentCacheImpl* c, auto done) { c->GetMaxId(done); });
    EXPECT_EQ(status, SUCCESS);
    EXPECT_EQ(max_id, 200);
    EXPECT_EQ(capture->Count("Unexpected content cache file '" + root() + "/d1/d12/x'"), 1);
  }
  int scan_callbacks = 0;
  harness_.OnOwner([&] {
    harness_.cache()->SetDidInitialDiskScanCallback([&] { ++scan_callbacks; });
    return 0;
  });
  EnableAndScan();
  EXPECT_EQ(scan_callbacks, 1);
  EXPECT_EQ(harness_.OnOwner([&] { return harness_.cache()->GetUsageBytes(&usage); }), SUCCESS);
  EXPECT_EQ(usage, 160);
  int64_t evictable = -1;
  EXPECT_EQ(harness_.OnOwner([&] { return harness_.cache()->GetEvictableUsageBytes(&evictable); }),
            SUCCESS);
  EXPECT_EQ(evictable, 110);
  // A callable set after the scan runs at once.
  EXPECT_EQ(harness_.OnOwner([&] {
    harness_.cache()->SetDidInitialDiskScanCallback([&] { ++scan_callbacks; });
    return scan_callbacks;
  }),
            2);

  int64_t total = 0;
  ASSERT_EQ(ContentCache::GetTotalUsageBytes(root(), &total), SUCCESS);
  EXPECT_EQ(total, 160);
  // A sparse file counts by its logical size there.
  CacheStream* out = harness_.OpenOutput(13);
  ASSERT_EQ(harness_.Write(out, 1 << 20, "z").first, SUCCESS);
  ASSERT_EQ(harness_.Close(out), SUCCESS);
  ASSERT_EQ(ContentCache::GetTotalUsageBytes(root(), &total), SUCCESS);
  EXPECT_EQ(total, 160 + (1 << 20) + 1);
  EXPECT_EQ(Total(), 161);
}

TEST_F(ContentCacheEvictionTest, EmptyCacheScansToZero) {
  ASSERT_EQ(harness_.Start(options_), SUCCESS);
  auto [status, max_id] =
      harness_.Int64Query([](ContentCacheImpl* c, auto done) { c->GetMaxId(done); });
  EXPECT_EQ(status, SUCCESS);
  EXPECT_EQ(max_id, 0);
  EnableAndScan();
  EXPECT_EQ(Total(), 0);
  EXPECT_EQ(Evictable(), 0);
}

TEST_F(ContentCacheEvictionTest, WritesForceTheInitialScanAfterTheByteLimit) {
  options_.set_min_delay_before_initial_scan_ms(3600 * 1000);
  ASSERT_EQ(harness_.Start(options_), SUCCESS);
  harness_.OnOwner([&] {
    harness_.cache()->EnableEviction();
    return 0;
  });
  ASSERT_EQ(harness_.WriteEntry(1, 0, std::string(51200, 'a')), SUCCESS);
  EXPECT_FALSE(harness_.OnOwner([&] { return harness_.cache()->did_initial_disk_scan(); }));
  ASSERT_EQ(harness_.WriteEntry(2, 0, "b"), SUCCESS);
  EXPECT_TRUE(PollUntil(
      [&] { return harness_.OnOwner([&] { return harness_.cache()->did_initial_disk_scan(); }); }));
  EXPECT_EQ(Total(), 51201);
}

TEST_F(ContentCacheEvictionTest, EvictsLeastRecentlyReadFirstAndSparesProtectedEntries) {
  Populate({{1, 100, 200},
            {2, 100, 400},
            {3, 100, 100},
            {4, 100, 300},
            {5, 100, 200},
            {6, 100, 50},
            {7, 100, 60}});
  harness_.OnOwner([&] { return harness_.cache()->IncrementDirtyCount(6); });
  harness_.OnOwner([&] { return harness_.cache()->LockEntry(7); });
  EnableAndScan();
  EXPECT_EQ(Evictable(), 500);
  EXPECT_EQ(Total(), 700);

  // At the capacity nothing is evicted: the total must exceed it.
  SetCapacity(500);
  EXPECT_EQ(Surviving({1, 2, 3, 4, 5}).size(), 5u);

  // Oldest first, the smaller id first on equal times, until below the capacity.
  SetCapacity(250);
  ASSERT_TRUE(PollUntil([&] { return Evictable() < 250; }));
  EXPECT_EQ(Surviving({1, 2, 3, 4, 5, 6, 7}), (std::vector<int64_t>{2, 4, 6, 7}));
  EXPECT_EQ(Evictable(), 200);
  EXPECT_EQ(Total(), 400);
  EXPECT_EQ(harness_.OnOwner([&] { return harness_.cache()->GetEntryState(3); }),
            ContentCache::kEntryEvicted);
  EXPECT_EQ(harness_.OnOwner([&] { return harness_.cache()->GetEntryState(2); }),
            ContentCache::kEntryPresent);
  EXPECT_TRUE(harness_.OnOwner([&] { return harness_.cache()->CanEvict(999); }));
  EXPECT_FALSE(harness_.OnOwner([&] { return harness_.cache()->CanEvict(6); }));
  EXPECT_FALSE(harness_.OnOwner([&] { return harness_.cache()->CanEvict(7); }));

  // Capacity 0 removes every evictable entry; protected ones stay until released.
  SetCapacity(0);
  ASSERT_TRUE(PollUntil([&] { return Evictable() == 0; }));
  EXPECT_EQ(Surviving({2, 4, 6, 7}), (std::vector<int64_t>{6, 7}));
  harness_.OnOwner([&] {
    harness_.cache()->UnlockEntry(7);
    harness_.cache()->DecrementDirtyCount(6);
    return 0;
  });
  ASSERT_TRUE(PollUntil([&] { return Surviving({6, 7}).empty(); }));
  EXPECT_TRUE(PollUntil([&] { return Total() == 0; }));
}

TEST_F(ContentCacheEvictionTest, ResetOfEvictableFilesSparesPreservedAndProtectedEntries) {
  Populate({{1, 10, 100}, {2, 10, 200}, {3, 10, 300}, {4, 10, 400}});
  harness_.OnOwner([&] { return harness_.cache()->IncrementDirtyCount(4); });
  EnableAndScan();
  // Resets that do not name the content cache answer at once.
  EXPECT_TRUE(harness_.OnOwner([&] {
    bool inside = false;
    harness_.cache()->ResetContentCache(Reset(METADATA, EVICTABLE_FILES),
                                        [&](Status s) { inside = s == SUCCESS; });
    return inside;
  }));
  EXPECT_EQ(ResetCache(Reset(CONTENT, std::nullopt)), SUCCESS);
  EXPECT_EQ(Surviving({1, 2, 3, 4}).size(), 4u);

  EXPECT_EQ(ResetCache(Reset(CONTENT, EVICTABLE_FILES, {2})), SUCCESS);
  EXPECT_EQ(Surviving({1, 2, 3, 4}), (std::vector<int64_t>{2, 4}));
  EXPECT_FALSE(harness_.OnOwner([&] { return harness_.cache()->IsResetInProgress(); }));
  EXPECT_TRUE(harness_.OnOwner([&] { return harness_.cache()->HasDirtyCount(4); }));
}

// A reset asked for while eviction is not enabled waits; several such resets are all kept and
// answered, none is lost on the single retry timer.
TEST_F(ContentCacheEvictionTest, ResetsBeforeEnablingEvictionAreAllAnswered) {
  Populate({{1, 10, 100}, {2, 10, 200}});
  harness_.OnOwner([&] {
    harness_.cache()->SetResetRetryExecutorForTest(&reset_retries_);
    return 0;
  });
  std::atomic<int> answered{0};
  harness_.OnOwner([&] {
    harness_.cache()->ResetContentCache(Reset(CONTENT, EVICTABLE_FILES),
                                        [&](Status s) { answered += s == SUCCESS; });
    harness_.cache()->ResetContentCache(Reset(CONTENT, PINNED),
                                        [&](Status s) { answered += s == SUCCESS; });
    return 0;
  });
  EXPECT_TRUE(harness_.OnOwner([&] { return harness_.cache()->IsResetInProgress(); }));
  // One retry for both, five seconds later.
  EXPECT_EQ(reset_retries_.pending_count(), 1u);
  EXPECT_EQ(reset_retries_.TimeUntilNextTask(), absl::Seconds(5));
  EnableAndScan();
  EXPECT_EQ(harness_.OnOwner([&] { return reset_retries_.AdvanceTime(absl::Seconds(5)); }), 1);
  ASSERT_TRUE(PollUntil([&] { return answered.load() == 2; }));
  EXPECT_TRUE(Surviving({1, 2}).empty());
  EXPECT_FALSE(harness_.OnOwner([&] { return harness_.cache()->IsResetInProgress(); }));
}

// A reset that arrives within the throttle joins the postponed run with its own (stronger)
// options: it is not answered until its files are evicted.
TEST_F(ContentCacheEvictionTest, ForcedResetJoiningAPostponedRunStillEvicts) {
  options_.set_min_duration_msec_between_evictions(300);
  Populate({{1, 100, 100}, {2, 100, 200}, {3, 100, 300}});
  EnableAndScan();
  SetCapacity(250);
  ASSERT_TRUE(PollUntil([&] { return Evictable() < 250; }));
  EXPECT_EQ(Surviving({1, 2, 3}), (std::vector<int64_t>{2, 3}));
  EXPECT_EQ(ResetCache(Reset(CONTENT, EVICTABLE_FILES)), SUCCESS);
  EXPECT_TRUE(Surviving({1, 2, 3}).empty());
  EXPECT_FALSE(harness_.OnOwner([&] { return harness_.cache()->IsResetInProgress(); }));
}

// An entry opened while a pass waits for an earlier removal is skipped; what is written through
// that stream (a local edit perhaps not uploaded yet) survives the stream's close.
TEST_F(ContentCacheEvictionTest, RefusedEvictionDoesNotDeleteLater) {
  Populate({{1, 100, 100}, {2, 100, 200}});
  EnableAndScan();
  absl::Notification gate;
  harness_.io().PostTask(OMBREL_FROM_HERE, [&] { gate.WaitForNotification(); });
  SetCapacity(0);  // The pass removes 1 (held at the gate), then wants 2.
  std::atomic<bool> opened{false};
  CacheStream* stream = nullptr;
  harness_.OnOwner([&] {
    harness_.cache()->OpenOutputStream(2, [&](Status s, CacheStream* out) {
      stream = out;
      opened = s == SUCCESS;
    });
    return 0;
  });
  gate.Notify();
  ASSERT_TRUE(PollUntil([&] { return opened.load(); }));
  EXPECT_FALSE(Exists(PathOf(1)));
  // Room again: nothing asks for entry 2's removal any more.
  SetCapacity(int64_t{1} << 30);
  ASSERT_EQ(harness_.Write(stream, 0, "local edit").first, SUCCESS);
  ASSERT_EQ(harness_.Close(stream), SUCCESS);
  harness_.OnOwner([&] { return harness_.cache()->IncrementDirtyCount(2); });
  // The open's file work queues behind any removal the close could have let through.
  auto [status, in] = harness_.Open(2, false);
  ASSERT_EQ(status, SUCCESS);
  ASSERT_TRUE(Exists(PathOf(2)));
  EXPECT_EQ(harness_.Read(in, 0, 100).second, std::string("local edit") + std::string(90, 'c'));
  EXPECT_EQ(harness_.Close(in), SUCCESS);
}

TEST_F(ContentCacheEvictionTest, ScheduledDeletesWaitForStreamsAndRunTheirCallbacks) {
  // 20 and 207 share a folder (207 = 20 + 187).
  Populate({{20, 10, 100}, {207, 10, 100}, {30, 10, 100}});
  const std::string folder = root() + "/d9/d3";
  std::atomic<int> removed20{0};
  std::atomic<int> first30{0};
  std::atomic<int> second30{0};
  CacheStream* open30 = harness_.OpenOutput(30);
  ASSERT_NE(open30, nullptr);
  harness_.OnOwner([&] {
    absl::flat_hash_map<int64_t, std::function<void()>> callbacks;
    callbacks[20] = [&] { ++removed20; };
    callbacks[30] = [&] { ++first30; };
    harness_.cache()->ScheduleDeleteWithCallbacks({20, 30, 99}, std::move(callbacks));
    return 0;
  });
  ASSERT_TRUE(PollUntil([&] { return removed20.load() == 1; }));
  EXPECT_FALSE(Exists(PathOf(20)));
  EXPECT_TRUE(Exists(folder));
  EXPECT_EQ(harness_.OnOwner([&] { return harness_.cache()->GetEntryState(99); }),
            ContentCache::kEntryDeleteScheduled);
  EXPECT_TRUE(Exists(PathOf(30)));

  harness_.OnOwner([&] {
    absl::flat_hash_map<int64_t, std::function<void()>> callbacks;
    callbacks[30] = [&] { ++second30; };
    callbacks[207] = [] {};
    harness_.cache()->ScheduleDeleteWithCallbacks({30, 207}, std::move(callbacks));
    return 0;
  });
  ASSERT_TRUE(PollUntil([&] { return !Exists(folder); }));
  EXPECT_TRUE(Exists(PathOf(30)));
  ASSERT_EQ(harness_.Close(open30), SUCCESS);
  ASSERT_TRUE(PollUntil([&] { return second30.load() == 1; }));
  EXPECT_FALSE(Exists(PathOf(30)));
  EXPECT_EQ(first30.load(), 0);
  EXPECT_EQ(Total(), 0);
}

// A content file that disappeared behind the cache's back is written off by its removal: its
// usage no longer counts, so later passes do not evict real files in its place.
TEST_F(ContentCacheEvictionTest, RemovalOfAVanishedFileWritesItOff) {
  Populate({{5, 100, 100}, {6, 100, 200}});
  EnableAndScan();
  ASSERT_EQ(Total(), 200);
  std::filesystem::remove(PathOf(5));
  std::atomic<bool> done{false};
  harness_.OnOwner([&] {
    absl::flat_hash_map<int64_t, std::function<void()>> callbacks;
    callbacks[5] = [&] { done = true; };
    harness_.cache()->ScheduleDeleteWithCallbacks({5}, std::move(callbacks));
    return 0;
  });
  ASSERT_TRUE(PollUntil([&] { return done.load(); }));
  EXPECT_EQ(Total(), 100);
  EXPECT_EQ(Evictable(), 100);
  auto usage = harness_.Int64Query([](ContentCacheImpl* c, auto done) { c->GetEntryUsage(5, done); });
  EXPECT_EQ(usage.first, plenko::ds::UNAVAILABLE_RESOURCE);
  SetCapacity(150);
  EXPECT_TRUE(Exists(PathOf(6)));
}

// Ranges recorded for a file that is gone never describe a new file of the same id.
TEST_F(ContentCacheEvictionTest, RecreatedFileStartsWithoutStaleRanges) {
  ASSERT_EQ(harness_.Start(options_), SUCCESS);
  ASSERT_EQ(harness_.WriteEntry(50, 0, "abcdef"), SUCCESS);
  std::filesystem::remove(PathOf(50));
  CacheStream* out = harness_.OpenOutput(50);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(harness_.Read(out, 0, 6).second, "");
  int64_t size = -1;
  harness_.OnOwner([&] { return harness_.cache()->GetSize(out, &size); });
  EXPECT_EQ(size, 0);
  EXPECT_EQ(harness_.OnOwner([&] { return harness_.cache()->GetCachedBytes(out); }), 0);
  ASSERT_EQ(harness_.Close(out), SUCCESS);
  EXPECT_EQ(Total(), 0);

  // The same after a restart.
  ASSERT_EQ(harness_.WriteEntry(51, 0, "abcdef"), SUCCESS);
  harness_.Stop();
  std::filesystem::remove(PathOf(51));
  ASSERT_EQ(harness_.Start(options_), SUCCESS);
  out = harness_.OpenOutput(51);
  auto available = harness_.Int64Query([](ContentCacheImpl* c, auto done) {
    c->GetAvailableLength(51, 0, ContentCache::kRespectHoles, done);
  });
  EXPECT_EQ(available, std::make_pair(SUCCESS, int64_t{0}));
  ASSERT_EQ(harness_.Close(out), SUCCESS);
}

}  // namespace
}  // namespace ombrel
