// Search suggestions, passed to the service and timed, and the shared-plenko listing: answered
// by the local store while its list is complete, otherwise listed by the service, stored by the
// sync engine, and answered with what was stored.

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "client/base/clock.h"
#include "client/base/logging.h"
#include "client/common/item_query_support.h"
#include "client/common/itemcomparator.h"
#include "client/common/ombrel/ombrel_impl.h"

namespace ombrel {
namespace {

constexpr char kTeamPlenkosFile[] = "ombrel";
constexpr uint32_t kTeamPlenkosLimitCheck = 3701948555;

// The service is always asked for every shared plenko, hidden or not: its list replaces the
// stored one, and the caller's choice is applied to the answer afterwards.
plenko::ds::TeamPlenkoQueryRequest CloudTeamPlenkoQuery(
    const plenko::ds::TeamPlenkoQueryRequest& query) {
  plenko::ds::TeamPlenkoQueryRequest cloud_query = query;
  cloud_query.clear_hidden();
  return cloud_query;
}

void SortByTitleThenId(plenko::ds::ItemQueryResponse* answer) {
  plenko::ds::SortSpec sort;
  sort.set_type(plenko::ds::SortSpec::TITLE);
  sort.set_direction(plenko::ds::SortSpec::ASCENDING);
  const ItemComparator comparator(sort, /*break_ties_by_id=*/true);
  std::vector<plenko::ds::Item> items(answer->item().begin(), answer->item().end());
  std::stable_sort(items.begin(), items.end(),
                   [&comparator](const plenko::ds::Item& a, const plenko::ds::Item& b) {
                     return comparator.cmp(a, b) < 0;
                   });
  answer->clear_item();
  for (plenko::ds::Item& item : items) *answer->add_item() = std::move(item);
}

// Keeps the items whose stated hidden state is the asked one, and those that state none.
void KeepHiddenState(bool hidden, plenko::ds::ItemQueryResponse* answer) {
  auto* items = answer->mutable_item();
  items->erase(std::remove_if(items->begin(), items->end(),
                              [hidden](const plenko::ds::Item& item) {
                                return item.team_plenko_root_data().has_hidden() &&
                                       item.team_plenko_root_data().hidden() != hidden;
                              }),
               items->end());
}

}  // namespace

void OmbrelImpl::GetQuerySuggestions(
    const plenko::ds::GetQuerySuggestionsRequest& request,
    std::function<void(const plenko::ds::GetQuerySuggestionsResponse&)> callback) {
  plenko::ds::GetQuerySuggestionsResponse refused;
  refused.set_status(plenko::ds::PRECONDITION_FAILED);
  if (!CheckInitialized(callback, refused)) return;
  const SteadyTimePoint start = clock_->SteadyNow();
  // The answer always reaches the caller; only its timing needs the library.
  cloud_store_->GetQuerySuggestions(
      request, [weak = weak_from_this(), start, callback = std::move(callback)](
                   const plenko::ds::GetQuerySuggestionsResponse& response) {
        if (std::shared_ptr<OmbrelImpl> self = weak.lock()) {
          self->metrics_delegate_->RecordQuerySuggestionsLatency(
              SteadyDurationBetween(self->clock_->SteadyNow(), start));
        }
        callback(response);
      });
}

void OmbrelImpl::ListTeamPlenkos(const plenko::ds::TeamPlenkoQueryRequest& query,
                                 ItemQueryCallback callback) {
  if (query.has_limit()) {
    ReportFailedCheck(metrics_delegate_.get(), kTeamPlenkosLimitCheck, "!query.has_limit()",
                      OMBREL_LOCATION_IN("ListTeamPlenkos", kTeamPlenkosFile));
  }
  if (!CheckInitialized(callback, MakeItemQueryResponse(plenko::ds::PRECONDITION_FAILED, 0,
                                                        "Initialization has not completed."))) {
    return;
  }
  if (query.skip_localstore()) {
    ListTeamPlenkosFromCloud(query, std::move(callback), nullptr);
    return;
  }
  local_store_->ListTeamPlenkos(
      query,
      WeakCallback(std::function<void(OmbrelImpl*, std::unique_ptr<plenko::ds::ItemQueryResponse>)>(
          [query, callback = std::move(callback)](
              OmbrelImpl* self, std::unique_ptr<plenko::ds::ItemQueryResponse> local) {
            self->OnLocalTeamPlenkosListed(query, callback, std::move(local));
          })));
}

void OmbrelImpl::OnLocalTeamPlenkosListed(const plenko::ds::TeamPlenkoQueryRequest& query,
                                          ItemQueryCallback callback,
                                          std::unique_ptr<plenko::ds::ItemQueryResponse> local) {
  SortByTitleThenId(local.get());
  if (local->status() == plenko::ds::SUCCESS) {
    callback(std::move(local));
    return;
  }
  if (local->status() == plenko::ds::PARTIAL_RESULTS) {
    ListTeamPlenkosFromCloud(query, std::move(callback), std::move(local));
    return;
  }
  OMBREL_LOG(ERROR) << "Error getting shared plenkos from local store: "
                    << local->ShortDebugString();
  callback(std::move(local));
}

void OmbrelImpl::ListTeamPlenkosFromCloud(const plenko::ds::TeamPlenkoQueryRequest& query,
                                          ItemQueryCallback callback,
                                          std::unique_ptr<plenko::ds::ItemQueryResponse> local) {
  std::shared_ptr<plenko::ds::ItemQueryResponse> partial = std::move(local);
  cloud_store_->ListPlenkos(
      CloudTeamPlenkoQuery(query),
      WeakCallback(std::function<void(OmbrelImpl*, std::unique_ptr<plenko::ds::ItemQueryResponse>)>(
          [query, callback = std::move(callback), partial](
              OmbrelImpl* self, std::unique_ptr<plenko::ds::ItemQueryResponse> cloud) {
            self->OnCloudTeamPlenkosListed(query, callback, partial, std::move(cloud));
          })));
}

void OmbrelImpl::OnCloudTeamPlenkosListed(
    const plenko::ds::TeamPlenkoQueryRequest& query, ItemQueryCallback callback,
    const std::shared_ptr<plenko::ds::ItemQueryResponse>& local,
    std::unique_ptr<plenko::ds::ItemQueryResponse> cloud) {
  if (!SucceededAtLeastPartly(cloud->status())) {
    // The stored, partial list is better than none.
    if (local != nullptr) {
      callback(std::make_unique<plenko::ds::ItemQueryResponse>(*local));
      return;
    }
    callback(std::move(cloud));
    return;
  }
  sync_engine_->NotifyQueriedTeamPlenkosFromCloud(
      TakeItems(cloud.get()), /*replace=*/true,
      WeakCallback(std::function<void(OmbrelImpl*, std::unique_ptr<plenko::ds::ItemQueryResponse>)>(
          [query, callback = std::move(callback)](
              OmbrelImpl*, std::unique_ptr<plenko::ds::ItemQueryResponse> stored) {
            if (!SucceededAtLeastPartly(stored->status())) {
              OMBREL_LOG(ERROR) << "Error saving shared plenkos: " << stored->ShortDebugString();
            }
            if (query.has_hidden()) KeepHiddenState(query.hidden(), stored.get());
            callback(std::move(stored));
          })));
}

SyncEngine::ItemList OmbrelImpl::TakeItems(plenko::ds::ItemQueryResponse* answer) {
  SyncEngine::ItemList items;
  items.reserve(answer->item_size());
  for (plenko::ds::Item& item : *answer->mutable_item()) {
    items.push_back(std::make_unique<plenko::ds::Item>(std::move(item)));
  }
  answer->clear_item();
  return items;
}

}  // namespace ombrel
