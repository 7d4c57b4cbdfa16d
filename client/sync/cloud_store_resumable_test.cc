// Resumable uploads of the sync-side cloud store: stored sessions resumed, refused or replaced,
// new sessions recorded through the listener before any content goes out, and the ends of an
// upload that never comes back.

#include <cstdint>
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
using ::testing::SizeIs;

constexpr int64_t kSize = 5000;
constexpr char kNewUrl[] = "https://www.plenkoapis.com/upload/session-2";

class CloudStoreResumableTest : public CloudStoreBatchTest {
 protected:
  CloudStoreResumableTest() {
    fake_.get_resumable_upload_url.SetDefault([](const FakeUploadUrlRequest&) {
      return FakeStatusAnd<std::string>{plenko::ds::SUCCESS, kNewUrl};
    });
    fake_.resumable_upload.SetDefault([](const FakeResumableUploadRequest& request) {
      MutateItemResponse response;
      response.set_status(plenko::ds::SUCCESS);
      response.set_item_id(request.item.id());
      return response;
    });
  }

  // Sends one upload of item `id` whose stored session is `upload_url` (empty: none), recording
  // what the listener is told.
  void SendUpload(const std::string& id, const std::string& upload_url,
                  Status listener_answer = plenko::ds::SUCCESS) {
    std::vector<CloudDataSource::BatchContext> batch;
    batch.push_back(ContentElement(id, kSize, /*with_metadata=*/false, upload_url));
    Send(std::move(batch),
         [this, listener_answer](int64_t operation_id, const std::string& url, ExecutionContext*) {
           recorded_.push_back(std::to_string(operation_id) + " " + url);
           return listener_answer;
         });
  }
  void AnswerStatusQuery(Status status, int64_t offset) {
    fake_.get_resumable_upload_status.Push([status, offset](const std::string&) {
      return FakeStatusAnd<int64_t>{status, offset};
    });
  }
  // "url offset length" of every upload the fake received.
  std::vector<std::string> Uploads() const {
    std::vector<std::string> uploads;
    for (const FakeResumableUploadRequest& r : fake_.resumable_upload.requests()) {
      uploads.push_back(r.upload_url + " " + std::to_string(r.offset) + " " +
                        std::to_string(r.length));
    }
    return uploads;
  }

  std::vector<std::string> recorded_;
};

// What happens to a stored session, by how the service describes it.
TEST_F(CloudStoreResumableTest, StoredSessionsAreResumedOnlyWhenTheyFitTheContent) {
  const std::string resumed = std::string(kUploadUrl) + " 2000 3000";
  const std::string restarted = std::string(kNewUrl) + " 0 5000";
  const struct {
    const char* name;
    Status status;
    int64_t offset;
    std::vector<std::string> uploads;
    std::string recorded_url;
  } cases[] = {
      {"part held: resumed where it stopped", plenko::ds::SUCCESS, 2000, {resumed}, kUploadUrl},
      {"query failed: new session", plenko::ds::GENERIC_ERROR, 0, {restarted}, kNewUrl},
      {"session holds as many bytes but is not complete: new session",
       plenko::ds::SUCCESS,
       kSize,
       {restarted},
       kNewUrl},
      {"session holds more bytes: new session",
       plenko::ds::SUCCESS,
       kSize + 7,
       {restarted},
       kNewUrl},
      {"negative offset: new session", plenko::ds::SUCCESS, -5, {restarted}, kNewUrl},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    recorded_.clear();
    const size_t uploads_before = Uploads().size();
    AnswerStatusQuery(c.status, c.offset);
    SendUpload("cloud-1", kUploadUrl);
    RunUntilIdle();
    std::vector<std::string> uploads = Uploads();
    uploads.erase(uploads.begin(), uploads.begin() + static_cast<std::ptrdiff_t>(uploads_before));
    EXPECT_EQ(uploads, c.uploads);
    EXPECT_THAT(recorded_, ElementsAre(std::to_string(last_operation_id_) + " " + c.recorded_url));
    EXPECT_THAT(AnswerSummary(), ElementsAre("SUCCESS:cloud-1"));
  }
}

TEST_F(CloudStoreResumableTest, CompleteSessionAnswersTheItemOnceItHasACloudId) {
  const struct {
    const char* id;
    std::string summary;
  } cases[] = {{"cloud-1", "SUCCESS:cloud-1"}, {"local-7", "TEMPORARILY_UNAVAILABLE:"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    fake_.ClearCallLog();
    AnswerStatusQuery(plenko::ds::SUCCESS, -1);
    SendUpload(c.id, kUploadUrl);
    RunUntilIdle();
    EXPECT_THAT(fake_.call_log(), ElementsAre("GetResumableUploadStatus"));
    EXPECT_THAT(AnswerSummary(), ElementsAre(c.summary));
    EXPECT_EQ(answer_[0].has_item(), c.summary.starts_with("SUCCESS"));
    EXPECT_THAT(recorded_, IsEmpty());
  }
  EXPECT_EQ(answer_count_, 2);
}

// A stored session URL is a credential-bearing address: it is used only on the upload host over
// https; anything else is not even asked about, and a new session replaces it.
TEST_F(CloudStoreResumableTest, SessionsOffTheUploadHostAreNeverUsed) {
  for (const char* stored : {"http://www.plenkoapis.com/upload/session-1",
                             "https://uploads.example.net/upload/session-1",
                             "https://www.plenkoapis.com@uploads.example.net/session-1",
                             "https://www.plenkoapis.com.example.net/session-1",
                             "www.plenkoapis.com/upload/session-1"}) {
    SCOPED_TRACE(stored);
    fake_.ClearCallLog();
    recorded_.clear();
    SendUpload("cloud-1", stored);
    RunUntilIdle();
    EXPECT_THAT(fake_.call_log(), ElementsAre("GetResumableUploadUrl", "ResumableUpload"));
    EXPECT_EQ(Uploads().back(), std::string(kNewUrl) + " 0 5000");
    EXPECT_THAT(recorded_, SizeIs(1));
  }
  EXPECT_THAT(fake_.get_resumable_upload_status.requests(), IsEmpty());
}

TEST_F(CloudStoreResumableTest, HostAndSchemeCompareWithoutRegardToCase) {
  AnswerStatusQuery(plenko::ds::SUCCESS, 100);
  SendUpload("cloud-1", "HTTPS://WWW.PlenkoApis.com/upload/session-1");
  RunUntilIdle();
  EXPECT_THAT(fake_.call_log(), ElementsAre("GetResumableUploadStatus", "ResumableUpload"));
}

TEST_F(CloudStoreResumableTest, ANewSessionCarriesTheMetadataAndTheRequestDescriptor) {
  std::vector<CloudDataSource::BatchContext> batch;
  batch.push_back(ContentElement("cloud-1", kSize, /*with_metadata=*/true));
  batch.back().request_descriptor.emplace();
  batch.back().request_descriptor->set_retry_count(3);
  batch.push_back(ContentElement("cloud-2", kSize, /*with_metadata=*/false));
  Send(std::move(batch));
  RunUntilIdle();
  const std::vector<FakeUploadUrlRequest> sessions = fake_.get_resumable_upload_url.requests();
  ASSERT_THAT(sessions, SizeIs(2));
  EXPECT_EQ(sessions[0].request.id(), "cloud-1");
  EXPECT_EQ(sessions[0].request.request_descriptor().retry_count(), 3);
  EXPECT_EQ(sessions[0].item.id(), "cloud-1");
  EXPECT_FALSE(sessions[1].request.has_id());
  EXPECT_FALSE(sessions[1].request.has_request_descriptor());
  // One answer per upload, in batch order: without a listener the uploads still go out.
  EXPECT_THAT(AnswerSummary(), ElementsAre("SUCCESS:cloud-1", "SUCCESS:cloud-2"));
  EXPECT_THAT(Uploads(), SizeIs(2));
}

TEST_F(CloudStoreResumableTest, ARefusingListenerEndsTheUploadBeforeAnyContentIsSent) {
  SendUpload("cloud-1", "", plenko::ds::DATABASE_ERROR);
  RunUntilIdle();
  EXPECT_THAT(AnswerSummary(), ElementsAre("DATABASE_ERROR:"));
  EXPECT_THAT(fake_.call_log(), ElementsAre("GetResumableUploadUrl"));
}

TEST_F(CloudStoreResumableTest, ARefusedSessionEndsTheUploadWithItsStatus) {
  fake_.get_resumable_upload_url.PushStatus(plenko::ds::PERMISSION_DENIED);
  SendUpload("cloud-1", "");
  RunUntilIdle();
  EXPECT_THAT(AnswerSummary(), ElementsAre("PERMISSION_DENIED:"));
  EXPECT_THAT(recorded_, IsEmpty());
}

TEST_F(CloudStoreResumableTest, TheUploadAnswerCarriesTheMomentTheUploadStarted) {
  fake_.SetAnswerMode(FakeAnswerMode::kHeld);
  SendUpload("cloud-1", "");
  RunUntilIdle();
  ASSERT_TRUE(fake_.DeliverNextHeld());  // the session
  RunUntilIdle();
  const int64_t started_ms = NowUnixMillis();
  executor_->AdvanceTime(absl::Seconds(30));
  fake_.DeliverHeld();
  RunUntilIdle();
  ASSERT_THAT(answer_, SizeIs(1));
  EXPECT_EQ(answer_[0].request_timestamp_ms(), started_ms);
}

// The pool stops while the upload is out: the upload ends INTERRUPTED, the batch is answered, and
// the late answer of the service touches nothing.
TEST_F(CloudStoreResumableTest, AnUploadInterruptedInFlightEndsInterrupted) {
  fake_.SetAnswerMode(FakeAnswerMode::kHeld);
  std::vector<CloudDataSource::BatchContext> batch;
  batch.push_back(ContentElement("cloud-1", kSize, /*with_metadata=*/false));
  batch.push_back(ContentElement("cloud-2", kSize, /*with_metadata=*/false));
  Send(std::move(batch));
  RunUntilIdle();
  ASSERT_TRUE(fake_.DeliverNextHeld());  // the session
  RunUntilIdle();
  ASSERT_THAT(fake_.call_log(), ElementsAre("GetResumableUploadUrl", "ResumableUpload"));
  pool_.Shutdown();
  RunUntilIdle();
  EXPECT_THAT(AnswerSummary(), ElementsAre("INTERRUPTED:", "INTERRUPTED:"));
  fake_.DeliverHeld();
  RunUntilIdle();
  EXPECT_EQ(answer_count_, 1);
  EXPECT_THAT(fake_.call_log(), ElementsAre("GetResumableUploadUrl", "ResumableUpload"));
}

// The store goes while an upload waits for the service: the upload drains with CANCELLED without
// reaching the service again, and the caller is answered.
TEST_F(CloudStoreResumableTest, DestroyingTheStoreEndsAWaitingUploadCancelled) {
  fake_.SetAnswerMode(FakeAnswerMode::kHeld);
  SendUpload("cloud-1", kUploadUrl);
  RunUntilIdle();
  ASSERT_THAT(fake_.call_log(), ElementsAre("GetResumableUploadStatus"));
  store_.reset();
  RunUntilIdle();
  EXPECT_THAT(AnswerSummary(), ElementsAre("CANCELLED:"));
  fake_.DeliverHeld();
  RunUntilIdle();
  EXPECT_THAT(fake_.call_log(), ElementsAre("GetResumableUploadStatus"));
  EXPECT_EQ(answer_count_, 1);
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
