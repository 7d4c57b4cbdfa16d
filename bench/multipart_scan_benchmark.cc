// Cutting a 10 MiB multipart batch answer into parts: the streaming scanners over 16 KiB Buffers
// (parts handed on as views of the received Buffers) against one memmem pass over the same bytes
// held contiguously. Both sum the part lengths so that neither is optimised away.
#include <string.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "client/plenko_api/plenko_util_no_combra/chunked_scanners.h"

namespace ombrel {
namespace {

constexpr size_t kBodySize = 10 << 20;
constexpr size_t kBufferSize = 16 << 10;
constexpr size_t kBuffersPerSequence = 4;
const char kDelimiter[] = "\r\n--batch_3f9c2a7d41e85b60a1c4d2e7f8091b3c";

// Parts of 64 KiB of random bytes, each behind a short header block, as the service answers a
// batch of downloads.
std::string MakeAnswer() {
  std::mt19937 random(7);
  std::string answer;
  while (answer.size() < kBodySize) {
    answer += kDelimiter;
    answer += "\r\nContent-Type: application/http\r\n\r\nHTTP/1.1 200 OK\r\n\r\n";
    for (int i = 0; i < (64 << 10); ++i) answer.push_back(static_cast<char>(random()));
  }
  answer += kDelimiter;
  answer += "--\r\n";
  return answer;
}

std::vector<std::shared_ptr<ChunkedBuffer>> Receive(const std::string& answer) {
  std::vector<std::shared_ptr<ChunkedBuffer>> sequences;
  for (size_t at = 0; at < answer.size();) {
    auto sequence = std::make_shared<ChunkedBuffer>();
    for (size_t k = 0; k < kBuffersPerSequence && at < answer.size(); ++k) {
      const size_t n = std::min(kBufferSize, answer.size() - at);
      Buffer buffer;
      buffer.Append(answer.data() + at, n);
      sequence->push_back(std::move(buffer));
      at += n;
    }
    sequences.push_back(std::move(sequence));
  }
  return sequences;
}

void BM_StreamingScanners(benchmark::State& state) {
  const std::vector<std::shared_ptr<ChunkedBuffer>> sequences = Receive(MakeAnswer());
  for (auto _ : state) {
    TextScanner delimiter(kDelimiter);
    MultiblockScanner multiblock;
    std::shared_ptr<ChunkedBuffer> sequence;
    std::unique_ptr<PartialChunkedBuffer> view;
    size_t total = 0;
    multiblock.SetScanningMode(
        &delimiter, nullptr,
        [&](std::shared_ptr<ChunkedBuffer> buffer) {
          sequence = std::move(buffer);
          view = std::make_unique<PartialChunkedBuffer>(sequence);
        },
        [&](MultiblockScanner::Position position, const char* bytes, size_t count) {
          view->Append(position, bytes, count);
        },
        [&] {
          view->ForEachChunk([&](const char*, size_t length) {
            total += length;
            return plenko::ds::SUCCESS;
          });
          view = std::make_unique<PartialChunkedBuffer>(sequence);
        });
    for (const auto& received : sequences) multiblock.ParseSequence(received);
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodySize));
}
BENCHMARK(BM_StreamingScanners)->Unit(benchmark::kMillisecond);

void BM_PlainMemmem(benchmark::State& state) {
  const std::string answer = MakeAnswer();
  const size_t delimiter_size = sizeof(kDelimiter) - 1;
  for (auto _ : state) {
    size_t total = 0;
    const char* from = answer.data();
    const char* const end = answer.data() + answer.size();
    while (const void* found = memmem(from, static_cast<size_t>(end - from), kDelimiter,
                                      delimiter_size)) {
      const char* at = static_cast<const char*>(found);
      total += static_cast<size_t>(at - from);
      from = at + delimiter_size;
    }
    total += static_cast<size_t>(end - from);
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodySize));
}
BENCHMARK(BM_PlainMemmem)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ombrel

BENCHMARK_MAIN();
