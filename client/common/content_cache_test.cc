#include "client/common/content_cache.h"

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "absl/synchronization/notification.h"
#include "client/base/current_thread.h"
#include "client/base/fake_instrumentation_provider.h"
#include "client/base/file_system.h"
#include "client/base/log_capture_for_test.h"
#include "client/base/temp_dir_for_test.h"
#include "client/base/test_waiting_for_test.h"
#include "client/base/tracing.h"
#include "client/common/content_cache_test_util.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

using plenko::ds::Status;
using plenko::ds::SUCCESS;

bool ExistsOnDisk(const std::string& path) { return std::filesystem::exists(path); }

// Captures log lines for the life of the object.
class LogCaptureForTest {
 public:
  bool Contains(std::string_view text) const { return capture_->Count(text) > 0; }
  int Count(std::string_view text) const { return capture_->Count(text); }

 private:
  std::shared_ptr<LogCapture> capture_ = LogCapture::Install();
};

class ContentCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { options_ = ContentCacheHarness::DefaultOptions(root()); }

  std::string root() const { return dir_.Join("cache"); }
  std::string PathOf(int64_t id) const {
    return ContentCacheLayout(root(), 11, 17).PathForId(id);
  }
  Status Start() { return harness_.Start(options_); }

  TempDirForTest dir_;
  options::ContentCacheOptions options_;
  ContentCacheHarness harness_;
};

// --- Layout ------------------------------------------------------------------------------------

TEST(ContentCacheLayoutTest, PathsFollowTheFolderCounts) {
  ContentCacheLayout layout("/c", 11, 17);
  EXPECT_EQ(layout.PathForId(1), "/c/d1/d1/1");
  EXPECT_EQ(layout.PathForId(187), "/c/d0/d0/187");
  EXPECT_EQ(layout.PathForId(1000), "/c/d10/d14/1000");
  EXPECT_EQ(layout.EntryDirForId(1000), "/c/d10/d14");
  EXPECT_EQ(layout.PrimaryDir(3), "/c/d3");
  EXPECT_TRUE(ContentCacheLayout::ValidFolderCounts(1, 1));
  EXPECT_FALSE(ContentCacheLayout::ValidFolderCounts(0, 17));
  EXPECT_FALSE(ContentCacheLayout::ValidFolderCounts(11, -3));
}

TEST(ContentCacheLayoutTest, IdForPathAcceptsOnlyCanonicalNumbers) {
  const std::pair<std::string, int64_t> cases[] = {
      {"/c/d1/d12/12", 12}, {"/c/d0/d0/0", 0},         {"-5", -5},
      {"/c/d1/d1/abc", -1}, {"/c/d1/d1/chunks.db", -1}, {"/c/d7/d7/007", -1},
      {"/c/d7/d7/+7", -1},  {"/c/d7/d7/7 ", -1},        {"/c/d7/d7/99999999999999999999", -1},
  };
  for (const auto& [path, id] : cases) EXPECT_EQ(ContentCacheLayout::IdForPath(path), id) << path;
}

// --- Start-up ----------------------------------------------------------------------------------

TEST_F(ContentCacheTest, InitializeCreatesTreeAndDatabaseAndRestartsOnIt) {
  ASSERT_EQ(Start(), SUCCESS);
  for (int p = 0; p < 11; ++p) EXPECT_TRUE(ExistsOnDisk(root() + "/d" + std::to_string(p))) << p;
  EXPECT_FALSE(ExistsOnDisk(root() + "/d11"));
  EXPECT_TRUE(ExistsOnDisk(root() + "/chunks.db"));
  // The root did not exist before start-up; the volume must still be asked about sparse files
  // (a probe of the missing root would have answered false and counted logical sizes).
  EXPECT_TRUE(harness_.cache()->sparse_files_supported());
  harness_.Stop();
  EXPECT_EQ(Start(), SUCCESS);
}

TEST_F(ContentCacheTest, RangeDatabaseInBasePath) {
  options_.set_range_db_base_path(dir_.Join("ranges"));
  ASSERT_EQ(Start(), SUCCESS);
  EXPECT_TRUE(ExistsOnDisk(dir_.Join("ranges/chunks.db")));
  EXPECT_FALSE(ExistsOnDisk(root() + "/chunks.db"));
}

TEST_F(ContentCacheTest, RangeDatabaseBaseWithoutParentFailsBeforeFolders) {
  options_.set_range_db_base_path(dir_.Join("missing/ranges"));
  LogCaptureForTest logs;
  EXPECT_EQ(Start(), plenko::ds::UNAVAILABLE_RESOURCE);
  EXPECT_TRUE(logs.Contains("Could not create range db base directory: "));
  EXPECT_FALSE(ExistsOnDisk(root() + "/d0"));
}

TEST_F(ContentCacheTest, InvalidOptionsAreRefusedWithoutTouchingTheDisk) {
  struct Case {
    std::string root;
    int primary;
    int secondary;
  };
  const Case cases[] = {{root(), 0, 17}, {root(), 11, 0}, {root(), -3, 17}, {"", 11, 17}};
  for (const Case& c : cases) {
    options_.set_root_directory(c.root);
    options_.set_primary_folder_count(c.primary);
    options_.set_secondary_folder_count(c.secondary);
    EXPECT_EQ(Start(), plenko::ds::INVALID_ARGUMENT) << c.primary << "/" << c.secondary;
    harness_.Stop();
  }
  EXPECT_FALSE(ExistsOnDisk(root()));
  EXPECT_EQ(harness_.metrics().failed_checks(), 1);  // "!root_path_.empty()"
}

// --- Streams, reads and writes -----------------------------------------------------------------

TEST_F(ContentCacheTest, ReadsRespectOrIgnoreHoles) {
  ASSERT_EQ(Start(), SUCCESS);
  const std::string first(100, 'a');
  const std::string second(100, 'b');
  CacheStream* out = harness_.OpenOutput(42);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(harness_.Write(out, 0, first).first, SUCCESS);
  ASSERT_EQ(harness_.Write(out, 200, second).first, SUCCESS);

  auto [s1, bytes1] = harness_.Read(out, 50, 100);
  EXPECT_EQ(s1, SUCCESS);
  EXPECT_EQ(bytes1, std::string(50, 'a'));
  auto [s2, bytes2] = harness_.Read(out, 150, 10);
  EXPECT_EQ(s2, SUCCESS);
  EXPECT_EQ(bytes2, "");
  auto [s3, bytes3] = harness_.Read(out, 150, 10, ContentCache::kIgnoreHoles);
  EXPECT_EQ(s3, SUCCESS);
  EXPECT_EQ(bytes3, std::string(10, '\0'));
  auto [s4, bytes4] = harness_.Read(out, 290, 100, ContentCache::kIgnoreHoles);
  EXPECT_EQ(s4, SUCCESS);
  EXPECT_EQ(bytes4, std::string(10, 'b'));
  EXPECT_EQ(harness_.Read(out, 400, 10, ContentCache::kIgnoreHoles).second, "");
  EXPECT_EQ(harness_.Read(out, -1, 10).first, plenko::ds::INVALID_ARGUMENT);

  const std::pair<int64_t, int64_t> available[] = {{250, 50}, {300, 0}, {100, 0}, {0, 100}};
  for (const auto& [offset, expected] : available) {
    auto [status, length] = harness_.Int64Query([offset](ContentCacheImpl* c, auto done) {
      c->GetAvailableLength(42, offset, ContentCache::kRespectHoles, done);
    });
    EXPECT_EQ(status, SUCCESS);
    EXPECT_EQ(length, expected) << offset;
  }
  EXPECT_EQ(harness_
                .Int64Query([](ContentCacheImpl* c, auto done) {
                  c->GetAvailableLength(42, 150, ContentCache::kIgnoreHoles, done);
                })
                .second,
            std::numeric_limits<int64_t>::max());
  struct Next {
    int64_t offset;
    int64_t length;
    int64_t expected;
  };
  for (const Next& n : {Next{0, 100, 0}, Next{50, 100, 200}, Next{0, 101, -1}, Next{70, 0, 70}}) {
    auto [status, next] = harness_.Int64Query([n](ContentCacheImpl* c, auto done) {
      c->GetNextAvailableRange(42, n.offset, ContentCache::kRespectHoles, n.length, done);
    });
    EXPECT_EQ(status, SUCCESS);
    EXPECT_EQ(next, n.expected) << n.offset << "/" << n.length;
  }
  EXPECT_EQ(harness_.OnOwner([&] { return harness_.cache()->GetCachedBytes(out); }), 200);
  EXPECT_EQ(harness_.Close(out), SUCCESS);
  auto [usage_status, usage] = harness_.Int64Query(
      [](ContentCacheImpl* c, auto done) { c->GetEntryUsage(42, done); });
  EXPECT_EQ(usage_status, SUCCESS);
  EXPECT_EQ(usage, 200);
}

// Reads asked for in one owner task travel to the I/O thread and back in groups while the other
// side sleeps; they are still answered on the owner thread, in the order they were asked.
TEST_F(ContentCacheTest, ReadsAskedTogetherAreAnsweredInOrderOnTheOwner) {
  ASSERT_EQ(Start(), SUCCESS);
  ASSERT_EQ(harness_.WriteEntry(5, 0, "abcdefgh"), SUCCESS);
  CacheStream* in = harness_.Open(5, false).second;
  ASSERT_NE(in, nullptr);
  struct Answer {
    std::string bytes;
    std::string thread;
  };
  absl::Mutex mu;
  std::vector<Answer> answers;
  harness_.OnOwner([&] {
    for (int64_t offset : {6, 0, 3, 1}) {
      harness_.cache()->Read(offset, 2, ContentCache::kRespectHoles, in,
                             [&](Status status, Buffer buffer) {
                               absl::MutexLock lock(&mu);
                               answers.push_back(Answer{
                                   status == SUCCESS ? std::string(buffer.AsStringView()) : "",
                                   GetCurrentThreadName()});
                             });
    }
    return 0;
  });
  ASSERT_TRUE(WaitUntil(&mu, [&] { return answers.size() == 4; }));
  std::vector<std::string> bytes;
  for (const Answer& answer : answers) {
    bytes.push_back(answer.bytes);
    EXPECT_EQ(answer.thread, "cache-owner");
  }
  EXPECT_EQ(bytes, (std::vector<std::string>{"gh", "ab", "de", "bc"}));
  EXPECT_EQ(harness_.Close(in), SUCCESS);
}

TEST_F(ContentCacheTest, ReadsAndWritesRecordSizedSpansWhileTracingIsOn) {
  auto recorder = std::make_shared<FakeInstrumentationProvider>();
  std::unique_ptr<Tracer> tracer = Tracer::Create(recorder);
  harness_.set_tracer(tracer.get());
  // The cache must be gone before the tracer, also when an assertion ends the test early.
  struct StopFirst {
    ContentCacheHarness* harness;
    ~StopFirst() { harness->Stop(); }
  } stop_first{&harness_};
  ASSERT_EQ(Start(), SUCCESS);
  CacheStream* out = harness_.OpenOutput(42);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(harness_.Write(out, 0, "untraced").first, SUCCESS);
  tracer->EnableTracing();
  ASSERT_EQ(harness_.Write(out, 8, std::string(10, 'x')).first, SUCCESS);
  EXPECT_EQ(harness_.Read(out, 4, 100).second, "aced" + std::string(10, 'x'));
  EXPECT_EQ(harness_.Close(out), SUCCESS);
  harness_.Stop();

  std::vector<std::pair<std::string, std::string>> spans;
  for (const TraceEvent& event : recorder->events) {
    if (event.type() != TraceEvent::BEGIN) continue;
    if (event.name() != "ReadData" && event.name() != "WriteData" &&
        event.name() != "WriteRange") {
      continue;
    }
    std::string size;
    for (const TraceEventArgument& arg : event.arg()) {
      if (arg.key() == "size") size = arg.value();
    }
    spans.emplace_back(event.name(), size);
  }
  // The read is cut to the 14 bytes present, and the span says so.
  EXPECT_THAT(spans, ::testing::ElementsAre(::testing::Pair("WriteData", "10"),
                                            ::testing::Pair("WriteRange", "10"),
                                            ::testing::Pair("ReadData", "14")));
}

TEST_F(ContentCacheTest, WriteResultsAndSizes) {
  ASSERT_EQ(Start(), SUCCESS);
  struct Step {
    int64_t offset;
    int64_t size;
    int64_t contiguous;
    int64_t overlap;
  };
  const Step steps[] = {{0, 100, 100, 0}, {200, 100, 100, 0}, {80, 50, 50, 20},
                        {100, 100, 200, 30}, {300, 10, 10, 0}, {0, 400, 400, 310}};
  CacheStream* out = harness_.OpenOutput(7);
  ASSERT_NE(out, nullptr);
  for (const Step& step : steps) {
    auto [status, results] = harness_.Write(out, step.offset, std::string(step.size, 'x'));
    ASSERT_EQ(status, SUCCESS);
    EXPECT_EQ(results.contiguous_length, step.contiguous) << step.offset;
    EXPECT_EQ(results.overlap_bytes, step.overlap) << step.offset;
  }
  int64_t size = 0;
  ASSERT_EQ(harness_.OnOwner([&] { return harness_.cache()->GetSize(out, &size); }), SUCCESS);
  EXPECT_EQ(size, 400);
  ASSERT_EQ(harness_.Write(out, 1000, "abc").first, SUCCESS);
  harness_.OnOwner([&] { return harness_.cache()->GetSize(out, &size); });
  EXPECT_EQ(size, 1003);
  ASSERT_EQ(harness_.Truncate(out, 50), SUCCESS);
  harness_.OnOwner([&] { return harness_.cache()->GetSize(out, &size); });
  EXPECT_EQ(size, 50);
  EXPECT_EQ(std::filesystem::file_size(PathOf(7)), 50u);
  EXPECT_EQ(harness_.Read(out, 40, 100).second, std::string(10, 'x'));
  EXPECT_EQ(harness_.OnOwner([&] { return harness_.cache()->GetCachedBytes(out); }), 50);
  EXPECT_EQ(harness_.OnOwner([&] { return harness_.cache()->total_bytes_to_write(); }), 0);
  EXPECT_EQ(harness_.Truncate(out, -1), plenko::ds::INVALID_ARGUMENT);
  EXPECT_EQ(harness_.Close(out), SUCCESS);
  auto [status, entry_size] =
      harness_.Int64Query([](ContentCacheImpl* c, auto done) { c->GetEntrySize(7, done); });
  EXPECT_EQ(status, SUCCESS);
  EXPECT_EQ(entry_size, 50);
}

TEST_F(ContentCacheTest, OpeningStreams) {
  ASSERT_EQ(Start(), SUCCESS);
  std::vector<absl::Duration> latencies;
  harness_.OnOwner([&] {
    harness_.cache()->SetOpenLatencyObserver([&](absl::Duration d) { latencies.push_back(d); });
    return 0;
  });
  // Missing content: the input open fails, HasEntry answers false without an error.
  EXPECT_EQ(harness_.Open(5, false).first, plenko::ds::UNAVAILABLE_RESOURCE);
  auto has = harness_.Await<Status, bool>(
      [this](ContentCache::BoolCallback done) { harness_.cache()->HasEntry(5, done); });
  EXPECT_EQ(has, std::make_tuple(SUCCESS, false));
  auto size = harness_.Int64Query([](ContentCacheImpl* c, auto done) { c->GetEntrySize(5, done); });
  EXPECT_EQ(size, std::make_pair(plenko::ds::UNAVAILABLE_RESOURCE, int64_t{0}));

  // The first output open makes the second-level folder; handles count from 1.
  EXPECT_FALSE(ExistsOnDisk(root() + "/d5/d5"));
  CacheStream* first = harness_.OpenOutput(5);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(ExistsOnDisk(PathOf(5)));
  CacheStream* second = harness_.Open(5, false).second;
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(static_cast<CacheStreamImpl*>(first)->handle, 1);
  EXPECT_EQ(static_cast<CacheStreamImpl*>(second)->handle, 2);
  EXPECT_EQ(latencies.size(), 4u);  // input, output (failed, retried after the folder), input
  EXPECT_TRUE(harness_.OnOwner([&] { return harness_.cache()->HasDirtyCount(5); }));
  EXPECT_EQ(harness_.Close(first), SUCCESS);
  EXPECT_EQ(harness_.Close(second), SUCCESS);
  EXPECT_FALSE(harness_.OnOwner([&] { return harness_.cache()->HasDirtyCount(5); }));
  CacheStream* third = harness_.OpenOutput(5);
  EXPECT_EQ(static_cast<CacheStreamImpl*>(third)->handle, 3);

  // Closing clears the caller's pointer before the answer.
  CacheStream* closing = third;
  harness_.Await<Status>([&](ContentCache::StatusCallback done) {
    harness_.cache()->Close(&closing, done);
    EXPECT_EQ(closing, nullptr);
  });

  // Without its primary folder an entry cannot be created.
  std::filesystem::remove_all(root() + "/d3");
  EXPECT_EQ(harness_.Open(3, true).first, plenko::ds::UNAVAILABLE_RESOURCE);
  EXPECT_FALSE(harness_.OnOwner([&] { return harness_.cache()->HasDirtyCount(3); }));
  // Ids that cannot name an entry are refused.
  EXPECT_EQ(harness_.Open(0, true).first, plenko::ds::INVALID_ARGUMENT);
  EXPECT_EQ(harness_.Open(-4, false).first, plenko::ds::INVALID_ARGUMENT);
  EXPECT_FALSE(ExistsOnDisk(root() + "/d0/d0/0"));
}

TEST_F(ContentCacheTest, FailIfModifiedStreamsGoStaleOnChange) {
  ASSERT_EQ(Start(), SUCCESS);
  ASSERT_EQ(harness_.WriteEntry(9, 0, "hello"), SUCCESS);
  CacheStream* watched = harness_.Open(9, false, ContentCache::kFailIfModified).second;
  CacheStream* plain = harness_.Open(9, false).second;
  ASSERT_NE(watched, nullptr);
  ASSERT_NE(plain, nullptr);
  std::vector<std::tuple<Status, int64_t, int64_t>> observed;
  harness_.OnOwner([&] {
    harness_.cache()->SetReadObserver(watched, [&](Status s, int64_t offset, int64_t length) {
      observed.emplace_back(s, offset, length);
    });
    return 0;
  });
  EXPECT_EQ(harness_.Read(watched, 0, 100).second, "hello");

  CacheStream* writer = harness_.OpenOutput(9);
  ASSERT_EQ(harness_.Write(writer, 5, " world").first, SUCCESS);
  // The stale read answers before Read returns, without file work.
  bool answered_inside = harness_.OnOwner([&] {
    bool inside = false;
    harness_.cache()->Read(0, 3, ContentCache::kRespectHoles, watched,
                           [&](Status s, Buffer) { inside = s == plenko::ds::PRECONDITION_FAILED; });
    return inside;
  });
  EXPECT_TRUE(answered_inside);
  int64_t size = 0;
  EXPECT_EQ(harness_.OnOwner([&] { return harness_.cache()->GetSize(watched, &size); }),
            plenko::ds::PRECONDITION_FAILED);
  EXPECT_EQ(harness_.OnOwner([&] { return harness_.cache()->GetSize(plain, &size); }), SUCCESS);
  EXPECT_EQ(size, 11);
  EXPECT_EQ(harness_.Read(plain, 0, 100).second, "hello world");
  EXPECT_THAT(observed, ::testing::ElementsAre(std::make_tuple(SUCCESS, 0, 100),
                                               std::make_tuple(plenko::ds::PRECONDITION_FAILED,
                                                               0, 3)));
  // A second observer on one stream is a failed check.
  harness_.OnOwner([&] {
    harness_.cache()->SetReadObserver(plain, [](Status, int64_t, int64_t) {});
    harness_.cache()->SetReadObserver(plain, [](Status, int64_t, int64_t) {});
    return 0;
  });
  EXPECT_EQ(harness_.metrics().failed_checks(), 1);
  for (CacheStream* s : {watched, plain, writer}) EXPECT_EQ(harness_.Close(s), SUCCESS);
}

TEST_F(ContentCacheTest, WriteStatusRefusesWritesAtOnce) {
  ASSERT_EQ(Start(), SUCCESS);
  CacheStream* out = harness_.OpenOutput(11);
  const bool refused_inside = harness_.OnOwner([&] {
    harness_.cache()->SetWriteStatus(plenko::ds::DISK_FULL);
    bool inside = false;
    ChunkedBuffer data;
    data.emplace_back();
    data.back().Append("abc", 3);
    harness_.cache()->Write(std::move(data), 0, out, [&](Status s, WriteResults r) {
      inside = s == plenko::ds::DISK_FULL && r.contiguous_length == 0;
    });
    return inside && harness_.cache()->total_bytes_to_write() == 0;
  });
  EXPECT_TRUE(refused_inside);
  EXPECT_EQ(harness_.Truncate(out, 10), SUCCESS);
  harness_.OnOwner([&] {
    harness_.cache()->SetWriteStatus(SUCCESS);
    return 0;
  });
  EXPECT_EQ(harness_.Write(out, 0, "abc").first, SUCCESS);
  EXPECT_EQ(harness_.Close(out), SUCCESS);
}

class FakeDiskSpace : public filesystem::FilesystemInterface {
 public:
  explicit FakeDiskSpace(int64_t available_kib) : available_kib_(available_kib) {}
  Status GetDiskSpace(const std::string&, int64_t* available) override {
    ++probes;
    *available = available_kib_ * 1024;
    return SUCCESS;
  }
  std::atomic<int> probes{0};

 private:
  int64_t available_kib_;
};

TEST_F(ContentCacheTest, FreeSpaceReserveCountsEvictableContent) {
  FakeDiskSpace disk(2000);
  options_.set_get_free_space_interval_msec(0);
  options_.set_min_free_space_for_writes_kbytes(1000);
  ASSERT_EQ(harness_.Start(options_, &disk), SUCCESS);
  auto has_space = [&](int64_t kib) {
    return harness_.Await<Status, bool>([&, kib](ContentCache::BoolCallback done) {
      harness_.cache()->HasEnoughSpace(kib * 1024, done);
    });
  };
  EXPECT_EQ(has_space(1100), std::make_tuple(SUCCESS, false));
  EXPECT_EQ(has_space(1000), std::make_tuple(SUCCESS, true));
  CacheStream* out = harness_.OpenOutput(3);
  EXPECT_EQ(harness_.Write(out, 0, std::string(1100 * 1024, 'z')).first,
            plenko::ds::DISK_FREE_SPACE_TOO_LOW);
  EXPECT_EQ(harness_.metrics().last_write_error(), plenko::ds::DISK_FREE_SPACE_TOO_LOW);
  EXPECT_EQ(harness_.OnOwner([&] { return harness_.cache()->GetCachedBytes(out); }), 0);
  // Evictable content counts as space that eviction can free.
  ASSERT_EQ(harness_.Write(out, 0, std::string(200 * 1024, 'z')).first, SUCCESS);
  EXPECT_EQ(harness_.Close(out), SUCCESS);
  EXPECT_EQ(has_space(1100), std::make_tuple(SUCCESS, true));
  EXPECT_GE(disk.probes.load(), 4);
}

TEST_F(ContentCacheTest, WaitForPendingWritesHoldsCallersAboveTheBacklogLimit) {
  ASSERT_EQ(Start(), SUCCESS);
  CacheStream* out = harness_.OpenOutput(4);
  absl::Notification gate;
  harness_.io().PostTask(OMBREL_FROM_HERE, [&] { gate.WaitForNotification(); });
  std::atomic<int> written{0};
  std::atomic<int> released{0};
  auto queue_write = [&](int64_t bytes) {
    harness_.OnOwner([&, bytes] {
      ChunkedBuffer data;
      data.emplace_back();
      data.back().Reserve(bytes);
      harness_.cache()->Write(std::move(data), 0, out, [&](Status, WriteResults) { ++written; });
      return 0;
    });
  };
  queue_write(67108863);
  harness_.OnOwner([&] {
    harness_.cache()->WaitForPendingWrites([&] { ++released; });
    return 0;
  });
  EXPECT_EQ(released.load(), 1);
  queue_write(1);
  harness_.OnOwner([&] {
    harness_.cache()->WaitForPendingWrites([&] { ++released; });
    return 0;
  });
  EXPECT_EQ(released.load(), 1);
  gate.Notify();
  EXPECT_TRUE(PollUntil([&] { return released.load() == 2 && written.load() == 2; }));
  EXPECT_EQ(harness_.Close(out), SUCCESS);
}

TEST_F(ContentCacheTest, OneThousandOpenStreamsWarnOnce) {
  ASSERT_EQ(Start(), SUCCESS);
  ASSERT_EQ(harness_.WriteEntry(8, 0, "x"), SUCCESS);
  std::vector<CacheStream*> streams;
  for (int i = 0; i < 999; ++i) streams.push_back(harness_.Open(8, false).second);
  LogCaptureForTest logs;
  streams.push_back(harness_.Open(8, false).second);
  EXPECT_FALSE(logs.Contains("over 1000 open streams"));
  streams.push_back(harness_.Open(8, false).second);
  EXPECT_EQ(logs.Count("Content cache has over 1000 open streams. Stream leak?"), 1);
  for (CacheStream* s : streams) ASSERT_EQ(harness_.Close(s), SUCCESS);
}

// Work that had not run when the cache shut down never answers; streams' files are closed.
TEST_F(ContentCacheTest, ShutdownDropsPendingWork) {
  ASSERT_EQ(Start(), SUCCESS);
  CacheStream* out = harness_.OpenOutput(6);
  ASSERT_NE(out, nullptr);
  auto* impl = static_cast<CacheStreamImpl*>(out);
  absl::Notification gate;
  harness_.io().PostTask(OMBREL_FROM_HERE, [&] { gate.WaitForNotification(); });
  std::atomic<int> answers{0};
  harness_.OnOwner([&] {
    harness_.cache()->HasEnoughSpace(1, [&](Status, bool) { ++answers; });
    harness_.cache()->GetEntrySize(77, [&](Status, int64_t) { ++answers; });
    return 0;
  });
  absl::Notification shut_down;
  harness_.owner().PostTask(OMBREL_FROM_HERE, [&] {
    harness_.cache()->Shutdown();
    shut_down.Notify();
  });
  gate.Notify();
  ASSERT_TRUE(shut_down.WaitForNotificationWithTimeout(absl::Seconds(30)));
  harness_.OnOwner([&] {
    harness_.cache()->Close(&out, [&](Status) { ++answers; });
    return 0;
  });
  // Two round trips through both threads: anything still queued has run by now.
  for (int i = 0; i < 2; ++i) {
    absl::Notification io_done;
    harness_.io().PostTask(OMBREL_FROM_HERE, [&] { io_done.Notify(); });
    io_done.WaitForNotification();
    harness_.OnOwner([] { return 0; });
  }
  EXPECT_EQ(answers.load(), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_FALSE(harness_.OnOwner([&] { return impl->file->is_open(); }));
}

// --- Death ---------------------------------------------------------------------------------------

TEST(ContentCacheDeathTest, DecrementBelowZeroEndsTheProcess) {
  ContentCacheImpl cache(nullptr);
  EXPECT_DEATH(cache.DecrementDirtyCount(5), "dirty_count");
  EXPECT_DEATH(cache.DecrementDirtyCount(0), "id > 0");
}

}  // namespace
}  // namespace ombrel
