// The account's bandwidth throttle as the HTTP client sees it: a download limiter, an upload
// limiter and a switch that both obey. The client charges every block of data it receives or
// sends against the matching limiter while the switch is on; the limiter blocks the transfer's
// thread until the bytes fit into the configured rate.
//
// Threading: any number of transfer threads call `Consume` on one limiter at once; `enabled` may be
// read from any thread while the application changes it.

#ifndef FS_CORE_BANDWIDTH_THROTTLER_H_
#define FS_CORE_BANDWIDTH_THROTTLER_H_

#include <atomic>
#include <cstdint>
#include <memory>

class ByteRateLimiter {
 public:
  virtual ~ByteRateLimiter() = default;
  // Charges `bytes` against the budget, waiting while it does not cover them; returns early,
  // charging nothing, once `cancelled` is set.
  virtual void Consume(int64_t bytes, const std::shared_ptr<std::atomic<bool>>& cancelled) = 0;
};

class BandwidthThrottler {
 public:
  virtual ~BandwidthThrottler() = default;
  virtual ByteRateLimiter& download() = 0;
  virtual ByteRateLimiter& upload() = 0;
  // While false, transfers are not charged at all.
  virtual bool enabled() const = 0;
};

#endif  // FS_CORE_BANDWIDTH_THROTTLER_H_
