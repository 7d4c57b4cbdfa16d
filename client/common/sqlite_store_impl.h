// The SQLite item store's implementation object, shared by the store's source files only. Users
// go through CreateSqliteLocalStore and the LocalDataSource interface.
//
// Threading: see sqlite_local_store.h. Members are declared in the order in which they must be
// destroyed last-first: an open transaction is rolled back before the connections close.

#ifndef CLIENT_COMMON_SQLITE_STORE_IMPL_H_
#define CLIENT_COMMON_SQLITE_STORE_IMPL_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/common/local_counter_store.h"
#include "client/common/platform.h"
#include "client/common/prefetched_id_store.h"
#include "client/common/sqlite_local_store.h"
#include "client/proto/paged_query_state.pb.h"

namespace ombrel::internal {

// Keys of the list cache states in the `properties` table.
inline constexpr char kTeamPlenkoCacheKey[] = "teamplenko_cache";
inline constexpr char kMachineRootCacheKey[] = "machine_root_cache";
inline constexpr char kArbitrarySyncFolderCacheKey[] = "arbitrary_sync_folder_cache";

// A list cache state: a missing row reads as 0; a failed read leaves `*state` unchanged.
plenko::ds::Status GetRootsCacheStateInternal(const std::string& key, int* state,
                                              sql::Database* db);
plenko::ds::Status SetRootsCacheStateInternal(const std::string& key, int state,
                                              sql::Database* db);
// Marks a listing PARTIAL_RESULTS unless the list under `key` is complete; a failed read replaces
// the whole response with the failure.
void ApplyRootsCacheState(const std::string& key, plenko::ds::ItemQueryResponse* response,
                          sql::Database* db);
// The shared-store roots (filtered by the request's `hidden`), with the list's cache state.
std::unique_ptr<plenko::ds::ItemQueryResponse> ListTeamPlenkosInternal(
    const plenko::ds::TeamPlenkoQueryRequest& request, sql::Database* db);

class SqliteStoreImpl : public SqliteLocalStore,
                        public std::enable_shared_from_this<SqliteStoreImpl> {
 public:
  SqliteStoreImpl(std::string db_path, std::shared_ptr<LocalStoreSharedData> shared_data,
                  MetricsDelegate* metrics_delegate, Tracer* tracer,
                  sql::Database::CollationFunction name_collation);
  ~SqliteStoreImpl() override;

  // LocalDataSource: object and lifecycle.
  void Initialize(const options::InitializeOptions& options,
                  const std::set<plenko::ds::Field>& default_fields, UsageType usage,
                  LocalDataSourceDelegate* delegate, Platform* platform,
                  StructuredLogger* structured_logger, StatusCallback callback) override;
  const std::set<plenko::ds::Field>& GetDefaultFields() override { return default_fields_; }
  void SetLinkedDataSource(LocalDataSource* data_source) override {
    linked_data_source_ = data_source;
  }
  void Shutdown() override;
  std::unique_ptr<LocalDataSource> Clone() override;
  // No thread of its own: the work runs at once, on the calling thread.
  void ScheduleWork(std::function<void()> work, Location /*from_here*/) override { work(); }
  bool IsSuspended() override { return false; }
  void Suspend(std::function<void()> done) override { done(); }
  void Resume() override {}

  // Store-wide values.
  void GetAccountSettings(
      std::function<void(plenko::ds::Status, const plenko::ds::UserPrefList&)> callback) override;
  void SetAccountSettings(const plenko::ds::UserPrefList& settings,
                          StatusCallback callback) override;
  void GetAccount(
      std::function<void(plenko::ds::Status, const plenko::ds::Account&)> callback) override;
  void SetAccount(const plenko::ds::Account& account, StatusCallback callback) override;
  void GetAppList(std::function<void(const plenko::ds::AppSettingsResponse&)> callback) override;
  void SetAppList(const plenko::ds::AppSettingsResponse& app_list,
                  StatusCallback callback) override;
  void SetLargestChangeId(int64_t largest_change_id, StatusCallback callback) override;
  void GetLargestChangeId(std::function<void(plenko::ds::Status, int64_t)> callback) override;
  void CreateIndexes(StatusCallback callback) override;
  void DropIndexes(StatusCallback callback) override;
  void SetCacheType(CachedCorpusType cache_type, StatusCallback callback) override;
  void GetLocalCorpusSize(std::function<void(plenko::ds::Status, int64_t)> callback) override;

  // Transactions.
  void BeginTransaction(std::function<void(plenko::ds::Status, int64_t)> callback) override;
  void CommitTransaction(int64_t transaction_id, StatusCallback callback) override;
  void RollbackTransaction(int64_t transaction_id, StatusCallback callback) override;
  void IncrementLocalCounter(int64_t delta,
                             std::function<void(plenko::ds::Status, int64_t)> callback) override;

  // Shared stores.
  void ListTeamPlenkos(const plenko::ds::TeamPlenkoQueryRequest& request,
                       ItemQueryCallback callback) override;
  void ListTeamPlenkoIdsByMostRecentlyUsed(
      size_t count,
      std::function<void(plenko::ds::Status, std::vector<LastUsedTeamPlenko>)> callback) override;
  void GetTeamPlenkosCacheState(
      std::function<void(plenko::ds::Status, RootsCacheState)> callback) override;
  void SetTeamPlenkosCacheState(RootsCacheState state, StatusCallback callback) override;
  plenko::ds::Status SetTeamPlenkosCacheStateSync(RootsCacheState state) override;
  void ResetSharedPlenkos(
      const SharedPlenkosResetOptions& options,
      std::function<void(plenko::ds::Status, std::vector<std::unique_ptr<plenko::ds::ItemChange>>)>
          callback) override;
  void UpdateTeamPlenkoProperties(const absl::flat_hash_set<int64_t>& team_plenko_stable_ids,
                                  const std::vector<plenko::ds::LocalOnlyProperty>& properties,
                                  StatusCallback callback) override;
  plenko::ds::Status GetAllTeamPlenkos(ItemList* out) override;
  plenko::ds::Status CheckLocalTeamPlenkoNameExists(int64_t stable_id_to_ignore,
                                                    const std::string& name, bool case_sensitive,
                                                    bool* exists) override;

  // Special roots and their cache states.
  void ListMachineRoots(const plenko::ds::MachineRootQueryRequest& request,
                        ItemQueryCallback callback) override;
  void GetMachineRootsCacheState(
      std::function<void(plenko::ds::Status, MachineRootsCacheState)> callback) override;
  void ListExternalMediaRoots(const plenko::ds::MachineRootQueryRequest& request,
                              ItemQueryCallback callback) override;
  void ListArbitrarySyncFolders(const plenko::ds::ArbitrarySyncFolderQueryRequest& request,
                                ItemQueryCallback callback) override;
  void GetArbitrarySyncFoldersCacheState(
      std::function<void(plenko::ds::Status, RootsCacheState)> callback) override;
  plenko::ds::Status SetMachineRootsCacheState(MachineRootsCacheState state) override;
  plenko::ds::Status SetArbitrarySyncFoldersCacheState(RootsCacheState state) override;
  plenko::ds::Status GetAllMachineRoots(ItemList* out) override;
  plenko::ds::Status GetAllExternalMediaRoots(ItemList* out) override;
  plenko::ds::Status GetAllArbitrarySyncFolders(ItemList* out) override;
  plenko::ds::Status GetAllShortcutTargetStableIds(absl::flat_hash_set<int64_t>* out) override;

  // Reset.
  void Reset(ResetOptions options, StatusCallback callback) override;

  // Workspaces.
  void ListWorkspaces(
      const plenko::ds::WorkspaceQueryRequest& request,
      std::function<void(std::unique_ptr<plenko::ds::WorkspaceQueryResponse>)> callback) override;
  void ListWorkspacesByIds(
      const plenko::ds::WorkspaceFindByIdsRequest& request,
      std::function<void(std::unique_ptr<plenko::ds::WorkspaceFindByIdsResponse>)> callback)
      override;
  void MergeStableIdsIntoWorkspaceCloudChanges(
      WorkspaceChanges changes,
      std::function<void(plenko::ds::Status, WorkspaceChanges)> callback) override;
  plenko::ds::Status PersistWorkspace(const plenko::ds::Workspace& workspace) override;
  plenko::ds::Status DeleteWorkspace(int64_t stable_id) override;
  plenko::ds::Status GetWorkspaceByStableId(int64_t stable_id,
                                            plenko::ds::Workspace* workspace) override;

  // Reads.
  void QueryByIds(
      const plenko::ds::FindByIdsRequest& request,
      std::function<void(std::unique_ptr<plenko::ds::ItemQueryResponse>)> callback) override;
  void GetChildren(
      int64_t parent_stable_id,
      std::function<void(plenko::ds::Status, std::vector<plenko::ds::Item>)> callback) override;
  plenko::ds::Status GetItem(const std::string& item_id, plenko::ds::Item* item) override;
  plenko::ds::Status GetItemByStableId(int64_t stable_id, plenko::ds::Item* item) override;

  // Paged queries and the fence.
  void PagedQuery(
      const LocalQueryOptions& options, const plenko::ds::ItemQueryWithOptions& request,
      std::function<void(std::unique_ptr<plenko::ds::ItemQueryResponse>)> callback) override;
  void StoreQuery(const plenko::ds::ItemQueryRequest& request, bool complete, int32_t size,
                  int32_t starting_reset_counter, StatusCallback callback) override;

  void GetResetCounter(std::function<void(plenko::ds::Status, int64_t)> callback) override {
    callback(plenko::ds::SUCCESS, reset_counter_);
  }

  // Stable ids and the root folder.
  void SetRootId(const std::string& root_id, StatusCallback callback) override;
  void PersistPrefetchedCloudIds(std::unique_ptr<std::vector<std::string>> cloud_ids,
                                 plenko::ds::GenerateIdsRequest::Type type,
                                 StatusCallback callback) override;
  void TakePrefetchedCloudIds(
      const plenko::ds::GenerateIdsRequest& request,
      std::function<void(std::unique_ptr<plenko::ds::GenerateIdsResponse>)> callback) override;
  void ClearPrefetchedCloudIds(StatusCallback callback) override;
  void GetRootStableId(std::function<void(plenko::ds::Status, int64_t)> callback) override;
  void GetRootId(std::function<void(plenko::ds::Status, std::string)> callback) override;
  plenko::ds::Status GetRootIdSync(std::string* root_id) override;
  plenko::ds::Status GetStableId(const std::string& item_id, int64_t* stable_id) override;
  plenko::ds::Status GetChildStableIds(int64_t stable_id, std::vector<int64_t>* out) override;
  plenko::ds::Status GetParentStableIds(int64_t stable_id, std::vector<int64_t>* out) override;
  void PersistStableIdToItemIdMappings(
      std::unique_ptr<absl::flat_hash_map<int64_t, std::string>> mappings,
      StatusCallback callback) override;
  void ClearStableIdCloudIdMapping(int64_t stable_id, StatusCallback callback) override;
  void MergeStableIds(
      std::unique_ptr<std::vector<std::string>> item_ids,
      std::function<void(plenko::ds::Status, std::vector<int64_t>)> callback) override;
  void MarkStableIdAsLocal(int64_t stable_id, bool is_local, StatusCallback callback) override;
  void GetItemIds(std::unique_ptr<std::vector<int64_t>> stable_ids,
                  std::function<void(plenko::ds::Status, absl::flat_hash_map<int64_t, std::string>)>
                      callback) override;
  void GetMappedCloudId(int64_t stable_id,
                        std::function<void(plenko::ds::Status, std::string)> callback) override;
  void GetAllStableIds(
      std::function<void(plenko::ds::Status, std::vector<int64_t>)> callback) override;
  void MergeStableIdsIntoCloudChanges(
      ItemChanges changes,
      std::function<void(plenko::ds::Status, ItemChanges)> callback) override;
  plenko::ds::Status GetFolderParentMap(
      absl::flat_hash_map<int64_t, std::vector<int64_t>>* out) override;
  void GetMissingPinnedItemIds(
      std::function<void(plenko::ds::Status, std::set<std::string>)> callback) override;
  void TakePermanentlyDeletedItems(
      std::function<void(plenko::ds::Status, ItemList)> callback) override;

  // Local file-system queries and local properties.
  void GetCorpusLocalProperty(
      const std::string& key,
      std::function<void(plenko::ds::Status, plenko::ds::LocalOnlyProperty)> callback) override;
  void PersistCorpusLocalProperty(const plenko::ds::LocalOnlyProperty& property,
                                  StatusCallback callback) override;
  plenko::ds::Status MergeLocalProperties(plenko::ds::Item* item) override;
  plenko::ds::Status GetLocalProperty(int64_t item_stable_id, const std::string& key,
                                      plenko::ds::LocalOnlyProperty* property) override;
  plenko::ds::Status MigrateLocalPropertyKeys(
      const plenko::ds::LocalPropertyMigrateRequest& request) override;
  void GetStableIdsByLocalPropertyKey(
      const std::string& key,
      std::function<void(plenko::ds::Status, absl::flat_hash_set<int64_t>)> callback) override;
  void RunLocalFSQuery(const plenko::ds::PlenkoFSQuery& query,
                       std::function<void(plenko::ds::Status,
                                          std::shared_ptr<const std::vector<plenko::ds::Item>>)>
                           callback) override;
  plenko::ds::Status GetItemByParentStableIdAndLocalTitle(int64_t parent_stable_id,
                                                          const std::string& local_title,
                                                          plenko::ds::Item* item) override;
  plenko::ds::Status CheckLocalFileNameExists(int64_t stable_id, const std::string& local_title,
                                              const std::vector<int64_t>& parent_stable_ids,
                                              bool* exists) override;
  plenko::ds::Status GetAllLocalTitlesByParent(
      absl::flat_hash_map<int64_t, absl::flat_hash_set<std::string>>* titles) override;
  plenko::ds::Status GetItemsForSubscriptionTask(
      std::vector<std::unique_ptr<plenko::ds::Item>>* items) override;

  // Writes.
  plenko::ds::Status PersistItem(plenko::ds::Item* item, PersistItemOptions options) override;
  plenko::ds::MutateItemResponse DeleteItem(const MutateItemRequest& request) override;
  plenko::ds::Status PersistOperation(std::unique_ptr<Operation> operation) override;
  plenko::ds::Status DeleteOperation(int64_t id) override;
  void LoadOperationQueue(
      std::function<void(plenko::ds::Status, std::list<Operation>)> callback) override;

  // SqliteLocalStore.
  plenko::ds::ExtendedStatus GetInitializationStatus() override { return initialization_status_; }
  void SetDbFullCallback(std::function<void()> callback) override {
    db_full_callback_ = std::move(callback);
  }
  void SetDbCorruptCallback(std::function<void()> callback) override {
    db_corrupt_callback_ = std::move(callback);
  }
  plenko::ds::Status SimpleInitForQueryingOnly(const options::InitializeOptions& options,
                                               Platform* platform) override;
  plenko::ds::Status GetMaxLocalCounter(int64_t* out) override;
  plenko::ds::Status HasPendingContentUploads(bool* pending) override;
  plenko::ds::Status GetOperationCount(int64_t* count) override;

 private:
  bool IsFs() const { return schema_group_ == options::SchemaGroup::FS; }
  std::unique_ptr<sql::Database> NewDatabase(const sql::Database::Options& options,
                                             bool with_callbacks) const;
  void FillDatabaseOptions(bool first_initialization);
  // `first_initialization`: no other store of the account initialised before this one.
  plenko::ds::ExtendedStatus InitializeInternal(UsageType usage, bool first_initialization);
  plenko::ds::Status InitializeMainDatabase(std::unique_ptr<sql::Database>* out);
  plenko::ds::Status SetUpMainDatabase(sql::Database* db);
  void InitializeLocalCounterDatabase(LocalDataSourceDelegate* delegate, StatusCallback callback);
  // Raises the counter above every number in use after its database had to be rebuilt beside an
  // item database that existed before.
  void RecoverLocalCounter(LocalDataSourceDelegate* delegate, StatusCallback callback);

  plenko::ds::Status ValidateTransaction(int64_t transaction_id);
  plenko::ds::Status PopulateCachedRootIds();
  plenko::ds::Status GetRootStableIdSync(int64_t* out);
  plenko::ds::Status MergeStableIdsInternal(std::vector<std::string>* item_ids,
                                            std::vector<int64_t>* stable_ids);
  plenko::ds::Status PersistStableIdToItemIdMappingsInternal(
      const absl::flat_hash_map<int64_t, std::string>& mappings);
  // One mapping; `*inserted` tells whether a row was written.
  plenko::ds::Status PersistOneMapping(int64_t stable_id, const std::string& item_id,
                                       bool* inserted);

  // Fills the stable ids of every id the query names, and the shared store its parents are in.
  plenko::ds::Status FillStableIdsForQuery(plenko::ds::ItemQueryRequest* query);
  // Runs one page of `state` and advances it.
  std::unique_ptr<plenko::ds::ItemQueryResponse> PagedQueryInternal(CachedCorpusType cache_type,
                                                                    SqliteQueryState* state);

  plenko::ds::Status RunLocalFSQueryInternal(const plenko::ds::PlenkoFSQuery& query,
                                             std::vector<plenko::ds::Item>* items);
  plenko::ds::Status QueryChildren(const plenko::ds::PlenkoFSQuery& query,
                                   std::vector<plenko::ds::Item>* items);
  plenko::ds::Status QueryTeamPlenkoRootByTitle(const plenko::ds::PlenkoFSQuery& query,
                                                std::vector<plenko::ds::Item>* items);
  plenko::ds::Status GetStableIdsByLocalPropertyInternal(
      const plenko::ds::LocalOnlyProperty& property, sql::Database* db,
      const std::function<plenko::ds::Status(int64_t)>& per_id);
  plenko::ds::Status GetItemsByLocalPropertyInternal(
      const plenko::ds::LocalOnlyProperty& property, sql::Database* db,
      const std::function<void(plenko::ds::Item*)>& per_item);
  // The platform's title rules; without a platform titles are case-sensitive bytes and cannot be
  // hashed (SQLITE_LOCAL_STORE_ERROR).
  bool MatchLocalTitle(const std::string& a, const std::string& b) const;
  bool IsLocalTitleCaseSensitive() const;
  plenko::ds::Status HashLocalTitle(const std::string& title, int64_t* hash) const;
  plenko::ds::Status DeleteItemInternal(const plenko::ds::Item& item);
  plenko::ds::Status PersistLocalItem(const plenko::ds::Item& item,
                                      const PersistItemOptions& options);
  plenko::ds::Status PersistTeamPlenkos(std::vector<std::unique_ptr<plenko::ds::Item>> items);

  // Fills the shared recency list from the stored shared-store roots when it is empty.
  plenko::ds::Status CacheTeamPlenkosByLastUsed();
  // Resets every stored shared store (contents, stored queries, per-store properties).
  plenko::ds::Status ResetAllTeamPlenkos();
  // Sets `properties` on each named root and writes the roots that changed; the first root that
  // cannot be read ends it before anything is written.
  plenko::ds::Status UpdateTeamPlenkoPropertiesInternal(
      const absl::flat_hash_set<int64_t>& team_plenko_stable_ids,
      const std::vector<plenko::ds::LocalOnlyProperty>& properties);
  // The stored items of `stable_ids` (read on `db_`); ids that do not read are left out.
  std::vector<plenko::ds::Item> LoadItemsByStableIds(const absl::flat_hash_set<int64_t>& stable_ids);
  // Marks the shared store most recently used, after a query that names it.
  void MarkTeamPlenkoMostRecentlyUsed(int64_t team_plenko_stable_id);

  // The special roots of one folder feature: `name` is the kind in messages, `parent` (when
  // positive) keeps only the children of that folder.
  void ListSpecialRoots(const std::string& name, const std::string& feature, int64_t parent,
                        bool include_trashed, const ItemQueryCallback& callback);
  plenko::ds::Status GetAllSpecialRoots(const std::string& name, const std::string& feature,
                                        ItemList* out);
  // Whether the item's parent ids and parent stable ids name the same parents; a lookup failure
  // gives no verdict (`*valid` untouched) and its status.
  plenko::ds::Status HasValidParentStableIds(const plenko::ds::Item& item, bool* valid);
  // The FS name checks of an item missing its title, MIME type or local title.
  plenko::ds::Status CheckFsNames(const plenko::ds::Item& item, const std::string& local_title);
  plenko::ds::Status BindItemColumns(const plenko::ds::Item& item, const std::string& local_title,
                                     sql::UpdateStatement* insert);
  plenko::ds::Status PersistParents(const plenko::ds::Item& item, const std::string& local_title);
  plenko::ds::Status PersistSideRows(const plenko::ds::Item& item,
                                     const PersistItemOptions& options);

  std::string db_path_;
  options::InitializeOptions options_;
  sql::Database::Options db_options_;
  Platform* platform_ = nullptr;
  StructuredLogger* structured_logger_ = nullptr;
  LocalDataSource* linked_data_source_ = nullptr;
  std::unique_ptr<sql::Database> db_;
  std::unique_ptr<sql::Database> query_db_;
  std::shared_ptr<LocalStoreSharedData> shared_data_;
  std::string cached_root_id_;
  int64_t cached_root_stable_id_ = 0;
  // Number of resets of the store; a stored query compares the count it started under.
  int64_t reset_counter_ = 0;
  std::set<plenko::ds::Field> default_fields_;
  int schema_group_ = 0;
  bool has_metrics_delegate_;
  MetricsDelegate default_metrics_delegate_;
  MetricsDelegate* metrics_delegate_;
  Tracer* tracer_;
  LocalCounterStore local_counter_store_;
  // Whether the item database file was there before this store opened it: only such a store can
  // hold ids that a missing or rebuilt counter would hand out again.
  bool main_database_existed_ = false;
  std::unique_ptr<PrefetchedCloudIdStore> prefetched_id_store_;
  std::unique_ptr<sql::Transaction> db_transaction_;
  int64_t next_transaction_id_ = 1;
  int64_t current_transaction_id_ = 0;
  std::function<void()> db_full_callback_ = [] {};
  std::function<void()> db_corrupt_callback_ = [] {};
  sql::Database::CollationFunction name_collation_;
  plenko::ds::ExtendedStatus initialization_status_;
};

}  // namespace ombrel::internal

#endif  // CLIENT_COMMON_SQLITE_STORE_IMPL_H_
