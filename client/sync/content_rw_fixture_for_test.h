// Test environment of the content read and write paths: the real local store and disk content
// cache of LocalStoreFixture, a task context over them, a stored file item with its open content
// context, and helpers that run content code in an execution context and read back what the cache
// and the operation queue hold.

#ifndef CLIENT_SYNC_CONTENT_RW_FIXTURE_FOR_TEST_H_
#define CLIENT_SYNC_CONTENT_RW_FIXTURE_FOR_TEST_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/base/execution_context_util.h"
#include "client/common/content_cache.h"
#include "client/common/item_util.h"
#include "client/sync/content_context_impl.h"
#include "client/sync/local_store_fixture_for_test.h"
#include "client/sync/operation_queue.h"
#include "client/sync/sync_engine_task.h"
#include "client/sync/task_context.h"
#include "client/sync/write_content_flow.h"

namespace ombrel {
namespace sync {
namespace testing_support {

// Records each download and, when `cache` is set, stores the requested range as zero bytes the
// way a finished fetch flow does; answers `status`.
class FakeCloudContentDownloader : public CloudContentDownloader {
 public:
  plenko::ds::Status Download(ExecutionContext* execution_context, ContentContextImpl* context,
                              int64_t /*group_id*/, FetchContentRequest request,
                              std::vector<FetchContentRequest>* /*handed_back*/) override {
    requests.emplace_back(request.offset, request.length);
    if (status != plenko::ds::SUCCESS || cache == nullptr) return status;
    CacheStream* stream = nullptr;
    plenko::ds::Status opened = CallSync(&ContentCache::OpenOutputStream, cache,
                                         execution_context, &stream, context->content_cache_id);
    if (opened != plenko::ds::SUCCESS) return opened;
    Buffer zeros;
    zeros.Append(std::string(static_cast<size_t>(request.length), '\0').data(),
                 static_cast<uint64_t>(request.length));
    ChunkedBuffer data;
    data.push_back(std::move(zeros));
    WriteResults results;
    plenko::ds::Status written = CallSync(&ContentCache::Write, cache, execution_context,
                                          &results, std::move(data), request.offset, stream);
    plenko::ds::Status closed = CallSync0(&ContentCache::Close, cache, execution_context, &stream);
    return written != plenko::ds::SUCCESS ? written : closed;
  }

  ContentCache* cache = nullptr;
  plenko::ds::Status status = plenko::ds::SUCCESS;
  std::vector<std::pair<int64_t, int64_t>> requests;
};

class ContentRwFixture : public LocalStoreFixture {
 protected:
  static constexpr int64_t kStableId = 40;
  static constexpr int64_t kEntryId = 7;

  void SetUp() override {
    LocalStoreFixture::SetUp();
    Start();
    cache_ = StartContentCache(dir_.Join("cache"));
    downloader_.cache = cache_.get();
    task_context_.local_store = store_.get();
    task_context_.content_cache = cache_.get();
    task_context_.metrics_delegate = &metrics_;
    task_context_.options = options_;
    task_context_.pool = thread_.GetTaskExecutor()->GetExecutionContextPool();
    task_context_.cloud_content_downloader = &downloader_;
  }

  void TearDown() override {
    RunInContext([this](ExecutionContext* context) {
      for (CacheStream** stream : {&context_->input_stream, &context_->output_stream}) {
        if (*stream != nullptr) CallSync0(&ContentCache::Close, cache_.get(), context, stream);
      }
    });
    RunOnThread([this] {
      context_.reset();
      cache_->Shutdown();
    });
    LocalStoreFixture::TearDown();
  }

  // Stores the file item (cloud id "f", or a local id when `revision_id` is empty) and opens a
  // context on entry kEntryId.
  void OpenFile(const std::string& revision_id = "", int64_t cloud_size = -1,
                bool do_not_upload = false) {
    plenko::ds::Item item =
        MakeItem(revision_id.empty() ? "local-40" : "f", kStableId, "F.txt", file_parents_);
    if (do_not_upload) SetBoolLocalOnlyProperty("do-not-upload", true, &item);
    LocalStore::PersistOptions options;
    options.generate_local_title = true;
    ASSERT_EQ(Persist({item}, options), plenko::ds::SUCCESS);
    ContentContextImpl::Params params;
    params.stable_id = kStableId;
    params.item_id = item.id();
    params.content_cache_id = kEntryId;
    params.revision_id = revision_id;
    params.revision_cloud_content_size = cloud_size;
    params.can_modify_content = true;
    params.has_local_content = revision_id.empty();
    params.title = "F.txt";
    context_ = std::make_shared<ContentContextImpl>(std::move(params));
  }

  // Puts `text` into the context's write buffer at `offset`, as a buffered write does.
  void Buffer(int64_t offset, const std::string& text) {
    ombrel::Buffer chunk;
    chunk.Append(text.data(), text.size());
    if (context_->write_buffer.empty()) context_->write_buffer_start_offset = offset;
    context_->write_buffer.push_back(std::move(chunk));
    context_->was_written = true;
    context_->needs_flush = true;
  }

  plenko::ds::Status RunFlow(WriteContentMode mode, int64_t truncate_offset = 0) {
    plenko::ds::Status status = plenko::ds::UNKNOWN_STATUS;
    RunInContext([&](ExecutionContext* context) {
      status = RunWriteContentFlowInTransaction(&task_context_, mode, truncate_offset,
                                                context_.get(), context);
    });
    return status;
  }

  // What the cache holds of the entry from `offset`, up to `length` bytes, holes read as zeros.
  std::string Cached(int64_t offset = 0, int64_t length = 1 << 20) {
    std::string text;
    RunInContext([&](ExecutionContext* context) {
      CacheStream* stream = nullptr;
      ASSERT_EQ(CallSync(&ContentCache::OpenInputStream, cache_.get(), context, &stream, kEntryId,
                         ContentCache::kDefault),
                plenko::ds::SUCCESS);
      ombrel::Buffer data;
      EXPECT_EQ(CallSync(&ContentCache::Read, cache_.get(), context, &data, offset, length,
                         ContentCache::kIgnoreHoles, stream),
                plenko::ds::SUCCESS);
      text.assign(reinterpret_cast<const char*>(data.data()), data.size());
      EXPECT_EQ(CallSync0(&ContentCache::Close, cache_.get(), context, &stream),
                plenko::ds::SUCCESS);
    });
    return text;
  }

  // Runs `task` on the sync thread and waits for its result.
  SyncEngineTask::Result RunTask(SyncEngineTask* task) {
    SyncEngineTask::Result result(plenko::ds::UNKNOWN_STATUS);
    TestEvent done;
    RunOnThread([&] {
      task->Run([&](SyncEngineTask::Result r) {
        result = std::move(r);
        done.Signal();
      });
    });
    EXPECT_TRUE(done.Wait());
    return result;
  }

  // The queued operations as the store holds them.
  std::vector<Operation> Queued() {
    std::vector<Operation> operations;
    RunInContext([&](ExecutionContext* context) {
      OperationQueue queue(options_);
      ASSERT_EQ(OperationQueue::LoadSync(store_.get(), nullptr, &metrics_, &queue, context),
                plenko::ds::SUCCESS);
      for (const Operation& operation : queue) operations.push_back(operation);
      store_->SetOperationQueue(std::move(queue));
    });
    return operations;
  }

  std::shared_ptr<ContentCache> cache_;
  FakeCloudContentDownloader downloader_;
  TaskContext task_context_;
  std::shared_ptr<ContentContextImpl> context_;
  // The parents (id, stable id) OpenFile gives the file item.
  std::vector<std::pair<std::string, int64_t>> file_parents_;
};

}  // namespace testing_support
}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_CONTENT_RW_FIXTURE_FOR_TEST_H_
