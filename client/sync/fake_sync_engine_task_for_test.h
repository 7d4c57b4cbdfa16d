// Scriptable sync-engine tasks for tests. A FakeTask shares a FakeTaskState with the test, so the
// test keeps control after the task manager has taken the task: it can see whether and how often
// the task ran, complete it with any result (inside Run or later), call its unblock function, and
// script its answers to Merge, MergeWhenRunning and CanRunConcurrentlyWith.
//
// Threading: used on the test's executor thread only.

#ifndef CLIENT_SYNC_FAKE_SYNC_ENGINE_TASK_FOR_TEST_H_
#define CLIENT_SYNC_FAKE_SYNC_ENGINE_TASK_FOR_TEST_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/sync/fetch_content_task.h"
#include "client/sync/sync_engine_task.h"

namespace ombrel {
namespace sync {

class FakeTask;

struct FakeTaskState {
  // Completes the running task with `result`.
  void Complete(SyncEngineTask::Result result) {
    SyncEngineTask::Completion completion = std::move(this->completion);
    running = false;
    completion(std::move(result));
  }
  void Complete(plenko::ds::Status status) { Complete(SyncEngineTask::Result(status)); }

  // A label for start-order logs.
  std::string label;
  int run_count = 0;
  bool running = false;
  bool destroyed = false;
  SyncEngineTask::Completion completion;
  std::function<void()> unblock;

  // Scripted answers; empty functions answer false.
  std::function<bool(FakeTask*)> merge;
  std::function<bool(FakeTask*)> merge_when_running;
  std::function<bool(FakeTask*)> can_run_concurrently_with;
  // When set, Run completes the task with this status before returning.
  std::optional<plenko::ds::Status> complete_in_run;
  // Called at the start of every Run.
  std::function<void()> on_run;
  // The content context the task reports, and how often its fetch flows were cancelled.
  ContentContextImpl* content_context = nullptr;
  int cancel_fetch_flows_count = 0;
  bool has_copy_operation = false;
  bool creates_shared_plenko_root = false;
  TraceArgs start_trace_args;
  TraceArgs end_trace_args;
};

// Every fake can stand for a fetch-content task, whose flows the engine may cancel.
class FakeTask : public FetchContentTask {
 public:
  FakeTask(TypeId type, std::shared_ptr<FakeTaskState> state)
      : type_(std::move(type)), state_(std::move(state)) {}
  ~FakeTask() override { state_->destroyed = true; }

  void SetUnblockCallback(std::function<void()> unblock) override {
    state_->unblock = std::move(unblock);
  }
  void Run(Completion completion) override {
    ++state_->run_count;
    state_->running = true;
    state_->completion = std::move(completion);
    if (state_->on_run) state_->on_run();
    if (state_->complete_in_run) state_->Complete(*state_->complete_in_run);
  }
  const TypeId& GetTypeId() const override { return type_; }
  bool Merge(SyncEngineTask* other) override { return Ask(state_->merge, other); }
  bool MergeWhenRunning(SyncEngineTask* other) override {
    return Ask(state_->merge_when_running, other);
  }
  bool CanRunConcurrentlyWith(SyncEngineTask* blocker) override {
    return Ask(state_->can_run_concurrently_with, blocker);
  }
  ContentContextImpl* GetContentContext() override { return state_->content_context; }
  void CancelFetchFlows() override { ++state_->cancel_fetch_flows_count; }
  bool HasCopyOperation() const override { return state_->has_copy_operation; }
  bool CreatesSharedPlenkoRoot() const override { return state_->creates_shared_plenko_root; }
  void GetStartTraceArgs(TraceArgs* args) override {
    args->insert(args->end(), state_->start_trace_args.begin(), state_->start_trace_args.end());
  }
  void GetEndTraceArgs(TraceArgs* args) override {
    args->insert(args->end(), state_->end_trace_args.begin(), state_->end_trace_args.end());
  }

  FakeTaskState& state() { return *state_; }

 private:
  static bool Ask(const std::function<bool(FakeTask*)>& answer, SyncEngineTask* other) {
    return answer && answer(static_cast<FakeTask*>(other));
  }

  TypeId type_;
  std::shared_ptr<FakeTaskState> state_;
};

// A new fake task of type `type` and the state that the test keeps.
inline std::pair<std::unique_ptr<FakeTask>, std::shared_ptr<FakeTaskState>> MakeFakeTask(
    const std::string& type, const std::string& label = "") {
  auto state = std::make_shared<FakeTaskState>();
  state->label = label.empty() ? type : label;
  return {std::make_unique<FakeTask>(SyncEngineTask::TypeId(type), state), state};
}

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_FAKE_SYNC_ENGINE_TASK_FOR_TEST_H_
