// Handing out a valid access token, which every service request asks for first:
// `Credential::RequestAccessToken` with a token that has not expired, against the baseline of
// calling the same callback directly with the token. Both build the callback per iteration. A third
// program adds to the direct call the one read of the present time that the expiry check needs,
// to show what of the difference is that clock read.

#include <functional>
#include <string>

#include "absl/time/time.h"
#include "benchmark/benchmark.h"
#include "dataservice/proto/status.pb.h"
#include "fs/core/credential.h"

namespace {

using TokenCallback = std::function<void(plenko::ds::Status, const std::string&)>;

void BM_DirectCall(benchmark::State& state) {
  const std::string token = "ya29.a0AfH6SMB-access-token-of-realistic-length";
  size_t seen = 0;
  for (auto _ : state) {
    TokenCallback callback = [&seen](plenko::ds::Status, const std::string& t) { seen += t.size(); };
    benchmark::DoNotOptimize(callback);
    callback(plenko::ds::SUCCESS, token);
  }
  benchmark::DoNotOptimize(seen);
}
BENCHMARK(BM_DirectCall);

void BM_DirectCallWithClockRead(benchmark::State& state) {
  const std::string token = "ya29.a0AfH6SMB-access-token-of-realistic-length";
  const absl::Time expiry = absl::Now() + absl::Hours(1);
  size_t seen = 0;
  for (auto _ : state) {
    TokenCallback callback = [&seen](plenko::ds::Status, const std::string& t) { seen += t.size(); };
    benchmark::DoNotOptimize(callback);
    if (absl::Now() < expiry) callback(plenko::ds::SUCCESS, token);
  }
  benchmark::DoNotOptimize(seen);
}
BENCHMARK(BM_DirectCallWithClockRead);

void BM_RequestAccessTokenValid(benchmark::State& state) {
  ombrel::Credential credential;
  credential.set_access_token("ya29.a0AfH6SMB-access-token-of-realistic-length");
  credential.set_expires_at(absl::Now() + absl::Hours(1));
  size_t seen = 0;
  for (auto _ : state) {
    credential.RequestAccessToken([&seen](plenko::ds::Status, const std::string& t) { seen += t.size(); });
  }
  benchmark::DoNotOptimize(seen);
}
BENCHMARK(BM_RequestAccessTokenValid);

}  // namespace

BENCHMARK_MAIN();
