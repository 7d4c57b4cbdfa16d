// A scripted cloud data source for tests of everything that talks to the cloud through
// `ombrel::CloudDataSource`: the sync-side cloud store, the sync engine and its tasks.
//
// Every operation has a slot (a public member named after it in snake case) that records each
// request and answers it with the next pushed responder, or with the slot's default (SUCCESS and an
// empty answer, one per request for the list-shaped answers). Answers are delivered the way the
// test chooses: inline inside the call, as tasks on a given executor, from the fake's own answer
// thread (as the network stores answer from their transport threads), or held until the test
// releases or drops them (a store that answers late or never).
//
//   fake.query_by_ids.Push([](const plenko::ds::FindByIdsRequest&) { ... return response; });
//   fake.create.PushStatus(plenko::ds::TEMPORARILY_UNAVAILABLE);
//   fake.SetAnswerMode(FakeAnswerMode::kHeld);
//   ... fake.DeliverHeld();
//
// Threading: operations, scripting and inspection may be called from any thread; each slot and
// the call log have their own lock, and no lock is held while an answer is delivered. Answers
// capture only the caller's callbacks, never the fake, so they may run after the fake is gone.

#ifndef TESTING_FAKE_CLOUD_FAKE_CLOUD_DATA_SOURCE_H_
#define TESTING_FAKE_CLOUD_FAKE_CLOUD_DATA_SOURCE_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "client/common/cloud_answer.h"
#include "client/common/cloud_data_source.h"
#include "client/proto/activity_minimal.pb.h"
#include "client/proto/mutation.pb.h"
#include "client/proto/options.pb.h"
#include "dataservice/proto/account.pb.h"
#include "dataservice/proto/app.pb.h"
#include "dataservice/proto/approval.pb.h"
#include "dataservice/proto/change.pb.h"
#include "dataservice/proto/dumpombrel_stats.pb.h"
#include "dataservice/proto/enterprise_metadata.pb.h"
#include "dataservice/proto/item_suggest.pb.h"
#include "dataservice/proto/mutate.pb.h"
#include "dataservice/proto/query.pb.h"
#include "dataservice/proto/revision.pb.h"
#include "dataservice/proto/suggest.pb.h"
#include "dataservice/proto/user_pref.pb.h"
#include "dataservice/proto/workspace.pb.h"

namespace ombrel {

class Thread;

// How the fake delivers the answers of later calls.
enum class FakeAnswerMode {
  kInline,          // inside the call, on the caller's thread
  kOnExecutor,      // as a task posted to the executor given to SetAnswerMode
  kOnAnswerThread,  // as a task on the fake's own thread
  kHeld,            // kept until DeliverHeld / DeliverNextHeld / DropHeld
};

// Request records of the operations that take more than one message.
struct FakeNoRequest {};

struct FakeInitializeRequest {
  options::InitializeOptions options;
  TaskExecutor* executor = nullptr;
};

// A copy of one batch element as the fake received it.
struct FakeBatchElement {
  std::optional<MutateItemRequest> metadata_request;
  std::optional<plenko::ds::Item> item_for_content_upload;
  CacheStream* input_stream = nullptr;
  std::optional<plenko::ds::DataserviceRequestDescriptor> request_descriptor;
  std::string resumable_upload_url;
  int64_t offset = 0;
  int64_t entry_size = 0;
  int64_t operation_id = 0;
  int64_t content_cache_id = -1;
  // The cache the batch's streams belong to (not owned; valid while the call is answered).
  ContentCache* content_cache = nullptr;
};

struct FakeDownloadRequest {
  std::string item_id;
  std::string revision_id;
  int64_t offset = 0;
  int64_t length = 0;
  int64_t total_size = 0;
  DownloadPriority priority = DownloadPriority::kOrdinary;
  ContentCache* content_cache = nullptr;
};

struct FakeUploadUrlRequest {
  plenko::ds::Item item;
  MutateItemRequest request;
};

struct FakeResumableUploadRequest {
  std::string upload_url;
  plenko::ds::Item item;
  int64_t offset = 0;
  int64_t length = 0;
  CacheStream* stream = nullptr;
  ContentCache* content_cache = nullptr;
};

struct FakeQuickAccessRequest {
  int32_t max_items = 0;
  plenko::ds::ClientInfo client_info;
};

// Answers made of a status and a value (root id, upload URL, upload offset, statistics).
template <typename T>
struct FakeStatusAnd {
  plenko::ds::Status status = plenko::ds::SUCCESS;
  T value{};
};

// The answer of a download: the pieces handed to the data callback, in order, then the status.
struct FakeDownloadAnswer {
  std::vector<std::string> pieces;
  plenko::ds::Status status = plenko::ds::SUCCESS;
  // Further pieces, made one at a time after `pieces` when set: piece `index` (from 0), or an empty
  // view after the last. A download the receiver stops early never makes the rest, so a large
  // download is served without being copied whole first. The views must outlive the answer.
  std::function<std::string_view(size_t index)> more_pieces = nullptr;
};

namespace internal {

template <typename T>
size_t FakeRequestCount(const T& /*request*/) {
  return 1;
}
template <typename T>
size_t FakeRequestCount(const std::vector<T>& request) {
  return request.size();
}

// An answer of type `Answer` that carries `status` and nothing else; list-shaped answers hold one
// such entry per element of the request.
template <typename Answer, typename Request>
Answer MakeFakeAnswer(plenko::ds::Status status, const Request& request) {
  if constexpr (requires(Answer a) { a.status = status; }) {
    Answer answer;
    answer.status = status;
    return answer;
  } else {
    return MakeAnswerWithStatus<Answer>(status, FakeRequestCount(request));
  }
}

}  // namespace internal

// The script and the record of one operation.
template <typename Request, typename Answer>
class FakeCloudSlot {
 public:
  using Responder = std::function<Answer(const Request&)>;

  // The first call not claimed by an earlier Push is answered by `responder`.
  void Push(Responder responder) {
    absl::MutexLock lock(&mu_);
    pushed_.push_back(std::move(responder));
  }
  // The same with an answer that carries only `status`.
  void PushStatus(plenko::ds::Status status) {
    Push([status](const Request& request) {
      return internal::MakeFakeAnswer<Answer>(status, request);
    });
  }
  // Answers every call that finds no pushed responder.
  void SetDefault(Responder responder) {
    absl::MutexLock lock(&mu_);
    default_ = std::move(responder);
  }
  void SetDefaultStatus(plenko::ds::Status status) {
    SetDefault([status](const Request& request) {
      return internal::MakeFakeAnswer<Answer>(status, request);
    });
  }

  std::vector<Request> requests() const {
    absl::MutexLock lock(&mu_);
    return requests_;
  }
  size_t call_count() const {
    absl::MutexLock lock(&mu_);
    return requests_.size();
  }
  // Forgets the requests recorded so far (long runs that do not read them).
  void ClearRequests() {
    absl::MutexLock lock(&mu_);
    requests_.clear();
  }
  // Responders pushed and not yet used.
  size_t pushed_count() const {
    absl::MutexLock lock(&mu_);
    return pushed_.size();
  }

  // Records `request` and builds its answer (outside the lock: a responder may use the fake).
  Answer Respond(const Request& request) {
    Responder responder;
    {
      absl::MutexLock lock(&mu_);
      requests_.push_back(request);
      if (!pushed_.empty()) {
        responder = std::move(pushed_.front());
        pushed_.pop_front();
      } else {
        responder = default_;
      }
    }
    if (!responder) return internal::MakeFakeAnswer<Answer>(plenko::ds::SUCCESS, request);
    return responder(request);
  }

 private:
  mutable absl::Mutex mu_;
  std::deque<Responder> pushed_ ABSL_GUARDED_BY(mu_);
  Responder default_ ABSL_GUARDED_BY(mu_);
  std::vector<Request> requests_ ABSL_GUARDED_BY(mu_);
};

class FakeCloudDataSource : public CloudDataSource {
 public:
  using ItemQueryAnswer = std::unique_ptr<plenko::ds::ItemQueryResponse>;

  FakeCloudDataSource();
  // Stops the answer thread after it has delivered what it was given; held answers are dropped.
  ~FakeCloudDataSource() override;

  // Applies to calls made from now on. `executor` (not owned) is required for kOnExecutor and
  // must outlive the answers posted to it.
  void SetAnswerMode(FakeAnswerMode mode, TaskExecutor* executor = nullptr);

  // Held answers, oldest first.
  size_t held_count() const;
  // Delivers the oldest held answer on the calling thread; false when none is held.
  bool DeliverNextHeld();
  // Delivers the newest held answer on the calling thread; false when none is held.
  bool DeliverLatestHeld();
  // Delivers every held answer, including those held while delivering.
  void DeliverHeld();
  // Destroys every held answer without delivering it: the calls are never answered.
  void DropHeld();

  // Names of the operations called so far, in call order.
  std::vector<std::string> call_log() const;
  void ClearCallLog();

  // CloudDataSource.
  void Initialize(const options::InitializeOptions& options,
                  const std::set<plenko::ds::Field>& default_fields, bool lumbra_space,
                  Platform* platform, UploadTracker* upload_tracker,
                  StructuredLogger* structured_logger, std::shared_ptr<TaskExecutor> executor,
                  std::shared_ptr<TaskExecutor> transport_executor,
                  StatusCallback callback) override;
  void SetMetricsDelegate(MetricsDelegate* metrics_delegate) override;
  void Shutdown() override;
  void GetAccountSettings(
      const plenko::ds::ListUserPrefsRequest& request,
      std::function<void(const plenko::ds::ListUserPrefsResponse&)> callback) override;
  void GetAccount(const plenko::ds::UserAccountRequest& request,
                  std::function<void(const plenko::ds::UserAccountResponse&)> callback) override;
  void GetAppList(std::function<void(const plenko::ds::AppSettingsResponse&)> callback) override;
  void GetCategoryMetadata(
      const plenko::ds::CategoryMetadataRequest& request,
      std::function<void(const plenko::ds::CategoryMetadataResponse&)> callback) override;
  void PagedQuery(const plenko::ds::ItemQueryWithOptions& request,
                  ItemQueryCallback callback) override;
  void QueryByIds(const plenko::ds::FindByIdsRequest& request, ItemQueryCallback callback) override;
  void ListChanges(
      const std::vector<plenko::ds::ListChangesRequest>& requests,
      std::function<void(std::vector<plenko::ds::ListChangesResponse>)> callback) override;
  void Create(const MutateItemRequest& request, MutateCallback callback) override;
  void Copy(const MutateItemRequest& request, MutateCallback callback) override;
  void Update(const MutateItemRequest& request, MutateCallback callback) override;
  void Delete(const MutateItemRequest& request, MutateCallback callback) override;
  void Remove(const MutateItemRequest& request, MutateCallback callback) override;
  void BatchMutate(std::vector<BatchContext> batch, ContentCache* content_cache,
                   BatchMutateCallback callback) override;
  void GetDumpStats(
      std::function<void(plenko::ds::Status, plenko::ds::DumpombrelStats)> callback) override;
  void ListPlenkos(const plenko::ds::TeamPlenkoQueryRequest& request,
                   ItemQueryCallback callback) override;
  void ListMachineRoots(const plenko::ds::MachineRootQueryRequest& request,
                        ItemQueryCallback callback) override;
  void ListExternalMediaRoots(const plenko::ds::MachineRootQueryRequest& request,
                              ItemQueryCallback callback) override;
  void ListArbitrarySyncFolders(const plenko::ds::ArbitrarySyncFolderQueryRequest& request,
                                ItemQueryCallback callback) override;
  void ListWorkspaces(
      const plenko::ds::WorkspaceQueryRequest& request,
      std::function<void(std::unique_ptr<plenko::ds::WorkspaceQueryResponse>)> callback) override;
  void ListWorkspacesByIds(
      const plenko::ds::WorkspaceFindByIdsRequest& request,
      std::function<void(std::unique_ptr<plenko::ds::WorkspaceFindByIdsResponse>)> callback)
      override;
  void ListApprovals(
      const plenko::ds::ApprovalQueryRequest& request,
      std::function<void(std::unique_ptr<plenko::ds::ApprovalQueryResponse>)> callback) override;
  void ListApprovalsByIds(
      const plenko::ds::ApprovalFindByIdsRequest& request,
      std::function<void(std::unique_ptr<plenko::ds::ApprovalFindByIdsResponse>)> callback)
      override;
  void ListApprovalEvents(
      const plenko::ds::ApprovalEventQueryRequest& request,
      std::function<void(std::unique_ptr<plenko::ds::ApprovalEventQueryResponse>)> callback)
      override;
  void CreateApproval(const plenko::ds::CreateApprovalRequest& request,
                      ApprovalMutationCallback callback) override;
  void CancelApproval(const plenko::ds::CancelApprovalRequest& request,
                      ApprovalMutationCallback callback) override;
  void CommentApproval(const plenko::ds::CommentApprovalRequest& request,
                       ApprovalMutationCallback callback) override;
  void RecordApprovalDecision(const plenko::ds::RecordApprovalDecisionRequest& request,
                              ApprovalMutationCallback callback) override;
  void SetApprovalDueTime(const plenko::ds::SetApprovalDueTimeRequest& request,
                          ApprovalMutationCallback callback) override;
  void ChangeApprovalReviewers(const plenko::ds::ChangeApprovalReviewersRequest& request,
                               ApprovalMutationCallback callback) override;
  void MutateWorkspace(
      const MutateWorkspaceRequest& request,
      std::function<void(const plenko::ds::MutateWorkspaceResponse&)> callback) override;
  void FetchCloudIds(
      const plenko::ds::GenerateIdsRequest& request,
      std::function<void(std::unique_ptr<plenko::ds::GenerateIdsResponse>)> callback) override;
  void ListRevisions(
      const plenko::ds::ListRevisionsRequest& request,
      std::function<void(const plenko::ds::ListRevisionsResponse&)> callback) override;
  void GetRevision(const plenko::ds::GetRevisionRequest& request,
                   std::function<void(const plenko::ds::GetRevisionResponse&)> callback) override;
  void QueryPlenkoActivity(const ActivityQueryRequest& request,
                           std::function<void(const ActivityQueryResponse&)> callback) override;
  void DownloadContent(const std::string& item_id, const std::string& revision_id, int64_t offset,
                       int64_t length, int64_t total_size, DownloadPriority priority,
                       ContentCache* content_cache, DataCallback data_callback,
                       StatusCallback done) override;
  void DownloadThumbnail(const plenko::ds::ThumbnailRequest& request, DataCallback data_callback,
                         StatusCallback done) override;
  void GetRootId(std::function<void(plenko::ds::Status, std::string)> callback) override;
  void GetResumableUploadUrl(
      const plenko::ds::Item& item, const MutateItemRequest& request,
      std::function<void(plenko::ds::Status, std::string)> callback) override;
  void GetResumableUploadStatus(const std::string& upload_url,
                                std::function<void(plenko::ds::Status, int64_t)> callback) override;
  void ResumableUpload(const std::string& upload_url, const plenko::ds::Item& item, int64_t offset,
                       int64_t length, CacheStream* stream, ContentCache* content_cache,
                       MutateCallback callback) override;
  void GetQuickAccessItems(int32_t max_items, const plenko::ds::ClientInfo& client_info,
                           ItemQueryCallback callback) override;
  void GetQuerySuggestions(
      const plenko::ds::GetQuerySuggestionsRequest& request,
      std::function<void(const plenko::ds::GetQuerySuggestionsResponse&)> callback) override;

  // Slots, in the interface's order. `initialize` always answers inline (stores answer it before
  // returning); the others follow the answer mode.
  FakeCloudSlot<FakeInitializeRequest, plenko::ds::Status> initialize;
  FakeCloudSlot<plenko::ds::ListUserPrefsRequest, plenko::ds::ListUserPrefsResponse>
      get_account_settings;
  FakeCloudSlot<plenko::ds::UserAccountRequest, plenko::ds::UserAccountResponse> get_account;
  FakeCloudSlot<FakeNoRequest, plenko::ds::AppSettingsResponse> get_app_list;
  FakeCloudSlot<plenko::ds::CategoryMetadataRequest, plenko::ds::CategoryMetadataResponse>
      get_category_metadata;
  FakeCloudSlot<plenko::ds::ItemQueryWithOptions, ItemQueryAnswer> paged_query;
  FakeCloudSlot<plenko::ds::FindByIdsRequest, ItemQueryAnswer> query_by_ids;
  FakeCloudSlot<std::vector<plenko::ds::ListChangesRequest>,
                std::vector<plenko::ds::ListChangesResponse>>
      list_changes;
  FakeCloudSlot<MutateItemRequest, plenko::ds::MutateItemResponse> create;
  FakeCloudSlot<MutateItemRequest, plenko::ds::MutateItemResponse> copy;
  FakeCloudSlot<MutateItemRequest, plenko::ds::MutateItemResponse> update;
  FakeCloudSlot<MutateItemRequest, plenko::ds::MutateItemResponse> delete_item;
  FakeCloudSlot<MutateItemRequest, plenko::ds::MutateItemResponse> remove;
  FakeCloudSlot<std::vector<FakeBatchElement>, std::vector<plenko::ds::MutateItemResponse>>
      batch_mutate;
  FakeCloudSlot<FakeNoRequest, FakeStatusAnd<plenko::ds::DumpombrelStats>> get_dump_stats;
  FakeCloudSlot<plenko::ds::TeamPlenkoQueryRequest, ItemQueryAnswer> list_plenkos;
  FakeCloudSlot<plenko::ds::MachineRootQueryRequest, ItemQueryAnswer> list_machine_roots;
  FakeCloudSlot<plenko::ds::MachineRootQueryRequest, ItemQueryAnswer> list_external_media_roots;
  FakeCloudSlot<plenko::ds::ArbitrarySyncFolderQueryRequest, ItemQueryAnswer>
      list_arbitrary_sync_folders;
  FakeCloudSlot<plenko::ds::WorkspaceQueryRequest,
                std::unique_ptr<plenko::ds::WorkspaceQueryResponse>>
      list_workspaces;
  FakeCloudSlot<plenko::ds::WorkspaceFindByIdsRequest,
                std::unique_ptr<plenko::ds::WorkspaceFindByIdsResponse>>
      list_workspaces_by_ids;
  FakeCloudSlot<plenko::ds::ApprovalQueryRequest,
                std::unique_ptr<plenko::ds::ApprovalQueryResponse>>
      list_approvals;
  FakeCloudSlot<plenko::ds::ApprovalFindByIdsRequest,
                std::unique_ptr<plenko::ds::ApprovalFindByIdsResponse>>
      list_approvals_by_ids;
  FakeCloudSlot<plenko::ds::ApprovalEventQueryRequest,
                std::unique_ptr<plenko::ds::ApprovalEventQueryResponse>>
      list_approval_events;
  FakeCloudSlot<plenko::ds::CreateApprovalRequest, plenko::ds::MutateApprovalResponse>
      create_approval;
  FakeCloudSlot<plenko::ds::CancelApprovalRequest, plenko::ds::MutateApprovalResponse>
      cancel_approval;
  FakeCloudSlot<plenko::ds::CommentApprovalRequest, plenko::ds::MutateApprovalResponse>
      comment_approval;
  FakeCloudSlot<plenko::ds::RecordApprovalDecisionRequest, plenko::ds::MutateApprovalResponse>
      record_approval_decision;
  FakeCloudSlot<plenko::ds::SetApprovalDueTimeRequest, plenko::ds::MutateApprovalResponse>
      set_approval_due_time;
  FakeCloudSlot<plenko::ds::ChangeApprovalReviewersRequest, plenko::ds::MutateApprovalResponse>
      change_approval_reviewers;
  FakeCloudSlot<MutateWorkspaceRequest, plenko::ds::MutateWorkspaceResponse> mutate_workspace;
  FakeCloudSlot<plenko::ds::GenerateIdsRequest, std::unique_ptr<plenko::ds::GenerateIdsResponse>>
      fetch_cloud_ids;
  FakeCloudSlot<plenko::ds::ListRevisionsRequest, plenko::ds::ListRevisionsResponse> list_revisions;
  FakeCloudSlot<plenko::ds::GetRevisionRequest, plenko::ds::GetRevisionResponse> get_revision;
  FakeCloudSlot<ActivityQueryRequest, ActivityQueryResponse> query_plenko_activity;
  FakeCloudSlot<FakeDownloadRequest, FakeDownloadAnswer> download_content;
  FakeCloudSlot<plenko::ds::ThumbnailRequest, FakeDownloadAnswer> download_thumbnail;
  FakeCloudSlot<FakeNoRequest, FakeStatusAnd<std::string>> get_root_id;
  FakeCloudSlot<FakeUploadUrlRequest, FakeStatusAnd<std::string>> get_resumable_upload_url;
  FakeCloudSlot<std::string, FakeStatusAnd<int64_t>> get_resumable_upload_status;
  FakeCloudSlot<FakeResumableUploadRequest, plenko::ds::MutateItemResponse> resumable_upload;
  FakeCloudSlot<FakeQuickAccessRequest, ItemQueryAnswer> get_quick_access_items;
  FakeCloudSlot<plenko::ds::GetQuerySuggestionsRequest, plenko::ds::GetQuerySuggestionsResponse>
      get_query_suggestions;

  // Set by SetMetricsDelegate; counted by Shutdown.
  MetricsDelegate* metrics_delegate() const;
  int shutdown_count() const;

 private:
  // Records the call, builds the answer from `slot` and delivers it to `callback` by the mode.
  template <typename Request, typename AnswerType, typename Callback>
  void Reply(const char* operation, FakeCloudSlot<Request, AnswerType>& slot,
             const Request& request, Callback callback);
  void Deliver(std::function<void()> delivery);
  // Takes the oldest or the newest held answer out and delivers it.
  bool DeliverHeldEnd(bool newest);
  void Record(const char* operation);

  mutable absl::Mutex mu_;
  FakeAnswerMode mode_ ABSL_GUARDED_BY(mu_) = FakeAnswerMode::kInline;
  TaskExecutor* executor_ ABSL_GUARDED_BY(mu_) = nullptr;
  std::unique_ptr<Thread> answer_thread_ ABSL_GUARDED_BY(mu_);
  std::deque<std::function<void()>> held_ ABSL_GUARDED_BY(mu_);
  std::vector<std::string> call_log_ ABSL_GUARDED_BY(mu_);
  MetricsDelegate* metrics_delegate_ ABSL_GUARDED_BY(mu_) = nullptr;
  int shutdown_count_ ABSL_GUARDED_BY(mu_) = 0;
};

}  // namespace ombrel

#endif  // TESTING_FAKE_CLOUD_FAKE_CLOUD_DATA_SOURCE_H_
