// Test environment of the push task: the sync engine's fixture (real SQLite local store, the real
// sync-side cloud store over the scripted fake cloud, a manual executor), an in-memory content
// cache whose streams the test reads on the service's behalf, a recording activity delegate, and
// helpers that queue operations, run one push and read back the stored queue.

#ifndef CLIENT_SYNC_PUSH_TASK_FIXTURE_FOR_TEST_H_
#define CLIENT_SYNC_PUSH_TASK_FIXTURE_FOR_TEST_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/common/storeless_content_cache.h"
#include "client/common/upload_tracker.h"
#include "client/sync/activity_delegate.h"
#include "client/sync/push_delegate.h"
#include "client/sync/push_task.h"
#include "client/sync/sync_engine_fixture_for_test.h"

namespace ombrel {
namespace sync {

// Entries are sizes only; a stream remembers its entry and its read observer, and `Read` (which
// the test calls for the service) reports to that observer.
class FakePushContentCache : public StorelessContentCache {
 public:
  struct Stream : CacheStream {
    int64_t id = 0;
    ReadObserver observer;
  };

  void Initialize(const options::ContentCacheOptions&, TaskExecutor*, TaskExecutor*,
                  ExecutionContextPool*, MetricsDelegate*, StructuredLogger*,
                  StatusCallback callback) override {
    callback(plenko::ds::SUCCESS);
  }
  void OpenOutputStream(int64_t, StreamCallback callback) override {
    callback(plenko::ds::UNSUPPORTED, nullptr);
  }
  void OpenInputStream(int64_t id, ReadMode, StreamCallback callback) override {
    auto failure = open_failures.find(id);
    if (failure != open_failures.end()) {
      callback(failure->second, nullptr);
      return;
    }
    auto stream = std::make_unique<Stream>();
    stream->id = id;
    Stream* raw = stream.get();
    streams.push_back(std::move(stream));
    ++open_streams;
    callback(plenko::ds::SUCCESS, raw);
  }
  void Close(CacheStream** stream, StatusCallback callback) override {
    *stream = nullptr;
    --open_streams;
    callback(plenko::ds::SUCCESS);
  }
  void Read(int64_t offset, int64_t length, CacheHolesMode, CacheStream* stream,
            BufferCallback callback) override {
    auto* fake = static_cast<Stream*>(stream);
    if (fake->observer) fake->observer(read_status, offset, length);
    callback(read_status, Buffer());
  }
  void SetReadObserver(CacheStream* stream, ReadObserver observer) override {
    static_cast<Stream*>(stream)->observer = std::move(observer);
  }
  plenko::ds::Status GetSize(CacheStream* stream, int64_t* size) override {
    *size = sizes[static_cast<Stream*>(stream)->id];
    return plenko::ds::SUCCESS;
  }
  void GetEntrySize(int64_t id, Int64Callback callback) override {
    auto size = sizes.find(id);
    if (size == sizes.end()) {
      callback(plenko::ds::UNAVAILABLE_RESOURCE, 0);
      return;
    }
    callback(plenko::ds::SUCCESS, size->second);
  }
  void HasEntry(int64_t id, BoolCallback callback) override {
    callback(plenko::ds::SUCCESS, sizes.contains(id));
  }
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
  bool HasDirtyCount(int64_t) override { return true; }
  bool SupportsDirtyCounts() override { return false; }
  plenko::ds::Status GetUsageBytes(int64_t* bytes) override {
    *bytes = 0;
    return plenko::ds::SUCCESS;
  }
  void GetEntryUsage(int64_t id, Int64Callback callback) override { GetEntrySize(id, callback); }
  void SetEntryContentId(int64_t id, int64_t content_id) override { owners[id] = content_id; }
  ContentFullyUploadedSubscriber* GetContentFullyUploadedSubscriber() override { return nullptr; }

  std::map<int64_t, int64_t> sizes;
  std::map<int64_t, plenko::ds::Status> open_failures;
  std::map<int64_t, int64_t> owners;
  plenko::ds::Status read_status = plenko::ds::SUCCESS;
  std::vector<std::unique_ptr<Stream>> streams;
  int open_streams = 0;
};

class RecordingPushActivity : public ActivityDelegate {
 public:
  struct Progress {
    int64_t stable_id;
    int64_t operation_id;
    int64_t transferred;
    int64_t total;
  };

  void OnOperationQueued(const Operation&, int64_t, int64_t, bool) override {}
  void OnContentUploadStateChanged(const Operation&, const Operation&, bool) override {}
  void OnOperationChanged(const Operation&) override {}
  void SetOperationQueueSize(int64_t, int64_t) override {}
  void OnOperationRemoved(const Operation&, int64_t, int64_t) override {}
  plenko::ds::Status AddActiveUploads(int delta) override {
    upload_deltas.push_back(delta);
    return plenko::ds::SUCCESS;
  }
  void OnOperationCompleted(const Operation& operation, plenko::ds::Status status) override {
    pushed.emplace_back(operation.id(), status);
  }
  void OnUploadProgress(int64_t stable_id, int64_t, int64_t group_id,
                        std::optional<int64_t> transferred, std::optional<int64_t> total,
                        const std::string&, bool) override {
    progress.push_back({stable_id, group_id, transferred.value_or(-1), total.value_or(-1)});
  }
  void CancelUploadEnd(const Operation& operation, plenko::ds::Status status) override {
    cancel_ends.emplace_back(operation.id(), status);
  }

  std::vector<int> upload_deltas;
  std::vector<std::pair<int64_t, plenko::ds::Status>> pushed;
  std::vector<Progress> progress;
  std::vector<std::pair<int64_t, plenko::ds::Status>> cancel_ends;
};

class PushMetrics : public RecordingMetricsDelegate {
 public:
  void RecordPushTaskFailure(int status) override { push_failures.push_back(status); }
  std::vector<int> push_failures;
};

// A file-dance push delegate with scripted answers.
class FakePushDelegate : public PushDelegate {
 public:
  bool IsContentReadyForUpload(const plenko::ds::Item&, const LocalContentEntry&) override {
    return content_ready;
  }
  bool ShouldDelayContentUpload(const plenko::ds::Item&, const LocalContentEntry&) override {
    return delay_upload;
  }
  void OnContentUploaded(const plenko::ds::Item& item, const LocalContentEntry&) override {
    uploaded.push_back(item.id());
  }
  plenko::ds::Status ProcessFailedContentCacheLookup(const options::InitializeOptions&,
                                                     const plenko::ds::Item&,
                                                     const LocalContentEntry&, bool* retry_later,
                                                     ExecutionContext*) override {
    *retry_later = lookup_retry_later;
    return lookup_status;
  }

  bool content_ready = true;
  bool delay_upload = false;
  bool lookup_retry_later = false;
  plenko::ds::Status lookup_status = plenko::ds::SUCCESS;
  std::vector<std::string> uploaded;
};

class PushTaskTest : public SyncEngineTest {
 protected:
  static constexpr int64_t kRootStableId = 1;
  static constexpr const char* kRootId = "cloud-root";

  void SetUp() override {
    content_cache_ = &cache_;
    upload_tracker_ = &tracker_;
    SyncEngineTest::SetUp();
    MapCloudId(kRootStableId, kRootId);
    Put(testing_support::MakeItem(kRootId, kRootStableId, "Root", {}, kFolderMimeType));
    task_context_ = *engine_->task_context();
    task_context_.activity_delegate = &activity_;
    task_context_.metrics_delegate = &push_metrics_;
  }

  // Records the service's id of a stored item.
  void MapCloudId(int64_t stable_id, const std::string& cloud_id) {
    Status status = plenko::ds::UNKNOWN_STATUS;
    data_source_->PersistStableIdToItemIdMappings(
        std::make_unique<absl::flat_hash_map<int64_t, std::string>>(
            absl::flat_hash_map<int64_t, std::string>{{stable_id, cloud_id}}),
        [&status](Status s) { status = s; });
    ASSERT_EQ(status, plenko::ds::SUCCESS);
  }

  // Runs `fn` in an execution context of the engine's pool and waits for it.
  void RunInPool(std::function<void(ExecutionContext*)> fn) {
    bool done = false;
    pool_.Run(Location{"RunInPool", "push_task_test", 0}, [&](ExecutionContext* context) {
      fn(context);
      done = true;
    });
    executor_.RunUntilIdle();
    ASSERT_TRUE(done);
  }

  // Appends the operations to the stored queue in one transaction; answers their ids.
  std::vector<int64_t> Enqueue(std::vector<Operation> operations) {
    std::vector<int64_t> ids;
    RunInPool([&](ExecutionContext* context) {
      TransactionHelper helper(engine_->task_context()->local_store);
      const Status status = helper.RunInTransaction(nullptr, context, [&](ExecutionContext* c) {
        OperationQueue queue(options_);
        Status loaded = OperationQueue::LoadSync(engine_->task_context()->local_store, &activity_,
                                                 nullptr, &queue, c);
        if (loaded != plenko::ds::SUCCESS) return loaded;
        for (Operation& operation : operations) {
          Status appended = queue.ApplyDelta(queue.end(), &operation);
          if (appended != plenko::ds::SUCCESS) return appended;
          ids.push_back(queue.back().id());
        }
        return OperationQueue::SaveSync(&queue, engine_->task_context()->local_store, c);
      });
      ASSERT_EQ(status, plenko::ds::SUCCESS);
    });
    return ids;
  }

  // The stored queue by operation id.
  std::map<int64_t, Operation> Stored() {
    std::map<int64_t, Operation> operations;
    RunInPool([&](ExecutionContext* context) {
      OperationQueue queue(options_);
      ASSERT_EQ(OperationQueue::LoadSync(engine_->task_context()->local_store, &activity_, nullptr,
                                         &queue, context),
                plenko::ds::SUCCESS);
      for (const Operation& operation : queue) operations[operation.id()] = operation;
    });
    return operations;
  }

  SyncEngineTask::Result RunPush(PushTaskOptions push_options = PushTaskOptions(),
                                 PushDelegate* delegate = nullptr) {
    last_task_ = std::make_unique<PushTaskImpl>(SyncEngineTask::TypeId("PushTask"), push_options,
                                                options_, delegate, &task_context_);
    int calls = 0;
    std::optional<SyncEngineTask::Result> result;
    last_task_->Run([&](SyncEngineTask::Result r) {
      ++calls;
      result = std::move(r);
    });
    executor_.RunUntilIdle();
    EXPECT_EQ(calls, 1);
    if (!result) return SyncEngineTask::Result(plenko::ds::UNKNOWN_STATUS);
    return std::move(*result);
  }

  // Stores a file item and answers a plain create of it (not yet known to the service).
  Operation NewFile(int64_t stable_id, const std::string& title,
                    const std::string& mime_type = "text/plain") {
    Put(testing_support::MakeItem(absl::StrCat(kLocalIdPrefix, stable_id), stable_id, title,
                                  {{kRootId, kRootStableId}}, mime_type));
    Operation operation;
    operation.set_stable_id(stable_id);
    plenko::ds::Item* item = operation.mutable_final_item();
    item->set_stable_id(stable_id);
    item->set_title(title);
    item->set_mime_type(mime_type);
    item->add_parent_stable_id(kRootStableId);
    operation.set_last_local_modification_time(1);
    return operation;
  }

  // A content upload of the item from cache entry `entry_id` holding `size` bytes.
  Operation Upload(int64_t stable_id, int64_t entry_id, int64_t size) {
    cache_.sizes[entry_id] = size;
    Operation operation;
    operation.set_stable_id(stable_id);
    operation.mutable_content_upload()->mutable_content_entry()->set_id(entry_id);
    operation.set_last_local_modification_time(1);
    return operation;
  }

  // Stores a file the service knows as `item_id` and answers an update that renames it.
  Operation Rename(int64_t stable_id, const std::string& item_id,
                   const std::string& mime_type = "text/plain") {
    plenko::ds::Item stored =
        testing_support::MakeItem(item_id, stable_id, "old", {{kRootId, kRootStableId}}, mime_type);
    stored.set_etag("etag-1");
    MapCloudId(stable_id, item_id);
    Put(stored);
    Operation operation;
    operation.set_stable_id(stable_id);
    for (plenko::ds::Item* item :
         {operation.mutable_initial_item(), operation.mutable_final_item()}) {
      item->set_stable_id(stable_id);
      item->set_title("old");
      item->set_mime_type(mime_type);
      item->set_etag("etag-1");
      item->add_parent_stable_id(kRootStableId);
    }
    operation.mutable_final_item()->set_title("new");
    operation.set_last_local_modification_time(1);
    return operation;
  }

  // The service hands out `ids` for the next id request.
  void ServeIds(std::vector<std::string> ids) {
    cloud_.fetch_cloud_ids.Push([ids](const plenko::ds::GenerateIdsRequest&) {
      auto response = std::make_unique<plenko::ds::GenerateIdsResponse>();
      response->set_status(plenko::ds::SUCCESS);
      for (const std::string& id : ids) response->add_id(id);
      return response;
    });
  }

  // The next batch is answered per element by `answer`.
  void AnswerBatch(std::function<plenko::ds::MutateItemResponse(const FakeBatchElement&)> answer) {
    cloud_.batch_mutate.Push([answer](const std::vector<FakeBatchElement>& elements) {
      std::vector<plenko::ds::MutateItemResponse> responses;
      for (const FakeBatchElement& element : elements) responses.push_back(answer(element));
      return responses;
    });
  }

  // A success naming the item the element created or changed.
  static plenko::ds::MutateItemResponse Accept(const FakeBatchElement& element) {
    plenko::ds::MutateItemResponse response;
    response.set_status(plenko::ds::SUCCESS);
    plenko::ds::Item* item = response.mutable_item();
    if (element.metadata_request) {
      const MutateItemRequest& request = *element.metadata_request;
      item->set_id(request.has_existing_item_id() ? request.existing_item_id() : request.id());
      item->set_title(request.title());
    } else {
      item->set_id(element.item_for_content_upload->id());
    }
    response.set_item_id(item->id());
    return response;
  }

  static std::function<plenko::ds::MutateItemResponse(const FakeBatchElement&)> Reject(
      Status status, const std::string& reason = "") {
    return [status, reason](const FakeBatchElement& element) {
      plenko::ds::MutateItemResponse response;
      response.set_status(status);
      if (element.metadata_request) response.set_item_id(element.metadata_request->id());
      if (!reason.empty()) {
        response.mutable_extended_status()->set_status(status);
        response.mutable_extended_status()->set_reason(reason);
      }
      return response;
    };
  }

  FakePushContentCache cache_;
  UploadTracker tracker_;
  RecordingPushActivity activity_;
  PushMetrics push_metrics_;
  TaskContext task_context_;
  std::unique_ptr<PushTaskImpl> last_task_;
};

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_PUSH_TASK_FIXTURE_FOR_TEST_H_
