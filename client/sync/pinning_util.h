// Pin setting: making items available offline. The pin state of an item is its local-only
// property "pinned"; pinning a folder pins everything below it, and unpinning it unpins every
// descendant that no other pinned parent keeps pinned. The content-cache helpers keep the cache
// entries of pinned items out of eviction.
//
// Threading: synchronous, on the caller's thread; the data-source calls are the synchronous ones,
// so these run on the data source's worker (inside the local store's transaction).

#ifndef CLIENT_SYNC_PINNING_UTIL_H_
#define CLIENT_SYNC_PINNING_UTIL_H_

#include <cstdint>
#include <functional>

#include "absl/container/flat_hash_map.h"
#include "client/common/local_data_source.h"
#include "client/sync/local_store.h"
#include "dataservice/proto/item.pb.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel {

class ContentCache;
class MetricsDelegate;

namespace sync {

// Calls the step for the descendants of a folder (the local store binds
// VisitDescendantsForPinning to its data source); the step may change the item it gets. The
// pin-state cache of an unpin relies on parents being visited before their children.
using DescendantVisitor = std::function<plenko::ds::Status(
    const plenko::ds::Item&, const std::function<plenko::ds::Status(plenko::ds::Item*)>&)>;
// Told of every item whose pin state was written, with the state that was written.
using PinnedChangedCallback = std::function<void(const plenko::ds::Item&, bool)>;
// Stable id -> whether that item is pinned, for one operation.
using PinStateCache = absl::flat_hash_map<int64_t, bool>;

// Gives the item (for a shortcut to a file: its target) the pin state, and for a folder every
// descendant that `visit_descendants` reaches. When unpinning, a descendant that another pinned
// parent still holds stays pinned, and is reported with the state it keeps. Returns the first
// failure; items written before it stay written. `metrics` may be null.
plenko::ds::Status SetPinned(bool pinned, const LocalStore::PersistOptions& options,
                             LocalDataSource* data_source, plenko::ds::Item* item,
                             const DescendantVisitor& visit_descendants,
                             PinnedChangedCallback on_pinned_changed, MetricsDelegate* metrics);

// Writes the item's "pinned" property (and "offlineStatus" 1 for a non-folder). When pinning, a
// trashed item, a shortcut and a hosted document (unless `pin_editor_files`) are left alone.
// `*changed` tells whether the item was written.
plenko::ds::Status SetPinnedProperty(bool pinned, bool* changed, plenko::ds::Item* item,
                                     const LocalStore::PersistOptions& options,
                                     LocalDataSource* data_source);

// Whether one of the item's parents is pinned, read from `cache` or the data source (a parent
// without the property is not pinned); the answers read are added to `cache`.
plenko::ds::Status IsPinnedThroughAnyParent(const plenko::ds::Item& item,
                                            LocalDataSource* data_source, PinStateCache* cache,
                                            bool* pinned);

// Pins an item that is not pinned when one of its parents is (with its descendants).
plenko::ds::Status PinIfAnyParentPinned(const LocalStore::PersistOptions& options,
                                        LocalDataSource* data_source, plenko::ds::Item* item,
                                        const DescendantVisitor& visit_descendants,
                                        PinnedChangedCallback on_pinned_changed,
                                        MetricsDelegate* metrics);

// The local store's names for the two helpers above.
inline plenko::ds::Status MaybeInheritPin(const LocalStore::PersistOptions& options,
                                          LocalDataSource* data_source, plenko::ds::Item* item,
                                          const DescendantVisitor& visit_descendants,
                                          PinnedChangedCallback on_pinned_changed,
                                          MetricsDelegate* metrics) {
  return PinIfAnyParentPinned(options, data_source, item, visit_descendants,
                              std::move(on_pinned_changed), metrics);
}
inline plenko::ds::Status PersistPinnedState(bool pinned, bool* changed, plenko::ds::Item* item,
                                             const LocalStore::PersistOptions& options,
                                             LocalDataSource* data_source) {
  return SetPinnedProperty(pinned, changed, item, options, data_source);
}

// For a pinned item, locks its content-cache entry against eviction: the inactive entry of its
// head revision when it has one, else its current entry. `flag` names who pins (the cache keeps
// one lock per entry, so it does not tell pins apart).
plenko::ds::Status PinContentCacheEntries(const plenko::ds::Item& item, ContentCache* cache,
                                          bool flag);
// For an item that is not pinned, unlocks its current entry (kept when the item is marked
// "do-not-upload": its only copy is local) and every inactive entry.
void UnpinContentCacheEntries(const plenko::ds::Item& item, ContentCache* cache, bool flag);

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_PINNING_UTIL_H_
