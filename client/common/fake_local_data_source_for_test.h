// Test support: a LocalDataSource that answers the operations of item queries from a script and
// fails the test on any other operation. Answers are given inline, inside the call (a store without
// a thread of its own); ScheduleWork runs the work at once.
//
// Threading: one thread at a time, like the store it stands for.

#ifndef CLIENT_COMMON_FAKE_LOCAL_DATA_SOURCE_FOR_TEST_H_
#define CLIENT_COMMON_FAKE_LOCAL_DATA_SOURCE_FOR_TEST_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "client/common/local_data_source.h"
#include "gtest/gtest.h"

namespace ombrel {

class FakeLocalDataSource : public LocalDataSource {
 public:
  using PageResponder = std::function<std::unique_ptr<plenko::ds::ItemQueryResponse>(
      const LocalQueryOptions&, const plenko::ds::ItemQueryWithOptions&)>;
  using ByIdsResponder = std::function<std::unique_ptr<plenko::ds::ItemQueryResponse>(
      const plenko::ds::FindByIdsRequest&)>;

  // ---- Script and record ----
  // Pages are answered by the pushed responders in order, then by `default_page`.
  std::deque<PageResponder> pages;
  PageResponder default_page = [](const LocalQueryOptions&,
                                  const plenko::ds::ItemQueryWithOptions&) {
    auto page = std::make_unique<plenko::ds::ItemQueryResponse>();
    page->set_status(plenko::ds::UNSUPPORTED);
    return page;
  };
  std::vector<std::pair<LocalQueryOptions, plenko::ds::ItemQueryWithOptions>> page_requests;
  ByIdsResponder by_ids;
  std::vector<plenko::ds::FindByIdsRequest> by_ids_requests;
  // Stable id -> item id, answered by GetItemIds for the ids it holds.
  std::map<int64_t, std::string> item_ids;
  plenko::ds::Status item_ids_status = plenko::ds::SUCCESS;
  std::vector<std::vector<int64_t>> item_id_requests;
  int64_t reset_counter = 0;
  plenko::ds::Status reset_counter_status = plenko::ds::SUCCESS;
  std::vector<std::string> root_ids;
  // Items read by GetItemByStableId.
  std::map<int64_t, plenko::ds::Item> items_by_stable_id;
  int scheduled_work = 0;

  // ---- The operations of item queries ----
  void PagedQuery(const LocalQueryOptions& options, const plenko::ds::ItemQueryWithOptions& request,
                  ItemQueryCallback callback) override {
    page_requests.emplace_back(options, request);
    PageResponder responder = default_page;
    if (!pages.empty()) {
      responder = std::move(pages.front());
      pages.pop_front();
    }
    callback(responder(options, request));
  }
  void QueryByIds(const plenko::ds::FindByIdsRequest& request,
                  ItemQueryCallback callback) override {
    by_ids_requests.push_back(request);
    if (!by_ids) {
      ADD_FAILURE() << "QueryByIds was not scripted";
      return;
    }
    callback(by_ids(request));
  }
  void GetItemIds(std::unique_ptr<std::vector<int64_t>> stable_ids,
                  std::function<void(plenko::ds::Status, absl::flat_hash_map<int64_t, std::string>)>
                      callback) override {
    item_id_requests.push_back(*stable_ids);
    absl::flat_hash_map<int64_t, std::string> found;
    for (int64_t stable_id : *stable_ids) {
      auto it = item_ids.find(stable_id);
      if (it != item_ids.end()) found[stable_id] = it->second;
    }
    callback(item_ids_status, std::move(found));
  }
  void GetResetCounter(std::function<void(plenko::ds::Status, int64_t)> callback) override {
    callback(reset_counter_status, reset_counter);
  }
  void SetRootId(const std::string& root_id, StatusCallback callback) override {
    root_ids.push_back(root_id);
    callback(plenko::ds::SUCCESS);
  }
  void ScheduleWork(std::function<void()> work, Location) override {
    ++scheduled_work;
    work();
  }
  plenko::ds::Status GetItemByStableId(int64_t stable_id, plenko::ds::Item* item) override {
    auto it = items_by_stable_id.find(stable_id);
    if (it == items_by_stable_id.end()) return plenko::ds::UNAVAILABLE_RESOURCE;
    *item = it->second;
    return plenko::ds::SUCCESS;
  }

  // ---- Every other operation is a test failure ----
  void Initialize(const options::InitializeOptions&, const std::set<plenko::ds::Field>&, UsageType,
                  LocalDataSourceDelegate*, Platform*, StructuredLogger*, StatusCallback) override {
    Unexpected("Initialize");
  }
  const std::set<plenko::ds::Field>& GetDefaultFields() override {
    Unexpected("GetDefaultFields");
    return empty_fields_;
  }
  void SetLinkedDataSource(LocalDataSource*) override { Unexpected("SetLinkedDataSource"); }
  void Shutdown() override { Unexpected("Shutdown"); }
  std::unique_ptr<LocalDataSource> Clone() override {
    Unexpected("Clone");
    return {};
  }
  void GetAccountSettings(
      std::function<void(plenko::ds::Status, const plenko::ds::UserPrefList&)>) override {
    Unexpected("GetAccountSettings");
  }
  void SetAccountSettings(const plenko::ds::UserPrefList&, StatusCallback) override {
    Unexpected("SetAccountSettings");
  }
  void GetAccount(std::function<void(plenko::ds::Status, const plenko::ds::Account&)>) override {
    Unexpected("GetAccount");
  }
  void SetAccount(const plenko::ds::Account&, StatusCallback) override { Unexpected("SetAccount"); }
  void GetAppList(std::function<void(const plenko::ds::AppSettingsResponse&)>) override {
    Unexpected("GetAppList");
  }
  void SetAppList(const plenko::ds::AppSettingsResponse&, StatusCallback) override {
    Unexpected("SetAppList");
  }
  void BeginTransaction(std::function<void(plenko::ds::Status, int64_t)>) override {
    Unexpected("BeginTransaction");
  }
  void CommitTransaction(int64_t, StatusCallback) override { Unexpected("CommitTransaction"); }
  void RollbackTransaction(int64_t, StatusCallback) override { Unexpected("RollbackTransaction"); }
  void GetChildren(
      int64_t, std::function<void(plenko::ds::Status, std::vector<plenko::ds::Item>)>) override {
    Unexpected("GetChildren");
  }
  void ListTeamPlenkos(const plenko::ds::TeamPlenkoQueryRequest&, ItemQueryCallback) override {
    Unexpected("ListTeamPlenkos");
  }
  void ListTeamPlenkoIdsByMostRecentlyUsed(
      size_t, std::function<void(plenko::ds::Status, std::vector<LastUsedTeamPlenko>)>) override {
    Unexpected("ListTeamPlenkoIdsByMostRecentlyUsed");
  }
  void GetTeamPlenkosCacheState(std::function<void(plenko::ds::Status, RootsCacheState)>) override {
    Unexpected("GetTeamPlenkosCacheState");
  }
  void SetTeamPlenkosCacheState(RootsCacheState, StatusCallback) override {
    Unexpected("SetTeamPlenkosCacheState");
  }
  void ResetSharedPlenkos(
      const SharedPlenkosResetOptions&,
      std::function<void(plenko::ds::Status, std::vector<std::unique_ptr<plenko::ds::ItemChange>>)>)
      override {
    Unexpected("ResetSharedPlenkos");
  }
  void UpdateTeamPlenkoProperties(const absl::flat_hash_set<int64_t>&,
                                  const std::vector<plenko::ds::LocalOnlyProperty>&,
                                  StatusCallback) override {
    Unexpected("UpdateTeamPlenkoProperties");
  }
  void SetLargestChangeId(int64_t, StatusCallback) override { Unexpected("SetLargestChangeId"); }
  void GetLargestChangeId(std::function<void(plenko::ds::Status, int64_t)>) override {
    Unexpected("GetLargestChangeId");
  }
  void IncrementLocalCounter(int64_t, std::function<void(plenko::ds::Status, int64_t)>) override {
    Unexpected("IncrementLocalCounter");
  }
  void ListMachineRoots(const plenko::ds::MachineRootQueryRequest&, ItemQueryCallback) override {
    Unexpected("ListMachineRoots");
  }
  void GetMachineRootsCacheState(
      std::function<void(plenko::ds::Status, MachineRootsCacheState)>) override {
    Unexpected("GetMachineRootsCacheState");
  }
  void ListExternalMediaRoots(const plenko::ds::MachineRootQueryRequest&,
                              ItemQueryCallback) override {
    Unexpected("ListExternalMediaRoots");
  }
  void ListArbitrarySyncFolders(const plenko::ds::ArbitrarySyncFolderQueryRequest&,
                                ItemQueryCallback) override {
    Unexpected("ListArbitrarySyncFolders");
  }
  void GetArbitrarySyncFoldersCacheState(
      std::function<void(plenko::ds::Status, RootsCacheState)>) override {
    Unexpected("GetArbitrarySyncFoldersCacheState");
  }
  void ListWorkspaces(
      const plenko::ds::WorkspaceQueryRequest&,
      std::function<void(std::unique_ptr<plenko::ds::WorkspaceQueryResponse>)>) override {
    Unexpected("ListWorkspaces");
  }
  void ListWorkspacesByIds(
      const plenko::ds::WorkspaceFindByIdsRequest&,
      std::function<void(std::unique_ptr<plenko::ds::WorkspaceFindByIdsResponse>)>) override {
    Unexpected("ListWorkspacesByIds");
  }
  void MergeStableIdsIntoWorkspaceCloudChanges(
      WorkspaceChanges, std::function<void(plenko::ds::Status, WorkspaceChanges)>) override {
    Unexpected("MergeStableIdsIntoWorkspaceCloudChanges");
  }
  plenko::ds::Status PersistWorkspace(const plenko::ds::Workspace&) override {
    Unexpected("PersistWorkspace");
    return plenko::ds::UNKNOWN_STATUS;
  }
  plenko::ds::Status DeleteWorkspace(int64_t) override {
    Unexpected("DeleteWorkspace");
    return plenko::ds::UNKNOWN_STATUS;
  }
  plenko::ds::Status GetWorkspaceByStableId(int64_t, plenko::ds::Workspace*) override {
    Unexpected("GetWorkspaceByStableId");
    return plenko::ds::UNKNOWN_STATUS;
  }
  void Reset(ResetOptions, StatusCallback) override { Unexpected("Reset"); }
  void CreateIndexes(StatusCallback) override { Unexpected("CreateIndexes"); }
  void DropIndexes(StatusCallback) override { Unexpected("DropIndexes"); }
  void StoreQuery(const plenko::ds::ItemQueryRequest&, bool, int32_t, int32_t,
                  StatusCallback) override {
    Unexpected("StoreQuery");
  }
  void PersistPrefetchedCloudIds(std::unique_ptr<std::vector<std::string>>,
                                 plenko::ds::GenerateIdsRequest::Type, StatusCallback) override {
    Unexpected("PersistPrefetchedCloudIds");
  }
  void PersistStableIdToItemIdMappings(std::unique_ptr<absl::flat_hash_map<int64_t, std::string>>,
                                       StatusCallback) override {
    Unexpected("PersistStableIdToItemIdMappings");
  }
  void MergeStableIdsIntoCloudChanges(
      ItemChanges, std::function<void(plenko::ds::Status, ItemChanges)>) override {
    Unexpected("MergeStableIdsIntoCloudChanges");
  }
  void ClearStableIdCloudIdMapping(int64_t, StatusCallback) override {
    Unexpected("ClearStableIdCloudIdMapping");
  }
  void MergeStableIds(std::unique_ptr<std::vector<std::string>>,
                      std::function<void(plenko::ds::Status, std::vector<int64_t>)>) override {
    Unexpected("MergeStableIds");
  }
  void SetCacheType(CachedCorpusType, StatusCallback) override { Unexpected("SetCacheType"); }
  void LoadOperationQueue(std::function<void(plenko::ds::Status, std::list<Operation>)>) override {
    Unexpected("LoadOperationQueue");
  }
  void GetRootStableId(std::function<void(plenko::ds::Status, int64_t)>) override {
    Unexpected("GetRootStableId");
  }
  void GetRootId(std::function<void(plenko::ds::Status, std::string)>) override {
    Unexpected("GetRootId");
  }
  void TakePrefetchedCloudIds(
      const plenko::ds::GenerateIdsRequest&,
      std::function<void(std::unique_ptr<plenko::ds::GenerateIdsResponse>)>) override {
    Unexpected("TakePrefetchedCloudIds");
  }
  void ClearPrefetchedCloudIds(StatusCallback) override { Unexpected("ClearPrefetchedCloudIds"); }
  void GetMissingPinnedItemIds(
      std::function<void(plenko::ds::Status, std::set<std::string>)>) override {
    Unexpected("GetMissingPinnedItemIds");
  }
  void TakePermanentlyDeletedItems(std::function<void(plenko::ds::Status, ItemList)>) override {
    Unexpected("TakePermanentlyDeletedItems");
  }
  void MarkStableIdAsLocal(int64_t, bool, StatusCallback) override {
    Unexpected("MarkStableIdAsLocal");
  }
  void GetCorpusLocalProperty(
      const std::string&,
      std::function<void(plenko::ds::Status, plenko::ds::LocalOnlyProperty)>) override {
    Unexpected("GetCorpusLocalProperty");
  }
  void PersistCorpusLocalProperty(const plenko::ds::LocalOnlyProperty&, StatusCallback) override {
    Unexpected("PersistCorpusLocalProperty");
  }
  void RunLocalFSQuery(
      const plenko::ds::PlenkoFSQuery&,
      std::function<void(plenko::ds::Status, std::shared_ptr<const std::vector<plenko::ds::Item>>)>)
      override {
    Unexpected("RunLocalFSQuery");
  }
  void GetLocalCorpusSize(std::function<void(plenko::ds::Status, int64_t)>) override {
    Unexpected("GetLocalCorpusSize");
  }
  void GetMappedCloudId(int64_t, std::function<void(plenko::ds::Status, std::string)>) override {
    Unexpected("GetMappedCloudId");
  }
  void GetStableIdsByLocalPropertyKey(
      const std::string&,
      std::function<void(plenko::ds::Status, absl::flat_hash_set<int64_t>)>) override {
    Unexpected("GetStableIdsByLocalPropertyKey");
  }
  void GetAllStableIds(std::function<void(plenko::ds::Status, std::vector<int64_t>)>) override {
    Unexpected("GetAllStableIds");
  }
  bool IsSuspended() override {
    Unexpected("IsSuspended");
    return false;
  }
  void Suspend(std::function<void()>) override { Unexpected("Suspend"); }
  void Resume() override { Unexpected("Resume"); }
  plenko::ds::Status GetItem(const std::string&, plenko::ds::Item*) override {
    Unexpected("GetItem");
    return plenko::ds::UNKNOWN_STATUS;
  }
  plenko::ds::Status GetItemByParentStableIdAndLocalTitle(int64_t, const std::string&,
                                                          plenko::ds::Item*) override {
    Unexpected("GetItemByParentStableIdAndLocalTitle");
    return plenko::ds::UNKNOWN_STATUS;
  }
  plenko::ds::Status GetRootIdSync(std::string*) override {
    Unexpected("GetRootIdSync");
    return plenko::ds::UNKNOWN_STATUS;
  }
  plenko::ds::Status SetTeamPlenkosCacheStateSync(RootsCacheState) override {
    Unexpected("SetTeamPlenkosCacheStateSync");
    return plenko::ds::UNKNOWN_STATUS;
  }
  plenko::ds::Status SetMachineRootsCacheState(MachineRootsCacheState) override {
    Unexpected("SetMachineRootsCacheState");
    return plenko::ds::UNKNOWN_STATUS;
  }
  plenko::ds::Status SetArbitrarySyncFoldersCacheState(RootsCacheState) override {
    Unexpected("SetArbitrarySyncFoldersCacheState");
    return plenko::ds::UNKNOWN_STATUS;
  }
  plenko::ds::Status GetStableId(const std::string&, int64_t*) override {
    Unexpected("GetStableId");
    return plenko::ds::UNKNOWN_STATUS;
  }
  plenko::ds::Status GetChildStableIds(int64_t, std::vector<int64_t>*) override {
    Unexpected("GetChildStableIds");
    return plenko::ds::UNKNOWN_STATUS;
  }
  plenko::ds::Status GetParentStableIds(int64_t, std::vector<int64_t>*) override {
    Unexpected("GetParentStableIds");
    return plenko::ds::UNKNOWN_STATUS;
  }
  plenko::ds::Status GetFolderParentMap(
      absl::flat_hash_map<int64_t, std::vector<int64_t>>*) override {
    Unexpected("GetFolderParentMap");
    return plenko::ds::UNKNOWN_STATUS;
  }
  plenko::ds::Status MergeLocalProperties(plenko::ds::Item*) override {
    Unexpected("MergeLocalProperties");
    return plenko::ds::UNKNOWN_STATUS;
  }
  plenko::ds::Status GetLocalProperty(int64_t, const std::string&,
                                      plenko::ds::LocalOnlyProperty*) override {
    Unexpected("GetLocalProperty");
    return plenko::ds::UNKNOWN_STATUS;
  }
  plenko::ds::Status PersistItem(plenko::ds::Item*, PersistItemOptions) override {
    Unexpected("PersistItem");
    return plenko::ds::UNKNOWN_STATUS;
  }
  plenko::ds::MutateItemResponse DeleteItem(const MutateItemRequest&) override {
    Unexpected("DeleteItem");
    return {};
  }
  plenko::ds::Status PersistOperation(std::unique_ptr<Operation>) override {
    Unexpected("PersistOperation");
    return plenko::ds::UNKNOWN_STATUS;
  }
  plenko::ds::Status DeleteOperation(int64_t) override {
    Unexpected("DeleteOperation");
    return plenko::ds::UNKNOWN_STATUS;
  }
  plenko::ds::Status CheckLocalFileNameExists(int64_t, const std::string&,
                                              const std::vector<int64_t>&, bool*) override {
    Unexpected("CheckLocalFileNameExists");
    return plenko::ds::UNKNOWN_STATUS;
  }
  plenko::ds::Status GetAllLocalTitlesByParent(
      absl::flat_hash_map<int64_t, absl::flat_hash_set<std::string>>*) override {
    Unexpected("GetAllLocalTitlesByParent");
    return plenko::ds::UNKNOWN_STATUS;
  }
  plenko::ds::Status GetAllTeamPlenkos(ItemList*) override {
    Unexpected("GetAllTeamPlenkos");
    return plenko::ds::UNKNOWN_STATUS;
  }
  plenko::ds::Status CheckLocalTeamPlenkoNameExists(int64_t, const std::string&, bool,
                                                    bool*) override {
    Unexpected("CheckLocalTeamPlenkoNameExists");
    return plenko::ds::UNKNOWN_STATUS;
  }
  plenko::ds::Status GetAllMachineRoots(ItemList*) override {
    Unexpected("GetAllMachineRoots");
    return plenko::ds::UNKNOWN_STATUS;
  }
  plenko::ds::Status GetAllExternalMediaRoots(ItemList*) override {
    Unexpected("GetAllExternalMediaRoots");
    return plenko::ds::UNKNOWN_STATUS;
  }
  plenko::ds::Status GetAllArbitrarySyncFolders(ItemList*) override {
    Unexpected("GetAllArbitrarySyncFolders");
    return plenko::ds::UNKNOWN_STATUS;
  }
  plenko::ds::Status GetAllShortcutTargetStableIds(absl::flat_hash_set<int64_t>*) override {
    Unexpected("GetAllShortcutTargetStableIds");
    return plenko::ds::UNKNOWN_STATUS;
  }
  plenko::ds::Status GetItemsForSubscriptionTask(ItemList*) override {
    Unexpected("GetItemsForSubscriptionTask");
    return plenko::ds::UNKNOWN_STATUS;
  }
  plenko::ds::Status MigrateLocalPropertyKeys(
      const plenko::ds::LocalPropertyMigrateRequest&) override {
    Unexpected("MigrateLocalPropertyKeys");
    return plenko::ds::UNKNOWN_STATUS;
  }

 private:
  static void Unexpected(const char* operation) {
    ADD_FAILURE() << "Unexpected local store operation " << operation;
  }

  std::set<plenko::ds::Field> empty_fields_;
};

}  // namespace ombrel

#endif  // CLIENT_COMMON_FAKE_LOCAL_DATA_SOURCE_FOR_TEST_H_
