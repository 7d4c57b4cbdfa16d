// A round trip into an execution context and back (Resume, then Yield) against the raw Boost.Context
// jump pair it is built on.

#include <sys/mman.h>

#include <cstddef>

#include <boost/context/detail/fcontext.hpp>

#include "benchmark/benchmark.h"
#include "client/base/execution_context.h"

namespace {

namespace fctx = boost::context::detail;

const ombrel::Location kHere{"Switch", "context_switch_benchmark.cc", 1};

void BM_ExecutionContextResumeYield(benchmark::State& state) {
  ombrel::ExecutionContextPool pool;
  ombrel::ExecutionContext* context = nullptr;
  ombrel::YieldState* waiting = nullptr;
  bool stop = false;
  pool.Run(kHere, [&](ombrel::ExecutionContext* self) {
    context = self;
    while (!stop) {
      ombrel::YieldState yield_state;
      waiting = &yield_state;
      self->Yield(kHere, &yield_state, nullptr);
    }
  });
  for (auto _ : state) context->Resume(waiting);
  stop = true;
  context->Resume(waiting);
}
BENCHMARK(BM_ExecutionContextResumeYield);

constexpr size_t kRawStack = 256 * 1024;

void RawLoop(fctx::transfer_t transfer) {
  for (;;) transfer = fctx::jump_fcontext(transfer.fctx, nullptr);
}

void BM_RawFcontextJumpPair(benchmark::State& state) {
  void* stack = mmap(nullptr, kRawStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  fctx::fcontext_t target = fctx::make_fcontext(static_cast<char*>(stack) + kRawStack, kRawStack, &RawLoop);
  for (auto _ : state) target = fctx::jump_fcontext(target, nullptr).fctx;
  munmap(stack, kRawStack);  // The loop's frame is abandoned with its stack.
}
BENCHMARK(BM_RawFcontextJumpPair);

}  // namespace

BENCHMARK_MAIN();
