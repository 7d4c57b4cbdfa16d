#include "client/common/token_bucket.h"

#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/base/log_capture_for_test.h"
#include "client/base/manual_task_executor_for_test.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

options::TokenBucketOptions Options(float min_qps, float max_qps) {
  options::TokenBucketOptions options;
  options.set_min_qps(min_qps);
  options.set_max_qps(max_qps);
  return options;
}

class TokenBucketTest : public ::testing::Test {
 protected:
  std::unique_ptr<TokenBucket> Make(const options::TokenBucketOptions& options) {
    return TokenBucket::Create(&executor_, options, executor_.clock());
  }

  // A bucket of one token per request and at most 4 per window, already halved to 2 (which reset
  // its capacity reached count), that may grow after one emptied window and `increase_interval`.
  std::unique_ptr<TokenBucket> MakeHalvedBucket(absl::Duration increase_interval) {
    options::TokenBucketOptions options = Options(1, 4);
    options.set_min_capacity_reached_count(1);
    options.set_increase_frequency_threshold_ms(
        static_cast<int32_t>(absl::ToInt64Milliseconds(increase_interval)));
    options.set_decrease_frequency_threshold_ms(0);
    auto bucket = Make(options);
    executor_.AdvanceTime(absl::Milliseconds(1));
    bucket->DecreaseCapacity();
    EXPECT_EQ(Decreases(), std::vector<std::string>{"2"});
    return bucket;
  }

  // Asks for one token; the returned counter counts the callback's runs.
  std::shared_ptr<int> Request(TokenBucket* bucket) {
    auto runs = std::make_shared<int>(0);
    bucket->GetToken([runs] { ++*runs; });
    return runs;
  }

  // Starts a fresh window and counts the one-token requests that complete at once, up to
  // `limit`; pending retries are dropped afterwards. Needs a bucket of one token per request.
  int ImmediateRequests(TokenBucket* bucket, int limit) {
    executor_.AdvanceTime(absl::Seconds(1));
    int completed = 0;
    for (int i = 0; i < limit; ++i) completed += *Request(bucket);
    executor_.ClearPendingTasks();
    return completed;
  }

  // The rest of each logged line that contains `prefix`, in order.
  std::vector<std::string> Logged(const std::string& prefix) {
    std::vector<std::string> values;
    for (const std::string& line : log_->Lines()) {
      const size_t at = line.find(prefix);
      if (at == std::string::npos) continue;
      std::string rest = line.substr(at + prefix.size());
      while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.back())))
        rest.pop_back();
      values.push_back(rest);
    }
    return values;
  }
  std::vector<std::string> Decreases() { return Logged("BucketFiller decreased capacity to "); }
  std::vector<std::string> Increases() { return Logged("BucketFiller increased capacity to "); }

  std::shared_ptr<LogCapture> log_ = LogCapture::Install();
  ManualTaskExecutor executor_;
};

TEST_F(TokenBucketTest, DefaultOptionsAllowThirtyRequestsPerWindow) {
  auto bucket = Make(options::TokenBucketOptions());
  EXPECT_EQ(log_->Count("TokenBucket initialized with max_bucket_size of 300, with each request "
                        "requiring 10 tokens"),
            1);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(*Request(bucket.get()), 1) << i;

  executor_.AdvanceTime(absl::Milliseconds(400));
  auto late = Request(bucket.get());
  EXPECT_EQ(*late, 0);
  // Each missing token waits exactly for the rest of the window.
  ASSERT_EQ(executor_.pending_count(), 10u);
  for (const ManualTaskExecutor::PendingTask& task : executor_.pending()) {
    EXPECT_EQ(task.delay, absl::Milliseconds(600));
    EXPECT_STREQ(task.location.function_name, "GetTokenInternal");
  }

  executor_.AdvanceTime(absl::Milliseconds(599));
  EXPECT_EQ(*late, 0);
  executor_.AdvanceTime(absl::Milliseconds(1));
  EXPECT_EQ(*late, 1);
  EXPECT_EQ(executor_.pending_count(), 0u);
}

TEST_F(TokenBucketTest, OptionsGiveTokensPerRequestAndBucketSize) {
  struct Case {
    float min_qps;
    float max_qps;
    const char* log;
  };
  const Case cases[] = {
      {2, 30, "max_bucket_size of 30, with each request requiring 1 tokens"},
      {0.09f, 0.11f, "max_bucket_size of 1, with each request requiring 11.1111 tokens"},
      {1, 0, "max_bucket_size of 1, with each request requiring 1 tokens"},
      // No rate at all has no cost per request; the default rate stands in.
      {0, 30, "max_bucket_size of 300, with each request requiring 10 tokens"},
      {-1, 30, "max_bucket_size of 300, with each request requiring 10 tokens"},
  };
  for (const Case& c : cases) {
    auto log = LogCapture::Install();
    TokenBucket::Create(&executor_, Options(c.min_qps, c.max_qps), executor_.clock());
    EXPECT_EQ(log->Count(c.log), 1) << c.min_qps << " " << c.max_qps;
    EXPECT_EQ(log->Count("TokenBucket min QPS > 1 currently not supported, changing to 1"),
              c.min_qps > 1 ? 1 : 0);
  }
}

TEST_F(TokenBucketTest, MinQpsAboveOneTakesOneTokenPerRequest) {
  auto bucket = Make(Options(2, 30));
  EXPECT_EQ(ImmediateRequests(bucket.get(), 31), 30);
}

TEST_F(TokenBucketTest, SlowBucketCompletesOneRequestPerElevenWindows) {
  auto bucket = Make(Options(0.09f, 0.11f));
  auto first = Request(bucket.get());
  for (int second = 1; second <= 10; ++second) {
    EXPECT_EQ(*first, 0) << second;
    executor_.AdvanceTime(absl::Seconds(1));
  }
  EXPECT_EQ(*first, 1);
  EXPECT_EQ(executor_.pending_count(), 0u);
}

TEST_F(TokenBucketTest, RequestSpanningWindowsCompletesOnceAfterRefill) {
  // 10 tokens per request, 14 per window.
  auto bucket = Make(Options(0.1f, 1.4f));
  EXPECT_EQ(*Request(bucket.get()), 1);
  auto spanning = Request(bucket.get());  // takes the 4 left, waits for 6
  EXPECT_EQ(*spanning, 0);
  EXPECT_EQ(executor_.pending_count(), 6u);
  executor_.AdvanceTime(absl::Seconds(1));
  EXPECT_EQ(*spanning, 1);
  // The refill gave 14, the retries took 6: 8 are left, too few for another request.
  EXPECT_EQ(*Request(bucket.get()), 0);
  executor_.AdvanceTime(absl::Seconds(5));
  EXPECT_EQ(*spanning, 1);
}

TEST_F(TokenBucketTest, DecreasesHalveDownToOneAndRespectTheInterval) {
  auto bucket = Make(options::TokenBucketOptions());
  bucket->DecreaseCapacity();  // within the decrease interval of creation
  EXPECT_TRUE(Decreases().empty());
  for (int i = 0; i < 9; ++i) {
    executor_.AdvanceTime(absl::Milliseconds(5001));
    bucket->DecreaseCapacity();
    bucket->DecreaseCapacity();  // within the interval again
  }
  EXPECT_EQ(Decreases(), (std::vector<std::string>{"150", "75", "37", "18", "9", "4", "2", "1"}));
}

TEST_F(TokenBucketTest, IncreaseNeedsEmptiedWindowsAndTheIntervalAndKeepsTheCount) {
  auto bucket = MakeHalvedBucket(absl::Milliseconds(1000));

  // No request has emptied the bucket since the change.
  executor_.AdvanceTime(absl::Milliseconds(1001));
  bucket->IncreaseCapacity();
  EXPECT_TRUE(Increases().empty());

  // The second request takes the window's last token.
  EXPECT_EQ(ImmediateRequests(bucket.get(), 2), 2);
  bucket->IncreaseCapacity();
  EXPECT_EQ(Increases(), std::vector<std::string>{"3"});
  EXPECT_EQ(ImmediateRequests(bucket.get(), 4), 3);

  // The count went back to 0 with the change; the emptied window above raised it to 1, but the
  // interval since the change has not passed yet, and the count survives that refusal.
  bucket->IncreaseCapacity();
  EXPECT_EQ(Increases().size(), 1u);
  executor_.AdvanceTime(absl::Milliseconds(1001));
  bucket->IncreaseCapacity();
  EXPECT_EQ(Increases(), (std::vector<std::string>{"3", "4"}));

  // At the largest capacity nothing changes.
  EXPECT_EQ(ImmediateRequests(bucket.get(), 4), 4);
  executor_.AdvanceTime(absl::Milliseconds(1001));
  bucket->IncreaseCapacity();
  EXPECT_EQ(Increases().size(), 2u);
}

TEST_F(TokenBucketTest, RequestsThatLeaveTokensDoNotCountAsEmptying) {
  auto bucket = MakeHalvedBucket(absl::ZeroDuration());
  EXPECT_EQ(ImmediateRequests(bucket.get(), 1), 1);
  bucket->IncreaseCapacity();
  EXPECT_TRUE(Increases().empty());
}

TEST_F(TokenBucketTest, RetriesOfADestroyedBucketDoNothing) {
  auto bucket = Make(Options(1, 1));
  EXPECT_EQ(*Request(bucket.get()), 1);
  auto waiting = Request(bucket.get());
  ASSERT_EQ(executor_.pending_count(), 1u);
  bucket.reset();
  EXPECT_EQ(executor_.AdvanceTime(absl::Seconds(2)), 1);
  EXPECT_EQ(*waiting, 0);
}

// Counts the capacity suggestions that reach it.
class CountingTokenBucket : public TokenBucket {
 public:
  void GetToken(std::function<void()> callback) override {
    ++tokens;
    callback();
  }
  void IncreaseCapacity() override { ++increases; }
  void DecreaseCapacity() override { ++decreases; }

  int tokens = 0;
  int increases = 0;
  int decreases = 0;
};

TEST(ScopedMarkTokenBucketTest, AppliesTheBatchOnceWhenDestroyed) {
  struct Case {
    int successes;
    int failures;
    int increases;
    int decreases;
  };
  const Case cases[] = {
      {2, 1, 0, 1},
      {0, 0, 0, 0},
      {3, 0, 1, 0},
      {0, 2, 0, 1},
  };
  for (const Case& c : cases) {
    CountingTokenBucket wrapped;
    {
      auto scoped = ScopedMarkTokenBucket::Create(&wrapped);
      bool ran = false;
      scoped->GetToken([&ran] { ran = true; });
      EXPECT_TRUE(ran);
      for (int i = 0; i < c.successes; ++i) scoped->IncreaseCapacity();
      for (int i = 0; i < c.failures; ++i) scoped->DecreaseCapacity();
      EXPECT_EQ(wrapped.increases + wrapped.decreases, 0);
    }
    EXPECT_EQ(wrapped.tokens, 1);
    EXPECT_EQ(wrapped.increases, c.increases) << c.successes << "/" << c.failures;
    EXPECT_EQ(wrapped.decreases, c.decreases) << c.successes << "/" << c.failures;
  }
}

TEST(CapacityPolicyTest, StrictIntervalsSharedByBothKinds) {
  ManualClock clock;
  auto policy = CapacityPolicy::Create(2, absl::Seconds(10), absl::Seconds(1), &clock);
  EXPECT_FALSE(policy->CanDecreaseCapacity());
  clock.Advance(absl::Seconds(1));
  EXPECT_FALSE(policy->CanDecreaseCapacity());  // not longer than the interval
  clock.Advance(absl::Milliseconds(1));
  EXPECT_TRUE(policy->CanDecreaseCapacity());
  clock.Advance(absl::Milliseconds(8999));  // exactly the increase interval
  EXPECT_FALSE(policy->CanIncreaseCapacity(2));
  clock.Advance(absl::Milliseconds(1));
  EXPECT_TRUE(policy->CanIncreaseCapacity(2));
  EXPECT_FALSE(policy->CanIncreaseCapacity(1));
  policy->OnCapacityChanged();
  EXPECT_FALSE(policy->CanIncreaseCapacity(5));
  EXPECT_FALSE(policy->CanDecreaseCapacity());
}

}  // namespace
}  // namespace ombrel
