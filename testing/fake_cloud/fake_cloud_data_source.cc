// The scripted cloud data source: every operation records itself, takes its answer from its slot
// and hands the delivery to the chosen answer mode.

#include "testing/fake_cloud/fake_cloud_data_source.h"

#include <type_traits>
#include <utility>

#include "client/base/buffer.h"
#include "client/base/location.h"
#include "client/base/task_executor.h"
#include "client/base/thread.h"

namespace ombrel {

namespace {

template <typename T>
struct IsStatusAnd : std::false_type {};
template <typename T>
struct IsStatusAnd<FakeStatusAnd<T>> : std::true_type {};

// Calls `callback` with `answer` in the shape its signature takes.
template <typename Callback, typename AnswerType>
void InvokeWithAnswer(Callback& callback, AnswerType&& answer) {
  if constexpr (IsStatusAnd<std::decay_t<AnswerType>>::value) {
    callback(answer.status, std::move(answer.value));
  } else {
    callback(std::move(answer));
  }
}

// Hands the pieces to the data callback in order, stopping at the first answer other than
// SUCCESS, and completes with that answer or the scripted status.
// Hands `piece` to the data callback; its answer.
plenko::ds::Status DeliverPiece(std::string_view piece, const CloudDataSource::DataCallback& data) {
  Buffer buffer;
  buffer.Append(piece.data(), piece.size());
  return data(std::move(buffer));
}

void RunDownload(const FakeDownloadAnswer& answer, const CloudDataSource::DataCallback& data,
                 const CloudDataSource::StatusCallback& done) {
  for (const std::string& piece : answer.pieces) {
    const plenko::ds::Status status = DeliverPiece(piece, data);
    if (status != plenko::ds::SUCCESS) return done(status);
  }
  for (size_t index = 0; answer.more_pieces; ++index) {
    const std::string_view piece = answer.more_pieces(index);
    if (piece.empty()) break;
    const plenko::ds::Status status = DeliverPiece(piece, data);
    if (status != plenko::ds::SUCCESS) return done(status);
  }
  done(answer.status);
}

FakeBatchElement RecordBatchElement(const CloudDataSource::BatchContext& context) {
  FakeBatchElement element;
  if (context.metadata_request) element.metadata_request = *context.metadata_request;
  if (context.item_for_content_upload) {
    element.item_for_content_upload = *context.item_for_content_upload;
  }
  element.input_stream = context.input_stream;
  element.request_descriptor = context.request_descriptor;
  element.resumable_upload_url = context.resumable_upload_url;
  element.offset = context.offset;
  element.entry_size = context.entry_size;
  element.operation_id = context.operation_id;
  element.content_cache_id = context.content_cache_id;
  return element;
}

}  // namespace

FakeCloudDataSource::FakeCloudDataSource() = default;

FakeCloudDataSource::~FakeCloudDataSource() {
  std::unique_ptr<Thread> answer_thread;
  {
    absl::MutexLock lock(&mu_);
    answer_thread = std::move(answer_thread_);
    held_.clear();
  }
}

void FakeCloudDataSource::SetAnswerMode(FakeAnswerMode mode, TaskExecutor* executor) {
  absl::MutexLock lock(&mu_);
  mode_ = mode;
  executor_ = executor;
  if (mode == FakeAnswerMode::kOnAnswerThread && !answer_thread_) {
    answer_thread_ = std::make_unique<Thread>("FakeCloudAnswers", nullptr);
  }
}

size_t FakeCloudDataSource::held_count() const {
  absl::MutexLock lock(&mu_);
  return held_.size();
}

bool FakeCloudDataSource::DeliverHeldEnd(bool newest) {
  std::function<void()> delivery;
  {
    absl::MutexLock lock(&mu_);
    if (held_.empty()) return false;
    if (newest) {
      delivery = std::move(held_.back());
      held_.pop_back();
    } else {
      delivery = std::move(held_.front());
      held_.pop_front();
    }
  }
  delivery();
  return true;
}

bool FakeCloudDataSource::DeliverNextHeld() { return DeliverHeldEnd(false); }

bool FakeCloudDataSource::DeliverLatestHeld() { return DeliverHeldEnd(true); }

void FakeCloudDataSource::DeliverHeld() {
  while (DeliverNextHeld()) {
  }
}

void FakeCloudDataSource::DropHeld() {
  std::deque<std::function<void()>> dropped;
  {
    absl::MutexLock lock(&mu_);
    dropped.swap(held_);
  }
}

std::vector<std::string> FakeCloudDataSource::call_log() const {
  absl::MutexLock lock(&mu_);
  return call_log_;
}

void FakeCloudDataSource::ClearCallLog() {
  absl::MutexLock lock(&mu_);
  call_log_.clear();
}

MetricsDelegate* FakeCloudDataSource::metrics_delegate() const {
  absl::MutexLock lock(&mu_);
  return metrics_delegate_;
}

int FakeCloudDataSource::shutdown_count() const {
  absl::MutexLock lock(&mu_);
  return shutdown_count_;
}

void FakeCloudDataSource::Record(const char* operation) {
  absl::MutexLock lock(&mu_);
  call_log_.emplace_back(operation);
}

void FakeCloudDataSource::Deliver(std::function<void()> delivery) {
  TaskExecutor* executor = nullptr;
  {
    absl::MutexLock lock(&mu_);
    switch (mode_) {
      case FakeAnswerMode::kInline:
        break;
      case FakeAnswerMode::kOnExecutor:
        executor = executor_;
        break;
      case FakeAnswerMode::kOnAnswerThread:
        answer_thread_->PostTask(OMBREL_FROM_HERE, std::move(delivery));
        return;
      case FakeAnswerMode::kHeld:
        held_.push_back(std::move(delivery));
        return;
    }
  }
  if (executor != nullptr) {
    executor->PostTask(OMBREL_FROM_HERE, std::move(delivery));
    return;
  }
  delivery();
}

template <typename Request, typename AnswerType, typename Callback>
void FakeCloudDataSource::Reply(const char* operation, FakeCloudSlot<Request, AnswerType>& slot,
                                const Request& request, Callback callback) {
  Record(operation);
  // Shared: a posted task must be copyable, and unique_ptr answers are not.
  auto answer = std::make_shared<AnswerType>(slot.Respond(request));
  Deliver([callback = std::move(callback), answer]() mutable {
    InvokeWithAnswer(callback, std::move(*answer));
  });
}

void FakeCloudDataSource::Initialize(const options::InitializeOptions& options,
                                     const std::set<plenko::ds::Field>& /*default_fields*/,
                                     bool /*lumbra_space*/, Platform* /*platform*/,
                                     UploadTracker* /*upload_tracker*/,
                                     StructuredLogger* /*structured_logger*/,
                                     std::shared_ptr<TaskExecutor> executor,
                                     std::shared_ptr<TaskExecutor> /*transport_executor*/,
                                     StatusCallback callback) {
  Record("Initialize");
  callback(initialize.Respond(FakeInitializeRequest{options, executor.get()}));
}

void FakeCloudDataSource::SetMetricsDelegate(MetricsDelegate* metrics_delegate) {
  Record("SetMetricsDelegate");
  absl::MutexLock lock(&mu_);
  metrics_delegate_ = metrics_delegate;
}

void FakeCloudDataSource::Shutdown() {
  Record("Shutdown");
  absl::MutexLock lock(&mu_);
  ++shutdown_count_;
}

void FakeCloudDataSource::GetAccountSettings(
    const plenko::ds::ListUserPrefsRequest& request,
    std::function<void(const plenko::ds::ListUserPrefsResponse&)> callback) {
  Reply("GetAccountSettings", get_account_settings, request, std::move(callback));
}

void FakeCloudDataSource::GetAccount(
    const plenko::ds::UserAccountRequest& request,
    std::function<void(const plenko::ds::UserAccountResponse&)> callback) {
  Reply("GetAccount", get_account, request, std::move(callback));
}

void FakeCloudDataSource::GetAppList(
    std::function<void(const plenko::ds::AppSettingsResponse&)> callback) {
  Reply("GetAppList", get_app_list, FakeNoRequest{}, std::move(callback));
}

void FakeCloudDataSource::GetCategoryMetadata(
    const plenko::ds::CategoryMetadataRequest& request,
    std::function<void(const plenko::ds::CategoryMetadataResponse&)> callback) {
  Reply("GetCategoryMetadata", get_category_metadata, request, std::move(callback));
}

void FakeCloudDataSource::PagedQuery(const plenko::ds::ItemQueryWithOptions& request,
                                     ItemQueryCallback callback) {
  Reply("PagedQuery", paged_query, request, std::move(callback));
}

void FakeCloudDataSource::QueryByIds(const plenko::ds::FindByIdsRequest& request,
                                     ItemQueryCallback callback) {
  Reply("QueryByIds", query_by_ids, request, std::move(callback));
}

void FakeCloudDataSource::ListChanges(
    const std::vector<plenko::ds::ListChangesRequest>& requests,
    std::function<void(std::vector<plenko::ds::ListChangesResponse>)> callback) {
  Reply("ListChanges", list_changes, requests, std::move(callback));
}

void FakeCloudDataSource::Create(const MutateItemRequest& request, MutateCallback callback) {
  Reply("Create", create, request, std::move(callback));
}

void FakeCloudDataSource::Copy(const MutateItemRequest& request, MutateCallback callback) {
  Reply("Copy", copy, request, std::move(callback));
}

void FakeCloudDataSource::Update(const MutateItemRequest& request, MutateCallback callback) {
  Reply("Update", update, request, std::move(callback));
}

void FakeCloudDataSource::Delete(const MutateItemRequest& request, MutateCallback callback) {
  Reply("Delete", delete_item, request, std::move(callback));
}

void FakeCloudDataSource::Remove(const MutateItemRequest& request, MutateCallback callback) {
  Reply("Remove", remove, request, std::move(callback));
}

void FakeCloudDataSource::BatchMutate(std::vector<BatchContext> batch,
                                      ContentCache* content_cache,
                                      BatchMutateCallback callback) {
  std::vector<FakeBatchElement> elements;
  elements.reserve(batch.size());
  for (const BatchContext& context : batch) {
    elements.push_back(RecordBatchElement(context));
    elements.back().content_cache = content_cache;
  }
  Reply("BatchMutate", batch_mutate, elements, std::move(callback));
}

void FakeCloudDataSource::GetDumpStats(
    std::function<void(plenko::ds::Status, plenko::ds::DumpombrelStats)> callback) {
  Reply("GetDumpStats", get_dump_stats, FakeNoRequest{}, std::move(callback));
}

void FakeCloudDataSource::ListPlenkos(const plenko::ds::TeamPlenkoQueryRequest& request,
                                      ItemQueryCallback callback) {
  Reply("ListPlenkos", list_plenkos, request, std::move(callback));
}

void FakeCloudDataSource::ListMachineRoots(const plenko::ds::MachineRootQueryRequest& request,
                                           ItemQueryCallback callback) {
  Reply("ListMachineRoots", list_machine_roots, request, std::move(callback));
}

void FakeCloudDataSource::ListExternalMediaRoots(const plenko::ds::MachineRootQueryRequest& request,
                                                 ItemQueryCallback callback) {
  Reply("ListExternalMediaRoots", list_external_media_roots, request, std::move(callback));
}

void FakeCloudDataSource::ListArbitrarySyncFolders(
    const plenko::ds::ArbitrarySyncFolderQueryRequest& request, ItemQueryCallback callback) {
  Reply("ListArbitrarySyncFolders", list_arbitrary_sync_folders, request, std::move(callback));
}

void FakeCloudDataSource::ListWorkspaces(
    const plenko::ds::WorkspaceQueryRequest& request,
    std::function<void(std::unique_ptr<plenko::ds::WorkspaceQueryResponse>)> callback) {
  Reply("ListWorkspaces", list_workspaces, request, std::move(callback));
}

void FakeCloudDataSource::ListWorkspacesByIds(
    const plenko::ds::WorkspaceFindByIdsRequest& request,
    std::function<void(std::unique_ptr<plenko::ds::WorkspaceFindByIdsResponse>)> callback) {
  Reply("ListWorkspacesByIds", list_workspaces_by_ids, request, std::move(callback));
}

void FakeCloudDataSource::ListApprovals(
    const plenko::ds::ApprovalQueryRequest& request,
    std::function<void(std::unique_ptr<plenko::ds::ApprovalQueryResponse>)> callback) {
  Reply("ListApprovals", list_approvals, request, std::move(callback));
}

void FakeCloudDataSource::ListApprovalsByIds(
    const plenko::ds::ApprovalFindByIdsRequest& request,
    std::function<void(std::unique_ptr<plenko::ds::ApprovalFindByIdsResponse>)> callback) {
  Reply("ListApprovalsByIds", list_approvals_by_ids, request, std::move(callback));
}

void FakeCloudDataSource::ListApprovalEvents(
    const plenko::ds::ApprovalEventQueryRequest& request,
    std::function<void(std::unique_ptr<plenko::ds::ApprovalEventQueryResponse>)> callback) {
  Reply("ListApprovalEvents", list_approval_events, request, std::move(callback));
}

void FakeCloudDataSource::CreateApproval(const plenko::ds::CreateApprovalRequest& request,
                                         ApprovalMutationCallback callback) {
  Reply("CreateApproval", create_approval, request, std::move(callback));
}

void FakeCloudDataSource::CancelApproval(const plenko::ds::CancelApprovalRequest& request,
                                         ApprovalMutationCallback callback) {
  Reply("CancelApproval", cancel_approval, request, std::move(callback));
}

void FakeCloudDataSource::CommentApproval(const plenko::ds::CommentApprovalRequest& request,
                                          ApprovalMutationCallback callback) {
  Reply("CommentApproval", comment_approval, request, std::move(callback));
}

void FakeCloudDataSource::RecordApprovalDecision(
    const plenko::ds::RecordApprovalDecisionRequest& request, ApprovalMutationCallback callback) {
  Reply("RecordApprovalDecision", record_approval_decision, request, std::move(callback));
}

void FakeCloudDataSource::SetApprovalDueTime(const plenko::ds::SetApprovalDueTimeRequest& request,
                                             ApprovalMutationCallback callback) {
  Reply("SetApprovalDueTime", set_approval_due_time, request, std::move(callback));
}

void FakeCloudDataSource::ChangeApprovalReviewers(
    const plenko::ds::ChangeApprovalReviewersRequest& request, ApprovalMutationCallback callback) {
  Reply("ChangeApprovalReviewers", change_approval_reviewers, request, std::move(callback));
}

void FakeCloudDataSource::MutateWorkspace(
    const MutateWorkspaceRequest& request,
    std::function<void(const plenko::ds::MutateWorkspaceResponse&)> callback) {
  Reply("MutateWorkspace", mutate_workspace, request, std::move(callback));
}

void FakeCloudDataSource::FetchCloudIds(
    const plenko::ds::GenerateIdsRequest& request,
    std::function<void(std::unique_ptr<plenko::ds::GenerateIdsResponse>)> callback) {
  Reply("FetchCloudIds", fetch_cloud_ids, request, std::move(callback));
}

void FakeCloudDataSource::ListRevisions(
    const plenko::ds::ListRevisionsRequest& request,
    std::function<void(const plenko::ds::ListRevisionsResponse&)> callback) {
  Reply("ListRevisions", list_revisions, request, std::move(callback));
}

void FakeCloudDataSource::GetRevision(
    const plenko::ds::GetRevisionRequest& request,
    std::function<void(const plenko::ds::GetRevisionResponse&)> callback) {
  Reply("GetRevision", get_revision, request, std::move(callback));
}

void FakeCloudDataSource::QueryPlenkoActivity(
    const ActivityQueryRequest& request,
    std::function<void(const ActivityQueryResponse&)> callback) {
  Reply("QueryPlenkoActivity", query_plenko_activity, request, std::move(callback));
}

void FakeCloudDataSource::DownloadContent(const std::string& item_id,
                                          const std::string& revision_id, int64_t offset,
                                          int64_t length, int64_t total_size,
                                          DownloadPriority priority, ContentCache* content_cache,
                                          DataCallback data_callback, StatusCallback done) {
  Record("DownloadContent");
  auto answer = std::make_shared<FakeDownloadAnswer>(download_content.Respond(FakeDownloadRequest{
      item_id, revision_id, offset, length, total_size, priority, content_cache}));
  Deliver([answer, data_callback = std::move(data_callback), done = std::move(done)] {
    RunDownload(*answer, data_callback, done);
  });
}

void FakeCloudDataSource::DownloadThumbnail(const plenko::ds::ThumbnailRequest& request,
                                            DataCallback data_callback, StatusCallback done) {
  Record("DownloadThumbnail");
  auto answer = std::make_shared<FakeDownloadAnswer>(download_thumbnail.Respond(request));
  Deliver([answer, data_callback = std::move(data_callback), done = std::move(done)] {
    RunDownload(*answer, data_callback, done);
  });
}

void FakeCloudDataSource::GetRootId(std::function<void(plenko::ds::Status, std::string)> callback) {
  Reply("GetRootId", get_root_id, FakeNoRequest{}, std::move(callback));
}

void FakeCloudDataSource::GetResumableUploadUrl(
    const plenko::ds::Item& item, const MutateItemRequest& request,
    std::function<void(plenko::ds::Status, std::string)> callback) {
  Reply("GetResumableUploadUrl", get_resumable_upload_url, FakeUploadUrlRequest{item, request},
        std::move(callback));
}

void FakeCloudDataSource::GetResumableUploadStatus(
    const std::string& upload_url, std::function<void(plenko::ds::Status, int64_t)> callback) {
  Reply("GetResumableUploadStatus", get_resumable_upload_status, upload_url, std::move(callback));
}

void FakeCloudDataSource::ResumableUpload(const std::string& upload_url,
                                          const plenko::ds::Item& item, int64_t offset,
                                          int64_t length, CacheStream* stream,
                                          ContentCache* content_cache, MutateCallback callback) {
  Reply("ResumableUpload", resumable_upload,
        FakeResumableUploadRequest{upload_url, item, offset, length, stream, content_cache},
        std::move(callback));
}

void FakeCloudDataSource::GetQuickAccessItems(int32_t max_items,
                                              const plenko::ds::ClientInfo& client_info,
                                              ItemQueryCallback callback) {
  Reply("GetQuickAccessItems", get_quick_access_items,
        FakeQuickAccessRequest{max_items, client_info}, std::move(callback));
}

void FakeCloudDataSource::GetQuerySuggestions(
    const plenko::ds::GetQuerySuggestionsRequest& request,
    std::function<void(const plenko::ds::GetQuerySuggestionsResponse&)> callback) {
  Reply("GetQuerySuggestions", get_query_suggestions, request, std::move(callback));
}

}  // namespace ombrel
