// Tests of the thumbnail fetch task with the real local store and a real thumbnail cache on
// temporary files, the cloud store over the scripted fake cloud, and the thumbnail download
// manager with a download function that the test completes.

#include "client/sync/fetch_thumbnail_task.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "client/common/content_cache.h"
#include "client/sync/cloud_store.h"
#include "client/sync/download_manager.h"
#include "client/sync/task_fixture_for_test.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/fake_cloud/fake_cloud_data_source.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::Item;
using plenko::ds::Status;
using plenko::ds::ThumbnailRequest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using testing_support::MakeItem;

constexpr int64_t kPicture = 5;
// 256 x 256 without crop for stable id 5.
constexpr int64_t kLargeId = (int64_t{256} << 49) | (int64_t{256} << 36) | kPicture;

ThumbnailRequest Request(int64_t stable_id, int32_t width = 128, int32_t height = 128,
                         bool crop = true) {
  ThumbnailRequest request;
  request.set_stable_id(stable_id);
  request.set_width(width);
  request.set_height(height);
  request.set_crop(crop);
  return request;
}

Item Picture(int64_t stable_id, const std::string& id) {
  Item item = MakeItem(id, stable_id, "P" + std::to_string(stable_id), {}, "image/png");
  item.set_has_thumbnail(true);
  item.set_resource_key("key-" + id);
  return item;
}

class FetchThumbnailTaskTest : public testing_support::TaskFixture {
 protected:
  void SetUp() override {
    TaskFixture::SetUp();
    thumbnails_ = StartContentCache(dir_.Join("thumbnails"));
    RunOnThread([this] {
      CreateCloudStore(&cloud_store_, &fake_cloud_, pool_.get(), &metrics_);
      Status status = plenko::ds::UNKNOWN_STATUS;
      cloud_store_->Initialize(options::InitializeOptions(), {}, false, nullptr, nullptr, nullptr,
                               thread_.GetTaskExecutor(), nullptr,
                               [&status](Status answer) { status = answer; });
      EXPECT_EQ(status, plenko::ds::SUCCESS);
      downloads_ = std::make_unique<DownloadManager>(
          [this](int64_t key, std::function<void(Status)> done) {
            started_.push_back(key);
            pending_done_.push_back(std::move(done));
          },
          RealClock());
      downloads_->SetLimit(1);
    });
    task_context_.cloud_store = cloud_store_.get();
    task_context_.thumbnail_cache = thumbnails_.get();
    task_context_.thumbnail_download_manager = downloads_.get();
    fake_cloud_.download_thumbnail.SetDefault([](const ThumbnailRequest&) {
      FakeDownloadAnswer answer;
      answer.pieces = {"png-", "bytes"};
      return answer;
    });
    Store({Picture(kPicture, "picture")});
  }

  void TearDown() override {
    RunOnThread([this] {
      downloads_.reset();
      cloud_store_.reset();
      thumbnails_->Shutdown();
      thumbnails_.reset();
    });
    TaskFixture::TearDown();
  }

  SyncEngineTask::Result RunTask(bool download, const ThumbnailRequest& request) {
    task_context_.options = options_;
    return RunToResult(CreateFetchThumbnailTaskImpl(SyncEngineTask::TypeId("FetchThumbnailTask"),
                                                    download, request, &task_context_));
  }

  absl::flat_hash_set<int64_t> ListedIds(int64_t stable_id) {
    absl::flat_hash_set<int64_t> ids;
    LoadThumbnailCacheIds(Stored(stable_id), &ids);
    return ids;
  }

  // Completes the oldest running download of the manager.
  void FinishOldestDownload() {
    RunOnThread([this] {
      std::function<void(Status)> done = std::move(pending_done_.front());
      pending_done_.erase(pending_done_.begin());
      done(plenko::ds::SUCCESS);
    });
  }

  std::shared_ptr<ContentCache> thumbnails_;
  FakeCloudDataSource fake_cloud_;
  std::unique_ptr<CloudStore> cloud_store_;
  std::unique_ptr<DownloadManager> downloads_;
  std::vector<int64_t> started_;
  std::vector<std::function<void(Status)>> pending_done_;
};

TEST_F(FetchThumbnailTaskTest, ADownloadRecordsItsIdAndCachesTheBytesThatReadsThenServe) {
  SyncEngineTask::Result downloaded = RunTask(true, Request(kPicture, 256, 256, false));
  ASSERT_EQ(downloaded.status, plenko::ds::SUCCESS);
  EXPECT_EQ(downloaded.data.AsStringView(), "png-bytes");
  EXPECT_THAT(ListedIds(kPicture), UnorderedElementsAre(kLargeId));
  const std::vector<ThumbnailRequest> sent = fake_cloud_.download_thumbnail.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].item_id(), "picture");
  EXPECT_EQ(sent[0].authorized_item_id().id(), "picture");
  EXPECT_EQ(sent[0].authorized_item_id().resource_key(), "key-picture");

  SyncEngineTask::Result read = RunTask(false, Request(kPicture, 256, 256, false));
  ASSERT_EQ(read.status, plenko::ds::SUCCESS);
  EXPECT_EQ(read.data.AsStringView(), "png-bytes");
  EXPECT_THAT(started_, IsEmpty());

  // A second download of a listed thumbnail leaves the item alone and replaces the cached bytes
  // whole, though the new image is shorter.
  const int64_t version = GetVersionCounter(Stored(kPicture));
  fake_cloud_.download_thumbnail.Push([](const ThumbnailRequest&) {
    FakeDownloadAnswer answer;
    answer.pieces = {"new"};
    return answer;
  });
  ASSERT_EQ(RunTask(true, Request(kPicture, 256, 256, false)).status, plenko::ds::SUCCESS);
  EXPECT_EQ(GetVersionCounter(Stored(kPicture)), version);
  EXPECT_EQ(RunTask(false, Request(kPicture, 256, 256, false)).data.AsStringView(), "new");
}

TEST_F(FetchThumbnailTaskTest, AReadMissQueuesTheDownloadAtTheFrontOnce) {
  RunOnThread([this] {
    downloads_->Enqueue(100);  // Runs.
    downloads_->Enqueue(101);  // Waits.
  });
  for (int attempt = 0; attempt < 2; ++attempt) {
    SyncEngineTask::Result result = RunTask(false, Request(kPicture));
    EXPECT_EQ(result.status, plenko::ds::UNAVAILABLE_RESOURCE);
    EXPECT_TRUE(result.data.empty());
  }
  FinishOldestDownload();
  FinishOldestDownload();
  EXPECT_THAT(started_, ElementsAre(100, kPicture, 101));
}

struct RefusalCase {
  const char* name;
  std::function<void(Item*)> change;
  Status expected;
};

class FetchThumbnailRefusalTest : public FetchThumbnailTaskTest,
                                  public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(FetchThumbnailRefusalTest, RefusesBeforeDownloading) {
  Item item = Picture(9, "nine");
  GetParam().change(&item);
  Store({item});
  EXPECT_EQ(RunTask(true, Request(9)).status, GetParam().expected);
  EXPECT_EQ(fake_cloud_.download_thumbnail.call_count(), 0u);
  EXPECT_TRUE(ListedIds(9).contains(9));  // Only the stable id, which stands for "none listed".
  EXPECT_EQ(ListedIds(9).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FetchThumbnailRefusalTest,
    ::testing::Values(RefusalCase{"LocalOnly", [](Item* item) { item->set_id("local-9"); },
                                  plenko::ds::UNAVAILABLE_RESOURCE},
                      RefusalCase{"LocallyModified",
                                  [](Item* item) { SetLocalContentSize(10, item); },
                                  plenko::ds::UNAVAILABLE_RESOURCE},
                      RefusalCase{"FieldMissing", [](Item* item) { item->clear_has_thumbnail(); },
                                  plenko::ds::FETCH_THUMBNAIL_TASK_ERROR},
                      RefusalCase{"NoThumbnail", [](Item* item) { item->set_has_thumbnail(false); },
                                  plenko::ds::UNSUPPORTED},
                      RefusalCase{"PlainText",
                                  [](Item* item) { item->set_mime_type("text/plain"); },
                                  plenko::ds::UNSUPPORTED}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST_F(FetchThumbnailTaskTest, APlainTextTypeWithParametersIsNotRefused) {
  Item item = Picture(9, "nine");
  item.set_mime_type("text/plain; charset=utf-8");
  Store({item});
  EXPECT_EQ(RunTask(true, Request(9)).status, plenko::ds::SUCCESS);
}

TEST_F(FetchThumbnailTaskTest, RequestsNoCacheIdCanNameAreRefusedInBothModes) {
  for (const ThumbnailRequest& request :
       {Request(kPicture, 8192, 128), Request(kPicture, 128, 8192), Request(kPicture, -1, 128),
        Request(kPicture, 0, 0, false), Request(int64_t{1} << 36), Request(0), Request(-3)}) {
    for (bool download : {false, true}) {
      EXPECT_EQ(RunTask(download, request).status, plenko::ds::INVALID_ARGUMENT)
          << request.ShortDebugString() << " download " << download;
    }
  }
  EXPECT_EQ(fake_cloud_.download_thumbnail.call_count(), 0u);
  EXPECT_THAT(started_, IsEmpty());
}

TEST_F(FetchThumbnailTaskTest, TheAuthorizationSentIsAlwaysTheItemsOwn) {
  Item keyless = Picture(12, "twelve");
  keyless.clear_resource_key();
  Store({keyless});

  ThumbnailRequest foreign = Request(kPicture);
  foreign.mutable_authorized_item_id()->set_id("another-item");
  foreign.mutable_authorized_item_id()->set_resource_key("another-key");
  ThumbnailRequest keyless_foreign = Request(12);
  *keyless_foreign.mutable_authorized_item_id() = foreign.authorized_item_id();
  ThumbnailRequest missing_key = Request(kPicture);
  missing_key.mutable_authorized_item_id()->set_id("picture");
  for (const ThumbnailRequest& request : {foreign, keyless_foreign, missing_key}) {
    ASSERT_EQ(RunTask(true, request).status, plenko::ds::SUCCESS);
  }
  options_.set_disable_sending_resource_keys(true);
  ASSERT_EQ(RunTask(true, foreign).status, plenko::ds::SUCCESS);

  const std::vector<ThumbnailRequest> sent = fake_cloud_.download_thumbnail.requests();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].authorized_item_id().id(), "picture");
  EXPECT_EQ(sent[0].authorized_item_id().resource_key(), "key-picture");
  EXPECT_FALSE(sent[1].has_authorized_item_id());
  EXPECT_EQ(sent[2].authorized_item_id().resource_key(), "key-picture");
  EXPECT_FALSE(sent[3].has_authorized_item_id());
}

TEST_F(FetchThumbnailTaskTest, AFailedCacheWriteLeavesNothingThatReadsServe) {
  RunOnThread([this] { thumbnails_->SetWriteStatus(plenko::ds::DISK_FREE_SPACE_TOO_LOW); });
  SyncEngineTask::Result result = RunTask(true, Request(kPicture));
  EXPECT_EQ(result.status, plenko::ds::DISK_FREE_SPACE_TOO_LOW);
  EXPECT_TRUE(result.data.empty());
  RunOnThread([this] { thumbnails_->SetWriteStatus(plenko::ds::SUCCESS); });
  EXPECT_EQ(RunTask(false, Request(kPicture)).status, plenko::ds::UNAVAILABLE_RESOURCE);
  EXPECT_THAT(started_, ElementsAre(kPicture));
}

TEST_F(FetchThumbnailTaskTest, RunsBesideThumbnailTasksOfOtherItemsOnly) {
  auto make = [this](int64_t stable_id, const char* type) {
    return CreateFetchThumbnailTaskImpl(SyncEngineTask::TypeId(type), false, Request(stable_id),
                                        &task_context_);
  };
  auto seven = make(7, "FetchThumbnailTask");
  EXPECT_FALSE(seven->CanRunConcurrentlyWith(make(7, "FetchThumbnailTask").get()));
  EXPECT_TRUE(seven->CanRunConcurrentlyWith(make(8, "FetchThumbnailTask").get()));
  EXPECT_FALSE(seven->CanRunConcurrentlyWith(make(8, "OtherTask").get()));
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
