#include "client/base/dispatch_deque.h"

#include <string>
#include <vector>

#include "client/base/execution_context_util.h"
#include "client/base/message_loop.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

using plenko::ds::Status;

const Location kDequeHere{"Wait", "dispatch_deque_test.cc", 1};

// A deque over a pool, with tasks that wait until the test releases them.
class DispatchDequeTest : public ::testing::Test {
 protected:
  // A task that logs its start, waits for Release(name), logs its end and returns `result`.
  DispatchDeque::Task Waiting(const std::string& name, Status result = plenko::ds::SUCCESS) {
    return [this, name, result](ExecutionContext* context) {
      events_.push_back(name + " start");
      YieldState state;
      waiting_.push_back({name, context, &state});
      context->Yield(kDequeHere, &state, nullptr);
      if (context->IsInterrupted()) return plenko::ds::INTERRUPTED;
      events_.push_back(name + " end");
      return result;
    };
  }
  DispatchDeque::Task Quick(const std::string& name) {
    return [this, name](ExecutionContext*) {
      events_.push_back(name);
      return plenko::ds::SUCCESS;
    };
  }
  void Release(const std::string& name) {
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
      if (it->name != name) continue;
      Waiter waiter = *it;
      waiting_.erase(it);
      waiter.context->Resume(waiter.state);
      return;
    }
    ADD_FAILURE() << name << " is not waiting";
  }

  struct Waiter {
    std::string name;
    ExecutionContext* context;
    YieldState* state;
  };
  ExecutionContextPool pool_;
  std::vector<std::string> events_;
  std::vector<Waiter> waiting_;
};

TEST_F(DispatchDequeTest, TasksRunOneAtATimeInOrderWithPushFrontJumpingAhead) {
  DispatchDeque deque(&pool_);
  deque.Push(Waiting("a"));
  EXPECT_EQ(events_, std::vector<std::string>{"a start"});  // Started inside Push.
  deque.Push(Quick("b"));
  deque.PushFront(Quick("urgent"));
  EXPECT_EQ(events_.size(), 1u);  // Nothing overlaps the suspended task.
  Release("a");
  EXPECT_EQ(events_, (std::vector<std::string>{"a start", "a end", "urgent", "b"}));
  EXPECT_FALSE(deque.dispatching());
}

TEST_F(DispatchDequeTest, PauseFromInsideATaskLetsItFinishAndKeepsTheRest) {
  DispatchDeque deque(&pool_);
  deque.Push(std::vector<DispatchDeque::Task>{
      [&](ExecutionContext*) {
        deque.Pause();
        events_.push_back("pauser");
        return plenko::ds::SUCCESS;
      },
      Quick("second"), Quick("third")});
  EXPECT_EQ(events_, std::vector<std::string>{"pauser"});
  EXPECT_EQ(deque.size(), 2u);
  deque.Unpause();
  EXPECT_EQ(events_, (std::vector<std::string>{"pauser", "second", "third"}));
}

TEST_F(DispatchDequeTest, InterruptedTaskStopsTheLoopWithTheQueueIntact) {
  DispatchDeque deque(&pool_);
  deque.Push(Quick("x"));
  deque.Push(std::vector<DispatchDeque::Task>{
      [](ExecutionContext*) { return plenko::ds::INTERRUPTED; }, Quick("left behind")});
  EXPECT_EQ(events_, std::vector<std::string>{"x"});
  EXPECT_EQ(deque.size(), 1u);
  deque.Unpause();  // Any later push or unpause dispatches again.
  EXPECT_EQ(events_, (std::vector<std::string>{"x", "left behind"}));
}

TEST_F(DispatchDequeTest, UnpauseOnAnEmptyIdleDequeStartsAndEndsADispatch) {
  DispatchDeque deque(&pool_);
  deque.Unpause();
  EXPECT_FALSE(deque.dispatching());
  EXPECT_EQ(pool_.context_count(), 1u);
}

TEST_F(DispatchDequeTest, PoolShutdownEndsTheLoop) {
  DispatchDeque deque(&pool_);
  deque.Push(Waiting("a"));
  deque.Push(Quick("never"));
  pool_.Shutdown();
  EXPECT_EQ(events_, std::vector<std::string>{"a start"});
  EXPECT_EQ(deque.size(), 1u);
}

TEST(DispatchDequeExecutorTest, ExecutorRunnerDispatchesLater) {
  auto loop = CreateMessageLoop(nullptr);
  DispatchDeque deque(loop.get());
  std::vector<std::string> events;
  deque.Push([&](ExecutionContext*) {
    events.push_back("task");
    loop->Quit();
    return plenko::ds::SUCCESS;
  });
  events.push_back("pushed");
  loop->Run();
  EXPECT_EQ(events, (std::vector<std::string>{"pushed", "task"}));
}

}  // namespace
}  // namespace ombrel
