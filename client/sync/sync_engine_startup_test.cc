// Start-up, timers, the pin handler and the cache reset, driven through the engine.

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "client/base/log_capture_for_test.h"
#include "client/common/storeless_content_cache.h"
#include "client/common/structured_logger.h"
#include "client/sync/sync_engine_check_codes.h"
#include "client/sync/sync_engine_fixture_for_test.h"
#include "client/sync/text_proto_for_test.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::Status;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A content cache that keeps only what the engine's start-up and pin handling change: whether
// eviction is on and which entries are locked. Storage operations are refused.
class LockRecordingContentCache : public StorelessContentCache {
 public:
  void EnableEviction() override { eviction_enabled = true; }
  Status LockEntry(int64_t id) override {
    locked.insert(id);
    return lock_status;
  }
  void UnlockEntry(int64_t id) override { locked.erase(id); }
  bool IsEntryLocked(int64_t id) override { return locked.contains(id); }

  void Initialize(const options::ContentCacheOptions&, TaskExecutor*, TaskExecutor*,
                  ExecutionContextPool*, MetricsDelegate*, StructuredLogger*,
                  StatusCallback callback) override {
    callback(plenko::ds::SUCCESS);
  }
  void OpenOutputStream(int64_t, StreamCallback callback) override {
    callback(plenko::ds::UNSUPPORTED, nullptr);
  }
  void OpenInputStream(int64_t, ReadMode, StreamCallback callback) override {
    callback(plenko::ds::UNSUPPORTED, nullptr);
  }
  void Close(CacheStream**, StatusCallback callback) override { callback(plenko::ds::SUCCESS); }
  void Read(int64_t, int64_t, CacheHolesMode, CacheStream*, BufferCallback callback) override {
    callback(plenko::ds::UNSUPPORTED, Buffer());
  }
  void SetReadObserver(CacheStream*, ReadObserver) override {}
  Status GetSize(CacheStream*, int64_t*) override { return plenko::ds::UNSUPPORTED; }
  void GetEntrySize(int64_t, Int64Callback callback) override {
    callback(plenko::ds::UNAVAILABLE_RESOURCE, 0);
  }
  void HasEntry(int64_t, BoolCallback callback) override { callback(plenko::ds::SUCCESS, false); }
  void Write(ChunkedBuffer, int64_t, CacheStream*, WriteCallback callback) override {
    callback(plenko::ds::UNSUPPORTED, WriteResults());
  }
  void GetAvailableLength(int64_t, int64_t, CacheHolesMode, Int64Callback callback) override {
    callback(plenko::ds::SUCCESS, 0);
  }
  void GetNextAvailableRange(int64_t, int64_t, CacheHolesMode, int64_t,
                             Int64Callback callback) override {
    callback(plenko::ds::SUCCESS, -1);
  }
  bool HasDirtyCount(int64_t) override { return false; }
  bool SupportsDirtyCounts() override { return false; }
  Status GetUsageBytes(int64_t* bytes) override {
    *bytes = 0;
    return plenko::ds::SUCCESS;
  }
  void GetEntryUsage(int64_t, Int64Callback callback) override {
    callback(plenko::ds::UNAVAILABLE_RESOURCE, 0);
  }
  void SetEntryContentId(int64_t, int64_t) override {}
  ContentFullyUploadedSubscriber* GetContentFullyUploadedSubscriber() override { return nullptr; }

  bool eviction_enabled = false;
  absl::flat_hash_set<int64_t> locked;
  Status lock_status = plenko::ds::SUCCESS;
};

class SyncEngineStartupTest : public SyncEngineTest {
 protected:
  void SetUp() override {
    content_cache_ = &content_;
    thumbnail_cache_ = &thumbnails_;
    SyncEngineTest::SetUp();
  }

  // Starts the engine with `options`; the answers collect in `answers_`.
  void Start(const options::InitializeOptions& options) {
    options_ = options;
    engine_->Initialize(options, [this](Status status) { answers_.push_back(status); });
    executor_.RunUntilIdle();
  }

  // Starts the engine and lets the init task succeed.
  void StartAndInit(const options::InitializeOptions& options = {}) {
    Start(options);
    Complete("InitTask", plenko::ds::SUCCESS);
  }

  // Completes running tasks with SUCCESS until none runs.
  void Settle() {
    for (bool ran = true; ran;) {
      ran = false;
      for (CreatedTask& task : factory_.created()) {
        if (!task.state->running) continue;
        task.state->Complete(plenko::ds::SUCCESS);
        executor_.RunUntilIdle();
        ran = true;
        break;
      }
    }
  }

  // A fresh engine and fresh records, for tables of cases.
  void Restart() {
    TearDown();
    factory_.created().clear();
    answers_.clear();
    content_.eviction_enabled = false;
    thumbnails_.eviction_enabled = false;
    SetUp();
  }

  std::shared_ptr<LogCapture> log_ = LogCapture::Install();
  LockRecordingContentCache content_;
  LockRecordingContentCache thumbnails_;
  std::vector<Status> answers_;
};

// --- Start-up chain ----------------------------------------------------------------------------

TEST_F(SyncEngineStartupTest, StartUpRunsInitPostInitFetchThenMergeAndPushes) {
  Start({});
  ASSERT_EQ(Count("InitTask"), 1u);
  EXPECT_TRUE(Last("InitTask").state->running);
  EXPECT_THAT(answers_, IsEmpty());
  EXPECT_FALSE(thumbnails_.eviction_enabled);

  Complete("InitTask", plenko::ds::SUCCESS);
  EXPECT_THAT(answers_, ElementsAre(plenko::ds::SUCCESS));
  EXPECT_TRUE(thumbnails_.eviction_enabled);
  EXPECT_FALSE(content_.eviction_enabled) << "the post-init task enables the content cache";
  ASSERT_EQ(Count("PostInitTask"), 1u);
  EXPECT_TRUE(Last("PostInitTask").state->running);
  // The push timer's immediate run has started a push; the merge of its results waits for the
  // post-init task.
  ASSERT_EQ(Count("PushTask"), 1u);
  Complete("PushTask", plenko::ds::SUCCESS);
  ASSERT_EQ(Count("MergeTask"), 1u);
  EXPECT_EQ(Count("startup-FetchTask"), 0u);

  // The post-init task's status is not examined.
  Complete("PostInitTask", plenko::ds::GENERIC_ERROR);
  ASSERT_EQ(Count("startup-FetchTask"), 1u);
  const CreatedTask& fetch = Last("startup-FetchTask");
  EXPECT_TRUE(fetch.startup);
  EXPECT_THAT(fetch.item_ids, IsEmpty());
  EXPECT_EQ(fetch.poll_options.ByteSizeLong(), 0u);
  Complete("MergeTask", plenko::ds::SUCCESS);

  // A failed start-up fetch is logged and still followed by a merge and the pushes.
  Complete("startup-FetchTask", plenko::ds::GENERIC_ERROR);
  EXPECT_EQ(log_->Count("Fetch task failed"), 1);
  ASSERT_EQ(Count("MergeTask"), 2u);
  EXPECT_EQ(Last("MergeTask").client, &client_);
  EXPECT_TRUE(Last("MergeTask").merge_input->item_changes.empty());
  EXPECT_EQ(Count("PushTask"), 2u);
  EXPECT_THAT(answers_, ElementsAre(plenko::ds::SUCCESS));
}

TEST_F(SyncEngineStartupTest, InitTaskIsTriedThreeTimesForPassingFailures) {
  struct Case {
    const char* name;
    std::vector<Status> results;
    Status answer;
  };
  const std::vector<Case> cases = {
      {"third attempt succeeds",
       {plenko::ds::TEMPORARILY_UNAVAILABLE, plenko::ds::TEMPORARILY_UNAVAILABLE,
        plenko::ds::SUCCESS},
       plenko::ds::SUCCESS},
      {"every attempt fails",
       {plenko::ds::TEMPORARILY_UNAVAILABLE, plenko::ds::TEMPORARILY_UNAVAILABLE,
        plenko::ds::TEMPORARILY_UNAVAILABLE},
       plenko::ds::TEMPORARILY_UNAVAILABLE},
      {"lasting failure is not retried", {plenko::ds::GENERIC_ERROR}, plenko::ds::GENERIC_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    Start({});
    for (size_t i = 0; i < c.results.size(); ++i) {
      ASSERT_EQ(Count("InitTask"), i + 1);
      Complete("InitTask", c.results[i]);
      executor_.AdvanceTime(absl::Minutes(1));
    }
    EXPECT_EQ(Count("InitTask"), c.results.size());
    EXPECT_THAT(answers_, ElementsAre(c.answer));
    const bool started = c.answer == plenko::ds::SUCCESS;
    EXPECT_EQ(Count("PostInitTask"), started ? 1u : 0u);
    // Timers run only after a successful start.
    executor_.AdvanceTime(absl::Seconds(1300));
    EXPECT_EQ(Count("PushTask") > 0, started);
    EXPECT_EQ(thumbnails_.eviction_enabled, started);
  }
}

TEST_F(SyncEngineStartupTest, StartUpOutcomeIsWrittenToTheStructuredLog) {
  const std::string path = dir_.Join("structured_log");
  {
    StructuredLoggerOptions logger_options;
    logger_options.flush_delay = absl::Hours(1);
    StructuredLogger logger(nullptr, 3, path, logger_options, StructuredLogEntry());
    structured_logger_ = &logger;
    Restart();
    StartAndInit();
    // The engine lets go of the logger before the logger writes what it holds.
    structured_logger_ = nullptr;
    Restart();
  }
  std::ifstream file(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<StructuredLogEntry> entries;
  for (size_t offset = 0; offset + 4 <= bytes.size();) {
    uint32_t length = 0;
    for (int i = 3; i >= 0; --i) length = (length << 8) | static_cast<uint8_t>(bytes[offset + i]);
    ASSERT_LE(offset + 4 + length, bytes.size());
    StructuredLogEntry entry;
    ASSERT_TRUE(entry.ParseFromArray(bytes.data() + offset + 4, static_cast<int>(length)));
    if (entry.type() == StructuredLogEntry::SYNC_ENGINE_INIT) entries.push_back(entry);
    offset += 4 + length;
  }
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].status(), plenko::ds::SUCCESS);
}

TEST_F(SyncEngineStartupTest, EngineDestroyedByTheCallerStartsNothingMore) {
  engine_->Initialize({}, [this](Status status) {
    answers_.push_back(status);
    engine_.reset();
  });
  executor_.RunUntilIdle();
  Complete("InitTask", plenko::ds::SUCCESS);
  EXPECT_THAT(answers_, ElementsAre(plenko::ds::SUCCESS));
  EXPECT_EQ(log_->Count("Sync engine destroyed after completion callback."), 1);
  EXPECT_EQ(Count("PostInitTask"), 0u);
  EXPECT_FALSE(thumbnails_.eviction_enabled);
  executor_.AdvanceTime(absl::Hours(1));
  EXPECT_EQ(Count("PushTask"), 0u);
}

TEST_F(SyncEngineStartupTest, OptionsSetTheDownloadLimitsAndTheCancelMultiplier) {
  options::InitializeOptions options;
  options.set_max_concurrent_downloads(1);
  options.set_max_thumbnail_concurrent_downloads(1);
  options.set_fetch_content_bytes_before_cancel_multiplier(2.5);
  StartAndInit(options);
  EXPECT_FLOAT_EQ(engine_->task_context()->fetch_content_heuristics->cancel_multiplier(), 2.5);

  ItemDownloadManager* items = engine_->item_download_manager();
  for (int64_t stable_id : {1, 2}) {
    plenko::ds::Item item;
    item.set_stable_id(stable_id);
    items->ScheduleDownload(item);
  }
  EXPECT_EQ(items->running_count(), 1u);
  EXPECT_EQ(items->waiting_count(), 1u);

  // One thumbnail at a time, and a thumbnail whose turn comes after 600 seconds of waiting is
  // dropped.
  DownloadManager* thumbnails = engine_->thumbnail_download_manager();
  thumbnails->Enqueue(11);
  thumbnails->Enqueue(12);
  EXPECT_EQ(thumbnails->running_count(), 1u);
  EXPECT_EQ(thumbnails->waiting_count(), 1u);
  executor_.AdvanceTime(absl::Seconds(601));
  thumbnails->Enqueue(13);
  EXPECT_EQ(thumbnails->waiting_count(), 2u);
  Complete("FetchThumbnailTask", plenko::ds::SUCCESS);
  executor_.RunUntilIdle();
  EXPECT_FALSE(thumbnails->Contains(12));
  EXPECT_TRUE(thumbnails->Contains(13));
  EXPECT_EQ(thumbnails->running_count(), 1u);
  EXPECT_EQ(thumbnails->waiting_count(), 0u);
}

// --- Timers ------------------------------------------------------------------------------------

TEST_F(SyncEngineStartupTest, PushTimerRunsAtOnceThenEveryInterval) {
  struct Case {
    const char* name;
    int64_t interval_msec;  // 0: option absent
    int64_t expected_msec;
  };
  for (const Case& c : {Case{"absent", 0, 30000}, Case{"set", 5000, 5000}}) {
    SCOPED_TRACE(c.name);
    Restart();
    options::InitializeOptions options;
    if (c.interval_msec > 0) options.set_schedule_push_task_interval_msec(c.interval_msec);
    StartAndInit(options);
    EXPECT_EQ(log_->Count(absl::StrCat("Starting repeating push task timer with interval ",
                                       c.expected_msec, "ms")),
              1);
    ASSERT_EQ(Count("PushTask"), 1u);
    Settle();
    const size_t pushes = Count("PushTask");
    executor_.AdvanceTime(absl::Milliseconds(c.expected_msec - 1));
    EXPECT_EQ(Count("PushTask"), pushes);
    executor_.AdvanceTime(absl::Milliseconds(1));
    EXPECT_EQ(Count("PushTask"), pushes + 1);
  }
}

TEST_F(SyncEngineStartupTest, ActivityStateIsLoggedAtOnceAndEvery1200Seconds) {
  StartAndInit();
  const std::string line = "Sync engine activity state:\n";
  EXPECT_EQ(log_->Count(line), 1);
  executor_.AdvanceTime(absl::Seconds(1199));
  EXPECT_EQ(log_->Count(line), 1);
  executor_.AdvanceTime(absl::Seconds(1));
  EXPECT_EQ(log_->Count(line), 2);
}

// --- Pin changes -------------------------------------------------------------------------------

class SyncEnginePinTest : public SyncEngineStartupTest {
 protected:
  // Writes `item` through the engine's local store, as an operation would; the store posts the
  // pin handler's call and the write's answer (into `write_status_`) to the executor.
  void StartWrite(plenko::ds::Item item) {
    SetStringLocalOnlyProperty("local-title", item.title(), &item);
    LocalStore::PersistOptions options;
    options.result_of_local_operation = true;
    write_status_ = plenko::ds::UNKNOWN_STATUS;
    engine_->task_context()->local_store->PersistItem(
        item, options, testing_support::kTestLocation,
        [this](Status s, std::unique_ptr<plenko::ds::Item>) { write_status_ = s; });
  }
  // The same, and runs the handler.
  void Write(const plenko::ds::Item& item) {
    StartWrite(item);
    executor_.RunUntilIdle();
    ASSERT_EQ(write_status_, plenko::ds::SUCCESS);
  }

  static plenko::ds::Item File(int64_t stable_id, int64_t entry_id) {
    plenko::ds::Item item =
        testing_support::MakeItem(absl::StrCat("id", stable_id), stable_id, "file");
    EXPECT_EQ(SetContentCacheId(entry_id, &item), plenko::ds::SUCCESS);
    return item;
  }
  static plenko::ds::Item Pinned(plenko::ds::Item item, bool pinned) {
    SetBoolLocalOnlyProperty("pinned", pinned, &item);
    return item;
  }

  Status write_status_ = plenko::ds::UNKNOWN_STATUS;

  // The pinned-state notifications the client received, as "stable_id:pinned".
  std::vector<std::string> PinNotifications() {
    std::vector<std::string> seen;
    for (const auto& response : client_.item_changes) {
      for (const plenko::ds::ItemChange& change : response->item_change()) {
        if (change.local_property_change_size() == 0) continue;
        EXPECT_TRUE(change.result_of_local_operation());
        EXPECT_EQ(change.local_property_change(0).key(), "pinned");
        seen.push_back(absl::StrCat(change.item().stable_id(), ":",
                                    change.local_property_change(0).bool_value()));
      }
    }
    return seen;
  }
};

TEST_F(SyncEnginePinTest, PinningLocksAndDownloadsTheFileAndUnpinningUndoesBoth) {
  StartAndInit();
  Settle();
  Put(File(21, 501));
  Write(Pinned(File(21, 501), true));
  EXPECT_THAT(PinNotifications(), ElementsAre("21:1"));
  EXPECT_TRUE(content_.IsEntryLocked(501));
  EXPECT_TRUE(engine_->item_download_manager()->Contains(21));
  CreatedTask& open = Last("OpenTask");
  EXPECT_EQ(open.stable_id, 21);
  EXPECT_EQ(open.open_mode, OPEN_FOR_PREFETCH);
  Complete("OpenTask", Opened(MakeContext(21, 10, OPEN_FOR_PREFETCH)));
  std::shared_ptr<FakeTaskState> prefetch = Last("FetchContentTask").state;
  // A read of the same file and a prefetch of another are not the unpinned item's prefetch.
  engine_->Precache(MakeContext(21, 10, OPEN_FOR_READ), 0, 5, [](Status) {});
  executor_.RunUntilIdle();
  std::shared_ptr<FakeTaskState> read = Last("FetchContentTask").state;
  engine_->DownloadFullContent(OPEN_FOR_PREFETCH, DOWNLOAD_FOR_OFFLINE, 22, 99,
                               LocalContentEntry(), [](Status) {});
  executor_.RunUntilIdle();
  Complete("OpenTask", Opened(MakeContext(22, 10, OPEN_FOR_PREFETCH)));
  std::shared_ptr<FakeTaskState> other = Last("FetchContentTask").state;
  ASSERT_NE(read, prefetch);
  ASSERT_NE(other, read);

  Write(Pinned(File(21, 501), false));
  EXPECT_THAT(PinNotifications(), ElementsAre("21:1", "21:0"));
  EXPECT_FALSE(content_.IsEntryLocked(501));
  // The running download is stopped through its fetch flows and stays held until it reports.
  EXPECT_TRUE(engine_->item_download_manager()->Contains(21));
  EXPECT_EQ(prefetch->cancel_fetch_flows_count, 1);
  EXPECT_EQ(read->cancel_fetch_flows_count, 0);
  EXPECT_EQ(other->cancel_fetch_flows_count, 0);
}

TEST_F(SyncEnginePinTest, FoldersAndHostedDocumentsOnlyNotify) {
  options::InitializeOptions options;
  options.set_pin_editor_files(true);
  options.set_allow_subscription_task(true);
  StartAndInit(options);
  Settle();
  const size_t opens = Count("OpenTask");
  plenko::ds::Item folder = testing_support::MakeItem("folder", 31, "folder", {}, kFolderMimeType);
  plenko::ds::Item document =
      testing_support::MakeItem("doc", 32, "doc", {}, "application/vnd.zarnok-apps.document");
  EXPECT_EQ(SetContentCacheId(601, &folder), plenko::ds::SUCCESS);
  EXPECT_EQ(SetContentCacheId(602, &document), plenko::ds::SUCCESS);
  Put(folder);
  Put(document);
  Write(Pinned(folder, true));
  Write(Pinned(document, true));
  EXPECT_THAT(PinNotifications(), ElementsAre("31:1", "32:1"));
  EXPECT_THAT(content_.locked, IsEmpty());
  EXPECT_EQ(Count("OpenTask"), opens);
  EXPECT_FALSE(engine_->item_download_manager()->Contains(31));
  EXPECT_EQ(Count("SubscriptionTask"), 0u);
}

TEST_F(SyncEnginePinTest, FailedLockIsReportedAndUndone) {
  StartAndInit();
  content_.lock_status = plenko::ds::DISK_FULL;
  Put(File(22, 502));
  Write(Pinned(File(22, 502), true));
  EXPECT_THAT(metrics_.pin_failures, ElementsAre(plenko::ds::DISK_FULL));
}

TEST_F(SyncEnginePinTest, PinnedItemsAreKeptSubscribedOrASubscriptionTaskRuns) {
  plenko::ds::Item shared = File(23, 503);
  shared.set_team_plenko_id("tp");
  shared.set_team_plenko_stable_id(9);
  Put(shared);
  StartAndInit();
  Write(Pinned(shared, true));
  ASSERT_EQ(engine_->updates.size(), 1u);
  EXPECT_EQ(engine_->updates[0].ShortDebugString(), "id: \"id23\" subscribed: true");
  EXPECT_EQ(Count("SubscriptionTask"), 0u);

  options::InitializeOptions options;
  options.set_allow_subscription_task(true);
  SetOptions(options);
  Write(Pinned(shared, false));
  EXPECT_EQ(Count("SubscriptionTask"), 1u);
  EXPECT_EQ(engine_->updates.size(), 1u);
}

TEST_F(SyncEnginePinTest, PinChangeReachingADestroyedEngineIsDropped) {
  StartAndInit();
  Put(File(24, 504));
  StartWrite(Pinned(File(24, 504), true));
  // The handler's call waits on the executor while the engine goes.
  engine_.reset();
  executor_.RunUntilIdle();
  EXPECT_THAT(PinNotifications(), IsEmpty());
  EXPECT_THAT(content_.locked, IsEmpty());
}

// --- Cache reset -------------------------------------------------------------------------------

TEST_F(SyncEngineStartupTest, InvalidCacheResetsAreRefusedAndChangeNothing) {
  struct Case {
    const char* name;
    std::string options;  // text form of CacheResetOptions
  };
  const std::vector<Case> cases = {
      {"cache unset", ""},
      {"cache unspecified", "cache: CACHE_UNSPECIFIED"},
      {"metadata with items to evict", "cache: METADATA items_to_evict { id: \"a\" }"},
      {"metadata with eviction type", "cache: METADATA eviction_type: PINNED"},
      {"prefetched ids with items to preserve",
       "cache: PREFETCHED_IDS items_to_preserve { key: 3 value { id: \"a\" } }"},
      {"content with both item lists",
       "cache: CONTENT items_to_evict { id: \"a\" } items_to_preserve { key: 3 value { id: \"b\" } }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CacheResetOptions options =
        testing_support::ParseTextProto<CacheResetOptions>(c.options);
    std::vector<Status> answers;
    const int before = log_->Count("Invalid cache reset options. Reset will not be performed.");
    engine_->ResetCache(options, [&answers](Status s) { answers.push_back(s); });
    EXPECT_THAT(answers, ElementsAre(plenko::ds::INVALID_ARGUMENT));
    EXPECT_EQ(log_->Count("Invalid cache reset options. Reset will not be performed."),
              before + 1);
  }
  executor_.RunUntilIdle();
  EXPECT_THAT(factory_.created(), IsEmpty());
}

TEST_F(SyncEngineStartupTest, ValidCacheResetRunsAResetMergeWithItsOptions) {
  struct Case {
    const char* name;
    std::string options;
    bool metadata_reset;
  };
  const std::vector<Case> cases = {
      {"metadata", "cache: METADATA", true},
      {"prefetched ids", "cache: PREFETCHED_IDS", false},
      {"content, eviction type and items to preserve",
       "cache: CONTENT eviction_type: PINNED items_to_preserve { key: 3 value { id: \"b\" } }",
       false},
      {"content with items to evict", "cache: CONTENT items_to_evict { id: \"a\" }", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CacheResetOptions options =
        testing_support::ParseTextProto<CacheResetOptions>(c.options);
    std::vector<Status> answers;
    engine_->ResetCache(options, [&answers](Status s) { answers.push_back(s); });
    executor_.RunUntilIdle();
    CreatedTask& merge = Last("ResetCache-MergeTask");
    EXPECT_EQ(merge.push_type, "PushTask");
    EXPECT_EQ(merge.client, &client_);
    EXPECT_EQ(merge.fetch_items_delegate, engine_.get());
    EXPECT_EQ(merge.merge_input->metadata_reset, c.metadata_reset);
    EXPECT_EQ(merge.merge_input->largest_my_plenko_change_id, -1);
    EXPECT_EQ(merge.merge_input->cache_reset_options.ShortDebugString(),
              options.ShortDebugString());
    EXPECT_THAT(answers, IsEmpty());
    Complete("ResetCache-MergeTask", plenko::ds::PARTIAL_RESULTS);
    EXPECT_THAT(answers, ElementsAre(plenko::ds::PARTIAL_RESULTS));
  }
}

TEST_F(SyncEngineStartupTest, CacheResetGoesAheadOfQueuedWork) {
  Start({});
  // Queued behind the running init task.
  engine_->RunPushTaskSoon();
  executor_.RunUntilIdle();
  ASSERT_EQ(Count("PushTask"), 1u);
  CacheResetOptions options;
  options.set_cache(METADATA);
  engine_->ResetCache(options, [](Status) {});
  executor_.RunUntilIdle();
  Complete("InitTask", plenko::ds::SUCCESS);
  EXPECT_TRUE(Last("ResetCache-MergeTask").state->running);
  EXPECT_FALSE(factory_.OfType("PushTask").front()->state->running)
      << "the push waits for the reset queued ahead of it";
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
