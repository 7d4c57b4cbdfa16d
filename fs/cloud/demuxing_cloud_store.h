// A cloud store in front of another one, shared by several users of one account (the stream's and
// the mirror's sync-library instances), so that the work each of them would repeat against the
// service is done once:
//
// - the inner store is initialised once; calls that arrive while that first initialisation runs
//   wait for it, and every later call gets its status;
// - account requests with the same `fields` that arrive while one is outstanding wait for its
//   answer, which is then reused for 5 seconds;
// - the change listing of the user's own store (a request without `team_plenko_id` for more than
//   one change) is shared the same way; an answer that only one caller waited for is kept for 5
//   seconds for the next compatible caller.
//
// Every other operation passes straight through to the inner store with its callback.
//
// Threading: every call into the decorator must arrive on `executor`. The inner store may answer
// the shared requests on any thread: their completions hop to `executor`, where the waiting lists,
// saved answers and flags are touched. Those completions hold only a weak reference, so a
// decorator destroyed while callers wait drops their callbacks without calling them.

#ifndef FS_CLOUD_DEMUXING_CLOUD_STORE_H_
#define FS_CLOUD_DEMUXING_CLOUD_STORE_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/base/callbacks.h"
#include "client/base/clock.h"
#include "client/common/cloud_data_source.h"
#include "client/common/metrics_delegate.h"
#include "dataservice/proto/account.pb.h"
#include "dataservice/proto/change.pb.h"

namespace ombrel {

class TaskExecutor;

namespace fs {

class DemuxingCloudStoreDecorator
    : public CloudDataSource,
      public std::enable_shared_from_this<DemuxingCloudStoreDecorator> {
 public:
  // How long an account answer, or a change answer one caller received, is reused.
  static constexpr absl::Duration kReuseDuration = absl::Seconds(5);

  // `executor` is the one executor the decorator serves its callers on; `clock` (not owned) times
  // the reuse of saved answers and must outlive the decorator. Create with std::make_shared: the
  // completions handed to the inner store refer back through a weak pointer.
  DemuxingCloudStoreDecorator(std::shared_ptr<CloudDataSource> inner,
                              std::shared_ptr<TaskExecutor> executor,
                              const Clock* clock = RealClock());
  ~DemuxingCloudStoreDecorator() override;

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
  void QueryByIds(const plenko::ds::FindByIdsRequest& request,
                  ItemQueryCallback callback) override;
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
  void DownloadContent(const std::string& item_id, const std::string& revision_id,
                       int64_t offset, int64_t length, int64_t total_size,
                       DownloadPriority priority, ContentCache* content_cache,
                       DataCallback data_callback, StatusCallback done) override;
  void DownloadThumbnail(const plenko::ds::ThumbnailRequest& request, DataCallback data_callback,
                         StatusCallback done) override;
  void GetRootId(std::function<void(plenko::ds::Status, std::string)> callback) override;
  void GetResumableUploadUrl(
      const plenko::ds::Item& item, const MutateItemRequest& request,
      std::function<void(plenko::ds::Status, std::string)> callback) override;
  void GetResumableUploadStatus(
      const std::string& upload_url,
      std::function<void(plenko::ds::Status, int64_t)> callback) override;
  void ResumableUpload(const std::string& upload_url, const plenko::ds::Item& item,
                       int64_t offset, int64_t length, CacheStream* stream,
                       ContentCache* content_cache, MutateCallback callback) override;
  void GetQuickAccessItems(int32_t max_items, const plenko::ds::ClientInfo& client_info,
                           ItemQueryCallback callback) override;
  void GetQuerySuggestions(
      const plenko::ds::GetQuerySuggestionsRequest& request,
      std::function<void(const plenko::ds::GetQuerySuggestionsResponse&)> callback) override;

 private:
  using AccountCallback = std::function<void(const plenko::ds::UserAccountResponse&)>;
  using ChangesCallback = std::function<void(std::vector<plenko::ds::ListChangesResponse>)>;

  // `callback`, run as a task on the executor whatever thread calls it.
  ChangesCallback HopToExecutor(ChangesCallback callback);
  void OnInitialized(plenko::ds::Status status);
  void OnAccount(const plenko::ds::UserAccountResponse& response);
  void ListChangesForMyPlenko(plenko::ds::ListChangesRequest request, ChangesCallback done);
  void OnMyPlenkoChanges(std::vector<plenko::ds::ListChangesResponse> responses);
  // A completion for the inner store that runs `method` on the executor while the decorator
  // lives, and is dropped otherwise.
  template <typename Answer>
  std::function<void(Answer)> OnExecutor(void (DemuxingCloudStoreDecorator::*method)(Answer));

  std::string saved_account_fields_;
  std::vector<AccountCallback> waiting_account_callers_;
  plenko::ds::UserAccountResponse saved_account_answer_;
  ExpiringFlag account_answer_valid_;
  plenko::ds::ListChangesRequest saved_change_request_;
  std::vector<ChangesCallback> waiting_change_callers_;
  plenko::ds::ListChangesResponse saved_change_answer_;
  ExpiringFlag change_answer_valid_;
  const std::shared_ptr<CloudDataSource> inner_;
  const std::shared_ptr<TaskExecutor> executor_;
  std::optional<plenko::ds::Status> initialization_status_;
  // Callers of Initialize that arrived while the first initialisation was running.
  std::vector<StatusCallback> waiting_initialize_callers_;
  bool initializing_ = false;
  MetricsDelegate built_in_metrics_delegate_;
  MetricsDelegate* metrics_delegate_ = &built_in_metrics_delegate_;
};

}  // namespace fs
}  // namespace ombrel

#endif  // FS_CLOUD_DEMUXING_CLOUD_STORE_H_
