// Local titles: the file name under which an item shows in the mounted volume, kept as its
// local-only property "local-title". It is the cloud title mapped by the platform
// (PlatformDelegate::MapLocalTitle) and, with file-name uniqueness on, numbered so that no two
// items under one parent, and no two shared-store roots, have titles that match.
//
// An ItemTitleGenerator lives for one batch of item writes and remembers the titles it handed out
// and the counters at which numbering goes on, so that items of one batch do not collide even
// before any of them is stored.
//
// Threading: synchronous, on the data source's worker, inside the local store's transaction. A
// generator is never shared.

#ifndef CLIENT_SYNC_LOCAL_STORE_TITLES_H_
#define CLIENT_SYNC_LOCAL_STORE_TITLES_H_

#include <cstdint>
#include <functional>
#include <string>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "client/common/local_data_source.h"
#include "client/sync/local_store.h"
#include "dataservice/proto/item.pb.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel {

class MetricsDelegate;
struct Platform;

namespace sync {

// At most this many numbered candidates are tried for one title; past it the title counts as
// taken (FILE_EXISTS), so a folder full of same-named items cannot stall a write.
inline constexpr int64_t kMaxLocalTitleProbes = 10000;

// Whether a local title is safe as a file name: not empty, not "." or "..", no "/" and no NUL.
bool IsSafeLocalTitle(const std::string& title);

class ItemTitleGenerator {
 public:
  // Answers whether a title is taken.
  using CheckFunction = std::function<plenko::ds::Status(const std::string&, bool*)>;

  // None of the pointers is owned; `metrics` may be null.
  ItemTitleGenerator(LocalDataSource* data_source, Platform* platform, MetricsDelegate* metrics)
      : local_data_source_(data_source), platform_(platform), metrics_delegate_(metrics) {}
  ItemTitleGenerator(const ItemTitleGenerator&) = delete;
  ItemTitleGenerator& operator=(const ItemTitleGenerator&) = delete;

  // Loads every stored title (trashed and tombstoned items included) as the taken titles; after
  // a successful preload the store is not asked again. A failure only leaves it off.
  plenko::ds::Status PreloadAllTitles();

  // Whether `title` is taken under one of the item's parents: from memory, else from the store
  // (other items, neither trashed nor tombstoned). A title the store reports taken is remembered.
  plenko::ds::Status CheckItemLocalTitle(const plenko::ds::Item& item, const std::string& title,
                                         bool* exists);
  // Whether another shared-store root (of this batch or stored) has a matching title.
  plenko::ds::Status CheckTeamPlenkoRootLocalTitle(int64_t stable_id, const std::string& title,
                                                   bool* title_exists);
  // Remembers `title` as taken under every parent of a non-trashed item.
  void RecordItemLocalTitle(const plenko::ds::Item& item, const std::string& title);
  // After a preload, frees the stored item's own title for its new title: the preloaded sets
  // cannot tell an item from its siblings, and an item must not collide with itself.
  void ReleaseStoredLocalTitle(const plenko::ds::Item& stored_item);
  // Sets the item's local title to the first free one of its base title and the numbered
  // candidates, and remembers where the next search for that base title starts.
  plenko::ds::Status GenerateUniqueLocalTitle(plenko::ds::Item* item, const CheckFunction& check);

  // The platform's rules (the default ones without a platform delegate).
  std::string MatchKey(const std::string& title) const;
  bool IsValidTitle(const std::string& title) const;
  std::string MapTitle(const plenko::ds::Item& item, int64_t counter) const;

 private:
  LocalDataSource* const local_data_source_;
  Platform* const platform_;
  bool all_titles_loaded_ = false;
  absl::flat_hash_map<int64_t, absl::flat_hash_set<std::string>> titles_by_parent_;
  absl::flat_hash_map<int64_t, absl::flat_hash_map<std::string, int64_t>> next_suffix_by_parent_;
  absl::flat_hash_map<std::string, int64_t> team_root_next_suffix_;
  MetricsDelegate* const metrics_delegate_;
};

// Gives `item` its local title for the write (or checks the one it brings). SUCCESS, FILE_EXISTS
// or INVALID_LOCAL_TITLE (not written; reported to the caller), or the store's failure.
plenko::ds::Status GenerateLocalTitle(const LocalStore::PersistOptions& options,
                                      bool is_team_plenko_root, const plenko::ds::Item& old_item,
                                      plenko::ds::Item* item, ItemTitleGenerator* generator);

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_LOCAL_STORE_TITLES_H_
