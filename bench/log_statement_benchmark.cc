// The cost of log statements: one filtered out by its file's threshold (after its first execution
// a load and a compare, nothing allocated and no argument evaluated), and one that is emitted
// into a provider that drops the line, for comparison.

#include <memory>
#include <string>

#include "benchmark/benchmark.h"
#include "client/base/instrumentation_provider.h"
#include "client/base/logging.h"

namespace ombrel {
namespace {

class DiscardingProvider : public InstrumentationProvider {
 public:
  void AddTraceEvent(const TraceEvent&) override {}
  void BeginFieldEvent(FieldEvent, uint64_t) override {}
  void EndFieldEvent(FieldEvent, bool, uint64_t) override {}
  void WriteLogLine(LogLevel, std::unique_ptr<char[]> line) override {
    benchmark::DoNotOptimize(line.get());
  }
  void WriteStructuredLogLine(LogLevel, const Location&, const char*, size_t) override {}
};

std::string ExpensiveText() { return std::string(64, 'x'); }

void BM_FilteredLogStatement(benchmark::State& state) {
  SetGlobalLogLevel(static_cast<int>(LogLevel::INFO));
  for (auto _ : state) {
    OMBREL_LOG(FINE) << "never built " << ExpensiveText();
  }
}
BENCHMARK(BM_FilteredLogStatement);

void BM_EmittedLogStatement(benchmark::State& state) {
  auto provider = std::make_shared<DiscardingProvider>();
  Logger::SetInstrumentationProvider(provider);
  SetGlobalLogLevel(static_cast<int>(LogLevel::INFO));
  int64_t n = 0;
  for (auto _ : state) {
    OMBREL_LOG(INFO) << "fetched item " << ++n << " with access_token=abcdef&alt=json";
  }
}
BENCHMARK(BM_EmittedLogStatement);

}  // namespace
}  // namespace ombrel

BENCHMARK_MAIN();
