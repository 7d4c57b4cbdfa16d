// A scripted stand-in for the sync library in the file system's tests. Only the operations a test
// scripts answer; any other call fails the test, so a test notices when the file system reaches
// the library where it should not.

#ifndef FS_CORE_STREAM_FAKE_OMBREL_FOR_TEST_H_
#define FS_CORE_STREAM_FAKE_OMBREL_FOR_TEST_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "client/common/ombrel/ombrel.h"
#include "gtest/gtest.h"

namespace ombrel::fs {

class FakeOmbrel : public Ombrel {
 public:
  using ItemsCallback =
      std::function<void(plenko::ds::Status, const std::vector<plenko::ds::Item>&)>;

  // The content size GetContentSize answers for an item, by stable id; -1 (unknown) when unset.
  absl::flat_hash_map<int64_t, int64_t> content_sizes;
  // Items GetContentSize was asked about, by stable id, in call order.
  std::vector<int64_t> content_size_requests;
  // What GetStableId answers, by item id; an unknown id answers UNAVAILABLE_RESOURCE.
  absl::flat_hash_map<std::string, int64_t> stable_ids;
  // Answers RunLocalFSQuery when set: now, later or never, as the test decides.
  std::function<void(const plenko::ds::PlenkoFSQuery&, ItemsCallback)> on_run_local_fs_query;
  // Scripted content operations; each is asked with the call's own arguments.
  using ContextCallback = std::function<void(plenko::ds::Status, std::shared_ptr<ContentContext>)>;
  using Context = std::shared_ptr<ContentContext>;
  std::function<void(int64_t, ContextCallback)> on_open;
  std::function<void(const Context&, StatusCallback)> on_close;
  std::function<void(const Context&, int64_t offset, int64_t size, DataCallback)> on_read;
  std::function<void(const Context&, int64_t offset, int64_t size, StatusCallback)>
      on_fetch_content;
  std::function<void(const Context&, int64_t offset, Buffer, StatusCallback)> on_write;
  std::function<void(const Context&, int64_t size, StatusCallback)> on_truncate;
  std::function<void(const Context&, StatusCallback)> on_flush;
  std::function<void(StatusCallback)> on_close_all_full_content_downloads;
  std::function<void(const plenko::ds::Item&, std::function<void(plenko::ds::Status, bool)>)>
      on_has_fully_cached_content;
  std::function<void(const plenko::ds::UpdateItemRequest&, MutateItemCallback)> on_update;

  int64_t GetContentSize(const plenko::ds::Item& item) override {
    content_size_requests.push_back(item.stable_id());
    auto it = content_sizes.find(item.stable_id());
    return it == content_sizes.end() ? -1 : it->second;
  }
  const options::InitializeOptions& GetOptions() const override { return options_; }
  bool IsShutdown() const override { return shutdown_; }
  const SyncEngineActivityState& GetActivityState() override { return activity_state_; }

  void Initialize(const options::InitializeOptions& /*options*/, StatusCallback /*done*/) override {
    Unexpected("Initialize");
  }
  // The file system shuts its library down when it stops.
  void Shutdown(std::function<void()> done) override {
    shutdown_ = true;
    if (done) done();
  }
  void ResetCache(const plenko::ds::ResetCacheRequest& /*request*/,
                  ResetCacheCallback /*callback*/) override {
    Unexpected("ResetCache");
  }
  void ResetCacheWithOptions(const CacheResetOptions& /*options*/,
                             const plenko::ds::ResetCacheRequest& /*request*/,
                             ResetCacheCallback /*callback*/) override {
    Unexpected("ResetCacheWithOptions");
  }
  void GetAccount(
      const plenko::ds::UserAccountRequest& /*request*/,
      std::function<void(const plenko::ds::UserAccountResponse&)> /*callback*/) override {
    Unexpected("GetAccount");
  }
  void GetAppList(
      const plenko::ds::AppSettingsRequest& /*request*/,
      std::function<void(const plenko::ds::AppSettingsResponse&)> /*callback*/) override {
    Unexpected("GetAppList");
  }
  void GetCategoryMetadata(
      const plenko::ds::CategoryMetadataRequest& /*request*/,
      std::function<void(const plenko::ds::CategoryMetadataResponse&)> /*callback*/) override {
    Unexpected("GetCategoryMetadata");
  }
  void GetAccountSettings(
      const plenko::ds::ListUserPrefsRequest& /*request*/,
      std::function<void(const plenko::ds::ListUserPrefsResponse&)> /*callback*/) override {
    Unexpected("GetAccountSettings");
  }
  void PagedQuery(const plenko::ds::ItemQueryWithOptions& /*query*/,
                  ItemQueryCallback /*callback*/) override {
    Unexpected("PagedQuery");
  }
  void QueryByIds(const plenko::ds::FindByIdsRequest& /*request*/,
                  ItemQueryCallback /*callback*/) override {
    Unexpected("QueryByIds");
  }
  void GetQuerySuggestions(
      const plenko::ds::GetQuerySuggestionsRequest& /*request*/,
      std::function<void(const plenko::ds::GetQuerySuggestionsResponse&)> /*callback*/) override {
    Unexpected("GetQuerySuggestions");
  }
  void ListTeamPlenkos(const plenko::ds::TeamPlenkoQueryRequest& /*query*/,
                       ItemQueryCallback /*callback*/) override {
    Unexpected("ListTeamPlenkos");
  }
  void ListMachineRoots(const plenko::ds::MachineRootQueryRequest& /*request*/,
                        ItemQueryCallback /*callback*/) override {
    Unexpected("ListMachineRoots");
  }
  void ListExternalMediaRoots(const plenko::ds::MachineRootQueryRequest& /*request*/,
                              ItemQueryCallback /*callback*/) override {
    Unexpected("ListExternalMediaRoots");
  }
  void ListArbitrarySyncFolders(const plenko::ds::ArbitrarySyncFolderQueryRequest& /*request*/,
                                ItemQueryCallback /*callback*/) override {
    Unexpected("ListArbitrarySyncFolders");
  }
  void ListWorkspaces(const plenko::ds::WorkspaceQueryRequest& /*request*/,
                      WorkspacesCallback /*callback*/) override {
    Unexpected("ListWorkspaces");
  }
  void ListWorkspacesByIds(const plenko::ds::WorkspaceFindByIdsRequest& /*request*/,
                           FoundWorkspacesCallback /*callback*/) override {
    Unexpected("ListWorkspacesByIds");
  }
  void ListApprovals(
      const plenko::ds::ApprovalQueryRequest& /*request*/,
      std::function<void(std::unique_ptr<plenko::ds::ApprovalQueryResponse>)> /*callback*/)
      override {
    Unexpected("ListApprovals");
  }
  void ListApprovalsByIds(
      const plenko::ds::ApprovalFindByIdsRequest& /*request*/,
      std::function<void(std::unique_ptr<plenko::ds::ApprovalFindByIdsResponse>)> /*callback*/)
      override {
    Unexpected("ListApprovalsByIds");
  }
  void ListApprovalEvents(
      const plenko::ds::ApprovalEventQueryRequest& /*request*/,
      std::function<void(std::unique_ptr<plenko::ds::ApprovalEventQueryResponse>)> /*callback*/)
      override {
    Unexpected("ListApprovalEvents");
  }
  void CreateApproval(const plenko::ds::CreateApprovalRequest& /*request*/,
                      ApprovalMutationCallback /*callback*/) override {
    Unexpected("CreateApproval");
  }
  void CancelApproval(const plenko::ds::CancelApprovalRequest& /*request*/,
                      ApprovalMutationCallback /*callback*/) override {
    Unexpected("CancelApproval");
  }
  void CommentApproval(const plenko::ds::CommentApprovalRequest& /*request*/,
                       ApprovalMutationCallback /*callback*/) override {
    Unexpected("CommentApproval");
  }
  void RecordApprovalDecision(const plenko::ds::RecordApprovalDecisionRequest& /*request*/,
                              ApprovalMutationCallback /*callback*/) override {
    Unexpected("RecordApprovalDecision");
  }
  void SetApprovalDueTime(const plenko::ds::SetApprovalDueTimeRequest& /*request*/,
                          ApprovalMutationCallback /*callback*/) override {
    Unexpected("SetApprovalDueTime");
  }
  void ChangeApprovalReviewers(const plenko::ds::ChangeApprovalReviewersRequest& /*request*/,
                               ApprovalMutationCallback /*callback*/) override {
    Unexpected("ChangeApprovalReviewers");
  }
  void GetRootStableId(std::function<void(plenko::ds::Status, int64_t)> /*callback*/) override {
    Unexpected("GetRootStableId");
  }
  void GetRootId(std::function<void(const plenko::ds::GetItemIdResponse&)> /*callback*/) override {
    Unexpected("GetRootId");
  }
  void GetStableId(
      const plenko::ds::GetStableIdRequest& request,
      std::function<void(const plenko::ds::GetStableIdResponse&)> callback) override {
    plenko::ds::GetStableIdResponse response;
    auto it = stable_ids.find(request.item_id());
    response.set_status(it == stable_ids.end() ? plenko::ds::UNAVAILABLE_RESOURCE
                                               : plenko::ds::SUCCESS);
    if (it != stable_ids.end()) response.set_stable_id(it->second);
    callback(response);
  }
  void GetItemId(const plenko::ds::GetItemIdRequest& /*request*/,
                 std::function<void(const plenko::ds::GetItemIdResponse&)> /*callback*/) override {
    Unexpected("GetItemId");
  }
  void GenerateIds(
      const plenko::ds::GenerateIdsRequest& /*request*/,
      std::function<void(const plenko::ds::GenerateIdsResponse&)> /*callback*/) override {
    Unexpected("GenerateIds");
  }
  void RegisterChangeNotifyObserver(
      const plenko::ds::RegisterChangeNotifyObserverRequest& /*request*/,
      ChangeObserver /*observer*/,
      std::function<void(const plenko::ds::RegisterChangeNotifyObserverResponse&)> /*callback*/)
      override {
    Unexpected("RegisterChangeNotifyObserver");
  }
  void UnregisterChangeNotifyObserver(
      const plenko::ds::UnregisterChangeNotifyObserverRequest& /*request*/,
      std::function<void(const plenko::ds::UnregisterChangeNotifyObserverResponse&)> /*callback*/)
      override {
    Unexpected("UnregisterChangeNotifyObserver");
  }
  void PollForChanges(
      const plenko::ds::PollForChangesOptions& /*options*/,
      std::function<void(const plenko::ds::PollForChangesResponse&)> /*callback*/) override {
    Unexpected("PollForChanges");
  }
  void Update(const plenko::ds::UpdateItemRequest& request,
              MutateItemCallback callback) override {
    Answer(on_update, "Update", request, std::move(callback));
  }
  void UpdateTeamPlenko(const plenko::ds::UpdateTeamPlenkoRequest& /*request*/,
                        MutateItemCallback /*callback*/) override {
    Unexpected("UpdateTeamPlenko");
  }
  void UpdateWorkspace(const plenko::ds::UpdateWorkspaceRequest& /*request*/,
                       MutateWorkspaceCallback /*callback*/) override {
    Unexpected("UpdateWorkspace");
  }
  void Create(const plenko::ds::CreateItemRequest& /*request*/,
              MutateItemCallback /*callback*/) override {
    Unexpected("Create");
  }
  void CreateTeamPlenko(const plenko::ds::CreateTeamPlenkoRequest& /*request*/,
                        MutateItemCallback /*callback*/) override {
    Unexpected("CreateTeamPlenko");
  }
  void CreateMachineRoot(const plenko::ds::CreateMachineRootRequest& /*request*/,
                         MutateItemCallback /*callback*/) override {
    Unexpected("CreateMachineRoot");
  }
  void CreateExternalMediaRoot(const plenko::ds::CreateMachineRootRequest& /*request*/,
                               MutateItemCallback /*callback*/) override {
    Unexpected("CreateExternalMediaRoot");
  }
  void CreateArbitrarySyncFolder(const plenko::ds::CreateArbitrarySyncFolderRequest& /*request*/,
                                 MutateItemCallback /*callback*/) override {
    Unexpected("CreateArbitrarySyncFolder");
  }
  void CreateWorkspace(const plenko::ds::CreateWorkspaceRequest& /*request*/,
                       MutateWorkspaceCallback /*callback*/) override {
    Unexpected("CreateWorkspace");
  }
  void DeleteTeamPlenko(const plenko::ds::DeleteTeamPlenkoRequest& /*request*/,
                        MutateItemCallback /*callback*/) override {
    Unexpected("DeleteTeamPlenko");
  }
  void DeleteWorkspace(const plenko::ds::DeleteWorkspaceRequest& /*request*/,
                       MutateWorkspaceCallback /*callback*/) override {
    Unexpected("DeleteWorkspace");
  }
  void Copy(const plenko::ds::CopyItemRequest& /*request*/,
            MutateItemCallback /*callback*/) override {
    Unexpected("Copy");
  }
  void Remove(const plenko::ds::RemoveItemRequest& /*request*/,
              MutateItemCallback /*callback*/) override {
    Unexpected("Remove");
  }
  void Delete(const plenko::ds::DeleteItemRequest& /*request*/,
              MutateItemCallback /*callback*/) override {
    Unexpected("Delete");
  }
  void EmptyTrash(const plenko::ds::EmptyTrashRequest& /*request*/,
                  MutateItemCallback /*callback*/) override {
    Unexpected("EmptyTrash");
  }
  void MigrateItems(std::vector<std::unique_ptr<plenko::ds::Item>> /*items*/,
                    StatusCallback /*callback*/) override {
    Unexpected("MigrateItems");
  }
  void Open(int64_t stable_id, ContextCallback callback) override {
    Answer(on_open, "Open", stable_id, std::move(callback));
  }
  void GetThumbnail(const plenko::ds::ThumbnailRequest& /*request*/,
                    DataCallback /*callback*/) override {
    Unexpected("GetThumbnail");
  }
  void Read(const Context& content, int64_t offset, int64_t size,
            DataCallback callback) override {
    Answer(on_read, "Read", content, offset, size, std::move(callback));
  }
  void FetchContent(const Context& content, int64_t offset, int64_t size,
                    StatusCallback callback) override {
    Answer(on_fetch_content, "FetchContent", content, offset, size, std::move(callback));
  }
  void Write(const Context& content, int64_t offset, Buffer data,
             StatusCallback callback) override {
    Answer(on_write, "Write", content, offset, std::move(data), std::move(callback));
  }
  void Truncate(const Context& content, int64_t size, StatusCallback callback) override {
    Answer(on_truncate, "Truncate", content, size, std::move(callback));
  }
  void Flush(const Context& content, StatusCallback callback) override {
    Answer(on_flush, "Flush", content, std::move(callback));
  }
  void Close(const Context& content, StatusCallback callback) override {
    Answer(on_close, "Close", content, std::move(callback));
  }
  void CloseAllFullContentDownloads(StatusCallback callback) override {
    Answer(on_close_all_full_content_downloads, "CloseAllFullContentDownloads",
           std::move(callback));
  }
  void ForceExternalContentUpload(int64_t /*stable_id*/, StatusCallback /*callback*/) override {
    Unexpected("ForceExternalContentUpload");
  }
  void DownloadFullContent(int64_t /*stable_id*/, StatusCallback /*callback*/) override {
    Unexpected("DownloadFullContent");
  }
  void GetAllStableIds(
      std::function<void(plenko::ds::Status, const std::vector<int64_t>&)> /*callback*/) override {
    Unexpected("GetAllStableIds");
  }
  void MigrateLocalPropertyKeys(
      const plenko::ds::LocalPropertyMigrateRequest& /*request*/,
      std::function<void(const plenko::ds::LocalPropertyMigrateResponse&)> /*callback*/) override {
    Unexpected("MigrateLocalPropertyKeys");
  }
  int64_t RegisterActivityObserver(ActivityObserver /*observer*/) override {
    Unexpected("RegisterActivityObserver");
    return 0;
  }
  bool UnregisterActivityObserver(int64_t /*handle*/) override {
    Unexpected("UnregisterActivityObserver");
    return false;
  }
  void HasFullyCachedContent(const plenko::ds::Item& item,
                             std::function<void(plenko::ds::Status, bool)> callback) override {
    Answer(on_has_fully_cached_content, "HasFullyCachedContent", item, std::move(callback));
  }
  void RunLocalFSQuery(
      const plenko::ds::PlenkoFSQuery& query,
      std::function<void(plenko::ds::Status, const std::vector<plenko::ds::Item>&)> callback)
      override {
    if (!on_run_local_fs_query) {
      Unexpected("RunLocalFSQuery");
      return;
    }
    on_run_local_fs_query(query, std::move(callback));
  }
  void CancelUpload(int64_t /*stable_id*/, StatusCallback /*callback*/) override {
    Unexpected("CancelUpload");
  }
  void ResumeUpload(int64_t /*stable_id*/, StatusCallback /*callback*/) override {
    Unexpected("ResumeUpload");
  }
  void GetPendingUploadItems(
      std::function<void(plenko::ds::Status, const std::vector<plenko::ds::Item>&)> /*callback*/)
      override {
    Unexpected("GetPendingUploadItems");
  }
  void Suspend(std::function<void()> /*done*/) override { Unexpected("Suspend"); }
  void Resume() override { Unexpected("Resume"); }

 private:
  // Passes the call to its script, or fails the test when none is set.
  template <typename Script, typename... Args>
  static void Answer(const Script& script, const char* operation, Args&&... args) {
    if (!script) {
      Unexpected(operation);
      return;
    }
    script(std::forward<Args>(args)...);
  }
  static void Unexpected(const char* operation) {
    ADD_FAILURE() << "unexpected call of Ombrel::" << operation;
  }

  options::InitializeOptions options_;
  bool shutdown_ = false;
  SyncEngineActivityState activity_state_;
};

}  // namespace ombrel::fs

#endif  // FS_CORE_STREAM_FAKE_OMBREL_FOR_TEST_H_
