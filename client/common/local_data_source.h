// The sync library's view of its local metadata store: every known item with its stable id,
// parents and local-only properties, the stable-id mapping, the root folder and the store-wide
// values. Everything above the store sees only LocalDataSource; the SQLite item store
// (sqlite_local_store.h) implements it, and the asynchronous store wraps that implementation and
// runs it on its own threads.
//
// Threading: one LocalDataSource instance is used by one thread at a time. Every operation with a
// callback calls it exactly once. The SQLite store calls it on the calling thread before it
// returns (except UpdateTeamPlenkoProperties handed to a linked data source, which answers itself);
// the asynchronous store answers later, on the thread that owns it. Several instances of one
// account (a store and its clones) share only the database files and LocalStoreSharedData.

#ifndef CLIENT_COMMON_LOCAL_DATA_SOURCE_H_
#define CLIENT_COMMON_LOCAL_DATA_SOURCE_H_

#include <atomic>
#include <chrono>
#include <deque>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/synchronization/mutex.h"
#include "client/base/location.h"
#include "client/proto/cache_type.pb.h"
#include "client/proto/mutation.pb.h"
#include "client/proto/operation.pb.h"
#include "client/proto/options.pb.h"
#include "dataservice/proto/account.pb.h"
#include "dataservice/proto/change.pb.h"
#include "dataservice/proto/app.pb.h"
#include "dataservice/proto/item.pb.h"
#include "dataservice/proto/local_property.pb.h"
#include "dataservice/proto/mutate.pb.h"
#include "dataservice/proto/query.pb.h"
#include "dataservice/proto/status.pb.h"
#include "dataservice/proto/user_pref.pb.h"
#include "dataservice/proto/workspace.pb.h"

namespace ombrel {

// The item id that stands for the root folder's own id.
inline constexpr const char* kRootSpecialName = "root";

class StructuredLogger;
struct Platform;

// Answers the store's questions about the content cache. Implemented by the asynchronous store.
class LocalDataSourceDelegate {
 public:
  virtual ~LocalDataSourceDelegate() = default;

  // Reports the largest content cache id that the content cache has in use. Asked only while the
  // store recovers a rebuilt counter database.
  virtual void GetMaxContentCacheId(
      const std::function<void(plenko::ds::Status, int64_t)>& callback) = 0;
};

// How the item store pages one query.
struct LocalQueryOptions {
  // Items per page, at least 1; the largest int32 asks for everything in one page.
  int32_t page_size = 0;
  // A query naming a shared store is answered without the fence.
  bool skip_team_plenko_fence = false;
  // In the FS layout, end the order with the item id so that ties cannot repeat or skip rows
  // across pages; the other layouts always do.
  bool use_id_sort = false;
};

// Whether a locally stored list (the shared stores, the arbitrary sync folders) is complete. Any
// stored value other than kRootsCached reads as incomplete.
enum RootsCacheState : int32_t {
  kRootsNotCached = 0,
  kRootsCached = 1,
};

// How much of the machine and external media roots is stored completely, as an ordered scale.
enum MachineRootsCacheState : int32_t {
  kMachineRootsNotCached = 0,
  // The external media roots are complete.
  kExternalMediaRootsCached = 1,
  // The machine roots and the external media roots are complete.
  kMachineRootsCached = 2,
};

// Declaration order is the order of the table of operations that every wrapper of this interface
// forwards; keep new operations in their place.
class LocalDataSource {
 public:
  // Which connections Initialize opens, as bits.
  enum UsageType : int32_t {
    // The read-side connection.
    kQueryDatabase = 1,
    // The main connection with the prefetched cloud-id store and the local counter.
    kMainDatabase = 2,
  };

  // What Reset keeps.
  struct ResetOptions {
    // Also remove the shared-store root rows (only when nothing is kept).
    bool delete_all_items = false;
    // Items that survive the reset; they are written back without their "folder_queried" mark.
    absl::flat_hash_set<int64_t> stable_ids_to_keep;
  };

  // What ResetSharedPlenkos clears.
  struct SharedPlenkosResetOptions {
    // The shared stores (by root stable id) whose contents are dropped.
    absl::flat_hash_set<int64_t> team_plenko_stable_ids;
    // Items inside them that are written back after the drop.
    absl::flat_hash_set<int64_t> stable_ids_to_keep;
    // Answer one deletion change per dropped item.
    bool report_deleted_items = false;
    // Afterwards reset the stores' per-store properties (change id, cache type, last use).
    bool reset_properties = false;
  };

  // Which side tables PersistItem rewrites.
  struct PersistItemOptions {
    bool parents_changed = false;
    bool properties_changed = false;
    bool local_title_changed = false;
    bool workspaces_changed = false;
  };

  // One shared store in the recency order.
  struct LastUsedTeamPlenko {
    // The shared store's cloud id (its root item's id).
    std::string id;
    int64_t stable_id = 0;
    // Its "tp-active" property is a bool and true.
    bool active = false;
  };

  using StatusCallback = std::function<void(plenko::ds::Status)>;
  using WorkspaceChanges = std::deque<std::unique_ptr<plenko::ds::WorkspaceChange>>;
  using ItemChanges = std::deque<std::unique_ptr<plenko::ds::ItemChange>>;
  using ItemList = std::vector<std::unique_ptr<plenko::ds::Item>>;
  using ItemQueryCallback = std::function<void(std::unique_ptr<plenko::ds::ItemQueryResponse>)>;

  virtual ~LocalDataSource() = default;

  // Opens the store. `delegate`, `platform` and `structured_logger` are not owned and must outlive
  // the store; `structured_logger` may be null.
  virtual void Initialize(const options::InitializeOptions& options,
                          const std::set<plenko::ds::Field>& default_fields, UsageType usage,
                          LocalDataSourceDelegate* delegate, Platform* platform,
                          StructuredLogger* structured_logger, StatusCallback callback) = 0;
  // The field set given to Initialize; empty before.
  virtual const std::set<plenko::ds::Field>& GetDefaultFields() = 0;
  // Not owned; null clears it. While set, shared-store property updates go there instead.
  virtual void SetLinkedDataSource(LocalDataSource* data_source) = 0;
  virtual void Shutdown() = 0;
  // A new, uninitialised store of the same account, sharing this one's LocalStoreSharedData.
  virtual std::unique_ptr<LocalDataSource> Clone() = 0;

  // Store-wide values.
  virtual void GetAccountSettings(
      std::function<void(plenko::ds::Status, const plenko::ds::UserPrefList&)> callback) = 0;
  virtual void SetAccountSettings(const plenko::ds::UserPrefList& settings,
                                  StatusCallback callback) = 0;
  virtual void GetAccount(
      std::function<void(plenko::ds::Status, const plenko::ds::Account&)> callback) = 0;
  virtual void SetAccount(const plenko::ds::Account& account, StatusCallback callback) = 0;
  virtual void GetAppList(
      std::function<void(const plenko::ds::AppSettingsResponse&)> callback) = 0;
  virtual void SetAppList(const plenko::ds::AppSettingsResponse& app_list,
                          StatusCallback callback) = 0;

  // One transaction on the main database at a time, named by its id (1, 2, 3... per store).
  virtual void BeginTransaction(std::function<void(plenko::ds::Status, int64_t)> callback) = 0;
  virtual void CommitTransaction(int64_t transaction_id, StatusCallback callback) = 0;
  // Discards every write since the begin; the shared caches are read again afterwards.
  virtual void RollbackTransaction(int64_t transaction_id, StatusCallback callback) = 0;

  // One page of an item query. A first page (empty `continuation_token`) runs `request` with
  // `options`; a later page resumes from the token of the page before and ignores both. The
  // response's `unfenced_results_count` and PARTIAL_RESULTS say how many of its results the local
  // copy cannot vouch for (the service must be asked too).
  virtual void PagedQuery(const LocalQueryOptions& options,
                          const plenko::ds::ItemQueryWithOptions& request,
                          ItemQueryCallback callback) = 0;
  // Reads by ids or by stable ids (not both): SUCCESS when every one was found, PARTIAL_RESULTS
  // otherwise.
  virtual void QueryByIds(const plenko::ds::FindByIdsRequest& request,
                          ItemQueryCallback callback) = 0;
  // Every stored child of a stable id, tombstones included, in no particular order.
  virtual void GetChildren(
      int64_t parent_stable_id,
      std::function<void(plenko::ds::Status, std::vector<plenko::ds::Item>)> callback) = 0;

  // Shared stores. The roots of the stored shared stores (filtered by the request's `hidden`);
  // PARTIAL_RESULTS while the list is not marked complete.
  virtual void ListTeamPlenkos(const plenko::ds::TeamPlenkoQueryRequest& request,
                               ItemQueryCallback callback) = 0;
  // Up to `count` shared stores, most recently used first (equal stamps by title).
  virtual void ListTeamPlenkoIdsByMostRecentlyUsed(
      size_t count,
      std::function<void(plenko::ds::Status, std::vector<LastUsedTeamPlenko>)> callback) = 0;
  // Whether the list of shared stores is complete (kRootsNotCached when the read fails).
  virtual void GetTeamPlenkosCacheState(
      std::function<void(plenko::ds::Status, RootsCacheState)> callback) = 0;
  virtual void SetTeamPlenkosCacheState(RootsCacheState state, StatusCallback callback) = 0;
  // Drops the stored contents (not the roots, not subscribed items) of the chosen shared stores
  // and their stored queries, writes the kept items back and, when asked, answers a deletion change
  // per dropped item and resets the stores' properties.
  virtual void ResetSharedPlenkos(
      const SharedPlenkosResetOptions& options,
      std::function<void(plenko::ds::Status, std::vector<std::unique_ptr<plenko::ds::ItemChange>>)>
          callback) = 0;
  // Sets the given local-only properties on the named shared-store roots. While a linked data
  // source is set the whole call goes there; it may then answer later, on another thread.
  virtual void UpdateTeamPlenkoProperties(
      const absl::flat_hash_set<int64_t>& team_plenko_stable_ids,
      const std::vector<plenko::ds::LocalOnlyProperty>& properties, StatusCallback callback) = 0;

  virtual void SetLargestChangeId(int64_t largest_change_id, StatusCallback callback) = 0;
  // (SUCCESS, -1) when no change id was ever stored.
  virtual void GetLargestChangeId(std::function<void(plenko::ds::Status, int64_t)> callback) = 0;
  // Takes `delta` values of the local counter: the callback gets the last one (-1 on failure).
  virtual void IncrementLocalCounter(int64_t delta,
                                     std::function<void(plenko::ds::Status, int64_t)> callback) = 0;

  // Special roots, listed from the local copy (no tombstones; trashed ones when the request asks):
  // PARTIAL_RESULTS while the matching list is not marked complete, UNSUPPORTED when the default
  // fields are set and lack FOLDER_FEATURES.
  virtual void ListMachineRoots(const plenko::ds::MachineRootQueryRequest& request,
                                ItemQueryCallback callback) = 0;
  // kMachineRootsNotCached when the read fails.
  virtual void GetMachineRootsCacheState(
      std::function<void(plenko::ds::Status, MachineRootsCacheState)> callback) = 0;
  virtual void ListExternalMediaRoots(const plenko::ds::MachineRootQueryRequest& request,
                                      ItemQueryCallback callback) = 0;
  // The arbitrary sync folders under one machine root (by stable id, else by id), or all of them.
  virtual void ListArbitrarySyncFolders(const plenko::ds::ArbitrarySyncFolderQueryRequest& request,
                                        ItemQueryCallback callback) = 0;
  // kRootsNotCached when the read fails.
  virtual void GetArbitrarySyncFoldersCacheState(
      std::function<void(plenko::ds::Status, RootsCacheState)> callback) = 0;

  // Workspaces: listed (filtered by state, sorted when asked), found by ids or stable ids (not
  // both), given stable ids, written and removed.
  virtual void ListWorkspaces(
      const plenko::ds::WorkspaceQueryRequest& request,
      std::function<void(std::unique_ptr<plenko::ds::WorkspaceQueryResponse>)> callback) = 0;
  virtual void ListWorkspacesByIds(
      const plenko::ds::WorkspaceFindByIdsRequest& request,
      std::function<void(std::unique_ptr<plenko::ds::WorkspaceFindByIdsResponse>)> callback) = 0;
  virtual void MergeStableIdsIntoWorkspaceCloudChanges(
      WorkspaceChanges changes,
      std::function<void(plenko::ds::Status, WorkspaceChanges)> callback) = 0;
  virtual plenko::ds::Status PersistWorkspace(const plenko::ds::Workspace& workspace) = 0;
  virtual plenko::ds::Status DeleteWorkspace(int64_t stable_id) = 0;
  virtual plenko::ds::Status GetWorkspaceByStableId(int64_t stable_id,
                                                    plenko::ds::Workspace* workspace) = 0;

  // Empties the local copy of the cloud corpus: every item row but the shared-store roots (and the
  // kept items, written back), the stored queries, the folder features and the list cache states;
  // the change id is zeroed when the options say so. Counts one more reset even when it fails.
  // Starts no transaction of its own.
  virtual void Reset(ResetOptions options, StatusCallback callback) = 0;
  virtual void CreateIndexes(StatusCallback callback) = 0;
  virtual void DropIndexes(StatusCallback callback) = 0;
  // Remembers that the service answered `request` completely (`complete`) or up to `size`
  // results. `starting_reset_counter` is the reset count when the query started (negative: not
  // compared); a query that started before a reset is never stored as complete.
  virtual void StoreQuery(const plenko::ds::ItemQueryRequest& request, bool complete,
                          int32_t size, int32_t starting_reset_counter,
                          StatusCallback callback) = 0;
  virtual void SetRootId(const std::string& root_id, StatusCallback callback) = 0;
  // Keeps cloud ids fetched ahead for new items of `type`; ids already mapped are left out.
  virtual void PersistPrefetchedCloudIds(std::unique_ptr<std::vector<std::string>> cloud_ids,
                                         plenko::ds::GenerateIdsRequest::Type type,
                                         StatusCallback callback) = 0;
  // Validates and writes stable-id to item-id pairs; see PersistItem for local ids.
  virtual void PersistStableIdToItemIdMappings(
      std::unique_ptr<absl::flat_hash_map<int64_t, std::string>> mappings,
      StatusCallback callback) = 0;
  // Gives every change (and its item and the item's parents) the stable ids of the ids it names,
  // new ones from the local counter for unknown ids; answers the same changes, in order.
  virtual void MergeStableIdsIntoCloudChanges(
      ItemChanges changes, std::function<void(plenko::ds::Status, ItemChanges)> callback) = 0;
  virtual void ClearStableIdCloudIdMapping(int64_t stable_id, StatusCallback callback) = 0;
  // One stable id per item id, in input order; unknown ids get new ones from the local counter.
  virtual void MergeStableIds(
      std::unique_ptr<std::vector<std::string>> item_ids,
      std::function<void(plenko::ds::Status, std::vector<int64_t>)> callback) = 0;
  virtual void SetCacheType(CachedCorpusType cache_type, StatusCallback callback) = 0;
  // The queued operations in id order. A record that does not parse is left out, reported as a
  // failed check and deleted, so that it cannot block every later load.
  virtual void LoadOperationQueue(
      std::function<void(plenko::ds::Status, std::list<Operation>)> callback) = 0;
  virtual void GetRootStableId(std::function<void(plenko::ds::Status, int64_t)> callback) = 0;
  virtual void GetRootId(std::function<void(plenko::ds::Status, std::string)> callback) = 0;
  // Removes and hands out up to `limit` prefetched ids of the request's type.
  virtual void TakePrefetchedCloudIds(
      const plenko::ds::GenerateIdsRequest& request,
      std::function<void(std::unique_ptr<plenko::ds::GenerateIdsResponse>)> callback) = 0;
  virtual void ClearPrefetchedCloudIds(StatusCallback callback) = 0;
  // The item ids of pinned stable ids that have no stored item.
  virtual void GetMissingPinnedItemIds(
      std::function<void(plenko::ds::Status, std::set<std::string>)> callback) = 0;
  // Hands out, and forgets, the items remembered as permanently deleted.
  virtual void TakePermanentlyDeletedItems(
      std::function<void(plenko::ds::Status, ItemList)> callback) = 0;
  virtual void MarkStableIdAsLocal(int64_t stable_id, bool is_local, StatusCallback callback) = 0;
  // Account-wide local-only properties (never one of the store's own keys).
  virtual void GetCorpusLocalProperty(
      const std::string& key,
      std::function<void(plenko::ds::Status, plenko::ds::LocalOnlyProperty)> callback) = 0;
  virtual void PersistCorpusLocalProperty(const plenko::ds::LocalOnlyProperty& property,
                                          StatusCallback callback) = 0;
  // The file system's local lookups: by stable id, by local property, the children of a parent
  // (optionally by local title), or a shared-store root by local title.
  virtual void RunLocalFSQuery(
      const plenko::ds::PlenkoFSQuery& query,
      std::function<void(plenko::ds::Status, std::shared_ptr<const std::vector<plenko::ds::Item>>)>
          callback) = 0;
  // Runs `work` on the store's worker, in the order of scheduling; `from_here` names the caller.
  // A store without a thread of its own runs it on the calling thread before returning.
  virtual void ScheduleWork(std::function<void()> work, Location from_here) = 0;
  virtual void GetLocalCorpusSize(std::function<void(plenko::ds::Status, int64_t)> callback) = 0;
  virtual void GetItemIds(
      std::unique_ptr<std::vector<int64_t>> stable_ids,
      std::function<void(plenko::ds::Status, absl::flat_hash_map<int64_t, std::string>)>
          callback) = 0;
  virtual void GetMappedCloudId(int64_t stable_id,
                                std::function<void(plenko::ds::Status, std::string)> callback) = 0;
  // The stable ids of every item that carries a local-only property with this key.
  virtual void GetStableIdsByLocalPropertyKey(
      const std::string& key,
      std::function<void(plenko::ds::Status, absl::flat_hash_set<int64_t>)> callback) = 0;
  virtual void GetAllStableIds(
      std::function<void(plenko::ds::Status, std::vector<int64_t>)> callback) = 0;
  // The number of resets of the store so far; StoreQuery compares it.
  virtual void GetResetCounter(std::function<void(plenko::ds::Status, int64_t)> callback) = 0;
  virtual bool IsSuspended() = 0;
  virtual void Suspend(std::function<void()> done) = 0;
  virtual void Resume() = 0;

  // Synchronous operations: each answers before it returns, on the calling thread.
  virtual plenko::ds::Status GetItem(const std::string& item_id, plenko::ds::Item* item) = 0;
  virtual plenko::ds::Status GetItemByStableId(int64_t stable_id, plenko::ds::Item* item) = 0;
  // The one child of a parent with this local title: UNAVAILABLE_RESOURCE when there is none.
  virtual plenko::ds::Status GetItemByParentStableIdAndLocalTitle(int64_t parent_stable_id,
                                                                  const std::string& local_title,
                                                                  plenko::ds::Item* item) = 0;
  virtual plenko::ds::Status GetRootIdSync(std::string* root_id) = 0;
  virtual plenko::ds::Status SetTeamPlenkosCacheStateSync(RootsCacheState state) = 0;
  virtual plenko::ds::Status SetMachineRootsCacheState(MachineRootsCacheState state) = 0;
  virtual plenko::ds::Status SetArbitrarySyncFoldersCacheState(RootsCacheState state) = 0;
  // The stable id of an item id; "root" names the root folder.
  virtual plenko::ds::Status GetStableId(const std::string& item_id, int64_t* stable_id) = 0;
  virtual plenko::ds::Status GetChildStableIds(int64_t stable_id, std::vector<int64_t>* out) = 0;
  virtual plenko::ds::Status GetParentStableIds(int64_t stable_id, std::vector<int64_t>* out) = 0;
  // The parents of every stored folder, appended to the entries already in `out`.
  virtual plenko::ds::Status GetFolderParentMap(
      absl::flat_hash_map<int64_t, std::vector<int64_t>>* out) = 0;
  // Fills the item's local-only properties from its stored ones; those it carries win.
  virtual plenko::ds::Status MergeLocalProperties(plenko::ds::Item* item) = 0;
  virtual plenko::ds::Status GetLocalProperty(int64_t item_stable_id, const std::string& key,
                                              plenko::ds::LocalOnlyProperty* property) = 0;
  // Writes the item with the side tables `options` names; resolves "root" parents in place.
  virtual plenko::ds::Status PersistItem(plenko::ds::Item* item, PersistItemOptions options) = 0;
  // Removes the stored item (remembering it against stale writes), or keeps it as a tombstone
  // when the request asks for one. A stable id that is not stored is SUCCESS.
  virtual plenko::ds::MutateItemResponse DeleteItem(const MutateItemRequest& request) = 0;
  // Queues (or replaces, by id) one operation.
  virtual plenko::ds::Status PersistOperation(std::unique_ptr<Operation> operation) = 0;
  virtual plenko::ds::Status DeleteOperation(int64_t id) = 0;
  // Whether another item (not `stable_id`) that is neither trashed nor a tombstone already has
  // `local_title` under one of the parents.
  virtual plenko::ds::Status CheckLocalFileNameExists(int64_t stable_id,
                                                      const std::string& local_title,
                                                      const std::vector<int64_t>& parent_stable_ids,
                                                      bool* exists) = 0;
  // Adds every parent's set of child local titles to `titles`.
  virtual plenko::ds::Status GetAllLocalTitlesByParent(
      absl::flat_hash_map<int64_t, absl::flat_hash_set<std::string>>* titles) = 0;
  // Appends every stored shared-store root to `out` (complete or not).
  virtual plenko::ds::Status GetAllTeamPlenkos(ItemList* out) = 0;
  // Whether a shared store other than `stable_id_to_ignore` already has the local title `name`.
  virtual plenko::ds::Status CheckLocalTeamPlenkoNameExists(int64_t stable_id_to_ignore,
                                                            const std::string& name,
                                                            bool case_sensitive,
                                                            bool* exists) = 0;
  // Append every stored root of the kind to `out`, trashed ones included, tombstones left out,
  // whatever the cache state and the default fields.
  virtual plenko::ds::Status GetAllMachineRoots(ItemList* out) = 0;
  virtual plenko::ds::Status GetAllExternalMediaRoots(ItemList* out) = 0;
  virtual plenko::ds::Status GetAllArbitrarySyncFolders(ItemList* out) = 0;
  // Adds the stable id of every shortcut target to `out`.
  virtual plenko::ds::Status GetAllShortcutTargetStableIds(absl::flat_hash_set<int64_t>* out) = 0;
  // The items the subscription task must subscribe; an item may come twice.
  virtual plenko::ds::Status GetItemsForSubscriptionTask(ItemList* items) = 0;
  // Once per `corpus_property` mark: deletes the keys matching the `remove` LIKE patterns, then
  // puts `prefix` in front of every stored key that is neither a known local-only key nor already
  // prefixed, and rewrites the items concerned. NO_OP when the mark is present.
  virtual plenko::ds::Status MigrateLocalPropertyKeys(
      const plenko::ds::LocalPropertyMigrateRequest& request) = 0;

  // The item id of one stable id, through GetItemIds.
  void GetItemId(int64_t stable_id, std::function<void(plenko::ds::Status, std::string)> callback);
};

// State shared by one account's store and all its clones, for their whole lives. The
// initialisation count is one atomic; every other field is touched only under `mutex`, each
// operation holding it for its whole run.
class LocalStoreSharedData {
 public:
  // Adds one initialisation and answers whether this was the first one of the account.
  bool CountInitialization() { return initialization_count_.fetch_add(1) == 0; }

  std::optional<CachedCorpusType> GetCachedCorpusType() const;
  void SetCachedCorpusType(CachedCorpusType type);

  // The shared-store recency list: most recently used first, equal stamps by title (bytes), then
  // by stable id, so that same-named stores each keep their place.
  bool HasRecencyEntries() const;
  // Up to `count` entries from the front.
  std::vector<LocalDataSource::LastUsedTeamPlenko> ListRecentTeamPlenkos(size_t count) const;
  // Replaces the list with one entry per shared-store root: its "tp-last-used" stamp (0 without
  // one), and active when it has a true bool "tp-active".
  void RebuildRecencyCache(const std::vector<plenko::ds::Item>& roots);
  // Gives the store a stamp one above the front entry's and moves its entry (when listed) to the
  // front. No stamp when the list is empty or the store is already in front.
  std::optional<int64_t> MarkTeamPlenkoMostRecent(int64_t stable_id);
  // Empties the shared-store recency list (rebuilt from the stored roots on next use).
  void ClearRecencyCache();
  // What a failed commit or a rollback leaves unknown: the recency list and the corpus type.
  void ClearRecencyCacheAndCorpusType();

  // The recently stored item queries by query hash, for the query-limit decision.
  void RecordStoredQuery(int64_t query_hash);
  std::optional<std::chrono::steady_clock::time_point> GetStoredQueryTime(int64_t query_hash) const;

 private:
  // (last-used stamp, title, stable id): the stable id keeps same-named stores apart.
  using RecencyKey = std::tuple<int64_t, std::string, int64_t>;
  // Larger stamps first, then title and stable id ascending.
  struct RecencyOrder {
    bool operator()(const RecencyKey& a, const RecencyKey& b) const {
      if (std::get<0>(a) != std::get<0>(b)) return std::get<0>(a) > std::get<0>(b);
      return std::tie(std::get<1>(a), std::get<2>(a)) < std::tie(std::get<1>(b), std::get<2>(b));
    }
  };
  struct RecencyEntry {
    std::string id;
    bool active = false;
  };
  using RecencyMap = std::map<RecencyKey, RecencyEntry, RecencyOrder>;

  std::atomic<int32_t> initialization_count_{0};
  mutable absl::Mutex mutex_;
  RecencyMap recency_cache_ ABSL_GUARDED_BY(mutex_);
  std::optional<CachedCorpusType> cached_corpus_type_ ABSL_GUARDED_BY(mutex_);
  absl::flat_hash_map<int64_t, std::chrono::steady_clock::time_point> stored_queries_
      ABSL_GUARDED_BY(mutex_);
};

}  // namespace ombrel

#endif  // CLIENT_COMMON_LOCAL_DATA_SOURCE_H_
