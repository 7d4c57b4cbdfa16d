// Paged item queries and the fence: which stored query results the local copy can vouch for.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "client/base/logging.h"
#include "client/common/item_query_support.h"
#include "client/common/item_util.h"
#include "client/common/sqlite_select_statement_builder.h"
#include "client/common/sqlite_store_impl.h"
#include "client/common/sqlite_util.h"
#include "client/proto/paged_query_state.pb.h"
#include "client/proto_util/continuation_token.h"
#include "dataservice/util/query_hash.h"

namespace ombrel {

using plenko::ds::Item;
using plenko::ds::ItemQueryRequest;
using plenko::ds::Status;

namespace {

constexpr int32_t kNoLimit = std::numeric_limits<int32_t>::max();
constexpr auto kUnsubscribedQueryGrace = std::chrono::seconds(15);

std::string CorpusTypeName(int64_t type) {
  if (type < std::numeric_limits<int>::min() || type > std::numeric_limits<int>::max() ||
      !CachedCorpusType_IsValid(static_cast<int>(type))) {
    return "";
  }
  return CachedCorpusType_Name(static_cast<CachedCorpusType>(type));
}

bool IsFolderQuery(const ItemQueryRequest& query) {
  return query.mime_type_size() == 1 && !query.mime_type(0).invert() &&
         query.mime_type(0).value() == kFolderMimeType;
}

bool IsInsideTeamPlenko(const Item& item) {
  return item.team_plenko_stable_id() > 0 || !item.team_plenko_id().empty();
}

struct StoredQueryRow {
  bool complete = false;
  int64_t size = 0;
};

}  // namespace

int64_t HashQuery(ItemQueryRequest* query, std::string* proto_out) {
  const int64_t hash = plenko::ds::ItemQueryHash(query, proto_out);
  if (OMBREL_LOG_LEVEL_IS_ON(LogLevel::FINE)) {
    OMBREL_LOG(FINE) << "QueryHash of [" << query->ShortDebugString() << "] is "
                     << static_cast<uint64_t>(hash);
  }
  return hash;
}

bool IsQueryForLinkedItems(const ItemQueryRequest& query,
                           const options::InitializeOptions& options, int64_t root,
                           sql::Database* db) {
  std::vector<int64_t> candidates;
  if (query.has_stable_id()) candidates.push_back(query.stable_id());
  for (const auto& parent : query.parent()) {
    if (!parent.invert()) candidates.push_back(parent.stable_id());
  }
  for (int64_t candidate : candidates) {
    if (candidate == root) return true;
    Item item;
    if (GetItemByStableIdInternal(candidate, options, db, &item) != plenko::ds::SUCCESS) continue;
    if (item.is_tombstone() || item.primary_sync_parent().empty() || !item.subscribed()) continue;
    if ((query.has_stable_id() && item.stable_id() == query.stable_id()) ||
        !item.passively_subscribed()) {
      return true;
    }
  }
  return false;
}

namespace {

// Whether everything the query can match is on this machine: it asks for offline items or local
// properties, or names a parent that exists only here.
bool IsLocalOnlyQuery(const ItemQueryRequest& query, sql::Database* db) {
  bool local_parent = false;
  for (const auto& parent : query.parent()) {
    if (parent.invert()) continue;
    bool is_local = false;
    Status status = IsLocalStableIdInternal(parent.stable_id(), db, &is_local);
    if (status != plenko::ds::SUCCESS) {
      OMBREL_LOG(ERROR) << "Failed to detect if item is local: Status::"
                        << plenko::ds::Status_Name(status);
      continue;
    }
    if (is_local) {
      local_parent = true;
      break;
    }
  }
  return query.has_offline() || query.local_property_size() > 0 || local_parent;
}

// Whether `parent` names a stored folder outside the shared stores (their roots aside) that is not
// subscribed, or only passively.
bool IsUnsubscribedParent(const plenko::ds::ParentSpec& parent, const QueryLimitContext& context) {
  Item item;
  if (parent.invert() || parent.stable_id() == context.root_stable_id ||
      GetItemByStableIdInternal(parent.stable_id(), context.options, context.db, &item) !=
          plenko::ds::SUCCESS) {
    return false;
  }
  return !(item.is_tombstone() || (item.subscribed() && !item.passively_subscribed()) ||
           (IsInsideTeamPlenko(item) && !IsTeamPlenkoRoot(item)));
}

// Whether the query has parents and every one of them is an unsubscribed folder.
bool IsUnsubscribedFolderQuery(const ItemQueryRequest& query, const QueryLimitContext& context) {
  if (query.parent_size() == 0) return false;
  return std::all_of(query.parent().begin(), query.parent().end(), [&context](const auto& parent) {
    return IsUnsubscribedParent(parent, context);
  });
}

// Whether a parent, looked at in order up to the first inverted or unreadable one, holds children
// that are not subscribed.
bool ParentHasUnsubscribedChildren(const ItemQueryRequest& query,
                                   const QueryLimitContext& context) {
  for (const auto& parent : query.parent()) {
    if (parent.invert()) return false;
    Item item;
    if (GetItemByStableIdInternal(parent.stable_id(), context.options, context.db, &item) !=
            plenko::ds::SUCCESS ||
        item.is_tombstone()) {
      return false;
    }
    if (item.contains_unsubscribed_children()) return true;
  }
  return false;
}

// Whether the corpus cache type alone vouches for every result.
bool CorpusCacheCoversQuery(const ItemQueryRequest& query, CachedCorpusType cache_type,
                            bool unsubscribed, const QueryLimitContext& context) {
  if (cache_type == FULL && !unsubscribed && query.team_plenko_stable_id_size() == 0) {
    OMBREL_LOG(FINE) << "Query is fully answerable as database is full.";
    return true;
  }
  const bool linked =
      IsQueryForLinkedItems(query, context.options, context.root_stable_id, context.db);
  if (cache_type == LINKED_ITEMS && linked) {
    OMBREL_LOG(FINE) << "Query is for linked items.";
    return true;
  }
  if (cache_type == LINKED_FOLDERS && linked && IsFolderQuery(query)) {
    OMBREL_LOG(FINE) << "Query is for linked folders.";
    return true;
  }
  return false;
}

// For a query of shared stores: whether the first store's own cache type vouches for every result.
bool TeamPlenkoCacheCoversQuery(const ItemQueryRequest& query, const QueryLimitContext& context) {
  if (context.skip_team_plenko_fence) return true;
  int64_t team_cache_type = 0;
  Item root_item;
  if (GetItemByStableIdInternal(query.team_plenko_stable_id(0), context.options, context.db,
                                &root_item) == plenko::ds::SUCCESS) {
    const auto* property = FindLocalOnlyProperty(
        GetLocalPropertyKeyName(LocalPropertyKey::TP_CACHE_TYPE), root_item);
    if (property != nullptr && property->has_int64_value()) {
      team_cache_type = property->int64_value();
    }
  }
  OMBREL_LOG(FINE) << "Query is for a team plenko. Cache type = "
                   << CorpusTypeName(team_cache_type);
  return team_cache_type == LINKED_ITEMS || team_cache_type == FULL ||
         (team_cache_type == LINKED_FOLDERS && IsFolderQuery(query));
}

// Whether an unsubscribed folder's query (hashed `hash`) is past vouching for: always in the full
// layout; in the FS layout once its stored results are older than the grace period, unless it
// filters by title.
bool UnsubscribedFolderQueryIsUnfenced(const ItemQueryRequest& query, int64_t hash,
                                       const QueryLimitContext& context) {
  if (!context.is_fs) {
    OMBREL_LOG(FINE) << "Query is for an unsubscribed folder.";
    return true;
  }
  std::optional<std::chrono::steady_clock::time_point> stored =
      context.shared_data->GetStoredQueryTime(hash);
  if (query.title_size() == 0 && stored.has_value() &&
      std::chrono::steady_clock::now() - *stored > kUnsubscribedQueryGrace) {
    OMBREL_LOG(INFO) << "Query is for an unsubscribed folder.";
    return true;
  }
  return false;
}

// The hash of the query's stored results that also stand for it: without its sort, or (FS layout,
// a parent's children by title) without its titles; `hash` itself when there is none.
int64_t FallbackQueryHash(ItemQueryRequest query, int64_t hash, bool is_fs) {
  if (query.has_sort()) {
    query.clear_sort();
    return HashQuery(&query, nullptr);
  }
  if (is_fs && query.parent_size() > 0 && query.title_size() > 0) {
    query.clear_title();
    return HashQuery(&query, nullptr);
  }
  return hash;
}

// The limit that the stored results of the query (`hash`) and of its fallback vouch for.
int32_t StoredResultsLimit(int64_t hash, int64_t fallback, sql::Database* db) {
  if (db == nullptr) return 0;
  sql::SelectStatement select = db->CreateSelectStatement(
      "SELECT hash, complete, size FROM queries WHERE hash = ? OR hash = ?", "fence");
  if (select.status() != plenko::ds::SUCCESS || !select.BindInt64Param(hash, 1, "query hash") ||
      !select.BindInt64Param(fallback, 2, "fallback hash")) {
    return 0;
  }
  // Rows come back in no promised order: tell the exact query's row from the fallback's by hash.
  std::optional<StoredQueryRow> exact;
  std::optional<StoredQueryRow> sortless;
  sql::QueryResult result = select.Execute("fence");
  for (const sql::Row& row : result) {
    StoredQueryRow stored{row.GetInt64(1) != 0, std::max<int64_t>(0, row.GetInt64(2))};
    if (row.GetInt64(0) == hash) {
      exact = stored;
    } else if (row.GetInt64(0) == fallback) {
      sortless = stored;
    }
  }
  if (result.failed() || (!exact.has_value() && !sortless.has_value())) {
    OMBREL_LOG(FINE) << "Query is not in the fence.";
    return 0;
  }
  if ((exact.has_value() && exact->complete) ||
      (sortless.has_value() && sortless->complete)) {
    OMBREL_LOG(FINE) << "Query is in the fence.";
    return kNoLimit;
  }
  if (!sortless.has_value()) {
    OMBREL_LOG(FINE) << "Query is in the fence.";
    return static_cast<int32_t>(std::min<int64_t>(exact->size, kNoLimit));
  }
  if (!exact.has_value()) {
    OMBREL_LOG(FINE) << "Query is not in the fence.";
    return 0;
  }
  OMBREL_LOG(FINE) << "Query without sort is in the fence.";
  return static_cast<int32_t>(std::min<int64_t>(sortless->size, kNoLimit));
}

}  // namespace

int32_t DetermineQueryLimit(ItemQueryRequest query, CachedCorpusType cache_type,
                            const QueryLimitContext& context) {
  if (OMBREL_LOG_LEVEL_IS_ON(LogLevel::FINE)) {
    OMBREL_LOG(FINE) << "Checking query " << query.ShortDebugString() << ", cache type "
                     << CorpusTypeName(cache_type);
  }
  if (IsLocalOnlyQuery(query, context.db)) {
    OMBREL_LOG(FINE) << "Query is local-only.";
    return kNoLimit;
  }
  const bool unsubscribed = IsUnsubscribedFolderQuery(query, context);
  if (!ParentHasUnsubscribedChildren(query, context) &&
      CorpusCacheCoversQuery(query, cache_type, unsubscribed, context)) {
    return kNoLimit;
  }
  if (query.team_plenko_stable_id_size() > 0 && TeamPlenkoCacheCoversQuery(query, context)) {
    return kNoLimit;
  }
  // Hashing normalizes the query in place; what follows looks at the normalized form.
  const int64_t hash = HashQuery(&query, nullptr);
  if (unsubscribed && query.team_plenko_stable_id_size() == 0 &&
      UnsubscribedFolderQueryIsUnfenced(query, hash, context)) {
    return 0;
  }
  return StoredResultsLimit(hash, FallbackQueryHash(query, hash, context.is_fs), context.db);
}

Status QueryItems(sql::Database* db, const ItemQueryRequest& query, int schema_group,
                  int64_t root_stable_id, bool use_id_sort, bool is_fs, bool case_sensitive,
                  int32_t page_size, const Item* offset_item, Tracer* tracer,
                  std::vector<std::unique_ptr<Item>>* out) {
  if (db == nullptr) return NoDatabase();
  SqliteSelectStatementBuilder builder(query, schema_group, root_stable_id, use_id_sort, is_fs,
                                       case_sensitive);
  const std::string sql = builder.Build(page_size == kNoLimit ? 0 : page_size, offset_item);
  if (builder.status() != plenko::ds::SUCCESS) return builder.status();
  const bool traced = tracer != nullptr && tracer->tracing_enabled();
  Trace trace;
  if (traced) {
    // The query's text form is only built when someone records it.
    trace = StartTrace(tracer, "SQLite Util QueryItems",
                       {{"query_proto", query.ShortDebugString()}, {"sql_statement", sql}},
                       OMBREL_LOCATION("QueryItems"));
  }
  sql::SelectStatement select = db->CreateSelectStatement(sql, "query items");
  if (select.status() != plenko::ds::SUCCESS) return select.status();
  if (!builder.BindParams(&select)) {
    return select.status() != plenko::ds::SUCCESS ? select.status()
                                                   : plenko::ds::SQLITE_UNKNOWN_PARAM;
  }
  Trace execute_trace;
  if (traced) execute_trace = StartTrace(tracer, "Statement::Execute", {}, OMBREL_FROM_HERE);
  sql::QueryResult result = select.Execute("query items");
  for (const sql::Row& row : result) {
    std::unique_ptr<Item> item = internal::ParseProtoStringFromColumn<Item>(0, row);
    if (item == nullptr || ValidateContentEntries(*item) != plenko::ds::SUCCESS ||
        item->is_tombstone()) {
      continue;
    }
    out->push_back(std::move(item));
  }
  execute_trace.Reset();
  if (result.failed()) return result.status();
  return plenko::ds::SUCCESS;
}

Status QueryItemByStableId(const ItemQueryRequest& request,
                           const options::InitializeOptions& options, sql::Database* db,
                           std::vector<std::unique_ptr<Item>>* out) {
  auto item = std::make_unique<Item>();
  Status status = GetItemByStableIdInternal(request.stable_id(), options, db, item.get());
  OMBREL_LOG(FINE) << "Item " << request.id() << ": Status::" << plenko::ds::Status_Name(status);
  if (status == plenko::ds::SUCCESS || status == plenko::ds::PARTIAL_RESULTS) {
    if (item->has_id() && !item->is_tombstone()) out->push_back(std::move(item));
    return status;
  }
  if (status == plenko::ds::DELETED_RESOURCE) return plenko::ds::SUCCESS;
  return status;
}

Status PersistTeamPlenkoQueryHashes(int64_t hash, const std::set<int64_t>& team_plenko_ids,
                                    sql::Database* db) {
  if (team_plenko_ids.empty()) return plenko::ds::SUCCESS;
  if (db == nullptr) return NoDatabase();
  for (int64_t id : team_plenko_ids) {
    sql::UpdateStatement insert = db->CreateUpdateStatement(
        "INSERT OR REPLACE INTO teamplenko_query (team_plenko_stable_id, query_hash) VALUES (?, ?)",
        "team plenko query");
    if (insert.status() != plenko::ds::SUCCESS || !insert.BindInt64Param(id, 1, "team plenko") ||
        !insert.BindInt64Param(hash, 2, "query hash") || !insert.Execute("team plenko query")) {
      return insert.status() != plenko::ds::SUCCESS ? insert.status()
                                                     : plenko::ds::SQLITE_LOCAL_STORE_ERROR;
    }
  }
  return plenko::ds::SUCCESS;
}

namespace internal {

namespace {

// The reason the store cannot answer `query`, or empty.
std::string UnsupportedReason(const ItemQueryRequest& query,
                              const std::set<plenko::ds::Field>& default_fields) {
  if (!IsQuerySupported(query)) return "unsupported query field";
  if (!QueryFieldsAreIn(query, default_fields, true)) return "fields not in default fields";
  if (!QueryOwnersAreMe(query) || !QueryFieldsAreIn(query, ItemsTableFields(), false)) {
    return "fields not in items table";
  }
  return "";
}

std::unique_ptr<plenko::ds::ItemQueryResponse> MakeResponseFromQueryState(
    const SqliteQueryState& state, std::unique_ptr<plenko::ds::ItemQueryResponse> response) {
  response->set_results_source(plenko::ds::LOCAL_STORE);
  response->set_status(state.status());
  response->set_has_more_data(!state.query_completed());
  if (!state.query_completed() && state.status() == plenko::ds::SUCCESS) {
    response->set_continuation_token(EncodeContinuationToken(state));
  }
  return response;
}

}  // namespace

void SqliteStoreImpl::PagedQuery(
    const LocalQueryOptions& options, const plenko::ds::ItemQueryWithOptions& request,
    std::function<void(std::unique_ptr<plenko::ds::ItemQueryResponse>)> callback) {
  std::string root_id;
  if (GetRootIdSync(&root_id) == plenko::ds::SUCCESS) {
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, !root_id.empty(), 2683479152u);
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, cached_root_stable_id_ > 0, 3715689711u);
  }
  CachedCorpusType cache_type = FENCE_ONLY;
  Status status = GetCacheType(shared_data_.get(), query_db_.get(), metrics_delegate_, &cache_type);
  if (status != plenko::ds::SUCCESS && status != plenko::ds::PARTIAL_RESULTS) {
    return callback(MakeItemQueryResponse(status, true, "Failed to get cache type."));
  }

  SqliteQueryState state;
  if (!request.continuation_token().empty()) {
    // A token comes back from the caller: check everything in it that steers the query.
    bool valid = DecodeContinuationToken(request.continuation_token(), &state) ==
                     plenko::ds::SUCCESS &&
                 state.page_size() >= 1 && state.page_size() <= kNoLimit &&
                 state.item_count() >= 0 && state.query_limit() >= 0 &&
                 state.status() == plenko::ds::SUCCESS && !state.query_completed();
    if (valid) {
      const std::string reason = UnsupportedReason(state.query(), default_fields_);
      valid = reason.empty();
    }
    if (!valid) {
      OMBREL_LOG(ERROR) << "Received invalid query continuation token (not base64 or not valid "
                           "SqliteQueryState)";
      return callback(MakeItemQueryResponse(plenko::ds::INVALID_ARGUMENT, false,
                                            kInvalidContinuationTokenMessage));
    }
    return callback(PagedQueryInternal(cache_type, &state));
  }

  if (options.page_size < 1) {
    return callback(MakeItemQueryResponse(plenko::ds::INVALID_ARGUMENT, false,
                                          "Page size must be positive."));
  }
  *state.mutable_query() = request.request();
  status = FillStableIdsForQuery(state.mutable_query());
  if (status != plenko::ds::SUCCESS) {
    return callback(
        MakeItemQueryResponse(status, true, "Failed to fill stable ids in for query."));
  }
  const std::string reason = UnsupportedReason(state.query(), default_fields_);
  if (!reason.empty()) {
    OMBREL_LOG(ERROR) << "Query not supported due to " << reason << ":\n"
                      << state.query().ShortDebugString();
    return callback(MakeItemQueryResponse(plenko::ds::UNSUPPORTED, false, reason));
  }
  const int32_t limit = DetermineQueryLimit(
      state.query(), cache_type,
      {options_, IsFs(), cached_root_stable_id_, options.skip_team_plenko_fence,
       shared_data_.get(), query_db_.get()});
  if (limit != kNoLimit) state.set_query_limit(limit);
  // After the fence, which hashed the query as given: the token of a query that leaves a defaulted
  // required field unset would otherwise not parse back on the next page.
  SetUnsetRequiredFieldsToDefaults(state.mutable_query());
  state.set_page_size(options.page_size);
  state.set_item_count(0);
  state.set_status(plenko::ds::SUCCESS);
  state.set_use_id_sort(options.use_id_sort || !IsFs());
  state.set_query_completed(false);
  if (state.query().team_plenko_stable_id_size() > 0) {
    MarkTeamPlenkoMostRecentlyUsed(state.query().team_plenko_stable_id(0));
  }
  callback(PagedQueryInternal(cache_type, &state));
}

std::unique_ptr<plenko::ds::ItemQueryResponse> SqliteStoreImpl::PagedQueryInternal(
    CachedCorpusType cache_type, SqliteQueryState* state) {
  auto response = std::make_unique<plenko::ds::ItemQueryResponse>();
  *response->mutable_queried_team_plenko_stable_id() = state->query().team_plenko_stable_id();
  std::vector<std::unique_ptr<Item>> items;
  if (state->query().has_stable_id()) {
    OMBREL_LOG(FINE) << "Performing query by stable id.";
    Status status = QueryItemByStableId(state->query(), options_, query_db_.get(), &items);
    if (status != plenko::ds::SUCCESS && status != plenko::ds::PARTIAL_RESULTS) {
      state->set_status(status);
      return MakeResponseFromQueryState(*state, std::move(response));
    }
    state->set_query_completed(true);
    state->set_status(items.empty() ? plenko::ds::PARTIAL_RESULTS : plenko::ds::SUCCESS);
  } else {
    Status status = QueryItems(
        query_db_.get(), state->query(), schema_group_, cached_root_stable_id_,
        state->use_id_sort(), IsFs(), IsLocalTitleCaseSensitive(),
        static_cast<int32_t>(state->page_size()),
        state->has_offset_item() ? &state->offset_item() : nullptr, tracer_, &items);
    if (status != plenko::ds::SUCCESS) {
      state->set_status(status);
      return MakeResponseFromQueryState(*state, std::move(response));
    }
    const int64_t n = static_cast<int64_t>(items.size());
    const int64_t fenced_left =
        state->has_query_limit() ? state->query_limit() - state->item_count() : 0;
    if (!state->has_query_limit() || n <= fenced_left) {
      if (n < state->page_size()) {
        state->set_query_completed(true);
        state->set_status(state->has_query_limit() ? plenko::ds::PARTIAL_RESULTS
                                                    : plenko::ds::SUCCESS);
      } else {
        state->set_status(plenko::ds::SUCCESS);
        state->set_item_count(state->item_count() + state->page_size());
        if (!items.empty()) *state->mutable_offset_item() = *items.back();
      }
    } else {
      response->set_unfenced_results_count(
          static_cast<int32_t>(n - std::max<int64_t>(0, fenced_left)));
      state->set_query_completed(true);
      state->set_status(plenko::ds::PARTIAL_RESULTS);
    }
    if (cache_type == LINKED_FOLDERS && state->status() == plenko::ds::PARTIAL_RESULTS &&
        state->query().sort().folders_first() &&
        IsQueryForLinkedItems(state->query(), options_, cached_root_stable_id_,
                              query_db_.get())) {
      const int64_t files = n - static_cast<int64_t>(CountLeadingFolders(items));
      if (files < response->unfenced_results_count()) {
        response->set_unfenced_results_count(static_cast<int32_t>(files));
      }
    }
  }
  for (auto& item : items) *response->add_item() = std::move(*item);
  return MakeResponseFromQueryState(*state, std::move(response));
}

Status SqliteStoreImpl::FillStableIdsForQuery(ItemQueryRequest* query) {
  auto look_up = [&](const std::string& id, const std::string& what, int64_t* out) {
    Status status = GetStableId(id, out);
    if (status != plenko::ds::SUCCESS) {
      OMBREL_LOG(ERROR) << what << id;
    }
    return status;
  };
  Status status = plenko::ds::SUCCESS;
  if (query->team_plenko_stable_id_size() == 0) {
    for (const std::string& id : query->team_plenko_id()) {
      int64_t stable_id = 0;
      status = look_up(id, "Failed to look up stable id from shared plenko item id: ", &stable_id);
      if (status != plenko::ds::SUCCESS) return status;
      query->add_team_plenko_stable_id(stable_id);
    }
  }
  if (!query->id().empty() && !query->has_stable_id()) {
    int64_t stable_id = 0;
    status = look_up(query->id(), "Failed to look up stable id from item id: ", &stable_id);
    if (status != plenko::ds::SUCCESS) return status;
    query->set_stable_id(stable_id);
  }
  for (auto& parent : *query->mutable_parent()) {
    if (parent.has_stable_id()) continue;
    int64_t stable_id = 0;
    status = look_up(parent.value(), "Failed to look up parent stable id from item id: ",
                     &stable_id);
    if (status != plenko::ds::SUCCESS) return status;
    parent.set_stable_id(stable_id);
  }
  for (auto& ancestor : *query->mutable_ancestor()) {
    if (ancestor.has_stable_id()) continue;
    int64_t stable_id = 0;
    status = look_up(ancestor.value(), "Failed to look up ancestor stable id from item id: ",
                     &stable_id);
    if (status != plenko::ds::SUCCESS) return status;
    ancestor.set_stable_id(stable_id);
  }
  if (!query->workspace_id().empty() && !query->has_workspace_stable_id()) {
    int64_t stable_id = 0;
    status = look_up(query->workspace_id(),
                     "Failed to look up workspace stable id from workspace id: ", &stable_id);
    if (status != plenko::ds::SUCCESS) return status;
    query->set_workspace_stable_id(stable_id);
  }
  if (query->team_plenko_stable_id_size() > 0) return plenko::ds::SUCCESS;

  // Derive the shared store from the parents.
  std::set<int64_t> team_plenko_ids;
  for (const auto& parent : query->parent()) {
    if (parent.invert()) continue;
    if (parent.stable_id() < 1) {
      OMBREL_LOG(ERROR) << "Query parent stable ID unset or invalid: " << parent.stable_id();
      ReportFailedCheck(metrics_delegate_, 3784104432u, "false", OMBREL_FROM_HERE);
      return plenko::ds::INVALID_STABLE_ID;
    }
    Item item;
    status = GetItemByStableIdInternal(parent.stable_id(), options_, db_.get(), &item);
    if (status != plenko::ds::SUCCESS) {
      OMBREL_LOG(ERROR) << "Failed to get item by stable ID with status: Status::"
                        << plenko::ds::Status_Name(status);
      if (status == plenko::ds::UNAVAILABLE_RESOURCE) continue;
      return status;
    }
    if (IsTeamPlenkoRoot(item)) {
      team_plenko_ids.insert(item.stable_id());
    } else if (item.has_team_plenko_stable_id() && !item.is_tombstone()) {
      team_plenko_ids.insert(item.team_plenko_stable_id());
    }
  }
  if (!team_plenko_ids.empty()) {
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, team_plenko_ids.size() == 1, 2993031916u);
    query->add_team_plenko_stable_id(*team_plenko_ids.begin());
  }
  return plenko::ds::SUCCESS;
}

void SqliteStoreImpl::StoreQuery(const ItemQueryRequest& request, bool complete, int32_t size,
                                 int32_t starting_reset_counter, StatusCallback callback) {
  if (db_ == nullptr) return callback(NoDatabase());
  // A query that started before a reset may have seen a database that no longer exists.
  if (starting_reset_counter >= 0 && starting_reset_counter != reset_counter_) complete = false;
  ItemQueryRequest query = request;
  Status status = FillStableIdsForQuery(&query);
  if (status != plenko::ds::SUCCESS) return callback(status);
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, query.team_plenko_stable_id_size() <= 1,
                         2878340293u);
  std::set<int64_t> team_plenko_ids;
  Status result = plenko::ds::SUCCESS;
  if (query.team_plenko_stable_id_size() == 1) {
    const int64_t team_plenko = query.team_plenko_stable_id(0);
    team_plenko_ids.insert(team_plenko);
    // A store whose query results are kept is in use.
    plenko::ds::LocalOnlyProperty active;
    active.set_key(GetLocalPropertyKeyName(LocalPropertyKey::TP_ACTIVE));
    active.set_bool_value(true);
    result = UpdateTeamPlenkoPropertiesInternal({team_plenko}, {active});
    if (result == plenko::ds::UNAVAILABLE_RESOURCE) {
      OMBREL_LOG(INFO) << "Storing TP query but TP is missing. TP ID=" << team_plenko;
      result = plenko::ds::SUCCESS;
    }
  }

  auto insert = [&](int64_t hash, const std::string& proto, bool is_complete) {
    sql::UpdateStatement statement = db_->CreateUpdateStatement(
        "INSERT OR REPLACE INTO queries (hash, proto, complete, size) VALUES (?,?,?,?)",
        "store query");
    if (statement.status() != plenko::ds::SUCCESS ||
        !statement.BindInt64Param(hash, 1, "hash") ||
        !statement.BindBlobParam(proto, 2, "proto") ||
        !statement.BindBoolParam(is_complete, 3, "complete") ||
        !statement.BindIntParam(std::max<int32_t>(0, size), 4, "size") ||
        !statement.Execute("store query")) {
      return statement.status() != plenko::ds::SUCCESS ? statement.status()
                                                        : plenko::ds::SQLITE_LOCAL_STORE_ERROR;
    }
    return PersistTeamPlenkoQueryHashes(hash, team_plenko_ids, db_.get());
  };

  ItemQueryRequest copy = query;
  std::string proto;
  const int64_t hash = HashQuery(&copy, &proto);
  if (!complete) {
    status = insert(hash, proto, false);
  } else {
    status = ExecuteWithStableId(hash, "DELETE FROM queries WHERE hash = ?", db_.get());
    if (status == plenko::ds::SUCCESS) {
      copy.clear_sort();
      std::string sortless_proto;
      const int64_t sortless_hash = HashQuery(&copy, &sortless_proto);
      status = insert(sortless_hash, sortless_proto, true);
    }
  }
  if (status == plenko::ds::SUCCESS) shared_data_->RecordStoredQuery(hash);
  if (status != plenko::ds::SUCCESS && status != plenko::ds::PARTIAL_RESULTS) {
    OMBREL_LOG(ERROR) << "Failed to save query  " << query.ShortDebugString() << ".";
    return callback(status);
  }
  callback(result);
}

}  // namespace internal
}  // namespace ombrel
