// The sync engine: the object through which the sync library's facade reaches everything that
// keeps the local metadata store, the content cache and the operation queue in step with the cloud
// service. Each operation either converts its request and hands it to the engine's internal
// machinery, or builds one sync-engine task and submits it to the engine's task manager.
//
// Contract: every operation is called on the sync library's executor; every callback is called
// exactly once, on that executor (the only exception is a conflict resolution whose execution
// context is interrupted while the engine shuts down). Callers still waiting when the engine shuts
// down are answered CANCELLED.

#ifndef CLIENT_SYNC_SYNC_ENGINE_H_
#define CLIENT_SYNC_SYNC_ENGINE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "client/base/buffer.h"
#include "client/proto/content.pb.h"
#include "client/proto/options.pb.h"
#include "client/proto/sync_engine_activity_state.pb.h"
#include "dataservice/proto/change.pb.h"
#include "dataservice/proto/item.pb.h"
#include "dataservice/proto/local_property.pb.h"
#include "dataservice/proto/mutate.pb.h"
#include "dataservice/proto/query.pb.h"
#include "dataservice/proto/status.pb.h"
#include "dataservice/proto/workspace.pb.h"

namespace ombrel {

// An open item's content, shared by the client and the content tasks.
class ContentContext;

class SyncEngine {
 public:
  using StatusCallback = std::function<void(plenko::ds::Status)>;
  using MutateItemCallback = std::function<void(const plenko::ds::MutateItemResponse&)>;
  using MutateWorkspaceCallback = std::function<void(const plenko::ds::MutateWorkspaceResponse&)>;
  using PollCallback = std::function<void(const plenko::ds::PollForChangesResponse&)>;
  using DataCallback = std::function<void(plenko::ds::Status, Buffer)>;
  using ItemList = std::vector<std::unique_ptr<plenko::ds::Item>>;
  using ItemQueryCallback = std::function<void(std::unique_ptr<plenko::ds::ItemQueryResponse>)>;
  using ContentContextCallback =
      std::function<void(plenko::ds::Status, std::shared_ptr<ContentContext>)>;

  virtual ~SyncEngine() = default;

  // Starts the engine: start-up tasks, timers, then change fetching and pushing.
  virtual void Initialize(const options::InitializeOptions& options, StatusCallback callback) = 0;
  // Fetches the cloud's changes; joined with a queued poll of the same kind, in which case this
  // caller's response carries CANCELLED.
  virtual void PollForChanges(const plenko::ds::PollForChangesOptions& options,
                              PollCallback callback) = 0;
  virtual void ResetCache(const CacheResetOptions& options, StatusCallback callback) = 0;

  // Mutations. Item mutations are committed locally and pushed in the background, or run server
  // first where a local commit cannot decide; workspace mutations always go to the cloud first.
  virtual void UpdateTeamPlenko(const plenko::ds::UpdateTeamPlenkoRequest& request,
                                MutateItemCallback callback) = 0;
  virtual void UpdateWorkspace(const plenko::ds::UpdateWorkspaceRequest& request,
                               MutateWorkspaceCallback callback) = 0;
  virtual void Update(const plenko::ds::UpdateItemRequest& request,
                      MutateItemCallback callback) = 0;
  virtual void CreateTeamPlenko(const plenko::ds::CreateTeamPlenkoRequest& request,
                                MutateItemCallback callback) = 0;
  virtual void CreateMachineRoot(const plenko::ds::CreateMachineRootRequest& request,
                                 MutateItemCallback callback) = 0;
  virtual void CreateExternalMediaRoot(const plenko::ds::CreateMachineRootRequest& request,
                                       MutateItemCallback callback) = 0;
  virtual void CreateArbitrarySyncFolder(const plenko::ds::CreateArbitrarySyncFolderRequest& request,
                                         MutateItemCallback callback) = 0;
  virtual void CreateWorkspace(const plenko::ds::CreateWorkspaceRequest& request,
                               MutateWorkspaceCallback callback) = 0;
  virtual void DeleteTeamPlenko(const plenko::ds::DeleteTeamPlenkoRequest& request,
                                MutateItemCallback callback) = 0;
  virtual void DeleteWorkspace(const plenko::ds::DeleteWorkspaceRequest& request,
                               MutateWorkspaceCallback callback) = 0;
  virtual void Create(const plenko::ds::CreateItemRequest& request,
                      MutateItemCallback callback) = 0;
  virtual void Delete(const plenko::ds::DeleteItemRequest& request,
                      MutateItemCallback callback) = 0;
  // Turns the removal of `item` into an update (trash, parent removal or unsubscribe).
  virtual void Remove(const plenko::ds::RemoveItemRequest& request, const plenko::ds::Item& item,
                      MutateItemCallback callback) = 0;
  virtual void Copy(const plenko::ds::CopyItemRequest& request, MutateItemCallback callback) = 0;

  virtual void GetThumbnail(const plenko::ds::ThumbnailRequest& request,
                            DataCallback callback) = 0;
  virtual void MigrateLocalPropertyKeys(
      const plenko::ds::LocalPropertyMigrateRequest& request,
      std::function<void(const plenko::ds::LocalPropertyMigrateResponse&)> callback) = 0;

  // Merges what the cloud listed for a query into the local store.
  virtual void NotifyQueriedItemsFromCloud(
      std::unique_ptr<plenko::ds::ItemQueryRequest> query, bool query_flag, int32_t query_number,
      int32_t merge_number, ItemList items,
      std::function<void(plenko::ds::Status, ItemList)> callback) = 0;
  virtual void NotifyQueriedTeamPlenkosFromCloud(ItemList items, bool replace,
                                                 ItemQueryCallback callback) = 0;
  virtual void NotifyQueriedSpecialFoldersFromCloud(ItemList items, bool replace_machine_roots,
                                                    bool replace_external_media_roots,
                                                    bool replace_arbitrary_sync_folders,
                                                    ItemQueryCallback callback) = 0;
  virtual void NotifyQueriedWorkspacesFromCloud(
      std::vector<std::unique_ptr<plenko::ds::Workspace>> workspaces, bool replace,
      std::function<void(std::unique_ptr<plenko::ds::WorkspaceQueryResponse>)> callback) = 0;

  // Content of open items.
  virtual void Open(int64_t stable_id, ContentContextCallback callback) = 0;
  virtual void Read(std::shared_ptr<ContentContext> content, int64_t offset, int64_t size,
                    DataCallback callback) = 0;
  virtual void Precache(std::shared_ptr<ContentContext> content, int64_t offset, int64_t length,
                        StatusCallback callback) = 0;
  virtual void Write(std::shared_ptr<ContentContext> content, int64_t offset, Buffer data,
                     StatusCallback callback) = 0;
  virtual void Truncate(std::shared_ptr<ContentContext> content, int64_t size,
                        StatusCallback callback) = 0;
  virtual void Flush(std::shared_ptr<ContentContext> content, StatusCallback callback) = 0;
  virtual void Close(std::shared_ptr<ContentContext> content, StatusCallback callback) = 0;

  // Synchronous: the activity reporter's current state.
  virtual const SyncEngineActivityState& GetActivityState() = 0;
  // Synchronous: the item's content size, -1 when no size is known.
  virtual int64_t GetContentSize(const plenko::ds::Item& item) = 0;
  virtual void HasFullyCachedContent(const plenko::ds::Item& item,
                                     std::function<void(plenko::ds::Status, bool)> callback) = 0;

  // Answers waiting callers CANCELLED and stops the engine's parts that talk to the stores; the
  // task manager keeps accepting and running tasks.
  virtual void Shutdown() = 0;

  // Uploads and full-content downloads.
  virtual void ForceExternalContentUpload(int64_t stable_id, StatusCallback callback) = 0;
  virtual void PrefetchFullContent(int64_t stable_id, StatusCallback callback) = 0;
  virtual void CancelUpload(int64_t stable_id, StatusCallback callback) = 0;
  virtual void ResumeUpload(int64_t stable_id, StatusCallback callback) = 0;
  virtual void CloseAllFullContentDownloads(StatusCallback callback) = 0;
};

}  // namespace ombrel

#endif  // CLIENT_SYNC_SYNC_ENGINE_H_
