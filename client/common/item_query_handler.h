// Answers the item queries put to the sync library: page by page, first from the local store and
// then, where the local answer is partial, refused or failed, from the cloud store, as one stream
// of pages from which items already returned are left out. Items that come from the cloud are
// handed to the library (QueryPageDelegate) to be stored before they are returned.
//
// Each page carries a continuation token that holds the whole state of the query (see
// client/proto_util/continuation_token.h), so the handler keeps nothing between pages. A token is
// caller input: it is decoded strictly and the query it carries is checked again as a new query's
// would be. The tokens of the stores themselves never leave the handler.
//
// Other query forms of the same object: lookups by ids, quick-access queries (the cloud's
// suggestions, looked up by id in suggestion order) and aggregated queries (every page of a query
// joined into one answer).
//
// Threading: PagedQuery and QueryByIds are called on the library thread; later steps run where the
// stores call back (the asynchronous local store calls back on the library thread). Shortcut
// targets are read on the local store's work thread and the answer is posted back to the library
// executor. Every step keeps the handler alive, so a query in flight may outlive its owner's
// reference. The callback of every query is called exactly once.

#ifndef CLIENT_COMMON_ITEM_QUERY_HANDLER_H_
#define CLIENT_COMMON_ITEM_QUERY_HANDLER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "client/common/query_page_delegate.h"
#include "client/proto/options.pb.h"
#include "client/proto/paged_query_state.pb.h"
#include "dataservice/proto/item.pb.h"
#include "dataservice/proto/query.pb.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel {

class CloudDataSource;
class LocalDataSource;
class MetricsDelegate;
class TaskExecutor;

class ItemQueryHandler : public std::enable_shared_from_this<ItemQueryHandler> {
 public:
  using ResponseCallback = std::function<void(std::unique_ptr<plenko::ds::ItemQueryResponse>)>;

  // `local_store` may be null (every query then goes to the cloud, and nothing is stored);
  // `cloud_store` must not be null. The stores, `library_executor` and `metrics_delegate` are not
  // owned and must outlive every query in flight.
  static std::shared_ptr<ItemQueryHandler> Create(const options::InitializeOptions& options,
                                                  std::weak_ptr<QueryPageDelegate> delegate,
                                                  LocalDataSource* local_store,
                                                  CloudDataSource* cloud_store,
                                                  TaskExecutor* library_executor,
                                                  MetricsDelegate* metrics_delegate);

  // One page of a paged query (a first page, or a later one named by its token), or a whole
  // quick-access or aggregated query.
  void PagedQuery(const plenko::ds::ItemQueryWithOptions& query, ResponseCallback callback);

  // The items of the listed ids or stable ids: those the local store holds, the rest from the
  // cloud (stored on the way). PARTIAL_RESULTS when a requested item is in neither.
  void QueryByIds(const plenko::ds::FindByIdsRequest& request, ResponseCallback callback);

 private:
  using State = std::shared_ptr<OmbrelQueryState>;
  using Page = std::shared_ptr<plenko::ds::ItemQueryResponse>;
  using ResponsePtr = std::unique_ptr<plenko::ds::ItemQueryResponse>;
  using StableIdMap = absl::flat_hash_map<int64_t, std::string>;

  ItemQueryHandler(const options::InitializeOptions& options,
                   std::weak_ptr<QueryPageDelegate> delegate, LocalDataSource* local_store,
                   CloudDataSource* cloud_store, TaskExecutor* library_executor,
                   MetricsDelegate* metrics_delegate);

  // Paged queries.
  void StartQuery(const plenko::ds::ItemQueryWithOptions& query, ResponseCallback callback);
  void ContinueQuery(const std::string& token, ResponseCallback callback);
  // The status of a new query's checks, with its message.
  plenko::ds::ExtendedStatus CheckQuery(plenko::ds::ItemQueryRequest* query) const;
  void FetchResetCounter(State state, ResponseCallback callback);
  void OnResetCounterFetched(State state, ResponseCallback callback, plenko::ds::Status status,
                             int64_t reset_counter);
  void GetNextPage(State state, ResponseCallback callback);
  void QueryCloudStore(State state, ResponseCallback callback);
  void OnItemIdsFetched(State state, ResponseCallback callback, plenko::ds::Status status,
                        StableIdMap ids);
  void AskCloudForFirstPage(State state, ResponseCallback callback);
  // The store's answer goes to OnDataStorePageFetched.
  std::function<void(ResponsePtr)> PageReceiver(State state, ResponseCallback callback);
  void OnDataStorePageFetched(State state, ResponseCallback callback, ResponsePtr response);
  void RunTitleFallback(const OmbrelQueryState& state, ResponseCallback callback);
  void StoreQueriedItems(State state, Page page, ResponseCallback callback);
  void OnQueriedItemsNotified(State state, Page page, ResponseCallback callback,
                              plenko::ds::Status status, QueryPageDelegate::ItemList items);
  void Finish(State state, Page page, ResponseCallback callback);
  // Hands `page` to `callback`, through the shortcut-target step when `with_shortcut_targets`.
  void Deliver(ResponsePtr page, bool with_shortcut_targets, ResponseCallback callback);

  // Lookups by ids.
  void OnLocalByIdQuery(const plenko::ds::FindByIdsRequest& request, ResponseCallback callback,
                        ResponsePtr local_answer);
  void QueryMissingItemsFromCloud(const plenko::ds::FindByIdsRequest& request,
                                  ResponsePtr local_answer, ResponseCallback callback);
  void OnGetItemIds(const plenko::ds::FindByIdsRequest& request, ResponseCallback callback,
                    Page local_answer, plenko::ds::Status status, StableIdMap ids);
  void OnCloudByIdQuery(const plenko::ds::FindByIdsRequest& request, ResponseCallback callback,
                        Page local_answer, ResponsePtr cloud_answer);
  void OnByIdQueriedItemsNotified(const plenko::ds::FindByIdsRequest& request,
                                  ResponseCallback callback, Page local_answer,
                                  plenko::ds::Status status, QueryPageDelegate::ItemList items);

  // Quick-access and aggregated queries.
  void QuickAccessQuery(const plenko::ds::ItemQueryWithOptions& query, ResponseCallback callback);
  void OnQuickAccessItemsFetched(ResponseCallback callback, ResponsePtr suggestions);
  void AggregatedQuery(const plenko::ds::ItemQueryWithOptions& query, ResponseCallback callback);
  struct Aggregation;
  void HandlePageForAggregatedQuery(std::shared_ptr<Aggregation> aggregation,
                                    bool previous_tolerated, ResponsePtr page);

  // An error answer: the status, no more data, the message.
  static void Answer(const ResponseCallback& callback, plenko::ds::Status status,
                     const std::string& message);

  const options::InitializeOptions options_;
  const std::weak_ptr<QueryPageDelegate> delegate_;
  LocalDataSource* const local_store_;
  CloudDataSource* const cloud_store_;
  TaskExecutor* const library_executor_;
  MetricsDelegate* const metrics_delegate_;
};

// Logs a query term on an internal local-property key (at FINE for the offline status, at ERROR
// for any other internal key), down the term's chain of alternatives. Never refuses the query.
void CheckQueryAgainstInternalItemLocalProperty(const plenko::ds::LocalPropertySpec& filter);

// Puts the answer's items of the suggested ids first, in suggestion order, each with its
// suggestion's explanation; the answer's other items follow. Suggestions without an item are
// dropped.
void MergeQuickAccessResults(const plenko::ds::ItemQueryResponse& suggestions,
                             plenko::ds::ItemQueryResponse* answer);

}  // namespace ombrel

#endif  // CLIENT_COMMON_ITEM_QUERY_HANDLER_H_
