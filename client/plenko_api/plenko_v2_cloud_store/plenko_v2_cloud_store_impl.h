// The REST cloud store: the cloud data source through which the sync library reaches the service's
// REST API v2, by way of the generated-style REST client (client/plenko_api/v2/). It also offers
// the assembly's face (a simple transport for the metrics recorder and side stores, and a shutdown
// callback for the factory).
//
// Ownership: always created with std::make_shared (every bound completion holds a strong or weak
// reference). The store owns the transport-layer configuration for its whole life and its own
// transport until `Initialize`, which hands the transport (wrapped in a cross-thread decorator when
// a distinct transport executor is given) to the service.
//
// Threading: the store is used on the task executor given to `Initialize`, whose thread becomes the
// initialising thread; operations, token grants and completions are expected there (checked and
// logged only). `Shutdown` may come from any thread: the transport is shut down at once, the rest
// is posted to the task executor. After `Shutdown` no callback of a REST operation or of a plain
// request is ever called.
//
// The operations are spread over several source files, one per group; the class lists each
// group's private helpers in its own section.
#ifndef CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_PLENKO_V2_CLOUD_STORE_IMPL_H_
#define CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_PLENKO_V2_CLOUD_STORE_IMPL_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "absl/synchronization/mutex.h"
#include "apiclient/transport/client_service.h"
#include "apiclient/transport/http_transport.h"
#include "client/base/callbacks.h"
#include "client/base/location.h"
#include "client/base/thread_checker.h"
#include "client/base/tracing.h"
#include "client/common/cloud_data_source.h"
#include "client/common/metrics_delegate.h"
#include "client/common/token_bucket.h"
#include "client/plenko_api/item_suggest_store.h"
#include "client/plenko_api/plenko_util_trace.h"
#include "client/plenko_api/plenko_v2_cloud_store.h"
#include "client/plenko_api/search_store.h"
#include "client/proto/field_event.pb.h"
#include "client/proto/options.pb.h"
#include "client/proto/paged_query_state.pb.h"
#include "client/proto/plenko_api_options.pb.h"
#include "dataservice/proto/item.pb.h"
#include "dataservice/proto/status.pb.h"

namespace zarnok_plenko_api {
class Change;
class File;
class FileList;
class FilesResource_ListMethod;
class PlenkoService;
}  // namespace zarnok_plenko_api

namespace ombrel {

class ChunkWriter;
class CloudRequestBatchExecutor;
class Credential;
class ExecutionContext;
class StructuredLogEntry;
class StructuredLogEntry_ChangeLogRequest;
class ExecutionContextPool;
struct CommonParameters;
class Tracer;

// Makers of the side stores that `Initialize` builds over the store's simple-transport face. A
// maker left empty leaves its store absent (its operations then answer UNAVAILABLE_RESOURCE).
struct SideStoreMakers {
  std::function<std::unique_ptr<ItemSuggestStore>(SimpleTransport* transport)> item_suggest;
  std::function<std::unique_ptr<SearchStore>(SimpleTransport* transport,
                                             MetricsDelegate* metrics_delegate,
                                             const PlenkoApiOptions& api_options,
                                             const options::InitializeOptions& options)>
      search;
};

class PlenkoV2CloudStoreImpl : public CloudDataSource,
                               public PlenkoV2CloudStore,
                               public std::enable_shared_from_this<PlenkoV2CloudStoreImpl> {
 public:
  // Only through std::make_shared. `tracer` may be null and must outlive the store.
  PlenkoV2CloudStoreImpl(const PlenkoApiOptions& api_options,
                         std::unique_ptr<zarnokapis_client::HttpTransportLayerConfig> config,
                         std::unique_ptr<zarnokapis_client::HttpTransport> transport,
                         std::shared_ptr<Credential> credential, Tracer* tracer,
                         SideStoreMakers side_store_makers = {});
  ~PlenkoV2CloudStoreImpl() override;

  PlenkoV2CloudStoreImpl(const PlenkoV2CloudStoreImpl&) = delete;
  PlenkoV2CloudStoreImpl& operator=(const PlenkoV2CloudStoreImpl&) = delete;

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

  // PlenkoV2CloudStore.
  void SetShutdownCallback(std::function<void()> callback) override;

  // Takes the request extender that the transports of this store's configuration point at, and
  // points it at the store's own options. Before `Initialize`; without one nothing is traced.
  void SetRequestExtender(std::unique_ptr<TracingHttpRequestExtender> extender);

  // SimpleTransport: plain requests, neither rate-limited nor refused after `Shutdown` (their
  // answers are then dropped).
  void SendHttpRequest(
      const std::string& url, HttpMethod method, const std::string& content_type,
      const std::string& body,
      std::function<void(plenko::ds::Status status, const std::string& body)> callback) override;
  void AddShutdownListener(std::function<void()> listener) override;

  // The namespaces of the account-settings query, filled by `Initialize`.
  const std::vector<std::string>& setting_namespaces() const { return setting_namespaces_; }
  // True once `Shutdown` has run its steps (or the store is being destroyed).
  bool is_shut_down() const { return *callback_factory_->flag(); }

 private:
  // ---- Frame: construction, lifetime and request frame (plenko_v2_cloud_store_impl.cc). ----

  // Tests reach the request frame through it.
  friend class PlenkoV2CloudStoreImplPeer;

  using Completion = std::function<void(zarnokapis_client::HttpRequest* http_request)>;

  // A request object shared by the frame and the completion that reads its answer; the last
  // holder lets go of it through `DestroyWhenDone`, so dropping it in flight is safe.
  template <typename Request>
  static std::shared_ptr<Request> Share(zarnokapis_client::CombraPtr<Request> request) {
    return std::shared_ptr<Request>(request.release(), zarnokapis_client::CombraPtrDeleter());
  }

  // Wraps `function` so that it does nothing once the shutdown flag is set (by `Shutdown` or by
  // the store's destruction), and checks the thread before calling it. The wrapper reaches
  // `function` through a slot that `Shutdown` empties: a completion holds the store, so a transport
  // that keeps an unanswered request after its shutdown would otherwise keep the store (and with
  // it the transport) alive for good.
  Completion MakeCallback(Completion function);
  // Sends `request` once `bucket` grants a token. After `Shutdown` it logs, sends nothing and
  // drops `completion` unrun. The grant holds only a weak reference to the store.
  void ExecuteMethodWithToken(TokenBucket* bucket,
                              std::shared_ptr<zarnokapis_client::ClientServiceRequest> request,
                              Completion completion);
  // Starts `request` with `completion` wrapped by `MakeCallback`.
  void ExecuteMethod(const std::shared_ptr<zarnokapis_client::ClientServiceRequest>& request,
                     Completion completion);
  // Sends the requests `executor` holds, once their token was granted; nothing after `Shutdown`
  // (the parts are then never answered). The executor lives until the exchange has ended; the
  // completion logs it and marks `trace` failed when the exchange itself failed.
  void ExecuteBatch(Trace trace, std::shared_ptr<CloudRequestBatchExecutor> executor);
  void LogBatchResponseWithTrace(Trace trace, zarnokapis_client::HttpRequest* http_request);
  // The transport that plain requests use: the store's own before `Initialize`, else the
  // service's.
  zarnokapis_client::HttpTransport* PlainTransport() const;
  // The steps of `Shutdown` after the transport's, on the task executor's thread. Each listener
  // and the shutdown callback run at most once, however often `Shutdown` is called.
  void FinishShutdown();
  // The completion of a plain request: the answer's status and whole body go to `callback`.
  static void OnSendHttpRequestComplete(
      const std::function<void(plenko::ds::Status, const std::string&)>& callback,
      zarnokapis_client::HttpRequest* http_request);

  TokenBucket* read_bucket() const { return token_buckets_->read.get(); }
  TokenBucket* write_bucket() const { return token_buckets_->write.get(); }
  TokenBucket* thumbnail_bucket() const { return token_buckets_->thumbnail.get(); }

  // The three rate limits, shared so that a grant posted to the executor can hold a weak
  // reference that fails once the store is gone.
  struct TokenBuckets {
    std::unique_ptr<TokenBucket> read;
    std::unique_ptr<TokenBucket> write;
    std::unique_ptr<TokenBucket> thumbnail;
  };

  std::unique_ptr<ItemSuggestStore> item_suggest_store_;
  std::unique_ptr<SearchStore> search_store_;
  const SideStoreMakers side_store_makers_;
  // Before the configuration and the transport, whose requests it extends until they are gone.
  std::unique_ptr<TracingHttpRequestExtender> extender_;
  std::unique_ptr<zarnokapis_client::HttpTransportLayerConfig> config_;
  std::unique_ptr<zarnokapis_client::HttpTransport> transport_;
  std::shared_ptr<zarnok_plenko_api::PlenkoService> service_;
  std::shared_ptr<Credential> credential_;
  bool lumbra_space_ = false;
  const PlenkoApiOptions api_options_;
  std::set<plenko::ds::Field> default_fields_;
  // Holds the shutdown flag shared with every wrapper made by `MakeCallback`.
  std::shared_ptr<SafeCallbackFactory> callback_factory_;
  // The completions behind the wrappers made by `MakeCallback`, as long as a wrapper lives.
  struct CompletionSlot {
    Completion function;
  };
  // Keeps `slot` to be emptied by `ReleaseCompletions`; slots whose wrappers are gone are dropped
  // whenever the list has doubled since the last sweep.
  void TrackCompletionSlot(const std::shared_ptr<CompletionSlot>& slot);
  // Empties every live slot, letting go of what the completions hold.
  void ReleaseCompletions();
  absl::Mutex completion_slots_mutex_;
  std::vector<std::weak_ptr<CompletionSlot>> completion_slots_
      ABSL_GUARDED_BY(completion_slots_mutex_);
  size_t completion_slots_sweep_at_ ABSL_GUARDED_BY(completion_slots_mutex_) = 64;
  options::InitializeOptions options_;
  std::function<void()> shutdown_callback_;
  std::vector<std::function<void()>> shutdown_listeners_;
  std::vector<std::string> setting_namespaces_;
  std::shared_ptr<TokenBuckets> token_buckets_;
  std::shared_ptr<TaskExecutor> task_executor_;
  Tracer* const tracer_;
  std::unique_ptr<ThreadChecker> thread_checker_;
  // Runs the synchronous-style tasks of the operations that wait inside an execution context.
  std::unique_ptr<ExecutionContextPool> execution_context_pool_;
  int32_t change_page_size_ = 1000;
  MetricsDelegate default_metrics_delegate_;
  MetricsDelegate* metrics_delegate_ = &default_metrics_delegate_;
  Platform* platform_ = nullptr;
  UploadTracker* upload_tracker_ = nullptr;
  StructuredLogger* structured_logger_ = nullptr;

  // ---- Request bodies and common parameters; shared-store conversion (frame helper). ----

  // Hears one shared store as its root item (empty when the service has none or the answer is
  // unusable) and the outcome.
  using PlenkoItemCallback =
      std::function<void(std::unique_ptr<plenko::ds::Item>, plenko::ds::ExtendedStatus)>;
  // The completion of one shared-store get, for `Resource` `zarnok_plenko_api::Plenko` or
  // `zarnok_plenko_api::TeamPlenko`: maps the answer (read bucket), converts a parsed resource and
  // calls `callback` exactly once. A failed get marks `trace` failed.
  template <typename Resource>
  void OnGetPlenkoComplete(Trace trace, const PlenkoItemCallback& callback,
                           zarnokapis_client::HttpRequest* http_request);

  // ---- Queries: paged queries, change listing, queries by id, lookups by id. ----

  // One page of a paged item query: builds the list request for `state`'s next page.
  void PrepareListMethod(const CloudQueryState& state, ItemQueryCallback callback);
  // Sends the page request through the read bucket, or answers at once with an error page when
  // the state is done or the request cannot be sent again.
  void ExecuteQueryPage(CloudQueryState state,
                        std::shared_ptr<zarnok_plenko_api::FilesResource_ListMethod> request,
                        ItemQueryCallback callback);
  // The completion of a page request.
  void HandleCloudPage(CloudQueryState state, Trace trace,
                       std::shared_ptr<zarnok_plenko_api::FilesResource_ListMethod> request,
                       const ItemQueryCallback& callback,
                       zarnokapis_client::HttpRequest* http_request);
  // Fills a successful page from the service's file list; false when the service handed back the
  // page token it was asked with (a chain that would never end).
  bool PopulateItemQueryResponseFromFileList(const zarnok_plenko_api::FileList& list,
                                             CloudQueryState* state,
                                             plenko::ds::ItemQueryResponse* response) const;
  // True when the service returned a shared store's root folder as a file: its shared-store id
  // member (of the generation in use) equals its "id", null counting as empty.
  static bool IsSharedStoreRoot(const zarnok_plenko_api::File& file, bool use_shared_plenkos_api);
  // The page size a list request may ask for: `requested` clamped to [1, the library's maximum].
  int32_t ClampQueryPageSize(int64_t requested) const;

  // Change listing: the state of one call, shared by its waiting task and its page handlers so
  // that a handler arriving after the call has ended touches nothing freed.
  struct ChangeListing;
  // The body of `ListChanges`, waiting inside `context` for each batch of pages.
  void ListChangesSync(ExecutionContext* context,
                       std::vector<plenko::ds::ListChangesRequest> requests,
                       std::function<void(std::vector<plenko::ds::ListChangesResponse>)> callback);
  // Adds the next page request of entry `index` to `executor`; its handler fills the entry's
  // response, page token and log record, then calls `done`.
  void AddListChangesRequestToBatch(const std::shared_ptr<ChangeListing>& listing, size_t index,
                                    const std::function<void()>& done,
                                    StructuredLogEntry_ChangeLogRequest* log_record,
                                    CloudRequestBatchExecutor* executor);
  // Reads one answered page into entry `index` of `listing`.
  void OnChangePage(ChangeListing* listing, size_t index,
                    StructuredLogEntry_ChangeLogRequest* log_record,
                    zarnokapis_client::HttpRequest* http_request);
  // Appends one change of the feed to `response`.
  void AddItemChange(const zarnok_plenko_api::Change& change, const std::string& team_plenko_id,
                     plenko::ds::ListChangesResponse* response);
  // The partial-response selector of change pages.
  std::string ChangeFieldSelector() const;
  // Queries by id.
  //
  // Fetches `count` items, the id at each index given by `id_at`, inside an execution context of
  // the store's pool: sequential batches of at most 100 requests made by `make_request`, one read
  // token per batch, each batch under a field-event trace of `trace_kind`. `handler` turns a done
  // closure and the shared response into the completion of one request; every completion must run
  // its closure once. The response is owned jointly by the task and the completions, so a task
  // that ends while completions are outstanding leaves them nothing dangling. `callback` hears the
  // response once, or never when the store shuts down first.
  template <typename Response>
  void PerformByIdQuery(
      std::function<std::string(int)> id_at, int count, FieldEvent trace_kind,
      std::function<zarnokapis_client::CombraPtr<zarnokapis_client::ClientServiceRequest>(
          const std::string& id)>
          make_request,
      std::function<Completion(std::function<void()> done, std::shared_ptr<Response> response)>
          handler,
      std::function<void(std::unique_ptr<Response>)> callback);
  // The files get request for one item over `fields` (the store's default fields when empty).
  zarnokapis_client::CombraPtr<zarnokapis_client::ClientServiceRequest> MakeGetMethod(
      const std::string& item_id, const plenko::ds::DataserviceRequestDescriptor& descriptor,
      const std::set<plenko::ds::Field>& fields);
  // The completion of one get of a by-id query: appends the item found (a shared store's root
  // is fetched again as a shared store), and for a query of one id reports its failure.
  void HandleFileResponse(const std::shared_ptr<TokenBucket>& bucket, bool single,
                          const std::shared_ptr<const plenko::ds::FindByIdsRequest>& request,
                          const std::function<void()>& done,
                          const std::shared_ptr<plenko::ds::ItemQueryResponse>& response,
                          zarnokapis_client::HttpRequest* http_request);
  // Fetches the shared store `id` under the read bucket; `callback` hears its root item once.
  void GetPlenkoHelper(const std::string& id,
                       const plenko::ds::DataserviceRequestDescriptor* descriptor,
                       PlenkoItemCallback callback);

  // ---- Mutations: item mutations, creation, copy/update/delete/remove, batches. ----

  using SharedRequest = std::shared_ptr<zarnokapis_client::ClientServiceRequest>;
  // The common parameters of file requests (the item field set) and of shared-store requests
  // (the default shared-store field set).
  CommonParameters FileParameters() const;
  CommonParameters PlenkoParameters() const;
  // The request makers of copy, update, delete and remove; they cannot fail.
  SharedRequest MakeCopyMethod(const MutateItemRequest& request);
  SharedRequest MakeUpdateMethod(const MutateItemRequest& request);
  SharedRequest MakePlenkoUpdateMethod(const MutateItemRequest& request);
  SharedRequest MakeDeleteMethod(const MutateItemRequest& request);
  SharedRequest MakePlenkoDeleteMethod(const MutateItemRequest& request);
  SharedRequest MakeRemoveMethod(const MutateItemRequest& request);
  // Sends `request` on the write bucket under a span of `kind`; `finish` reads the answer of a
  // successful request into the response (after the status is set) and `after` runs in every
  // case before the callback hears the response. A 409 answer goes to `on_conflict` when given,
  // which then answers the callback itself.
  using ResponseFiller = std::function<void(zarnokapis_client::HttpRequest* http_request,
                                            plenko::ds::MutateItemResponse* response)>;
  void RunMutation(int trace_kind, const Location& location, SharedRequest request,
                   ResponseFiller on_success, ResponseFiller always, MutateCallback callback,
                   std::function<void(MutateCallback)> on_conflict = nullptr);
  // Item creation. The makers answer SUCCESS and set `made`, or PLENKO_CLOUD_STORE_CREATE_ERROR
  // for a request that must not be sent.
  plenko::ds::Status MakeCreateMethod(const MutateItemRequest& request, SharedRequest* made);
  plenko::ds::Status MakePlenkoCreateMethodHelper(const MutateItemRequest& request,
                                                  SharedRequest* made);
  // Resolves a 409 answer to a create: a shared store counts the conflict (its next attempt uses
  // the next request id); an item is looked up by its id and reported when it is of the asked kind.
  void HandleCreateConflict(const MutateItemRequest& request, MutateCallback callback);
  // The response to a 409 create once the item was looked up by its id.
  plenko::ds::MutateItemResponse ResolveCreateConflict(const MutateItemRequest& request,
                                                       const plenko::ds::ItemQueryResponse& answer);
  // Reads a successful shared-store answer into the response.
  void ParsePlenkoMutateResponse(zarnokapis_client::HttpRequest* http_request,
                                 plenko::ds::MutateItemResponse* response);
  // 409 answers seen per shared store's stable id; only grows, touched on the task thread only.
  absl::flat_hash_map<int64_t, int> create_conflict_count_;
  // Reads a successful answer as a File into the response: its item and item id, or
  // PLENKO_CLOUD_STORE_ERROR (logged when `log_failure`) when the body is not a File.
  void ParseMutateResponse(zarnokapis_client::HttpRequest* http_request,
                           plenko::ds::MutateItemResponse* response, bool log_failure = true);

  // ---- Content: downloads, thumbnails, resumable uploads, cloud ids, revisions, root id. ----

  // Tests reach the content group's completions through it.
  friend class PlenkoV2CloudStoreContentPeer;

  using GenerateIdsCallback =
      std::function<void(std::unique_ptr<plenko::ds::GenerateIdsResponse>)>;
  // The completions of the look-ups (read bucket). Each calls its callback exactly once; a failed
  // answer marks `trace` failed, and a body that does not parse answers PLENKO_CLOUD_STORE_ERROR.
  // Generated ids keep the service's order; a repeated id is reported as a failed check and kept.
  void OnFetchCloudIdsComplete(Trace trace, const GenerateIdsCallback& callback,
                               zarnokapis_client::HttpRequest* http_request);
  void OnListRevisionsComplete(
      Trace trace, const std::function<void(const plenko::ds::ListRevisionsResponse&)>& callback,
      zarnokapis_client::HttpRequest* http_request);
  void OnGetRevisionComplete(
      Trace trace, const std::function<void(const plenko::ds::GetRevisionResponse&)>& callback,
      zarnokapis_client::HttpRequest* http_request);
  // The shared steps of the two revision completions: `Resource` is the parsed answer's class.
  template <typename Resource, typename Response>
  void OnRevisionAnswer(Trace trace, const Location& location,
                        const std::function<void(const Response&)>& callback,
                        zarnokapis_client::HttpRequest* http_request);
  // The root id from an account answer: SUCCESS only with a non-empty root folder id; a
  // successful answer without one is UNAVAILABLE_RESOURCE, a failed one keeps its status.
  static void OnGetRootIdComplete(
      Trace trace, const std::function<void(plenko::ds::Status, std::string)>& callback,
      const plenko::ds::UserAccountResponse& response);

  // Tests reach the download state through it.
  friend class PlenkoV2CloudStoreDownloadPeer;

  // Hears the outcome of one download; `range_not_satisfiable` is true only for an answer 416,
  // the one failure the revision substitution may mend.
  using DownloadDone =
      std::function<void(plenko::ds::Status status, bool range_not_satisfiable)>;
  // What a download asks for, kept whole so that the revision substitution can ask again.
  struct DownloadArgs {
    std::string item_id;
    std::string revision_id;
    int64_t offset = 0;
    int64_t length = 0;
    int64_t total_size = 0;
    DownloadPriority priority = DownloadPriority::kOrdinary;
    ContentCache* content_cache = nullptr;
    DataCallback data_callback;
  };
  // Starts one ranged GET of `args` under the read bucket; `done` hears its outcome once, unless
  // the store is shut down first.
  void DownloadContentInternal(const DownloadArgs& args, DownloadDone done);
  // The completion of a content or thumbnail download, on the store's thread: ends the trace with
  // "end_offset", reports a sink's or the range check's status as it stands, else the HTTP
  // outcome (which adjusts `bucket`).
  void OnContentChunkDownloaded(const DownloadDone& done, Trace trace, int64_t offset,
                                TokenBucket* bucket, ChunkWriter* writer,
                                zarnokapis_client::HttpRequest* http_request);
  // After an answer 416: downloads a revision of the same size in place of the asked one (a
  // cached substitute, else the newest other revision of that size from the revision list).
  // `done` hears the final outcome.
  void RecoverFromRangeError(const DownloadArgs& args, const StatusCallback& done);
  // Key of the revision substitution cache: revision id ":" total size.
  absl::flat_hash_map<std::string, std::string> revision_substitutions_;

  // Resumable uploads. The offset an upload goes on from, read from a "Range" answer of the form
  // "bytes=0-N": N + 1 when the text after the first "-" is a decimal N with 0 <= N < INT64_MAX
  // (white space around it and a sign allowed), else nullopt.
  static std::optional<int64_t> ResumeOffsetFromRangeHeader(const std::string& value);
  // Whether `url` may receive the credential and the content of an upload: https on the origin of
  // the store's own API root.
  bool IsOwnUploadSession(const std::string& url) const;
  // The upload URL of an existing item, or of a new one when `item_id` is empty, for a resumable
  // or a simple ("multipart") upload, with the common file parameters and the retry parameters of
  // `descriptor`.
  std::string BuildUploadUrl(const std::string& item_id, bool resumable,
                             const plenko::ds::DataserviceRequestDescriptor& descriptor) const;
  // Sends one plain request of the upload protocol under the write bucket; the request ends
  // itself after `completion` (wrapped by `MakeCallback`) has run or been dropped.
  void SendUploadStep(std::unique_ptr<zarnokapis_client::HttpRequest> request,
                      Completion completion);
  // The completions of the three steps; each calls its callback exactly once. `trace` of the
  // opening is ended first; that of an upload is only held until the answer.
  void OnResumableUploadUrlFetched(
      const std::function<void(plenko::ds::Status, std::string)>& callback, Trace trace,
      zarnokapis_client::HttpRequest* http_request);
  void OnResumableUploadStatusFetched(
      const std::function<void(plenko::ds::Status, int64_t)>& callback,
      zarnokapis_client::HttpRequest* http_request);
  void ProcessUploadResponse(const Trace& trace,
                             const std::shared_ptr<plenko::ds::Status>& content_status,
                             const MutateCallback& callback,
                             zarnokapis_client::HttpRequest* http_request);
  // Turns an answer 401 of a session into 404, so that a lost session reads as a missing resource
  // rather than as a failed sign-in.
  static void MapUnauthorizedToNotFoundForResumableUpload(zarnokapis_client::HttpResponse* response);

  // ---- Batch mutations: BatchMutate, its parts, and the content uploads of a batch. ----

  // The answers of one `BatchMutate` call, shared by its parts' handlers and its completion.
  struct MutationBatch;
  // A part's share of its batch: the response slot it alone writes, the batch's scoped write
  // bucket, and `done`, which it runs exactly once when the slot is final.
  struct BatchSlot {
    plenko::ds::MutateItemResponse* response;
    std::shared_ptr<TokenBucket> bucket;
    std::function<void()> done;
  };
  // Dispatches one context: adds at most one request to `executor` and sets `expected_id` to the
  // id a successful answer must carry (left empty when none is compared). A context that cannot
  // be sent has its slot settled and `done` run at once. Answers whether a request was added.
  bool AddContextToBatch(const BatchContext& batch_context, ContentCache* content_cache,
                         CloudRequestBatchExecutor* executor, const BatchSlot& slot,
                         std::string* expected_id);
  // Settles `slot` without a request (`message`, when given, as its error message) and runs its
  // `done`. Answers false, that no request was added.
  static bool SettleSlot(const BatchSlot& slot, plenko::ds::Status status,
                         const char* message = nullptr);
  // The adders of the parts; each answers whether it added a request.
  bool AddCopyRequestToBatch(const MutateItemRequest& request, CloudRequestBatchExecutor* executor,
                             const BatchSlot& slot);
  bool AddDeleteRequestToBatch(const MutateItemRequest& request,
                               CloudRequestBatchExecutor* executor, const BatchSlot& slot);
  // Creates, updates and removes: their answer goes to `OnBatchedResponse`.
  bool AddAnsweredRequestToBatch(const MutateItemRequest& request,
                                 CloudRequestBatchExecutor* executor, const BatchSlot& slot);
  bool AddContentUploadToBatch(const BatchContext& context, ContentCache* content_cache,
                               CloudRequestBatchExecutor* executor, const BatchSlot& slot);
  bool AddCreateRequestWithContentToBatch(const BatchContext& context, ContentCache* content_cache,
                                          CloudRequestBatchExecutor* executor,
                                          const BatchSlot& slot);
  // Adds `http_request` with a handler that runs `handle` on the answer, then the slot's `done`
  // unless `handle` answers false (it has then taken over `done`). A missing request settles the
  // slot as a store error instead. Answers whether a request was added.
  using PartHandler = std::function<bool(zarnokapis_client::HttpRequest* http_request)>;
  bool AddPartToBatch(std::unique_ptr<zarnokapis_client::HttpRequest> http_request,
                      CloudRequestBatchExecutor* executor, const BatchSlot& slot,
                      PartHandler handle);
  // Logs a part's answer (under `location`) and sets the slot's status, extended status and
  // message from it, marking the batch's bucket.
  static void FillPartStatus(const Location& location, const BatchSlot& slot,
                             zarnokapis_client::HttpRequest* answered);
  // The answer of a create, update or remove part. Only a create answered 409 is resolved as a
  // create conflict, whose answer replaces the slot before `done` runs.
  bool OnBatchedResponse(const MutateItemRequest& request, const BatchSlot& slot,
                         zarnokapis_client::HttpRequest* http_request);
  // Run once every part is final: hands the caller one response per context, in order, or, when
  // a successful answer names another item than its context expects, a retry answer for each.
  void OnBatchMutateComplete(const BatchMutateCallback& callback, MutationBatch* batch);
  // The size of the content behind `stream`, for a part that uploads all of it; nullopt (the
  // cause in `status`) when the cache cannot tell.
  std::optional<int64_t> ContentSize(ContentCache* content_cache, CacheStream* stream,
                                     plenko::ds::Status* status);
  // An upload PUT of `length` bytes from `offset` of the content, read by `reader`, to `url` with
  // the store's credential and the item's MIME type. With `length_headers` it states its length
  // and, unless it is the whole content, its range; the range names the content's total only
  // when offset + length is `content_size`, so that a part that stops short never ends the file.
  std::unique_ptr<zarnokapis_client::HttpRequest> MakeHttpRequestForUpload(
      const std::string& url, const plenko::ds::Item& item, int64_t offset, int64_t length,
      int64_t content_size, bool length_headers,
      std::unique_ptr<zarnokapis_client::AsyncDataReader> reader);

  // ---- Account: settings, account, apps, category metadata, statistics, shared stores,
  // special folders, workspaces, approvals, revisions, activity. ----

  using SettingsCallback = std::function<void(const plenko::ds::ListUserPrefsResponse&)>;
  using AccountCallback = std::function<void(const plenko::ds::UserAccountResponse&)>;
  using AppListCallback = std::function<void(const plenko::ds::AppSettingsResponse&)>;
  using CategoryMetadataCallback =
      std::function<void(const plenko::ds::CategoryMetadataResponse&)>;

  // Sends `request` through the read bucket; `completion` (bound with a strong reference to the
  // store) hears the finished HTTP request, which the binding keeps alive.
  template <typename Request>
  void ExecuteAccountRead(zarnokapis_client::CombraPtr<Request> request, Completion completion);
  // Lists the account's settings of `namespaces` (sent in order); `callback` hears only the
  // settings of those namespaces. The list is copied into the completion.
  void QuerySettings(const plenko::ds::ListUserPrefsRequest& request,
                     std::vector<std::string> namespaces, SettingsCallback callback);
  void OnGetSettingsComplete(const std::vector<std::string>& namespaces,
                             const SettingsCallback& callback,
                             zarnokapis_client::HttpRequest* http_request);
  void OnGetAccount(const AccountCallback& callback, zarnokapis_client::HttpRequest* http_request);
  void OnGetAppList(const AppListCallback& callback, zarnokapis_client::HttpRequest* http_request);
  void OnGetCategoryMetadata(const CategoryMetadataCallback& callback,
                             zarnokapis_client::HttpRequest* http_request);

  // One listing of items gathered over pages (shared stores, special folders); defined with the
  // listings.
  struct ItemListing;
  // Sends the page of `page_token` (empty: the first page, which alone waits for a read token).
  void SendItemListingPage(std::shared_ptr<ItemListing> listing, const std::string& page_token);
  // Handles one page: appends its items, then asks for the next page or answers the listing's
  // callback (exactly once per listing, unless the store is shut down meanwhile).
  void OnItemListingPage(const std::shared_ptr<ItemListing>& listing, Trace trace,
                         zarnokapis_client::HttpRequest* http_request);
  // Sets `status` of `response` from the finished request (adjusting `bucket`), and
  // `error_message` when the outcome has a message.
  static void SetItemQueryResponseStatus(const zarnokapis_client::HttpRequest& http_request,
                                         plenko::ds::ItemQueryResponse* response,
                                         TokenBucket* bucket);
  // The shared-store list request (`Request` of either generation) for one page of `query`.
  template <typename Request>
  std::shared_ptr<zarnokapis_client::ClientServiceRequest> MakeSharedStoreListRequest(
      const plenko::ds::TeamPlenkoQueryRequest& query,
      zarnokapis_client::CombraPtr<Request> request, const std::string& page_token) const;
  // Lists the folders carrying folder feature `feature`, below `parent` when it is not empty.
  template <typename Request>
  void ListSpecialFolders(const Request& request, const std::string& feature,
                          const std::string& parent, ItemQueryCallback callback);

  // ---- Revisions, cloud ids and workspaces: the senders of the small look-ups, the workspace
  // listing and mutations, and the workspace and approval lookups by id. ----

  // Sends a read look-up under a span of `trace_kind` through the read bucket; `completion` hears
  // the answer (with the span) and keeps the request alive until then.
  using TracedCompletion = std::function<void(Trace trace, zarnokapis_client::HttpRequest*)>;
  void SendReadLookup(std::shared_ptr<zarnokapis_client::ClientServiceRequest> request,
                      int trace_kind, const Location& location, TracedCompletion completion);
  // One workspace listing gathered over pages; defined with the workspace operations.
  struct WorkspaceListing;
  // Sends the page of `page_token` (empty: the first page, which alone waits for a read token).
  void SendWorkspacePage(std::shared_ptr<WorkspaceListing> listing, const std::string& page_token);
  // Handles one page: keeps the workspaces of the asked state, then asks for the next page or
  // answers the listing's callback (exactly once, unless the store is shut down meanwhile).
  void OnListWorkspacesComplete(const std::shared_ptr<WorkspaceListing>& listing, Trace trace,
                                zarnokapis_client::HttpRequest* http_request);
  using MutateWorkspaceCallback = std::function<void(const plenko::ds::MutateWorkspaceResponse&)>;
  // The answer of a workspace mutation: the HTTP outcome, and the workspace the service returns
  // after a create or an update (a delete reads no body).
  void OnMutateWorkspaceComplete(Trace trace, bool reads_workspace,
                                 const MutateWorkspaceCallback& callback,
                                 zarnokapis_client::HttpRequest* http_request);

  // ---- Approvals and activity: approval and approval-event listings, approval changes. ----

  // One listing of an item's approvals or of one approval's events, gathered over pages. `Kind`
  // names the listed resource, its request and its response; the kinds are defined with the
  // approvals, which alone instantiate these members.
  template <typename Kind>
  struct ApprovalListing;
  // Sends the page of `page_token` (empty: the first page, which alone waits for a read token).
  template <typename Kind>
  void SendApprovalListingPage(std::shared_ptr<ApprovalListing<Kind>> listing,
                               const std::string& page_token);
  // Handles one page: appends its entries, then asks for the next page or hands the response to
  // the listing's callback (exactly once per listing, unless the store is shut down meanwhile).
  template <typename Kind>
  void OnApprovalListingPage(const std::shared_ptr<ApprovalListing<Kind>>& listing, Trace trace,
                             zarnokapis_client::HttpRequest* http_request);
  // Sends one approval change, made for `message`, on the write bucket with the message's
  // descriptor and the feature label; `trace` was started before the change's body was built.
  template <typename Message, typename Request>
  void SendApprovalChange(const Message& message, Trace trace,
                          zarnokapis_client::CombraPtr<Request> request,
                          ApprovalMutationCallback callback);
  // The completion of every approval change: the mapped status, message and reason, and on
  // success the returned approval (a body that is not one answers PLENKO_CLOUD_STORE_ERROR).
  void OnMutateApprovalComplete(Trace trace, const ApprovalMutationCallback& callback,
                                zarnokapis_client::HttpRequest* http_request);
};

// The cloud-store factory's creator of the REST store: a new store over `parts` (options copied,
// configuration and transport taken over).
std::shared_ptr<PlenkoV2CloudStore> CreatePlenkoV2CloudStoreImpl(PlenkoV2CloudStoreParts parts);

}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_PLENKO_V2_CLOUD_STORE_IMPL_H_
