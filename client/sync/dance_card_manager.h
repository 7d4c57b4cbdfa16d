// Short-term memory of recently updated files, so that the file-dance manager can recognise an
// application's save by replacement: the new content is written to a temporary file, the old file
// renamed, trashed or deleted, and the temporary file given the old name. When a file update is
// committed the file-dance manager records a dance card (the file's stable id, titles and
// parents); a file created or renamed to one of those titles under one of those parents soon
// after finds the card and takes the old item's place instead of becoming a new item.
//
// A card counts for 15 seconds from its creation (exactly 15 s still counts); updates widen what it
// matches but do not renew it. Stale cards are collected on the executor. Nothing is persisted.
//
// Threading: every operation is called on the executor given to CreateDanceCardManager, where the
// collections run too. No locks. Collections still pending when the manager is destroyed do
// nothing.

#ifndef CLIENT_SYNC_DANCE_CARD_MANAGER_H_
#define CLIENT_SYNC_DANCE_CARD_MANAGER_H_

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "dataservice/proto/status.pb.h"

namespace ombrel {

class Clock;
class TaskExecutor;

namespace sync {

class DanceCardManager {
 public:
  virtual ~DanceCardManager() = default;

  // Records a card for `stable_id`. DANCE_CARD_MANAGER_ERROR, changing nothing, when a fresh card
  // exists for it; a stale one is replaced.
  virtual plenko::ds::Status CreateDanceCard(int64_t stable_id, const std::string& local_title,
                                             const std::string& title,
                                             std::set<int64_t> parent_stable_ids) = 0;
  // Replaces the current titles and the parents of the card for `stable_id`, fresh or stale; its
  // original titles and creation time stay. Without a card nothing happens.
  virtual void UpdateDanceCard(int64_t stable_id, const std::string& local_title,
                               const std::string& title,
                               const std::set<int64_t>& parent_stable_ids) = 0;
  virtual void RemoveDanceCard(int64_t stable_id) = 0;
  // Removes the card for `stable_id`: SUCCESS when it was fresh, DANCE_CARD_MANAGER_ERROR when it
  // was stale or missing.
  virtual plenko::ds::Status TakeDanceCard(int64_t stable_id) = 0;
  // True when a fresh card exists; a stale card met here is removed.
  virtual bool HasDanceCard(int64_t stable_id) = 0;
  // Looks for a card, fresh or stale, whose current or original local title is `local_title` and
  // which shares a parent with `parent_stable_ids`. On a match fills the outputs (the title given
  // at creation when `local_title` is the original local title, else the current title) and
  // answers true; otherwise answers false and leaves the outputs alone. Among several matches any
  // one may be answered.
  virtual bool FindDanceCard(const std::string& local_title,
                             const std::set<int64_t>& parent_stable_ids, int64_t* stable_id,
                             std::string* title, std::set<int64_t>* card_parent_stable_ids) = 0;
};

// A manager living on `executor` (not owned, must outlive the manager), measuring card ages on
// `clock` (not owned; the process's steady clock when null).
std::unique_ptr<DanceCardManager> CreateDanceCardManager(TaskExecutor* executor,
                                                         const Clock* clock = nullptr);

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_DANCE_CARD_MANAGER_H_
