#include "base/callback.h"

#include "gtest/gtest.h"

namespace {

struct Counter {
  int total = 0;
  void Add(int amount) { total += amount; }
  void AddArg(int bound, int arg) { total += bound * arg; }
};

void Increment(int* value, int amount) { *value += amount; }
int scaled_total = 0;
void AddScaled(int factor, int arg) { scaled_total += factor * arg; }

// Records its own deletion.
struct Tracked {
  explicit Tracked(bool* deleted) : deleted(deleted) {}
  ~Tracked() { *deleted = true; }
  bool* deleted;
};

TEST(ClosureTest, OneShotRunsOnceAndDeletesItself) {
  int value = 0;
  Closure* closure = NewCallback(&Increment, &value, 2);
  EXPECT_FALSE(closure->IsRepeatable());
  closure->Run();
  EXPECT_EQ(value, 2);
  Counter counter;
  NewCallback(&counter, &Counter::Add, 5)->Run();
  EXPECT_EQ(counter.total, 5);
}

TEST(ClosureTest, PermanentRunsRepeatedly) {
  int value = 0;
  Closure* closure = NewPermanentCallback(&Increment, &value, 1);
  EXPECT_TRUE(closure->IsRepeatable());
  closure->CheckIsRepeatable();
  closure->Run();
  closure->Run();
  EXPECT_EQ(value, 2);
  delete closure;
}

TEST(ClosureTest, BoundValuesAreDestroyedWithTheCallback) {
  bool deleted = false;
  auto keep = std::make_shared<Tracked>(&deleted);
  Closure* closure = NewCallback(+[](std::shared_ptr<Tracked>) {}, keep);
  keep.reset();
  EXPECT_FALSE(deleted);
  closure->Run();
  EXPECT_TRUE(deleted);
}

TEST(Callback1Test, AdaptorsPassBoundAndCallTimeArguments) {
  scaled_total = 0;
  Callback1<int>* function = new base::callback_internal::FunctionResultCallback_1_1<
      false, void, int, int>(&AddScaled, 3);
  function->Run(2);
  function->Run(1);
  EXPECT_EQ(scaled_total, 9);
  delete function;

  Counter counter;
  Callback1<int>* member =
      new base::callback_internal::MemberResultCallback_P_1<true, void, Counter, int, int>(
          &counter, &Counter::AddArg, 10);
  member->Run(4);
  EXPECT_EQ(counter.total, 40);
}

TEST(ClosureDeathTest, OneShotIsNotRepeatable) {
  int value = 0;
  Closure* closure = NewCallback(&Increment, &value, 1);
  EXPECT_DEATH(closure->CheckIsRepeatable(),
               "A Closure made with NewCallback\\(\\) is not a repeatable callback!");
  delete closure;
}

}  // namespace
