// 100 mutations through one BatchMutate against the same 100 mutations as single Update calls,
// all over the REST store and the whole HTTP stack to the fake service on loopback HTTPS. The
// single calls go out a few at a time (the loopback server serves only a handful of connections
// at once; more would measure its queue) and one after another. Compare the batch's time with
// each of the others: that ratio is what batching buys.

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "client/plenko_api/plenko_v2_cloud_store/fake_service_store_for_test.h"
#include "client/proto/mutation.pb.h"
#include "dataservice/proto/mutate.pb.h"

namespace ombrel {
namespace {

constexpr int kMutations = 100;
// Single calls in flight at once, below the loopback server's thread count.
constexpr int kConcurrentSingles = 4;

options::InitializeOptions UnthrottledOptions() {
  options::InitializeOptions options;
  // The write bucket would otherwise pace the single calls at its default rate.
  options.mutable_write_token_bucket_options()->set_min_qps(1);
  options.mutable_write_token_bucket_options()->set_max_qps(1e6);
  return options;
}

// The store, and the ids of the files the mutations rename, made once for every benchmark.
struct Setup {
  FakeServiceStore harness{UnthrottledOptions()};
  std::vector<std::string> ids;

  Setup() {
    for (int i = 0; i < kMutations; ++i) {
      ids.push_back(harness.fake().SeedFile("file" + std::to_string(i), "x"));
    }
  }
};

Setup& Shared() {
  static Setup* setup = new Setup;
  return *setup;
}

MutateItemRequest Rename(const std::string& id, int64_t round) {
  MutateItemRequest request;
  request.set_type(MutateItemRequest::UPDATE_ITEM);
  request.set_id(id);
  request.set_title("renamed " + std::to_string(round));
  return request;
}

void CheckAnswered(benchmark::State& state, bool answered, int successes) {
  if (!answered || successes != kMutations) state.SkipWithError("mutations were not all answered");
}

void BM_OneBatchOf100(benchmark::State& state) {
  Setup& setup = Shared();
  int64_t round = 0;
  for (auto _ : state) {
    std::vector<CloudDataSource::BatchContext> contexts(kMutations);
    for (int i = 0; i < kMutations; ++i) {
      contexts[i].metadata_request = std::make_unique<MutateItemRequest>(Rename(setup.ids[i], round));
    }
    bool answered = false;
    int successes = 0;
    setup.harness.store().BatchMutate(
        std::move(contexts), nullptr,
        [&](std::vector<plenko::ds::MutateItemResponse> responses) {
          for (const auto& response : responses) successes += response.status() == plenko::ds::SUCCESS;
          answered = true;
        });
    const bool done = setup.harness.RunUntil([&] { return answered; });
    CheckAnswered(state, done, successes);
    ++round;
  }
  state.SetItemsProcessed(state.iterations() * kMutations);
}
BENCHMARK(BM_OneBatchOf100)->UseRealTime()->Unit(benchmark::kMillisecond);

// `in_flight` single updates at a time until all 100 are answered.
void RunSingles(benchmark::State& state, int in_flight) {
  Setup& setup = Shared();
  int64_t round = 0;
  for (auto _ : state) {
    int sent = 0;
    int answered = 0;
    int successes = 0;
    std::function<void()> send_next = [&] {
      const int index = sent++;
      setup.harness.store().Update(Rename(setup.ids[index], round),
                                   [&](const plenko::ds::MutateItemResponse& response) {
                                     successes += response.status() == plenko::ds::SUCCESS;
                                     ++answered;
                                     if (sent < kMutations) send_next();
                                   });
    };
    for (int i = 0; i < in_flight; ++i) send_next();
    const bool done = setup.harness.RunUntil([&] { return answered == kMutations; });
    CheckAnswered(state, done, successes);
    ++round;
  }
  state.SetItemsProcessed(state.iterations() * kMutations);
}

void BM_100SingleUpdatesFourAtATime(benchmark::State& state) {
  RunSingles(state, kConcurrentSingles);
}
BENCHMARK(BM_100SingleUpdatesFourAtATime)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_100SingleUpdatesOneByOne(benchmark::State& state) { RunSingles(state, 1); }
BENCHMARK(BM_100SingleUpdatesOneByOne)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ombrel

BENCHMARK_MAIN();
