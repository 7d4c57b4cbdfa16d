// Tests of the push task's runs over the real local store and cloud store with the scripted fake
// cloud: the frame and its result, creates with content and their cloud ids, the handling of each
// kind of response, and the recovery of runs that fail half-way.

#include "client/sync/push_task.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/base/log_capture_for_test.h"
#include "client/base/logging.h"
#include "client/sync/push_task_fixture_for_test.h"
#include "client/sync/sync_engine_task_factory_impl.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::MutateItemResponse;

// Captures log lines down to FINE for the length of a test.
class FineLogCapture {
 public:
  FineLogCapture() : previous_(GetGlobalLogLevel()), capture_(LogCapture::Install()) {
    SetGlobalLogLevel(static_cast<int>(LogLevel::FINE));
  }
  ~FineLogCapture() { SetGlobalLogLevel(previous_); }
  int Count(std::string_view text) const { return capture_->Count(text); }

 private:
  const int previous_;
  std::shared_ptr<LogCapture> capture_;
};

TEST_F(PushTaskTest, BackgroundSyncingOffCancelsWithoutFailureReport) {
  Enqueue({NewFile(10, "a.txt")});
  platform_delegate_->SetIsBackgroundSyncingEnabled(false);
  const SyncEngineTask::Result result = RunPush();
  EXPECT_EQ(result.status, plenko::ds::CANCELLED);
  EXPECT_TRUE(push_metrics_.push_failures.empty());
  EXPECT_EQ(Stored().begin()->second.state(), Operation::QUEUED);
  EXPECT_EQ(cloud_.batch_mutate.call_count(), 0u);
}

TEST_F(PushTaskTest, EmptyQueueAnswersNoOpWithoutRerun) {
  const SyncEngineTask::Result result = RunPush();
  EXPECT_EQ(result.status, plenko::ds::NO_OP);
  EXPECT_EQ(result.rerun_task_mode, 0);
  EXPECT_TRUE(push_metrics_.push_failures.empty());
}

TEST_F(PushTaskTest, AllSkippedAnswersNoOpLogsFirstOperationAndAsksForRerunSoon) {
  FineLogCapture logs;
  Operation recent = NewFile(10, "a.txt");
  recent.set_last_local_modification_time(absl::ToUnixMillis(absl::Now()));
  Enqueue({recent});
  PushTaskOptions push_options;
  push_options.upload_idle_delay = absl::Hours(1);
  const SyncEngineTask::Result result = RunPush(push_options);
  EXPECT_EQ(result.status, plenko::ds::NO_OP);
  EXPECT_EQ(result.rerun_task_mode, 2);
  EXPECT_EQ(logs.Count("First operation: "), 1);
  EXPECT_EQ(Stored().begin()->second.state(), Operation::QUEUED);
  EXPECT_EQ(cloud_.batch_mutate.call_count(), 0u);
}

TEST_F(PushTaskTest, CreateWithContentGoesAsOneEntryAndCompletesBoth) {
  const std::vector<int64_t> ids = Enqueue({NewFile(10, "a.txt"), Upload(10, 500, 42)});
  ServeIds({"cloud-x", "cloud-spare"});
  AnswerBatch([this](const FakeBatchElement& element) {
    // The service reads the content as it uploads it: twice, past the end the second time.
    cache_.Read(0, 30, ContentCache::kRespectHoles, element.input_stream, [](Status, Buffer) {});
    cache_.Read(30, 30, ContentCache::kRespectHoles, element.input_stream, [](Status, Buffer) {});
    return Accept(element);
  });
  FineLogCapture logs;
  const SyncEngineTask::Result result = RunPush();

  ASSERT_EQ(result.status, plenko::ds::SUCCESS);
  const std::vector<std::vector<FakeBatchElement>> batches = cloud_.batch_mutate.requests();
  ASSERT_EQ(batches.size(), 1u);
  ASSERT_EQ(batches[0].size(), 1u);
  const FakeBatchElement& element = batches[0][0];
  ASSERT_TRUE(element.metadata_request.has_value());
  EXPECT_EQ(element.metadata_request->type(), MutateItemRequest::CREATE_ITEM);
  // The create takes what it needs; the surplus is kept for later runs.
  EXPECT_EQ(element.metadata_request->existing_item_id(), "cloud-x");
  ASSERT_TRUE(element.item_for_content_upload.has_value());
  EXPECT_EQ(element.entry_size, 42);
  EXPECT_EQ(element.content_cache_id, 500);

  EXPECT_EQ(result.processed_operation_ids, std::vector<int64_t>{ids[0]});
  ASSERT_EQ(result.processed_uploads.size(), 1u);
  EXPECT_EQ(result.processed_uploads[0].first, ids[1]);
  EXPECT_EQ(result.item_changes.size(), 1u);
  EXPECT_EQ(result.rerun_task_mode, 1);
  for (const auto& [id, operation] : Stored()) {
    EXPECT_EQ(operation.state(), Operation::COMPLETED) << id;
  }
  EXPECT_EQ(activity_.upload_deltas, (std::vector<int>{1, -1}));
  EXPECT_EQ(cache_.open_streams, 0);
  // Progress never passes the entry's size and belongs to the content update.
  ASSERT_EQ(activity_.progress.size(), 2u);
  EXPECT_EQ(activity_.progress[0].transferred, 30);
  EXPECT_EQ(activity_.progress[1].transferred, 42);
  EXPECT_EQ(activity_.progress[1].operation_id, ids[1]);
  EXPECT_EQ(last_task_->contexts()[0].bytes_read, 60);
  EXPECT_EQ(logs.Count("# processed operations: 1\n# processed uploads: 1\n"), 1);
  EXPECT_EQ(logs.Count("rerun task mode: 1"), 1);

  // The next create takes the id kept by this run without asking the service.
  Enqueue({NewFile(11, "b.txt")});
  AnswerBatch(Accept);
  ASSERT_EQ(RunPush().status, plenko::ds::SUCCESS);
  EXPECT_EQ(cloud_.fetch_cloud_ids.call_count(), 1u);
  EXPECT_EQ(cloud_.batch_mutate.requests()[1][0].metadata_request->existing_item_id(),
            "cloud-spare");
}

TEST_F(PushTaskTest, TheProductFactoryMakesAWorkingPushTask) {
  const std::vector<int64_t> ids = Enqueue({Rename(20, "cloud-20")});
  AnswerBatch(Accept);
  SyncEngineTaskFactoryImpl factory(executor_.clock());
  std::unique_ptr<SyncEngineTask> task = factory.CreatePushTask(
      SyncEngineTask::TypeId("PushTask"), PushTaskOptions(), options_, nullptr, &task_context_);
  std::optional<SyncEngineTask::Result> result;
  task->Run([&result](SyncEngineTask::Result r) { result = std::move(r); });
  executor_.RunUntilIdle();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->status, plenko::ds::SUCCESS);
  EXPECT_EQ(result->processed_operation_ids, std::vector<int64_t>{ids[0]});
  EXPECT_EQ(Stored().at(ids[0]).state(), Operation::COMPLETED);
}

TEST_F(PushTaskTest, FailedReadsReportNoProgress) {
  Enqueue({Upload(10, 500, 42)});
  MapCloudId(10, "cloud-10");
  Put(testing_support::MakeItem("cloud-10", 10, "a.txt", {{kRootId, kRootStableId}}));
  cache_.read_status = plenko::ds::FILE_IO_ERROR;
  AnswerBatch([this](const FakeBatchElement& element) {
    cache_.Read(0, 42, ContentCache::kRespectHoles, element.input_stream, [](Status, Buffer) {});
    return Accept(element);
  });
  ASSERT_EQ(RunPush().status, plenko::ds::SUCCESS);
  EXPECT_TRUE(activity_.progress.empty());
  EXPECT_EQ(last_task_->contexts()[0].bytes_read, 0);
}

TEST_F(PushTaskTest, ShortcutsTakeIdsOnlyInTheirOwnPass) {
  Enqueue({NewFile(10, "a.txt"), NewFile(11, "link", kShortcutMimeType)});
  ServeIds({"cloud-file"});
  ServeIds({"cloud-link"});
  AnswerBatch(Accept);
  ASSERT_EQ(RunPush().status, plenko::ds::SUCCESS);
  const std::vector<plenko::ds::GenerateIdsRequest> requests = cloud_.fetch_cloud_ids.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].type(), plenko::ds::GenerateIdsRequest::FILES);
  EXPECT_EQ(requests[1].type(), plenko::ds::GenerateIdsRequest::SHORTCUTS);
  const std::vector<FakeBatchElement> batch = cloud_.batch_mutate.requests()[0];
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_EQ(batch[0].metadata_request->existing_item_id(), "cloud-file");
  EXPECT_EQ(batch[1].metadata_request->existing_item_id(), "cloud-link");
}

TEST_F(PushTaskTest, MalformedCloudIdsFailTheCreatesAndTheRestGoes) {
  const std::vector<int64_t> ids = Enqueue({NewFile(10, "a.txt"), Rename(20, "cloud-20")});
  // An id carrying the local prefix would aim the create at another local item.
  ServeIds({"local-20"});
  AnswerBatch(Accept);
  const SyncEngineTask::Result result = RunPush();
  EXPECT_EQ(result.status, plenko::ds::MALFORMED_CLOUD_ID);
  ASSERT_EQ(cloud_.batch_mutate.requests().size(), 1u);
  ASSERT_EQ(cloud_.batch_mutate.requests()[0].size(), 1u);
  EXPECT_EQ(cloud_.batch_mutate.requests()[0][0].metadata_request->type(),
            MutateItemRequest::UPDATE_ITEM);
  const std::map<int64_t, Operation> stored = Stored();
  EXPECT_EQ(stored.at(ids[0]).state(), Operation::FAILED);
  EXPECT_EQ(stored.at(ids[0]).failed_status(), plenko::ds::MALFORMED_CLOUD_ID);
  EXPECT_EQ(stored.at(ids[0]).failure_source(), Operation::LOCAL_FAILURE);
  EXPECT_FALSE(stored.at(ids[0]).has_prefetched_id());
  EXPECT_EQ(stored.at(ids[1]).state(), Operation::COMPLETED);
}

TEST_F(PushTaskTest, EmptyIdAnswerLeavesCreateQueued) {
  const std::vector<int64_t> ids = Enqueue({NewFile(10, "a.txt")});
  ServeIds({});
  const SyncEngineTask::Result result = RunPush();
  EXPECT_EQ(result.status, plenko::ds::SUCCESS);
  EXPECT_EQ(cloud_.batch_mutate.call_count(), 0u);
  EXPECT_EQ(Stored().at(ids[0]).state(), Operation::QUEUED);
}

// One update answered with a failure; what the queue holds afterwards.
struct ResponseCase {
  const char* name;
  Status status;
  std::string reason;
  std::string mime_type;
  Operation::State state;
  int64_t failed_try_count;
  int64_t precondition_failed_count;
  bool out_of_sync;
  Operation::FailureSource source;
  int32_t rerun_task_mode;
};

class PushResponseTest : public PushTaskTest, public ::testing::WithParamInterface<ResponseCase> {};

TEST_P(PushResponseTest, UpdateFailureSetsState) {
  const ResponseCase& expected = GetParam();
  const std::vector<int64_t> ids = Enqueue(
      {Rename(20, "cloud-20", expected.mime_type.empty() ? "text/plain" : expected.mime_type)});
  AnswerBatch(Reject(expected.status, expected.reason));
  const SyncEngineTask::Result result = RunPush();
  const Operation stored = Stored().at(ids[0]);
  EXPECT_EQ(stored.state(), expected.state);
  EXPECT_EQ(stored.failed_try_count(), expected.failed_try_count);
  EXPECT_EQ(stored.precondition_failed_count(), expected.precondition_failed_count);
  EXPECT_EQ(stored.failure_source(), expected.source);
  EXPECT_EQ(stored.request_descriptor().retry_count(), 1);
  if (expected.state == Operation::FAILED) {
    EXPECT_EQ(stored.failed_status(), expected.status);
    EXPECT_EQ(stored.failed_extended_status().reason(), expected.reason);
  }
  EXPECT_EQ(result.out_of_sync_item_ids, expected.out_of_sync ? std::vector<std::string>{"cloud-20"}
                                                              : std::vector<std::string>{});
  EXPECT_EQ(result.rerun_task_mode, expected.rerun_task_mode);
  EXPECT_EQ(result.status, expected.status);
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, PushResponseTest,
    ::testing::Values(ResponseCase{"PreconditionFailed", plenko::ds::PRECONDITION_FAILED, "", "",
                                   Operation::QUEUED, 0, 1, true, Operation::NO_FAILURE, 0},
                      ResponseCase{"CannotAddParent", plenko::ds::PERMISSION_DENIED,
                                   "cannotAddParent", "", Operation::QUEUED, 1, 0, true,
                                   Operation::NO_FAILURE, 0},
                      ResponseCase{"PermissionDenied", plenko::ds::PERMISSION_DENIED,
                                   "insufficientRights", "", Operation::FAILED, 1, 0, false,
                                   Operation::CLOUD_FAILURE, 0},
                      ResponseCase{"HostedDocumentUnavailable", plenko::ds::UNAVAILABLE_RESOURCE,
                                   "", "application/vnd.zarnok-apps.document", Operation::QUEUED, 1,
                                   0, false, Operation::NO_FAILURE, 2},
                      ResponseCase{"FileUnavailable", plenko::ds::UNAVAILABLE_RESOURCE, "", "",
                                   Operation::FAILED, 1, 0, false, Operation::CLOUD_FAILURE, 0}),
    [](const ::testing::TestParamInfo<ResponseCase>& info) { return info.param.name; });

TEST_F(PushTaskTest, QuotaExceededFailsWhenFatalAndSofterStatusesDoNotReplaceIt) {
  options_.set_treat_quota_exceeded_as_fatal(true);
  const std::vector<int64_t> ids = Enqueue({Rename(20, "cloud-20"), Rename(21, "cloud-21")});
  int answered = 0;
  AnswerBatch([&answered](const FakeBatchElement& element) {
    return Reject(answered++ == 0 ? plenko::ds::QUOTA_EXCEEDED
                                  : plenko::ds::TEMPORARILY_UNAVAILABLE)(element);
  });
  const SyncEngineTask::Result result = RunPush();
  EXPECT_EQ(result.status, plenko::ds::QUOTA_EXCEEDED);
  const std::map<int64_t, Operation> stored = Stored();
  EXPECT_EQ(stored.at(ids[0]).state(), Operation::FAILED);
  EXPECT_EQ(stored.at(ids[1]).state(), Operation::QUEUED);
}

TEST_F(PushTaskTest, ShortBatchAnswerRequeuesTheUnansweredOperations) {
  const std::vector<int64_t> ids = Enqueue({Rename(20, "cloud-20"), Rename(21, "cloud-21")});
  cloud_.batch_mutate.Push([](const std::vector<FakeBatchElement>& elements) {
    return std::vector<MutateItemResponse>{Accept(elements[0])};
  });
  const SyncEngineTask::Result result = RunPush();
  EXPECT_EQ(result.status, plenko::ds::TEMPORARILY_UNAVAILABLE);
  const std::map<int64_t, Operation> stored = Stored();
  EXPECT_EQ(stored.at(ids[0]).state(), Operation::COMPLETED);
  EXPECT_EQ(stored.at(ids[1]).state(), Operation::QUEUED);
}

TEST_F(PushTaskTest, LongBatchAnswerIgnoresTheExtraResponses) {
  const std::vector<int64_t> ids = Enqueue({Rename(20, "cloud-20")});
  cloud_.batch_mutate.Push([](const std::vector<FakeBatchElement>& elements) {
    return std::vector<MutateItemResponse>{Accept(elements[0]), Accept(elements[0])};
  });
  const SyncEngineTask::Result result = RunPush();
  EXPECT_EQ(result.status, plenko::ds::SUCCESS);
  EXPECT_EQ(result.processed_operation_ids, std::vector<int64_t>{ids[0]});
  EXPECT_EQ(Stored().at(ids[0]).state(), Operation::COMPLETED);
}

TEST_F(PushTaskTest, RunFailingAfterItsMarksRequeuesItsOperations) {
  // The service answers the copy with an id the store already holds for another item: the
  // mapping, and with it the transaction that applies the responses, fails after the PROCESSING
  // marks were committed.
  Rename(21, "cloud-21");
  Operation copy = NewFile(30, "copy.txt");
  copy.set_source_stable_id(21);
  const std::vector<int64_t> ids = Enqueue({Rename(20, "cloud-20"), copy});
  AnswerBatch([](const FakeBatchElement& element) {
    MutateItemResponse response = Accept(element);
    if (element.metadata_request->type() == MutateItemRequest::COPY_ITEM) {
      response.mutable_item()->set_id("cloud-20");
    }
    return response;
  });
  const SyncEngineTask::Result result = RunPush();
  EXPECT_EQ(result.status, plenko::ds::STABLE_ID_CLOUD_ID_MAPPING_ERROR);
  EXPECT_EQ(push_metrics_.push_failures,
            std::vector<int>{plenko::ds::STABLE_ID_CLOUD_ID_MAPPING_ERROR});
  // Nothing is reported done that the queue does not hold as done.
  EXPECT_TRUE(result.processed_operation_ids.empty());
  EXPECT_TRUE(result.item_changes.empty());
  for (int64_t id : ids) EXPECT_EQ(Stored().at(id).state(), Operation::QUEUED) << id;
}

TEST_F(PushTaskTest, CancelledUploadWhoseEntryFailedFailsCreateAndContent) {
  const std::vector<int64_t> ids = Enqueue({NewFile(10, "a.txt"), Upload(10, 500, 42)});
  tracker_.Insert(10);
  ServeIds({"cloud-x"});
  AnswerBatch(Reject(plenko::ds::TEMPORARILY_UNAVAILABLE));
  RunPush();
  for (int64_t id : ids) {
    const Operation stored = Stored().at(id);
    EXPECT_EQ(stored.state(), Operation::FAILED) << id;
    EXPECT_EQ(stored.failed_status(), plenko::ds::ITEM_UPLOAD_CANCELED) << id;
  }
}

TEST_F(PushTaskTest, CancelledUploadThatSucceededReportsAlreadyUploaded) {
  const std::vector<int64_t> ids = Enqueue({NewFile(10, "a.txt"), Upload(10, 500, 42)});
  tracker_.Insert(10);
  ServeIds({"cloud-x"});
  AnswerBatch(Accept);
  ASSERT_EQ(RunPush().status, plenko::ds::SUCCESS);
  ASSERT_EQ(activity_.cancel_ends.size(), 1u);
  EXPECT_EQ(activity_.cancel_ends[0],
            std::make_pair(ids[0], Status{plenko::ds::ITEM_ALREADY_UPLOADED}));
}

TEST_F(PushTaskTest, LostContentOfASwappedItemFailsLocallyWithEntryLost) {
  FakePushDelegate delegate;
  const std::vector<int64_t> ids = Enqueue({Upload(10, 500, 42)});
  MapCloudId(10, "cloud-10");
  Put(testing_support::MakeItem("cloud-10", 10, "a.txt", {{kRootId, kRootStableId}}));
  cache_.open_failures[500] = plenko::ds::UNAVAILABLE_RESOURCE;
  FineLogCapture logs;
  const SyncEngineTask::Result result = RunPush(PushTaskOptions(), &delegate);
  EXPECT_EQ(result.status, plenko::ds::DIRTY_CONTENT_CACHE_ENTRY_LOST);
  const Operation stored = Stored().at(ids[0]);
  EXPECT_EQ(stored.state(), Operation::FAILED);
  EXPECT_EQ(stored.failure_source(), Operation::LOCAL_FAILURE);
  EXPECT_EQ(logs.Count("Failed to grab content to upload from the content cache: "
                       "Status::SUCCESS"),
            1);
  EXPECT_EQ(cloud_.batch_mutate.call_count(), 0u);
}

TEST_F(PushTaskTest, ContentNotReadyWaitsWithoutSpoilingTheRun) {
  FakePushDelegate delegate;
  delegate.content_ready = false;
  const std::vector<int64_t> ids = Enqueue({Upload(10, 500, 42), Rename(20, "cloud-20")});
  MapCloudId(10, "cloud-10");
  Put(testing_support::MakeItem("cloud-10", 10, "a.txt", {{kRootId, kRootStableId}}));
  AnswerBatch(Accept);
  const SyncEngineTask::Result result = RunPush(PushTaskOptions(), &delegate);
  EXPECT_EQ(result.status, plenko::ds::SUCCESS);
  const std::map<int64_t, Operation> stored = Stored();
  EXPECT_EQ(stored.at(ids[0]).state(), Operation::QUEUED);
  EXPECT_EQ(stored.at(ids[1]).state(), Operation::COMPLETED);
  EXPECT_EQ(cache_.open_streams, 0);
}

TEST_F(PushTaskTest, SwappedContentWaitsForItsDownloadWithoutAStream) {
  FakePushDelegate delegate;
  delegate.delay_upload = true;
  const std::vector<int64_t> ids = Enqueue({Upload(10, 500, 42)});
  MapCloudId(10, "cloud-10");
  plenko::ds::Item swapped =
      testing_support::MakeItem("cloud-10", 10, "a.txt", {{kRootId, kRootStableId}});
  SetSwapStableId(11, &swapped);
  Put(swapped);
  const SyncEngineTask::Result result = RunPush(PushTaskOptions(), &delegate);
  EXPECT_EQ(result.status, plenko::ds::SUCCESS);
  EXPECT_EQ(last_task_->contexts()[0].local_status, plenko::ds::TEMPORARILY_UNAVAILABLE);
  EXPECT_TRUE(cache_.streams.empty());
  EXPECT_EQ(Stored().at(ids[0]).state(), Operation::QUEUED);
  EXPECT_EQ(cloud_.batch_mutate.call_count(), 0u);
}

TEST_F(PushTaskTest, RejectedPrefetchedIdIsDroppedAndTheNextRunTakesANewOne) {
  const std::vector<int64_t> ids = Enqueue({NewFile(10, "a.txt")});
  ServeIds({"cloud-refused"});
  AnswerBatch(Reject(plenko::ds::INVALID_ARGUMENT));
  RunPush();
  const Operation stored = Stored().at(ids[0]);
  EXPECT_EQ(stored.state(), Operation::QUEUED);
  EXPECT_FALSE(stored.has_prefetched_id());
  EXPECT_EQ(stored.failed_try_count(), 1);

  ServeIds({"cloud-new"});
  AnswerBatch(Accept);
  ASSERT_EQ(RunPush().status, plenko::ds::SUCCESS);
  EXPECT_EQ(cloud_.batch_mutate.requests()[1][0].metadata_request->existing_item_id(), "cloud-new");
}

TEST_F(PushTaskTest, UploadOfAnItemNoLongerStoredFailsAloneAndTheRestGoes) {
  const std::vector<int64_t> ids = Enqueue({Upload(10, 500, 42), Rename(20, "cloud-20")});
  AnswerBatch(Accept);
  const SyncEngineTask::Result result = RunPush();
  EXPECT_EQ(result.status, plenko::ds::UNAVAILABLE_RESOURCE);
  ASSERT_EQ(cloud_.batch_mutate.requests().at(0).size(), 1u);
  const std::map<int64_t, Operation> stored = Stored();
  EXPECT_EQ(stored.at(ids[0]).state(), Operation::FAILED);
  EXPECT_EQ(stored.at(ids[0]).failed_status(), plenko::ds::UNAVAILABLE_RESOURCE);
  EXPECT_EQ(stored.at(ids[0]).failure_source(), Operation::LOCAL_FAILURE);
  EXPECT_EQ(stored.at(ids[1]).state(), Operation::COMPLETED);
}

class PushResumableTest : public PushTaskTest {
 protected:
  static constexpr const char* kSessionUrl = "https://www.plenkoapis.com/upload/session-9";

  void SetUp() override {
    options_.set_enable_file_dance(true);
    options_.set_resumable_upload_minimum_size_bytes(100);
    PushTaskTest::SetUp();
    cloud_.get_resumable_upload_url.SetDefault([](const FakeUploadUrlRequest&) {
      return FakeStatusAnd<std::string>{plenko::ds::SUCCESS, kSessionUrl};
    });
  }
};

TEST_F(PushResumableTest, SessionUrlIsKeptInTheQueueForTheNextAttempt) {
  MapCloudId(10, "cloud-10");
  Put(testing_support::MakeItem("cloud-10", 10, "big.bin", {{kRootId, kRootStableId}}));
  const std::vector<int64_t> ids = Enqueue({Upload(10, 500, 5000)});
  cloud_.resumable_upload.Push([](const FakeResumableUploadRequest&) {
    MutateItemResponse response;
    response.set_status(plenko::ds::TEMPORARILY_UNAVAILABLE);
    return response;
  });
  RunPush();
  const Operation stored = Stored().at(ids[0]);
  EXPECT_EQ(stored.state(), Operation::QUEUED);
  EXPECT_EQ(stored.content_upload().resumable_upload_url(), kSessionUrl);
  EXPECT_EQ(cloud_.get_resumable_upload_url.call_count(), 1u);
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
