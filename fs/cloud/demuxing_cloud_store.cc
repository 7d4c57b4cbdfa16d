// The demuxing decorator's sharing of initialisation, account and My Plenko change requests, and
// its pass-through of every other operation.

#include "fs/cloud/demuxing_cloud_store.h"

#include <cstdlib>
#include <utility>

#include "client/base/location.h"
#include "client/base/logging.h"
#include "client/base/task_executor.h"

namespace ombrel {
namespace fs {

namespace {

// A broken invariant of the decorator's own bookkeeping, or of the inner store's contract of one
// answer per request: continuing would answer callers with the wrong data.
void DemuxCheck(bool condition, const char* what) {
  if (condition) return;
  OMBREL_LOG(ERROR) << "Demuxing cloud store invariant broken: " << what;
  std::abort();
}

// Listings that may share one answer: they ask for the same changes with the same fields.
bool CompatibleChangeRequests(const plenko::ds::ListChangesRequest& a,
                              const plenko::ds::ListChangesRequest& b) {
  if (a.start_change_id() != b.start_change_id()) return false;
  if (a.include_deleted() != b.include_deleted()) return false;
  if (a.include_subscribed() != b.include_subscribed()) return false;
  if (a.field_size() != b.field_size()) return false;
  for (int i = 0; i < a.field_size(); ++i) {
    if (a.field(i) != b.field(i)) return false;
  }
  return true;
}

// The index of the request that is shared: the first of the user's own store that asks for more
// than one change; -1 when there is none.
int FindMyPlenkoRequest(const std::vector<plenko::ds::ListChangesRequest>& requests) {
  for (size_t i = 0; i < requests.size(); ++i) {
    if (requests[i].team_plenko_id().empty() && requests[i].max_results() >= 2) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

}  // namespace

DemuxingCloudStoreDecorator::DemuxingCloudStoreDecorator(std::shared_ptr<CloudDataSource> inner,
                                                         std::shared_ptr<TaskExecutor> executor,
                                                         const Clock* clock)
    : account_answer_valid_(clock),
      change_answer_valid_(clock),
      inner_(std::move(inner)),
      executor_(std::move(executor)) {}

DemuxingCloudStoreDecorator::~DemuxingCloudStoreDecorator() = default;

template <typename Answer>
std::function<void(Answer)> DemuxingCloudStoreDecorator::OnExecutor(
    void (DemuxingCloudStoreDecorator::*method)(Answer)) {
  std::weak_ptr<DemuxingCloudStoreDecorator> weak = weak_from_this();
  std::shared_ptr<TaskExecutor> executor = executor_;
  return [weak, executor, method](Answer answer) {
    using Stored = std::decay_t<Answer>;
    auto stored = std::make_shared<Stored>(std::move(answer));
    executor->PostTask(OMBREL_FROM_HERE, [weak, method, stored] {
      std::shared_ptr<DemuxingCloudStoreDecorator> self = weak.lock();
      if (self == nullptr) return;
      ((*self).*method)(std::move(*stored));
    });
  };
}

DemuxingCloudStoreDecorator::ChangesCallback DemuxingCloudStoreDecorator::HopToExecutor(
    ChangesCallback callback) {
  return [executor = executor_,
          callback = std::move(callback)](std::vector<plenko::ds::ListChangesResponse> answer) {
    auto stored = std::make_shared<std::vector<plenko::ds::ListChangesResponse>>(std::move(answer));
    executor->PostTask(OMBREL_FROM_HERE, [callback, stored] { callback(std::move(*stored)); });
  };
}

void DemuxingCloudStoreDecorator::Initialize(
    const options::InitializeOptions& options, const std::set<plenko::ds::Field>& default_fields,
    bool lumbra_space, Platform* platform, UploadTracker* upload_tracker,
    StructuredLogger* structured_logger, std::shared_ptr<TaskExecutor> executor,
    std::shared_ptr<TaskExecutor> transport_executor, StatusCallback callback) {
  if (initialization_status_.has_value()) {
    callback(*initialization_status_);
    return;
  }
  waiting_initialize_callers_.push_back(std::move(callback));
  // Callers arriving while the first initialisation runs share its outcome instead of
  // initialising the inner store a second time.
  if (initializing_) return;
  initializing_ = true;
  std::weak_ptr<DemuxingCloudStoreDecorator> weak = weak_from_this();
  inner_->Initialize(options, default_fields, lumbra_space, platform, upload_tracker,
                     structured_logger, std::move(executor), std::move(transport_executor),
                     [weak](plenko::ds::Status status) {
                       if (auto self = weak.lock()) self->OnInitialized(status);
                     });
}

void DemuxingCloudStoreDecorator::OnInitialized(plenko::ds::Status status) {
  initialization_status_ = status;
  initializing_ = false;
  std::vector<StatusCallback> callers = std::move(waiting_initialize_callers_);
  waiting_initialize_callers_.clear();
  for (StatusCallback& caller : callers) caller(status);
}

void DemuxingCloudStoreDecorator::SetMetricsDelegate(MetricsDelegate* metrics_delegate) {
  metrics_delegate_ = metrics_delegate != nullptr ? metrics_delegate : &built_in_metrics_delegate_;
  inner_->SetMetricsDelegate(metrics_delegate);
}

void DemuxingCloudStoreDecorator::Shutdown() { inner_->Shutdown(); }

void DemuxingCloudStoreDecorator::GetAccount(const plenko::ds::UserAccountRequest& request,
                                             AccountCallback callback) {
  const bool saved_valid = account_answer_valid_.Get();
  if (!waiting_account_callers_.empty() || saved_valid) {
    if (request.fields() != saved_account_fields_) {
      OMBREL_LOG(ERROR) << "Can't demux due to inconsistent fields: " << request.fields()
                        << " vs " << saved_account_fields_;
      inner_->GetAccount(request, std::move(callback));
      return;
    }
  }
  if (saved_valid) {
    DemuxCheck(waiting_account_callers_.empty(), "account callers wait beside a saved answer");
    OMBREL_LOG(FINE) << "Returning saved Account.";
    callback(saved_account_answer_);
    return;
  }
  waiting_account_callers_.push_back(std::move(callback));
  if (waiting_account_callers_.size() != 1) return;
  saved_account_fields_ = request.fields();
  saved_account_answer_.Clear();
  inner_->GetAccount(request,
                     OnExecutor<const plenko::ds::UserAccountResponse&>(
                         &DemuxingCloudStoreDecorator::OnAccount));
}

void DemuxingCloudStoreDecorator::OnAccount(const plenko::ds::UserAccountResponse& response) {
  OMBREL_LOG(FINE) << "Returning " << waiting_account_callers_.size()
                   << " copies of account response.";
  std::vector<AccountCallback> callers = std::move(waiting_account_callers_);
  waiting_account_callers_.clear();
  saved_account_answer_ = response;
  account_answer_valid_.Set(kReuseDuration);
  for (AccountCallback& caller : callers) caller(saved_account_answer_);
}

void DemuxingCloudStoreDecorator::ListChanges(
    const std::vector<plenko::ds::ListChangesRequest>& requests, ChangesCallback callback) {
  if (requests.empty()) {
    callback({});
    return;
  }
  std::vector<plenko::ds::ListChangesRequest> others = requests;
  const int my_plenko_index = FindMyPlenkoRequest(requests);
  if (my_plenko_index >= 0) others.erase(others.begin() + my_plenko_index);

  using Responses = std::vector<plenko::ds::ListChangesResponse>;
  // The join is not thread-safe and the inner store answers on threads of its own: every input
  // reaches it on the executor.
  PromiseAll<Responses> join;
  if (my_plenko_index >= 0) {
    ListChangesForMyPlenko(requests[my_plenko_index], HopToExecutor(join.GetNext()));
  }
  if (!others.empty()) inner_->ListChanges(others, HopToExecutor(join.GetNext()));
  const bool has_others = !others.empty();
  join.Then([my_plenko_index, has_others, callback = std::move(callback)](
                PromiseAll<Responses>::Results results) {
    Responses answer;
    if (has_others) answer = std::move(std::get<0>(results.back()));
    if (my_plenko_index >= 0) {
      Responses& mine = std::get<0>(results.front());
      DemuxCheck(mine.size() == 1, "one My Plenko request got other than one answer");
      answer.insert(answer.begin() + my_plenko_index, std::move(mine.front()));
    }
    callback(std::move(answer));
  });
}

void DemuxingCloudStoreDecorator::ListChangesForMyPlenko(plenko::ds::ListChangesRequest request,
                                                         ChangesCallback done) {
  const bool saved_valid = change_answer_valid_.Get();
  if (!waiting_change_callers_.empty() || saved_valid) {
    DemuxCheck(request.team_plenko_id().empty() && saved_change_request_.team_plenko_id().empty(),
               "a shared-store listing compared for sharing");
    if (!CompatibleChangeRequests(request, saved_change_request_)) {
      OMBREL_LOG(ERROR) << "Can't demux due to incompatible requests:\n"
                        << request.DebugString() << "\nvs.\n"
                        << saved_change_request_.DebugString();
      metrics_delegate_->RecordChangelogStartChangeIdsDivergent(static_cast<int>(
          static_cast<int32_t>(saved_change_request_.start_change_id() - request.start_change_id())));
      inner_->ListChanges({std::move(request)}, std::move(done));
      return;
    }
  }
  if (saved_valid) {
    DemuxCheck(waiting_change_callers_.empty(), "change callers wait beside a saved answer");
    OMBREL_LOG(FINE) << "Returning saved My Plenko changelog";
    done({saved_change_answer_});
    return;
  }
  waiting_change_callers_.push_back(std::move(done));
  if (waiting_change_callers_.size() != 1) return;
  saved_change_request_ = request;
  saved_change_answer_.Clear();
  inner_->ListChanges({std::move(request)},
                      OnExecutor<std::vector<plenko::ds::ListChangesResponse>>(
                          &DemuxingCloudStoreDecorator::OnMyPlenkoChanges));
}

void DemuxingCloudStoreDecorator::OnMyPlenkoChanges(
    std::vector<plenko::ds::ListChangesResponse> responses) {
  DemuxCheck(responses.size() == 1, "the inner store answered one listing with other than one");
  std::vector<ChangesCallback> callers = std::move(waiting_change_callers_);
  waiting_change_callers_.clear();
  if (callers.empty()) return;
  const size_t n = callers.size();
  if (n == 1) {
    saved_change_answer_ = responses.front();
    change_answer_valid_.Set(kReuseDuration);
  } else {
    OMBREL_LOG(FINE) << "Returning " << n << " copies of My Plenko changelog.";
    for (size_t i = 0; i + 1 < n; ++i) callers[i](responses);
    saved_change_request_.Clear();
  }
  callers.back()(std::move(responses));
}

// --- Pass-through operations ----------------------------------------------------------------

void DemuxingCloudStoreDecorator::GetAccountSettings(
    const plenko::ds::ListUserPrefsRequest& request,
    std::function<void(const plenko::ds::ListUserPrefsResponse&)> callback) {
  inner_->GetAccountSettings(request, std::move(callback));
}

void DemuxingCloudStoreDecorator::GetAppList(
    std::function<void(const plenko::ds::AppSettingsResponse&)> callback) {
  inner_->GetAppList(std::move(callback));
}

void DemuxingCloudStoreDecorator::GetCategoryMetadata(
    const plenko::ds::CategoryMetadataRequest& request,
    std::function<void(const plenko::ds::CategoryMetadataResponse&)> callback) {
  inner_->GetCategoryMetadata(request, std::move(callback));
}

void DemuxingCloudStoreDecorator::PagedQuery(const plenko::ds::ItemQueryWithOptions& request,
                                             ItemQueryCallback callback) {
  inner_->PagedQuery(request, std::move(callback));
}

void DemuxingCloudStoreDecorator::QueryByIds(const plenko::ds::FindByIdsRequest& request,
                                             ItemQueryCallback callback) {
  inner_->QueryByIds(request, std::move(callback));
}

void DemuxingCloudStoreDecorator::Create(const MutateItemRequest& request,
                                         MutateCallback callback) {
  inner_->Create(request, std::move(callback));
}

void DemuxingCloudStoreDecorator::Copy(const MutateItemRequest& request, MutateCallback callback) {
  inner_->Copy(request, std::move(callback));
}

void DemuxingCloudStoreDecorator::Update(const MutateItemRequest& request,
                                         MutateCallback callback) {
  inner_->Update(request, std::move(callback));
}

void DemuxingCloudStoreDecorator::Delete(const MutateItemRequest& request,
                                         MutateCallback callback) {
  inner_->Delete(request, std::move(callback));
}

void DemuxingCloudStoreDecorator::Remove(const MutateItemRequest& request,
                                         MutateCallback callback) {
  inner_->Remove(request, std::move(callback));
}

void DemuxingCloudStoreDecorator::BatchMutate(std::vector<BatchContext> batch,
                                              ContentCache* content_cache,
                                              BatchMutateCallback callback) {
  inner_->BatchMutate(std::move(batch), content_cache, std::move(callback));
}

void DemuxingCloudStoreDecorator::GetDumpStats(
    std::function<void(plenko::ds::Status, plenko::ds::DumpombrelStats)> callback) {
  inner_->GetDumpStats(std::move(callback));
}

void DemuxingCloudStoreDecorator::ListPlenkos(const plenko::ds::TeamPlenkoQueryRequest& request,
                                              ItemQueryCallback callback) {
  inner_->ListPlenkos(request, std::move(callback));
}

void DemuxingCloudStoreDecorator::ListMachineRoots(
    const plenko::ds::MachineRootQueryRequest& request, ItemQueryCallback callback) {
  inner_->ListMachineRoots(request, std::move(callback));
}

void DemuxingCloudStoreDecorator::ListExternalMediaRoots(
    const plenko::ds::MachineRootQueryRequest& request, ItemQueryCallback callback) {
  inner_->ListExternalMediaRoots(request, std::move(callback));
}

void DemuxingCloudStoreDecorator::ListArbitrarySyncFolders(
    const plenko::ds::ArbitrarySyncFolderQueryRequest& request, ItemQueryCallback callback) {
  inner_->ListArbitrarySyncFolders(request, std::move(callback));
}

void DemuxingCloudStoreDecorator::ListWorkspaces(
    const plenko::ds::WorkspaceQueryRequest& request,
    std::function<void(std::unique_ptr<plenko::ds::WorkspaceQueryResponse>)> callback) {
  inner_->ListWorkspaces(request, std::move(callback));
}

void DemuxingCloudStoreDecorator::ListWorkspacesByIds(
    const plenko::ds::WorkspaceFindByIdsRequest& request,
    std::function<void(std::unique_ptr<plenko::ds::WorkspaceFindByIdsResponse>)> callback) {
  inner_->ListWorkspacesByIds(request, std::move(callback));
}

void DemuxingCloudStoreDecorator::ListApprovals(
    const plenko::ds::ApprovalQueryRequest& request,
    std::function<void(std::unique_ptr<plenko::ds::ApprovalQueryResponse>)> callback) {
  inner_->ListApprovals(request, std::move(callback));
}

void DemuxingCloudStoreDecorator::ListApprovalsByIds(
    const plenko::ds::ApprovalFindByIdsRequest& request,
    std::function<void(std::unique_ptr<plenko::ds::ApprovalFindByIdsResponse>)> callback) {
  inner_->ListApprovalsByIds(request, std::move(callback));
}

void DemuxingCloudStoreDecorator::ListApprovalEvents(
    const plenko::ds::ApprovalEventQueryRequest& request,
    std::function<void(std::unique_ptr<plenko::ds::ApprovalEventQueryResponse>)> callback) {
  inner_->ListApprovalEvents(request, std::move(callback));
}

void DemuxingCloudStoreDecorator::CreateApproval(const plenko::ds::CreateApprovalRequest& request,
                                                 ApprovalMutationCallback callback) {
  inner_->CreateApproval(request, std::move(callback));
}

void DemuxingCloudStoreDecorator::CancelApproval(const plenko::ds::CancelApprovalRequest& request,
                                                 ApprovalMutationCallback callback) {
  inner_->CancelApproval(request, std::move(callback));
}

void DemuxingCloudStoreDecorator::CommentApproval(
    const plenko::ds::CommentApprovalRequest& request, ApprovalMutationCallback callback) {
  inner_->CommentApproval(request, std::move(callback));
}

void DemuxingCloudStoreDecorator::RecordApprovalDecision(
    const plenko::ds::RecordApprovalDecisionRequest& request, ApprovalMutationCallback callback) {
  inner_->RecordApprovalDecision(request, std::move(callback));
}

void DemuxingCloudStoreDecorator::SetApprovalDueTime(
    const plenko::ds::SetApprovalDueTimeRequest& request, ApprovalMutationCallback callback) {
  inner_->SetApprovalDueTime(request, std::move(callback));
}

void DemuxingCloudStoreDecorator::ChangeApprovalReviewers(
    const plenko::ds::ChangeApprovalReviewersRequest& request, ApprovalMutationCallback callback) {
  inner_->ChangeApprovalReviewers(request, std::move(callback));
}

void DemuxingCloudStoreDecorator::MutateWorkspace(
    const MutateWorkspaceRequest& request,
    std::function<void(const plenko::ds::MutateWorkspaceResponse&)> callback) {
  inner_->MutateWorkspace(request, std::move(callback));
}

void DemuxingCloudStoreDecorator::FetchCloudIds(
    const plenko::ds::GenerateIdsRequest& request,
    std::function<void(std::unique_ptr<plenko::ds::GenerateIdsResponse>)> callback) {
  inner_->FetchCloudIds(request, std::move(callback));
}

void DemuxingCloudStoreDecorator::ListRevisions(
    const plenko::ds::ListRevisionsRequest& request,
    std::function<void(const plenko::ds::ListRevisionsResponse&)> callback) {
  inner_->ListRevisions(request, std::move(callback));
}

void DemuxingCloudStoreDecorator::GetRevision(
    const plenko::ds::GetRevisionRequest& request,
    std::function<void(const plenko::ds::GetRevisionResponse&)> callback) {
  inner_->GetRevision(request, std::move(callback));
}

void DemuxingCloudStoreDecorator::QueryPlenkoActivity(
    const ActivityQueryRequest& request,
    std::function<void(const ActivityQueryResponse&)> callback) {
  inner_->QueryPlenkoActivity(request, std::move(callback));
}

void DemuxingCloudStoreDecorator::DownloadContent(const std::string& item_id,
                                                  const std::string& revision_id, int64_t offset,
                                                  int64_t length, int64_t total_size,
                                                  DownloadPriority priority,
                                                  ContentCache* content_cache,
                                                  DataCallback data_callback, StatusCallback done) {
  inner_->DownloadContent(item_id, revision_id, offset, length, total_size, priority,
                          content_cache, std::move(data_callback), std::move(done));
}

void DemuxingCloudStoreDecorator::DownloadThumbnail(const plenko::ds::ThumbnailRequest& request,
                                                    DataCallback data_callback,
                                                    StatusCallback done) {
  inner_->DownloadThumbnail(request, std::move(data_callback), std::move(done));
}

void DemuxingCloudStoreDecorator::GetRootId(
    std::function<void(plenko::ds::Status, std::string)> callback) {
  inner_->GetRootId(std::move(callback));
}

void DemuxingCloudStoreDecorator::GetResumableUploadUrl(
    const plenko::ds::Item& item, const MutateItemRequest& request,
    std::function<void(plenko::ds::Status, std::string)> callback) {
  inner_->GetResumableUploadUrl(item, request, std::move(callback));
}

void DemuxingCloudStoreDecorator::GetResumableUploadStatus(
    const std::string& upload_url, std::function<void(plenko::ds::Status, int64_t)> callback) {
  inner_->GetResumableUploadStatus(upload_url, std::move(callback));
}

void DemuxingCloudStoreDecorator::ResumableUpload(const std::string& upload_url,
                                                  const plenko::ds::Item& item, int64_t offset,
                                                  int64_t length, CacheStream* stream,
                                                  ContentCache* content_cache,
                                                  MutateCallback callback) {
  inner_->ResumableUpload(upload_url, item, offset, length, stream, content_cache,
                          std::move(callback));
}

void DemuxingCloudStoreDecorator::GetQuickAccessItems(int32_t max_items,
                                                      const plenko::ds::ClientInfo& client_info,
                                                      ItemQueryCallback callback) {
  inner_->GetQuickAccessItems(max_items, client_info, std::move(callback));
}

void DemuxingCloudStoreDecorator::GetQuerySuggestions(
    const plenko::ds::GetQuerySuggestionsRequest& request,
    std::function<void(const plenko::ds::GetQuerySuggestionsResponse&)> callback) {
  inner_->GetQuerySuggestions(request, std::move(callback));
}

}  // namespace fs
}  // namespace ombrel
