#include "client/sync/fetch_task.h"

#include <atomic>
#include <memory>
#include <utility>

#include "client/base/execution_context.h"
#include "client/base/execution_context_util.h"
#include "client/base/logging.h"
#include "client/base/task_executor.h"
#include "client/base/tracing.h"
#include "client/common/item_util.h"
#include "client/common/metrics_delegate.h"
#include "client/common/platform.h"
#include "client/common/token_bucket.h"
#include "client/proto/field_event.pb.h"
#include "client/sync/activity_delegate.h"
#include "client/sync/cloud_store.h"
#include "client/sync/fetch_task_corpus.h"
#include "client/sync/local_store.h"
#include "client/sync/merge_context.h"
#include "client/sync/sync_engine_task_factory.h"
#include "client/sync/task_context.h"

namespace ombrel {
namespace sync {

using plenko::ds::Status;

namespace {

constexpr uint32_t kCheckThrottleTimeElapsed = 1432190590;
constexpr uint32_t kCheckLocalRootIdNotEmpty = 1195356135;
constexpr uint32_t kCheckCloudRootIdNotEmpty = 3833968344;

// Some fetch task of the process has built its own request descriptor.
std::atomic<bool> first_fetch_descriptor_made{false};

std::string FetchStatusText(Status status) { return "Status::" + plenko::ds::Status_Name(status); }

// A field-event trace that reports failure unless a success path clears its end flag.
Trace StartFetchTrace(Tracer* tracer, FieldEvent event) {
  Trace trace = tracer == nullptr ? Trace() : tracer->StartFieldEventTrace(event, {}, OMBREL_FROM_HERE);
  trace.SetSuccess(true);
  return trace;
}

class FetchTaskImpl : public FetchTask {
 public:
  FetchTaskImpl(TypeId type, const plenko::ds::PollForChangesOptions& poll_options,
                bool is_startup, std::vector<std::string> item_ids, TaskContext* context,
                FetchStopwatch* stopwatch, TokenBucket* token_bucket, FetchTaskDelegate* delegate,
                ItemMatcherFactory matcher_factory)
      : type_id_(std::move(type)),
        options_(context->options),
        skip_sync_(is_startup && context->options.skip_sync_on_startup()),
        is_startup_(is_startup),
        local_store_(context->local_store),
        cloud_store_(context->cloud_store),
        activity_delegate_(context->activity_delegate),
        tracer_(context->tracer),
        platform_(context->platform),
        platform_executor_(context->executor),
        context_pool_(context->pool),
        time_since_last_completion_(stopwatch),
        token_bucket_(token_bucket),
        delegate_(delegate),
        metrics_(context->metrics_delegate),
        item_ids_(std::move(item_ids)),
        matcher_factory_(std::move(matcher_factory)) {
    poll_options_.push_back(poll_options);
    if (metrics_ != nullptr) metrics_->NoteLocation(OMBREL_LOCATION("FetchTaskImpl"));
  }

  void Run(Completion completion) override;
  const TypeId& GetTypeId() const override { return type_id_; }
  bool Merge(SyncEngineTask* other) override;

 private:
  void Body(ExecutionContext* context);
  // Waits until the throttle time has passed since the last fetch and the executor has run.
  Status WaitForThrottle(ExecutionContext* context);
  Status RunInternal(ExecutionContext* context);
  void MakeRequestDescriptor(int64_t local_change_id);
  Status EnsureRootIdSet(ExecutionContext* context);
  Status FetchItems(ExecutionContext* context);
  Status SyncCorpus(ExecutionContext* context, int64_t local_change_id);
  // Hands the result to the merge and waits; false when the context was interrupted.
  bool HandOver(ExecutionContext* context);
  void Report(ExecutionContext* context);

  const TypeId type_id_;
  const options::InitializeOptions options_;
  const bool skip_sync_;
  const bool is_startup_;
  LocalStore* const local_store_;
  CloudStore* const cloud_store_;
  ActivityDelegate* const activity_delegate_;
  Tracer* const tracer_;
  Platform* const platform_;
  TaskExecutor* const platform_executor_;
  ExecutionContextPool* const context_pool_;
  FetchStopwatch* const time_since_last_completion_;
  TokenBucket* const token_bucket_;
  FetchTaskDelegate* const delegate_;
  MetricsDelegate* const metrics_;
  std::vector<plenko::ds::PollForChangesOptions> poll_options_;
  const std::vector<std::string> item_ids_;
  const ItemMatcherFactory matcher_factory_;

  Completion completion_;
  plenko::ds::DataserviceRequestDescriptor request_descriptor_;
  Result result_;
  bool backfill_done_ = false;
  std::vector<plenko::ds::PollForChangesOptions> followups_;
};

bool FetchTaskImpl::Merge(SyncEngineTask* other) {
  auto* fetch = dynamic_cast<FetchTaskImpl*>(other);
  if (fetch == nullptr || fetch->type_id_ != type_id_) return false;
  if (!item_ids_.empty() || !fetch->item_ids_.empty()) return false;
  poll_options_.insert(poll_options_.end(), fetch->poll_options_.begin(),
                       fetch->poll_options_.end());
  return true;
}

void FetchTaskImpl::Run(Completion completion) {
  completion_ = std::move(completion);
  OMBREL_LOG(FINE) << "Scheduling " << options_.logging_subsystem() << " fetch task.";
  context_pool_->Run(OMBREL_LOCATION("Run"), [this](ExecutionContext* context) { Body(context); });
}

Status FetchTaskImpl::WaitForThrottle(ExecutionContext* context) {
  absl::Duration wait = absl::Milliseconds(options_.fetch_task_throttle_time_ms()) -
                        time_since_last_completion_->Elapsed();
  if (wait < absl::ZeroDuration()) wait = absl::ZeroDuration();
  auto sync_wait = std::make_shared<internal::SyncWait>(context);
  platform_executor_->PostDelayedTask(wait, OMBREL_FROM_HERE, [sync_wait] {
    if (!sync_wait->Accepts()) return;
    OMBREL_LOG(FINE) << "Platform thread executor wait completed.";
    sync_wait->Deliver(plenko::ds::SUCCESS);
  });
  OMBREL_LOG(FINE) << "Waiting " << absl::ToInt64Milliseconds(wait)
                   << " ms for platform thread executor";
  return sync_wait->Wait(OMBREL_FROM_HERE);
}

void FetchTaskImpl::Body(ExecutionContext* context) {
  OMBREL_LOG(FINE) << "Running scheduled fetch task.";
  Trace total_trace = StartFetchTrace(tracer_, TOTAL_SYNC_TIME);
  Trace changelog_trace = StartFetchTrace(tracer_, CHANGE_LOG_FETCH_TIME);
  Status status = WaitForThrottle(context);
  if (status != plenko::ds::SUCCESS) {
    OMBREL_LOG(ERROR) << "Platform thread executor yield failed, error "
                      << FetchStatusText(status);
    result_ = Result(status);
    return Report(context);
  }
  status = CallSyncV(&TokenBucket::GetToken, token_bucket_, context);
  if (status != plenko::ds::SUCCESS) {
    OMBREL_LOG(ERROR) << "Token bucket GetTokenSync failed, error " << FetchStatusText(status);
    result_ = Result(status);
    return Report(context);
  }
  OMBREL_CHECK_WITH_CODE(metrics_,
                         time_since_last_completion_->Elapsed() >=
                             absl::Milliseconds(options_.fetch_task_throttle_time_ms()),
                         kCheckThrottleTimeElapsed);
  result_ = Result(plenko::ds::SUCCESS);
  activity_delegate_->SetFetchingChanges(true);
  status = RunInternal(context);
  // An interrupted task may already be gone: touch none of its members.
  if (status == plenko::ds::INTERRUPTED) return;
  time_since_last_completion_->Restart();
  if (status == plenko::ds::SUCCESS) {
    if (item_ids_.empty()) total_trace.SetSuccess(false);
    if (!backfill_done_) changelog_trace.SetSuccess(false);
  } else if (metrics_ != nullptr) {
    metrics_->RecordFetchFailure(status);
  }
  result_.status = status;
  if (!HandOver(context)) return;
  Report(context);
}

bool FetchTaskImpl::HandOver(ExecutionContext* context) {
  MergeContext merge(&result_);
  const Status merged = CallSync0(&FetchTaskDelegate::MergeFetchedChanges, delegate_, context,
                                  std::move(merge));
  if (merged == plenko::ds::INTERRUPTED) return false;
  activity_delegate_->SetFetchingChanges(false);
  if (merged == plenko::ds::SUCCESS) {
    result_.followup_poll_options = std::move(followups_);
  } else {
    result_.status = merged;
  }
  return true;
}

void FetchTaskImpl::Report(ExecutionContext* context) {
  auto result = std::make_shared<Result>(std::move(result_));
  context->CallAfterLeaving([completion = std::move(completion_), result] {
    completion(std::move(*result));
  });
}

Status FetchTaskImpl::RunInternal(ExecutionContext* context) {
  OMBREL_LOG(FINE) << "Running Fetch Task internals.";
  int64_t local_change_id = kChangeIdUnspecified;
  const Status status =
      CallSync(&LocalStore::GetLargestChangeId, local_store_, context, &local_change_id);
  if (status != plenko::ds::SUCCESS) {
    OMBREL_LOG(ERROR) << "Getting largest local change ID failed, error: "
                      << FetchStatusText(status);
    return status;
  }
  if (is_startup_) {
    activity_delegate_->SetLargestLocalChangeId(local_change_id);
    OMBREL_LOG(INFO) << "Largest local change id for My Plenko at startup: " << local_change_id;
  }
  MakeRequestDescriptor(local_change_id);
  if (!item_ids_.empty()) return FetchItems(context);
  const Status root_status = EnsureRootIdSet(context);
  if (root_status != plenko::ds::SUCCESS) {
    OMBREL_LOG(ERROR) << "Could not ensure root ID is set, error: "
                      << FetchStatusText(root_status);
    return root_status;
  }
  if (skip_sync_) {
    OMBREL_LOG(FINE) << "Skipping sync.";
    return plenko::ds::SUCCESS;
  }
  if (platform_->delegate->IsBackgroundSyncingEnabled()) {
    OMBREL_LOG(FINE) << "Syncing corpus, local_change_id=" << local_change_id;
    return SyncCorpus(context, local_change_id);
  }
  OMBREL_LOG(FINE) << "Background syncing is not enabled, cancelling sync.";
  return plenko::ds::CANCELLED;
}

void FetchTaskImpl::MakeRequestDescriptor(int64_t local_change_id) {
  for (const plenko::ds::PollForChangesOptions& options : poll_options_) {
    if (!options.has_request_descriptor()) continue;
    request_descriptor_ = options.request_descriptor();
    return;
  }
  request_descriptor_.set_reason(
      local_change_id != 0 ? apps::plenko::common::data::RequestDescriptor::SYNC_POLL_FOR_CHANGES
                           : apps::plenko::common::data::RequestDescriptor::SYNC_INITIAL);
  request_descriptor_.set_open_plenko(!first_fetch_descriptor_made.exchange(true));
  request_descriptor_.set_sync_type(apps::plenko::common::data::RequestDescriptor::ASYNCHRONOUS);
}

Status FetchTaskImpl::EnsureRootIdSet(ExecutionContext* context) {
  std::string root_id;
  Status status = CallSync(&LocalStore::GetRootId, local_store_, context, &root_id);
  if (status == plenko::ds::SUCCESS) {
    OMBREL_CHECK_WITH_CODE(metrics_, !root_id.empty(), kCheckLocalRootIdNotEmpty);
    return status;
  }
  if (status == plenko::ds::INTERRUPTED) return status;
  status = CallSync(&CloudDataSource::GetRootId, static_cast<CloudDataSource*>(cloud_store_),
                    context, &root_id);
  if (status != plenko::ds::SUCCESS) return status;
  OMBREL_CHECK_WITH_CODE(metrics_, !root_id.empty(), kCheckCloudRootIdNotEmpty);
  return CallSync0(&LocalStore::SetRootId, local_store_, context, root_id);
}

Status FetchTaskImpl::FetchItems(ExecutionContext* context) {
  OMBREL_LOG(FINE) << "Fetching " << item_ids_.size()
                   << " item IDs and skipping poll for changes";
  plenko::ds::FindByIdsRequest request;
  *request.mutable_request_descriptor() = request_descriptor_;
  for (const std::string& id : item_ids_) request.add_id(id);
  std::unique_ptr<plenko::ds::ItemQueryResponse> response;
  const Status status = CallSync(&CloudDataSource::QueryByIds,
                                 static_cast<CloudDataSource*>(cloud_store_), context, &response,
                                 request);
  if (status == plenko::ds::INTERRUPTED) return status;
  if (status == plenko::ds::SUCCESS) {
    for (plenko::ds::Item& item : *response->mutable_item()) {
      result_.item_changes.push_back(MakeItemChangeWithItem(&item));
    }
  }
  result_.num_changes = static_cast<int32_t>(result_.item_changes.size());
  OMBREL_LOG(FINE) << "Fetched " << result_.num_changes << " changes from cloud without poll";
  return status;
}

Status FetchTaskImpl::SyncCorpus(ExecutionContext* context, int64_t local_change_id) {
  CorpusSyncEnvironment env;
  env.options = &options_;
  env.poll_options = &poll_options_;
  env.request_descriptor = &request_descriptor_;
  env.local_store = local_store_;
  env.cloud_store = cloud_store_;
  env.activity_delegate = activity_delegate_;
  env.metrics = metrics_;
  env.tracer = tracer_;
  env.executor = platform_executor_;
  env.clock = time_since_last_completion_->clock();
  env.matcher_factory = &matcher_factory_;
  CorpusSync sync(env, local_change_id, {&result_, &backfill_done_, &followups_});
  return sync.Run(context);
}

}  // namespace

std::unique_ptr<FetchTask> CreateFetchTaskImpl(
    SyncEngineTask::TypeId type, const plenko::ds::PollForChangesOptions& poll_options,
    bool is_startup, std::vector<std::string> item_ids, TaskContext* context,
    FetchStopwatch* stopwatch, TokenBucket* token_bucket, FetchTaskDelegate* delegate,
    ItemMatcherFactory matcher_factory) {
  return std::make_unique<FetchTaskImpl>(std::move(type), poll_options, is_startup,
                                         std::move(item_ids), context, stopwatch, token_bucket,
                                         delegate, std::move(matcher_factory));
}

void ResetFirstFetchDescriptorForTest() { first_fetch_descriptor_made = false; }

}  // namespace sync
}  // namespace ombrel
