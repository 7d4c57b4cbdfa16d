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

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "client/base/clock.h"
#include "client/base/current_thread.h"
#include "client/common/cloud_data_source.h"
#include "client/common/metrics_delegate.h"
#include "client/common/token_bucket.h"
#include "client/plenko_api/activity_store.h"
#include "client/plenko_api/curl_api.h"
#include "client/plenko_api/item_suggest_store.h"
#include "client/plenko_api/plenko_util_no_combra/http_request.h"
#include "client/plenko_api/plenko_v2_cloud_store.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/plenko_v2_url_builder.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/response_collator.h"
#include "client/proto/field_event.pb.h"
#include "client/proto/mutation.pb.h"
#include "dataservice/proto/mutate.pb.h"
#include "client/proto/structured_log.pb.h"
#include "dataservice/proto/change.pb.h"
#include "dataservice/proto/query.pb.h"
#include "client/proto/options.pb.h"
#include "client/proto/plenko_api_options.pb.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel {

class CloudQueryState;
class Tracer;

namespace no_combra {
struct DownloadProgress;
struct HttpResponse;
}  // namespace no_combra

namespace json {
class Parser;
}  // namespace json

namespace no_combra {
// A listing page's answer handler and the sender of its request (paged_listing.h).
using PageHandler = std::function<void(const plenko::ds::ExtendedStatus&, json::Parser*)>;
using PageSender = std::function<void(std::unique_ptr<HttpRequest>, PageHandler)>;
}  // namespace no_combra

namespace no_combra {
class ChangesCollator;
}  // namespace no_combra

class PlenkoV2CloudStoreNoCombraImpl
    : public CloudDataSource,
      public PlenkoV2CloudStoreNoCombra,
      public std::enable_shared_from_this<PlenkoV2CloudStoreNoCombraImpl> {
 public:
  // What the store is made from. None of the pointers is owned; `client_factory` is asked once, in
  // the constructor, for the store's HTTP client. `tracer` may be null.
  // Makers of the side stores that `Initialize` builds over the store's simple-transport face. A
  // maker left empty leaves its store absent (its operations then answer UNAVAILABLE_RESOURCE).
  // `token_origins` are the side services' origins ("https://host[:port]"), which may receive the
  // bearer token besides the service's own API origin.
  struct SideStoreMakers {
    std::function<std::unique_ptr<ItemSuggestStore>(SimpleTransport* transport)> item_suggest;
    std::function<std::unique_ptr<ActivityStore>(SimpleTransport* transport,
                                                 BackendInstance backend)>
        activity;
    std::vector<std::string> token_origins;
  };

  struct Params {
    const PlenkoApiOptions* options = nullptr;
    HttpClientFactory* client_factory = nullptr;
    std::shared_ptr<Credential> credential;
    Tracer* tracer = nullptr;
    // Skips the store-thread check and makes Shutdown synchronous (tests only).
    bool disable_single_thread_checker = false;
    SideStoreMakers side_store_makers;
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

  // SimpleTransport. A request from another thread is posted to the store thread; the callback
  // runs there.
  void SendHttpRequest(
      const std::string& url, HttpMethod method, const std::string& content_type,
      const std::string& body,
      std::function<void(plenko::ds::Status status, const std::string& body)> callback) override;
  void AddShutdownListener(std::function<void()> listener) override;

  // HttpLoggerToggle. Any thread.
  void SetEnabled(bool on) override;

  // Replaces the source of the test id that new requests send as "--x-test-id" (an empty function
  // removes it; 0 means none).
  void SetTestIdProvider(std::function<int()> provider);

  // Test seams: a batch bracket around requests sent meanwhile, and the source of multipart
  // boundaries (random by default), so that tests can compare exact bodies.
  void BeginBatchForTesting() { BeginBatch(0); }
  void FlushBatchForTesting() { FlushBatch(); }
  void SetBatchBoundarySourceForTesting(std::function<std::string()> source) {
    batch_boundary_source_ = std::move(source);
  }

  // Test seam: sends a request that a test built through the store's request road.
  void SendRequestForTesting(std::unique_ptr<no_combra::HttpRequest> request,
                             no_combra::HttpRequest::ResponseCallback callback) {
    EnqueueRequest(std::move(request), std::move(callback));
  }

 private:
  // --- Store object and request pipeline ---
  class Task;
  class SingleTask;

  // What an operation's handler receives: the answer's status and a parser over its body (a parser
  // that read nothing unless the status is SUCCESS). Called once, on the store thread; the parser
  // lives only during the call.
  using ResponseHandler =
      std::function<void(const plenko::ds::ExtendedStatus& status, json::Parser* parser)>;

  // Sends `request` and calls `handler` once with its outcome.
  void ProcessRequest(std::unique_ptr<no_combra::HttpRequest> request,
                      const ResponseHandler& handler);
  // Installs `callback` (when not empty) as the request's response callback, then adds the
  // request to the open batch or sends it alone. A request whose headers were refused is answered
  // INVALID_ARGUMENT at once and never sent.
  void EnqueueRequest(std::unique_ptr<no_combra::HttpRequest> request,
                      no_combra::HttpRequest::ResponseCallback callback);
  // Runs a task through its token bucket, the access token, its request context and the HTTP
  // client. Before Initialize the task waits in the pending list; after shutdown it is answered
  // CANCELLED at once.
  void ProcessTask(std::unique_ptr<Task> task);
  void OnTokenGranted(std::unique_ptr<Task> task);
  void OnAccessToken(std::unique_ptr<Task> task, plenko::ds::Status status,
                     const std::string& token);
  // Adds the store's headers and trace decorations to `context` and hands it to the client.
  void SendTask(std::unique_ptr<Task> task, RequestContext context, const std::string& token);
  void AddTraceParameters(RequestContext* context) const;
  void AddVispelTraceHeader(RequestContext* context);
  void ShutdownInternal();
  // A span of `event` when the tracer records field events; an empty handle otherwise.
  Trace StartFieldEvent(FieldEvent event, TraceArgs args = {}) const;
  int NextTestId() const;
  bool OnStoreThread() const;
  bool running() const { return read_bucket_ != nullptr; }

  const PlenkoApiOptions api_options_;
  std::unique_ptr<CurlApi> http_client_;
  std::shared_ptr<Credential> credential_;
  Tracer* const tracer_;
  const bool disable_single_thread_checker_;
  const SideStoreMakers side_store_makers_;
  std::string base_url_;
  std::string batch_url_;
  std::string upload_root_url_;
  std::string upload_url_;
  // Origins that may receive the bearer token: the API host's and the side services'.
  std::vector<std::string> token_origins_;
  options::InitializeOptions options_;
  std::vector<std::string> setting_namespaces_;
  MetricsDelegate default_metrics_delegate_;
  MetricsDelegate* metrics_delegate_ = &default_metrics_delegate_;
  UploadTracker* upload_tracker_ = nullptr;
  StructuredLogger* structured_logger_ = nullptr;
  int32_t change_page_limit_ = 1000;
  std::set<plenko::ds::Field> default_fields_;
  bool lumbra_space_ = false;
  std::unique_ptr<ItemSuggestStore> item_suggest_store_;
  std::unique_ptr<ActivityStore> activity_store_;
  // Present exactly while the store is initialized and not shut down.
  std::unique_ptr<TokenBucket> read_bucket_;
  std::unique_ptr<TokenBucket> write_bucket_;
  std::unique_ptr<TokenBucket> thumbnail_bucket_;
  Platform* platform_ = nullptr;
  std::minstd_rand random_engine_;
  std::optional<std::regex> trace_regex_;
  std::optional<std::regex> vispel_trace_regex_;
  // Tasks that arrived before Initialize, in arrival order.
  std::vector<std::unique_ptr<Task>> pending_tasks_;
  bool shut_down_ = false;
  std::atomic<bool> http_logging_{false};
  std::function<int()> test_id_provider_;
  pthread_t store_thread_id_{};
  std::shared_ptr<TaskExecutor> task_executor_;
  std::vector<std::function<void()>> transport_shutdown_listeners_;
  // The request log's suppression of repeated 401s sent with one token.
  std::string last_unauthorized_token_;
  int unauthorized_count_ = 0;

  // --- Single-request task ---

  // --- Multipart batch task ---
  class BatchTask;

  // Opens a batch unless one is open; requests enqueued until FlushBatch join it. A test id of 0
  // takes one from the provider.
  void BeginBatch(int test_id);
  // Sends the open batch: a lone request that is not a POST (and has at most one body part) goes
  // as a single request, requests that the batch's form would alter go alone, an empty batch
  // sends nothing.
  void FlushBatch();
  void SendAlone(std::unique_ptr<no_combra::HttpRequest> request, int test_id);
  // A multipart boundary of 128 random bits from the system's random source, in hexadecimal.
  std::string NewBatchBoundary() const;

  std::unique_ptr<BatchTask> open_batch_;
  std::function<std::string()> batch_boundary_source_;

  // --- Content and thumbnail download ---

  // --- Batched mutations and content upload ---
  // Sends `length` bytes of `stream` from `offset` as a PUT to `url` (a new revision of an item, or
  // a resumable upload session), and answers `callback` with the item the service returns.
  void Upload(const std::string& url, bool resumable, const std::string& mime_type, int64_t offset,
              int64_t length, CacheStream* stream, ContentCache* content_cache, int64_t stable_id,
              const MutateCallback& callback);
  // The upload URL of item `item_id`: a resumable session's, or a one-request content upload's.
  std::string MakeUploadUrl(const std::string& item_id, bool resumable,
                            const plenko::ds::DataserviceRequestDescriptor& descriptor);
  // Queues one element of BatchMutate in the open batch; returns the item id its answer must name
  // (empty when any will do).
  std::string MutateInBatch(BatchContext& context, ContentCache* content_cache,
                            const MutateCallback& next);
  std::string UploadContentInBatch(BatchContext& context, ContentCache* content_cache,
                                   const MutateCallback& next);
  // A new file with its content: metadata and content as two parts of one upload request.
  void CreateWithContent(const MutateItemRequest& request, BatchContext& context,
                         ContentCache* content_cache, const MutateCallback& next);

  // --- Resumable upload ---

  // --- Account, settings, app list and category metadata ---

  // --- Request URL builder ---
  // A builder over a copy of `root_url`, one of the store's root URLs.
  no_combra::PlenkoV2UrlBuilder MakeUrlBuilder(const std::string& root_url) const {
    return no_combra::PlenkoV2UrlBuilder(root_url);
  }

  // --- Paged item query ---

  // --- Query by ids and the response collator ---
  using ItemCollator = no_combra::ResponseCollator<plenko::ds::ItemQueryResponse>;

  // Sends the GET of one id's file resource; `slot` is that id's item in the collated response.
  // `descriptor_run` is the request descriptor's parameters, ready to append.
  void FetchItemById(const plenko::ds::FindByIdsRequest& request, const std::string& id, int slot,
                     const std::string& fields, const std::string& descriptor_run,
                     const std::shared_ptr<ItemCollator>& collator);
  void OnItemById(const std::string& id, int slot, const std::string& descriptor_run,
                  const std::shared_ptr<ItemCollator>& collator,
                  const plenko::ds::ExtendedStatus& status, json::Parser* parser);
  // The root of a shared store is read from the shared-stores collection instead.
  void FetchSharedStoreRoot(const std::string& id, int slot, const std::string& descriptor_run,
                            const std::shared_ptr<ItemCollator>& collator);

  // --- Change feed ---
  // Queues the next page of list `index`.
  void ListNextPageOfChanges(const std::shared_ptr<no_combra::ChangesCollator>& collator,
                             int index);
  std::string ChangesFieldMask(int32_t max_results) const;
  void OnChangesPage(const std::shared_ptr<no_combra::ChangesCollator>& collator, int index,
                     StructuredLogEntry_ChangeLogRequest* page,
                     const plenko::ds::ExtendedStatus& status, json::Parser* parser);

  // --- Item creation and mutation answers ---
  void CreateFile(const MutateItemRequest& request, MutateCallback callback);
  void CreatePlenko(const MutateItemRequest& request, MutateCallback callback);
  // The POST that creates the file of `request` under its chosen id; with an upload type ("multipart"
  // or "resumable") on the upload URL.
  std::unique_ptr<no_combra::HttpRequest> MakeFileCreationRequest(const MutateItemRequest& request,
                                                                  const std::string& upload_type);
  // The resource-key header of the request's linked items, unless sending keys is disabled.
  void AddResourceKeys(const MutateItemRequest& request, no_combra::HttpRequest* http_request) const;
  // A creation answered 409 met its own earlier success, or another item under the same id: the
  // item is looked up and compared with the request.
  void HandleFileCreationConflict(const MutateItemRequest& request, const MutateCallback& callback);
  void OnCreateConflictLookup(const MutateItemRequest& request,
                              const plenko::ds::ItemQueryResponse& found,
                              const MutateCallback& callback);
  // Reads a mutation answer into a response for `callback`; a success whose body is no readable
  // object fails, so that nobody takes an unconfirmed change as applied.
  void HandleMutateItemResponse(const plenko::ds::ExtendedStatus& status, json::Parser* parser,
                                const MutateCallback& callback, bool shared_store);
  void OnSharedStoreCreated(int64_t stable_id, const plenko::ds::ExtendedStatus& status,
                            json::Parser* parser, const MutateCallback& callback);

  // Per stable id, the retry counter that makes each shared-store creation's request id new.
  absl::flat_hash_map<int64_t, int> shared_store_request_counters_;

  // --- Copy and update ---
  std::unique_ptr<no_combra::HttpRequest> MakeFileUpdateRequest(const MutateItemRequest& request);
  // An update that only stamps the file as viewed is a read with the viewed date updated.
  std::unique_ptr<no_combra::HttpRequest> MakeViewedMarkRequest(const MutateItemRequest& request);
  std::unique_ptr<no_combra::HttpRequest> MakeTeamPlenkoUpdateOrHideRequest(
      const MutateItemRequest& request);

  // --- Delete and remove ---

  // --- Shared stores and special folders ---

  // --- Cloud ids, root id, statistics and activity ---

  // --- Revisions ---

  // --- Workspace operations ---

  // --- Approval queries ---

  // --- Approval mutations ---

  // --- Side operations ---
  // Revisions, downloads, and the other operations built beside the frame keep their members here.
  struct DownloadRange;
  // Sends the ranged GET of `range`. A substitute's refusal (416) is final, so that a revision
  // refused in its turn cannot start another substitution.
  void StartDownload(std::shared_ptr<DownloadRange> range, bool substitute);
  void OnDownloadAnswer(const std::shared_ptr<DownloadRange>& range,
                        const no_combra::DownloadProgress& progress, SteadyTimePoint sent,
                        const no_combra::HttpResponse& response, bool substitute);
  // Downloads the newest other revision of the same size instead (looked up once per revision and
  // size, then remembered), or answers UNAVAILABLE_RANGE when there is none.
  void SubstituteRefusedRevision(std::shared_ptr<DownloadRange> range);
  // Revision id + ":" + total size in decimal -> the revision downloaded in its place.
  absl::flat_hash_map<std::string, std::string> revision_substitutes_;

  // The list request of the next page of `state`'s query.
  std::string QueryPageUrl(const CloudQueryState& state) const;
  // Sends that request; its answer reaches `callback`, or sends the page again with half the page
  // size when the service found the answer too large.
  void GetNextPagedQueryPage(std::shared_ptr<CloudQueryState> state,
                             const ItemQueryCallback& callback);
  void OnQueryPage(const std::shared_ptr<CloudQueryState>& state,
                   const ItemQueryCallback& callback, const plenko::ds::ExtendedStatus& status,
                   json::Parser* parser);
  // Reads a successful page into `response` and moves `state` on to the next page (or ends it).
  void ReadQueryPage(CloudQueryState* state, json::Parser* parser,
                     plenko::ds::ItemQueryResponse* response);

  // One page of the shared-store listing; later pages follow from its answer into `collator`.
  void ListPlenkosPage(const plenko::ds::TeamPlenkoQueryRequest& request,
                       std::shared_ptr<ItemCollator> collator);
  // One page of the folders carrying folder feature `feature` (below `parent` when not empty).
  template <typename Request>
  void ListSpecialFolders(const Request& request, const std::string& feature,
                          const std::string& parent, std::shared_ptr<ItemCollator> collator);

  // Sends a listing's pages through ProcessRequest while the store lives.
  no_combra::PageSender MakePageSender();

  // Whether `url` may serve as a resumable upload session: on the store's upload origin, and
  // allowed to carry the account's token (https, or loopback).
  bool IsTrustedUploadSession(const std::string& url) const;

  // POSTs `body` to a file's approvals (the approval and its action when given) and answers
  // `callback` with the approval read from the answer. Ids that name no resource are refused
  // unsent.
  void SendApprovalMutation(const std::string& item_id, const std::string* approval_id,
                            const char* action,
                            const plenko::ds::DataserviceRequestDescriptor* descriptor,
                            const std::string& body, std::optional<FieldEvent> event,
                            const Location& location, ApprovalMutationCallback callback);
};

// The direct-JSON store that the cloud-store assembly creates: a store over a client of
// `client_factory`, with the given credential (none: requests go without a bearer token). None of
// the pointers is owned; `options` and `client_factory` must outlive the call, `tracer` (may be
// null) the store.
std::shared_ptr<PlenkoV2CloudStoreNoCombra> CreatePlenkoV2CloudStoreNoCombra(
    const PlenkoApiOptions* options, HttpClientFactory* client_factory,
    std::shared_ptr<Credential> credential, Tracer* tracer);

}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_NO_COMBRA_PLENKO_V2_CLOUD_STORE_NO_COMBRA_IMPL_H_
