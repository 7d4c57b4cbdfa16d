// The sync library's view of its local metadata store: every known item with its stable id,
// parents and local-only properties, the stable-id mapping, the root folder and the store-wide
// values. Everything above the store sees only LocalDataSource; the SQLite item store
// (sqlite_local_store.h) implements it, and the asynchronous store wraps that implementation and
// runs it on its own threads.
//
// Threading: one LocalDataSource instance is used by one thread at a time. Every operation with a
// callback calls it exactly once, on the calling thread, before it returns. Several instances of
// one account (a store and its clones) share only the database files and LocalStoreSharedData.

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
#include "client/proto/cache_type.pb.h"
#include "client/proto/mutation.pb.h"
#include "client/proto/operation.pb.h"
#include "client/proto/options.pb.h"
#include "dataservice/proto/account.pb.h"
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

// State shared by one account's store and all its clones, for their whole lives. The
// initialisation count is one atomic; every other field is touched only under `mutex`, each
// operation holding it for its whole run.
class LocalStoreSharedData {
 public:
  // Adds one initialisation and answers whether this was the first one of the account.
  bool CountInitialization() { return initialization_count_.fetch_add(1) == 0; }

  std::optional<CachedCorpusType> GetCachedCorpusType() const;
  void SetCachedCorpusType(CachedCorpusType type);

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
  struct RecencyEntry {
    std::string id;
    int64_t stable_id = 0;
    bool active = false;
  };

  std::atomic<int32_t> initialization_count_{0};
  mutable absl::Mutex mutex_;
  std::map<RecencyKey, RecencyEntry> recency_cache_ ABSL_GUARDED_BY(mutex_);
  std::optional<CachedCorpusType> cached_corpus_type_ ABSL_GUARDED_BY(mutex_);
  absl::flat_hash_map<int64_t, std::chrono::steady_clock::time_point> stored_queries_
      ABSL_GUARDED_BY(mutex_);
};

class LocalDataSource {
 public:
  // Which connections Initialize opens, as bits.
  enum UsageType : int32_t {
    // The read-side connection.
    kQueryDatabase = 1,
    // The main connection with the prefetched cloud-id store and the local counter.
    kMainDatabase = 2,
  };

  // Which side tables PersistItem rewrites.
  struct PersistItemOptions {
    bool parents_changed = false;
    bool properties_changed = false;
    bool local_title_changed = false;
    bool workspaces_changed = false;
  };

  using StatusCallback = std::function<void(plenko::ds::Status)>;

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

  // Workspaces: listed (filtered by state, sorted when asked), found by ids or stable ids (not
  // both), given stable ids, written and removed.
  virtual void ListWorkspaces(
      const plenko::ds::WorkspaceQueryRequest& request,
      std::function<void(std::unique_ptr<plenko::ds::WorkspaceQueryResponse>)> callback) = 0;
  virtual void ListWorkspacesByIds(
      const plenko::ds::WorkspaceFindByIdsRequest& request,
      std::function<void(std::unique_ptr<plenko::ds::WorkspaceFindByIdsResponse>)> callback) = 0;
  using WorkspaceChanges = std::deque<std::unique_ptr<plenko::ds::WorkspaceChange>>;
  virtual void MergeStableIdsIntoWorkspaceCloudChanges(
      WorkspaceChanges changes,
      std::function<void(plenko::ds::Status, WorkspaceChanges)> callback) = 0;
  virtual plenko::ds::Status PersistWorkspace(const plenko::ds::Workspace& workspace) = 0;
  virtual plenko::ds::Status DeleteWorkspace(int64_t stable_id) = 0;
  virtual plenko::ds::Status GetWorkspaceByStableId(int64_t stable_id,
                                                    plenko::ds::Workspace* workspace) = 0;

  // Reads by ids or by stable ids (not both): SUCCESS when every one was found, PARTIAL_RESULTS
  // otherwise.
  virtual void QueryByIds(
      const plenko::ds::FindByIdsRequest& request,
      std::function<void(std::unique_ptr<plenko::ds::ItemQueryResponse>)> callback) = 0;
  // Every stored child of a stable id, tombstones included, in no particular order.
  virtual void GetChildren(
      int64_t parent_stable_id,
      std::function<void(plenko::ds::Status, std::vector<plenko::ds::Item>)> callback) = 0;

  virtual void SetLargestChangeId(int64_t largest_change_id, StatusCallback callback) = 0;
  // (SUCCESS, -1) when no change id was ever stored.
  virtual void GetLargestChangeId(std::function<void(plenko::ds::Status, int64_t)> callback) = 0;

  // The queued operations in id order. A record that does not parse ends the load with
  // SQLITE_LOCAL_STORE_ERROR; the operations before it are delivered.
  virtual void LoadOperationQueue(
      std::function<void(plenko::ds::Status, std::list<Operation>)> callback) = 0;
  // Account-wide local-only properties (never one of the store's own keys).
  virtual void GetCorpusLocalProperty(
      const std::string& key,
      std::function<void(plenko::ds::Status, plenko::ds::LocalOnlyProperty)> callback) = 0;
  virtual void PersistCorpusLocalProperty(const plenko::ds::LocalOnlyProperty& property,
                                          StatusCallback callback) = 0;
  // The stable ids of every item that carries a local-only property with this key.
  virtual void GetStableIdsByLocalPropertyKey(
      const std::string& key,
      std::function<void(plenko::ds::Status, absl::flat_hash_set<int64_t>)> callback) = 0;
  // The file system's local lookups: by stable id, by local property, the children of a parent
  // (optionally by local title), or a shared-store root by local title.
  virtual void RunLocalFSQuery(
      const plenko::ds::PlenkoFSQuery& query,
      std::function<void(plenko::ds::Status, std::shared_ptr<const std::vector<plenko::ds::Item>>)>
          callback) = 0;
  // Takes `delta` values of the local counter: the callback gets the last one (-1 on failure).
  virtual void IncrementLocalCounter(int64_t delta,
                                     std::function<void(plenko::ds::Status, int64_t)> callback) = 0;
  virtual void CreateIndexes(StatusCallback callback) = 0;
  virtual void DropIndexes(StatusCallback callback) = 0;
  virtual void SetRootId(const std::string& root_id, StatusCallback callback) = 0;
  // Keeps cloud ids fetched ahead for new items of `type`; ids already mapped are left out.
  virtual void PersistPrefetchedCloudIds(std::unique_ptr<std::vector<std::string>> cloud_ids,
                                         plenko::ds::GenerateIdsRequest::Type type,
                                         StatusCallback callback) = 0;
  // Validates and writes stable-id to item-id pairs; see PersistItem for local ids.
  virtual void PersistStableIdToItemIdMappings(
      std::unique_ptr<absl::flat_hash_map<int64_t, std::string>> mappings,
      StatusCallback callback) = 0;
  virtual void ClearStableIdCloudIdMapping(int64_t stable_id, StatusCallback callback) = 0;
  // One stable id per item id, in input order; unknown ids get new ones from the local counter.
  virtual void MergeStableIds(
      std::unique_ptr<std::vector<std::string>> item_ids,
      std::function<void(plenko::ds::Status, std::vector<int64_t>)> callback) = 0;
  virtual void SetCacheType(CachedCorpusType cache_type, StatusCallback callback) = 0;
  // Removes and hands out up to `limit` prefetched ids of the request's type.
  virtual void TakePrefetchedCloudIds(
      const plenko::ds::GenerateIdsRequest& request,
      std::function<void(std::unique_ptr<plenko::ds::GenerateIdsResponse>)> callback) = 0;
  virtual void ClearPrefetchedCloudIds(StatusCallback callback) = 0;
  virtual void GetRootStableId(std::function<void(plenko::ds::Status, int64_t)> callback) = 0;
  virtual void GetRootId(std::function<void(plenko::ds::Status, std::string)> callback) = 0;
  virtual void MarkStableIdAsLocal(int64_t stable_id, bool is_local, StatusCallback callback) = 0;
  // Runs `work` on the calling thread before returning.
  virtual void ScheduleWork(std::function<void()> work) = 0;
  virtual void GetLocalCorpusSize(std::function<void(plenko::ds::Status, int64_t)> callback) = 0;
  virtual void GetItemIds(
      std::unique_ptr<std::vector<int64_t>> stable_ids,
      std::function<void(plenko::ds::Status, absl::flat_hash_map<int64_t, std::string>)>
          callback) = 0;
  virtual void GetMappedCloudId(int64_t stable_id,
                                std::function<void(plenko::ds::Status, std::string)> callback) = 0;
  virtual void GetAllStableIds(
      std::function<void(plenko::ds::Status, std::vector<int64_t>)> callback) = 0;
  virtual bool IsSuspended() = 0;
  virtual void Suspend(std::function<void()> done) = 0;
  virtual void Resume() = 0;

  // One page of an item query. A first page (empty `continuation_token`) runs `request` with
  // `options`; a later page resumes from the token of the page before and ignores both. The
  // response's `unfenced_results_count` and PARTIAL_RESULTS say how many of its results the local
  // copy cannot vouch for (the service must be asked too).
  virtual void PagedQuery(
      const LocalQueryOptions& options, const plenko::ds::ItemQueryWithOptions& request,
      std::function<void(std::unique_ptr<plenko::ds::ItemQueryResponse>)> callback) = 0;
  // Remembers that the service answered `request` completely (`complete`) or up to `size`
  // results. `starting_reset_counter` is the reset count when the query started (negative: not
  // compared); a query that started before a reset is never stored as complete.
  virtual void StoreQuery(const plenko::ds::ItemQueryRequest& request, bool complete,
                          int32_t size, int32_t starting_reset_counter,
                          StatusCallback callback) = 0;

  // The number of resets of the store so far; StoreQuery compares it.
  virtual void GetResetCounter(std::function<void(plenko::ds::Status, int64_t)> callback) = 0;
  virtual plenko::ds::Status GetItem(const std::string& item_id, plenko::ds::Item* item) = 0;
  virtual plenko::ds::Status GetItemByStableId(int64_t stable_id, plenko::ds::Item* item) = 0;
  virtual plenko::ds::Status GetRootIdSync(std::string* root_id) = 0;
  // The stable id of an item id; "root" names the root folder.
  virtual plenko::ds::Status GetStableId(const std::string& item_id, int64_t* stable_id) = 0;
  virtual plenko::ds::Status GetChildStableIds(int64_t stable_id, std::vector<int64_t>* out) = 0;
  virtual plenko::ds::Status GetParentStableIds(int64_t stable_id, std::vector<int64_t>* out) = 0;
  // Fills the item's local-only properties from its stored ones; those it carries win.
  virtual plenko::ds::Status MergeLocalProperties(plenko::ds::Item* item) = 0;
  virtual plenko::ds::Status GetLocalProperty(int64_t item_stable_id, const std::string& key,
                                              plenko::ds::LocalOnlyProperty* property) = 0;
  // Once per `corpus_property` mark: deletes the keys matching the `remove` LIKE patterns, then
  // puts `prefix` in front of every stored key that is neither a known local-only key nor already
  // prefixed, and rewrites the items concerned. NO_OP when the mark is present.
  virtual plenko::ds::Status MigrateLocalPropertyKeys(
      const plenko::ds::LocalPropertyMigrateRequest& request) = 0;
  // Writes the item with the side tables `options` names; resolves "root" parents in place.
  virtual plenko::ds::Status PersistItem(plenko::ds::Item* item, PersistItemOptions options) = 0;
  // The one child of a parent with this local title: UNAVAILABLE_RESOURCE when there is none.
  virtual plenko::ds::Status GetItemByParentStableIdAndLocalTitle(int64_t parent_stable_id,
                                                                  const std::string& local_title,
                                                                  plenko::ds::Item* item) = 0;
  // Whether another item (not `stable_id`) that is neither trashed nor a tombstone already has
  // `local_title` under one of the parents.
  virtual plenko::ds::Status CheckLocalFileNameExists(int64_t stable_id,
                                                      const std::string& local_title,
                                                      const std::vector<int64_t>& parent_stable_ids,
                                                      bool* exists) = 0;
  // Adds every parent's set of child local titles to `titles`.
  virtual plenko::ds::Status GetAllLocalTitlesByParent(
      absl::flat_hash_map<int64_t, absl::flat_hash_set<std::string>>* titles) = 0;
  // The items the subscription task must subscribe; an item may come twice.
  virtual plenko::ds::Status GetItemsForSubscriptionTask(
      std::vector<std::unique_ptr<plenko::ds::Item>>* items) = 0;
  // Removes the stored item (remembering it against stale writes), or keeps it as a tombstone
  // when the request asks for one. A stable id that is not stored is SUCCESS.
  virtual plenko::ds::MutateItemResponse DeleteItem(const MutateItemRequest& request) = 0;
  // Queues (or replaces, by id) one operation.
  virtual plenko::ds::Status PersistOperation(std::unique_ptr<Operation> operation) = 0;
  virtual plenko::ds::Status DeleteOperation(int64_t id) = 0;

  // The item id of one stable id, through GetItemIds.
  void GetItemId(int64_t stable_id, std::function<void(plenko::ds::Status, std::string)> callback);
};

}  // namespace ombrel

#endif  // CLIENT_COMMON_LOCAL_DATA_SOURCE_H_
