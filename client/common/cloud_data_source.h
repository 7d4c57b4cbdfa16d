// The sync library's cloud data source: every operation the library asks of the service, in one
// abstract interface. The REST store, the direct-JSON store and the in-memory store implement it;
// the sync engine reaches it through its sync-side cloud store (client/sync/cloud_store.h), which
// implements the same interface by forwarding.
//
// Contract of every asynchronous operation: it returns at once and answers exactly once through
// its last callback, the outcome in the answer's `status` field or in the leading
// plenko::ds::Status argument. `Initialize` answers before it returns. A store answers on a
// thread of its choice (the network stores on their transport threads); callers that need their
// own thread hop there themselves.
//
// Ownership: the data source is owned by whoever made it and outlives every caller that holds a
// pointer to it. Pointers passed in (content cache, streams, platform, tracker, logger) are not
// owned and must outlive the call that uses them.
//
// The order of the virtual operations is fixed: implementations list them in the same order.

#ifndef CLIENT_COMMON_CLOUD_DATA_SOURCE_H_
#define CLIENT_COMMON_CLOUD_DATA_SOURCE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dataservice/proto/dataservice_request_descriptor.pb.h"
#include "dataservice/proto/item.pb.h"
#include "dataservice/proto/status.pb.h"

namespace plenko::ds {
class AppSettingsResponse;
class ApprovalEventQueryRequest;
class ApprovalEventQueryResponse;
class ApprovalFindByIdsRequest;
class ApprovalFindByIdsResponse;
class ApprovalQueryRequest;
class ApprovalQueryResponse;
class ArbitrarySyncFolderQueryRequest;
class CancelApprovalRequest;
class CategoryMetadataRequest;
class CategoryMetadataResponse;
class ChangeApprovalReviewersRequest;
class ClientInfo;
class CommentApprovalRequest;
class CreateApprovalRequest;
class DumpombrelStats;
class FindByIdsRequest;
class GenerateIdsRequest;
class GenerateIdsResponse;
class GetQuerySuggestionsRequest;
class GetQuerySuggestionsResponse;
class GetRevisionRequest;
class GetRevisionResponse;
class ItemQueryResponse;
class ItemQueryWithOptions;
class ListChangesRequest;
class ListChangesResponse;
class ListRevisionsRequest;
class ListRevisionsResponse;
class ListUserPrefsRequest;
class ListUserPrefsResponse;
class MachineRootQueryRequest;
class MutateApprovalResponse;
class MutateItemResponse;
class MutateWorkspaceResponse;
class RecordApprovalDecisionRequest;
class SetApprovalDueTimeRequest;
class TeamPlenkoQueryRequest;
class ThumbnailRequest;
class UserAccountRequest;
class UserAccountResponse;
class WorkspaceFindByIdsRequest;
class WorkspaceFindByIdsResponse;
class WorkspaceQueryRequest;
class WorkspaceQueryResponse;
}  // namespace plenko::ds

namespace ombrel {

namespace options {
class InitializeOptions;
}  // namespace options

class ActivityQueryRequest;
class ActivityQueryResponse;
class Buffer;
class CacheStream;
class ContentCache;
class MetricsDelegate;
class MutateItemRequest;
class MutateWorkspaceRequest;
class Platform;
class StructuredLogger;
class TaskExecutor;
class UploadTracker;

// The priority of a content download, passed through to the transport. The sync engine downloads
// with kOrdinary; stores treat every other value as low priority.
enum class DownloadPriority : int32_t { kOrdinary = 1 };

class CloudDataSource {
 public:
  // One element of a batched mutation: a metadata mutation, a content upload, or both. Move-only;
  // the element owns its request and item, not its stream.
  struct BatchContext {
    BatchContext();
    BatchContext(BatchContext&&) noexcept;
    BatchContext& operator=(BatchContext&&) noexcept;
    ~BatchContext();

    // Whether the element carries content (its stream is set).
    bool has_content() const { return input_stream != nullptr; }

    // The metadata mutation; null for an upload of new content for an existing item.
    std::unique_ptr<MutateItemRequest> metadata_request;
    // The item whose content is uploaded; null for a metadata-only element.
    std::unique_ptr<plenko::ds::Item> item_for_content_upload;
    // The content to upload; null when the element carries none. Not owned.
    CacheStream* input_stream = nullptr;
    // Passed on to the request that opens an upload session.
    std::optional<plenko::ds::DataserviceRequestDescriptor> request_descriptor;
    // An upload session opened by an earlier attempt; empty when there is none.
    std::string resumable_upload_url;
    // Bytes of the content the service already holds.
    int64_t offset = 0;
    // Size of the whole content in bytes.
    int64_t entry_size = 0;
    // Id of the queued operation the element was made from.
    int64_t operation_id = 0;
    // Id of the content-cache entry that holds the content; -1 when there is none.
    int64_t content_cache_id = -1;
  };

  using StatusCallback = std::function<void(plenko::ds::Status)>;
  using MutateCallback = std::function<void(const plenko::ds::MutateItemResponse&)>;
  using ItemQueryCallback = std::function<void(std::unique_ptr<plenko::ds::ItemQueryResponse>)>;
  using BatchMutateCallback = std::function<void(std::vector<plenko::ds::MutateItemResponse>)>;
  using ApprovalMutationCallback = std::function<void(const plenko::ds::MutateApprovalResponse&)>;
  // Receives one piece of downloaded content, in order; an answer other than SUCCESS stops the
  // download, which then completes with that answer.
  using DataCallback = std::function<plenko::ds::Status(Buffer)>;

  virtual ~CloudDataSource() = default;

  // Prepares the store. `executor` is where the caller's work runs; `transport_executor` may be
  // null. Answers SUCCESS (or the failure) before returning.
  virtual void Initialize(const options::InitializeOptions& options,
                          const std::set<plenko::ds::Field>& default_fields, bool lumbra_space,
                          Platform* platform, UploadTracker* upload_tracker,
                          StructuredLogger* structured_logger,
                          std::shared_ptr<TaskExecutor> executor,
                          std::shared_ptr<TaskExecutor> transport_executor,
                          StatusCallback callback) = 0;
  virtual void SetMetricsDelegate(MetricsDelegate* metrics_delegate) = 0;
  // Stops the store; what happens to calls in flight is each implementation's contract.
  virtual void Shutdown() = 0;

  virtual void GetAccountSettings(
      const plenko::ds::ListUserPrefsRequest& request,
      std::function<void(const plenko::ds::ListUserPrefsResponse&)> callback) = 0;
  virtual void GetAccount(const plenko::ds::UserAccountRequest& request,
                          std::function<void(const plenko::ds::UserAccountResponse&)> callback) = 0;
  virtual void GetAppList(std::function<void(const plenko::ds::AppSettingsResponse&)> callback) = 0;
  virtual void GetCategoryMetadata(
      const plenko::ds::CategoryMetadataRequest& request,
      std::function<void(const plenko::ds::CategoryMetadataResponse&)> callback) = 0;
  // One page of a query; the answer's continuation token asks for the next one.
  virtual void PagedQuery(const plenko::ds::ItemQueryWithOptions& request,
                          ItemQueryCallback callback) = 0;
  virtual void QueryByIds(const plenko::ds::FindByIdsRequest& request,
                          ItemQueryCallback callback) = 0;
  // One answer per request, in request order, each with its own status.
  virtual void ListChanges(
      const std::vector<plenko::ds::ListChangesRequest>& requests,
      std::function<void(std::vector<plenko::ds::ListChangesResponse>)> callback) = 0;
  virtual void Create(const MutateItemRequest& request, MutateCallback callback) = 0;
  virtual void Copy(const MutateItemRequest& request, MutateCallback callback) = 0;
  virtual void Update(const MutateItemRequest& request, MutateCallback callback) = 0;
  virtual void Delete(const MutateItemRequest& request, MutateCallback callback) = 0;
  virtual void Remove(const MutateItemRequest& request, MutateCallback callback) = 0;
  // One answer per element, in element order. Content elements carry no upload session and start
  // at offset 0.
  virtual void BatchMutate(std::vector<BatchContext> batch, ContentCache* content_cache,
                           BatchMutateCallback callback) = 0;
  virtual void GetDumpStats(
      std::function<void(plenko::ds::Status, plenko::ds::DumpombrelStats)> callback) = 0;
  virtual void ListPlenkos(const plenko::ds::TeamPlenkoQueryRequest& request,
                           ItemQueryCallback callback) = 0;
  virtual void ListMachineRoots(const plenko::ds::MachineRootQueryRequest& request,
                                ItemQueryCallback callback) = 0;
  virtual void ListExternalMediaRoots(const plenko::ds::MachineRootQueryRequest& request,
                                      ItemQueryCallback callback) = 0;
  virtual void ListArbitrarySyncFolders(const plenko::ds::ArbitrarySyncFolderQueryRequest& request,
                                        ItemQueryCallback callback) = 0;
  virtual void ListWorkspaces(
      const plenko::ds::WorkspaceQueryRequest& request,
      std::function<void(std::unique_ptr<plenko::ds::WorkspaceQueryResponse>)> callback) = 0;
  virtual void ListWorkspacesByIds(
      const plenko::ds::WorkspaceFindByIdsRequest& request,
      std::function<void(std::unique_ptr<plenko::ds::WorkspaceFindByIdsResponse>)> callback) = 0;
  virtual void ListApprovals(
      const plenko::ds::ApprovalQueryRequest& request,
      std::function<void(std::unique_ptr<plenko::ds::ApprovalQueryResponse>)> callback) = 0;
  virtual void ListApprovalsByIds(
      const plenko::ds::ApprovalFindByIdsRequest& request,
      std::function<void(std::unique_ptr<plenko::ds::ApprovalFindByIdsResponse>)> callback) = 0;
  virtual void ListApprovalEvents(
      const plenko::ds::ApprovalEventQueryRequest& request,
      std::function<void(std::unique_ptr<plenko::ds::ApprovalEventQueryResponse>)> callback) = 0;
  virtual void CreateApproval(const plenko::ds::CreateApprovalRequest& request,
                              ApprovalMutationCallback callback) = 0;
  virtual void CancelApproval(const plenko::ds::CancelApprovalRequest& request,
                              ApprovalMutationCallback callback) = 0;
  virtual void CommentApproval(const plenko::ds::CommentApprovalRequest& request,
                               ApprovalMutationCallback callback) = 0;
  virtual void RecordApprovalDecision(const plenko::ds::RecordApprovalDecisionRequest& request,
                                      ApprovalMutationCallback callback) = 0;
  virtual void SetApprovalDueTime(const plenko::ds::SetApprovalDueTimeRequest& request,
                                  ApprovalMutationCallback callback) = 0;
  virtual void ChangeApprovalReviewers(const plenko::ds::ChangeApprovalReviewersRequest& request,
                                       ApprovalMutationCallback callback) = 0;
  virtual void MutateWorkspace(
      const MutateWorkspaceRequest& request,
      std::function<void(const plenko::ds::MutateWorkspaceResponse&)> callback) = 0;
  // A supply of item ids that new items may take before the service knows them.
  virtual void FetchCloudIds(
      const plenko::ds::GenerateIdsRequest& request,
      std::function<void(std::unique_ptr<plenko::ds::GenerateIdsResponse>)> callback) = 0;
  virtual void ListRevisions(
      const plenko::ds::ListRevisionsRequest& request,
      std::function<void(const plenko::ds::ListRevisionsResponse&)> callback) = 0;
  virtual void GetRevision(
      const plenko::ds::GetRevisionRequest& request,
      std::function<void(const plenko::ds::GetRevisionResponse&)> callback) = 0;
  virtual void QueryPlenkoActivity(const ActivityQueryRequest& request,
                                   std::function<void(const ActivityQueryResponse&)> callback) = 0;
  // Downloads [offset, offset + length) of a revision whose whole size is `total_size`, piece by
  // piece through `data_callback`, then completes through `done`.
  virtual void DownloadContent(const std::string& item_id, const std::string& revision_id,
                               int64_t offset, int64_t length, int64_t total_size,
                               DownloadPriority priority, ContentCache* content_cache,
                               DataCallback data_callback, StatusCallback done) = 0;
  virtual void DownloadThumbnail(const plenko::ds::ThumbnailRequest& request,
                                 DataCallback data_callback, StatusCallback done) = 0;
  // The id of the account's root folder.
  virtual void GetRootId(std::function<void(plenko::ds::Status, std::string)> callback) = 0;
  // Opens an upload session for the item's content and answers its URL.
  virtual void GetResumableUploadUrl(
      const plenko::ds::Item& item, const MutateItemRequest& request,
      std::function<void(plenko::ds::Status, std::string)> callback) = 0;
  // SUCCESS with the offset of the next byte the service expects, SUCCESS with -1 when the
  // service holds the whole content, or a failure with 0.
  virtual void GetResumableUploadStatus(
      const std::string& upload_url, std::function<void(plenko::ds::Status, int64_t)> callback) = 0;
  // Uploads [offset, offset + length) of the content into the session and answers the item's
  // mutation result.
  virtual void ResumableUpload(const std::string& upload_url, const plenko::ds::Item& item,
                               int64_t offset, int64_t length, CacheStream* stream,
                               ContentCache* content_cache, MutateCallback callback) = 0;
  virtual void GetQuickAccessItems(int32_t max_items, const plenko::ds::ClientInfo& client_info,
                                   ItemQueryCallback callback) = 0;
  virtual void GetQuerySuggestions(
      const plenko::ds::GetQuerySuggestionsRequest& request,
      std::function<void(const plenko::ds::GetQuerySuggestionsResponse&)> callback) = 0;
};

}  // namespace ombrel

#endif  // CLIENT_COMMON_CLOUD_DATA_SOURCE_H_
