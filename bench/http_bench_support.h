// Pieces shared by the benchmarks that drive the curl client over loopback: a throttler that never
// limits, and a way to run work on a client's delegate thread and wait for it.
#ifndef BENCH_HTTP_BENCH_SUPPORT_H_
#define BENCH_HTTP_BENCH_SUPPORT_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "absl/time/time.h"
#include "client/base/blocking_queue.h"
#include "client/base/task_executor.h"
#include "fs/core/bandwidth_throttler.h"

namespace ombrel {

class UnlimitedThrottler : public BandwidthThrottler, public ByteRateLimiter {
 public:
  ByteRateLimiter& download() override { return *this; }
  ByteRateLimiter& upload() override { return *this; }
  bool enabled() const override { return false; }
  void Consume(int64_t, const std::shared_ptr<std::atomic<bool>>&) override {}
};

// Runs `work` on `executor`'s thread and returns once it has run.
inline void RunAndWait(TaskExecutor* executor, const std::function<void()>& work) {
  BlockingQueue<bool> done;
  executor->PostTask(OMBREL_FROM_HERE, [&] {
    work();
    done.Push(true);
  });
  done.PopInternal(absl::InfiniteDuration());
}

}  // namespace ombrel

#endif  // BENCH_HTTP_BENCH_SUPPORT_H_
