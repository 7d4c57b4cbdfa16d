#include "client/base/execution_context_util.h"

#include <memory>
#include <string>
#include <vector>

#include "client/base/callbacks.h"
#include "client/base/message_loop.h"
#include "client/base/test_waiting_for_test.h"
#include "client/base/thread.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

using plenko::ds::Status;

const Location kUtilHere{"Wait", "execution_context_util_test.cc", 1};

// A response that carries its own status, like the data-store responses.
struct FakeResponse {
  Status status() const { return status_; }
  Status status_ = plenko::ds::SUCCESS;
  std::string payload;
};

// An asynchronous service whose callbacks are either called at once or kept for the test to call.
class FakeService {
 public:
  bool answer_synchronously = false;

  void Touch(std::function<void()> done) { Keep(std::move(done), [](auto& f) { f(); }); }
  void Check(int, std::function<void(Status)> done) {
    Keep(std::move(done), [](auto& f) { f(plenko::ds::FILE_IO_ERROR); });
  }
  void Read(const std::string& key, std::function<void(Status, std::string)> done) {
    Keep(std::move(done), [key](auto& f) { f(plenko::ds::SUCCESS, "value of " + key); });
  }
  void Fetch(std::function<void(const FakeResponse&)> done) {
    Keep(std::move(done), [](auto& f) {
      FakeResponse response;
      response.status_ = plenko::ds::DELETED_RESOURCE;
      response.payload = "gone";
      f(response);
    });
  }
  void FetchOwned(std::function<void(std::unique_ptr<FakeResponse>)> done) {
    Keep(std::move(done), [](auto& f) { f(std::make_unique<FakeResponse>()); });
  }
  void Pair(std::function<void(Status, int, std::string)> done) {
    Keep(std::move(done), [](auto& f) { f(plenko::ds::SUCCESS, 7, "seven"); });
  }

  // Calls every kept callback.
  void AnswerAll() {
    std::vector<std::function<void()>> answers;
    answers.swap(pending_);
    for (auto& answer : answers) answer();
  }
  size_t pending() const { return pending_.size(); }

 private:
  template <typename F, typename Answer>
  void Keep(F done, Answer answer) {
    auto call = [done = std::move(done), answer]() mutable { answer(done); };
    if (answer_synchronously) {
      call();
    } else {
      pending_.push_back(std::move(call));
    }
  }

  std::vector<std::function<void()>> pending_;
};

TEST(CallSyncTest, EachFormReturnsItsStatusAndOutputs) {
  ExecutionContextPool pool;
  FakeService service;
  Status touched = Status(0), checked = Status(0), read = Status(0), fetched = Status(0),
         owned = Status(0), paired = Status(0);
  std::string value;
  FakeResponse response;
  std::unique_ptr<FakeResponse> owned_response;
  int number = 0;
  std::string name;
  bool finished = false;
  pool.Run(kUtilHere, [&](ExecutionContext* context) {
    touched = CallSyncV(&FakeService::Touch, &service, context);
    checked = CallSync0(&FakeService::Check, &service, context, 5);
    read = CallSync(&FakeService::Read, &service, context, &value, std::string("k"));
    fetched = CallSync(&FakeService::Fetch, &service, context, &response);
    owned = CallSync(&FakeService::FetchOwned, &service, context, &owned_response);
    paired = CallSync2(&FakeService::Pair, &service, context, &number, &name);
    finished = true;
  });
  // Each call suspends the context until the test answers it.
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(service.pending(), 1u) << "call " << i;
    service.AnswerAll();
  }
  EXPECT_TRUE(finished);
  EXPECT_EQ(touched, plenko::ds::SUCCESS);
  EXPECT_EQ(checked, plenko::ds::FILE_IO_ERROR);
  EXPECT_EQ(read, plenko::ds::SUCCESS);
  EXPECT_EQ(value, "value of k");
  EXPECT_EQ(fetched, plenko::ds::DELETED_RESOURCE);
  EXPECT_EQ(response.payload, "gone");
  EXPECT_EQ(owned, plenko::ds::SUCCESS);
  ASSERT_NE(owned_response, nullptr);
  EXPECT_EQ(paired, plenko::ds::SUCCESS);
  EXPECT_EQ(number, 7);
  EXPECT_EQ(name, "seven");
}

TEST(CallSyncTest, SynchronousAnswerReturnsWithoutSuspending) {
  ExecutionContextPool pool;
  FakeService service;
  service.answer_synchronously = true;
  std::string value;
  Status status = Status(0);
  pool.Run(kUtilHere, [&](ExecutionContext* context) {
    status = CallSync(&FakeService::Read, &service, context, &value, std::string("now"));
  });
  EXPECT_EQ(status, plenko::ds::SUCCESS);
  EXPECT_EQ(value, "value of now");
}

TEST(CallSyncTest, WaitEndedByShutdownReturnsInterruptedAndALateAnswerIsDiscarded) {
  FakeService service;
  std::vector<Status> statuses;
  {
    ExecutionContextPool pool;
    pool.Run(kUtilHere, [&](ExecutionContext* context) {
      std::string value = "untouched";
      statuses.push_back(CallSync(&FakeService::Read, &service, context, &value, std::string("k")));
      EXPECT_EQ(value, "untouched");
      // Interrupted: a further call does not even reach the service.
      statuses.push_back(CallSync0(&FakeService::Check, &service, context, 1));
    });
    ASSERT_EQ(service.pending(), 1u);
  }
  EXPECT_EQ(statuses, (std::vector<Status>{plenko::ds::INTERRUPTED, plenko::ds::INTERRUPTED}));
  // The frame that waited and the context are gone: the answer must touch neither.
  service.AnswerAll();
}

TEST(CallSyncDeathTest, ResumeCallbackCalledTwiceAborts) {
  EXPECT_DEATH(
      {
        ExecutionContextPool pool;
        std::function<void(Status)> kept;
        pool.Run(kUtilHere, [&](ExecutionContext* context) {
          auto keep = [&](std::function<void(Status)> done) { kept = done; };
          struct Holder {
            std::function<void(std::function<void(Status)>)> keep;
            void Call(std::function<void(Status)> done) { keep(std::move(done)); }
          } holder{keep};
          CallSync0(&Holder::Call, &holder, context);
        });
        kept(plenko::ds::SUCCESS);
        kept(plenko::ds::SUCCESS);
      },
      "Trying to resume an invalid run function that has already completed");
}

TEST(PostAndReplySyncTest, RunsTheWorkElsewhereAndResumesOnTheContextThread) {
  Thread worker("worker", nullptr);
  auto loop = CreateMessageLoop(nullptr);
  Status status = Status(0);
  std::string worked_on;
  loop->RunInContext(kUtilHere, [&](ExecutionContext* context) {
    status = PostAndReplySync(kUtilHere, worker.GetTaskExecutor().get(), loop.get(), context, [&] {
      worked_on = GetCurrentThreadName();
      return plenko::ds::CANCELLED;
    });
    loop->Quit();
  });
  loop->Run();
  EXPECT_EQ(status, plenko::ds::CANCELLED);
  EXPECT_EQ(worked_on, "worker");
}

TEST(PostAndReplySyncTest, CancelledConditionalWorkReportsZero) {
  Thread worker("worker", nullptr);
  auto loop = CreateMessageLoop(nullptr);
  auto cancelled = std::make_shared<bool>(true);
  Status status = plenko::ds::SUCCESS;
  loop->RunInContext(kUtilHere, [&](ExecutionContext* context) {
    status = PostAndReplySync(
        kUtilHere, worker.GetTaskExecutor().get(), loop.get(), context,
        MakeConditionalCallback(cancelled, std::function<Status()>([] { return plenko::ds::SUCCESS; })));
    loop->Quit();
  });
  loop->Run();
  EXPECT_EQ(static_cast<int>(status), 0);
}

TEST(PostAndReplySyncTest, StoppedReplyExecutorLeavesTheWaitToTheShutdown) {
  Thread worker("worker", nullptr);
  auto reply_loop = CreateMessageLoop(nullptr);
  reply_loop->Shutdown();  // The reply is dropped.
  TestEvent work_done;
  std::vector<Status> statuses;
  int work_runs = 0;
  {
    ExecutionContextPool pool;
    pool.Run(kUtilHere, [&](ExecutionContext* context) {
      statuses.push_back(PostAndReplySync(kUtilHere, worker.GetTaskExecutor().get(), reply_loop.get(),
                                          context, [&] {
                                            ++work_runs;
                                            work_done.Signal();
                                            return plenko::ds::SUCCESS;
                                          }));
      // An interrupted context posts no further work.
      statuses.push_back(PostAndReplySync(kUtilHere, worker.GetTaskExecutor().get(), reply_loop.get(),
                                          context, [&] {
                                            ++work_runs;
                                            return plenko::ds::SUCCESS;
                                          }));
    });
    ASSERT_TRUE(work_done.Wait());
    EXPECT_TRUE(statuses.empty());
  }
  worker.Stop();
  EXPECT_EQ(statuses, (std::vector<Status>{plenko::ds::INTERRUPTED, plenko::ds::INTERRUPTED}));
  EXPECT_EQ(work_runs, 1);
}

TEST(PostAndReplySyncTest, ReplyArrivingAfterTheContextIsGoneIsDiscarded) {
  Thread worker("worker", nullptr);
  auto loop = CreateMessageLoop(nullptr);
  TestEvent release_work;
  Status status = Status(0);
  {
    ExecutionContextPool pool;
    pool.Run(kUtilHere, [&](ExecutionContext* context) {
      status = PostAndReplySync(kUtilHere, worker.GetTaskExecutor().get(), loop.get(), context, [&] {
        release_work.Wait();
        return plenko::ds::SUCCESS;
      });
    });
  }  // The pool interrupts the wait and frees the context's stack.
  EXPECT_EQ(status, plenko::ds::INTERRUPTED);
  release_work.Signal();
  worker.PostTask(kUtilHere, [&] { loop->PostTask(kUtilHere, [&] { loop->Quit(); }); });
  loop->Run();  // Runs the late reply, then the quit.
  EXPECT_EQ(status, plenko::ds::INTERRUPTED);
}

}  // namespace
}  // namespace ombrel
