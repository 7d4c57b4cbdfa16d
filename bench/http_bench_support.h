// What the benchmarks of HTTP paths against a bare libcurl easy handle share: a throttler that
// never holds a transfer back, the easy handle's write function that appends to a string, and a
// way to run work on a thread's executor and wait for it.

#ifndef BENCH_HTTP_BENCH_SUPPORT_H_
#define BENCH_HTTP_BENCH_SUPPORT_H_

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "absl/time/time.h"
#include "client/base/blocking_queue.h"
#include "client/base/location.h"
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

// CURLOPT_WRITEFUNCTION appending to the std::string given as CURLOPT_WRITEDATA.
inline size_t AppendToString(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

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
