// The query-result cache of the asynchronous local store (see async_local_store.h).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/base/location.h"
#include "client/common/async_local_store.h"
#include "client/common/item_util.h"
#include "client/common/platform.h"

namespace ombrel {

namespace {

constexpr char kFsQueryFileName[] = "async_local_store";

// The code under which a listed item without a local title is reported.
constexpr uint32_t kItemWithoutLocalTitleCode = 2903714561u;

PlatformDelegate* DelegateOf(Platform* platform) {
  return platform != nullptr ? platform->delegate.get() : nullptr;
}

}  // namespace

QueryResultCache::QueryResultCache(Platform* platform, MetricsDelegate* metrics_delegate,
                                   bool thread_checks_disabled)
    : platform_(platform), metrics_delegate_(metrics_delegate) {
  thread_checker_.set_disabled(thread_checks_disabled);
}

bool QueryResultCache::IsPointLookup(const plenko::ds::PlenkoFSQuery& query) {
  return query.has_child_local_title() || query.has_item_stable_id();
}

bool QueryResultCache::IsTitleLookup(const plenko::ds::PlenkoFSQuery& query) {
  return IsPointLookup(query) && query.has_parent_stable_id() && query.has_child_local_title();
}

bool QueryResultCache::IsChildrenListing(const plenko::ds::PlenkoFSQuery& query) {
  return !IsPointLookup(query) && query.has_parent_stable_id() && !query.has_local_property() &&
         !query.return_trashed_items();
}

std::string QueryResultCache::Key(const plenko::ds::PlenkoFSQuery& query) {
  std::string key;
  query.SerializePartialToString(&key);
  return key;
}

std::optional<QueryResultCache::Answer> QueryResultCache::Get(
    const plenko::ds::PlenkoFSQuery& query) {
  thread_checker_.AssertCalledOnConstructionThread(OMBREL_LOCATION_IN("Get", kFsQueryFileName));
  const std::string key = Key(query);
  if (IsPointLookup(query)) {
    if (Items* items = lookup_results_.Get(key)) return Answer{plenko::ds::SUCCESS, *items};
    if (IsTitleLookup(query)) {
      if (std::optional<Answer> answer = GetByTitle(query)) return answer;
    }
    if (unavailable_lookups_.Get(key) != nullptr) {
      return Answer{plenko::ds::UNAVAILABLE_RESOURCE,
                    std::make_shared<const std::vector<plenko::ds::Item>>()};
    }
    return std::nullopt;
  }
  if (Items* items = listing_results_.Get(key)) return Answer{plenko::ds::SUCCESS, *items};
  return std::nullopt;
}

std::optional<QueryResultCache::Answer> QueryResultCache::GetByTitle(
    const plenko::ds::PlenkoFSQuery& query) {
  PlatformDelegate* delegate = DelegateOf(platform_);
  if (delegate == nullptr) return std::nullopt;
  ChildrenIndexEntry* entry = children_index_.Get(query.parent_stable_id());
  if (entry == nullptr) return std::nullopt;
  auto it = entry->by_title.find(delegate->HashLocalTitle(query.child_local_title()));
  if (it == entry->by_title.end()) return std::nullopt;
  for (const plenko::ds::Item* item : it->second) {
    if (delegate->MatchLocalTitle(GetLocalTitle(*item), query.child_local_title())) {
      return Answer{plenko::ds::SUCCESS,
                    std::make_shared<const std::vector<plenko::ds::Item>>(1, *item)};
    }
  }
  return std::nullopt;
}

void QueryResultCache::Store(const plenko::ds::PlenkoFSQuery& query, plenko::ds::Status status,
                             const Items& items) {
  thread_checker_.AssertCalledOnConstructionThread(OMBREL_LOCATION_IN("Store", kFsQueryFileName));
  const std::string key = Key(query);
  if (status == plenko::ds::UNAVAILABLE_RESOURCE) {
    unavailable_lookups_.Put(key, true);
    return;
  }
  if (status != plenko::ds::SUCCESS || items == nullptr) return;
  if (IsPointLookup(query)) {
    lookup_results_.Put(key, items);
    return;
  }
  listing_results_.Put(key, items);
  if (IsChildrenListing(query)) RebuildChildrenIndex(query.parent_stable_id(), items);
}

void QueryResultCache::RebuildChildrenIndex(int64_t parent_stable_id, const Items& items) {
  PlatformDelegate* delegate = DelegateOf(platform_);
  if (delegate == nullptr) return;
  ChildrenIndexEntry* entry = children_index_.Put(parent_stable_id, ChildrenIndexEntry{});
  entry->by_title.reserve(items->size());
  for (const plenko::ds::Item& item : *items) {
    const plenko::ds::LocalOnlyProperty* title = FindLocalTitleProperty(item);
    if (title == nullptr) {
      ReportFailedCheck(metrics_delegate_, kItemWithoutLocalTitleCode, "false",
                        OMBREL_LOCATION_IN("Store", kFsQueryFileName));
      children_index_.Erase(parent_stable_id);
      return;
    }
    entry->by_title[delegate->HashLocalTitle(title->string_value())].push_back(&item);
  }
  entry->items = items;
}

void QueryResultCache::Clear() {
  thread_checker_.AssertCalledOnConstructionThread(OMBREL_LOCATION_IN("Clear", kFsQueryFileName));
  lookup_results_.Clear();
  listing_results_.Clear();
  children_index_.Clear();
  unavailable_lookups_.Clear();
}

}  // namespace ombrel
