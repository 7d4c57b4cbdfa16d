// The direct-JSON cloud store: the second implementation of the sync library's cloud data source.
// It builds every request's URL and JSON body itself, sends it through the store's own curl client
// (alone or grouped into a multipart batch) and reads the JSON answer straight into data-store
// messages. The same object is also the assembly's simple transport and HTTP logging switch.
//
// Threading: one store thread, the one that calls `Initialize`. Every operation is called on it and
// every member is touched only there; a `Shutdown` called from another thread is posted to it.
// Only the abort and logging flags are atomic.
//
// Ownership: always held by a std::shared_ptr; the store keeps itself alive through
// shared_from_this while work it posted or tasks it created are pending.
//
// The public operations follow CloudDataSource's order. The private part is divided into one
// section per group of operations; each group keeps its members in its own section.
#ifndef CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_NO_COMBRA_PLENKO_V2_CLOUD_STORE_NO_COMBRA_IMPL_H_
#define CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_NO_COMBRA_PLENKO_V2_CLOUD_STORE_NO_COMBRA_IMPL_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/common/cloud_data_source.h"
#include "client/plenko_api/curl_api.h"
#include "client/plenko_api/plenko_v2_cloud_store.h"
#include "client/proto/plenko_api_options.pb.h"

namespace ombrel {

class Tracer;

class PlenkoV2CloudStoreNoCombraImpl
    : public CloudDataSource,
      public PlenkoV2CloudStoreNoCombra,
      public std::enable_shared_from_this<PlenkoV2CloudStoreNoCombraImpl> {
 public:
  // What the store is made from. None of the pointers is owned; `client_factory` is asked once, in
  // the constructor, for the store's HTTP client. `tracer` may be null.
  struct Params {
    const PlenkoApiOptions* options = nullptr;
    HttpClientFactory* client_factory = nullptr;
    std::shared_ptr<Credential> credential;
    Tracer* tracer = nullptr;
    // Skips the store-thread check and makes Shutdown synchronous (tests only).
    bool disable_single_thread_checker = false;
  };

  explicit PlenkoV2CloudStoreNoCombraImpl(Params params);
  ~PlenkoV2CloudStoreNoCombraImpl() override;

  PlenkoV2CloudStoreNoCombraImpl(const PlenkoV2CloudStoreNoCombraImpl&) = delete;
  PlenkoV2CloudStoreNoCombraImpl& operator=(const PlenkoV2CloudStoreNoCombraImpl&) = delete;

  // CloudDataSource, in its order.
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
  void GetRevision(
      const plenko::ds::GetRevisionRequest& request,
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

  // SimpleTransport.
  void SendHttpRequest(
      const std::string& url, HttpMethod method, const std::string& content_type,
      const std::string& body,
      std::function<void(plenko::ds::Status status, const std::string& body)> callback) override;
  void AddShutdownListener(std::function<void()> listener) override;

  // HttpLoggerToggle. Any thread.
  void SetEnabled(bool on) override;

 private:
  // --- Store object and request pipeline ---
  const PlenkoApiOptions api_options_;
  const std::unique_ptr<CurlApi> http_client_;
  const std::shared_ptr<Credential> credential_;
  Tracer* const tracer_;
  const bool disable_single_thread_checker_;

  // --- Single-request task ---

  // --- Multipart batch task ---

  // --- Content and thumbnail download ---

  // --- Batched mutations and content upload ---

  // --- Resumable upload ---

  // --- Account, settings, app list and category metadata ---

  // --- Request URL builder ---

  // --- Paged item query ---

  // --- Query by ids and the response collator ---

  // --- Change feed ---

  // --- Item creation and mutation answers ---

  // --- Copy and update ---

  // --- Delete and remove ---

  // --- Shared stores and special folders ---

  // --- Cloud ids, root id, statistics and activity ---

  // --- Revisions ---

  // --- Workspace operations ---

  // --- Approval queries ---

  // --- Approval mutations ---
};

}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_NO_COMBRA_PLENKO_V2_CLOUD_STORE_NO_COMBRA_IMPL_H_
