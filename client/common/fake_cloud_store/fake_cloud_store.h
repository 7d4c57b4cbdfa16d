// The in-memory cloud store: a complete `CloudDataSource` that keeps items, shared stores,
// workspaces, approvals, a change log, revisions and file content in memory and answers every
// operation from them, without any network. It is the embedded store a whole run mounts when no
// service is wanted, and a test double: control members steer failures (injected statuses, queued
// statuses, pauses) and observation members record what the sync library asked for. Their
// initial values make it behave like a healthy service.
//
// Ids, etags and versions are deterministic: the n-th generated item id is "9" and the unpadded
// URL-safe base64 of "cloud-id-<n>"; every etag and head revision id is the decimal value of one
// counter before its increment, the version beside it the value after.
//
// Threading: none. Call it from one thread at a time; it answers on the calling thread, nearly
// always before the call returns, so a callback may call the store again. An upload completes when
// the content cache's read completes: the owner makes that cache call back on the store's thread.

#ifndef CLIENT_COMMON_FAKE_CLOUD_STORE_FAKE_CLOUD_STORE_H_
#define CLIENT_COMMON_FAKE_CLOUD_STORE_FAKE_CLOUD_STORE_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "client/base/buffer.h"
#include "client/base/clock.h"
#include "client/common/cloud_data_source.h"
#include "client/common/metrics_delegate.h"
#include "client/proto/mutation.pb.h"
#include "dataservice/proto/account.pb.h"
#include "dataservice/proto/approval.pb.h"
#include "dataservice/proto/change.pb.h"
#include "dataservice/proto/dumpombrel_stats.pb.h"
#include "dataservice/proto/mutate.pb.h"
#include "dataservice/proto/query.pb.h"
#include "dataservice/proto/revision.pb.h"
#include "dataservice/proto/user_pref.pb.h"
#include "dataservice/proto/workspace.pb.h"

namespace ombrel {

class FakeCloudStore : public CloudDataSource {
 public:
  static constexpr const char* kRootId = "rootId";
  // Items per page of a paged query whose request names no page size.
  static constexpr int32_t kDefaultPageSize = 1000;
  // Paged queries whose pages are kept for continuation; a newer one drops the oldest, whose
  // tokens then answer INVALID_ARGUMENT. Keeps a long run's memory bounded.
  static constexpr size_t kMaxStoredQueries = 64;
  // Bytes per data call of a content download.
  static constexpr int64_t kDownloadPieceSize = 3;

  // A mutation parked by the mutation runner: nothing runs and nothing is answered until the
  // record's owner calls Resume. Owned by whoever installs it in `held_mutation_`.
  struct HeldMutation {
    std::unique_ptr<MutateItemRequest> request;
    std::function<plenko::ds::MutateItemResponse(const MutateItemRequest&)> mutation;
    MutateCallback callback;
    // Runs the parked body and answers its caller; false when nothing is parked.
    bool Resume();
  };

  // `clock` (not owned) gives the dates written into items and must outlive the store.
  explicit FakeCloudStore(const Clock* clock = RealClock());
  ~FakeCloudStore() override;

  // Stores the "My Plenko" root folder and answers a copy of it. The store starts without it.
  plenko::ds::Item AddRootItem();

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

  // Building blocks, public so that tests and the whole-run setup can fill the store.
  std::string NewCloudId();
  // Drops local-only properties and stores the item under its id, replacing any earlier one.
  void StoreItem(plenko::ds::Item item);
  void StoreRevision(const std::string& revision_id, const std::string& item_id, int64_t size);
  void SetContent(const std::string& revision_id, const std::string& item_id, Buffer content);
  void UpsertTeamPlenko(plenko::ds::Item item);
  // The matching items of `request`, sorted as it asks.
  std::vector<plenko::ds::Item> GatherItemsForQuery(const plenko::ds::ItemQueryRequest& request);
  // The content recorded for a revision; null when there is none.
  const Buffer* FindContent(const std::string& revision_id) const;

  // --- Stores --------------------------------------------------------------------------------
  std::string root_id_ = kRootId;
  std::map<std::string, plenko::ds::Item> items_;
  std::vector<plenko::ds::Item> team_plenkos_;
  std::vector<plenko::ds::Workspace> workspaces_;
  std::vector<plenko::ds::Approval> approvals_;
  std::vector<plenko::ds::ApprovalEvent> approval_events_;
  std::vector<plenko::ds::ItemChange> changes_;
  int64_t largest_change_id_ = 0;
  std::map<std::string, std::vector<plenko::ds::Revision>> revisions_;
  absl::flat_hash_map<std::string, Buffer> content_by_revision_;
  absl::flat_hash_map<std::string, std::string> item_id_by_revision_;
  // Pages of the newest kMaxStoredQueries paged queries that spanned more than one page, by query
  // id (oldest first). A query answered whole on its first page is not kept.
  std::map<int64_t, std::vector<plenko::ds::ItemQueryResponse>> query_pages_;
  plenko::ds::Account account_;
  plenko::ds::UserPrefList account_settings_;
  plenko::ds::DumpombrelStats dump_stats_;
  MetricsDelegate metrics_delegate_;

  // --- Counters ------------------------------------------------------------------------------
  int64_t next_cloud_id_ = 1;
  int64_t next_workspace_id_ = 1;
  int64_t next_approval_id_ = 1;
  int64_t next_query_id_ = 1;
  int32_t next_version_ = 0;

  // --- Controls ------------------------------------------------------------------------------
  plenko::ds::Status root_id_status_ = plenko::ds::SUCCESS;
  bool hold_root_id_ = false;
  plenko::ds::Status query_status_ = plenko::ds::SUCCESS;
  // 1-based page number that the page carrying `query_status_` takes.
  int32_t query_failure_page_ = 0;
  plenko::ds::Status mutation_status_ = plenko::ds::SUCCESS;
  plenko::ds::ExtendedStatus mutation_extended_status_;
  plenko::ds::Status list_changes_status_ = plenko::ds::SUCCESS;
  std::deque<plenko::ds::Status> list_changes_statuses_;
  std::deque<plenko::ds::Status> team_plenkos_statuses_;
  std::deque<plenko::ds::Status> machine_roots_statuses_;
  std::deque<plenko::ds::Status> external_media_statuses_;
  std::deque<plenko::ds::Status> arbitrary_sync_folders_statuses_;
  std::deque<plenko::ds::Status> workspaces_statuses_;
  absl::flat_hash_map<std::string, plenko::ds::Status> create_failures_by_title_;
  absl::flat_hash_map<std::string, plenko::ds::Status> delete_failures_by_id_;
  std::optional<plenko::ds::Status> fetch_ids_status_;
  plenko::ds::Status download_status_ = plenko::ds::SUCCESS;
  bool fail_download_after_data_ = false;
  int64_t cancel_download_at_ = 0;
  int64_t resumable_upload_offset_ = 0;
  HeldMutation* held_mutation_ = nullptr;
  std::function<void()> list_changes_observer_ = [] {};
  std::function<void(const BatchContext&)> batch_context_observer_;
  std::function<void(plenko::ds::Status, std::string)> held_root_id_callback_;

  // --- Observations --------------------------------------------------------------------------
  std::vector<plenko::ds::ItemQueryRequest> received_queries_;
  absl::flat_hash_set<std::string> queried_team_plenko_ids_;
  int32_t list_changes_count_ = 0;
  int32_t last_retry_count_ = -1;
  int32_t last_attempt_ = -1;
  absl::flat_hash_set<std::string> downloaded_item_ids_;
  absl::flat_hash_map<std::string, int64_t> download_counts_;
  std::string last_existing_item_id_;
  bool item_changed_ = false;
  bool copy_called_ = false;
  bool content_uploaded_ = false;
  bool resumable_upload_succeeded_ = false;
  bool create_called_ = false;
  bool ids_fetched_ = false;
  bool resumable_upload_used_ = false;
  int32_t update_count_ = 0;
  int32_t batch_count_ = 0;
  int32_t last_batch_size_ = 0;

 private:
  using Mutation = std::function<plenko::ds::MutateItemResponse(const MutateItemRequest&)>;

  // The next etag; `version` (may be null) receives the counter after the increment.
  std::string NextEtag(int64_t* version);
  void FillItemDefaults(plenko::ds::Item* item);
  std::unique_ptr<plenko::ds::ItemQueryResponse> AnswerPage(int64_t query_id, size_t page);
  // The pages of a fresh query, the injected failure page included.
  std::vector<plenko::ds::ItemQueryResponse> CutIntoPages(
      const plenko::ds::ItemQueryRequest& request, int32_t page_size) const;
  // Pointers into the stores: valid until the next change of them.
  std::vector<const plenko::ds::Item*> GatherMatchingItems(
      const plenko::ds::ItemQueryRequest& request) const;
  plenko::ds::ListChangesResponse ListChangesFor(const plenko::ds::ListChangesRequest& request);
  void ListByFeature(const std::string& feature, const std::deque<plenko::ds::Status>& queue,
                     const std::string& parent, ItemQueryCallback callback);
  plenko::ds::Approval* FindApproval(const std::string& approval_id);
  void MutateApproval(const std::string& approval_id,
                      const std::function<void(plenko::ds::Approval*)>& change,
                      ApprovalMutationCallback callback);
  void RecordRequestDescriptor(const MutateItemRequest& request);

  // Mutations (fake_cloud_store_mutations.cc).
  void RunMutation(const MutateItemRequest& request, Mutation body, MutateCallback callback);
  plenko::ds::MutateItemResponse CreateInternal(const MutateItemRequest& request);
  plenko::ds::MutateItemResponse CopyBody(const MutateItemRequest& request);
  plenko::ds::MutateItemResponse UpdateBody(const MutateItemRequest& request);
  plenko::ds::MutateItemResponse DeleteBody(const MutateItemRequest& request);
  plenko::ds::MutateItemResponse RemoveBody(const MutateItemRequest& request);
  plenko::ds::MutateItemResponse Failure(plenko::ds::Status status) const;
  plenko::ds::Status ResolveCreateParent(plenko::ds::Item* item);
  plenko::ds::Status ResolveShortcut(const MutateItemRequest& request, plenko::ds::Item* item);
  void Upload(const std::string& item_id, bool touch_modified, CacheStream* stream,
              ContentCache* content_cache, MutateCallback callback);

  const Clock* const clock_;
};

}  // namespace ombrel

#endif  // CLIENT_COMMON_FAKE_CLOUD_STORE_FAKE_CLOUD_STORE_H_
