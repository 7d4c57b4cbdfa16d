// Batched mutation of the sync-side cloud store: the split into groups, the join by position, the
// quota hold-back, answers the service leaves short, and shutdown with a batch in flight.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/sync/cloud_store.h"
#include "client/sync/cloud_store_fixture_for_test.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::MutateItemResponse;
using plenko::ds::Status;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

// The ids of the items each BatchMutate request of the fake carried, one string per request.
std::vector<std::string> SentBatches(const FakeCloudDataSource& fake) {
  std::vector<std::string> batches;
  for (const std::vector<FakeBatchElement>& batch : fake.batch_mutate.requests()) {
    std::string ids;
    for (const FakeBatchElement& element : batch) {
      ids += (ids.empty() ? "" : ",") + (element.metadata_request
                                             ? element.metadata_request->id()
                                             : element.item_for_content_upload->id());
    }
    batches.push_back(ids);
  }
  return batches;
}

TEST_F(CloudStoreBatchTest, EmptyBatchIsAnsweredAtOnceWithoutTheTimer) {
  Send({});
  EXPECT_EQ(answer_count_, 1);
  EXPECT_THAT(answer_, IsEmpty());
  EXPECT_EQ(executor_->pending_count(), 0u);
}

TEST_F(CloudStoreBatchTest, AllInvalidBatchIsAnsweredInsideTheCallWithoutARequest) {
  std::vector<CloudDataSource::BatchContext> batch;
  batch.push_back(InvalidElement());
  batch.push_back(InvalidElement());
  Send(std::move(batch));
  EXPECT_EQ(answer_count_, 1);
  EXPECT_THAT(AnswerSummary(),
              ElementsAre("OPERATION_VALIDATION_ERROR:", "OPERATION_VALIDATION_ERROR:"));
  EXPECT_EQ(answer_[0].error_message(), "Create requests must specify a non-empty item title.");
  RunUntilIdle();
  EXPECT_THAT(fake_.call_log(), IsEmpty());
}

// Metadata goes in one batch, small content with metadata in another, content-only updates one
// at a time; the answers come back by position whatever order the groups finish in.
TEST_F(CloudStoreBatchTest, MixedBatchIsAnsweredByPositionWhateverOrderTheGroupsFinish) {
  fake_.SetAnswerMode(FakeAnswerMode::kHeld);
  std::vector<CloudDataSource::BatchContext> batch;
  batch.push_back(MetadataElement("a"));
  batch.push_back(InvalidElement());
  batch.push_back(ContentElement("b", 10, /*with_metadata=*/true));
  batch.push_back(ContentElement("c", 10, /*with_metadata=*/false));
  batch.push_back(ContentElement("d", 10, /*with_metadata=*/false));
  batch.push_back(MetadataElement("e"));
  Send(std::move(batch));
  RunUntilIdle();
  // The content-only updates go one after the other: only the first is out yet.
  EXPECT_THAT(SentBatches(fake_), ElementsAre("a,e", "b", "c"));
  while (fake_.DeliverLatestHeld()) RunUntilIdle();
  EXPECT_THAT(SentBatches(fake_), ElementsAre("a,e", "b", "c", "d"));
  EXPECT_EQ(answer_count_, 1);
  EXPECT_THAT(AnswerSummary(), ElementsAre("SUCCESS:a", "OPERATION_VALIDATION_ERROR:", "SUCCESS:b",
                                           "SUCCESS:c", "SUCCESS:d", "SUCCESS:e"));
}

// Which road a content element takes, by its size and its stored session.
TEST_F(CloudStoreBatchTest, ContentElementsTakeTheirRoadBySizeAndSession) {
  const struct {
    const char* name;
    int64_t size;
    bool with_metadata;
    const char* upload_url;
    const char* first_call;
  } cases[] = {
      {"just below the threshold", kResumableThreshold - 1, true, "", "BatchMutate"},
      {"at the threshold", kResumableThreshold, true, "", "GetResumableUploadUrl"},
      {"small with a session", 10, true, kUploadUrl, "GetResumableUploadStatus"},
      {"small content only", 10, false, "", "BatchMutate"},
      {"large content only", kResumableThreshold, false, "", "GetResumableUploadUrl"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.ClearCallLog();
    std::vector<CloudDataSource::BatchContext> batch;
    batch.push_back(ContentElement("x", c.size, c.with_metadata, c.upload_url));
    Send(std::move(batch));
    RunUntilIdle();
    ASSERT_THAT(fake_.call_log(), Not(IsEmpty()));
    EXPECT_EQ(fake_.call_log()[0], c.first_call);
  }
}

TEST_F(CloudStoreBatchTest, WithoutFileDanceNoContentIsUploadedResumablyBySize) {
  options::InitializeOptions options;
  options.set_resumable_upload_minimum_size_bytes(kResumableThreshold);
  Initialize(options);
  std::vector<CloudDataSource::BatchContext> batch;
  batch.push_back(ContentElement("x", int64_t{1} << 40, /*with_metadata=*/true));
  Send(std::move(batch));
  RunUntilIdle();
  EXPECT_THAT(fake_.call_log(), ElementsAre("BatchMutate"));
}

class CloudStoreQuotaTest : public CloudStoreBatchTest {
 protected:
  // A batch whose metadata mutation meets QUOTA_EXCEEDED starts the hold-back.
  void ExceedQuota() {
    fake_.batch_mutate.PushStatus(plenko::ds::QUOTA_EXCEEDED);
    std::vector<CloudDataSource::BatchContext> batch;
    batch.push_back(MetadataElement("q"));
    Send(std::move(batch));
    RunUntilIdle();
    ASSERT_THAT(AnswerSummary(), ElementsAre("QUOTA_EXCEEDED:"));
    fake_.ClearCallLog();
  }
};

TEST_F(CloudStoreQuotaTest, WhileTheQuotaIsExceededOnlyMetadataGoesOut) {
  ExceedQuota();
  std::vector<CloudDataSource::BatchContext> batch;
  batch.push_back(MetadataElement("a"));
  batch.push_back(ContentElement("b", 10, /*with_metadata=*/true));
  batch.push_back(ContentElement("c", 10, /*with_metadata=*/false));
  batch.push_back(ContentElement("d", 10, /*with_metadata=*/false));
  batch.push_back(ContentElement("e", kResumableThreshold, /*with_metadata=*/false));
  int listener_calls = 0;
  Send(std::move(batch), [&listener_calls](int64_t, const std::string&, ExecutionContext*) {
    ++listener_calls;
    return plenko::ds::SUCCESS;
  });
  RunUntilIdle();
  EXPECT_THAT(fake_.call_log(), ElementsAre("BatchMutate"));
  EXPECT_EQ(SentBatches(fake_).back(), "a");
  EXPECT_THAT(AnswerSummary(),
              ElementsAre("SUCCESS:a", "THROTTLED:", "THROTTLED:", "THROTTLED:", "THROTTLED:"));
  EXPECT_EQ(listener_calls, 0);
  // Refusals made here carry nothing but their status.
  EXPECT_FALSE(answer_[1].has_request_timestamp_ms());
  EXPECT_FALSE(answer_[1].has_item());
}

TEST_F(CloudStoreQuotaTest, ContentOnlyUpdatesAreRefusedInsideTheCallOneAfterTheOther) {
  ExceedQuota();
  std::vector<CloudDataSource::BatchContext> batch;
  batch.push_back(ContentElement("c", 10, /*with_metadata=*/false));
  batch.push_back(ContentElement("d", 10, /*with_metadata=*/false));
  Send(std::move(batch));
  EXPECT_THAT(AnswerSummary(), ElementsAre("THROTTLED:", "THROTTLED:"));
  EXPECT_THAT(fake_.call_log(), IsEmpty());
}

TEST_F(CloudStoreQuotaTest, TheStoresOwnResumableUploadIsRefusedToo) {
  ExceedQuota();
  std::vector<Status> answers;
  store_->ResumableUpload(
      kUploadUrl, {}, 0, 10, nullptr, nullptr,
      [&answers](const MutateItemResponse& response) { answers.push_back(response.status()); });
  EXPECT_THAT(answers, ElementsAre(plenko::ds::THROTTLED));
  EXPECT_THAT(fake_.call_log(), IsEmpty());
}

TEST_F(CloudStoreQuotaTest, TheHoldBackEndsTwoMinutesAfterTheFirstRefusal) {
  auto upload_answer = [this] {
    Status answer = plenko::ds::GENERIC_ERROR;
    store_->ResumableUpload(
        kUploadUrl, {}, 0, 10, nullptr, nullptr,
        [&answer](const MutateItemResponse& response) { answer = response.status(); });
    RunUntilIdle();
    return answer;
  };
  ExceedQuota();
  executor_->AdvanceTime(absl::Seconds(60));
  ExceedQuota();  // a refusal while the hold-back runs does not extend it
  executor_->AdvanceTime(absl::Seconds(59));
  EXPECT_EQ(upload_answer(), plenko::ds::THROTTLED);
  executor_->AdvanceTime(absl::Seconds(2));
  EXPECT_EQ(upload_answer(), plenko::ds::SUCCESS);
  EXPECT_THAT(fake_.call_log(), ElementsAre("ResumableUpload"));
}

// The service answering fewer responses than it was sent must not make the unanswered operations
// look pushed: each missing position is answered with a status that is retried.
TEST_F(CloudStoreBatchTest, MissingAnswersAreRetriedAndSurplusOnesIgnored) {
  const struct {
    size_t answered;
    std::vector<std::string> expected;
  } cases[] = {
      {1, {"SUCCESS:a", "TEMPORARILY_UNAVAILABLE:", "TEMPORARILY_UNAVAILABLE:"}},
      {0, {"TEMPORARILY_UNAVAILABLE:", "TEMPORARILY_UNAVAILABLE:", "TEMPORARILY_UNAVAILABLE:"}},
      {5, {"SUCCESS:a", "SUCCESS:b", "SUCCESS:c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answered);
    metrics_.failed_checks.clear();
    fake_.batch_mutate.Push([&c](const std::vector<FakeBatchElement>& elements) {
      Responses responses = EchoBatch(elements);
      responses.resize(c.answered, responses.front());
      return responses;
    });
    std::vector<CloudDataSource::BatchContext> batch;
    for (const char* id : {"a", "b", "c"}) batch.push_back(MetadataElement(id));
    Send(std::move(batch));
    RunUntilIdle();
    EXPECT_EQ(AnswerSummary(), c.expected);
    EXPECT_THAT(metrics_.failed_checks, SizeIs(1));
  }
}

TEST_F(CloudStoreBatchTest, AnswersOfTheServiceCarryTheMomentTheirRequestLeft) {
  std::vector<CloudDataSource::BatchContext> batch;
  batch.push_back(MetadataElement("a"));
  batch.push_back(InvalidElement());
  fake_.SetAnswerMode(FakeAnswerMode::kHeld);
  Send(std::move(batch));
  executor_->AdvanceTime(absl::Seconds(1));
  const int64_t sent_ms = NowUnixMillis();
  executor_->AdvanceTime(absl::Seconds(7));
  fake_.DeliverHeld();
  RunUntilIdle();
  ASSERT_THAT(answer_, SizeIs(2));
  EXPECT_EQ(answer_[0].request_timestamp_ms(), sent_ms - 1000);
  EXPECT_FALSE(answer_[1].has_request_timestamp_ms());
}

// A batch answer grows the shared delay only when it holds TEMPORARILY_UNAVAILABLE and no
// QUOTA_EXCEEDED.
TEST_F(CloudStoreBatchTest, BatchAnswersDecideTheSharedDelay) {
  const struct {
    std::vector<Status> statuses;
    bool delayed;
  } cases[] = {
      {{plenko::ds::TEMPORARILY_UNAVAILABLE, plenko::ds::QUOTA_EXCEEDED}, false},
      {{plenko::ds::TEMPORARILY_UNAVAILABLE, plenko::ds::SUCCESS}, true},
      {{plenko::ds::SUCCESS, plenko::ds::SUCCESS}, false},
  };
  for (const auto& c : cases) {
    fake_.batch_mutate.Push([&c](const std::vector<FakeBatchElement>&) {
      Responses responses(c.statuses.size());
      for (size_t i = 0; i < c.statuses.size(); ++i) responses[i].set_status(c.statuses[i]);
      return responses;
    });
    std::vector<CloudDataSource::BatchContext> batch;
    batch.push_back(MetadataElement("a"));
    batch.push_back(MetadataElement("b"));
    Send(std::move(batch));
    executor_->AdvanceTime(absl::Hours(2));
    EXPECT_EQ(NextCallIsDelayed(), c.delayed);
  }
}

TEST_F(CloudStoreBatchTest, ShutdownAnswersTheUnansweredGroupsCancelledAndKeepsTheOthers) {
  fake_.SetAnswerMode(FakeAnswerMode::kHeld);
  std::vector<CloudDataSource::BatchContext> batch;
  batch.push_back(MetadataElement("a"));
  batch.push_back(ContentElement("b", 10, /*with_metadata=*/true));
  batch.push_back(ContentElement("c", 10, /*with_metadata=*/false));
  Send(std::move(batch));
  RunUntilIdle();
  ASSERT_TRUE(fake_.DeliverNextHeld());  // the metadata group
  RunUntilIdle();
  store_->Shutdown();
  RunUntilIdle();
  EXPECT_EQ(answer_count_, 1);
  EXPECT_THAT(AnswerSummary(), ElementsAre("SUCCESS:a", "CANCELLED:", "CANCELLED:"));
  fake_.DeliverHeld();
  RunUntilIdle();
  EXPECT_EQ(answer_count_, 1);
}

TEST_F(CloudStoreBatchTest, DestroyingTheStoreAnswersABatchInFlight) {
  fake_.SetAnswerMode(FakeAnswerMode::kHeld);
  std::vector<CloudDataSource::BatchContext> batch;
  batch.push_back(ContentElement("c", 10, /*with_metadata=*/false));
  batch.push_back(ContentElement("d", 10, /*with_metadata=*/false));
  Send(std::move(batch));
  RunUntilIdle();
  store_.reset();
  RunUntilIdle();
  EXPECT_THAT(AnswerSummary(), ElementsAre("CANCELLED:", "CANCELLED:"));
  fake_.DeliverHeld();
  RunUntilIdle();
  EXPECT_EQ(answer_count_, 1);
  EXPECT_THAT(SentBatches(fake_), ElementsAre("c"));
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
