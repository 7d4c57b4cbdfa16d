// The sync-side cloud store's front (every slot of the interface), its start-up and shutdown, the
// shared back-off, the quota flag and the adaptive batch size. Batched mutation is in
// cloud_store_batch.cc, resumable uploads in cloud_store_resumable.cc.

#include "client/sync/cloud_store.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "client/base/execution_context.h"
#include "client/base/execution_context_util.h"
#include "client/base/logging.h"
#include "client/common/url_util.h"
#include "client/proto/activity_minimal.pb.h"
#include "client/proto/options.pb.h"
#include "client/sync/cloud_store_core.h"
#include "client/sync/mutation_util.h"
#include "dataservice/proto/account.pb.h"
#include "dataservice/proto/app.pb.h"
#include "dataservice/proto/approval.pb.h"
#include "dataservice/proto/dumpombrel_stats.pb.h"
#include "dataservice/proto/enterprise_metadata.pb.h"
#include "dataservice/proto/item_suggest.pb.h"
#include "dataservice/proto/query.pb.h"
#include "dataservice/proto/revision.pb.h"
#include "dataservice/proto/suggest.pb.h"
#include "dataservice/proto/user_pref.pb.h"
#include "dataservice/proto/workspace.pb.h"

namespace ombrel {
namespace sync {

namespace {

using plenko::ds::Status;

constexpr absl::Duration kQuotaHoldBack = absl::Seconds(120);
constexpr int32_t kBatchSizeCap = 100;
constexpr int kFullBatchesBeforeIncrease = 5;
constexpr absl::Duration kBatchSizeIncreaseInterval = absl::Seconds(10);
constexpr absl::Duration kBatchSizeDecreaseInterval = absl::Seconds(5);

// Codes of the failed checks of this file.
constexpr uint32_t kBatchMutateCalledCode = 1853000402u;
constexpr uint32_t kListRevisionsCalledCode = 1853000403u;
constexpr uint32_t kGetRevisionCalledCode = 1853000404u;

// "host[:port]" of an "https://host[:port]..." origin, lower case; empty for anything else.
std::string HttpsAuthority(const std::string& url) {
  constexpr absl::string_view kScheme = "https://";
  if (!absl::StartsWithIgnoreCase(url, kScheme)) return std::string();
  const std::string rest = url.substr(kScheme.size());
  return absl::AsciiStrToLower(rest.substr(0, rest.find_first_of("/?#")));
}

ExponentialBackoffOptions ToBackoffOptions(const options::ExponentialBackoffOptions& options) {
  return ExponentialBackoffOptions{options.start_ms(), options.limit_ms(), options.multiplier()};
}

// The front: every slot of the interface, each a line or two over the core.
class CloudStoreImpl final : public CloudStore {
 public:
  CloudStoreImpl(CloudDataSource* cloud_data_source, ExecutionContextPool* execution_context_pool,
                 MetricsDelegate* metrics_delegate, const Clock* clock)
      : core_(std::make_shared<CloudStoreCore>(cloud_data_source, execution_context_pool,
                                               metrics_delegate, clock)) {
    if (metrics_delegate != nullptr) metrics_delegate->NoteLocation(OMBREL_FROM_HERE);
  }

  // Calls still waiting for the service are answered CANCELLED; what the store started itself
  // drains on its own (cloud_store_core.h).
  ~CloudStoreImpl() override { core_->Shutdown(); }

  void Initialize(const options::InitializeOptions& options,
                  const std::set<plenko::ds::Field>& /*default_fields*/, bool /*lumbra_space*/,
                  Platform* /*platform*/, UploadTracker* /*upload_tracker*/,
                  StructuredLogger* /*structured_logger*/, std::shared_ptr<TaskExecutor> executor,
                  std::shared_ptr<TaskExecutor> /*transport_executor*/,
                  StatusCallback callback) override {
    core_->Initialize(options, executor.get());
    callback(plenko::ds::SUCCESS);
  }
  void SetMetricsDelegate(MetricsDelegate* /*metrics_delegate*/) override {}
  void Shutdown() override { core_->Shutdown(); }

  void GetAccountSettings(
      const plenko::ds::ListUserPrefsRequest& request,
      std::function<void(const plenko::ds::ListUserPrefsResponse&)> callback) override {
    ForwardRequest(OMBREL_FROM_HERE, &CloudDataSource::GetAccountSettings, request,
                   std::move(callback));
  }
  void GetAccount(const plenko::ds::UserAccountRequest& request,
                  std::function<void(const plenko::ds::UserAccountResponse&)> callback) override {
    ForwardRequest(OMBREL_FROM_HERE, &CloudDataSource::GetAccount, request, std::move(callback));
  }
  void GetAppList(std::function<void(const plenko::ds::AppSettingsResponse&)> callback) override {
    core_->Forward(OMBREL_FROM_HERE, std::move(callback), 1,
                   [](auto* source, auto answer) { source->GetAppList(std::move(answer)); });
  }
  void GetCategoryMetadata(
      const plenko::ds::CategoryMetadataRequest& request,
      std::function<void(const plenko::ds::CategoryMetadataResponse&)> callback) override {
    ForwardRequest(OMBREL_FROM_HERE, &CloudDataSource::GetCategoryMetadata, request,
                   std::move(callback));
  }
  void PagedQuery(const plenko::ds::ItemQueryWithOptions& request,
                  ItemQueryCallback callback) override {
    ForwardRequest(OMBREL_FROM_HERE, &CloudDataSource::PagedQuery, request, std::move(callback));
  }
  void QueryByIds(const plenko::ds::FindByIdsRequest& request,
                  ItemQueryCallback callback) override {
    ForwardRequest(OMBREL_FROM_HERE, &CloudDataSource::QueryByIds, request, std::move(callback));
  }
  void ListChanges(
      const std::vector<plenko::ds::ListChangesRequest>& requests,
      std::function<void(std::vector<plenko::ds::ListChangesResponse>)> callback) override {
    core_->Forward(OMBREL_FROM_HERE, std::move(callback), requests.size(),
                   [requests](auto* source, auto answer) {
                     source->ListChanges(requests, std::move(answer));
                   });
  }
  void Create(const MutateItemRequest& request, MutateCallback callback) override {
    plenko::ds::MutateItemResponse validation = ValidateMutateRequest(request);
    if (validation.status() != plenko::ds::SUCCESS) {
      OMBREL_LOG(ERROR) << validation.error_message();
      callback(validation);
      return;
    }
    ForwardRequest(OMBREL_FROM_HERE, &CloudDataSource::Create, request, std::move(callback));
  }
  void Copy(const MutateItemRequest& request, MutateCallback callback) override {
    ForwardRequest(OMBREL_FROM_HERE, &CloudDataSource::Copy, request, std::move(callback));
  }
  void Update(const MutateItemRequest& request, MutateCallback callback) override {
    ForwardRequest(OMBREL_FROM_HERE, &CloudDataSource::Update, request, std::move(callback));
  }
  void Delete(const MutateItemRequest& request, MutateCallback callback) override {
    ForwardRequest(OMBREL_FROM_HERE, &CloudDataSource::Delete, request, std::move(callback));
  }
  void Remove(const MutateItemRequest& request, MutateCallback callback) override {
    ForwardRequest(OMBREL_FROM_HERE, &CloudDataSource::Remove, request, std::move(callback));
  }
  // Not meant to be called on this store: batches go through BatchMutateWithListener.
  void BatchMutate(std::vector<BatchContext> batch, ContentCache* content_cache,
                   BatchMutateCallback callback) override {
    core_->Check(false, kBatchMutateCalledCode, "false", OMBREL_FROM_HERE);
    core_->BatchMutateWithListener(std::move(batch), content_cache, nullptr, std::move(callback));
  }
  void GetDumpStats(
      std::function<void(plenko::ds::Status, plenko::ds::DumpombrelStats)> callback) override {
    core_->Forward(OMBREL_FROM_HERE, std::move(callback), 1,
                   [](auto* source, auto answer) { source->GetDumpStats(std::move(answer)); });
  }
  void ListPlenkos(const plenko::ds::TeamPlenkoQueryRequest& request,
                   ItemQueryCallback callback) override {
    ForwardRequest(OMBREL_FROM_HERE, &CloudDataSource::ListPlenkos, request, std::move(callback));
  }
  void ListMachineRoots(const plenko::ds::MachineRootQueryRequest& request,
                        ItemQueryCallback callback) override {
    ForwardRequest(OMBREL_FROM_HERE, &CloudDataSource::ListMachineRoots, request,
                   std::move(callback));
  }
  void ListExternalMediaRoots(const plenko::ds::MachineRootQueryRequest& request,
                              ItemQueryCallback callback) override {
    ForwardRequest(OMBREL_FROM_HERE, &CloudDataSource::ListExternalMediaRoots, request,
                   std::move(callback));
  }
  void ListArbitrarySyncFolders(const plenko::ds::ArbitrarySyncFolderQueryRequest& request,
                                ItemQueryCallback callback) override {
    ForwardRequest(OMBREL_FROM_HERE, &CloudDataSource::ListArbitrarySyncFolders, request,
                   std::move(callback));
  }
  void ListWorkspaces(
      const plenko::ds::WorkspaceQueryRequest& request,
      std::function<void(std::unique_ptr<plenko::ds::WorkspaceQueryResponse>)> callback) override {
    ForwardRequest(OMBREL_FROM_HERE, &CloudDataSource::ListWorkspaces, request,
                   std::move(callback));
  }
  void ListWorkspacesByIds(
      const plenko::ds::WorkspaceFindByIdsRequest& request,
      std::function<void(std::unique_ptr<plenko::ds::WorkspaceFindByIdsResponse>)> callback)
      override {
    ForwardRequest(OMBREL_FROM_HERE, &CloudDataSource::ListWorkspacesByIds, request,
                   std::move(callback));
  }
  void ListApprovals(
      const plenko::ds::ApprovalQueryRequest& request,
      std::function<void(std::unique_ptr<plenko::ds::ApprovalQueryResponse>)> callback) override {
    ForwardRequest(OMBREL_FROM_HERE, &CloudDataSource::ListApprovals, request, std::move(callback));
  }
  void ListApprovalsByIds(
      const plenko::ds::ApprovalFindByIdsRequest& request,
      std::function<void(std::unique_ptr<plenko::ds::ApprovalFindByIdsResponse>)> callback)
      override {
    ForwardRequest(OMBREL_FROM_HERE, &CloudDataSource::ListApprovalsByIds, request,
                   std::move(callback));
  }
  void ListApprovalEvents(
      const plenko::ds::ApprovalEventQueryRequest& request,
      std::function<void(std::unique_ptr<plenko::ds::ApprovalEventQueryResponse>)> callback)
      override {
    ForwardRequest(OMBREL_FROM_HERE, &CloudDataSource::ListApprovalEvents, request,
                   std::move(callback));
  }
  void CreateApproval(const plenko::ds::CreateApprovalRequest& request,
                      ApprovalMutationCallback callback) override {
    ForwardRequest(OMBREL_FROM_HERE, &CloudDataSource::CreateApproval, request,
                   std::move(callback));
  }
  void CancelApproval(const plenko::ds::CancelApprovalRequest& request,
                      ApprovalMutationCallback callback) override {
    ForwardRequest(OMBREL_FROM_HERE, &CloudDataSource::CancelApproval, request,
                   std::move(callback));
  }
  void CommentApproval(const plenko::ds::CommentApprovalRequest& request,
                       ApprovalMutationCallback callback) override {
    ForwardRequest(OMBREL_FROM_HERE, &CloudDataSource::CommentApproval, request,
                   std::move(callback));
  }
  void RecordApprovalDecision(const plenko::ds::RecordApprovalDecisionRequest& request,
                              ApprovalMutationCallback callback) override {
    ForwardRequest(OMBREL_FROM_HERE, &CloudDataSource::RecordApprovalDecision, request,
                   std::move(callback));
  }
  void SetApprovalDueTime(const plenko::ds::SetApprovalDueTimeRequest& request,
                          ApprovalMutationCallback callback) override {
    ForwardRequest(OMBREL_FROM_HERE, &CloudDataSource::SetApprovalDueTime, request,
                   std::move(callback));
  }
  void ChangeApprovalReviewers(const plenko::ds::ChangeApprovalReviewersRequest& request,
                               ApprovalMutationCallback callback) override {
    ForwardRequest(OMBREL_FROM_HERE, &CloudDataSource::ChangeApprovalReviewers, request,
                   std::move(callback));
  }
  void MutateWorkspace(
      const MutateWorkspaceRequest& request,
      std::function<void(const plenko::ds::MutateWorkspaceResponse&)> callback) override {
    plenko::ds::MutateWorkspaceResponse validation = ValidateMutateWorkspaceRequest(request);
    if (validation.status() != plenko::ds::SUCCESS) {
      OMBREL_LOG(ERROR) << validation.extended_status().message();
      callback(validation);
      return;
    }
    ForwardRequest(OMBREL_FROM_HERE, &CloudDataSource::MutateWorkspace, request,
                   std::move(callback));
  }
  void FetchCloudIds(
      const plenko::ds::GenerateIdsRequest& request,
      std::function<void(std::unique_ptr<plenko::ds::GenerateIdsResponse>)> callback) override {
    ForwardRequest(OMBREL_FROM_HERE, &CloudDataSource::FetchCloudIds, request, std::move(callback));
  }
  // Revisions are not read through this store; the call goes straight to the real data source.
  void ListRevisions(
      const plenko::ds::ListRevisionsRequest& request,
      std::function<void(const plenko::ds::ListRevisionsResponse&)> callback) override {
    core_->Check(false, kListRevisionsCalledCode, "false", OMBREL_FROM_HERE);
    core_->cloud_data_source()->ListRevisions(request, std::move(callback));
  }
  void GetRevision(const plenko::ds::GetRevisionRequest& request,
                   std::function<void(const plenko::ds::GetRevisionResponse&)> callback) override {
    core_->Check(false, kGetRevisionCalledCode, "false", OMBREL_FROM_HERE);
    core_->cloud_data_source()->GetRevision(request, std::move(callback));
  }
  void QueryPlenkoActivity(const ActivityQueryRequest& request,
                           std::function<void(const ActivityQueryResponse&)> callback) override {
    core_->cloud_data_source()->QueryPlenkoActivity(request, std::move(callback));
  }
  // The data callback goes to the real data source as it is; only `done` is forwarded.
  void DownloadContent(const std::string& item_id, const std::string& revision_id, int64_t offset,
                       int64_t length, int64_t total_size, DownloadPriority priority,
                       ContentCache* content_cache, DataCallback data_callback,
                       StatusCallback done) override {
    core_->Forward(OMBREL_FROM_HERE, std::move(done), 1,
                   [item_id, revision_id, offset, length, total_size, priority, content_cache,
                    data_callback = std::move(data_callback)](auto* source, auto answer) {
                     source->DownloadContent(item_id, revision_id, offset, length, total_size,
                                             priority, content_cache, data_callback,
                                             std::move(answer));
                   });
  }
  void DownloadThumbnail(const plenko::ds::ThumbnailRequest& request, DataCallback data_callback,
                         StatusCallback done) override {
    core_->cloud_data_source()->DownloadThumbnail(request, std::move(data_callback),
                                                  std::move(done));
  }
  void GetRootId(std::function<void(plenko::ds::Status, std::string)> callback) override {
    core_->Forward(OMBREL_FROM_HERE, std::move(callback), 1,
                   [](auto* source, auto answer) { source->GetRootId(std::move(answer)); });
  }
  void GetResumableUploadUrl(
      const plenko::ds::Item& item, const MutateItemRequest& request,
      std::function<void(plenko::ds::Status, std::string)> callback) override {
    core_->GetResumableUploadUrl(item, request, std::move(callback));
  }
  void GetResumableUploadStatus(
      const std::string& upload_url,
      std::function<void(plenko::ds::Status, int64_t)> callback) override {
    core_->GetResumableUploadStatus(upload_url, std::move(callback));
  }
  void ResumableUpload(const std::string& upload_url, const plenko::ds::Item& item, int64_t offset,
                       int64_t length, CacheStream* stream, ContentCache* content_cache,
                       MutateCallback callback) override {
    core_->ResumableUpload(upload_url, item, offset, length, stream, content_cache,
                           std::move(callback));
  }
  void GetQuickAccessItems(int32_t max_items, const plenko::ds::ClientInfo& client_info,
                           ItemQueryCallback callback) override {
    core_->Forward(OMBREL_FROM_HERE, std::move(callback), 1,
                   [max_items, client_info](auto* source, auto answer) {
                     source->GetQuickAccessItems(max_items, client_info, std::move(answer));
                   });
  }
  void GetQuerySuggestions(
      const plenko::ds::GetQuerySuggestionsRequest& request,
      std::function<void(const plenko::ds::GetQuerySuggestionsResponse&)> callback) override {
    ForwardRequest(OMBREL_FROM_HERE, &CloudDataSource::GetQuerySuggestions, request,
                   std::move(callback));
  }

  int32_t GetMaxBatchSize() override { return core_->GetMaxBatchSize(); }
  bool MaybeIncreaseMaxBatchSize(int32_t completed_batch_size) override {
    return core_->MaybeIncreaseMaxBatchSize(completed_batch_size);
  }
  bool MaybeDecreaseMaxBatchSize() override { return core_->MaybeDecreaseMaxBatchSize(); }
  void BatchMutateWithListener(std::vector<BatchContext> batch, ContentCache* content_cache,
                               UploadUrlListener listener, BatchMutateCallback callback) override {
    core_->BatchMutateWithListener(std::move(batch), content_cache, std::move(listener),
                                   std::move(callback));
  }

 private:
  // Forwards a slot whose only argument is its request: `method` of the real data source is
  // called with a copy of it.
  template <typename Request, typename Callback>
  void ForwardRequest(const Location& location,
                      void (CloudDataSource::*method)(const Request&, Callback),
                      const Request& request, Callback callback) {
    core_->Forward(location, std::move(callback), 1,
                   [method, request](CloudDataSource* source, Callback answer) {
                     (source->*method)(request, std::move(answer));
                   });
  }

  const std::shared_ptr<CloudStoreCore> core_;
};

// Waits in `context` for a call whose callback takes one value: the value lands in `*out`.
template <typename T, typename Call>
Status WaitForValue(ExecutionContext* context, const Location& location, T* out, Call call) {
  if (context->IsInterrupted()) return plenko::ds::INTERRUPTED;
  auto wait = std::make_shared<ombrel::internal::SyncWait>(context);
  call([out, wait](T value) {
    if (!wait->Accepts()) return;
    *out = std::move(value);
    wait->Deliver(plenko::ds::SUCCESS);
  });
  return wait->Wait(location);
}

}  // namespace

Status CloudStore::ListChangesSync(const std::vector<plenko::ds::ListChangesRequest>& requests,
                                   std::vector<plenko::ds::ListChangesResponse>* responses,
                                   ExecutionContext* context) {
  return WaitForValue(context, OMBREL_FROM_HERE, responses, [this, &requests](auto callback) {
    ListChanges(requests, std::move(callback));
  });
}

Status CloudStore::BatchMutateSync(std::vector<BatchContext> batch, ContentCache* content_cache,
                                   UploadUrlListener listener,
                                   std::vector<plenko::ds::MutateItemResponse>* responses,
                                   ExecutionContext* context) {
  return WaitForValue(context, OMBREL_FROM_HERE, responses, [&](auto callback) {
    BatchMutateWithListener(std::move(batch), content_cache, std::move(listener),
                            std::move(callback));
  });
}

void CreateCloudStore(std::unique_ptr<CloudStore>* store, CloudDataSource* cloud_data_source,
                      ExecutionContextPool* execution_context_pool,
                      MetricsDelegate* metrics_delegate, const Clock* clock) {
  *store = std::make_unique<CloudStoreImpl>(cloud_data_source, execution_context_pool,
                                            metrics_delegate, clock);
}

CloudStoreCore::CloudStoreCore(CloudDataSource* cloud_data_source,
                               ExecutionContextPool* execution_context_pool,
                               MetricsDelegate* metrics_delegate, const Clock* clock)
    : cloud_data_source_(cloud_data_source),
      execution_context_pool_(execution_context_pool),
      metrics_delegate_(metrics_delegate),
      clock_(clock),
      quota_exceeded_flag_(clock) {}

void CloudStoreCore::Initialize(const options::InitializeOptions& options, TaskExecutor* executor) {
  Check(executor != nullptr, 1853000405u, "executor != nullptr", OMBREL_FROM_HERE);
  executor_ = executor;
  const int32_t max_batch_size = std::min(options.max_operation_batch_size(), kBatchSizeCap);
  max_batch_size_state_ = std::make_unique<MaxBatchSizeState>();
  max_batch_size_state_->capacity_policy = CapacityPolicy::Create(
      kFullBatchesBeforeIncrease, kBatchSizeIncreaseInterval, kBatchSizeDecreaseInterval, clock_);
  max_batch_size_state_->current = max_batch_size;
  max_batch_size_state_->upper_bound = max_batch_size;
  backoff_timer_ = std::make_unique<ExponentialBackoffTimer>(
      ToBackoffOptions(options.exponential_backoff_options()), executor, clock_);
  // The size switch follows the file-dance option, not `enable_resumable_uploads`: without file
  // dance nothing is uploaded resumably by size alone.
  resumable_upload_minimum_size_bytes_ = options.enable_file_dance()
                                             ? options.resumable_upload_minimum_size_bytes()
                                             : std::numeric_limits<int64_t>::max();
  upload_authority_ = HttpsAuthority(GetCombraHost(options.plenko_api_options()));
}

void CloudStoreCore::Shutdown() {
  is_shutdown_ = true;
  CancelPending();
}

void CloudStoreCore::CancelPending() {
  if (executor_ == nullptr) return;  // never initialised: nothing can be pending
  // Callers hear CANCELLED in the order of their calls.
  std::vector<std::pair<uint64_t, std::unique_ptr<cloud_store_internal::PendingCallBase>>> pending(
      std::make_move_iterator(pending_.begin()), std::make_move_iterator(pending_.end()));
  pending_.clear();
  std::sort(pending.begin(), pending.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [id, call] : pending) {
    executor_->PostTask(OMBREL_FROM_HERE, call->TakeCancellation());
  }
}

void CloudStoreCore::UpdateDelay(bool longer) {
  if (longer) {
    backoff_timer_->IncreaseDelay();
  } else {
    backoff_timer_->Reset();
  }
}

absl::Duration CloudStoreCore::current_delay() const {
  return backoff_timer_ ? backoff_timer_->current_delay() : absl::ZeroDuration();
}

bool CloudStoreCore::Check(bool condition, uint32_t code, const char* expression,
                           const Location& location) {
  if (!condition) ReportFailedCheck(metrics_delegate_, code, expression, location);
  return condition;
}

bool CloudStoreCore::QuotaExceededRecently() { return quota_exceeded_flag_.Get(); }

void CloudStoreCore::NoteQuotaExceeded() {
  if (!quota_exceeded_flag_.Get()) quota_exceeded_flag_.Set(kQuotaHoldBack);
}

bool CloudStoreCore::IsTrustedUploadUrl(const std::string& upload_url) const {
  return !upload_authority_.empty() && HttpsAuthority(upload_url) == upload_authority_;
}

void CloudStoreCore::ResumableUpload(const std::string& upload_url, const plenko::ds::Item& item,
                                     int64_t offset, int64_t length, CacheStream* stream,
                                     ContentCache* content_cache,
                                     CloudDataSource::MutateCallback callback) {
  if (QuotaExceededRecently()) {
    OMBREL_LOG(INFO) << "Quota was exceeded recently, skipping resumable upload.";
    callback(MakeAnswerWithStatus<plenko::ds::MutateItemResponse>(plenko::ds::THROTTLED));
    return;
  }
  Forward(OMBREL_FROM_HERE, std::move(callback), 1,
          [upload_url, item, offset, length, stream, content_cache](auto* source, auto answer) {
            source->ResumableUpload(upload_url, item, offset, length, stream, content_cache,
                                    std::move(answer));
          });
}

void CloudStoreCore::GetResumableUploadUrl(
    const plenko::ds::Item& item, const MutateItemRequest& request,
    std::function<void(plenko::ds::Status, std::string)> callback) {
  Forward(OMBREL_FROM_HERE, std::move(callback), 1, [item, request](auto* source, auto answer) {
    source->GetResumableUploadUrl(item, request, std::move(answer));
  });
}

void CloudStoreCore::GetResumableUploadStatus(
    const std::string& upload_url, std::function<void(plenko::ds::Status, int64_t)> callback) {
  Forward(OMBREL_FROM_HERE, std::move(callback), 1, [upload_url](auto* source, auto answer) {
    source->GetResumableUploadStatus(upload_url, std::move(answer));
  });
}

int32_t CloudStoreCore::GetMaxBatchSize() const { return max_batch_size_state_->current; }

bool CloudStoreCore::MaybeIncreaseMaxBatchSize(int32_t completed_batch_size) {
  MaxBatchSizeState& state = *max_batch_size_state_;
  if (completed_batch_size >= state.current) ++state.full_batch_count;
  if (!state.capacity_policy->CanIncreaseCapacity(state.full_batch_count)) return false;
  // ceil(current * 1.5), capped at the starting maximum.
  state.current = std::min(state.current + (state.current + 1) / 2, state.upper_bound);
  state.full_batch_count = 0;
  state.capacity_policy->OnCapacityChanged();
  return true;
}

bool CloudStoreCore::MaybeDecreaseMaxBatchSize() {
  MaxBatchSizeState& state = *max_batch_size_state_;
  if (state.current == 1) return false;
  if (!state.capacity_policy->CanDecreaseCapacity()) return false;
  state.current = std::max(state.current / 2, 1);
  state.full_batch_count = 0;
  state.capacity_policy->OnCapacityChanged();
  return true;
}

}  // namespace sync
}  // namespace ombrel
