// Cache reset: the engine's reset, the poll that follows it, and the prefetched-id reset.

#include <memory>
#include <string>
#include <vector>

#include "client/common/ombrel/ombrel_fixture_for_test.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

using plenko::ds::ResetCacheResponse;
using plenko::ds::Status;
using testing_support::OmbrelImplTest;

class OmbrelCacheResetTest : public OmbrelImplTest {
 protected:
  // Starts a reset whose answer lands in answer_.
  void Reset(Cache cache, bool skip_poll) {
    CacheResetOptions options;
    options.set_cache(cache);
    plenko::ds::ResetCacheRequest request;
    if (skip_poll) request.set_skip_poll_for_changes(true);
    ombrel_->ResetCacheWithOptions(options, request,
                                   [this](const ResetCacheResponse& r) { answer_ = r; });
    executor_.RunUntilIdle();
  }

  // Completes the engine's running reset merge with `status`.
  void CompleteResetMerge(Status status) {
    for (sync::CreatedTask& task : factory_.created()) {
      if (task.type.find("MergeTask") == std::string::npos || !task.state->running) continue;
      task.state->Complete(status);
      executor_.RunUntilIdle();
      return;
    }
    ADD_FAILURE() << "no running merge";
  }

  size_t PollCount() { return factory_.OfType("poll-FetchTask").size(); }

  ResetCacheResponse answer_;
};

TEST_F(OmbrelCacheResetTest, ResetBeforeInitializeIsRefused) {
  Create();
  ResetCacheResponse answer;
  ombrel_->ResetCache(plenko::ds::ResetCacheRequest(),
                      [&](const ResetCacheResponse& r) { answer = r; });
  EXPECT_EQ(answer.status(), plenko::ds::PRECONDITION_FAILED);
}

// A reset is answered only after the poll that refills the store; PARTIAL_RESULTS counts as done.
TEST_F(OmbrelCacheResetTest, MetadataResetPollsBeforeAnswering) {
  InitializeFully();
  ombrel_->ResetCache(plenko::ds::ResetCacheRequest(),
                      [this](const ResetCacheResponse& r) { answer_ = r; });
  executor_.RunUntilIdle();
  CompleteResetMerge(plenko::ds::SUCCESS);
  EXPECT_FALSE(answer_.has_status());
  ASSERT_EQ(PollCount(), 1u);
  Complete("poll-FetchTask", sync::SyncEngineTask::Result(plenko::ds::PARTIAL_RESULTS));
  EXPECT_EQ(answer_.status(), plenko::ds::PARTIAL_RESULTS);
  EXPECT_FALSE(answer_.has_error_message());
}

TEST_F(OmbrelCacheResetTest, ResetWithoutPollAnswersAsSoonAsTheEngineIsDone) {
  InitializeFully();
  Reset(CONTENT, /*skip_poll=*/true);
  CompleteResetMerge(plenko::ds::PARTIAL_RESULTS);
  EXPECT_EQ(answer_.status(), plenko::ds::SUCCESS);
  EXPECT_EQ(PollCount(), 0u);
}

TEST_F(OmbrelCacheResetTest, FailedResetIsNamedAndNotFollowedByAPoll) {
  InitializeFully();
  Reset(METADATA, /*skip_poll=*/false);
  CompleteResetMerge(plenko::ds::TEMPORARILY_UNAVAILABLE);
  EXPECT_EQ(answer_.status(), plenko::ds::TEMPORARILY_UNAVAILABLE);
  EXPECT_EQ(answer_.error_message(), "Error resetting local store.");
  EXPECT_EQ(PollCount(), 0u);
}

TEST_F(OmbrelCacheResetTest, FailedPollIsNamed) {
  InitializeFully();
  Reset(METADATA, /*skip_poll=*/false);
  CompleteResetMerge(plenko::ds::SUCCESS);
  Complete("poll-FetchTask", sync::SyncEngineTask::Result(plenko::ds::INVALID_ARGUMENT));
  ASSERT_TRUE(answer_.has_status());
  EXPECT_EQ(answer_.status(), plenko::ds::INVALID_ARGUMENT);
  EXPECT_EQ(answer_.error_message(), "Error polling for changes.");
}

// Only the spare ids go; nothing is polled, whatever the request says.
TEST_F(OmbrelCacheResetTest, PrefetchedIdResetClearsTheSpareIdsWithoutPolling) {
  InitializeFully();
  Status stored = plenko::ds::UNKNOWN_STATUS;
  params_.local_store->PersistPrefetchedCloudIds(
      std::make_unique<std::vector<std::string>>(std::vector<std::string>{"a", "b"}),
      plenko::ds::GenerateIdsRequest::FILES, [&](Status s) { stored = s; });
  ASSERT_EQ(stored, plenko::ds::SUCCESS);
  Reset(PREFETCHED_IDS, /*skip_poll=*/false);
  EXPECT_EQ(answer_.status(), plenko::ds::SUCCESS);
  EXPECT_EQ(PollCount(), 0u);
  plenko::ds::GenerateIdsRequest take;
  take.set_limit(2);
  size_t left = 99;
  params_.local_store->TakePrefetchedCloudIds(
      take, [&](std::unique_ptr<plenko::ds::GenerateIdsResponse> r) { left = r->id_size(); });
  EXPECT_EQ(left, 0u);
}

}  // namespace
}  // namespace ombrel
