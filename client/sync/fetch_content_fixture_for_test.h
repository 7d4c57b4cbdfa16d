// Test environment of the content fetch flow and task: the content read/write fixture (real local
// store and disk content cache on the sync thread) with the real cloud store over the scripted fake
// cloud data source, download heuristics on a manual clock, and a cloud file whose revision serves
// known bytes.

#ifndef CLIENT_SYNC_FETCH_CONTENT_FIXTURE_FOR_TEST_H_
#define CLIENT_SYNC_FETCH_CONTENT_FIXTURE_FOR_TEST_H_

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/base/execution_context_util.h"
#include "client/base/manual_clock_for_test.h"
#include "client/common/content_cache.h"
#include "client/sync/cloud_store.h"
#include "client/sync/content_context_impl.h"
#include "client/sync/content_rw_fixture_for_test.h"
#include "client/sync/fetch_content_flow.h"
#include "client/sync/fetch_content_heuristics.h"
#include "testing/fake_cloud/fake_cloud_data_source.h"

namespace ombrel {
namespace sync {
namespace testing_support {

class FetchContentFixture : public ContentRwFixture {
 protected:
  void SetUp() override {
    ContentRwFixture::SetUp();
    TaskExecutor* executor = thread_.GetTaskExecutor().get();
    fake_.SetAnswerMode(FakeAnswerMode::kOnExecutor, executor);
    fake_.download_content.SetDefault(
        [this](const FakeDownloadRequest& request) { return Serve(request); });
    RunOnThread([this, executor] {
      CreateCloudStore(&cloud_store_, &fake_, executor->GetExecutionContextPool(), &metrics_,
                       &clock_);
      cloud_store_->Initialize(
          options_, {}, false, nullptr, nullptr, nullptr, thread_.GetTaskExecutor(), nullptr,
          [](plenko::ds::Status status) { EXPECT_EQ(status, plenko::ds::SUCCESS); });
    });
    task_context_.cloud_store = cloud_store_.get();
    task_context_.fetch_content_heuristics = &heuristics_;
    task_context_.platform = &platform_;
    task_context_.cloud_content_downloader = &flow_downloader_;
  }

  void TearDown() override {
    RunOnThread([this] { cloud_store_.reset(); });
    ContentRwFixture::TearDown();
  }

  // The cloud revision's byte at `offset`.
  static char CloudByte(int64_t offset) { return static_cast<char>('a' + offset % 26); }
  static std::string CloudBytes(int64_t offset, int64_t length) {
    std::string bytes;
    for (int64_t i = 0; i < length; ++i) bytes.push_back(CloudByte(offset + i));
    return bytes;
  }

  // The asked range of the revision in pieces of `piece_size_` bytes, then `download_status_`.
  FakeDownloadAnswer Serve(const FakeDownloadRequest& request) {
    FakeDownloadAnswer answer;
    const int64_t end = std::min(request.offset + request.length, request.total_size);
    for (int64_t at = request.offset; at < end; at += piece_size_) {
      answer.pieces.push_back(CloudBytes(at, std::min(piece_size_, end - at)));
    }
    answer.status = download_status_;
    return answer;
  }

  // Opens the cloud file "f" at revision "rev-1" of `size` bytes; `adjust` may change the
  // context's parameters first.
  void OpenCloudFile(int64_t size,
                     const std::function<void(ContentContextImpl::Params*)>& adjust = {}) {
    OpenFile("rev-1", size);
    ContentContextImpl::Params params;
    params.stable_id = kStableId;
    params.item_id = "f";
    params.content_cache_id = kEntryId;
    params.revision_id = "rev-1";
    params.revision_cloud_content_size = size;
    params.can_modify_content = true;
    params.is_downloadable = true;
    params.title = "F.txt";
    if (adjust) adjust(&params);
    context_ = std::make_shared<ContentContextImpl>(std::move(params));
  }

  // Stores the revision's bytes [offset, offset + length) in the cache, as an earlier fetch did.
  void CacheCloudBytes(int64_t offset, int64_t length) {
    RunInContext([&](ExecutionContext* context) {
      CacheStream* stream = nullptr;
      ASSERT_EQ(CallSync(&ContentCache::OpenOutputStream, cache_.get(), context, &stream, kEntryId),
                plenko::ds::SUCCESS);
      const std::string bytes = CloudBytes(offset, length);
      ombrel::Buffer buffer;
      buffer.Append(bytes.data(), bytes.size());
      ChunkedBuffer data;
      data.push_back(std::move(buffer));
      WriteResults results;
      EXPECT_EQ(CallSync(&ContentCache::Write, cache_.get(), context, &results, std::move(data),
                         offset, stream),
                plenko::ds::SUCCESS);
      EXPECT_EQ(CallSync0(&ContentCache::Close, cache_.get(), context, &stream),
                plenko::ds::SUCCESS);
    });
  }

  // The bytes stored without a gap from `offset`.
  int64_t AvailableFrom(int64_t offset) {
    int64_t available = 0;
    RunInContext([&](ExecutionContext* context) {
      const plenko::ds::Status status =
          CallSync(&ContentCache::GetAvailableLength, cache_.get(), context, &available, kEntryId,
                   offset, ContentCache::kRespectHoles);
      if (status != plenko::ds::SUCCESS) available = 0;
    });
    return available;
  }

  // A request for [offset, offset + length) whose answers land in `answers` (on the sync thread).
  FetchContentRequest Request(int64_t offset, int64_t length,
                              std::vector<plenko::ds::Status>* answers) {
    FetchContentRequest request;
    request.offset = offset;
    request.length = length;
    request.callback = [answers](plenko::ds::Status status) { answers->push_back(status); };
    return request;
  }

  FakeCloudDataSource fake_;
  ManualClock clock_;
  FetchContentHeuristics heuristics_{&clock_, &metrics_};
  std::unique_ptr<CloudStore> cloud_store_;
  // Writes complete the cloud content through real fetch flows.
  FetchFlowContentDownloader flow_downloader_{&task_context_};
  int64_t piece_size_ = 1 << 20;
  plenko::ds::Status download_status_ = plenko::ds::SUCCESS;
};

}  // namespace testing_support
}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_FETCH_CONTENT_FIXTURE_FOR_TEST_H_
