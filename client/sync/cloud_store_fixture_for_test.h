// Test fixture of the sync-side cloud store: the store over the scripted fake cloud data source,
// on a manual executor whose clock the store reads too, with the execution-context pool of the
// test's thread for resumable uploads.

#ifndef CLIENT_SYNC_CLOUD_STORE_FIXTURE_FOR_TEST_H_
#define CLIENT_SYNC_CLOUD_STORE_FIXTURE_FOR_TEST_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/base/execution_context.h"
#include "client/base/manual_task_executor_for_test.h"
#include "client/base/test_waiting_for_test.h"
#include "client/common/content_cache.h"
#include "client/common/recording_metrics_delegate_for_test.h"
#include "client/proto/options.pb.h"
#include "client/sync/cloud_store.h"
#include "gtest/gtest.h"
#include "testing/fake_cloud/fake_cloud_data_source.h"

namespace ombrel {
namespace sync {

class CloudStoreTest : public ::testing::Test {
 protected:
  CloudStoreTest() { CreateCloudStore(&store_, &fake_, &pool_, &metrics_, executor_->clock()); }

  ~CloudStoreTest() override {
    store_.reset();
    executor_->RunUntilIdle();
    pool_.Shutdown();
  }

  // Initialises the store with `options` (uploads go to the production API host unless the
  // options say otherwise).
  void Initialize(const options::InitializeOptions& options = options::InitializeOptions()) {
    plenko::ds::Status status = plenko::ds::GENERIC_ERROR;
    store_->Initialize(options, {}, false, nullptr, nullptr, nullptr, executor_, nullptr,
                       [&status](plenko::ds::Status answer) { status = answer; });
    ASSERT_EQ(status, plenko::ds::SUCCESS);
  }

  void RunUntilIdle() { executor_->RunUntilIdle(); }
  // Waits (with a deadline) until another thread has posted a task, then runs what is due.
  bool WaitForPostAndRun() {
    const bool posted = PollUntil([this] { return executor_->pending_count() > 0; });
    executor_->RunUntilIdle();
    return posted;
  }
  int64_t NowUnixMillis() const { return executor_->clock()->NowUnixMillis(); }
  // Whether a call made now waits out a delay. The call goes out before this returns, and its
  // SUCCESS answer ends any delay.
  bool NextCallIsDelayed() {
    const size_t sent = fake_.get_root_id.call_count();
    store_->GetRootId([](plenko::ds::Status, std::string) {});
    RunUntilIdle();
    const bool delayed = fake_.get_root_id.call_count() == sent;
    executor_->AdvanceTime(absl::Hours(2));
    return delayed;
  }

  FakeCloudDataSource fake_;
  std::shared_ptr<ManualTaskExecutor> executor_ = std::make_shared<ManualTaskExecutor>();
  ExecutionContextPool pool_;
  RecordingMetricsDelegate metrics_;
  std::unique_ptr<CloudStore> store_;
};

// A stream that stands for a content's bytes; the fake never reads it.
class TestCacheStream : public CacheStream {};

// Batched mutation with resumable uploads from kResumableThreshold bytes on.
class CloudStoreBatchTest : public CloudStoreTest {
 protected:
  static constexpr int64_t kResumableThreshold = 1000;
  static constexpr const char* kUploadUrl = "https://www.plenkoapis.com/upload/session-1";

  using Responses = std::vector<plenko::ds::MutateItemResponse>;

  CloudStoreBatchTest() {
    options::InitializeOptions options;
    options.set_enable_file_dance(true);
    options.set_resumable_upload_minimum_size_bytes(kResumableThreshold);
    Initialize(options);
    fake_.batch_mutate.SetDefault(&EchoBatch);
  }

  // An update of item `id`'s metadata.
  static CloudDataSource::BatchContext MetadataElement(const std::string& id) {
    CloudDataSource::BatchContext element;
    element.metadata_request = std::make_unique<MutateItemRequest>();
    element.metadata_request->set_type(MutateItemRequest::UPDATE_ITEM);
    element.metadata_request->set_id(id);
    return element;
  }
  // A create without a title: refused by validation.
  static CloudDataSource::BatchContext InvalidElement() {
    CloudDataSource::BatchContext element;
    element.metadata_request = std::make_unique<MutateItemRequest>();
    element.metadata_request->set_type(MutateItemRequest::CREATE_ITEM);
    return element;
  }
  // `size` bytes of content for item `id`, with a metadata update of it or without.
  CloudDataSource::BatchContext ContentElement(const std::string& id, int64_t size,
                                               bool with_metadata,
                                               const std::string& upload_url = "") {
    CloudDataSource::BatchContext element =
        with_metadata ? MetadataElement(id) : CloudDataSource::BatchContext();
    element.item_for_content_upload = std::make_unique<plenko::ds::Item>();
    element.item_for_content_upload->set_id(id);
    element.input_stream = &stream_;
    element.entry_size = size;
    element.resumable_upload_url = upload_url;
    element.operation_id = ++last_operation_id_;
    return element;
  }

  // Answers every element with SUCCESS and the id of the item it names.
  static Responses EchoBatch(const std::vector<FakeBatchElement>& elements) {
    Responses responses(elements.size());
    for (size_t i = 0; i < elements.size(); ++i) {
      responses[i].set_status(plenko::ds::SUCCESS);
      responses[i].set_item_id(elements[i].metadata_request
                                   ? elements[i].metadata_request->id()
                                   : elements[i].item_for_content_upload->id());
    }
    return responses;
  }

  // Sends `batch` and keeps its answer in `answer_` (the number of answers in `answer_count_`).
  void Send(std::vector<CloudDataSource::BatchContext> batch,
            CloudStore::UploadUrlListener listener = nullptr) {
    store_->BatchMutateWithListener(std::move(batch), nullptr, std::move(listener),
                                    [this](Responses responses) {
                                      answer_ = std::move(responses);
                                      ++answer_count_;
                                    });
  }

  // "status:item_id" of each answer, in batch order.
  std::vector<std::string> AnswerSummary() const {
    std::vector<std::string> summary;
    for (const plenko::ds::MutateItemResponse& response : answer_) {
      summary.push_back(plenko::ds::Status_Name(response.status()) + ":" + response.item_id());
    }
    return summary;
  }

  TestCacheStream stream_;
  int64_t last_operation_id_ = 0;
  Responses answer_;
  int answer_count_ = 0;
};

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_CLOUD_STORE_FIXTURE_FOR_TEST_H_
