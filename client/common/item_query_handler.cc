// Paged queries of the item query handler. Lookups by ids, quick-access and aggregated queries are
// in item_query_handler_by_ids.cc.

#include "client/common/item_query_handler.h"

#include <algorithm>
#include <set>
#include <utility>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/match.h"
#include "client/base/callbacks.h"
#include "client/base/location.h"
#include "client/base/logging.h"
#include "client/common/cloud_data_source.h"
#include "client/common/item_derived_fields.h"
#include "client/common/item_query_support.h"
#include "client/common/item_util.h"
#include "client/common/local_data_source.h"
#include "client/common/metrics_delegate.h"
#include "client/common/query_util.h"
#include "client/common/queryhelper.h"
#include "client/common/requested_fields.h"
#include "client/common/shortcut_util.h"
#include "client/proto_util/continuation_token.h"

namespace ombrel {

using plenko::ds::ItemQueryRequest;
using plenko::ds::ItemQueryResponse;
using plenko::ds::ItemQueryWithOptions;
using plenko::ds::Status;
using plenko::ds::StoreType;

namespace {

// Fixed ids of the handler's assertion sites, as the metrics delegate records them.
constexpr uint32_t kCloudStoreCheck = 0x49510001;
constexpr uint32_t kResetCounterCheck = 0x49510002;
constexpr uint32_t kCurrentStoreCheck = 0x49510003;
constexpr uint32_t kLocalStoreCheck = 0x49510004;
constexpr uint32_t kResponseCheck = 0x49510005;

const char* StoreName(StoreType store) {
  switch (store) {
    case plenko::ds::LOCAL_STORE:
      return "LOCAL";
    case plenko::ds::CLOUD_STORE:
      return "CLOUD";
    default:
      return "kNone";
  }
}

bool IsSuccessOrPartial(Status status) {
  return status == plenko::ds::SUCCESS || status == plenko::ds::PARTIAL_RESULTS;
}

// The query ends with this page: its store has no more, and its answer was whole.
bool IsQueryComplete(const OmbrelQueryState& state) {
  const bool local_refused = state.current_store() == plenko::ds::LOCAL_STORE &&
                             state.response_status() == plenko::ds::UNSUPPORTED;
  return state.current_store() != plenko::ds::NONE &&
         state.response_status() != plenko::ds::PARTIAL_RESULTS && !local_refused &&
         state.data_store_query_complete();
}

// Leaves out of `page` the items returned before (or earlier on this page) and records the ids of
// the items it compared in `state`. With `dedupe_partial_results` off, the unfenced tail of a
// partial page is neither compared nor remembered. A store's count beyond the page is clamped.
// The cache is kept sorted, so earlier ids are found by binary search and the page's new ids are
// merged in, rather than the whole cache being rebuilt as a tree on every page.
void RemoveRepeats(OmbrelQueryState* state, ItemQueryResponse* page) {
  const auto& earlier = state->item_id_cache();
  const int count = page->item_size();
  int compared = count;
  if (!state->query_options().dedupe_partial_results() &&
      page->status() == plenko::ds::PARTIAL_RESULTS) {
    compared = std::clamp(count - page->unfenced_results_count(), 0, count);
  }
  auto* items = page->mutable_item();
  absl::flat_hash_set<std::string> added;
  int kept = 0;
  for (int i = 0; i < count; ++i) {
    const std::string& id = items->Get(i).id();
    const bool repeat = i < compared && (std::binary_search(earlier.begin(), earlier.end(), id) ||
                                         !added.insert(id).second);
    if (repeat) continue;
    if (kept != i) items->SwapElements(kept, i);
    ++kept;
  }
  items->DeleteSubrange(kept, count - kept);
  std::vector<std::string> fresh(added.begin(), added.end());
  std::sort(fresh.begin(), fresh.end());
  google::protobuf::RepeatedPtrField<std::string> merged;
  merged.Reserve(earlier.size() + static_cast<int>(fresh.size()));
  std::merge(earlier.begin(), earlier.end(), fresh.begin(), fresh.end(),
             google::protobuf::RepeatedFieldBackInserter(&merged));
  state->mutable_item_id_cache()->Swap(&merged);
}

void LogPage(const OmbrelQueryState& state, const ItemQueryResponse& page) {
  const LogLevel level = IsSuccessOrPartial(page.status()) ? LogLevel::FINE : LogLevel::ERROR;
  OMBREL_LOG_AT_LEVEL(level) << StoreName(state.current_store()) << " query "
                             << state.query().ShortDebugString() << " returned " << page.item_size()
                             << " results (" << page.unfenced_results_count()
                             << " unfenced) with status Status::"
                             << plenko::ds::Status_Name(page.status()) << ": "
                             << page.error_message();
}

QueryPageDelegate::ItemList TakeItems(ItemQueryResponse* page) {
  QueryPageDelegate::ItemList items;
  items.reserve(page->item_size());
  for (auto& item : *page->mutable_item()) {
    items.push_back(std::make_unique<plenko::ds::Item>(std::move(item)));
  }
  page->clear_item();
  return items;
}

void PopulateShortcutTargets(LocalDataSource* store, ItemQueryResponse* page) {
  const ShortcutTargetLookup lookup = [store](int64_t stable_id, plenko::ds::Item* item) {
    return store->GetItemByStableId(stable_id, item);
  };
  for (auto& item : *page->mutable_item()) MaybePopulateShortcutTarget(lookup, &item);
}

}  // namespace

std::shared_ptr<ItemQueryHandler> ItemQueryHandler::Create(
    const options::InitializeOptions& options, std::weak_ptr<QueryPageDelegate> delegate,
    LocalDataSource* local_store, CloudDataSource* cloud_store, TaskExecutor* library_executor,
    MetricsDelegate* metrics_delegate) {
  return std::shared_ptr<ItemQueryHandler>(new ItemQueryHandler(
      options, std::move(delegate), local_store, cloud_store, library_executor, metrics_delegate));
}

ItemQueryHandler::ItemQueryHandler(const options::InitializeOptions& options,
                                   std::weak_ptr<QueryPageDelegate> delegate,
                                   LocalDataSource* local_store, CloudDataSource* cloud_store,
                                   TaskExecutor* library_executor,
                                   MetricsDelegate* metrics_delegate)
    : options_(options),
      delegate_(std::move(delegate)),
      local_store_(local_store),
      cloud_store_(cloud_store),
      library_executor_(library_executor),
      metrics_delegate_(metrics_delegate) {
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, cloud_store_, kCloudStoreCheck);
}

void ItemQueryHandler::Answer(const ResponseCallback& callback, Status status,
                              const std::string& message) {
  callback(MakeItemQueryResponse(status, /*has_more_data=*/false, message));
}

void ItemQueryHandler::PagedQuery(const ItemQueryWithOptions& query, ResponseCallback callback) {
  if (query.request().is_quick_access_request())
    return QuickAccessQuery(query, std::move(callback));
  if (!query.continuation_token().empty()) {
    return ContinueQuery(query.continuation_token(), std::move(callback));
  }
  if (query.options().aggregate_responses()) return AggregatedQuery(query, std::move(callback));
  StartQuery(query, std::move(callback));
}

plenko::ds::ExtendedStatus ItemQueryHandler::CheckQuery(ItemQueryRequest* query) const {
  plenko::ds::ExtendedStatus checked = CheckQueryForMixedIds(*query);
  if (checked.status() != plenko::ds::SUCCESS) return checked;
  const bool by_id = query->stable_id() > 0 || !query->id().empty();
  if (!by_id && options_.has_corpus_filter() && !CombineQueries(options_.corpus_filter(), query)) {
    checked.set_status(plenko::ds::INVALID_ARGUMENT);
    checked.set_message("Combined queries give empty results.");
    return checked;
  }
  if (!IsQuerySupportedByTirsa(*query)) {
    checked.set_status(plenko::ds::UNSUPPORTED);
    checked.set_message("The query is unsupported.");
    return checked;
  }
  for (const auto& filter : query->local_property()) CheckQueryAgainstInternalItemLocalProperty(filter);
  return checked;
}

void ItemQueryHandler::StartQuery(const ItemQueryWithOptions& query, ResponseCallback callback) {
  auto state = std::make_shared<OmbrelQueryState>();
  *state->mutable_query() = query.request();
  *state->mutable_query_options() = query.options();
  const plenko::ds::ExtendedStatus checked = CheckQuery(state->mutable_query());
  // The state travels in tokens: every required field must be set for it to decode again.
  FillMissingSpecValues(state->mutable_query());
  SetUnsetRequiredFieldsToDefaults(state->mutable_query());
  if (checked.status() != plenko::ds::SUCCESS) {
    return Answer(callback, checked.status(), checked.message());
  }
  plenko::ds::QueryOptions* options = state->mutable_query_options();
  if (local_store_ == nullptr) {
    options->set_skip_localstore(true);
    options->set_do_not_cache(true);
  }
  if (options->skip_localstore()) state->set_store_to_use(plenko::ds::CLOUD_STORE);
  if (local_store_ != nullptr) return FetchResetCounter(std::move(state), std::move(callback));
  GetNextPage(std::move(state), std::move(callback));
}

// A token is caller input: beyond the codec's strict checks, the query it carries must pass the
// checks of a new query, so that a forged token cannot run what a request could not.
void ItemQueryHandler::ContinueQuery(const std::string& token, ResponseCallback callback) {
  auto state = std::make_shared<OmbrelQueryState>();
  if (DecodeContinuationToken(token, state.get()) != plenko::ds::SUCCESS ||
      CheckQueryForMixedIds(state->query()).status() != plenko::ds::SUCCESS ||
      !IsQuerySupportedByTirsa(state->query())) {
    return Answer(callback, plenko::ds::INVALID_ARGUMENT, kInvalidContinuationTokenMessage);
  }
  if (local_store_ != nullptr) return FetchResetCounter(std::move(state), std::move(callback));
  GetNextPage(std::move(state), std::move(callback));
}

void ItemQueryHandler::FetchResetCounter(State state, ResponseCallback callback) {
  local_store_->GetResetCounter(
      [self = shared_from_this(), state, callback](Status status, int64_t reset_counter) {
        self->OnResetCounterFetched(state, callback, status, reset_counter);
      });
}

void ItemQueryHandler::OnResetCounterFetched(State query_state, ResponseCallback callback,
                                             Status status, int64_t reset_counter) {
  if (status != plenko::ds::SUCCESS) {
    return Answer(callback, plenko::ds::QUERY_PAGE_ERROR, "Couldn't fetch cache reset counter.");
  }
  if (!query_state->has_starting_reset_counter()) {
    query_state->set_starting_reset_counter(reset_counter);
  } else if (reset_counter != query_state->starting_reset_counter()) {
    OMBREL_CHECK_WITH_CODE(metrics_delegate_,
                           query_state->starting_reset_counter() >= 0 && reset_counter >= 0,
                           kResetCounterCheck);
    return Answer(callback, plenko::ds::INTERRUPTED_BY_CACHE_RESET,
                  "Cache reset between query pages.");
  }
  GetNextPage(std::move(query_state), std::move(callback));
}

void ItemQueryHandler::GetNextPage(State query_state, ResponseCallback callback) {
  const bool local_done = query_state->current_store() == plenko::ds::LOCAL_STORE &&
                          (query_state->data_store_query_complete() ||
                           query_state->response_status() != plenko::ds::SUCCESS);
  if (local_store_ == nullptr || local_done) query_state->set_store_to_use(plenko::ds::CLOUD_STORE);
  OMBREL_LOG(FINE) << "Fetching next page. Just used " << StoreName(query_state->current_store())
                   << ", going to " << StoreName(query_state->store_to_use())
                   << ". Query: " << query_state->query().ShortDebugString();

  const bool same_store = query_state->store_to_use() == query_state->current_store();
  // Only a forged or corrupted token names no store at all.
  if (same_store &&
      !OMBREL_CHECK_WITH_CODE(metrics_delegate_, query_state->current_store() != StoreType::NONE,
                              kCurrentStoreCheck)) {
    return Answer(callback, plenko::ds::INVALID_ARGUMENT, kInvalidContinuationTokenMessage);
  }
  // A store's page that failed gave no token to continue from; an empty token would ask the store
  // for no query at all, so the store's part of the query starts again (repeats are left out).
  if (same_store && !query_state->most_recent_token().empty()) {
    ItemQueryWithOptions next;
    next.set_continuation_token(query_state->most_recent_token());
    if (query_state->current_store() == plenko::ds::CLOUD_STORE) {
      return cloud_store_->PagedQuery(next, PageReceiver(query_state, std::move(callback)));
    }
    if (!OMBREL_CHECK_WITH_CODE(metrics_delegate_, local_store_, kLocalStoreCheck)) {
      return Answer(callback, plenko::ds::QUERY_PAGE_ERROR, "No local store.");
    }
    return local_store_->PagedQuery(LocalQueryOptions{}, next,
                                    PageReceiver(query_state, std::move(callback)));
  }

  query_state->clear_most_recent_token();
  if (local_store_ == nullptr || query_state->store_to_use() != plenko::ds::LOCAL_STORE) {
    query_state->set_current_store(plenko::ds::CLOUD_STORE);
    return QueryCloudStore(std::move(query_state), std::move(callback));
  }
  query_state->set_current_store(plenko::ds::LOCAL_STORE);
  LocalQueryOptions local_options;
  local_options.page_size = query_state->query_options().page_size();
  ItemQueryWithOptions first;
  *first.mutable_request() = query_state->query();
  local_store_->PagedQuery(local_options, first, PageReceiver(query_state, std::move(callback)));
}

void ItemQueryHandler::QueryCloudStore(State state, ResponseCallback callback) {
  std::vector<int64_t> stable_ids = CollectStableIdsToResolve(state->query());
  if (local_store_ == nullptr || stable_ids.empty()) {
    return AskCloudForFirstPage(std::move(state), std::move(callback));
  }
  local_store_->GetItemIds(
      std::make_unique<std::vector<int64_t>>(std::move(stable_ids)),
      [self = shared_from_this(), state, callback](Status status, StableIdMap ids) {
        self->OnItemIdsFetched(state, callback, status, std::move(ids));
      });
}

void ItemQueryHandler::OnItemIdsFetched(State state, ResponseCallback callback, Status status,
                                        StableIdMap ids) {
  if (status != plenko::ds::SUCCESS) {
    OMBREL_LOG(ERROR) << "Failed to fetch item ids for stable ids from local store: Status::"
                      << plenko::ds::Status_Name(status) << ".";
  }
  ApplyResolvedItemIds(ids, state->mutable_query());
  AskCloudForFirstPage(std::move(state), std::move(callback));
}

void ItemQueryHandler::AskCloudForFirstPage(State state, ResponseCallback callback) {
  ItemQueryWithOptions first;
  *first.mutable_request() = state->query();
  first.mutable_options()->set_page_size(state->query_options().page_size());
  cloud_store_->PagedQuery(first, PageReceiver(state, std::move(callback)));
}

std::function<void(ItemQueryHandler::ResponsePtr)> ItemQueryHandler::PageReceiver(
    State state, ResponseCallback callback) {
  return [self = shared_from_this(), state, callback](ResponsePtr response) {
    self->OnDataStorePageFetched(state, callback, std::move(response));
  };
}

void ItemQueryHandler::OnDataStorePageFetched(State query_state, ResponseCallback callback,
                                              ResponsePtr response) {
  if (!OMBREL_CHECK_WITH_CODE(metrics_delegate_, response, kResponseCheck)) {
    return Answer(callback, plenko::ds::QUERY_PAGE_ERROR, "The store answered without a page.");
  }
  // A store that announces more data but hands back the token it was given (or none) would be
  // asked the same page for ever.
  if (IsSuccessOrPartial(response->status()) && response->has_more_data() &&
      (response->continuation_token().empty() ||
       response->continuation_token() == query_state->most_recent_token())) {
    OMBREL_LOG(ERROR) << StoreName(query_state->current_store())
                      << " store returned no new continuation token with more data.";
    return Answer(callback, plenko::ds::QUERY_PAGE_ERROR, "The store's paging did not advance.");
  }
  query_state->set_most_recent_token(std::move(*response->mutable_continuation_token()));
  response->clear_continuation_token();

  const StoreType current = query_state->current_store();
  ItemQueryRequest* query = query_state->mutable_query();
  if (current == plenko::ds::LOCAL_STORE && query->team_plenko_stable_id_size() == 0 &&
      query->team_plenko_id_size() == 0) {
    query->mutable_team_plenko_stable_id()->Add(response->queried_team_plenko_stable_id().begin(),
                                                response->queried_team_plenko_stable_id().end());
  }
  response->set_results_source(current);
  query_state->set_response_status(response->status());
  LogPage(*query_state, *response);
  query_state->set_data_store_query_complete(!response->has_more_data());

  const Status status = response->status();
  if (current == plenko::ds::LOCAL_STORE && status == plenko::ds::UNSUPPORTED &&
      !query_state->query_options().skip_cloudstore()) {
    query_state->set_store_to_use(plenko::ds::CLOUD_STORE);
    return GetNextPage(std::move(query_state), std::move(callback));
  }
  if (current == plenko::ds::CLOUD_STORE && !IsSuccessOrPartial(status)) {
    if (HasFullTextSpecs(query_state->query())) return RunTitleFallback(*query_state, callback);
    return Finish(std::move(query_state), Page(std::move(response)), std::move(callback));
  }
  RemoveRepeats(query_state.get(), response.get());
  Page page(std::move(response));
  if (current == plenko::ds::CLOUD_STORE) {
    if (status == plenko::ds::SUCCESS && page->item_size() == 0 &&
        !query_state->data_store_query_complete()) {
      query_state->set_store_to_use(plenko::ds::CLOUD_STORE);
      return GetNextPage(std::move(query_state), std::move(callback));
    }
    if (!query_state->query_options().do_not_cache()) {
      return StoreQueriedItems(std::move(query_state), std::move(page), std::move(callback));
    }
  }
  Finish(std::move(query_state), std::move(page), std::move(callback));
}

void ItemQueryHandler::RunTitleFallback(const OmbrelQueryState& state, ResponseCallback callback) {
  ItemQueryWithOptions fallback;
  *fallback.mutable_request() = MakeTitleFallbackQuery(state.query());
  *fallback.mutable_options() = state.query_options();
  fallback.mutable_options()->clear_skip_localstore();
  PagedQuery(fallback, [callback](ResponsePtr response) {
    response->set_title_fallback_response(true);
    callback(std::move(response));
  });
}

void ItemQueryHandler::StoreQueriedItems(State state, Page page, ResponseCallback callback) {
  std::shared_ptr<QueryPageDelegate> delegate = delegate_.lock();
  if (delegate == nullptr) {
    return Answer(callback, plenko::ds::PRECONDITION_FAILED, "No notification delegate available.");
  }
  const bool complete = IsQueryComplete(*state);
  const int32_t id_count = complete ? 0 : state->item_id_cache_size();
  delegate->NotifyQueriedItemsFromCloud(
      std::make_unique<ItemQueryRequest>(state->query()), complete, id_count,
      static_cast<int32_t>(state->starting_reset_counter()), TakeItems(page.get()),
      [self = shared_from_this(), state, page, callback](Status status,
                                                         QueryPageDelegate::ItemList items) {
        self->OnQueriedItemsNotified(state, page, callback, status, std::move(items));
      });
}

void ItemQueryHandler::OnQueriedItemsNotified(State state, Page page, ResponseCallback callback,
                                              Status status, QueryPageDelegate::ItemList items) {
  if (status != plenko::ds::SUCCESS) {
    OMBREL_LOG(ERROR) << "Error saving query results: Status::" << plenko::ds::Status_Name(status);
  }
  page->clear_item();
  for (auto& item : items) page->mutable_item()->AddAllocated(item.release());
  const bool root_answer =
      local_store_ != nullptr && state->query().id() == kRootSpecialName && page->item_size() == 1;
  if (!root_answer) return Finish(std::move(state), std::move(page), std::move(callback));
  local_store_->SetRootId(
      page->item(0).id(), [self = shared_from_this(), state, page, callback](Status stored) {
        if (stored != plenko::ds::SUCCESS) {
          OMBREL_LOG(ERROR) << "Error storing root id Status::" << plenko::ds::Status_Name(stored);
        }
        self->Finish(state, page, callback);
      });
}

void ItemQueryHandler::Finish(State state, Page page, ResponseCallback callback) {
  const ItemQueryRequest& query = state->query();
  const plenko::ds::QueryOptions& options = state->query_options();
  if (options.generate_urls()) {
    const std::vector<plenko::ds::Field> fields = UrlFieldsToFill(query);
    for (auto& item : *page->mutable_item()) {
      FillUrls(options_.plenko_api_options(), fields, &item);
    }
  }
  if (options.generate_derived_fields()) {
    const std::vector<plenko::ds::Field> fields = DerivedFieldsToFill(query);
    for (auto& item : *page->mutable_item()) FillDerivedFields(fields, &item);
  }
  const bool complete = IsQueryComplete(*state);
  page->set_has_more_data(!complete);
  if (!complete) page->set_continuation_token(EncodeContinuationToken(*state));

  bool with_shortcut_targets = local_store_ != nullptr && options_.return_shortcut_target_items();
  if (query.field_size() > 0) {
    std::set<plenko::ds::Field> unrequested;
    ComputeUnrequestedFields(query, &unrequested);
    for (auto& item : *page->mutable_item()) ClearUnrequestedFields(unrequested, &item);
    with_shortcut_targets =
        with_shortcut_targets && std::find(query.field().begin(), query.field().end(),
                                           plenko::ds::SHORTCUT_TARGET_FILE) != query.field().end();
  }
  auto answer = std::make_unique<ItemQueryResponse>();
  answer->Swap(page.get());
  Deliver(std::move(answer), with_shortcut_targets, std::move(callback));
}

void ItemQueryHandler::Deliver(ResponsePtr page, bool with_shortcut_targets,
                               ResponseCallback callback) {
  if (!with_shortcut_targets) return callback(std::move(page));
  auto reply = MakeReplyCallback(OMBREL_FROM_HERE, library_executor_, std::move(callback));
  auto held = std::make_shared<ResponsePtr>(std::move(page));
  LocalDataSource* store = local_store_;
  local_store_->ScheduleWork(
      [store, held, reply]() {
        PopulateShortcutTargets(store, held->get());
        reply(std::move(*held));
      },
      OMBREL_FROM_HERE);
}

void CheckQueryAgainstInternalItemLocalProperty(const plenko::ds::LocalPropertySpec& filter) {
  for (const plenko::ds::LocalPropertySpec* link = &filter; link != nullptr;
       link = link->has_or_local_property_spec() ? &link->or_local_property_spec() : nullptr) {
    const std::string& key = link->property().key();
    if (!IsInternalLocalPropertyKey(key)) continue;
    if (key == "offlineStatus") {
      OMBREL_LOG(FINE) << "Querying on internal item local property key: " << key;
    } else {
      OMBREL_LOG(ERROR) << "Querying on internal item local property key: " << key;
    }
  }
}

}  // namespace ombrel
