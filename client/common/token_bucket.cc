#include "client/common/token_bucket.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <tuple>
#include <utility>
#include <vector>

#include "client/base/callbacks.h"
#include "client/base/logging.h"

namespace ombrel {
namespace {

// Capacities and token counts are int32; the float results of the options are kept below this so
// that the truncation to an integer is defined.
constexpr float kMaxTokens = static_cast<float>(std::numeric_limits<int32_t>::max() / 2);

class CapacityPolicyImpl final : public CapacityPolicy {
 public:
  CapacityPolicyImpl(int min_capacity_reached_count, absl::Duration increase_interval,
                     absl::Duration decrease_interval, const Clock* clock)
      : clock_(clock),
        min_capacity_reached_count_(min_capacity_reached_count),
        increase_interval_(increase_interval),
        decrease_interval_(decrease_interval),
        last_increase_(clock_->SteadyNow()),
        last_decrease_(last_increase_) {}

  bool CanIncreaseCapacity(int capacity_reached_count) override {
    return capacity_reached_count >= min_capacity_reached_count_ &&
           Since(last_increase_) > increase_interval_;
  }

  bool CanDecreaseCapacity() override { return Since(last_decrease_) > decrease_interval_; }

  void OnCapacityChanged() override {
    last_increase_ = clock_->SteadyNow();
    last_decrease_ = last_increase_;
  }

 private:
  absl::Duration Since(SteadyTimePoint t) const {
    return SteadyDurationBetween(clock_->SteadyNow(), t);
  }

  const Clock* const clock_;
  const int min_capacity_reached_count_;
  const absl::Duration increase_interval_;
  const absl::Duration decrease_interval_;
  SteadyTimePoint last_increase_;
  SteadyTimePoint last_decrease_;
};

class TokenBucketImpl final : public TokenBucket {
 public:
  TokenBucketImpl(TaskExecutor* executor, int32_t max_bucket_size, int32_t tokens_per_request,
                  const options::TokenBucketOptions& options, const Clock* clock)
      : executor_(executor),
        clock_(clock),
        max_capacity_(max_bucket_size),
        capacity_(max_bucket_size),
        capacity_step_(tokens_per_request),
        last_refill_(clock_->SteadyNow()),
        capacity_policy_(options.min_capacity_reached_count(),
                         absl::Milliseconds(options.increase_frequency_threshold_ms()),
                         absl::Milliseconds(options.decrease_frequency_threshold_ms()), clock_),
        tokens_per_request_(tokens_per_request) {}

  void GetToken(std::function<void()> callback) override {
    PromiseAll<bool> tokens;
    for (int32_t i = 0; i < tokens_per_request_; ++i) GetTokenInternal(tokens.GetNext());
    // Runs once every token of this request was taken, possibly inside the loop above already.
    tokens.Then([this, callback = std::move(callback)](PromiseAll<bool>::Results took_last) {
      const bool emptied = std::any_of(took_last.begin(), took_last.end(),
                                       [](const std::tuple<bool>& t) { return std::get<0>(t); });
      if (emptied) ++capacity_reached_count_;
      callback();
    });
  }

  void IncreaseCapacity() override {
    if (!capacity_policy_.CanIncreaseCapacity(capacity_reached_count_)) return;
    if (capacity_ >= max_capacity_) return;
    capacity_ = std::min(capacity_ + capacity_step_, max_capacity_);
    OMBREL_LOG(INFO) << "BucketFiller increased capacity to " << capacity_;
    OnCapacityChanged();
  }

  void DecreaseCapacity() override {
    if (!capacity_policy_.CanDecreaseCapacity()) return;
    if (capacity_ < 2) return;
    capacity_ /= 2;
    OMBREL_LOG(INFO) << "BucketFiller decreased capacity to " << capacity_;
    OnCapacityChanged();
  }

 private:
  // Takes one token now, or retries at the start of the next window. `input` hears whether this
  // took the last token of a window.
  void GetTokenInternal(std::function<void(bool)> input) {
    const SteadyTimePoint now = clock_->SteadyNow();
    const absl::Duration left = refill_interval_ - SteadyDurationBetween(now, last_refill_);
    if (first_ || left <= absl::ZeroDuration()) {
      // Tokens of the old window are dropped, not carried over.
      first_ = false;
      last_refill_ = now;
      tokens_ = capacity_;
    }
    if (tokens_ > 0) {
      --tokens_;
      input(tokens_ == 0);
      return;
    }
    // A retry that outlives the bucket does nothing.
    executor_->PostTaskWithDelay(
        std::max(left, absl::ZeroDuration()), OMBREL_FROM_HERE,
        [this, alive = std::weak_ptr<bool>(alive_), input = std::move(input)]() mutable {
          if (alive.expired()) return;
          GetTokenInternal(std::move(input));
        });
  }

  void OnCapacityChanged() {
    capacity_policy_.OnCapacityChanged();
    capacity_reached_count_ = 0;
  }

  TaskExecutor* const executor_;
  const Clock* const clock_;
  const int32_t max_capacity_;
  int32_t capacity_;
  const absl::Duration refill_interval_ = absl::Seconds(1);
  const int32_t capacity_step_;
  bool first_ = true;
  SteadyTimePoint last_refill_;
  CapacityPolicyImpl capacity_policy_;
  int32_t tokens_ = 0;
  int32_t capacity_reached_count_ = 0;
  const int32_t tokens_per_request_;
  // Expires with the bucket; retries hold weak references to it.
  const std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class ScopedMarkTokenBucketImpl final : public ScopedMarkTokenBucket {
 public:
  explicit ScopedMarkTokenBucketImpl(TokenBucket* bucket) : bucket_(bucket) {}

  ~ScopedMarkTokenBucketImpl() override {
    if (failure_marks_ > 0) {
      bucket_->DecreaseCapacity();
    } else if (success_marks_ > 0) {
      bucket_->IncreaseCapacity();
    }
  }

  void GetToken(std::function<void()> callback) override { bucket_->GetToken(std::move(callback)); }
  void IncreaseCapacity() override { ++success_marks_; }
  void DecreaseCapacity() override { ++failure_marks_; }

 private:
  TokenBucket* const bucket_;
  int32_t success_marks_ = 0;
  int32_t failure_marks_ = 0;
};

}  // namespace

std::unique_ptr<TokenBucket> TokenBucket::Create(TaskExecutor* executor,
                                                 const options::TokenBucketOptions& options,
                                                 const Clock* clock) {
  // Float arithmetic on purpose: with the default 0.1f, 1 / min_qps is exactly 10 in float but
  // just below 10 in double, which would truncate to 9 tokens per request.
  float min_qps = options.min_qps();
  if (!(min_qps > 0.0f) || !std::isfinite(min_qps)) {
    // 1 / 0 has no integer value; fall back to the documented default rate.
    OMBREL_LOG(ERROR) << "TokenBucket min QPS " << min_qps << " is not positive, using "
                      << options::TokenBucketOptions::default_instance().min_qps();
    min_qps = options::TokenBucketOptions::default_instance().min_qps();
  }
  float tokens_per_request = 1.0f / min_qps;
  if (tokens_per_request < 1.0f) {
    OMBREL_LOG(ERROR) << "TokenBucket min QPS > 1 currently not supported, changing to 1";
    tokens_per_request = 1.0f;
  }
  tokens_per_request = std::min(tokens_per_request, kMaxTokens);
  float max_bucket_size = options.max_qps() * tokens_per_request;
  if (!(max_bucket_size >= 1.0f)) max_bucket_size = 1.0f;  // also a NaN max_qps
  const int32_t max_size = static_cast<int32_t>(std::min(max_bucket_size, kMaxTokens));
  OMBREL_LOG(INFO) << "TokenBucket initialized with max_bucket_size of " << max_size
                   << ", with each request requiring " << tokens_per_request << " tokens";
  return std::make_unique<TokenBucketImpl>(
      executor, max_size, static_cast<int32_t>(tokens_per_request), options, clock);
}

std::unique_ptr<ScopedMarkTokenBucket> ScopedMarkTokenBucket::Create(TokenBucket* bucket) {
  return std::make_unique<ScopedMarkTokenBucketImpl>(bucket);
}

std::unique_ptr<CapacityPolicy> CapacityPolicy::Create(int min_capacity_reached_count,
                                                       absl::Duration increase_interval,
                                                       absl::Duration decrease_interval,
                                                       const Clock* clock) {
  return std::make_unique<CapacityPolicyImpl>(min_capacity_reached_count, increase_interval,
                                              decrease_interval, clock);
}

}  // namespace ombrel
