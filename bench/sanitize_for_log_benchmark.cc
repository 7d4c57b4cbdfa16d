// The printable form of request and response bodies for the request log, against a plain copy of
// the same bytes: a JSON body (all printable, the common case) and a multipart upload body whose
// content part is binary.

#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "client/plenko_api/plenko_util_no_combra/service_errors.h"

namespace ombrel {
namespace {

constexpr size_t kBodyBytes = 1 << 20;

std::string JsonBody() {
  std::string body = "{\"items\":[";
  while (body.size() < kBodyBytes) body += "{\"id\":\"file1\",\"title\":\"Report\tdraft\"},\n";
  return body;
}

std::string MultipartBody() {
  std::string body =
      "--batch\r\nContent-Type: application/json\r\n\r\n{\"title\":\"photo.jpg\"}\r\n"
      "--batch\r\nContent-Type: image/jpeg\r\n\r\n";
  std::mt19937 random(7);
  while (body.size() < kBodyBytes) body.push_back(static_cast<char>(random() & 0xff));
  return body + "\r\n--batch--\r\n";
}

void BM_SanitizeForLog(benchmark::State& state, std::string (*make_body)()) {
  const std::string body = make_body();
  for (auto _ : state) benchmark::DoNotOptimize(no_combra::SanitizeForLog(body));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}
BENCHMARK_CAPTURE(BM_SanitizeForLog, json, &JsonBody);
BENCHMARK_CAPTURE(BM_SanitizeForLog, multipart, &MultipartBody);

void BM_CopyString(benchmark::State& state) {
  const std::string body = JsonBody();
  for (auto _ : state) {
    std::string copy = body;
    benchmark::DoNotOptimize(copy);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_CopyString);

}  // namespace
}  // namespace ombrel

BENCHMARK_MAIN();
