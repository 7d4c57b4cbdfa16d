#include "client/base/callbacks.h"

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "client/base/clock.h"
#include "client/base/manual_clock_for_test.h"
#include "client/base/message_loop.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

const Location kCallbacksHere{"Create", "callbacks_test.cc", 1};

TEST(ConditionalCallbackTest, FlagIsReadWhenTheCallHappens) {
  auto flag = std::make_shared<bool>(false);
  int calls = 0;
  auto guarded = MakeConditionalCallback(flag, [&](int add) { calls += add; });
  std::function<void(int)> copy = guarded;  // Copied (as if posted) before the flag is set.
  copy(1);
  ExpireFlagAndRelease(flag);
  EXPECT_EQ(flag, nullptr);
  copy(10);
  guarded(100);
  EXPECT_EQ(calls, 1);
}

TEST(ConditionalCallbackTest, CancelledCallWithAResultReturnsAValueInitialisedResult) {
  auto flag = std::make_shared<bool>(true);
  auto guarded = MakeConditionalCallback(flag, [] { return std::string("ran"); });
  EXPECT_EQ(guarded(), "");
  *flag = false;
  EXPECT_EQ(guarded(), "ran");
}

TEST(SafeCallbackFactoryTest, DestructionCancelsWrappedCallbacks) {
  int calls = 0;
  std::function<void()> wrapped;
  {
    auto factory = std::make_shared<SafeCallbackFactory>();
    wrapped = factory->Wrap([&] { ++calls; });
    wrapped();
    EXPECT_FALSE(factory->IsInvalidated());
    factory->Invalidate();
    EXPECT_TRUE(factory->IsInvalidated());
  }
  wrapped();
  EXPECT_EQ(calls, 1);
}

TEST(ExpiringFlagTest, ReadsTrueForItsDurationAndThenClearsItself) {
  ManualClock clock;
  ExpiringFlag flag(&clock);
  EXPECT_FALSE(flag.Get());
  flag.Set(absl::Hours(1));
  EXPECT_TRUE(flag.Get());
  flag.Clear();
  EXPECT_FALSE(flag.Get());

  flag.Set(absl::Microseconds(1));
  clock.Advance(absl::Microseconds(1));
  EXPECT_TRUE(flag.Get());  // exactly the duration: still set
  clock.Advance(absl::Nanoseconds(1));
  EXPECT_FALSE(flag.Get());
  EXPECT_FALSE(flag.Get());
}

TEST(ExpiringFlagTest, SetAgainRestartsTheDuration) {
  ManualClock clock;
  ExpiringFlag flag(&clock);
  flag.Set(absl::Seconds(10));
  clock.Advance(absl::Seconds(8));
  flag.Set(absl::Seconds(5));
  clock.Advance(absl::Seconds(5));
  EXPECT_TRUE(flag.Get());
  clock.Advance(absl::Milliseconds(1));
  EXPECT_FALSE(flag.Get());
}

TEST(ExpiringFlagTest, RealClockByDefault) {
  ExpiringFlag flag;
  flag.Set(absl::Hours(1));
  EXPECT_TRUE(flag.Get());
  flag.Set(-absl::Nanoseconds(1));
  EXPECT_FALSE(flag.Get());
}

TEST(IndirectCallbackFactoryTest, HandleFromCreateCallsOnce) {
  IndirectCallbackFactory factory;
  std::vector<int> seen;
  auto handle = factory.Create<int>(kCallbacksHere, [&](int value) { seen.push_back(value); });
  EXPECT_EQ(factory.size(), 1u);
  handle(7);
  handle(8);
  EXPECT_EQ(seen, std::vector<int>{7});
  EXPECT_EQ(factory.size(), 0u);
}

TEST(IndirectCallbackFactoryTest, PermanentEntriesStayAndIdsAreSequential) {
  IndirectCallbackFactory factory;
  int calls = 0;
  int64_t first_id = -1;
  int64_t second_id = -1;
  auto permanent =
      factory.CreateInternal<>(kCallbacksHere, std::function<void()>([&] { ++calls; }), false, &first_id);
  factory.CreateInternal<>(kCallbacksHere, std::function<void()>([] {}), true, &second_id);
  EXPECT_EQ(first_id, 0);
  EXPECT_EQ(second_id, 1);
  permanent();
  permanent();
  EXPECT_EQ(calls, 2);
}

TEST(IndirectCallbackFactoryTest, HandlesAreNoOpsAfterTheFactoryIsGone) {
  int calls = 0;
  std::function<void(const std::string&)> handle;
  {
    IndirectCallbackFactory factory;
    handle = factory.Create<const std::string&>(kCallbacksHere, [&](const std::string&) { ++calls; });
  }
  handle("late");
  EXPECT_EQ(calls, 0);
}

TEST(ReplyCallbackTest, CallIsPostedNeverRunInline) {
  auto loop = CreateMessageLoop(nullptr);
  std::vector<std::string> events;
  std::function<void(std::string)> reply = MakeReplyCallback(
      kCallbacksHere, loop.get(), [&](std::string text) { events.push_back("reply " + text); });
  loop->PostTask(kCallbacksHere, [&] {
    reply("a");
    events.push_back("after call");
    loop->Quit();
  });
  loop->Run();
  EXPECT_EQ(events, (std::vector<std::string>{"after call", "reply a"}));
}

TEST(ReplyCallbackTest, MoveOnlyArgumentsAreCarried) {
  auto loop = CreateMessageLoop(nullptr);
  int received = 0;
  auto reply = MakeReplyCallback(kCallbacksHere, loop.get(), [&](std::unique_ptr<int> value) {
    received = *value;
    loop->Quit();
  });
  reply(std::make_unique<int>(42));
  loop->Run();
  EXPECT_EQ(received, 42);
}

// The standard containers declare a copy constructor even when their elements cannot be copied;
// the poster must still see them as move-only.
static_assert(internal::kIsCopyable<std::vector<int>>);
static_assert(internal::kIsCopyable<std::tuple<std::string, std::map<int, std::string>>>);
static_assert(!internal::kIsCopyable<std::vector<std::unique_ptr<int>>>);
static_assert(!internal::kIsCopyable<std::deque<std::unique_ptr<std::string>>>);
static_assert(!internal::kIsCopyable<std::map<int, std::unique_ptr<int>>>);
static_assert(!internal::kIsCopyable<std::optional<std::vector<std::unique_ptr<int>>>>);
static_assert(internal::kIsCopyable<std::optional<std::string>>);
static_assert(!internal::kIsCopyable<std::pair<int, std::vector<std::unique_ptr<int>>>>);
static_assert(
    !internal::kIsCopyable<std::tuple<int, std::vector<std::vector<std::unique_ptr<int>>>>>);

TEST(ReplyCallbackTest, ContainersOfMoveOnlyValuesAreCarried) {
  auto loop = CreateMessageLoop(nullptr);
  std::vector<int> numbers;
  std::vector<std::string> texts;
  const int* first_address = nullptr;
  auto reply = MakeReplyCallback(
      kCallbacksHere, loop.get(),
      [&](std::vector<std::unique_ptr<int>> values, std::deque<std::unique_ptr<std::string>> words,
          int tag) {
        for (const auto& value : values) numbers.push_back(*value);
        for (const auto& word : words) texts.push_back(*word);
        // Moved, not rebuilt: the element objects are the ones the caller made.
        EXPECT_EQ(values.front().get(), first_address);
        EXPECT_EQ(tag, 7);
        loop->Quit();
      });
  std::vector<std::unique_ptr<int>> values;
  values.push_back(std::make_unique<int>(1));
  values.push_back(std::make_unique<int>(2));
  first_address = values.front().get();
  std::deque<std::unique_ptr<std::string>> words;
  words.push_back(std::make_unique<std::string>("x"));
  words.push_back(std::make_unique<std::string>("y"));
  reply(std::move(values), std::move(words), 7);
  loop->Run();
  EXPECT_EQ(numbers, (std::vector<int>{1, 2}));
  EXPECT_EQ(texts, (std::vector<std::string>{"x", "y"}));
}

TEST(ReplyCallbackTest, NothingRunsAfterTheExecutorIsShutDown) {
  auto loop = CreateMessageLoop(nullptr);
  bool ran = false;
  std::function<void()> reply = MakeReplyCallback(kCallbacksHere, loop.get(), [&] { ran = true; });
  reply();
  loop->Shutdown();
  loop->PostDelayedTask(absl::ZeroDuration(), kCallbacksHere, [&] { loop->Quit(); });  // Unwrapped: runs.
  loop->Run();
  EXPECT_FALSE(ran);
}

TEST(PromiseAllTest, UntypedContinuationRunsInsideTheLastInput) {
  PromiseAll<> none;
  bool ran_at_once = false;
  none.Then([&] { ran_at_once = true; });
  EXPECT_TRUE(ran_at_once);

  PromiseAll<> three;
  std::vector<std::function<void()>> inputs = {three.GetNext(), three.GetNext(), three.GetNext()};
  int runs = 0;
  three.Then([&] { ++runs; });
  inputs[0]();
  inputs[1]();
  EXPECT_EQ(runs, 0);
  inputs[2]();
  EXPECT_EQ(runs, 1);
}

TEST(PromiseAllTest, TypedResultsArriveInInputOrderWhateverTheArrivalOrder) {
  PromiseAll<int, std::string> promise;
  auto first = promise.GetNext();
  auto second = promise.GetNext();
  auto third = promise.GetNext();
  std::vector<std::tuple<int, std::string>> results;
  promise.Then([&](std::vector<std::tuple<int, std::string>> all) { results = std::move(all); });
  third(3, "c");
  first(1, "a");
  EXPECT_TRUE(results.empty());
  second(2, "b");
  EXPECT_EQ(results, (std::vector<std::tuple<int, std::string>>{{1, "a"}, {2, "b"}, {3, "c"}}));
}

}  // namespace
}  // namespace ombrel
