#include "client/sync/cloud_store.h"

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/base/buffer.h"
#include "client/base/log_capture_for_test.h"
#include "client/sync/cloud_store_fixture_for_test.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::Status;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A forwarded slot: calls it on `store` with a callback that reports the answer's status.
struct ForwardedSlot {
  const char* operation;
  std::function<void(CloudStore*, std::function<void(Status)>)> call;
};

MutateItemRequest ValidCreateRequest() {
  MutateItemRequest request;
  request.set_type(MutateItemRequest::CREATE_ITEM);
  request.set_title("report.txt");
  return request;
}

MutateWorkspaceRequest ValidCreateWorkspaceRequest() {
  MutateWorkspaceRequest request;
  request.set_type(MutateWorkspaceRequest::CREATE_WORKSPACE);
  request.set_title("Projects");
  return request;
}

template <typename Response>
std::function<void(const Response&)> StatusOf(std::function<void(Status)> done) {
  return [done](const Response& response) { done(response.status()); };
}
template <typename Response>
std::function<void(std::unique_ptr<Response>)> StatusOfOwned(std::function<void(Status)> done) {
  return [done](std::unique_ptr<Response> response) { done(response->status()); };
}
template <typename Value>
std::function<void(Status, Value)> LeadingStatus(std::function<void(Status)> done) {
  return [done](Status status, Value) { done(status); };
}

std::vector<ForwardedSlot> ForwardedSlots() {
  namespace ds = plenko::ds;
  using Done = std::function<void(Status)>;
  return {
      {"GetAccountSettings",
       [](CloudStore* s, Done d) {
         s->GetAccountSettings({}, StatusOf<ds::ListUserPrefsResponse>(d));
       }},
      {"GetAccount",
       [](CloudStore* s, Done d) { s->GetAccount({}, StatusOf<ds::UserAccountResponse>(d)); }},
      {"GetAppList",
       [](CloudStore* s, Done d) { s->GetAppList(StatusOf<ds::AppSettingsResponse>(d)); }},
      {"GetCategoryMetadata",
       [](CloudStore* s, Done d) {
         s->GetCategoryMetadata({}, StatusOf<ds::CategoryMetadataResponse>(d));
       }},
      {"PagedQuery",
       [](CloudStore* s, Done d) { s->PagedQuery({}, StatusOfOwned<ds::ItemQueryResponse>(d)); }},
      {"QueryByIds",
       [](CloudStore* s, Done d) { s->QueryByIds({}, StatusOfOwned<ds::ItemQueryResponse>(d)); }},
      {"ListChanges",
       [](CloudStore* s, Done d) {
         s->ListChanges(std::vector<ds::ListChangesRequest>(2),
                        [d](std::vector<ds::ListChangesResponse> r) {
                          d(r.size() == 2 ? r[1].status() : ds::GENERIC_ERROR);
                        });
       }},
      {"Create",
       [](CloudStore* s, Done d) {
         s->Create(ValidCreateRequest(), StatusOf<ds::MutateItemResponse>(d));
       }},
      {"Copy", [](CloudStore* s, Done d) { s->Copy({}, StatusOf<ds::MutateItemResponse>(d)); }},
      {"Update", [](CloudStore* s, Done d) { s->Update({}, StatusOf<ds::MutateItemResponse>(d)); }},
      {"Delete", [](CloudStore* s, Done d) { s->Delete({}, StatusOf<ds::MutateItemResponse>(d)); }},
      {"Remove", [](CloudStore* s, Done d) { s->Remove({}, StatusOf<ds::MutateItemResponse>(d)); }},
      {"GetDumpStats",
       [](CloudStore* s, Done d) { s->GetDumpStats(LeadingStatus<ds::DumpombrelStats>(d)); }},
      {"ListPlenkos",
       [](CloudStore* s, Done d) { s->ListPlenkos({}, StatusOfOwned<ds::ItemQueryResponse>(d)); }},
      {"ListMachineRoots",
       [](CloudStore* s, Done d) {
         s->ListMachineRoots({}, StatusOfOwned<ds::ItemQueryResponse>(d));
       }},
      {"ListExternalMediaRoots",
       [](CloudStore* s, Done d) {
         s->ListExternalMediaRoots({}, StatusOfOwned<ds::ItemQueryResponse>(d));
       }},
      {"ListArbitrarySyncFolders",
       [](CloudStore* s, Done d) {
         s->ListArbitrarySyncFolders({}, StatusOfOwned<ds::ItemQueryResponse>(d));
       }},
      {"ListWorkspaces",
       [](CloudStore* s, Done d) {
         s->ListWorkspaces({}, StatusOfOwned<ds::WorkspaceQueryResponse>(d));
       }},
      {"ListWorkspacesByIds",
       [](CloudStore* s, Done d) {
         s->ListWorkspacesByIds({}, StatusOfOwned<ds::WorkspaceFindByIdsResponse>(d));
       }},
      {"ListApprovals",
       [](CloudStore* s, Done d) {
         s->ListApprovals({}, StatusOfOwned<ds::ApprovalQueryResponse>(d));
       }},
      {"ListApprovalsByIds",
       [](CloudStore* s, Done d) {
         s->ListApprovalsByIds({}, StatusOfOwned<ds::ApprovalFindByIdsResponse>(d));
       }},
      {"ListApprovalEvents",
       [](CloudStore* s, Done d) {
         s->ListApprovalEvents({}, StatusOfOwned<ds::ApprovalEventQueryResponse>(d));
       }},
      {"CreateApproval",
       [](CloudStore* s, Done d) {
         s->CreateApproval({}, StatusOf<ds::MutateApprovalResponse>(d));
       }},
      {"CancelApproval",
       [](CloudStore* s, Done d) {
         s->CancelApproval({}, StatusOf<ds::MutateApprovalResponse>(d));
       }},
      {"CommentApproval",
       [](CloudStore* s, Done d) {
         s->CommentApproval({}, StatusOf<ds::MutateApprovalResponse>(d));
       }},
      {"RecordApprovalDecision",
       [](CloudStore* s, Done d) {
         s->RecordApprovalDecision({}, StatusOf<ds::MutateApprovalResponse>(d));
       }},
      {"SetApprovalDueTime",
       [](CloudStore* s, Done d) {
         s->SetApprovalDueTime({}, StatusOf<ds::MutateApprovalResponse>(d));
       }},
      {"ChangeApprovalReviewers",
       [](CloudStore* s, Done d) {
         s->ChangeApprovalReviewers({}, StatusOf<ds::MutateApprovalResponse>(d));
       }},
      {"MutateWorkspace",
       [](CloudStore* s, Done d) {
         s->MutateWorkspace(ValidCreateWorkspaceRequest(),
                            StatusOf<ds::MutateWorkspaceResponse>(d));
       }},
      {"FetchCloudIds",
       [](CloudStore* s, Done d) {
         s->FetchCloudIds({}, StatusOfOwned<ds::GenerateIdsResponse>(d));
       }},
      {"DownloadContent",
       [](CloudStore* s, Done d) {
         s->DownloadContent(
             "id", "rev", 0, 1, 1, DownloadPriority::kOrdinary, nullptr,
             [](Buffer) { return ds::SUCCESS; }, d);
       }},
      {"GetRootId", [](CloudStore* s, Done d) { s->GetRootId(LeadingStatus<std::string>(d)); }},
      {"GetResumableUploadUrl",
       [](CloudStore* s, Done d) {
         s->GetResumableUploadUrl({}, {}, LeadingStatus<std::string>(d));
       }},
      {"GetResumableUploadStatus",
       [](CloudStore* s, Done d) {
         s->GetResumableUploadStatus("https://www.plenkoapis.com/upload/1",
                                     LeadingStatus<int64_t>(d));
       }},
      {"ResumableUpload",
       [](CloudStore* s, Done d) {
         s->ResumableUpload("https://www.plenkoapis.com/upload/1", {}, 0, 1, nullptr, nullptr,
                            StatusOf<ds::MutateItemResponse>(d));
       }},
      {"GetQuickAccessItems",
       [](CloudStore* s, Done d) {
         s->GetQuickAccessItems(5, {}, StatusOfOwned<ds::ItemQueryResponse>(d));
       }},
      {"GetQuerySuggestions",
       [](CloudStore* s, Done d) {
         s->GetQuerySuggestions({}, StatusOf<ds::GetQuerySuggestionsResponse>(d));
       }},
  };
}

class CloudStoreForwardingTest : public CloudStoreTest {
 protected:
  CloudStoreForwardingTest() { Initialize(); }
};

// Every forwarded slot reaches the same operation of the real data source only once the executor
// runs the posted call, and its answer reaches the caller only through the executor.
TEST_F(CloudStoreForwardingTest, EverySlotReachesItsOwnOperationThroughTheExecutor) {
  for (const ForwardedSlot& slot : ForwardedSlots()) {
    SCOPED_TRACE(slot.operation);
    fake_.ClearCallLog();
    fake_.SetAnswerMode(FakeAnswerMode::kHeld);
    std::vector<Status> answers;
    slot.call(store_.get(), [&answers](Status status) { answers.push_back(status); });
    EXPECT_THAT(fake_.call_log(), IsEmpty());
    RunUntilIdle();
    EXPECT_THAT(fake_.call_log(), ElementsAre(slot.operation));
    fake_.DeliverHeld();
    EXPECT_THAT(answers, IsEmpty());
    RunUntilIdle();
    EXPECT_THAT(answers, ElementsAre(plenko::ds::SUCCESS));
  }
}

// However the real data source answers (inside the call, on the executor, or from its own
// thread), the caller hears the answer once, on the executor's thread, never inside the call.
TEST_F(CloudStoreForwardingTest, AnswersReachTheCallerOnTheExecutorWhereverTheyCameFrom) {
  for (FakeAnswerMode mode :
       {FakeAnswerMode::kInline, FakeAnswerMode::kOnExecutor, FakeAnswerMode::kOnAnswerThread}) {
    fake_.SetAnswerMode(mode, executor_.get());
    std::vector<std::thread::id> answered_on;
    fake_.query_by_ids.PushStatus(plenko::ds::PARTIAL_RESULTS);
    store_->QueryByIds({}, [&](std::unique_ptr<plenko::ds::ItemQueryResponse> response) {
      EXPECT_EQ(response->status(), plenko::ds::PARTIAL_RESULTS);
      answered_on.push_back(std::this_thread::get_id());
    });
    RunUntilIdle();
    if (answered_on.empty()) {
      ASSERT_TRUE(WaitForPostAndRun());
    }
    EXPECT_THAT(answered_on, ElementsAre(std::this_thread::get_id()));
  }
}

TEST_F(CloudStoreForwardingTest, TheDataCallbackOfADownloadGoesToTheDataSourceUnwrapped) {
  fake_.download_content.Push([](const FakeDownloadRequest&) {
    return FakeDownloadAnswer{{"abc", "de"}, plenko::ds::SUCCESS};
  });
  std::string received;
  Status done = plenko::ds::GENERIC_ERROR;
  store_->DownloadContent(
      "item", "rev", 3, 5, 20, DownloadPriority::kOrdinary, nullptr,
      [&received](Buffer piece) {
        received += piece.AsStringView();
        return plenko::ds::SUCCESS;
      },
      [&done](Status status) { done = status; });
  RunUntilIdle();
  EXPECT_EQ(received, "abcde");
  EXPECT_EQ(done, plenko::ds::SUCCESS);
  const FakeDownloadRequest request = fake_.download_content.requests()[0];
  EXPECT_EQ(request.offset, 3);
  EXPECT_EQ(request.length, 5);
  EXPECT_EQ(request.total_size, 20);
}

// Slots that do not go through the store's machinery call the real data source at once.
TEST_F(CloudStoreForwardingTest, DirectSlotsCallTheDataSourceAtOnceAndRevisionsReportTheCall) {
  int answers = 0;
  store_->QueryPlenkoActivity({}, [&answers](const ActivityQueryResponse&) { ++answers; });
  store_->DownloadThumbnail(
      {}, [](Buffer) { return plenko::ds::SUCCESS; }, [&answers](Status) { ++answers; });
  EXPECT_THAT(metrics_.failed_checks, IsEmpty());
  store_->ListRevisions({}, [&answers](const plenko::ds::ListRevisionsResponse&) { ++answers; });
  store_->GetRevision({}, [&answers](const plenko::ds::GetRevisionResponse&) { ++answers; });
  EXPECT_EQ(answers, 4);
  EXPECT_THAT(fake_.call_log(), ElementsAre("QueryPlenkoActivity", "DownloadThumbnail",
                                            "ListRevisions", "GetRevision"));
  EXPECT_EQ(metrics_.failed_checks.size(), 2u);
}

TEST_F(CloudStoreForwardingTest, InvalidCreateAndWorkspaceRequestsAreAnsweredAtOnceAndNotSent) {
  auto capture = LogCapture::Install();
  MutateItemRequest untitled = ValidCreateRequest();
  untitled.clear_title();
  std::vector<std::string> answers;
  store_->Create(untitled, [&answers](const plenko::ds::MutateItemResponse& response) {
    answers.push_back(plenko::ds::Status_Name(response.status()));
  });
  store_->MutateWorkspace(MutateWorkspaceRequest(),
                          [&answers](const plenko::ds::MutateWorkspaceResponse& response) {
                            answers.push_back(plenko::ds::Status_Name(response.status()));
                          });
  EXPECT_THAT(answers, ElementsAre("OPERATION_VALIDATION_ERROR", "OPERATION_VALIDATION_ERROR"));
  EXPECT_EQ(capture->Count("Create requests must specify a non-empty item title."), 1);
  store_->Copy(untitled,
               [&answers](const plenko::ds::MutateItemResponse&) { answers.push_back("copied"); });
  RunUntilIdle();
  EXPECT_THAT(fake_.call_log(), ElementsAre("Copy"));
  EXPECT_EQ(answers.back(), "copied");
}

TEST_F(CloudStoreTest, InitializeAnswersBeforeReturning) {
  bool answered = false;
  store_->Initialize({}, {}, false, nullptr, nullptr, nullptr, executor_, nullptr,
                     [&answered](Status status) { answered = status == plenko::ds::SUCCESS; });
  EXPECT_TRUE(answered);
}

// The answers of one slot shape, to drive the shared delay.
void AnswerGetAccount(FakeCloudDataSource& fake, Status status) {
  fake.get_account.PushStatus(status);
}

TEST_F(CloudStoreForwardingTest, AnUnavailableAnswerDelaysEveryLaterCallUntilAnotherAnswer) {
  AnswerGetAccount(fake_, plenko::ds::TEMPORARILY_UNAVAILABLE);
  store_->GetAccount({}, [](const plenko::ds::UserAccountResponse&) {});
  RunUntilIdle();
  store_->PagedQuery({}, [](std::unique_ptr<plenko::ds::ItemQueryResponse>) {});
  executor_->AdvanceTime(absl::Milliseconds(199));
  EXPECT_EQ(fake_.paged_query.call_count(), 0u);
  executor_->AdvanceTime(absl::Milliseconds(1));
  EXPECT_EQ(fake_.paged_query.call_count(), 1u);
  // The query's SUCCESS ended the delay for everyone.
  store_->GetAccount({}, [](const plenko::ds::UserAccountResponse&) {});
  RunUntilIdle();
  EXPECT_EQ(fake_.get_account.call_count(), 2u);
}

// The delay grows by the multiplier, by a share of it when increases come less than a second
// apart, and never past the limit; the delay of a call is the one current when it was made.
TEST_F(CloudStoreTest, TheSharedDelayGrowsWithSpacedAnswersUpToItsLimit) {
  options::InitializeOptions options;
  options.mutable_exponential_backoff_options()->set_limit_ms(1000);
  Initialize(options);
  fake_.SetAnswerMode(FakeAnswerMode::kHeld);
  for (int i = 0; i < 6; ++i) fake_.get_root_id.PushStatus(plenko::ds::TEMPORARILY_UNAVAILABLE);
  for (int i = 0; i < 6; ++i) store_->GetRootId([](Status, std::string) {});
  RunUntilIdle();
  ASSERT_EQ(fake_.held_count(), 6u);
  auto delay_of_next_call = [this] {
    store_->GetDumpStats([](Status, plenko::ds::DumpombrelStats) {});
    return executor_->pending().back().delay;
  };
  const struct {
    absl::Duration wait;
    absl::Duration delay;
  } steps[] = {
      {absl::ZeroDuration(), absl::Milliseconds(200)},
      {absl::Seconds(2), absl::Milliseconds(400)},
      {absl::Milliseconds(100), absl::Milliseconds(440)},
      {absl::Seconds(2), absl::Milliseconds(880)},
      {absl::Seconds(2), absl::Milliseconds(1000)},
      {absl::Seconds(2), absl::Milliseconds(1000)},
  };
  for (const auto& step : steps) {
    executor_->AdvanceTime(step.wait);
    ASSERT_TRUE(fake_.DeliverNextHeld());
    RunUntilIdle();
    EXPECT_EQ(delay_of_next_call(), step.delay);
  }
}

// Only TEMPORARILY_UNAVAILABLE asks for a delay; a list of answers asks for it only when no
// answer of the list reports an exceeded quota.
TEST_F(CloudStoreForwardingTest, ListChangesAnswersDecideTheDelayAsOne) {
  struct Case {
    std::vector<Status> statuses;
    bool delayed;
  };
  const Case cases[] = {
      {{plenko::ds::TEMPORARILY_UNAVAILABLE, plenko::ds::SUCCESS}, true},
      {{plenko::ds::TEMPORARILY_UNAVAILABLE, plenko::ds::QUOTA_EXCEEDED}, false},
      {{plenko::ds::QUOTA_EXCEEDED, plenko::ds::TEMPORARILY_UNAVAILABLE}, false},
      {{plenko::ds::PERMISSION_DENIED}, false},
      {{plenko::ds::GENERIC_ERROR}, false},
      {{}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.statuses));
    // Start each case from an existing delay, so that a reset shows as well as growth.
    AnswerGetAccount(fake_, plenko::ds::TEMPORARILY_UNAVAILABLE);
    store_->GetAccount({}, [](const plenko::ds::UserAccountResponse&) {});
    executor_->AdvanceTime(absl::Hours(2));
    fake_.list_changes.Push([&c](const std::vector<plenko::ds::ListChangesRequest>&) {
      std::vector<plenko::ds::ListChangesResponse> responses(c.statuses.size());
      for (size_t i = 0; i < c.statuses.size(); ++i) responses[i].set_status(c.statuses[i]);
      return responses;
    });
    store_->ListChanges(std::vector<plenko::ds::ListChangesRequest>(c.statuses.size()),
                        [](std::vector<plenko::ds::ListChangesResponse>) {});
    executor_->AdvanceTime(absl::Hours(2));
    EXPECT_EQ(NextCallIsDelayed(), c.delayed);
  }
}

TEST_F(CloudStoreForwardingTest, ShutdownAnswersWaitingCallsCancelledAndDropsLateAnswers) {
  fake_.SetAnswerMode(FakeAnswerMode::kHeld);
  std::vector<std::string> answers;
  store_->Update({}, [&answers](const plenko::ds::MutateItemResponse& response) {
    answers.push_back("update " + plenko::ds::Status_Name(response.status()));
  });
  store_->ListChanges(std::vector<plenko::ds::ListChangesRequest>(3),
                      [&answers](std::vector<plenko::ds::ListChangesResponse> responses) {
                        answers.push_back("changes " + std::to_string(responses.size()) + " " +
                                          plenko::ds::Status_Name(responses[2].status()));
                      });
  RunUntilIdle();
  ASSERT_EQ(fake_.held_count(), 2u);
  store_->Shutdown();
  EXPECT_THAT(answers, IsEmpty());
  RunUntilIdle();
  EXPECT_THAT(answers, ElementsAre("update CANCELLED", "changes 3 CANCELLED"));
  fake_.DeliverHeld();
  RunUntilIdle();
  EXPECT_EQ(answers.size(), 2u);
}

TEST_F(CloudStoreForwardingTest, CallsAfterShutdownOrStillWaitingOutTheDelayAreNotSent) {
  AnswerGetAccount(fake_, plenko::ds::TEMPORARILY_UNAVAILABLE);
  store_->GetAccount({}, [](const plenko::ds::UserAccountResponse&) {});
  RunUntilIdle();
  std::vector<Status> answers;
  auto record = [&answers](const plenko::ds::MutateItemResponse& response) {
    answers.push_back(response.status());
  };
  store_->Delete({}, record);  // waits out the delay
  store_->Shutdown();
  store_->Remove({}, record);
  MutateItemRequest untitled = ValidCreateRequest();
  untitled.clear_title();
  store_->Create(untitled, record);  // validation still answers at once
  EXPECT_THAT(answers, ElementsAre(plenko::ds::OPERATION_VALIDATION_ERROR));
  executor_->AdvanceTime(absl::Seconds(1));
  EXPECT_THAT(answers, ElementsAre(plenko::ds::OPERATION_VALIDATION_ERROR, plenko::ds::CANCELLED,
                                   plenko::ds::CANCELLED));
  EXPECT_THAT(fake_.call_log(), ElementsAre("GetAccount"));
}

// The real data source may answer after the store is gone: nothing of the store is touched, and
// the callers were already answered CANCELLED when it went.
TEST_F(CloudStoreForwardingTest, AnswersAfterTheStoreIsDestroyedAreDropped) {
  fake_.SetAnswerMode(FakeAnswerMode::kHeld);
  std::vector<Status> answers;
  store_->QueryByIds({}, [&answers](std::unique_ptr<plenko::ds::ItemQueryResponse> response) {
    answers.push_back(response->status());
  });
  store_->GetRootId([&answers](Status status, std::string) { answers.push_back(status); });
  RunUntilIdle();
  store_.reset();
  RunUntilIdle();
  EXPECT_THAT(answers, ElementsAre(plenko::ds::CANCELLED, plenko::ds::CANCELLED));
  fake_.DeliverHeld();
  RunUntilIdle();
  EXPECT_EQ(answers.size(), 2u);
}

TEST_F(CloudStoreTest, MaxBatchSizeShrinksAndGrowsBackOnlyAfterTheirIntervals) {
  Initialize();
  // Shrinking needs more than 5 seconds since the start or the last change.
  executor_->AdvanceTime(absl::Seconds(5));
  EXPECT_FALSE(store_->MaybeDecreaseMaxBatchSize());
  executor_->AdvanceTime(absl::Milliseconds(1));
  EXPECT_TRUE(store_->MaybeDecreaseMaxBatchSize());
  EXPECT_EQ(store_->GetMaxBatchSize(), 32);
  EXPECT_FALSE(store_->MaybeDecreaseMaxBatchSize());
  // Growing needs five full batches and more than 10 seconds since the last change.
  executor_->AdvanceTime(absl::Seconds(11));
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(store_->MaybeIncreaseMaxBatchSize(32));
  EXPECT_TRUE(store_->MaybeIncreaseMaxBatchSize(32));
  EXPECT_EQ(store_->GetMaxBatchSize(), 48);
  // Five more full batches within 10 seconds: no growth; a smaller batch does not count, but the
  // count already reached lets the maximum grow once the interval has passed.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(store_->MaybeIncreaseMaxBatchSize(48));
  executor_->AdvanceTime(absl::Seconds(11));
  EXPECT_TRUE(store_->MaybeIncreaseMaxBatchSize(7));
  EXPECT_EQ(store_->GetMaxBatchSize(), 64);  // ceil(48 * 1.5) capped at the start value
  for (int i = 0; i < 5; ++i) store_->MaybeIncreaseMaxBatchSize(64);
  executor_->AdvanceTime(absl::Seconds(11));
  EXPECT_TRUE(store_->MaybeIncreaseMaxBatchSize(64));
  EXPECT_EQ(store_->GetMaxBatchSize(), 64);
}

TEST_F(CloudStoreTest, MaxBatchSizeHalvesDownToOneAndStopsThere) {
  options::InitializeOptions options;
  options.set_max_operation_batch_size(3);
  Initialize(options);
  executor_->AdvanceTime(absl::Seconds(6));
  EXPECT_TRUE(store_->MaybeDecreaseMaxBatchSize());
  EXPECT_EQ(store_->GetMaxBatchSize(), 1);
  executor_->AdvanceTime(absl::Seconds(6));
  EXPECT_FALSE(store_->MaybeDecreaseMaxBatchSize());
  EXPECT_EQ(store_->GetMaxBatchSize(), 1);
}

TEST_F(CloudStoreTest, MaxBatchSizeStartsAtTheOptionCappedAtOneHundred) {
  const struct {
    int32_t option;
    int32_t expected;
  } cases[] = {{250, 100}, {64, 64}, {100, 100}, {1, 1}};
  for (const auto& c : cases) {
    options::InitializeOptions options;
    options.set_max_operation_batch_size(c.option);
    Initialize(options);
    EXPECT_EQ(store_->GetMaxBatchSize(), c.expected) << c.option;
  }
  Initialize();
  EXPECT_EQ(store_->GetMaxBatchSize(), 64);
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
