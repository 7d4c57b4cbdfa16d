// A map of fixed capacity that forgets its least recently used entry when a new one would not fit.
// Both storing and finding a key make it the most recently used.
//
// Threading: none; one thread at a time.

#ifndef FS_CORE_STREAM_LRU_CACHE_H_
#define FS_CORE_STREAM_LRU_CACHE_H_

#include <cstddef>
#include <list>
#include <utility>

#include "absl/container/flat_hash_map.h"

namespace ombrel::fs {

template <typename Key, typename Value>
class LruCache {
 public:
  // `capacity` must be at least 1.
  explicit LruCache(size_t capacity) : capacity_(capacity) {}
  LruCache(const LruCache&) = delete;
  LruCache& operator=(const LruCache&) = delete;

  // Stores `value` under `key` and answers the stored value, valid until the key is dropped.
  Value& Put(const Key& key, Value value) {
    auto it = index_.find(key);
    if (it != index_.end()) {
      it->second->second = std::move(value);
      nodes_.splice(nodes_.begin(), nodes_, it->second);
      return it->second->second;
    }
    if (index_.size() >= capacity_) {
      index_.erase(nodes_.back().first);
      nodes_.pop_back();
    }
    nodes_.emplace_front(key, std::move(value));
    index_[key] = nodes_.begin();
    return nodes_.front().second;
  }

  // The value of `key`, or null.
  Value* Find(const Key& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    nodes_.splice(nodes_.begin(), nodes_, it->second);
    return &it->second->second;
  }

  size_t size() const { return index_.size(); }

 private:
  using Node = std::pair<Key, Value>;
  const size_t capacity_;
  // Most recently used first.
  std::list<Node> nodes_;
  absl::flat_hash_map<Key, typename std::list<Node>::iterator> index_;
};

}  // namespace ombrel::fs

#endif  // FS_CORE_STREAM_LRU_CACHE_H_
