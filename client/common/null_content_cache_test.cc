#include "client/common/null_content_cache.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "client/proto/options.pb.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

using plenko::ds::Status;

// The answer of one asynchronous call, recorded only when it came before the call returned.
template <typename T>
struct NullCacheAnswer {
  std::optional<Status> status;
  T value{};
};

class NullContentCacheTest : public ::testing::Test {
 protected:
  template <typename T>
  std::function<void(Status, T)> Record(NullCacheAnswer<T>* answer) {
    return [answer](Status status, T value) {
      answer->status = status;
      answer->value = std::move(value);
    };
  }

  std::shared_ptr<ContentCache> cache_ = CreateNullContentCache();
};

TEST_F(NullContentCacheTest, RefusesToStoreOrReadContentInsideTheCall) {
  NullCacheAnswer<CacheStream*> output;
  cache_->OpenOutputStream(7, Record(&output));
  EXPECT_EQ(output.status, plenko::ds::UNSUPPORTED);
  EXPECT_EQ(output.value, nullptr);

  // Reading answers as for an entry without content; writing is not supported at all.
  NullCacheAnswer<CacheStream*> input;
  cache_->OpenInputStream(7, ContentCache::kFailIfModified, Record(&input));
  EXPECT_EQ(input.status, plenko::ds::UNAVAILABLE_RESOURCE);
  EXPECT_EQ(input.value, nullptr);

  NullCacheAnswer<Buffer> read;
  cache_->Read(0, 10, ContentCache::kIgnoreHoles, nullptr, Record(&read));
  EXPECT_EQ(read.status, plenko::ds::UNSUPPORTED);
  EXPECT_TRUE(read.value.empty());

  NullCacheAnswer<WriteResults> write;
  ChunkedBuffer data;
  data.emplace_back();
  data.back().Append("abc", 3);
  cache_->Write(std::move(data), 0, nullptr, Record(&write));
  EXPECT_EQ(write.status, plenko::ds::UNSUPPORTED);
  EXPECT_EQ(write.value.contiguous_length, 0);
  EXPECT_EQ(write.value.overlap_bytes, 0);

  std::optional<Status> truncated;
  cache_->Truncate(5, nullptr, [&](Status status) { truncated = status; });
  EXPECT_EQ(truncated, plenko::ds::UNSUPPORTED);

  // Close leaves the caller's pointer alone: there is nothing it could have been given.
  CacheStream* stream = reinterpret_cast<CacheStream*>(&truncated);
  std::optional<Status> closed;
  cache_->Close(&stream, [&](Status status) { closed = status; });
  EXPECT_EQ(closed, plenko::ds::UNSUPPORTED);
  EXPECT_EQ(stream, reinterpret_cast<CacheStream*>(&truncated));

  int64_t size = 42;
  EXPECT_EQ(cache_->GetSize(nullptr, &size), plenko::ds::UNSUPPORTED);
  EXPECT_EQ(size, 42);
}

TEST_F(NullContentCacheTest, AnswersQueriesAsAnEmptyCache) {
  struct Int64Case {
    const char* name;
    std::function<void(ContentCache::Int64Callback)> call;
    Status status;
    int64_t value;
  };
  const Int64Case cases[] = {
      {"GetEntrySize", [&](auto cb) { cache_->GetEntrySize(3, cb); }, plenko::ds::UNSUPPORTED, 0},
      {"GetAvailableLength",
       [&](auto cb) { cache_->GetAvailableLength(3, 0, ContentCache::kIgnoreHoles, cb); },
       plenko::ds::UNSUPPORTED, 0},
      {"GetNextAvailableRange",
       [&](auto cb) { cache_->GetNextAvailableRange(3, 5, ContentCache::kIgnoreHoles, 1, cb); },
       plenko::ds::UNSUPPORTED, -1},
      // 1, not 0, so that the local store's counter never hands out 0.
      {"GetMaxId", [&](auto cb) { cache_->GetMaxId(cb); }, plenko::ds::SUCCESS, 1},
      {"GetEntryUsage", [&](auto cb) { cache_->GetEntryUsage(3, cb); }, plenko::ds::UNSUPPORTED, 0},
  };
  for (const Int64Case& c : cases) {
    NullCacheAnswer<int64_t> answer;
    answer.value = 12345;
    c.call(Record(&answer));
    EXPECT_EQ(answer.status, c.status) << c.name;
    EXPECT_EQ(answer.value, c.value) << c.name;
  }

  NullCacheAnswer<bool> has_entry;
  has_entry.value = true;
  cache_->HasEntry(3, Record(&has_entry));
  EXPECT_EQ(has_entry.status, plenko::ds::SUCCESS);
  EXPECT_FALSE(has_entry.value);

  NullCacheAnswer<bool> enough_space;
  cache_->HasEnoughSpace(int64_t{1} << 50, Record(&enough_space));
  EXPECT_EQ(enough_space.status, plenko::ds::SUCCESS);
  EXPECT_TRUE(enough_space.value);

  int64_t usage = 99;
  EXPECT_EQ(cache_->GetUsageBytes(&usage), plenko::ds::SUCCESS);
  EXPECT_EQ(usage, 0);
  int64_t evictable = 99;
  EXPECT_EQ(cache_->GetEvictableUsageBytes(&evictable), plenko::ds::TEMPORARILY_UNAVAILABLE);
  EXPECT_EQ(evictable, 99);
  EXPECT_EQ(cache_->GetCapacityBytes(), -1);
  EXPECT_EQ(cache_->GetCachedBytes(nullptr), 0);
  EXPECT_EQ(cache_->GetEntryState(3), ContentCache::kEntryPresent);
  EXPECT_EQ(cache_->GetContentFullyUploadedSubscriber(), nullptr);
  EXPECT_FALSE(cache_->IsResetInProgress());
}

TEST_F(NullContentCacheTest, BookkeepingSucceedsButKeepsNoDirtyCountsOrLocks) {
  EXPECT_FALSE(cache_->SupportsDirtyCounts());
  EXPECT_EQ(cache_->IncrementDirtyCount(4), plenko::ds::SUCCESS);
  EXPECT_FALSE(cache_->HasDirtyCount(4));
  EXPECT_TRUE(cache_->CanEvict(4));
  EXPECT_EQ(cache_->LockEntry(4), plenko::ds::SUCCESS);
  EXPECT_FALSE(cache_->IsEntryLocked(4));
  EXPECT_TRUE(cache_->CanEvict(4));
  cache_->SetEntryContentId(4, 77);
  cache_->SetWriteStatus(plenko::ds::DISK_FULL);
  cache_->SetCapacityBytes(1000);
  EXPECT_EQ(cache_->GetCapacityBytes(), -1);
  cache_->UnlockEntry(4);
  cache_->DecrementDirtyCount(4);
  cache_->MarkStreamsStale(4);
  cache_->EnableEviction();
  cache_->Shutdown();
}

TEST_F(NullContentCacheTest, NoCallerIsLeftWaiting) {
  std::optional<Status> initialized;
  cache_->Initialize(options::ContentCacheOptions(), nullptr, nullptr, nullptr, nullptr, nullptr,
                     [&](Status status) { initialized = status; });
  EXPECT_EQ(initialized, plenko::ds::SUCCESS);

  bool scanned = false;
  cache_->SetDidInitialDiskScanCallback([&] { scanned = true; });
  EXPECT_TRUE(scanned);

  bool writes_done = false;
  cache_->WaitForPendingWrites([&] { writes_done = true; });
  EXPECT_TRUE(writes_done);

  int deleted = 0;
  absl::flat_hash_map<int64_t, std::function<void()>> callbacks;
  callbacks[1] = [&] { ++deleted; };
  callbacks[2] = [&] { ++deleted; };
  cache_->ScheduleDeleteWithCallbacks({1, 2, 3}, std::move(callbacks));
  EXPECT_EQ(deleted, 2);

  std::optional<Status> reset;
  CacheResetOptions reset_options;
  reset_options.set_cache(CONTENT);
  reset_options.set_eviction_type(EVICTABLE_FILES);
  cache_->ResetContentCache(reset_options, [&](Status status) { reset = status; });
  EXPECT_EQ(reset, plenko::ds::SUCCESS);

  // Setters that the disk cache would call later are dropped, never called.
  cache_->SetDbFullCallback([] { FAIL() << "no database"; });
  cache_->SetDbCorruptCallback([] { FAIL() << "no database"; });
  cache_->SetOpenLatencyObserver([](absl::Duration) { FAIL() << "no opens"; });
}

}  // namespace
}  // namespace ombrel
