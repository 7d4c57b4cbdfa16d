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
#include "client/proto/options.pb.h"
#include "client/proto/sync_engine_activity_state.pb.h"
#include "dataservice/proto/account.pb.h"
#include "dataservice/proto/app.pb.h"
#include "dataservice/proto/change.pb.h"
#include "dataservice/proto/enterprise_metadata.pb.h"
#include "dataservice/proto/item.pb.h"
#include "dataservice/proto/local_property.pb.h"
#include "dataservice/proto/mutate.pb.h"
#include "dataservice/proto/query.pb.h"
#include "dataservice/proto/status.pb.h"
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
  virtual void DeleteWorkspace(const plenko::ds::DeleteWorkspaceRequest& request,
                               MutateWorkspaceCallback callback) = 0;
  virtual void Copy(const plenko::ds::CopyItemRequest& request, MutateItemCallback callback) = 0;
  virtual void Delete(const plenko::ds::DeleteItemRequest& request,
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
  // Hold an item's upload back and let it go again. Answered by the sync engine as soon as one
  // exists, even while start-up is still running.
  virtual void CancelUpload(int64_t stable_id, StatusCallback callback) = 0;
  virtual void ResumeUpload(int64_t stable_id, StatusCallback callback) = 0;
};

}  // namespace ombrel

#endif  // CLIENT_COMMON_OMBREL_OMBREL_H_
