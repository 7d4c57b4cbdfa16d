// Lookups by ids, quick-access and aggregated queries of the item query handler.

#include <algorithm>
#include <limits>
#include <set>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/strings/match.h"
#include "client/base/logging.h"
#include "client/common/cloud_data_source.h"
#include "client/common/item_query_handler.h"
#include "client/common/item_query_support.h"
#include "client/common/item_util.h"
#include "client/common/local_data_source.h"
#include "client/common/transient_status.h"

namespace ombrel {

using plenko::ds::FindByIdsRequest;
using plenko::ds::ItemQueryResponse;
using plenko::ds::Status;

namespace {

constexpr int64_t kAggregatedPageLogInterval = 100000;

bool IsFoundStatus(Status status) {
  return status == plenko::ds::SUCCESS || status == plenko::ds::PARTIAL_RESULTS;
}

std::unique_ptr<ItemQueryResponse> ReleaseAnswer(ItemQueryResponse* answer) {
  auto released = std::make_unique<ItemQueryResponse>();
  released->Swap(answer);
  return released;
}

// Whether some id or stable id that `request` names has no item in `answer`. "root" is an alias
// the answer's items never carry, so it is not looked for.
bool LacksRequestedItem(const FindByIdsRequest& request, const ItemQueryResponse& answer) {
  absl::flat_hash_set<std::string> ids;
  absl::flat_hash_set<int64_t> stable_ids;
  for (const auto& item : answer.item()) {
    ids.insert(item.id());
    if (item.has_stable_id()) stable_ids.insert(item.stable_id());
  }
  for (const std::string& id : request.id()) {
    if (id != kRootSpecialName && !ids.contains(id)) return true;
  }
  return std::any_of(request.stable_id().begin(), request.stable_id().end(),
                     [&](int64_t stable_id) { return !stable_ids.contains(stable_id); });
}

}  // namespace

// ---- Lookups by ids ----

void ItemQueryHandler::QueryByIds(const FindByIdsRequest& request, ResponseCallback callback) {
  if (local_store_ == nullptr) return cloud_store_->QueryByIds(request, std::move(callback));
  if (options_.return_shortcut_target_items()) {
    callback = [self = shared_from_this(), callback](ResponsePtr answer) {
      const bool found = IsFoundStatus(answer->status());
      self->Deliver(std::move(answer), found, callback);
    };
  }
  if (request.skip_localstore()) {
    return QueryMissingItemsFromCloud(request, std::make_unique<ItemQueryResponse>(),
                                      std::move(callback));
  }
  local_store_->QueryByIds(
      request, [self = shared_from_this(), request, callback](ResponsePtr local_answer) {
        self->OnLocalByIdQuery(request, callback, std::move(local_answer));
      });
}

void ItemQueryHandler::OnLocalByIdQuery(const FindByIdsRequest& request, ResponseCallback callback,
                                        ResponsePtr local_answer) {
  switch (local_answer->status()) {
    case plenko::ds::SUCCESS:
      return callback(std::move(local_answer));
    case plenko::ds::PARTIAL_RESULTS:
      if (request.cached_only()) {
        local_answer->set_status(plenko::ds::SUCCESS);
        return callback(std::move(local_answer));
      }
      return QueryMissingItemsFromCloud(request, std::move(local_answer), std::move(callback));
    default:
      OMBREL_LOG(ERROR) << "Error querying local store for [" << request.ShortDebugString()
                        << "]:" << local_answer->ShortDebugString();
      return callback(std::move(local_answer));
  }
}

void ItemQueryHandler::QueryMissingItemsFromCloud(const FindByIdsRequest& request,
                                                  ResponsePtr local_answer,
                                                  ResponseCallback callback) {
  absl::flat_hash_set<int64_t> found;
  for (const auto& item : local_answer->item()) found.insert(item.stable_id());
  auto missing = std::make_unique<std::vector<int64_t>>();
  for (int64_t stable_id : request.stable_id()) {
    if (!found.contains(stable_id)) missing->push_back(stable_id);
  }
  Page local(std::move(local_answer));
  local_store_->GetItemIds(std::move(missing), [self = shared_from_this(), request, callback,
                                                local](Status status, StableIdMap ids) {
    self->OnGetItemIds(request, callback, local, status, std::move(ids));
  });
}

void ItemQueryHandler::OnGetItemIds(const FindByIdsRequest& request, ResponseCallback callback,
                                    Page local_answer, Status status, StableIdMap ids) {
  if (!IsFoundStatus(status)) {
    local_answer->set_error_message("Failed to map local -> cloud IDs.");
    local_answer->set_status(status);
    return callback(ReleaseAnswer(local_answer.get()));
  }
  FindByIdsRequest cloud_request;
  *cloud_request.mutable_field() = request.field();
  if (request.has_request_descriptor()) {
    *cloud_request.mutable_request_descriptor() = request.request_descriptor();
  }
  // Each id is asked of the cloud at most once, and never for an item the local answer holds.
  absl::flat_hash_set<std::string> asked;
  for (const auto& [stable_id, id] : ids) {
    if (absl::StartsWith(id, kLocalIdPrefix)) {
      OMBREL_LOG(ERROR) << "Ignoring item " << id << " that's missing from localstore";
      continue;
    }
    if (asked.insert(id).second) cloud_request.add_id(id);
  }
  for (const auto& item : local_answer->item()) asked.insert(item.id());
  for (const std::string& id : request.id()) {
    if (asked.insert(id).second) cloud_request.add_id(id);
  }
  if (cloud_request.id_size() == 0) {
    auto nothing = std::make_unique<ItemQueryResponse>();
    nothing->set_status(plenko::ds::SUCCESS);
    return OnCloudByIdQuery(request, std::move(callback), std::move(local_answer),
                            std::move(nothing));
  }
  cloud_store_->QueryByIds(cloud_request, [self = shared_from_this(), request, callback,
                                           local_answer](ResponsePtr cloud_answer) {
    self->OnCloudByIdQuery(request, callback, local_answer, std::move(cloud_answer));
  });
}

void ItemQueryHandler::OnCloudByIdQuery(const FindByIdsRequest& request, ResponseCallback callback,
                                        Page local_answer, ResponsePtr cloud_answer) {
  local_answer->set_status(cloud_answer->status());
  local_answer->clear_error_message();
  if (!IsFoundStatus(cloud_answer->status())) {
    OMBREL_LOG(ERROR) << "Failed to get items from the cloud: " << cloud_answer->ShortDebugString();
    local_answer->set_error_message(cloud_answer->error_message());
    return callback(ReleaseAnswer(local_answer.get()));
  }
  std::shared_ptr<QueryPageDelegate> delegate = delegate_.lock();
  if (delegate == nullptr) {
    return Answer(callback, plenko::ds::PRECONDITION_FAILED, "No notification delegate available.");
  }
  QueryPageDelegate::ItemList items;
  for (auto& item : *cloud_answer->mutable_item()) {
    items.push_back(std::make_unique<plenko::ds::Item>(std::move(item)));
  }
  delegate->NotifyQueriedItemsFromCloud(
      nullptr, /*query_complete=*/false, /*id_count=*/0, /*reset_counter=*/-1, std::move(items),
      [self = shared_from_this(), request, callback, local_answer](
          Status status, QueryPageDelegate::ItemList stored) {
        self->OnByIdQueriedItemsNotified(request, callback, local_answer, status,
                                         std::move(stored));
      });
}

void ItemQueryHandler::OnByIdQueriedItemsNotified(const FindByIdsRequest& request,
                                                  ResponseCallback callback, Page local_answer,
                                                  Status status,
                                                  QueryPageDelegate::ItemList items) {
  if (!IsFoundStatus(status)) {
    OMBREL_LOG(ERROR) << "Error saving items Status::" << plenko::ds::Status_Name(status);
  }
  for (auto& item : items) local_answer->mutable_item()->AddAllocated(item.release());
  // A lookup that comes back without some of its items must not read as complete.
  if (local_answer->status() == plenko::ds::SUCCESS && LacksRequestedItem(request, *local_answer)) {
    local_answer->set_status(plenko::ds::PARTIAL_RESULTS);
  }
  callback(ReleaseAnswer(local_answer.get()));
}

// ---- Quick-access queries ----

void ItemQueryHandler::QuickAccessQuery(const plenko::ds::ItemQueryWithOptions& query,
                                        ResponseCallback callback) {
  const plenko::ds::QueryOptions& options = query.options();
  cloud_store_->GetQuickAccessItems(options.page_size(), options.client_info(),
                                    [self = shared_from_this(), callback](ResponsePtr suggestions) {
                                      self->OnQuickAccessItemsFetched(callback,
                                                                      std::move(suggestions));
                                    });
}

void ItemQueryHandler::OnQuickAccessItemsFetched(ResponseCallback callback,
                                                 ResponsePtr suggestions) {
  if (suggestions->status() != plenko::ds::SUCCESS) {
    return Answer(callback, suggestions->status(), "");
  }
  FindByIdsRequest lookup;
  for (const auto& item : suggestions->item()) lookup.add_id(item.id());
  Page held(std::move(suggestions));
  QueryByIds(lookup, [held, callback](ResponsePtr answer) {
    if (!IsFoundStatus(answer->status())) {
      return Answer(callback, answer->status(), answer->error_message());
    }
    MergeQuickAccessResults(*held, answer.get());
    answer->set_status(plenko::ds::SUCCESS);
    callback(std::move(answer));
  });
}

void MergeQuickAccessResults(const ItemQueryResponse& suggestions, ItemQueryResponse* answer) {
  absl::flat_hash_map<std::string, int> position;
  for (int i = 0; i < answer->item_size(); ++i) position[answer->item(i).id()] = i;
  int placed = 0;
  for (const auto& suggestion : suggestions.item()) {
    auto found = position.find(suggestion.id());
    // A suggestion repeated after its item was placed leaves the order alone.
    if (found == position.end() || found->second < placed) continue;
    const int at = found->second;
    answer->mutable_item(at)->mutable_quick_access()->set_explanation_message(
        suggestion.quick_access().explanation_message());
    if (at != placed) {
      const std::string displaced = answer->item(placed).id();
      answer->mutable_item()->SwapElements(placed, at);
      position[suggestion.id()] = placed;
      position[displaced] = at;
    }
    ++placed;
  }
}

// ---- Aggregated queries ----

struct ItemQueryHandler::Aggregation {
  // The caller's request, with its limit.
  plenko::ds::ItemQueryRequest request;
  std::vector<ItemQueryResponse> collected;
  int64_t page_number = 1;
  ResponseCallback callback;
};

void ItemQueryHandler::AggregatedQuery(const plenko::ds::ItemQueryWithOptions& query,
                                       ResponseCallback callback) {
  plenko::ds::ItemQueryWithOptions first = query;
  plenko::ds::QueryOptions* options = first.mutable_options();
  options->clear_aggregate_responses();
  if (query.request().has_limit()) {
    // A page size below 1 would read as "no limit" in the store and could not be continued.
    options->set_page_size(std::max(query.request().limit(), 1));
    first.mutable_request()->clear_limit();
  } else {
    options->set_page_size(std::numeric_limits<int32_t>::max());
  }
  auto aggregation = std::make_shared<Aggregation>();
  aggregation->request = query.request();
  aggregation->callback = std::move(callback);
  PagedQuery(first, [self = shared_from_this(), aggregation](ResponsePtr page) {
    self->HandlePageForAggregatedQuery(aggregation, /*previous_tolerated=*/false, std::move(page));
  });
}

void ItemQueryHandler::HandlePageForAggregatedQuery(std::shared_ptr<Aggregation> aggregation,
                                                    bool previous_tolerated, ResponsePtr page) {
  if (aggregation->page_number > kAggregatedPageLogInterval) {
    OMBREL_LOG(ERROR) << "Potential infinite loop handling pages for aggregated Ombrel::Query.";
    aggregation->page_number = 1;
  }
  auto& collected = aggregation->collected;
  const plenko::ds::ItemQueryRequest& request = aggregation->request;
  if (request.has_sort() && page->status() == plenko::ds::SUCCESS && !collected.empty() &&
      collected.back().status() == plenko::ds::PARTIAL_RESULTS) {
    // In a sorted query the unfenced tail of a partial page is superseded by the next page.
    ItemQueryResponse& last = collected.back();
    const int unfenced = std::clamp(last.unfenced_results_count(), 0, last.item_size());
    last.mutable_item()->DeleteSubrange(last.item_size() - unfenced, unfenced);
  }
  const bool tolerated =
      IsRetryableStatus(page->status(), options_.treat_quota_exceeded_as_fatal());
  int64_t count = page->item_size();
  for (const auto& earlier : collected) count += earlier.item_size();
  const bool below_limit = !request.has_limit() || count < request.limit();
  if (page->has_more_data() && !page->continuation_token().empty() &&
      !(previous_tolerated && tolerated) && below_limit) {
    plenko::ds::ItemQueryWithOptions next;
    next.set_continuation_token(page->continuation_token());
    collected.push_back(std::move(*page));
    ++aggregation->page_number;
    return PagedQuery(next, [self = shared_from_this(), aggregation, tolerated](ResponsePtr p) {
      self->HandlePageForAggregatedQuery(aggregation, tolerated, std::move(p));
    });
  }
  if (collected.empty()) return aggregation->callback(std::move(page));
  auto answer = std::make_unique<ItemQueryResponse>();
  bool title_fallback = page->title_fallback_response();
  for (auto& earlier : collected) {
    title_fallback |= earlier.title_fallback_response();
    for (auto& item : *earlier.mutable_item()) *answer->add_item() = std::move(item);
  }
  for (auto& item : *page->mutable_item()) *answer->add_item() = std::move(item);
  const int limit =
      request.has_limit() ? std::max(request.limit(), 0) : std::numeric_limits<int32_t>::max();
  if (answer->item_size() > limit) {
    answer->mutable_item()->DeleteSubrange(limit, answer->item_size() - limit);
  }
  if (title_fallback) answer->set_title_fallback_response(true);
  answer->set_status(page->status());
  if (page->has_error_message()) answer->set_error_message(page->error_message());
  aggregation->callback(std::move(answer));
}

}  // namespace ombrel
