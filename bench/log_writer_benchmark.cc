// Lines per second through the instrumentation provider's log-writer thread: each line is
// formatted on the logging thread, queued, stamped, and written and flushed to the console and the
// log file by the writer thread. Every iteration logs a batch and then shuts the provider down,
// which waits until the whole batch is on disk, so the rate includes the writer's work.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "benchmark/benchmark.h"
#include "client/base/logging.h"
#include "fs/common/instrumentation.h"

namespace {

constexpr int kLinesPerBatch = 10000;

void BM_LogWriterThroughput(benchmark::State& state) {
  char pattern[] = "/tmp/log_writer_benchmark.XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const std::string dir = pattern;
  // The console copy of every line would flood the terminal: send it to /dev/null meanwhile.
  const int saved_stderr = dup(STDERR_FILENO);
  const int null_fd = open("/dev/null", O_WRONLY);
  dup2(null_fd, STDERR_FILENO);

  const std::string payload(static_cast<size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    auto provider = ombrel::fs::CreateInstrumentationProvider(OMBREL_FROM_HERE, "bench", 0);
    if (provider->LogToFile(dir) != plenko::ds::SUCCESS) {
      state.SkipWithError("cannot log to file");
      break;
    }
    for (int i = 0; i < kLinesPerBatch; ++i) OMBREL_LOG(INFO) << "line " << i << ' ' << payload;
    provider.reset();  // drains the queue
  }
  state.SetItemsProcessed(state.iterations() * kLinesPerBatch);

  dup2(saved_stderr, STDERR_FILENO);
  close(saved_stderr);
  close(null_fd);
  std::system(("rm -rf '" + dir + "'").c_str());
}
BENCHMARK(BM_LogWriterThroughput)->Arg(16)->Arg(200)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
