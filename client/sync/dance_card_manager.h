// The short-term memory of save dances: a dance card records, for a few seconds, an item that an
// application trashed or renamed away (its stable id, titles and parents), so that a file which
// then takes that name in that folder can be recognised as the item's new content.
//
// Threading: not thread-safe; every operation runs on the sync engine's executor.

#ifndef CLIENT_SYNC_DANCE_CARD_MANAGER_H_
#define CLIENT_SYNC_DANCE_CARD_MANAGER_H_

#include <cstdint>
#include <set>
#include <string>

#include "dataservice/proto/status.pb.h"

namespace ombrel {
namespace sync {

class DanceCardManager {
 public:
  virtual ~DanceCardManager() = default;

  // Stores a new card. DANCE_CARD_MANAGER_ERROR, changing nothing, while a fresh card exists for
  // the stable id.
  virtual plenko::ds::Status CreateDanceCard(int64_t stable_id, const std::string& local_title,
                                             const std::string& title,
                                             std::set<int64_t> parent_stable_ids) = 0;
  // Replaces the latest titles and the parents of the item's card (fresh or stale), if any.
  virtual void UpdateDanceCard(int64_t stable_id, const std::string& local_title,
                               const std::string& title,
                               const std::set<int64_t>& parent_stable_ids) = 0;
  virtual void RemoveDanceCard(int64_t stable_id) = 0;
  // Erases the item's card: SUCCESS when it was fresh, DANCE_CARD_MANAGER_ERROR when it was stale
  // or absent.
  virtual plenko::ds::Status TakeDanceCard(int64_t stable_id) = 0;
  // Whether a fresh card exists; a stale one found is erased.
  virtual bool HasDanceCard(int64_t stable_id) = 0;
  // A card whose first or latest local title is `local_title` and whose parents share one with
  // `parent_stable_ids`: its stable id, its parents and the title that went with the matched local
  // title. False, outputs untouched, without one.
  virtual bool FindDanceCard(const std::string& local_title,
                             const std::set<int64_t>& parent_stable_ids, int64_t* stable_id,
                             std::string* title, std::set<int64_t>* card_parent_stable_ids) = 0;
};

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_DANCE_CARD_MANAGER_H_
