// Start-up and shutdown of the file system with the real sync library over the in-memory cloud
// store, its metadata store and caches in a temporary directory, on a real message loop.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/base/manual_clock_for_test.h"
#include "client/base/message_loop.h"
#include "client/base/temp_dir_for_test.h"
#include "client/common/content_cache.h"
#include "client/common/fake_cloud_store/fake_cloud_store.h"
#include "client/common/item_util.h"
#include "client/common/ombrel/ombrel.h"
#include "fs/common/fake_metrics_recorder_for_test.h"
#include "fs/core/stream/fake_ombrel_fs_delegate_for_test.h"
#include "fs/core/stream/ombrel_fs_impl.h"
#include "fs/core/stream/ombrel_fs_impl_test_peer_for_test.h"
#include "fs/core/stream/platform.h"
#include "gtest/gtest.h"

namespace ombrel::fs {
namespace {

using plenko::ds::Status;

// Answers the root query with a chosen status and remembers which root it was asked for.
class FakeQueryManager : public QueryManager {
 public:
  explicit FakeQueryManager(Status answer, StableId* asked) : answer_(answer), asked_(asked) {}
  void ClearRefreshedFolders() override {}
  void MaybeQueryRootItem(StableId root, std::function<void(Status)> callback) override {
    *asked_ = root;
    callback(answer_);
  }
  void NotifyItemChange(const plenko::ds::ItemChange&) override {}
  void MaybeQueryFolder(const ClientId&, Priority, StableId,
                        std::function<void(Status)> callback) override {
    callback(plenko::ds::SUCCESS);
  }
  void MaybeQueryFolderItem(const ClientId&, Priority, const plenko::ds::Item&,
                            std::function<void(Status)> callback) override {
    callback(plenko::ds::SUCCESS);
  }
  void RefreshFolderItemSoon(const ClientId&, const plenko::ds::Item&) override {}

 private:
  const Status answer_;
  StableId* const asked_;
};

// Settles on a chosen capacity at Init and keeps what it was given.
class FakeHeuristic : public Heuristic {
 public:
  struct Record {
    Params params;
    int scans = 0;
  };
  FakeHeuristic(int64_t capacity, Status capacity_status, Record* record)
      : capacity_(capacity), capacity_status_(capacity_status), record_(record) {}
  void Init(Params params) override {
    record_->params = params;
    params.on_capacity(capacity_);
  }
  void DidInitialDiskScan() override { ++record_->scans; }
  Status GetCapacity(int64_t* bytes) override {
    *bytes = capacity_;
    return capacity_status_;
  }

 private:
  const int64_t capacity_;
  const Status capacity_status_;
  Record* const record_;
};

class FakeAccountBackupManager : public AccountBackupManager {
 public:
  FakeAccountBackupManager(Status answer, std::vector<int64_t>* expiries)
      : answer_(answer), expiries_(expiries) {}
  Status Initialize(const Options&, MetricsRecorder*) override { return answer_; }
  void ExpireBackups(const Options&, int64_t capacity_bytes) override {
    expiries_->push_back(capacity_bytes);
  }

 private:
  const Status answer_;
  std::vector<int64_t>* const expiries_;
};

class OmbrelFSStartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(loop_, nullptr);
    store_->AddRootItem();
    store_->largest_change_id_ = 1;
    options_.set_content_cache_path(dir_.Join("content"));
    options_.set_thumbnail_cache_path(dir_.Join("thumbnails"));
    options_.set_sqlite_path(dir_.Join("metadata.db"));
  }

  void TearDown() override {
    fs_.reset();
    RunLoopUntil([] { return true; });
  }

  // Runs the loop until `done` holds; fails the test when it has not held after a generous
  // deadline, which only a hung start-up reaches.
  template <typename Predicate>
  void RunLoopUntil(Predicate done) {
    // Shared: the deadline task may outlive this wait.
    auto expired = std::make_shared<bool>(false);
    loop_->PostDelayedTask(absl::Seconds(60), OMBREL_FROM_HERE, [expired] { *expired = true; });
    while (!done() && !*expired) {
      loop_->PostTask(OMBREL_FROM_HERE, [this] { loop_->Quit(); });
      loop_->Reset();
      loop_->Run();
    }
    EXPECT_FALSE(*expired) << "the loop did not reach its condition";
  }

  Status StartFileSystem() {
    std::optional<Status> status;
    fs_->Init(options_, loop_.get(), &platform_, &delegate_, nullptr, &metrics_, store_,
              [&status](Status result) { status = result; });
    RunLoopUntil([&status] { return status.has_value(); });
    return status.value_or(plenko::ds::UNKNOWN_STATUS);
  }

  TempDirForTest dir_;
  std::unique_ptr<MessageLoop> loop_ = CreateMessageLoop(nullptr);
  Platform platform_{loop_.get()};
  std::shared_ptr<FakeCloudStore> store_ = std::make_shared<FakeCloudStore>();
  FakeOmbrelFSDelegate delegate_;
  FakeMetricsRecorder metrics_;
  ManualClock clock_;
  Options options_;
  std::unique_ptr<OmbrelFSImpl> fs_ = std::make_unique<OmbrelFSImpl>(nullptr, nullptr, &clock_);
  OmbrelFSImplTestPeer peer_{fs_.get()};
};

TEST_F(OmbrelFSStartupTest, StartsTheLibraryAndLearnsTheRoot) {
  StableId asked = -1;
  OmbrelFSComponentFactories factories;
  factories.query_manager = [&asked] {
    return std::make_unique<FakeQueryManager>(plenko::ds::SUCCESS, &asked);
  };
  peer_.set_component_factories(std::move(factories));

  ASSERT_EQ(StartFileSystem(), plenko::ds::SUCCESS);

  EXPECT_TRUE(peer_.library_initialized());
  EXPECT_GT(peer_.root_stable_id(), 0);
  EXPECT_EQ(asked, peer_.root_stable_id());
  int64_t library_root = 0;
  peer_.ombrel()->GetRootStableId([&library_root](Status, int64_t id) { library_root = id; });
  RunLoopUntil([&library_root] { return library_root != 0; });
  EXPECT_EQ(library_root, peer_.root_stable_id());
  EXPECT_EQ(metrics_.Count(SESSION_STATE_HEARTBEAT), 1);
  EXPECT_EQ(metrics_.ended_spans, std::vector<UsageEventCode>{OMBREL_INIT_TIME});
  EXPECT_TRUE(metrics_.discarded_spans.empty());
}

TEST_F(OmbrelFSStartupTest, ShutdownStopsTheLibraryAndTheIoThreadOnce) {
  ASSERT_EQ(StartFileSystem(), plenko::ds::SUCCESS);
  std::shared_ptr<Ombrel> library = peer_.ombrel();

  fs_->Shutdown();

  EXPECT_TRUE(library->IsShutdown());
  bool ran = false;
  fs_->io_executor()->PostTask(OMBREL_FROM_HERE, [&ran] { ran = true; });
  // The destructor shuts down again: nothing may be stopped twice.
  fs_.reset();
  RunLoopUntil([] { return true; });
  EXPECT_FALSE(ran);
}

TEST_F(OmbrelFSStartupTest, DestroyingARunningObjectShutsTheLibraryDown) {
  ASSERT_EQ(StartFileSystem(), plenko::ds::SUCCESS);
  std::shared_ptr<Ombrel> library = peer_.ombrel();
  fs_.reset();
  EXPECT_TRUE(library->IsShutdown());
}

TEST_F(OmbrelFSStartupTest, ShutdownDuringStartUpAnswersOnceWithAFailure) {
  store_->hold_root_id_ = true;
  std::vector<Status> answers;
  fs_->Init(options_, loop_.get(), &platform_, &delegate_, nullptr, &metrics_, store_,
            [&answers](Status status) { answers.push_back(status); });
  RunLoopUntil([this] { return store_->held_root_id_callback_ != nullptr; });
  ASSERT_TRUE(answers.empty());

  fs_->Shutdown();
  RunLoopUntil([&answers] { return !answers.empty(); });

  ASSERT_EQ(answers.size(), 1u);
  EXPECT_NE(answers[0], plenko::ds::SUCCESS);
  EXPECT_FALSE(peer_.library_initialized());
  EXPECT_EQ(metrics_.Count(SESSION_STATE_HEARTBEAT), 0);
  fs_.reset();
  RunLoopUntil([] { return true; });
  EXPECT_EQ(answers.size(), 1u);
}

TEST_F(OmbrelFSStartupTest, AnswersTheFailureOfTheStepThatFailed) {
  struct Case {
    const char* name;
    std::function<void(Options*, FakeCloudStore*, OmbrelFSComponentFactories*)> arrange;
    Status expected;
  };
  const Case cases[] = {
      {"no content cache path", [](Options* o, auto*, auto*) { o->clear_content_cache_path(); },
       plenko::ds::UNAVAILABLE_RESOURCE},
      {"no thumbnail cache path",
       [](Options* o, auto*, auto*) { o->clear_thumbnail_cache_path(); },
       plenko::ds::UNAVAILABLE_RESOURCE},
      {"no database path", [](Options* o, auto*, auto*) { o->clear_sqlite_path(); },
       plenko::ds::UNAVAILABLE_RESOURCE},
      {"ignore pattern does not compile",
       [](Options* o, auto*, auto*) { o->add_ignore_file_pattern("(unclosed"); },
       plenko::ds::GENERIC_ERROR},
      {"document pattern does not compile",
       [](Options* o, auto*, auto*) {
         o->mutable_feature_config()->mutable_account()->set_allowed_new_zdoc_file_name_pattern(
             "[");
       },
       plenko::ds::INVALID_ARGUMENT},
      {"store cannot name the root",
       [](Options*, FakeCloudStore* s, auto*) { s->root_id_status_ = plenko::ds::AUTH_ERROR; },
       plenko::ds::AUTH_ERROR},
      {"root query of the folders fails",
       [](Options*, auto*, OmbrelFSComponentFactories* f) {
         f->query_manager = [] {
           static StableId ignored;
           return std::make_unique<FakeQueryManager>(plenko::ds::PERMISSION_DENIED, &ignored);
         };
       },
       plenko::ds::PERMISSION_DENIED},
      {"account backups do not start",
       [](Options*, auto*, OmbrelFSComponentFactories* f) {
         f->account_backups = [] {
           static std::vector<int64_t> ignored;
           return std::make_unique<FakeAccountBackupManager>(plenko::ds::PARTIAL_RESULTS,
                                                             &ignored);
         };
       },
       plenko::ds::PARTIAL_RESULTS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDirForTest dir;
    Options options;
    options.set_content_cache_path(dir.Join("content"));
    options.set_thumbnail_cache_path(dir.Join("thumbnails"));
    options.set_sqlite_path(dir.Join("metadata.db"));
    auto store = std::make_shared<FakeCloudStore>();
    store->AddRootItem();
    store->largest_change_id_ = 1;
    OmbrelFSComponentFactories factories;
    c.arrange(&options, store.get(), &factories);
    fs_ = std::make_unique<OmbrelFSImpl>(nullptr, nullptr, &clock_);
    OmbrelFSImplTestPeer(fs_.get()).set_component_factories(std::move(factories));
    options_ = options;
    store_ = store;
    EXPECT_EQ(StartFileSystem(), c.expected);
    fs_.reset();
    RunLoopUntil([] { return true; });
  }
}

TEST_F(OmbrelFSStartupTest, CapacityHeuristicSizesTheCacheFromPreferencesAndFeatures) {
  FakeHeuristic::Record heuristic;
  std::vector<int64_t> expiries;
  OmbrelFSComponentFactories factories;
  factories.capacity_heuristic = [&heuristic] {
    return std::make_unique<FakeHeuristic>(int64_t{1} << 30, plenko::ds::SUCCESS, &heuristic);
  };
  factories.account_backups = [&expiries] {
    return std::make_unique<FakeAccountBackupManager>(plenko::ds::SUCCESS, &expiries);
  };
  peer_.set_component_factories(std::move(factories));
  options_.mutable_effective_preferences()->mutable_global()->set_content_cache_max_kbytes(777);

  ASSERT_EQ(StartFileSystem(), plenko::ds::SUCCESS);

  EXPECT_EQ(heuristic.params.max_capacity_kbytes, 777);
  EXPECT_EQ(heuristic.params.default_capacity_kbytes, 1048576);
  EXPECT_EQ(heuristic.params.content_cache_path, options_.content_cache_path());
  EXPECT_EQ(peer_.content_cache()->GetCapacityBytes(), int64_t{1} << 30);
  peer_.OnContentCacheDidInitialDiskScan();
  EXPECT_EQ(heuristic.scans, 1);
  EXPECT_EQ(expiries, std::vector<int64_t>{int64_t{1} << 30});
}

TEST_F(OmbrelFSStartupTest, BackupsAreNotExpiredWithoutAKnownCapacity) {
  FakeHeuristic::Record heuristic;
  std::vector<int64_t> expiries;
  OmbrelFSComponentFactories factories;
  factories.capacity_heuristic = [&heuristic] {
    return std::make_unique<FakeHeuristic>(0, plenko::ds::GENERIC_ERROR, &heuristic);
  };
  factories.account_backups = [&expiries] {
    return std::make_unique<FakeAccountBackupManager>(plenko::ds::SUCCESS, &expiries);
  };
  peer_.set_component_factories(std::move(factories));
  ASSERT_EQ(StartFileSystem(), plenko::ds::SUCCESS);
  peer_.OnContentCacheDidInitialDiskScan();
  EXPECT_TRUE(expiries.empty());
}

TEST_F(OmbrelFSStartupTest, FileProviderVolumesKeepNoContentWhateverTheFactorySays) {
  bool asked = false;
  OmbrelFSComponentFactories factories;
  factories.capacity_heuristic = [&asked]() -> std::unique_ptr<Heuristic> {
    asked = true;
    return nullptr;
  };
  peer_.set_component_factories(std::move(factories));
  options_.mutable_global_feature_config()->set_use_mac_fileprovider(true);

  ASSERT_EQ(StartFileSystem(), plenko::ds::SUCCESS);

  EXPECT_FALSE(asked);
  EXPECT_EQ(peer_.content_cache()->GetCapacityBytes(), 0);
}

TEST_F(OmbrelFSStartupTest, SyncFilterFollowsIgnorePatternsAndTheTemporaryItemsFeature) {
  options_.add_ignore_file_pattern("\\.DS_Store");
  options_.add_ignore_file_pattern("~\\$.*");
  options_.mutable_feature_config()->mutable_account()->set_temporary_items_virtual_folder(true);
  ASSERT_EQ(StartFileSystem(), plenko::ds::SUCCESS);
  const std::string file = "application/octet-stream";
  struct Case {
    const char* name;
    std::string mime_type;
    bool synced;
  };
  const Case cases[] = {
      {".DS_Store", file, false},      {".ds_store", file, false},
      {"x.DS_Store", file, true},      {"~$report.docx", file, false},
      {"report.docx", file, true},     {".TemporaryItems", kFolderMimeType, false},
      {".TemporaryItems", file, true}, {".temporaryitems", kFolderMimeType, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform_.ShouldSyncName(c.name, c.mime_type), c.synced) << c.name;
  }
}

TEST_F(OmbrelFSStartupTest, TemporaryItemsFolderIsSyncedWhileTheFeatureIsOff) {
  ASSERT_EQ(StartFileSystem(), plenko::ds::SUCCESS);
  EXPECT_TRUE(platform_.ShouldSyncName(".TemporaryItems", kFolderMimeType));
  // No patterns: the empty expression matches no ordinary name.
  EXPECT_TRUE(platform_.ShouldSyncName(".DS_Store", "text/plain"));
}

TEST_F(OmbrelFSStartupTest, StorageFailuresReachTheDelegate) {
  struct Case {
    bool enable_ui;
    bool corrupt;
    size_t notifications;
    std::vector<Status> fatal_errors;
  };
  const Case cases[] = {
      {true, false, 1, {}},
      {false, false, 0, {}},
      {true, true, 0, {plenko::ds::DATABASE_CORRUPT}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "ui " << c.enable_ui << " corrupt " << c.corrupt);
    fs_ = std::make_unique<OmbrelFSImpl>(nullptr, nullptr, &clock_);
    OmbrelFSImplTestPeer peer(fs_.get());
    FakeOmbrelFSDelegate delegate;
    options_.set_enable_ui(c.enable_ui);
    std::optional<Status> status;
    fs_->Init(options_, loop_.get(), &platform_, &delegate, nullptr, &metrics_, store_,
              [&status](Status result) { status = result; });
    RunLoopUntil([&status] { return status.has_value(); });
    c.corrupt ? peer.OnSqliteCorruptErrorStatus() : peer.OnSqliteFullErrorStatus();
    ASSERT_EQ(delegate.notifications.size(), c.notifications);
    if (c.notifications > 0) {
      EXPECT_NE(dynamic_cast<DatabaseFullErrorNotification*>(delegate.notifications[0].get()),
                nullptr);
    }
    EXPECT_EQ(delegate.fatal_errors, c.fatal_errors);
    fs_.reset();
    RunLoopUntil([] { return true; });
  }
}

TEST_F(OmbrelFSStartupTest, IdleOnlyWithoutOpenHandlesAndLongAfterTheLastClose) {
  EXPECT_TRUE(fs_->IsIdle());
  peer_.RecordClose(clock_.SteadyNow());
  clock_.Advance(OmbrelFSImpl::kIdleDelay);
  EXPECT_FALSE(fs_->IsIdle());
  clock_.Advance(absl::Nanoseconds(1));
  EXPECT_TRUE(fs_->IsIdle());
  peer_.open_entries().Add(EntryId(20), nullptr);
  EXPECT_FALSE(fs_->IsIdle());
}

}  // namespace
}  // namespace ombrel::fs
