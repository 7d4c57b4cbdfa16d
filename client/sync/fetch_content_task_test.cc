#include "client/sync/fetch_content_task.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/base/test_waiting_for_test.h"
#include "client/sync/fetch_content_fixture_for_test.h"
#include "client/sync/sync_engine_task_factory.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::Status;
using testing_support::FetchContentFixture;

class FetchContentTaskTest : public FetchContentFixture {
 protected:
  std::unique_ptr<FetchContentTask> NewTask(int64_t offset, int64_t length,
                                            std::vector<Status>* answers,
                                            FetchContentMode mode = READ) {
    return OnThread([&] {
      return CreateFetchContentTask(type_, context_, FetchContentContext{mode, false},
                                    &task_context_, 5, Request(offset, length, answers));
    });
  }

  // Offers `other` to `task` before it runs; true when it was absorbed.
  bool MergeQueued(FetchContentTask* task, FetchContentTask* other) {
    return OnThread([&] { return task->Merge(other); });
  }

  const SyncEngineTask::TypeId type_{"FetchContentTask"};
  std::vector<Status> answers_;
};

TEST_F(FetchContentTaskTest, FetchesTheRangeAndResetsTheContextBookkeeping) {
  OpenCloudFile(300);
  piece_size_ = 64;
  std::unique_ptr<FetchContentTask> task = NewTask(0, 300, &answers_);
  EXPECT_EQ(context_->pending_fetch_content_task_instances, 1);
  EXPECT_EQ(context_->pending_download_state, PENDING);

  EXPECT_EQ(RunTask(task.get()).status, plenko::ds::SUCCESS);

  EXPECT_EQ(answers_, std::vector<Status>{plenko::ds::SUCCESS});
  EXPECT_EQ(Cached(0, 300), CloudBytes(0, 300));
  EXPECT_EQ(context_->pending_fetch_content_task_instances, 0);
  EXPECT_EQ(context_->pending_download_state, NONE);
  EXPECT_TRUE(context_->fetch_ranges.empty());
}

// A second fetch still queued keeps the context's state at PENDING when the first one ends.
TEST_F(FetchContentTaskTest, StateStaysPendingWhileAnotherFetchIsQueued) {
  OpenCloudFile(100);
  std::unique_ptr<FetchContentTask> first = NewTask(0, 100, &answers_);
  std::unique_ptr<FetchContentTask> second = NewTask(0, 100, &answers_);

  EXPECT_EQ(RunTask(first.get()).status, plenko::ds::SUCCESS);

  EXPECT_EQ(context_->pending_fetch_content_task_instances, 1);
  EXPECT_EQ(context_->pending_download_state, PENDING);
}

TEST_F(FetchContentTaskTest, NearbyFetchJoinsTheQueuedOneForOneDownload) {
  OpenCloudFile(1000);
  std::vector<Status> second_answers;
  std::unique_ptr<FetchContentTask> task = NewTask(0, 500, &answers_);
  std::unique_ptr<FetchContentTask> other = NewTask(0, 1000, &second_answers);
  EXPECT_EQ(context_->pending_fetch_content_task_instances, 2);

  ASSERT_TRUE(MergeQueued(task.get(), other.get()));
  EXPECT_EQ(context_->pending_fetch_content_task_instances, 1);
  EXPECT_EQ(RunTask(task.get()).status, plenko::ds::SUCCESS);

  EXPECT_EQ(fake_.download_content.call_count(), 1u);
  EXPECT_EQ(answers_, std::vector<Status>{plenko::ds::SUCCESS});
  EXPECT_EQ(second_answers, std::vector<Status>{plenko::ds::SUCCESS});
  EXPECT_EQ(Cached(0, 1000), CloudBytes(0, 1000));
}

// A fetch close to a running download joins it while it runs: one cloud download answers both.
TEST_F(FetchContentTaskTest, NearbyFetchJoinsTheRunningDownload) {
  OpenCloudFile(1000);
  fake_.SetAnswerMode(FakeAnswerMode::kHeld);
  std::vector<Status> second_answers;
  std::unique_ptr<FetchContentTask> task = NewTask(0, 500, &answers_);
  std::unique_ptr<FetchContentTask> other = NewTask(0, 1000, &second_answers);
  TestEvent done;
  Status status = plenko::ds::UNKNOWN_STATUS;
  RunOnThread([&] {
    task->Run([&](SyncEngineTask::Result result) {
      status = result.status;
      done.Signal();
    });
  });
  ASSERT_TRUE(PollUntil([&] { return fake_.held_count() == 1; }));
  EXPECT_EQ(context_->pending_download_state, RUNNING);

  EXPECT_TRUE(OnThread([&] { return task->MergeWhenRunning(other.get()); }));
  RunOnThread([&] { fake_.DeliverHeld(); });

  ASSERT_TRUE(done.Wait());
  EXPECT_EQ(status, plenko::ds::SUCCESS);
  EXPECT_EQ(fake_.download_content.call_count(), 1u);
  EXPECT_EQ(answers_, std::vector<Status>{plenko::ds::SUCCESS});
  EXPECT_EQ(second_answers, std::vector<Status>{plenko::ds::SUCCESS});
  EXPECT_EQ(Cached(0, 1000), CloudBytes(0, 1000));
  EXPECT_EQ(context_->pending_fetch_content_task_instances, 0);
}

// With one download per file a distant fetch waits (the running flows stop at their own range);
// with two it runs as a second flow, the first one ending where it starts. The first flow's
// request then reaches beyond what it stored: it is fetched again, never answered early.
TEST_F(FetchContentTaskTest, DistantFetchRunsBesideOnlyWithASecondDownloadSlot) {
  OpenCloudFile(1000);
  std::vector<Status> second_answers;
  std::unique_ptr<FetchContentTask> task = NewTask(0, 1000, &answers_);
  std::unique_ptr<FetchContentTask> distant = NewTask(600, 400, &second_answers);
  EXPECT_FALSE(MergeQueued(task.get(), distant.get()));

  task_context_.options.set_max_parallel_downloads_per_file(2);
  std::unique_ptr<FetchContentTask> two_slots = NewTask(0, 1000, &answers_);
  ASSERT_TRUE(MergeQueued(two_slots.get(), distant.get()));
  EXPECT_EQ(RunTask(two_slots.get()).status, plenko::ds::SUCCESS);

  EXPECT_EQ(answers_, std::vector<Status>{plenko::ds::SUCCESS});
  EXPECT_EQ(second_answers, std::vector<Status>{plenko::ds::SUCCESS});
  EXPECT_EQ(Cached(0, 1000), CloudBytes(0, 1000));
  const std::vector<FakeDownloadRequest> downloads = fake_.download_content.requests();
  ASSERT_GE(downloads.size(), 2u);
  EXPECT_EQ(downloads[0].offset, 0);
  EXPECT_EQ(downloads[0].length, 600);
  EXPECT_EQ(downloads[1].offset, 600);
  absl::MutexLock lock(&metrics_.mu);
  EXPECT_EQ(metrics_.reissued_download_queries, std::vector<int64_t>{1});
}

// Two requests a flow hands back that lie close together are fetched again by one new flow.
TEST_F(FetchContentTaskTest, CloseHandedBackRequestsAreReissuedAsOneFlow) {
  OpenCloudFile(1000);
  task_context_.options.set_max_parallel_downloads_per_file(2);
  std::vector<Status> second_answers;
  std::vector<Status> distant_answers;
  std::unique_ptr<FetchContentTask> task = NewTask(0, 1000, &answers_);
  std::unique_ptr<FetchContentTask> same_start = NewTask(0, 900, &second_answers);
  std::unique_ptr<FetchContentTask> distant = NewTask(600, 400, &distant_answers);
  ASSERT_TRUE(MergeQueued(task.get(), same_start.get()));
  ASSERT_TRUE(MergeQueued(task.get(), distant.get()));

  EXPECT_EQ(RunTask(task.get()).status, plenko::ds::SUCCESS);

  EXPECT_EQ(answers_, std::vector<Status>{plenko::ds::SUCCESS});
  EXPECT_EQ(second_answers, std::vector<Status>{plenko::ds::SUCCESS});
  EXPECT_EQ(distant_answers, std::vector<Status>{plenko::ds::SUCCESS});
  EXPECT_EQ(Cached(0, 1000), CloudBytes(0, 1000));
  absl::MutexLock lock(&metrics_.mu);
  EXPECT_EQ(metrics_.reissued_download_queries, std::vector<int64_t>{1});
}

// The task reports the first failure among its flows, after all of them have returned.
TEST_F(FetchContentTaskTest, FailingFlowFailsTheTaskOnceAllFlowsReturned) {
  OpenCloudFile(1000);
  task_context_.options.set_max_parallel_downloads_per_file(2);
  fake_.download_content.Push([](const FakeDownloadRequest&) {
    FakeDownloadAnswer answer;
    answer.status = plenko::ds::TEMPORARILY_UNAVAILABLE;
    return answer;
  });
  std::vector<Status> second_answers;
  std::unique_ptr<FetchContentTask> task = NewTask(0, 100, &answers_);
  std::unique_ptr<FetchContentTask> distant = NewTask(600, 400, &second_answers);
  ASSERT_TRUE(MergeQueued(task.get(), distant.get()));

  EXPECT_EQ(RunTask(task.get()).status, plenko::ds::TEMPORARILY_UNAVAILABLE);

  EXPECT_EQ(answers_, std::vector<Status>{plenko::ds::TEMPORARILY_UNAVAILABLE});
  EXPECT_EQ(second_answers, std::vector<Status>{plenko::ds::SUCCESS});
  EXPECT_EQ(context_->pending_fetch_content_task_instances, 0);
  EXPECT_EQ(context_->pending_download_state, NONE);
}

// Buffered writes are stored before anything is downloaded; a written context keeps its local
// content, so nothing is fetched over it.
TEST_F(FetchContentTaskTest, FlushesBufferedWritesFirst) {
  OpenCloudFile(10);
  CacheCloudBytes(0, 10);
  Buffer(2, "XY");
  std::unique_ptr<FetchContentTask> task = NewTask(0, 10, &answers_);

  EXPECT_EQ(RunTask(task.get()).status, plenko::ds::SUCCESS);

  EXPECT_EQ(Cached(0, 10), "ab" + std::string("XY") + CloudBytes(4, 6));
  EXPECT_TRUE(context_->write_buffer.empty());
  EXPECT_EQ(fake_.download_content.call_count(), 0u);
  EXPECT_EQ(answers_, std::vector<Status>{plenko::ds::SUCCESS});
}

// A failed flush ends the task with its status: the request hears it and the task's count is
// given back.
TEST_F(FetchContentTaskTest, FailedFlushAnswersItsStatus) {
  OpenCloudFile(10);
  Buffer(2, "XY");
  fake_.download_content.SetDefaultStatus(plenko::ds::UNAVAILABLE_WHILE_OFFLINE);
  std::unique_ptr<FetchContentTask> task = NewTask(0, 10, &answers_);

  EXPECT_EQ(RunTask(task.get()).status, plenko::ds::UNAVAILABLE_WHILE_OFFLINE);

  EXPECT_EQ(answers_, std::vector<Status>{plenko::ds::UNAVAILABLE_WHILE_OFFLINE});
  EXPECT_EQ(context_->pending_fetch_content_task_instances, 0);
  EXPECT_EQ(context_->pending_download_state, NONE);
}

TEST_F(FetchContentTaskTest, WaitsForOtherTasksOfItsContentOnly) {
  OpenCloudFile(100);
  std::unique_ptr<FetchContentTask> task = NewTask(0, 100, &answers_);
  std::unique_ptr<FetchContentTask> same = NewTask(0, 10, &answers_);
  auto other_context = std::make_shared<ContentContextImpl>([] {
    ContentContextImpl::Params params;
    params.content_cache_id = 99;
    return params;
  }());
  std::unique_ptr<FetchContentTask> other = OnThread([&] {
    return CreateFetchContentTask(type_, other_context, FetchContentContext{READ, false},
                                  &task_context_, 6, Request(0, 1, &answers_));
  });

  EXPECT_FALSE(task->CanRunConcurrentlyWith(same.get()));
  EXPECT_TRUE(task->CanRunConcurrentlyWith(other.get()));
  EXPECT_EQ(task->GetContentContext(), context_.get());
}

TEST_F(FetchContentTaskTest, TraceArgsNameTheEntryAndEachFlowsRange) {
  OpenCloudFile(1000);
  task_context_.options.set_max_parallel_downloads_per_file(2);
  std::unique_ptr<FetchContentTask> task = NewTask(0, 100, &answers_);
  std::unique_ptr<FetchContentTask> distant = NewTask(600, 400, &answers_);
  ASSERT_TRUE(MergeQueued(task.get(), distant.get()));

  TraceArgs start{{"old", "pair"}};
  task->GetStartTraceArgs(&start);
  TraceArgs end;
  task->GetEndTraceArgs(&end);

  EXPECT_EQ(start, (TraceArgs{{"content cache ID", std::to_string(kEntryId)}}));
  EXPECT_EQ(end, (TraceArgs{{"0_offset", "0"},
                            {"0_end_offset", "100"},
                            {"1_offset", "600"},
                            {"1_end_offset", "1000"}}));
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
