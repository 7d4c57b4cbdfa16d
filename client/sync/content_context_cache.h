// The registry of the content contexts opened for reading, by the item's stable id, so that every
// opener of one item shares one context. The open task registers a context and the close task
// removes it when its last opener closes; the engine looks contexts up to answer size and cache
// questions about items that are open.
//
// Threading: used on the sync engine's executor only. No locks.

#ifndef CLIENT_SYNC_CONTENT_CONTEXT_CACHE_H_
#define CLIENT_SYNC_CONTENT_CONTEXT_CACHE_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "absl/container/flat_hash_map.h"
#include "client/sync/content_context_impl.h"

namespace ombrel {

class MetricsDelegate;

namespace sync {

class ContentContextCache {
 public:
  // `metrics_delegate` (may be null, not owned) hears the registry's failed checks.
  explicit ContentContextCache(MetricsDelegate* metrics_delegate);
  // Logs how many contexts are still registered, when any are.
  ~ContentContextCache();
  ContentContextCache(const ContentContextCache&) = delete;
  ContentContextCache& operator=(const ContentContextCache&) = delete;

  // The open context of the item, or null.
  std::shared_ptr<ContentContextImpl> Find(int64_t stable_id) const;
  // The open context of the item with one more opener counted (`open_count_` raised), or null.
  std::shared_ptr<ContentContextImpl> Acquire(int64_t stable_id);
  // Registers `context` under its stable id. A second context for an item that has one is a
  // failed check and is not registered (its opener should have shared the registered one).
  bool Register(std::shared_ptr<ContentContextImpl> context);
  // Removes `context` when it is the one registered for its item; another item's or a replaced
  // context leaves the registry as it is.
  void Remove(const ContentContextImpl& context);
  // After two items exchanged their content: each open context moves to the other stable id and
  // takes it as its own, so that open handles follow the content they read.
  void SwapStableIds(int64_t stable_id_a, int64_t stable_id_b);
  size_t size() const { return context_map_.size(); }

 private:
  MetricsDelegate* const metrics_delegate_;
  absl::flat_hash_map<int64_t, std::shared_ptr<ContentContextImpl>> context_map_;
};

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_CONTENT_CONTEXT_CACHE_H_
