// Posting a task and running it: on an ombrel::Thread, on a select() MessageLoop, and on a minimal
// mutex + condition-variable queue of std::function as the baseline. One iteration posts one task
// from the benchmark thread; the measured time includes running every posted task.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "benchmark/benchmark.h"
#include "client/base/message_loop.h"
#include "client/base/thread.h"

namespace {

const ombrel::Location kHere{"Post", "task_posting_benchmark.cc", 1};

// Spins until `counter` reaches `target`; the worker is running flat out meanwhile.
void AwaitCount(const std::atomic<int64_t>& counter, int64_t target) {
  while (counter.load(std::memory_order_acquire) < target) std::this_thread::yield();
}

// The baseline: one worker thread draining a locked deque.
class MinimalQueue {
 public:
  MinimalQueue() : worker_([this] { Loop(); }) {}
  ~MinimalQueue() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    condition_.notify_one();
    worker_.join();
  }

  void Post(std::function<void()> task) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    condition_.notify_one();
  }

 private:
  void Loop() {
    std::deque<std::function<void()>> batch;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        condition_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        if (stopping_ && tasks_.empty()) return;
        batch.swap(tasks_);
      }
      for (auto& task : batch) task();
      batch.clear();
    }
  }

  std::mutex mutex_;
  std::condition_variable condition_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::thread worker_;
};

// Posts one counting task per iteration through `post`. The last iteration also waits until every
// task has run: the timed region ends with the loop, so a wait after it would leave the running of
// a backlog out of the figure and measure only the cost of queuing.
template <typename Post>
void PostAndRun(benchmark::State& state, Post post) {
  std::atomic<int64_t> ran{0};
  int64_t posted = 0;
  for (auto _ : state) {
    post([&ran] { ran.fetch_add(1, std::memory_order_release); });
    if (++posted == state.max_iterations) AwaitCount(ran, posted);
  }
  state.SetItemsProcessed(posted);
}

void BM_MinimalQueuePostAndRun(benchmark::State& state) {
  MinimalQueue queue;
  PostAndRun(state, [&queue](std::function<void()> task) { queue.Post(std::move(task)); });
}
BENCHMARK(BM_MinimalQueuePostAndRun)->UseRealTime();

void BM_ThreadPostAndRun(benchmark::State& state) {
  ombrel::Thread thread("bench_thread", nullptr);
  PostAndRun(state, [&thread](std::function<void()> task) {
    thread.PostTask(kHere, std::move(task));
  });
}
BENCHMARK(BM_ThreadPostAndRun)->UseRealTime();

void BM_MessageLoopPostAndRun(benchmark::State& state) {
  std::unique_ptr<ombrel::MessageLoop> loop = ombrel::CreateMessageLoop(nullptr);
  std::thread runner([&loop] { loop->Run(); });
  PostAndRun(state, [&loop](std::function<void()> task) {
    loop->PostTask(kHere, std::move(task));
  });
  loop->Quit();
  runner.join();
}
BENCHMARK(BM_MessageLoopPostAndRun)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
