#include "client/base/execution_context.h"

#include <string>
#include <vector>

#include "client/base/log_capture_for_test.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

const Location kRunLocation{"TestBody", "execution_context_test.cc", 1};
const Location kYieldLocation{"Wait", "execution_context_test.cc", 2};

TEST(ExecutionContextTest, FunctionThatNeverYieldsRunsToItsEndInsideRun) {
  ExecutionContextPool pool;
  std::vector<std::string> events;
  pool.Run(kRunLocation, [&](ExecutionContext* context) {
    EXPECT_EQ(ExecutionContext::Current(), context);
    events.push_back("ran");
  });
  events.push_back("returned");
  EXPECT_EQ(events, (std::vector<std::string>{"ran", "returned"}));
  EXPECT_EQ(ExecutionContext::Current(), nullptr);
  EXPECT_EQ(pool.context_count(), 1u);
  EXPECT_EQ(pool.idle_count(), 1u);
}

TEST(ExecutionContextTest, IdleContextsAreReusedAndSuspendedOnesAreNot) {
  ExecutionContextPool pool;
  ExecutionContext* first = nullptr;
  ExecutionContext* second = nullptr;
  pool.Run(kRunLocation, [&](ExecutionContext* context) { first = context; });
  pool.Run(kRunLocation, [&](ExecutionContext* context) { second = context; });
  EXPECT_EQ(first, second);
  EXPECT_EQ(pool.context_count(), 1u);

  YieldState state;
  ExecutionContext* waiting = nullptr;
  pool.Run(kRunLocation, [&](ExecutionContext* context) {
    waiting = context;
    context->Yield(kYieldLocation, &state, nullptr);
  });
  ExecutionContext* other = nullptr;
  pool.Run(kRunLocation, [&](ExecutionContext* context) { other = context; });
  EXPECT_NE(waiting, other);
  EXPECT_EQ(pool.context_count(), 2u);
  waiting->Resume(&state);
  EXPECT_EQ(pool.idle_count(), 2u);
}

TEST(ExecutionContextTest, YieldSuspendsUntilResumeAndAfterYieldRunsOutside) {
  ExecutionContextPool pool;
  std::vector<std::string> events;
  YieldState state;
  ExecutionContext* waiting = nullptr;
  pool.Run(kRunLocation, [&](ExecutionContext* context) {
    waiting = context;
    events.push_back("before yield");
    context->Yield(kYieldLocation, &state, [&] {
      events.push_back(ExecutionContext::Current() == nullptr ? "after yield outside"
                                                               : "after yield inside");
    });
    events.push_back("resumed");
  });
  events.push_back("run returned");
  waiting->Resume(&state);
  events.push_back("resume returned");
  EXPECT_EQ(events, (std::vector<std::string>{"before yield", "after yield outside",
                                              "run returned", "resumed", "resume returned"}));
}

TEST(ExecutionContextTest, ResumeBeforeTheWaitMakesYieldReturnInPlace) {
  ExecutionContextPool pool;
  std::vector<std::string> events;
  pool.Run(kRunLocation, [&](ExecutionContext* context) {
    YieldState state;
    context->Resume(&state);  // The callback ran synchronously, before the wait began.
    EXPECT_TRUE(state.resumed);
    EXPECT_FALSE(state.yielded);
    context->Yield(kYieldLocation, &state, [&] {
      events.push_back(ExecutionContext::Current() != nullptr ? "in place" : "outside");
    });
    events.push_back("continued");
  });
  EXPECT_EQ(events, (std::vector<std::string>{"in place", "continued"}));
}

TEST(ExecutionContextTest, AfterFinishRunsOnceTheContextIsBackInThePool) {
  ExecutionContextPool pool;
  ExecutionContext* first = nullptr;
  ExecutionContext* reused = nullptr;
  pool.Run(kRunLocation, [&](ExecutionContext* context) {
    first = context;
    context->CallAfterLeaving([&] {
      EXPECT_EQ(ExecutionContext::Current(), nullptr);
      pool.Run(kRunLocation, [&](ExecutionContext* again) { reused = again; });
    });
  });
  EXPECT_EQ(first, reused);
  EXPECT_EQ(pool.context_count(), 1u);
}

TEST(ExecutionContextTest, ShutdownInterruptsSuspendedContextsLastCreatedFirst) {
  std::vector<std::string> events;
  {
    ExecutionContextPool pool;
    YieldState first_state;
    YieldState second_state;
    for (auto [name, state] : {std::pair{"first", &first_state}, std::pair{"second", &second_state}}) {
      pool.Run(kRunLocation, [&events, name = std::string(name), state](ExecutionContext* context) {
        context->Yield(kYieldLocation, state, nullptr);
        events.push_back(name + (context->IsInterrupted() ? " interrupted" : " resumed"));
      });
    }
    pool.Shutdown();
    EXPECT_EQ(pool.context_count(), 0u);
    bool ran = false;
    pool.Run(kRunLocation, [&](ExecutionContext*) { ran = true; });
    EXPECT_FALSE(ran);
  }
  EXPECT_EQ(events, (std::vector<std::string>{"second interrupted", "first interrupted"}));
}

TEST(ExecutionContextTest, YieldWhileInterruptedReturnsAtOnceWithTwoErrors) {
  auto capture = LogCapture::Install();
  bool after_yield_ran = false;
  {
    ExecutionContextPool pool;
    YieldState state;
    pool.Run(kRunLocation, [&](ExecutionContext* context) {
      context->Yield(kYieldLocation, &state, nullptr);
      YieldState again;
      context->Yield(kYieldLocation, &again, [&] { after_yield_ran = true; });
    });
  }
  EXPECT_FALSE(after_yield_ran);
  EXPECT_EQ(capture->Count("Trying to yield while interrupted, execution context creation/reuse "
                           "location: execution_context_test.cc:1:TestBody"),
            1);
  EXPECT_EQ(capture->Count("Yield location: execution_context_test.cc:2:Wait"), 1);
}

TEST(ExecutionContextTest, CallOutsideContextRunsOnTheThreadStack) {
  ExecutionContextPool pool;
  int calls = 0;
  bool outside = false;
  pool.Run(kRunLocation, [&](ExecutionContext* context) {
    context->CallOutsideContext(kYieldLocation, [&] {
      ++calls;
      outside = ExecutionContext::Current() == nullptr;
    });
    EXPECT_EQ(ExecutionContext::Current(), context);
  });
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(outside);
}

TEST(ExecutionContextTest, LocalsBelongToTheInnermostContextAndEndWithTheRun) {
  auto capture = LogCapture::Install();
  EXPECT_EQ(ExecutionContext::GetLocal("key"), nullptr);
  EXPECT_FALSE(ExecutionContext::SetLocal("key", "value"));
  EXPECT_EQ(capture->Count("Couldn't set key to value because there is no ExecutionContext"), 1);

  ExecutionContextPool pool;
  YieldState inner_state;
  ExecutionContext* inner = nullptr;
  pool.Run(kRunLocation, [&](ExecutionContext*) {
    EXPECT_EQ(ExecutionContext::GetLocal("key"), nullptr);
    EXPECT_TRUE(ExecutionContext::SetLocal("key", "outer"));
    EXPECT_TRUE(ExecutionContext::SetLocal("key", "ignored"));
    EXPECT_EQ(*ExecutionContext::GetLocal("key"), "outer");
    pool.Run(kRunLocation, [&](ExecutionContext* context) {
      inner = context;
      EXPECT_EQ(ExecutionContext::GetLocal("key"), nullptr);
      ExecutionContext::SetLocal("key", "inner");
      context->Yield(kYieldLocation, &inner_state, nullptr);
      EXPECT_EQ(*ExecutionContext::GetLocal("key"), "inner");
    });
    // The inner context yielded: the outer locals are current again.
    EXPECT_EQ(*ExecutionContext::GetLocal("key"), "outer");
  });
  EXPECT_EQ(ExecutionContext::GetLocal("key"), nullptr);
  inner->Resume(&inner_state);

  pool.Run(kRunLocation, [&](ExecutionContext*) {
    EXPECT_EQ(ExecutionContext::GetLocal("key"), nullptr);  // Reused context: locals were cleared.
  });
}

TEST(ExecutionContextTest, LoggingSubsystemTagsTheLinesOfEveryRun) {
  auto capture = LogCapture::Install();
  ExecutionContextPool pool;
  pool.SetLoggingSubsystem("sync");
  for (int run = 0; run < 2; ++run) {
    pool.Run(kRunLocation, [](ExecutionContext*) { OMBREL_LOG(ERROR) << "inside a run"; });
  }
  OMBREL_LOG(ERROR) << "outside any run";
  EXPECT_EQ(capture->Count("[sync] execution_context_test.cc"), 2);
  EXPECT_EQ(capture->Count("[sync]"), 2);
}

TEST(ExecutionContextDeathTest, ResumeOfAFinishedRunAborts) {
  EXPECT_DEATH(
      {
        ExecutionContextPool pool;
        YieldState state;
        ExecutionContext* waiting = nullptr;
        pool.Run(kRunLocation, [&](ExecutionContext* context) {
          waiting = context;
          context->Yield(kYieldLocation, &state, nullptr);
        });
        waiting->Resume(&state);
        waiting->Resume(&state);
      },
      "Trying to resume an invalid run function that has already completed");
}

int Recurse(int depth) {
  volatile char buffer[1024];
  buffer[0] = static_cast<char>(depth);
  return depth == 0 ? buffer[0] : Recurse(depth - 1) + buffer[0];
}

TEST(ExecutionContextDeathTest, OverflowingTheStackHitsTheGuardPage) {
  EXPECT_DEATH(
      {
        ExecutionContextPool pool;
        pool.Run(kRunLocation, [](ExecutionContext*) { Recurse(1000); });
      },
      "");
}

}  // namespace
}  // namespace ombrel
