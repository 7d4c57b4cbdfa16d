#include "client/common/local_data_source.h"

#include <algorithm>
#include <utility>

#include "client/common/item_util.h"

namespace ombrel {

std::optional<CachedCorpusType> LocalStoreSharedData::GetCachedCorpusType() const {
  absl::MutexLock lock(&mutex_);
  return cached_corpus_type_;
}

void LocalStoreSharedData::SetCachedCorpusType(CachedCorpusType type) {
  absl::MutexLock lock(&mutex_);
  cached_corpus_type_ = type;
}

bool LocalStoreSharedData::HasRecencyEntries() const {
  absl::MutexLock lock(&mutex_);
  return !recency_cache_.empty();
}

std::vector<LocalDataSource::LastUsedTeamPlenko> LocalStoreSharedData::ListRecentTeamPlenkos(
    size_t count) const {
  absl::MutexLock lock(&mutex_);
  std::vector<LocalDataSource::LastUsedTeamPlenko> out;
  out.reserve(std::min(count, recency_cache_.size()));
  for (auto it = recency_cache_.begin(); it != recency_cache_.end() && out.size() < count; ++it) {
    out.push_back({it->second.id, std::get<2>(it->first), it->second.active});
  }
  return out;
}

void LocalStoreSharedData::RebuildRecencyCache(const std::vector<plenko::ds::Item>& roots) {
  RecencyMap rebuilt;
  const std::string last_used_key = GetLocalPropertyKeyName(LocalPropertyKey::TP_LAST_USED);
  const std::string active_key = GetLocalPropertyKeyName(LocalPropertyKey::TP_ACTIVE);
  for (const plenko::ds::Item& root : roots) {
    const plenko::ds::LocalOnlyProperty* last_used = FindLocalOnlyProperty(last_used_key, root);
    const plenko::ds::LocalOnlyProperty* active = FindLocalOnlyProperty(active_key, root);
    RecencyKey key{last_used != nullptr && last_used->has_int64_value() ? last_used->int64_value()
                                                                         : 0,
                   root.title(), root.stable_id()};
    rebuilt.emplace(std::move(key),
                    RecencyEntry{root.id(), active != nullptr && active->has_bool_value() &&
                                                active->bool_value()});
  }
  {
    absl::MutexLock lock(&mutex_);
    recency_cache_.swap(rebuilt);
  }
  // The old list is freed here, outside the lock.
}

std::optional<int64_t> LocalStoreSharedData::MarkTeamPlenkoMostRecent(int64_t stable_id) {
  absl::MutexLock lock(&mutex_);
  if (recency_cache_.empty() || std::get<2>(recency_cache_.begin()->first) == stable_id) {
    return std::nullopt;
  }
  const int64_t stamp = std::get<0>(recency_cache_.begin()->first) + 1;
  for (auto it = recency_cache_.begin(); it != recency_cache_.end(); ++it) {
    if (std::get<2>(it->first) != stable_id) continue;
    auto node = recency_cache_.extract(it);
    std::get<0>(node.key()) = stamp;
    recency_cache_.insert(std::move(node));
    break;
  }
  return stamp;
}

void LocalStoreSharedData::ClearRecencyCache() {
  absl::MutexLock lock(&mutex_);
  recency_cache_.clear();
}

void LocalStoreSharedData::ClearRecencyCacheAndCorpusType() {
  absl::MutexLock lock(&mutex_);
  recency_cache_.clear();
  cached_corpus_type_.reset();
}

void LocalStoreSharedData::RecordStoredQuery(int64_t query_hash) {
  absl::MutexLock lock(&mutex_);
  stored_queries_[query_hash] = std::chrono::steady_clock::now();
}

std::optional<std::chrono::steady_clock::time_point> LocalStoreSharedData::GetStoredQueryTime(
    int64_t query_hash) const {
  absl::MutexLock lock(&mutex_);
  auto it = stored_queries_.find(query_hash);
  if (it == stored_queries_.end()) return std::nullopt;
  return it->second;
}

void LocalDataSource::GetItemId(int64_t stable_id,
                                std::function<void(plenko::ds::Status, std::string)> callback) {
  GetItemIds(std::make_unique<std::vector<int64_t>>(1, stable_id),
             [stable_id, callback = std::move(callback)](plenko::ds::Status status,
                                    absl::flat_hash_map<int64_t, std::string> ids) {
               auto it = ids.find(stable_id);
               callback(status, it == ids.end() ? std::string() : it->second);
             });
}

}  // namespace ombrel
