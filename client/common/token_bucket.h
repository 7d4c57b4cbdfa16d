// Pacing of requests to the service.
//
// A caller asks a TokenBucket for a token before each request and sends the request from the
// callback. Each request costs a fixed number of tokens (1 / min_qps); a refill at the start of
// each one-second window gives the bucket its current capacity, and a request that finds the bucket
// empty waits, as a delayed task on the bucket's executor, for the next window. The capacity adapts
// between one request's worth and max_qps requests' worth: callers report success
// (IncreaseCapacity) and trouble such as throttling (DecreaseCapacity), and a CapacityPolicy
// decides whether the change may happen yet. A ScopedMarkTokenBucket collects the marks of one
// batch of requests and changes the wrapped bucket's capacity at most once, when the batch is done.
//
// Threading: no locks. A bucket is used on the thread of the executor it was created with: calls,
// retries and callbacks all run there. A bucket must be destroyed on that thread; retries still
// queued then do nothing (their callbacks never run).

#ifndef CLIENT_COMMON_TOKEN_BUCKET_H_
#define CLIENT_COMMON_TOKEN_BUCKET_H_

#include <functional>
#include <memory>

#include "absl/time/time.h"
#include "client/base/clock.h"
#include "client/base/task_executor.h"
#include "client/proto/options.pb.h"

namespace ombrel {

class TokenBucket {
 public:
  virtual ~TokenBucket() = default;

  // Runs `callback` exactly once, when all tokens of one request were taken: before returning when
  // the current window has them, otherwise later from a task on the executor.
  virtual void GetToken(std::function<void()> callback) = 0;
  // Suggests a larger capacity; applied only when the capacity policy allows it.
  virtual void IncreaseCapacity() = 0;
  // Suggests a smaller capacity (half); applied only when the capacity policy allows it.
  virtual void DecreaseCapacity() = 0;

  // `executor` and `clock` (not owned) must outlive the bucket's use. The clock must be the one the
  // executor measures delays with.
  static std::unique_ptr<TokenBucket> Create(TaskExecutor* executor,
                                             const options::TokenBucketOptions& options,
                                             const Clock* clock = RealClock());
};

// Wraps a bucket for one batch of requests: tokens come from the wrapped bucket, while the marks
// are collected and applied once on destruction (any failure lowers the capacity, else any success
// raises it).
class ScopedMarkTokenBucket : public TokenBucket {
 public:
  // `bucket` is not owned and must outlive the wrapper.
  static std::unique_ptr<ScopedMarkTokenBucket> Create(TokenBucket* bucket);
};

// Decides whether a bucket's capacity may change yet: an increase needs enough requests that
// emptied the bucket and more than the increase interval since the last change, a decrease more
// than the decrease interval since the last change.
class CapacityPolicy {
 public:
  virtual ~CapacityPolicy() = default;

  virtual bool CanIncreaseCapacity(int capacity_reached_count) = 0;
  virtual bool CanDecreaseCapacity() = 0;
  // Records a change of either kind now.
  virtual void OnCapacityChanged() = 0;

  // `clock` (not owned) must outlive the policy.
  static std::unique_ptr<CapacityPolicy> Create(int min_capacity_reached_count,
                                                absl::Duration increase_interval,
                                                absl::Duration decrease_interval,
                                                const Clock* clock = RealClock());
};

}  // namespace ombrel

#endif  // CLIENT_COMMON_TOKEN_BUCKET_H_
