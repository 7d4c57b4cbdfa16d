// The sync library's public object: everything the file system's streams, the mirror and the
// migration ask of one library instance goes through an Ombrel. It is created with CreateOmbrel
// (ombrel_impl.h), initialised once with Initialize before anything else, and shut down with
// Shutdown before it is released.
//
// Until Initialize has succeeded, every operation that needs the library's components answers
// PRECONDITION_FAILED at once, on the calling thread, and calls no component; GetAccountSettings
// and the observer registrations work before that.
//
// Threading: the library has no thread of its own. It is created on the thread to which its
// platform delegate's PostTask posts (the account's thread) and every operation is called there;
// callbacks are answered on that thread or on the thread of the component that answers.

#ifndef CLIENT_COMMON_OMBREL_OMBREL_H_
#define CLIENT_COMMON_OMBREL_OMBREL_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "client/base/buffer.h"
#include "client/proto/content.pb.h"
#include "client/proto/options.pb.h"
#include "client/proto/sync_engine_activity_state.pb.h"
#include "dataservice/proto/account.pb.h"
#include "dataservice/proto/app.pb.h"
#include "dataservice/proto/approval.pb.h"
#include "dataservice/proto/change.pb.h"
#include "dataservice/proto/enterprise_metadata.pb.h"
#include "dataservice/proto/item.pb.h"
#include "dataservice/proto/local_property.pb.h"
#include "dataservice/proto/mutate.pb.h"
#include "dataservice/proto/query.pb.h"
#include "dataservice/proto/reset_cache.pb.h"
#include "dataservice/proto/status.pb.h"
#include "dataservice/proto/suggest.pb.h"
#include "dataservice/proto/user_pref.pb.h"
#include "dataservice/proto/workspace.pb.h"

namespace ombrel {

// An opened item's content, handed out by Open and passed back to every content operation.
class ContentContext;

class Ombrel {
 public:
  using StatusCallback = std::function<void(plenko::ds::Status)>;
  using ItemQueryCallback = std::function<void(std::unique_ptr<plenko::ds::ItemQueryResponse>)>;
  using MutateItemCallback = std::function<void(const plenko::ds::MutateItemResponse&)>;
  using MutateWorkspaceCallback = std::function<void(const plenko::ds::MutateWorkspaceResponse&)>;
  using DataCallback = std::function<void(plenko::ds::Status, Buffer)>;
  using ChangeObserver = std::function<void(const plenko::ds::ListChangesResponse&)>;
  using ActivityObserver = std::function<void(const SyncEngineActivityNotification&)>;

  virtual ~Ombrel() = default;

  // Starts the library's components with `options`: caches, local store, cloud store, then the
  // sync engine. `done` hears SUCCESS or the first failure. While one Initialize runs, or after
  // one succeeded, a further call answers PRECONDITION_FAILED.
  virtual void Initialize(const options::InitializeOptions& options, StatusCallback done) = 0;
  // The options of the last Initialize, as the library rewrote them.
  virtual const options::InitializeOptions& GetOptions() const = 0;
  // Stops every component; `done` (may be empty) is called before the call returns. A second call
  // only calls `done`.
  virtual void Shutdown(std::function<void()> done) = 0;
  virtual bool IsShutdown() const = 0;

  // Throws cached state away so that it is fetched again. A metadata or content reset is done by
  // the sync engine and followed by a poll for changes (unless the request skips it) before the
  // answer; a reset of the prefetched cloud ids only clears them. ResetCache resets the metadata.
  using ResetCacheCallback = std::function<void(const plenko::ds::ResetCacheResponse&)>;
  virtual void ResetCache(const plenko::ds::ResetCacheRequest& request,
                          ResetCacheCallback callback) = 0;
  virtual void ResetCacheWithOptions(const CacheResetOptions& options,
                                     const plenko::ds::ResetCacheRequest& request,
                                     ResetCacheCallback callback) = 0;

  // The account, the applications installed for it, the categories of an item and the user's
  // preferences.
  virtual void GetAccount(const plenko::ds::UserAccountRequest& request,
                          std::function<void(const plenko::ds::UserAccountResponse&)> callback) = 0;
  virtual void GetAppList(const plenko::ds::AppSettingsRequest& request,
                          std::function<void(const plenko::ds::AppSettingsResponse&)> callback) = 0;
  virtual void GetCategoryMetadata(
      const plenko::ds::CategoryMetadataRequest& request,
      std::function<void(const plenko::ds::CategoryMetadataResponse&)> callback) = 0;
  virtual void GetAccountSettings(
      const plenko::ds::ListUserPrefsRequest& request,
      std::function<void(const plenko::ds::ListUserPrefsResponse&)> callback) = 0;

  // Item queries, answered once each by the item query handler.
  virtual void PagedQuery(const plenko::ds::ItemQueryWithOptions& query,
                          ItemQueryCallback callback) = 0;
  virtual void QueryByIds(const plenko::ds::FindByIdsRequest& request,
                          ItemQueryCallback callback) = 0;

  // Search suggestions from the service, passed on as they come.
  virtual void GetQuerySuggestions(
      const plenko::ds::GetQuerySuggestionsRequest& request,
      std::function<void(const plenko::ds::GetQuerySuggestionsResponse&)> callback) = 0;
  // Cached listings, each answered whole in one answer (a request must not carry `limit`): from
  // the local store while its list of that kind is complete, otherwise listed by the service,
  // stored by the sync engine and answered as stored.
  virtual void ListTeamPlenkos(const plenko::ds::TeamPlenkoQueryRequest& query,
                               ItemQueryCallback callback) = 0;
  // Trashed special folders are left out unless asked for. The folders under a machine root the
  // service does not know yet (a local id) are the stored ones; a machine root named by a stable
  // id for which the store has no id at all answers UNAVAILABLE_RESOURCE.
  virtual void ListMachineRoots(const plenko::ds::MachineRootQueryRequest& request,
                                ItemQueryCallback callback) = 0;
  virtual void ListExternalMediaRoots(const plenko::ds::MachineRootQueryRequest& request,
                                      ItemQueryCallback callback) = 0;
  virtual void ListArbitrarySyncFolders(const plenko::ds::ArbitrarySyncFolderQueryRequest& request,
                                        ItemQueryCallback callback) = 0;

  // The user's workspaces, from where the request's strategy says: the local store only, or the
  // service, falling back to the local store when asked. What the service answers is stored
  // first; a failure to store it still answers SUCCESS with what the sync engine returned.
  using WorkspacesCallback =
      std::function<void(std::unique_ptr<plenko::ds::WorkspaceQueryResponse>)>;
  using FoundWorkspacesCallback =
      std::function<void(std::unique_ptr<plenko::ds::WorkspaceFindByIdsResponse>)>;
  virtual void ListWorkspaces(const plenko::ds::WorkspaceQueryRequest& request,
                              WorkspacesCallback callback) = 0;
  virtual void ListWorkspacesByIds(const plenko::ds::WorkspaceFindByIdsRequest& request,
                                   FoundWorkspacesCallback callback) = 0;

  // Approval workflows of the item named by the request's `item_stable_id`, answered by the
  // service. A change whose own fields are incomplete answers UNSUPPORTED before anything else; an
  // item the service does not know yet answers UNAVAILABLE_RESOURCE without asking it.
  using ApprovalMutationCallback = std::function<void(const plenko::ds::MutateApprovalResponse&)>;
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

  // The account's root folder: its stable id, and its cloud id (learned from the service once,
  // then kept in the local store).
  virtual void GetRootStableId(std::function<void(plenko::ds::Status, int64_t)> callback) = 0;
  virtual void GetRootId(std::function<void(const plenko::ds::GetItemIdResponse&)> callback) = 0;
  // Cloud id to stable id and back, from the local store's mapping. An item the service does not
  // know yet answers its local id.
  virtual void GetStableId(
      const plenko::ds::GetStableIdRequest& request,
      std::function<void(const plenko::ds::GetStableIdResponse&)> callback) = 0;
  virtual void GetItemId(const plenko::ds::GetItemIdRequest& request,
                         std::function<void(const plenko::ds::GetItemIdResponse&)> callback) = 0;
  // Cloud ids for items about to be created: the ones fetched ahead first, then fresh ones from
  // the service, which is asked for a whole batch so that the spares serve later calls.
  virtual void GenerateIds(
      const plenko::ds::GenerateIdsRequest& request,
      std::function<void(const plenko::ds::GenerateIdsResponse&)> callback) = 0;

  // Change observers hear every batch of item changes the library announces, in registration
  // order; handles are never reused. They may be registered before Initialize.
  virtual void RegisterChangeNotifyObserver(
      const plenko::ds::RegisterChangeNotifyObserverRequest& request, ChangeObserver observer,
      std::function<void(const plenko::ds::RegisterChangeNotifyObserverResponse&)> callback) = 0;
  virtual void UnregisterChangeNotifyObserver(
      const plenko::ds::UnregisterChangeNotifyObserverRequest& request,
      std::function<void(const plenko::ds::UnregisterChangeNotifyObserverResponse&)> callback) = 0;
  // Looks for changes at the service now; a poll that brought changes also refreshes the account
  // and the app list soon.
  virtual void PollForChanges(
      const plenko::ds::PollForChangesOptions& options,
      std::function<void(const plenko::ds::PollForChangesResponse&)> callback) = 0;

  // Local mutations: committed to the local store and queued for upload by the sync engine
  // (workspace mutations go to the service first).
  virtual void Update(const plenko::ds::UpdateItemRequest& request,
                      MutateItemCallback callback) = 0;
  virtual void UpdateTeamPlenko(const plenko::ds::UpdateTeamPlenkoRequest& request,
                                MutateItemCallback callback) = 0;
  virtual void UpdateWorkspace(const plenko::ds::UpdateWorkspaceRequest& request,
                               MutateWorkspaceCallback callback) = 0;
  virtual void Create(const plenko::ds::CreateItemRequest& request,
                      MutateItemCallback callback) = 0;
  virtual void CreateTeamPlenko(const plenko::ds::CreateTeamPlenkoRequest& request,
                                MutateItemCallback callback) = 0;
  virtual void CreateMachineRoot(const plenko::ds::CreateMachineRootRequest& request,
                                 MutateItemCallback callback) = 0;
  virtual void CreateExternalMediaRoot(const plenko::ds::CreateMachineRootRequest& request,
                                       MutateItemCallback callback) = 0;
  virtual void CreateArbitrarySyncFolder(
      const plenko::ds::CreateArbitrarySyncFolderRequest& request,
      MutateItemCallback callback) = 0;
  virtual void CreateWorkspace(const plenko::ds::CreateWorkspaceRequest& request,
                               MutateWorkspaceCallback callback) = 0;
  // Deletes a shared plenko, which must hold no untrashed item.
  virtual void DeleteTeamPlenko(const plenko::ds::DeleteTeamPlenkoRequest& request,
                                MutateItemCallback callback) = 0;
  virtual void DeleteWorkspace(const plenko::ds::DeleteWorkspaceRequest& request,
                               MutateWorkspaceCallback callback) = 0;
  virtual void Copy(const plenko::ds::CopyItemRequest& request, MutateItemCallback callback) = 0;
  // Removes an item (from one parent when the request names one), found first by stable id or
  // by item id; an item that cannot be found answers UNAVAILABLE_RESOURCE.
  virtual void Remove(const plenko::ds::RemoveItemRequest& request,
                      MutateItemCallback callback) = 0;
  virtual void Delete(const plenko::ds::DeleteItemRequest& request,
                      MutateItemCallback callback) = 0;
  // Deletes every trashed item: those the local store knows, then those only the service knows.
  virtual void EmptyTrash(const plenko::ds::EmptyTrashRequest& request,
                          MutateItemCallback callback) = 0;
  // Brings items from elsewhere into the local store as if the service had listed them.
  virtual void MigrateItems(std::vector<std::unique_ptr<plenko::ds::Item>> items,
                            StatusCallback callback) = 0;

  // Content of items: opened once, then read, fetched ahead, written, truncated, flushed and
  // closed through the context Open handed out.
  virtual void Open(int64_t stable_id,
                    std::function<void(plenko::ds::Status, std::shared_ptr<ContentContext>)>
                        callback) = 0;
  virtual void GetThumbnail(const plenko::ds::ThumbnailRequest& request,
                            DataCallback callback) = 0;
  virtual void Read(const std::shared_ptr<ContentContext>& content, int64_t offset, int64_t size,
                    DataCallback callback) = 0;
  virtual void FetchContent(const std::shared_ptr<ContentContext>& content, int64_t offset,
                            int64_t size, StatusCallback callback) = 0;
  virtual void Write(const std::shared_ptr<ContentContext>& content, int64_t offset, Buffer data,
                     StatusCallback callback) = 0;
  virtual void Truncate(const std::shared_ptr<ContentContext>& content, int64_t size,
                        StatusCallback callback) = 0;
  virtual void Flush(const std::shared_ptr<ContentContext>& content,
                     StatusCallback callback) = 0;
  virtual void Close(const std::shared_ptr<ContentContext>& content,
                     StatusCallback callback) = 0;
  virtual void CloseAllFullContentDownloads(StatusCallback callback) = 0;
  virtual void ForceExternalContentUpload(int64_t stable_id, StatusCallback callback) = 0;
  // Downloads the whole content of an item for use offline.
  virtual void DownloadFullContent(int64_t stable_id, StatusCallback callback) = 0;
  // Every stable id the local store holds.
  virtual void GetAllStableIds(
      std::function<void(plenko::ds::Status, const std::vector<int64_t>&)> callback) = 0;
  virtual void MigrateLocalPropertyKeys(
      const plenko::ds::LocalPropertyMigrateRequest& request,
      std::function<void(const plenko::ds::LocalPropertyMigrateResponse&)> callback) = 0;

  // The sync engine's activity: its current state (an empty one before Initialize), and observers
  // of each notification, in registration order.
  virtual const SyncEngineActivityState& GetActivityState() = 0;
  virtual int64_t RegisterActivityObserver(ActivityObserver observer) = 0;
  virtual bool UnregisterActivityObserver(int64_t handle) = 0;

  // The item's content size at once; 0 before Initialize.
  virtual int64_t GetContentSize(const plenko::ds::Item& item) = 0;
  virtual void HasFullyCachedContent(const plenko::ds::Item& item,
                                     std::function<void(plenko::ds::Status, bool)> callback) = 0;
  // The mounted volume's lookups, answered from the local store: a failure answers no items.
  virtual void RunLocalFSQuery(
      const plenko::ds::PlenkoFSQuery& query,
      std::function<void(plenko::ds::Status, const std::vector<plenko::ds::Item>&)> callback) = 0;
  // Hold an item's upload back and let it go again. Answered by the sync engine as soon as one
  // exists, even while start-up is still running.
  virtual void CancelUpload(int64_t stable_id, StatusCallback callback) = 0;
  virtual void ResumeUpload(int64_t stable_id, StatusCallback callback) = 0;
  // The items whose locally written content still waits for upload (ungated: the local store
  // answers it from the moment it exists).
  virtual void GetPendingUploadItems(
      std::function<void(plenko::ds::Status, const std::vector<plenko::ds::Item>&)> callback) = 0;
  // Suspends the asynchronous local store; `done` runs once it is suspended, or at once before
  // Initialize. Resume lets it go on; before Initialize it does nothing.
  virtual void Suspend(std::function<void()> done) = 0;
  virtual void Resume() = 0;
};

}  // namespace ombrel

#endif  // CLIENT_COMMON_OMBREL_OMBREL_H_
