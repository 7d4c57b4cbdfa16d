// A 100-part mixed batch built, sent to a scripted transport and its 100-part answer split among
// the parts, against concatenating the same request and answer text into two strings. The
// difference is what the batch adds over moving the bytes: per-part readers, request objects and
// the parsing of every part's answer.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "client/base/callbacks.h"
#include "client/plenko_api/async_http_request_batch.h"
#include "client/plenko_api/batch_test_support_for_test.h"

namespace ombrel {
namespace {

constexpr int kParts = 100;

std::string PartUrl(int i) { return "https://api.example/plenko/v2/files/item" + std::to_string(i); }

std::string AnswerText() {
  std::string text;
  for (int i = 0; i < kParts; ++i) {
    text += "--r\r\nContent-Type: application/http\r\n\r\nHTTP/1.1 200 OK\r\nContent-Type: "
            "application/json\r\n\r\n{\"id\":\"item" +
            std::to_string(i) + "\"}\r\n";
  }
  return text + "--r--\r\n";
}

void BM_BatchBuildAndSplit(benchmark::State& state) {
  const std::string answer = AnswerText();
  FakeClientService service("https://api.example/");
  Platform platform;
  SafeCallbackFactory callbacks;
  int answered = 0;
  for (auto _ : state) {
    service.fake()->AddAnswer(zarnokapis_client::FakeAnswer{
        200, {{"Content-Type", "multipart/mixed; boundary=r"}}, answer, {}});
    zarnokapis_client::AsyncHttpRequestBatch batch(
        zarnokapis_client::AsyncHttpRequestBatch::kMixedBatch, &service, &platform, nullptr,
        &callbacks);
    for (int i = 0; i < kParts; ++i) {
      std::unique_ptr<zarnokapis_client::HttpRequest> request(
          service.fake()->NewHttpRequest("GET"));
      request->set_url(PartUrl(i));
      request->AddHeader("Accept", "application/json");
      batch.AddHttpRequest(std::move(request),
                           [&answered](zarnokapis_client::HttpRequest*) { ++answered; });
    }
    batch.SetBatchUrl("https://api.example/batch/plenko/v2/");
    batch.ExecuteAsync([](zarnokapis_client::HttpRequest*) {});
  }
  benchmark::DoNotOptimize(answered);
}
BENCHMARK(BM_BatchBuildAndSplit);

void BM_ConcatenateSameText(benchmark::State& state) {
  const std::string answer = AnswerText();
  for (auto _ : state) {
    std::string body;
    for (int i = 0; i < kParts; ++i) {
      body += "--===============u93dnx15ro1p==\r\nContent-Type: application/http\r\n"
              "Content-Transfer-Encoding: binary\r\n\r\nGET ";
      body += PartUrl(i);
      body += " HTTP/1.1\r\nAccept: application/json\r\n\r\n";
    }
    body += "--===============u93dnx15ro1p==--\r\n";
    std::string received = answer;
    benchmark::DoNotOptimize(body);
    benchmark::DoNotOptimize(received);
  }
}
BENCHMARK(BM_ConcatenateSameText);

}  // namespace
}  // namespace ombrel

BENCHMARK_MAIN();
