#include "client/common/local_data_source.h"

#include <utility>

namespace ombrel {

std::optional<CachedCorpusType> LocalStoreSharedData::GetCachedCorpusType() const {
  absl::MutexLock lock(&mutex_);
  return cached_corpus_type_;
}

void LocalStoreSharedData::SetCachedCorpusType(CachedCorpusType type) {
  absl::MutexLock lock(&mutex_);
  cached_corpus_type_ = type;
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
             [stable_id, &callback](plenko::ds::Status status,
                                    absl::flat_hash_map<int64_t, std::string> ids) {
               auto it = ids.find(stable_id);
               callback(status, it == ids.end() ? std::string() : it->second);
             });
}

}  // namespace ombrel
