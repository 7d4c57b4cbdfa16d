// The activity reporter's notifications, beside their baseline in the same run, 100k per
// iteration delivered to a client that only counts them:
// - state-only notifications (a counter that changes), and item events of queued renames, each
//   built, queued and delivered in an execution context of the pool;
// - against 100k pushes of a copy of the same notification onto a plain deque.
//
// The figures to watch: StateNotifications and RenameEvents against DequePush (time per 100k).

#include <benchmark/benchmark.h>

#include <deque>

#include "client/base/execution_context.h"
#include "client/common/sync_engine_client.h"
#include "client/proto/operation.pb.h"
#include "client/proto/sync_engine_activity_state.pb.h"
#include "client/sync/activity_delegate_impl.h"

namespace ombrel {
namespace sync {
namespace {

constexpr int kNotifications = 100000;

class CountingClient : public SyncEngineClient {
 public:
  void NotifyItemChanges(std::unique_ptr<plenko::ds::ListChangesResponse>) override {}
  void NotifyActivityObservers(const SyncEngineActivityNotification&) override { ++count; }
  int64_t CallPlatformHook(int64_t, int64_t, int64_t) override { return 0; }
  int64_t count = 0;
};

Operation Rename() {
  Operation operation;
  operation.set_id(7);
  operation.set_stable_id(5);
  operation.mutable_initial_item()->set_title("a.txt");
  operation.mutable_final_item()->set_title("b.txt");
  return operation;
}

void BM_DequePush(benchmark::State& state) {
  SyncEngineActivityNotification notification;
  notification.mutable_state()->set_operation_queue_size(3);
  for (auto _ : state) {
    std::deque<SyncEngineActivityNotification> queue;
    for (int i = 0; i < kNotifications; ++i) {
      notification.mutable_state()->set_fetching_changes((i & 1) != 0);
      queue.push_back(notification);
    }
    benchmark::DoNotOptimize(queue.size());
  }
  state.SetItemsProcessed(state.iterations() * kNotifications);
}
BENCHMARK(BM_DequePush)->Unit(benchmark::kMillisecond);

void BM_StateNotifications(benchmark::State& state) {
  ExecutionContextPool pool;
  CountingClient client;
  // Counter changes never ask the cache, the store or the tracker.
  ActivityDelegateImpl delegate(&client, nullptr, nullptr, nullptr, &pool);
  for (auto _ : state) {
    for (int i = 0; i < kNotifications; ++i) delegate.SetFetchingChanges((i & 1) != 0);
  }
  benchmark::DoNotOptimize(client.count);
  state.SetItemsProcessed(state.iterations() * kNotifications);
}
BENCHMARK(BM_StateNotifications)->Unit(benchmark::kMillisecond);

void BM_RenameEvents(benchmark::State& state) {
  ExecutionContextPool pool;
  CountingClient client;
  ActivityDelegateImpl delegate(&client, nullptr, nullptr, nullptr, &pool);
  const Operation rename = Rename();
  for (auto _ : state) {
    for (int i = 0; i < kNotifications; ++i) delegate.OnOperationQueued(rename, i, i, false);
  }
  benchmark::DoNotOptimize(client.count);
  state.SetItemsProcessed(state.iterations() * kNotifications);
}
BENCHMARK(BM_RenameEvents)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sync
}  // namespace ombrel

BENCHMARK_MAIN();
