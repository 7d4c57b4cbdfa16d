#include "client/sync/activity_delegate_impl.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "client/base/buffer.h"
#include "client/base/test_waiting_for_test.h"
#include "client/base/thread.h"
#include "client/common/content_cache.h"
#include "client/common/sync_engine_client.h"
#include "client/common/upload_tracker.h"
#include "client/proto/options.pb.h"
#include "client/sync/local_store_fixture_for_test.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::Item;
using plenko::ds::Status;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing_support::MakeItem;

// Keeps every activity notification. Called on the sync thread; the test thread reads under `mu`.
class RecordingClient : public SyncEngineClient {
 public:
  void NotifyActivityObservers(const SyncEngineActivityNotification& notification) override {
    ++depth;
    max_depth = std::max(max_depth, depth);
    {
      absl::MutexLock lock(&mu);
      notifications.push_back(notification);
    }
    if (on_notification) on_notification(notification);
    --depth;
  }

  void NotifyItemChanges(std::unique_ptr<plenko::ds::ListChangesResponse>) override {}
  int64_t CallPlatformHook(int64_t, int64_t, int64_t) override { return 0; }

  // The item events as "STATE title status", in order.
  std::vector<std::string> Events() {
    absl::MutexLock lock(&mu);
    std::vector<std::string> events;
    for (const auto& n : notifications) {
      if (!n.has_event()) continue;
      events.push_back(absl::StrCat(ItemEvent::State_Name(n.event().state()), " ",
                                    n.event().title(), " ",
                                    plenko::ds::Status_Name(n.event().status())));
    }
    return events;
  }

  // Waits until `count` notifications have arrived.
  bool WaitFor(size_t count) {
    return WaitUntil(&mu, [this, count] { return notifications.size() >= count; });
  }

  absl::Mutex mu;
  std::vector<SyncEngineActivityNotification> notifications;
  std::function<void(const SyncEngineActivityNotification&)> on_notification;
  int depth = 0;
  int max_depth = 0;
};

Operation ContentUpload(int64_t id, int64_t stable_id, int64_t entry, const std::string& title) {
  Operation operation;
  operation.set_id(id);
  operation.set_stable_id(stable_id);
  operation.mutable_content_upload()->mutable_content_entry()->set_id(entry);
  operation.mutable_content_upload()->set_title(title);
  return operation;
}

Operation Update(const Item& before, const Item& after, int64_t id = 7) {
  Operation operation;
  operation.set_id(id);
  operation.set_stable_id(after.stable_id());
  *operation.mutable_initial_item() = before;
  *operation.mutable_final_item() = after;
  return operation;
}

Item Titled(const std::string& title, std::vector<int64_t> parents = {1}) {
  Item item;
  item.set_stable_id(5);
  item.set_title(title);
  for (int64_t parent : parents) item.add_parent_stable_id(parent);
  return item;
}

class ActivityDelegateTest : public testing_support::LocalStoreFixture {
 protected:
  void SetUp() override {
    LocalStoreFixture::SetUp();
    Start();
    cache_ = StartCache(dir_.Join("cache"));
    delegate_ = MakeDelegate(cache_.get());
  }

  // A delegate over `cache`, made on the sync thread, where it must also be destroyed.
  std::unique_ptr<ActivityDelegateImpl> MakeDelegate(ContentCache* cache) {
    std::unique_ptr<ActivityDelegateImpl> delegate;
    RunOnThread([&] {
      delegate = std::make_unique<ActivityDelegateImpl>(
          &client_, cache, store_.get(), &tracker_,
          thread_.GetTaskExecutor()->GetExecutionContextPool());
    });
    return delegate;
  }

  void TearDown() override {
    RunOnThread([this] {
      delegate_.reset();
      for (auto& cache : caches_) cache->Shutdown();
      caches_.clear();
    });
    LocalStoreFixture::TearDown();
    io_.Stop();
  }

  // A disk cache owned by the sync thread; an empty root makes one whose options were refused.
  std::shared_ptr<ContentCache> StartCache(const std::string& root) {
    std::shared_ptr<ContentCache> cache = CreateContentCache(nullptr);
    caches_.push_back(cache);
    options::ContentCacheOptions options;
    options.set_root_directory(root);
    Await([&](std::function<void()> done) {
      TaskExecutor* owner = thread_.GetTaskExecutor().get();
      cache->Initialize(options, owner, io_.GetTaskExecutor().get(),
                        owner->GetExecutionContextPool(), &metrics_, nullptr,
                        [done](Status) { done(); });
    });
    return cache;
  }

  // Writes `bytes` as the whole content of cache entry `id`.
  void WriteEntry(int64_t id, const std::string& bytes) {
    WriteCacheEntry(cache_.get(), id, bytes);
  }

  // Runs `fn` with the delegate on the sync thread. Notifications that need no byte counts from
  // the cache are delivered before it returns.
  void Do(std::function<void(ActivityDelegateImpl*)> fn) {
    RunOnThread([&] { fn(delegate_.get()); });
  }

  std::vector<std::string> Events() { return client_.Events(); }

  const SyncEngineActivityNotification& Last() { return client_.notifications.back(); }

  Thread io_{"cache-io", nullptr};
  std::vector<std::shared_ptr<ContentCache>> caches_;
  std::shared_ptr<ContentCache> cache_;
  RecordingClient client_;
  UploadTracker tracker_;
  std::unique_ptr<ActivityDelegateImpl> delegate_;
};

TEST_F(ActivityDelegateTest, OverlappingDownloadsOfOneItemReportOneQueueAndOneEnd) {
  Do([](ActivityDelegateImpl* d) {
    d->OnDownloadQueued(5, 0, 1, READ, 0, 10, "first");
    d->OnDownloadQueued(5, 0, 2, READ, 0, 10, "second");
  });
  ASSERT_THAT(Events(), ElementsAre("DOWNLOAD_QUEUED first SUCCESS"));
  EXPECT_EQ(Last().state().all_downloads(), 1);
  Do([](ActivityDelegateImpl* d) { d->OnDownloadEnded(5, 1, READ, plenko::ds::SUCCESS); });
  EXPECT_EQ(Events().size(), 1u);
  Do([](ActivityDelegateImpl* d) {
    d->OnDownloadEnded(5, 2, READ, plenko::ds::CANCELLED);
    d->OnDownloadEnded(6, 3, READ, plenko::ds::SUCCESS);  // never queued
  });
  EXPECT_THAT(Events(), ElementsAre("DOWNLOAD_QUEUED first SUCCESS",
                                    "DOWNLOAD_END second CANCELLED", "DOWNLOAD_END  SUCCESS"));
  EXPECT_EQ(Last().state().all_downloads(), 0);
  EXPECT_EQ(Last().event().download_reason(), READ);
  EXPECT_TRUE(Last().event().has_title());
  EXPECT_FALSE(Last().event().has_content_cache_id());
  EXPECT_FALSE(Last().event().has_bytes_to_transfer());
  // An end without a queue left nothing behind: the item counts again from its next queue.
  Do([](ActivityDelegateImpl* d) { d->OnDownloadQueued(6, 0, 4, READ, 0, 1, "again"); });
  EXPECT_EQ(Last().event().state(), ItemEvent::DOWNLOAD_QUEUED);
  EXPECT_EQ(Last().state().all_downloads(), 1);
}

TEST_F(ActivityDelegateTest, OnlyBackgroundDownloadsReportAPause) {
  Do([](ActivityDelegateImpl* d) {
    d->OnDownloadQueued(5, 0, 1, DOWNLOAD_FOR_OFFLINE, 0, 1, "pinned.txt");
    for (FetchContentMode reason :
         {UNKNOWN, READ, DOWNLOAD_FOR_OFFLINE, PRECACHE, MIRROR_NON_BLOB_ITEM}) {
      d->OnDownloadPaused(5, 0, 1, reason);
    }
  });
  EXPECT_THAT(
      Events(),
      ElementsAre("DOWNLOAD_QUEUED pinned.txt SUCCESS", "DOWNLOAD_PAUSED pinned.txt SUCCESS",
                  "DOWNLOAD_PAUSED pinned.txt SUCCESS", "DOWNLOAD_PAUSED pinned.txt SUCCESS"));
  RunOnThread([&] {
    const ItemEvent& paused = client_.notifications[2].event();
    EXPECT_EQ(paused.download_reason(), PRECACHE);
    EXPECT_FALSE(paused.has_bytes_transferred());
    EXPECT_FALSE(paused.has_bytes_to_transfer());
  });
  // A pause of an item never queued carries an empty title.
  Do([](ActivityDelegateImpl* d) { d->OnDownloadPaused(8, 0, 1, PRECACHE); });
  EXPECT_EQ(Events().back(), "DOWNLOAD_PAUSED  SUCCESS");
}

TEST_F(ActivityDelegateTest, ItemEventsAlwaysLeaveWithADownloadReason) {
  ItemEvent bare;
  bare.set_state(ItemEvent::THUMBNAIL_FETCHED);
  ItemEvent precache = bare;
  precache.set_download_reason(PRECACHE);
  Do([&](ActivityDelegateImpl* d) {
    d->NotifyItemEvent(bare);
    d->NotifyItemEvent(precache);
  });
  EXPECT_FALSE(bare.has_download_reason());  // the caller's event is not changed
  RunOnThread([&] {
    ASSERT_EQ(client_.notifications.size(), 2u);
    EXPECT_TRUE(client_.notifications[0].event().has_download_reason());
    EXPECT_EQ(client_.notifications[0].event().download_reason(), UNKNOWN);
    EXPECT_EQ(client_.notifications[1].event().download_reason(), PRECACHE);
    EXPECT_TRUE(client_.notifications[0].state().has_all_downloads());
  });
}

TEST_F(ActivityDelegateTest, CounterUpdatesAreAppliedUnclampedAndAlwaysPublished) {
  Do([](ActivityDelegateImpl* d) {
    EXPECT_EQ(d->AddActiveDownloads(0), plenko::ds::SUCCESS);
    EXPECT_EQ(d->AddActiveUploads(-2), plenko::ds::SUCCESS);
  });
  RunOnThread([&] {
    ASSERT_EQ(client_.notifications.size(), 2u);
    const SyncEngineActivityState& zero = client_.notifications[0].state();
    EXPECT_TRUE(zero.has_active_downloads());
    EXPECT_EQ(zero.active_downloads(), 0);
    EXPECT_FALSE(zero.has_active_uploads());
    EXPECT_FALSE(client_.notifications[0].has_event());
    EXPECT_EQ(client_.notifications[1].state().active_uploads(), -2);
  });
}

TEST_F(ActivityDelegateTest, StatePublishedInAContextReturnsTheDeliveryStatus) {
  // A cache whose options were refused fails every lookup.
  std::unique_ptr<ActivityDelegateImpl> delegate = MakeDelegate(StartCache("").get());
  RunOnThread([&] {
    delegate->OnDownloadQueued(5, 40, 1, READ, std::nullopt, 3, "lost");
    delegate->OnDownloadQueued(6, 41, 1, READ, std::nullopt, 3, "waits");
  });
  RunOnThread([] {});  // the first delivery failed on "lost"; "waits" stays queued
  Status status = plenko::ds::SUCCESS;
  RunInContext([&](ExecutionContext* context) { status = delegate->NotifyActivityState(context); });
  EXPECT_NE(status, plenko::ds::SUCCESS);
  EXPECT_THAT(Events(), IsEmpty());
  RunOnThread([&] { delegate.reset(); });
}

TEST_F(ActivityDelegateTest, SuccessEventsOfCompletedOperations) {
  Operation upload_no_title = ContentUpload(3, 5, 40, "");
  Operation upload_with_final = upload_no_title;
  *upload_with_final.mutable_final_item() = Titled("final.txt");
  Item shortcut = Titled("link");
  shortcut.set_mime_type(kShortcutMimeType);
  Operation create_shortcut;
  *create_shortcut.mutable_final_item() = shortcut;
  Operation create_prefix = create_shortcut;
  create_prefix.mutable_final_item()->set_mime_type(std::string(kShortcutMimeType).substr(0, 30));
  Operation create_upper = create_shortcut;
  std::string upper(kShortcutMimeType);
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  create_upper.mutable_final_item()->set_mime_type(upper);
  struct Case {
    const char* name;
    Operation operation;
    Status status;
    std::vector<std::string> events;
  };
  const std::vector<Case> cases = {
      {"failed rename", Update(Titled("a"), Titled("b")), plenko::ds::PERMISSION_DENIED,
       {"UPLOAD_COMPLETED_WITH_STATUS  PERMISSION_DENIED"}},
      {"update changing nothing shown", Update(Titled("a"), Titled("a")), plenko::ds::SUCCESS,
       {"UPLOAD_COMPLETED_WITH_STATUS  SUCCESS"}},
      {"upload without a title", upload_no_title, plenko::ds::SUCCESS,
       {"UPLOAD_COMPLETED_WITH_STATUS  SUCCESS", "CONTENT_UPLOAD_SUCCESS  SUCCESS"}},
      {"upload titled by its final item", upload_with_final, plenko::ds::SUCCESS,
       {"UPLOAD_COMPLETED_WITH_STATUS  SUCCESS", "CONTENT_UPLOAD_SUCCESS final.txt SUCCESS"}},
      {"shortcut created", create_shortcut, plenko::ds::SUCCESS,
       {"UPLOAD_COMPLETED_WITH_STATUS  SUCCESS", "CREATE_SHORTCUT_SUCCESS link SUCCESS"}},
      {"type only begins as a shortcut", create_prefix, plenko::ds::SUCCESS,
       {"UPLOAD_COMPLETED_WITH_STATUS  SUCCESS"}},
      {"shortcut type in other case", create_upper, plenko::ds::SUCCESS,
       {"UPLOAD_COMPLETED_WITH_STATUS  SUCCESS"}},
  };
  for (const Case& c : cases) {
    RunOnThread([&] {
      absl::MutexLock lock(&client_.mu);
      client_.notifications.clear();
    });
    Do([&](ActivityDelegateImpl* d) { d->OnOperationCompleted(c.operation, c.status); });
    EXPECT_EQ(Events(), c.events) << c.name;
    RunOnThread([&] {
      const std::vector<SyncEngineActivityNotification>& got = client_.notifications;
      ASSERT_FALSE(got.empty()) << c.name;
      // The completion report names no title; a success event always carries one, maybe empty.
      EXPECT_FALSE(got.front().event().has_title()) << c.name;
      EXPECT_EQ(got.front().event().group_id(), c.operation.id()) << c.name;
      if (got.size() > 1) {
        EXPECT_TRUE(got.back().event().has_title()) << c.name;
      }
    });
  }
}

TEST_F(ActivityDelegateTest, MissingByteCountsComeFromTheContentCache) {
  WriteEntry(40, "12345");
  Do([](ActivityDelegateImpl* d) {
    d->OnDownloadProgress(5, 40, 1, READ, std::nullopt, std::nullopt, plenko::ds::SUCCESS, "a");
    d->OnDownloadProgress(5, 41, 1, READ, std::nullopt, std::nullopt, plenko::ds::SUCCESS, "b");
    d->OnDownloadProgress(5, 0, 1, READ, std::nullopt, std::nullopt, plenko::ds::SUCCESS, "c");
    d->OnUploadProgress(5, 40, 1, 2, std::nullopt, "d", true);
    d->OnDownloadQueued(6, 40, 1, READ, 1, 9, "given");
  });
  ASSERT_TRUE(client_.WaitFor(5));
  std::vector<std::pair<int64_t, int64_t>> bytes;
  RunOnThread([&] {
    for (const auto& n : client_.notifications) {
      bytes.emplace_back(n.event().bytes_transferred(), n.event().bytes_to_transfer());
    }
  });
  // Present entry: its size and usage; unknown entry and no entry: 0; given counts stay.
  EXPECT_THAT(bytes, ElementsAre(std::pair(5, 5), std::pair(0, 0), std::pair(0, 0), std::pair(2, 5),
                                 std::pair(1, 9)));
}

TEST_F(ActivityDelegateTest, FailedByteCountDropsTheNotificationInHandAndKeepsTheRest) {
  // A cache whose options were refused fails every lookup.
  std::unique_ptr<ActivityDelegateImpl> delegate = MakeDelegate(StartCache("").get());
  RunOnThread([&] {
    delegate->OnDownloadQueued(5, 40, 1, READ, std::nullopt, 3, "lost");
    delegate->OnCachedContentEvicted(9);
  });
  RunOnThread([] {});  // the refused cache's answer was posted before this
  EXPECT_THAT(Events(), IsEmpty());
  // The next notification starts a delivery that hands on what waited, in order.
  RunOnThread([&] { delegate->OnCachedContentEvicted(10); });
  EXPECT_THAT(Events(),
              ElementsAre("EVICT_CACHED_CONTENT  SUCCESS", "EVICT_CACHED_CONTENT  SUCCESS"));
  RunOnThread([&] { delegate.reset(); });
}

TEST_F(ActivityDelegateTest, OperationKinds) {
  Item trashed = Titled("a");
  trashed.set_trashed(true);
  Item shortcut = Titled("s");
  shortcut.set_mime_type(kShortcutMimeType);
  Operation create;
  *create.mutable_final_item() = shortcut;
  Operation plain_create;
  *plain_create.mutable_final_item() = Titled("c");
  Operation removal;
  *removal.mutable_initial_item() = Titled("d");
  struct Case {
    const char* name;
    Operation operation;
    OperationActivityKind kind;
  };
  const std::vector<Case> cases = {
      {"content upload", ContentUpload(1, 5, 2, "x"), OperationActivityKind::kContentUpload},
      {"trash", Update(Titled("a"), trashed), OperationActivityKind::kTrash},
      {"trash and rename",
       Update(Titled("a"),
              [&] {
                Item i = trashed;
                i.set_title("b");
                return i;
              }()),
       OperationActivityKind::kTrash},
      {"parent dropped", Update(Titled("a", {1, 2}), Titled("a", {1})),
       OperationActivityKind::kTrash},
      {"untrash", Update(trashed, Titled("a")), OperationActivityKind::kUntrash},
      {"parent added", Update(Titled("a", {1}), Titled("a", {1, 2})),
       OperationActivityKind::kUntrash},
      {"rename and move", Update(Titled("a", {1}), Titled("b", {2})),
       OperationActivityKind::kRename},
      {"move", Update(Titled("a", {1}), Titled("a", {2})), OperationActivityKind::kMove},
      {"other update", Update(Titled("a"), Titled("a")), OperationActivityKind::kUpdate},
      {"shortcut create", create, OperationActivityKind::kCreateShortcut},
      {"plain create", plain_create, OperationActivityKind::kOther},
      {"delete", removal, OperationActivityKind::kOther},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetOperationActivityKind(c.operation), c.kind) << c.name;
  }
}

TEST_F(ActivityDelegateTest, QueuedOperationsAndTheirRemoval) {
  Operation upload = ContentUpload(3, 5, 40, "doc.txt");
  Operation update = Update(Titled("a"), Titled("a"), 4);
  Operation rename = Update(Titled("a"), Titled("b"), 8);
  Do([&](ActivityDelegateImpl* d) {
    d->OnOperationQueued(upload, 1, 1, true);
    d->OnOperationQueued(update, 2, 1, false);
    d->OnOperationRemoved(rename, 1, 1);
  });
  // The upload's byte count comes from the cache first.
  ASSERT_TRUE(client_.WaitFor(3));
  EXPECT_THAT(Events(),
              ElementsAre("CONTENT_UPLOAD_QUEUED doc.txt SUCCESS", "RENAME_END b CANCELLED"));
  RunOnThread([&] {
    const ItemEvent& queued = client_.notifications[0].event();
    EXPECT_EQ(queued.content_cache_id(), 40);
    EXPECT_EQ(queued.bytes_transferred(), 0);
    EXPECT_TRUE(queued.initial_upload());
    EXPECT_EQ(queued.group_id(), 3);
    // The update publishes its queue sizes without an event.
    EXPECT_FALSE(client_.notifications[1].has_event());
    EXPECT_EQ(client_.notifications[1].state().operation_queue_size(), 2);
    EXPECT_EQ(client_.notifications[2].event().old_title(), "a");
  });

  // An upload being cancelled ends silently; its sizes travel with the next notification.
  tracker_.Insert(5);
  upload.set_state(Operation::PROCESSING);
  Do([&](ActivityDelegateImpl* d) {
    d->OnOperationRemoved(upload, 0, 0);
    d->SetOperationQueueSize(0, 0);  // already the state's: nothing
    d->SetFetchingChanges(true);
  });
  RunOnThread([&] {
    ASSERT_EQ(client_.notifications.size(), 4u);
    EXPECT_FALSE(Last().has_event());
    EXPECT_EQ(Last().state().operation_queue_size(), 0);
    EXPECT_TRUE(Last().state().fetching_changes());
  });
}

TEST_F(ActivityDelegateTest, UploadStateChangesCompletionsAndCancels) {
  Operation upload = ContentUpload(3, 5, 0, "doc.txt");
  Operation processing;
  processing.set_state(Operation::PROCESSING);
  Operation queued;
  queued.set_state(Operation::QUEUED);
  Operation failed;
  failed.set_state(Operation::FAILED);
  Operation rename = Update(Titled("a"), Titled("b"), 8);
  Do([&](ActivityDelegateImpl* d) {
    d->OnContentUploadStateChanged(upload, queued, false);  // no change: nothing
    d->OnContentUploadStateChanged(upload, processing, false);
    Operation running = upload;
    running.set_state(Operation::PROCESSING);
    d->OnContentUploadStateChanged(running, queued, false);
    d->OnContentUploadStateChanged(upload, failed, false);
    d->OnOperationCompleted(rename, plenko::ds::PERMISSION_DENIED);
    d->OnOperationCompleted(rename, plenko::ds::SUCCESS);
    d->CancelUploadBegin(upload);
    d->CancelUploadEnd(upload, plenko::ds::SUCCESS);
  });
  EXPECT_THAT(
      Events(),
      ElementsAre("CONTENT_UPLOAD_BEGIN doc.txt SUCCESS", "CONTENT_UPLOAD_END doc.txt SUCCESS",
                  "CONTENT_UPLOAD_QUEUED doc.txt SUCCESS",
                  "CONTENT_UPLOAD_END doc.txt GENERIC_ERROR",
                  "UPLOAD_COMPLETED_WITH_STATUS  PERMISSION_DENIED",
                  "UPLOAD_COMPLETED_WITH_STATUS  SUCCESS", "RENAME_SUCCESS b SUCCESS",
                  "CANCEL_UPLOAD_BEGIN doc.txt SUCCESS", "CANCEL_UPLOAD_END doc.txt SUCCESS"));
  RunOnThread([&] { EXPECT_EQ(client_.notifications[6].event().old_title(), "a"); });
}

TEST_F(ActivityDelegateTest, NotificationsMadeDuringDeliveryFollowInOrder) {
  RunOnThread([&] {
    client_.on_notification = [this](const SyncEngineActivityNotification& n) {
      if (n.has_event() && n.event().stable_id() == 1) delegate_->OnCachedContentEvicted(2);
    };
  });
  Do([](ActivityDelegateImpl* d) {
    d->OnCachedContentEvicted(1);
    std::vector<OperationModificationEvent> reports(3);
    for (size_t i = 0; i < reports.size(); ++i) reports[i].set_item_title(absl::StrCat(i));
    d->NotifyOperationModifications(reports);
  });
  RunOnThread([&] {
    ASSERT_EQ(client_.notifications.size(), 3u);
    EXPECT_EQ(client_.notifications[0].event().stable_id(), 1);
    EXPECT_EQ(client_.notifications[1].event().stable_id(), 2);
    const SyncEngineActivityNotification& reports = client_.notifications[2];
    EXPECT_FALSE(reports.has_state());
    ASSERT_EQ(reports.operation_modification_size(), 3);
    EXPECT_EQ(reports.operation_modification(2).item_title(), "2");
    EXPECT_EQ(client_.max_depth, 1);
  });
}

class ChangeIdsUpToDateTest : public ActivityDelegateTest {
 protected:
  // Stores shared-store roots: (item id, stable id, local change id or -1 for none).
  void StoreRoots(const std::vector<std::tuple<std::string, int64_t, int64_t>>& roots) {
    std::vector<Item> items;
    for (const auto& [id, stable_id, change_id] : roots) {
      Item root = MakeItem(id, stable_id, id, {}, kFolderMimeType);
      root.set_team_plenko_id(id);
      root.set_team_plenko_stable_id(stable_id);
      if (change_id >= 0) SetInt64LocalOnlyProperty("tp-change-id", change_id, &root);
      items.push_back(root);
    }
    LocalStore::PersistOptions options;
    options.generate_local_title = true;
    ASSERT_EQ(Persist(items, options), plenko::ds::SUCCESS);
  }

  void SetLargestChangeId(int64_t change_id) {
    Await([&](std::function<void()> done) {
      data_source_->SetLargestChangeId(change_id, [done](Status status) {
        EXPECT_EQ(status, plenko::ds::SUCCESS);
        done();
      });
    });
  }

  bool UpToDate(const absl::flat_hash_map<std::string, int64_t>& cloud) {
    RunInContext(
        [&](ExecutionContext* context) { delegate_->UpdateCloudChangeIds(cloud, context); });
    bool up_to_date = false;
    RunOnThread([&] {
      EXPECT_TRUE(Last().state().has_change_ids_up_to_date());
      up_to_date = delegate_->state().change_ids_up_to_date();
    });
    return up_to_date;
  }
};

TEST_F(ChangeIdsUpToDateTest, EveryKnownCorpusMustHaveCaughtUp) {
  StoreRoots({{"tp-a", 100, 30}, {"tp-b", 101, -1}, {"local-102", 102, -1}});
  SetLargestChangeId(50);
  struct Case {
    const char* name;
    absl::flat_hash_map<std::string, int64_t> cloud;
    bool up_to_date;
  };
  // Cloud ids accumulate across cases, as they do across fetches.
  const std::vector<Case> cases = {
      {"no cloud ids yet", {}, false},
      {"shared store without a local change id", {{"my-plenko-id", 50}, {"tp-a", 30}}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(UpToDate(c.cloud), c.up_to_date) << c.name;

  StoreRoots({{"tp-b", 101, 7}});
  EXPECT_TRUE(UpToDate({{"tp-b", 7}}));
  EXPECT_FALSE(UpToDate({{"tp-a", 31}}));  // local 30 is behind
  EXPECT_TRUE(UpToDate({{"tp-a", 29}}));
  EXPECT_FALSE(UpToDate({{"my-plenko-id", 0}}));  // not positive
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
