// The subscription task (see subscription_task.h).

#include "client/sync/subscription_task.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "client/base/clock.h"
#include "client/base/execution_context.h"
#include "client/base/execution_context_util.h"
#include "client/base/location.h"
#include "client/base/logging.h"
#include "client/common/item_util.h"
#include "client/common/metrics_delegate.h"
#include "client/common/structured_logger.h"
#include "client/proto/operation.pb.h"
#include "client/proto/structured_log.pb.h"
#include "client/sync/local_store.h"
#include "client/sync/notification_helper.h"
#include "client/sync/operation_queue.h"
#include "client/sync/operation_util.h"
#include "client/sync/task_context.h"
#include "client/sync/transaction_helper.h"

namespace ombrel {
namespace sync {

namespace {

using plenko::ds::Item;
using plenko::ds::Status;

constexpr char kSubscriptionTaskFile[] = "subscription_task";
constexpr uint32_t kCheckCandidateUnsubscribed = 2281663589u;
constexpr int64_t kSubscriptionLogLevel = 3;

// What one run knows while it decides the candidates.
struct ResubscribeScope {
  absl::flat_hash_set<int64_t> pinned;
  absl::flat_hash_set<int64_t> shortcut_targets;
  int64_t now_millis = 0;
};

bool IsUnsubscribedByClient(const Item& item) {
  const plenko::ds::LocalOnlyProperty* property = FindLocalOnlyProperty(
      GetLocalPropertyKeyName(LocalPropertyKey::UNSUBSCRIBED_BY_CLIENT), item);
  return property != nullptr && property->bool_value();
}

int64_t LastResubscribeMillis(const Item& item) {
  const plenko::ds::LocalOnlyProperty* property =
      FindLocalOnlyProperty(GetLocalPropertyKeyName(LocalPropertyKey::LAST_RESUBSCRIBE_TIME), item);
  return property != nullptr ? property->int64_value() : 0;
}

bool InsideSharedStore(const Item& item) {
  return item.team_plenko_stable_id() > 0 || !item.team_plenko_id().empty();
}

class SubscriptionTaskImpl : public SyncEngineTask {
 public:
  SubscriptionTaskImpl(TypeId type, TaskContext* context)
      : options_(context->options),
        context_(context),
        type_(std::move(type)),
        transaction_helper_(context->local_store) {
    if (context_->metrics_delegate != nullptr) {
      context_->metrics_delegate->NoteLocation(
          Location{"SubscriptionTaskImpl", kSubscriptionTaskFile, 0});
    }
  }

  void Run(Completion done) override;
  const TypeId& GetTypeId() const override { return type_; }
  bool Merge(SyncEngineTask* other) override { return other->GetTypeId() == type_; }

 private:
  void RunInContext(Completion done, ExecutionContext* execution_context);
  Status RunInternal(bool* operations_queued, ExecutionContext* execution_context);
  // The candidates to subscribe again, each already marked subscribed, in candidate order and at
  // most `subscription_task_max_operations` of them when that is 1 or more.
  LocalStore::ItemList ChooseItems(LocalStore::ItemList candidates, const ResubscribeScope& scope);
  bool ShouldResubscribeItem(const Item& item, const ResubscribeScope& scope);
  // Queues the subscription of each persisted item; the first failing append ends the run.
  Status QueueOperations(const std::vector<LocalStore::ChangedItem>& persisted,
                         bool* operations_queued, ExecutionContext* execution_context);
  void LogQueued(int64_t stable_id, Status status);

  const options::InitializeOptions options_;
  TaskContext* const context_;
  const TypeId type_;
  TransactionHelper transaction_helper_;
};

void SubscriptionTaskImpl::Run(Completion done) {
  context_->pool->Run(Location{"Run", kSubscriptionTaskFile, 0},
                      [this, done = std::move(done)](ExecutionContext* execution_context) mutable {
                        RunInContext(std::move(done), execution_context);
                      });
}

void SubscriptionTaskImpl::RunInContext(Completion done, ExecutionContext* execution_context) {
  const SteadyTimePoint start = SteadyNow();
  NotificationHelper notifications(context_->change_notification_target);
  bool operations_queued = false;
  const Status status = transaction_helper_.RunInTransaction(
      &notifications, execution_context,
      [&](ExecutionContext* c) { return RunInternal(&operations_queued, c); });
  if (context_->metrics_delegate != nullptr) {
    context_->metrics_delegate->RecordSubscriptionTaskLatency(
        absl::ToInt64Milliseconds(ElapsedSince(start)));
  }
  execution_context->CallAfterLeaving([status, operations_queued, done = std::move(done)] {
    Result result(status);
    // A rolled-back run leaves nothing queued.
    result.push_requested = operations_queued && status == plenko::ds::SUCCESS;
    done(std::move(result));
  });
}

Status SubscriptionTaskImpl::RunInternal(bool* operations_queued,
                                         ExecutionContext* execution_context) {
  LocalStore* store = context_->local_store;
  LocalStore::ItemList candidates;
  Status status =
      CallSync(&LocalStore::GetItemsForSubscriptionTask, store, execution_context, &candidates);
  if (status != plenko::ds::SUCCESS) return status;
  ResubscribeScope scope;
  status = CallSync(&LocalStore::GetAllShortcutTargetStableIds, store, execution_context,
                    &scope.shortcut_targets);
  if (status != plenko::ds::SUCCESS) return status;
  for (const auto& candidate : candidates) {
    if (IsPinned(*candidate)) scope.pinned.insert(candidate->stable_id());
  }
  scope.now_millis = absl::ToUnixMillis(absl::Now());

  LocalStore::ItemList chosen = ChooseItems(std::move(candidates), scope);
  if (chosen.empty()) return plenko::ds::SUCCESS;
  if (context_->metrics_delegate != nullptr) {
    context_->metrics_delegate->RecordItemsToResubscribeCount(static_cast<int64_t>(chosen.size()));
  }
  LocalStore::PersistOptions persist_options;
  persist_options.generate_local_title = true;
  persist_options.result_of_local_operation = true;
  persist_options.send_notifications = true;
  std::vector<LocalStore::ChangedItem> persisted;
  status =
      CallSync(&LocalStore::PersistItems, store, execution_context, &persisted, std::move(chosen),
               persist_options, Location{"RunInternal", kSubscriptionTaskFile, 0});
  if (status != plenko::ds::SUCCESS) return status;
  return QueueOperations(persisted, operations_queued, execution_context);
}

LocalStore::ItemList SubscriptionTaskImpl::ChooseItems(LocalStore::ItemList candidates,
                                                       const ResubscribeScope& scope) {
  const int64_t limit = options_.subscription_task_max_operations();
  const std::string unsubscribed_key =
      GetLocalPropertyKeyName(LocalPropertyKey::UNSUBSCRIBED_BY_CLIENT);
  const std::string resubscribe_time_key =
      GetLocalPropertyKeyName(LocalPropertyKey::LAST_RESUBSCRIBE_TIME);
  // The store lists a pinned item outside the shared stores twice; it is decided once, so that it
  // is neither written nor queued twice and counts once against the limit.
  absl::flat_hash_set<int64_t> decided;
  LocalStore::ItemList chosen;
  for (auto& candidate : candidates) {
    if (!decided.insert(candidate->stable_id()).second) continue;
    if (!ShouldResubscribeItem(*candidate, scope)) continue;
    candidate->set_subscribed(true);
    ClearLocalOnlyProperty(unsubscribed_key, candidate.get());
    SetInt64LocalOnlyProperty(resubscribe_time_key, scope.now_millis, candidate.get());
    chosen.push_back(std::move(candidate));
    if (limit >= 1 && static_cast<int64_t>(chosen.size()) >= limit) {
      OMBREL_LOG(INFO) << "Too many items to re-subscribe, trimmed to " << limit;
      break;
    }
  }
  return chosen;
}

bool SubscriptionTaskImpl::ShouldResubscribeItem(const Item& item, const ResubscribeScope& scope) {
  if (item.subscribed()) {
    ReportFailedCheck(context_->metrics_delegate, kCheckCandidateUnsubscribed, "!item.subscribed()",
                      Location{"ShouldResubscribeItem", kSubscriptionTaskFile, 0});
  }
  if (scope.now_millis - LastResubscribeMillis(item) < options_.resubscribe_retry_interval_msec()) {
    return false;
  }
  if (scope.pinned.contains(item.stable_id())) {
    // The re-subscription of a pinned parent covers its pinned children.
    for (int64_t parent : item.parent_stable_id()) {
      if (scope.pinned.contains(parent)) return false;
    }
    return true;
  }
  if (!scope.shortcut_targets.contains(item.stable_id())) return false;
  if (IsUnsubscribedByClient(item)) return false;
  // Inside a shared store only the store's root is subscribed.
  if (InsideSharedStore(item)) return IsTeamPlenkoRoot(item);
  return true;
}

Status SubscriptionTaskImpl::QueueOperations(const std::vector<LocalStore::ChangedItem>& persisted,
                                             bool* operations_queued,
                                             ExecutionContext* execution_context) {
  OperationQueue queue(options_);
  Status status = OperationQueue::LoadSync(context_->local_store, context_->activity_delegate,
                                           context_->metrics_delegate, &queue, execution_context);
  if (status != plenko::ds::SUCCESS) return status;
  for (const LocalStore::ChangedItem& record : persisted) {
    if (record.status != plenko::ds::SUCCESS || record.new_item == nullptr) {
      OMBREL_LOG(ERROR) << "Failed to persist item with status "
                        << "Status::" << plenko::ds::Status_Name(record.status);
      continue;
    }
    const Item& item = *record.new_item;
    Operation operation;
    operation.set_stable_id(item.stable_id());
    *operation.mutable_final_item() = item;
    *operation.mutable_initial_item() = item;
    operation.mutable_initial_item()->set_subscribed(false);
    if (!IsPinned(item)) {
      operation.mutable_request_descriptor()->set_reason(
          apps::plenko::common::data::RequestDescriptor::SHORTCUT_TARGET_SUBSCRIBE);
    }
    StripItemIdsFromOperation(&operation);
    status =
        AppendOrMergeOperation(MergeOperationOptions(), &operation, &queue, context_->content_cache,
                               &transaction_helper_, context_->metrics_delegate, nullptr);
    LogQueued(item.stable_id(), status);
    if (status != plenko::ds::SUCCESS) return status;
    *operations_queued = true;
  }
  return OperationQueue::SaveSync(&queue, context_->local_store, execution_context);
}

void SubscriptionTaskImpl::LogQueued(int64_t stable_id, Status status) {
  if (context_->structured_logger == nullptr) return;
  StructuredLogEntry entry;
  entry.set_type(StructuredLogEntry::SUBSCRIPTION_TASK_ADD_ITEM_TO_OPERATION_QUEUE);
  entry.set_start_timestamp_usec(absl::ToUnixMicros(absl::Now()));
  entry.set_stable_id(stable_id);
  entry.set_status(status);
  context_->structured_logger->LogLevel(kSubscriptionLogLevel, std::move(entry));
}

}  // namespace

std::unique_ptr<SyncEngineTask> CreateSubscriptionTaskImpl(SyncEngineTask::TypeId type,
                                                           TaskContext* context) {
  return std::make_unique<SubscriptionTaskImpl>(std::move(type), context);
}

}  // namespace sync
}  // namespace ombrel
