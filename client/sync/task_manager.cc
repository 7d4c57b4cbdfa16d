#include "client/sync/task_manager.h"

#include <algorithm>
#include <limits>
#include <list>
#include <string>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "client/base/logging.h"
#include "client/base/task_executor.h"
#include "client/base/timer.h"
#include "client/base/tracing.h"

namespace ombrel {
namespace sync {
namespace {

// Blockers are not stored per task. A task waits for every unfinished task ahead of it in the
// queue whose type its row lists, plus the running tasks behind it that a mode-0 insertion put it
// ahead of. Both are found through per-type lists of the queue's tasks (kept in queue order) and
// order keys that compare queue positions, so adding a task never walks the queue and a deep queue
// costs nothing per task beyond the tasks that really block it.

// Spacing of the order keys of appended tasks; a task inserted in between takes the middle of its
// neighbours' keys, and the whole queue is renumbered when no middle is left.
constexpr int64_t kOrderGap = int64_t{1} << 32;
constexpr absl::Duration kLongLivedTaskPeriod = absl::Seconds(600);
constexpr int64_t kLongLivedTaskSeconds = 600;

enum TaskState : int32_t {
  kQueued = 0,
  kHeldBack = 1,
  kRunning = 2,
  kCompleted = 3,
};

struct TypeEntry;

// One task in the queue, owned by its queue node.
struct SyncEngineTaskContext {
  int64_t id = 0;
  absl::Duration min_interval;
  TaskState state = kQueued;
  std::unique_ptr<SyncEngineTask> task;
  // The task's own completion first, then one per merged duplicate, in merge order.
  std::vector<SyncEngineTask::Completion> callbacks;
  // Running tasks behind this one, when a mode-0 insertion placed it, whose types block it.
  std::vector<SyncEngineTaskContext*> running_blockers_behind;
  // The tasks whose `running_blockers_behind` lists this one.
  std::vector<SyncEngineTaskContext*> waiting_ahead;
  std::list<SyncEngineTaskContext>::iterator position;
  // Compares queue positions: a smaller key is nearer the head.
  int64_t order = 0;
  TypeEntry* type = nullptr;
  std::list<SyncEngineTaskContext*>::iterator type_position;
  Trace lifetime_span;
  Trace idle_span;
  // Open while the task runs; ended, with the task's end arguments, when it completes.
  Trace run_span;
  SteadyTimePoint enqueued_at;
};

// A task type of the blocking table with the queue's tasks of that type.
struct TypeEntry {
  explicit TypeEntry(SyncEngineTask::TypeId type_id) : id(std::move(type_id)) {}

  bool IsBlockedBy(const TypeEntry* other) const {
    return std::find(blocked_by.begin(), blocked_by.end(), other) != blocked_by.end();
  }

  SyncEngineTask::TypeId id;
  // False for a type that only appears in other types' rows: tasks of it are refused.
  bool has_row = false;
  std::vector<TypeEntry*> blocked_by;
  // The types whose rows list this one.
  std::vector<TypeEntry*> blocks;
  // The queue's tasks of this type, in queue order.
  std::list<SyncEngineTaskContext*> contexts;
  bool has_completed = false;
  SteadyTimePoint last_completion;
};

class TaskManagerImpl : public TaskManager {
 public:
  TaskManagerImpl(BlockingTable table, TaskExecutor* executor, Tracer* tracer, const Clock* clock)
      : executor_(executor), tracer_(tracer), clock_(clock), long_lived_task_timer_(executor) {
    BuildTypes(table);
    long_lived_task_timer_.StartWithImmediateRun(kLongLivedTaskPeriod,
                                                 Location{"TaskManagerImpl", "task_manager", 0},
                                                 [this] { LogLongLivedTasks(); });
  }

  ~TaskManagerImpl() override { alive_.reset(); }

  void AddTask(int32_t mode, absl::Duration min_interval, std::unique_ptr<SyncEngineTask> task,
               SyncEngineTask::Completion completion) override;
  std::vector<SyncEngineTask*> GetTasks(const SyncEngineTask::TypeId& type) override;
  void Shutdown() override;

 private:
  using Queue = std::list<SyncEngineTaskContext>;

  void BuildTypes(const BlockingTable& table);
  TypeEntry* GetOrAddType(const SyncEngineTask::TypeId& id);
  void RefuseTask(const SyncEngineTask::TypeId& id, SyncEngineTask::Completion completion);

  // Sets `place` to where a new task goes and returns true, or returns false when the task was
  // merged into a queued or running one.
  bool FindPlace(int32_t mode, TypeEntry* type, std::unique_ptr<SyncEngineTask>& task,
                 SyncEngineTask::Completion& completion, Queue::iterator* place);
  // The duplicate test: true when `candidate` took over the new task and its completion.
  bool TryMerge(SyncEngineTaskContext* candidate, std::unique_ptr<SyncEngineTask>& task,
                SyncEngineTask::Completion& completion);
  SyncEngineTaskContext* Insert(Queue::iterator place, TypeEntry* type, int64_t id,
                                absl::Duration min_interval, std::unique_ptr<SyncEngineTask> task,
                                SyncEngineTask::Completion completion);
  void AssignOrder(SyncEngineTaskContext* context);
  void Renumber();
  void LinkRunningBlockersBehind(SyncEngineTaskContext* context);

  bool IsBlocked(SyncEngineTaskContext* context);
  bool MaybeRunNextSyncEngineTask(SyncEngineTaskContext* context);
  bool HoldBackForMinInterval(SyncEngineTaskContext* context);
  void StartTask(SyncEngineTaskContext* context);
  void RunUnblockedTasks(SyncEngineTaskContext* context);
  static void OnSyncEngineTaskComplete(TaskManagerImpl* self, const std::weak_ptr<bool>& alive,
                                       int64_t id, SyncEngineTask::Result result);
  void Remove(SyncEngineTaskContext* context);
  void CreateTracers(SyncEngineTaskContext* context);
  void LogLongLivedTasks();
  bool TracingOn() const { return tracer_ != nullptr && tracer_->tracing_enabled(); }

  TaskExecutor* const executor_;
  Tracer* const tracer_;
  const Clock* const clock_;
  absl::flat_hash_map<SyncEngineTask::TypeId, std::unique_ptr<TypeEntry>> types_;
  Queue queue_;
  absl::flat_hash_map<int64_t, SyncEngineTaskContext*> by_id_;
  std::vector<SyncEngineTaskContext*> running_;
  int64_t task_id_counter_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // Last member: destroyed first, so that no timer run sees a half-destroyed manager.
  RepeatingTimer long_lived_task_timer_;
};

void TaskManagerImpl::BuildTypes(const BlockingTable& table) {
  for (const BlockingTableRow& row : table) {
    TypeEntry* type = GetOrAddType(row.type);
    type->has_row = true;
    for (const SyncEngineTask::TypeId& blocker_id : row.blocked_by) {
      TypeEntry* blocker = GetOrAddType(blocker_id);
      if (type->IsBlockedBy(blocker)) continue;
      type->blocked_by.push_back(blocker);
      blocker->blocks.push_back(type);
    }
  }
}

TypeEntry* TaskManagerImpl::GetOrAddType(const SyncEngineTask::TypeId& id) {
  std::unique_ptr<TypeEntry>& entry = types_[id];
  if (entry == nullptr) entry = std::make_unique<TypeEntry>(id);
  return entry.get();
}

void TaskManagerImpl::RefuseTask(const SyncEngineTask::TypeId& id,
                                 SyncEngineTask::Completion completion) {
  OMBREL_LOG(ERROR) << "Refusing a task of type " << id.name()
                    << ", which has no row in the blocking table";
  executor_->PostTask(OMBREL_FROM_HERE, [completion = std::move(completion)] {
    completion(SyncEngineTask::Result(plenko::ds::INVALID_ARGUMENT));
  });
}

void TaskManagerImpl::AddTask(int32_t mode, absl::Duration min_interval,
                              std::unique_ptr<SyncEngineTask> task,
                              SyncEngineTask::Completion completion) {
  auto type_it = types_.find(task->GetTypeId());
  if (type_it == types_.end() || !type_it->second->has_row) {
    RefuseTask(task->GetTypeId(), std::move(completion));
    return;
  }
  TypeEntry* type = type_it->second.get();
  const int64_t id = ++task_id_counter_;
  Queue::iterator place;
  if (!FindPlace(mode, type, task, completion, &place)) return;
  SyncEngineTaskContext* context =
      Insert(place, type, id, min_interval, std::move(task), std::move(completion));
  if (TracingOn()) CreateTracers(context);
  if (mode == kAfterSameType) LinkRunningBlockersBehind(context);
  MaybeRunNextSyncEngineTask(context);
}

bool TaskManagerImpl::FindPlace(int32_t mode, TypeEntry* type,
                                std::unique_ptr<SyncEngineTask>& task,
                                SyncEngineTask::Completion& completion, Queue::iterator* place) {
  *place = queue_.end();
  switch (mode) {
    case kAfterSameType: {
      Queue::iterator it =
          type->contexts.empty() ? queue_.begin() : std::next(type->contexts.back()->position);
      while (it != queue_.end() && it->state == kRunning) ++it;
      if (it != queue_.begin() && it != queue_.end() &&
          TryMerge(&*std::prev(it), task, completion)) {
        return false;
      }
      *place = it;
      return true;
    }
    case kMergeWithLast:
      return queue_.empty() || !TryMerge(&queue_.back(), task, completion);
    case kMergeWithAny:
      for (auto it = queue_.rbegin(); it != queue_.rend(); ++it) {
        if (TryMerge(&*it, task, completion)) return false;
      }
      return true;
    default:
      OMBREL_LOG(ERROR) << "Unknown queueing mode " << mode << "; appending the task";
      return true;
  }
}

bool TaskManagerImpl::TryMerge(SyncEngineTaskContext* candidate,
                               std::unique_ptr<SyncEngineTask>& task,
                               SyncEngineTask::Completion& completion) {
  bool merged = false;
  switch (candidate->state) {
    case kQueued:
    case kHeldBack:
      merged = candidate->task->Merge(task.get());
      break;
    case kRunning:
      merged = candidate->task->MergeWhenRunning(task.get());
      break;
    case kCompleted:
      return false;
  }
  if (!merged) return false;
  candidate->callbacks.push_back(std::move(completion));
  task.reset();
  return true;
}

SyncEngineTaskContext* TaskManagerImpl::Insert(Queue::iterator place, TypeEntry* type, int64_t id,
                                               absl::Duration min_interval,
                                               std::unique_ptr<SyncEngineTask> task,
                                               SyncEngineTask::Completion completion) {
  Queue::iterator position = queue_.emplace(place);
  SyncEngineTaskContext* context = &*position;
  context->id = id;
  context->min_interval = min_interval;
  context->task = std::move(task);
  context->callbacks.push_back(std::move(completion));
  context->position = position;
  context->type = type;
  // Every placement puts a task behind all tasks of its own type, so the type's list stays in
  // queue order by appending.
  context->type_position = type->contexts.insert(type->contexts.end(), context);
  context->enqueued_at = clock_->SteadyNow();
  AssignOrder(context);
  by_id_[id] = context;
  return context;
}

void TaskManagerImpl::AssignOrder(SyncEngineTaskContext* context) {
  const bool at_head = context->position == queue_.begin();
  const bool at_tail = std::next(context->position) == queue_.end();
  if (at_head && at_tail) {
    context->order = 0;
    return;
  }
  if (at_tail) {
    const int64_t previous = std::prev(context->position)->order;
    if (previous <= std::numeric_limits<int64_t>::max() - kOrderGap) {
      context->order = previous + kOrderGap;
      return;
    }
  } else if (at_head) {
    const int64_t next = std::next(context->position)->order;
    if (next >= std::numeric_limits<int64_t>::min() + kOrderGap) {
      context->order = next - kOrderGap;
      return;
    }
  } else {
    const int64_t previous = std::prev(context->position)->order;
    const int64_t next = std::next(context->position)->order;
    if (next - previous >= 2) {
      context->order = previous + (next - previous) / 2;
      return;
    }
  }
  Renumber();
}

void TaskManagerImpl::Renumber() {
  int64_t order = 0;
  for (SyncEngineTaskContext& context : queue_) {
    context.order = order;
    order += kOrderGap;
  }
}

void TaskManagerImpl::LinkRunningBlockersBehind(SyncEngineTaskContext* context) {
  for (SyncEngineTaskContext* running : running_) {
    if (running->order <= context->order || !context->type->IsBlockedBy(running->type)) continue;
    context->running_blockers_behind.push_back(running);
    running->waiting_ahead.push_back(context);
  }
}

bool TaskManagerImpl::IsBlocked(SyncEngineTaskContext* context) {
  for (TypeEntry* blocker_type : context->type->blocked_by) {
    for (SyncEngineTaskContext* blocker : blocker_type->contexts) {
      if (blocker->order >= context->order) break;
      if (blocker->state == kCompleted) continue;
      if (!context->task->CanRunConcurrentlyWith(blocker->task.get())) return true;
    }
  }
  for (SyncEngineTaskContext* blocker : context->running_blockers_behind) {
    if (blocker->state == kCompleted) continue;
    if (!context->task->CanRunConcurrentlyWith(blocker->task.get())) return true;
  }
  return false;
}

bool TaskManagerImpl::MaybeRunNextSyncEngineTask(SyncEngineTaskContext* context) {
  if (context->state != kQueued) return false;
  if (IsBlocked(context)) return false;
  if (HoldBackForMinInterval(context)) return false;
  StartTask(context);
  return true;
}

bool TaskManagerImpl::HoldBackForMinInterval(SyncEngineTaskContext* context) {
  const TypeEntry* type = context->type;
  if (!type->has_completed) return false;
  const absl::Duration elapsed = SteadyDurationBetween(clock_->SteadyNow(), type->last_completion);
  if (elapsed >= context->min_interval) return false;
  context->state = kHeldBack;
  executor_->PostTaskWithDelay(
      context->min_interval - elapsed, Location{"MaybeRunNextSyncEngineTask", "task_manager", 0},
      [this, alive = std::weak_ptr<bool>(alive_), id = context->id] {
        if (alive.expired()) return;
        auto it = by_id_.find(id);
        if (it == by_id_.end()) return;
        it->second->state = kQueued;
        MaybeRunNextSyncEngineTask(it->second);
      });
  return true;
}

void TaskManagerImpl::StartTask(SyncEngineTaskContext* context) {
  if (TracingOn()) {
    context->idle_span.Reset();
    context->run_span =
        tracer_->StartTrace(absl::StrCat("Run ", context->type->id.name()),
                            {{"task_id", absl::StrCat(context->id)}}, OMBREL_FROM_HERE);
  }
  context->state = kRunning;
  running_.push_back(context);
  std::weak_ptr<bool> alive = alive_;
  const int64_t id = context->id;
  context->task->SetUnblockCallback([this, alive, id] {
    if (alive.expired()) return;
    auto it = by_id_.find(id);
    if (it != by_id_.end()) RunUnblockedTasks(it->second);
  });
  auto in_run = std::make_shared<bool>(true);
  context->task->Run(
      [self = this, executor = executor_, alive, id, in_run](SyncEngineTask::Result result) {
        if (!*in_run) {
          OnSyncEngineTaskComplete(self, alive, id, std::move(result));
          return;
        }
        // Completed inside Run: the completion runs after Run has returned, from the executor.
        auto held = std::make_shared<SyncEngineTask::Result>(std::move(result));
        executor->PostTask(Location{"operator()", "task_manager", 0}, [self, alive, id, held] {
          OnSyncEngineTaskComplete(self, alive, id, std::move(*held));
        });
      });
  *in_run = false;
}

void TaskManagerImpl::RunUnblockedTasks(SyncEngineTaskContext* context) {
  // The waiting tasks this one blocks, in queue order. Starting a task never lets another start
  // that could not before (a started task only adds a running blocker), so one pass suffices.
  std::vector<std::pair<int64_t, int64_t>> candidates;  // (order, id)
  for (TypeEntry* waiting_type : context->type->blocks) {
    for (auto it = waiting_type->contexts.rbegin(); it != waiting_type->contexts.rend(); ++it) {
      if ((*it)->order <= context->order) break;
      if ((*it)->state == kQueued) candidates.emplace_back((*it)->order, (*it)->id);
    }
  }
  for (SyncEngineTaskContext* waiting : context->waiting_ahead) {
    if (waiting->state == kQueued) candidates.emplace_back(waiting->order, waiting->id);
  }
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  for (const auto& [order, id] : candidates) {
    // A started task may have completed, and been removed, by the time its turn comes.
    auto it = by_id_.find(id);
    if (it != by_id_.end()) MaybeRunNextSyncEngineTask(it->second);
  }
}

void TaskManagerImpl::OnSyncEngineTaskComplete(TaskManagerImpl* self,
                                               const std::weak_ptr<bool>& alive, int64_t id,
                                               SyncEngineTask::Result result) {
  if (alive.expired()) {
    OMBREL_LOG(ERROR) << "Task manager destroyed before OnSyncEngineTaskComplete invoked.";
    return;
  }
  auto found = self->by_id_.find(id);
  if (found == self->by_id_.end() || found->second->state != kRunning) {
    OMBREL_LOG(ERROR) << "Ignoring a second completion of task " << id;
    return;
  }
  SyncEngineTaskContext* context = found->second;
  if (!context->run_span.empty()) {
    TraceArgs args;
    context->task->GetEndTraceArgs(&args);
    context->run_span.AddArguments(std::move(args));
    context->run_span.Reset();
  }
  context->type->has_completed = true;
  context->type->last_completion = self->clock_->SteadyNow();
  context->state = kCompleted;
  self->running_.erase(std::find(self->running_.begin(), self->running_.end(), context));
  // The callbacks leave the context first: a callback may destroy the task manager.
  std::vector<SyncEngineTask::Completion> callbacks = std::move(context->callbacks);
  callbacks.front()(std::move(result));
  if (alive.expired()) {
    OMBREL_LOG(ERROR) << "Task manager destroyed after first completion callback fired.";
    return;
  }
  for (size_t i = 1; i < callbacks.size(); ++i) {
    callbacks[i](SyncEngineTask::Result(plenko::ds::CANCELLED));
    if (alive.expired()) {
      OMBREL_LOG(ERROR) << "Task manager destroyed after subsequent completion callback fired.";
      return;
    }
  }
  self->RunUnblockedTasks(context);
  self->Remove(context);
}

void TaskManagerImpl::Remove(SyncEngineTaskContext* context) {
  for (SyncEngineTaskContext* blocker : context->running_blockers_behind) {
    auto& list = blocker->waiting_ahead;
    list.erase(std::remove(list.begin(), list.end(), context), list.end());
  }
  for (SyncEngineTaskContext* waiting : context->waiting_ahead) {
    auto& list = waiting->running_blockers_behind;
    list.erase(std::remove(list.begin(), list.end(), context), list.end());
  }
  context->type->contexts.erase(context->type_position);
  by_id_.erase(context->id);
  queue_.erase(context->position);
}

std::vector<SyncEngineTask*> TaskManagerImpl::GetTasks(const SyncEngineTask::TypeId& type) {
  std::vector<SyncEngineTask*> tasks;
  auto it = types_.find(type);
  if (it == types_.end()) return tasks;
  for (SyncEngineTaskContext* context : it->second->contexts) tasks.push_back(context->task.get());
  return tasks;
}

void TaskManagerImpl::Shutdown() {
  OMBREL_LOG(INFO) << "Shutting down";
  for (SyncEngineTaskContext& context : queue_) {
    context.lifetime_span.Reset();
    context.idle_span.Reset();
  }
}

void TaskManagerImpl::CreateTracers(SyncEngineTaskContext* context) {
  const std::string& name = context->type->id.name();
  const std::string id = absl::StrCat(context->id);
  TraceArgs args;
  context->task->GetStartTraceArgs(&args);
  args.emplace_back("task_id", id);
  context->lifetime_span = tracer_->StartTrace(name, std::move(args), OMBREL_FROM_HERE);
  context->idle_span =
      tracer_->StartTrace(absl::StrCat("Idle ", name), {{"task_id", id}}, OMBREL_FROM_HERE);
}

void TaskManagerImpl::LogLongLivedTasks() {
  const SteadyTimePoint now = clock_->SteadyNow();
  for (const SyncEngineTaskContext& context : queue_) {
    const absl::Duration age = SteadyDurationBetween(now, context.enqueued_at);
    if (absl::ToInt64Seconds(age) < kLongLivedTaskSeconds) continue;
    OMBREL_LOG(INFO) << "Long-lived sync engine task | task addr: "
                     << absl::StrFormat("0x%X", reinterpret_cast<uintptr_t>(context.task.get()))
                     << ", task id: " << context.id << ", task name: " << context.type->id.name()
                     << ", task state enum value: " << static_cast<int32_t>(context.state)
                     << ", task lifetime: " << absl::FormatDuration(age);
  }
}

}  // namespace

std::unique_ptr<TaskManager> TaskManager::Create(BlockingTable table, TaskExecutor* executor,
                                                 Tracer* tracer, const Clock* clock) {
  return std::make_unique<TaskManagerImpl>(std::move(table), executor, tracer, clock);
}

}  // namespace sync
}  // namespace ombrel
