// The dance-card manager (see dance_card_manager.h).

#include "client/sync/dance_card_manager.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/time/time.h"
#include "client/base/callbacks.h"
#include "client/base/clock.h"
#include "client/base/location.h"
#include "client/base/task_executor.h"

namespace ombrel {
namespace sync {

namespace {

using plenko::ds::Status;

// How long a card counts, how long after scheduling a collection runs, and how long a scheduled
// collection keeps further schedules from posting another.
constexpr absl::Duration kDanceCardLifetime = absl::Seconds(15);
constexpr absl::Duration kDanceCardCollectionDelay = absl::Seconds(15);
constexpr absl::Duration kDanceCardCollectionMark = absl::Seconds(2);

struct DanceCard {
  int64_t item_stable_id = 0;
  std::string current_local_title;
  std::string original_local_title;
  std::string current_title;
  std::string original_title;
  std::set<int64_t> parent_stable_ids;
  SteadyTimePoint creation_time;
};

bool ShareAParent(const std::set<int64_t>& a, const std::set<int64_t>& b) {
  auto left = a.begin();
  auto right = b.begin();
  while (left != a.end() && right != b.end()) {
    if (*left == *right) return true;
    if (*left < *right) {
      ++left;
    } else {
      ++right;
    }
  }
  return false;
}

class DanceCardManagerImpl : public DanceCardManager {
 public:
  DanceCardManagerImpl(TaskExecutor* executor, const Clock* clock)
      : executor_(executor), clock_(clock), collection_scheduled_(clock) {}

  Status CreateDanceCard(int64_t stable_id, const std::string& local_title,
                         const std::string& title, std::set<int64_t> parent_stable_ids) override;
  void UpdateDanceCard(int64_t stable_id, const std::string& local_title, const std::string& title,
                       const std::set<int64_t>& parent_stable_ids) override;
  void RemoveDanceCard(int64_t stable_id) override { cards_.erase(stable_id); }
  Status TakeDanceCard(int64_t stable_id) override;
  bool HasDanceCard(int64_t stable_id) override;
  bool FindDanceCard(const std::string& local_title, const std::set<int64_t>& parent_stable_ids,
                     int64_t* stable_id, std::string* title,
                     std::set<int64_t>* card_parent_stable_ids) override;

 private:
  bool IsFresh(const DanceCard& card) const {
    return SteadyDurationBetween(clock_->SteadyNow(), card.creation_time) <= kDanceCardLifetime;
  }
  void ScheduleGarbageCollection();
  void GarbageCollectDanceCards();

  TaskExecutor* const executor_;
  const Clock* const clock_;
  absl::flat_hash_map<int64_t, DanceCard> cards_;
  ExpiringFlag collection_scheduled_;
  // Posted collections hold a weak reference, so that one running after the manager is gone
  // touches nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

Status DanceCardManagerImpl::CreateDanceCard(int64_t stable_id, const std::string& local_title,
                                             const std::string& title,
                                             std::set<int64_t> parent_stable_ids) {
  auto found = cards_.find(stable_id);
  if (found != cards_.end()) {
    if (IsFresh(found->second)) return plenko::ds::DANCE_CARD_MANAGER_ERROR;
    cards_.erase(found);
  }
  DanceCard card;
  card.item_stable_id = stable_id;
  card.current_local_title = local_title;
  card.original_local_title = local_title;
  card.current_title = title;
  card.original_title = title;
  card.parent_stable_ids = std::move(parent_stable_ids);
  card.creation_time = clock_->SteadyNow();
  cards_.emplace(stable_id, std::move(card));
  ScheduleGarbageCollection();
  return plenko::ds::SUCCESS;
}

void DanceCardManagerImpl::UpdateDanceCard(int64_t stable_id, const std::string& local_title,
                                           const std::string& title,
                                           const std::set<int64_t>& parent_stable_ids) {
  auto found = cards_.find(stable_id);
  if (found == cards_.end()) return;
  found->second.current_local_title = local_title;
  found->second.current_title = title;
  found->second.parent_stable_ids = parent_stable_ids;
}

Status DanceCardManagerImpl::TakeDanceCard(int64_t stable_id) {
  auto found = cards_.find(stable_id);
  if (found == cards_.end()) return plenko::ds::DANCE_CARD_MANAGER_ERROR;
  const bool fresh = IsFresh(found->second);
  cards_.erase(found);
  return fresh ? plenko::ds::SUCCESS : plenko::ds::DANCE_CARD_MANAGER_ERROR;
}

bool DanceCardManagerImpl::HasDanceCard(int64_t stable_id) {
  auto found = cards_.find(stable_id);
  if (found == cards_.end()) return false;
  if (IsFresh(found->second)) return true;
  cards_.erase(found);
  return false;
}

bool DanceCardManagerImpl::FindDanceCard(const std::string& local_title,
                                         const std::set<int64_t>& parent_stable_ids,
                                         int64_t* stable_id, std::string* title,
                                         std::set<int64_t>* card_parent_stable_ids) {
  for (const auto& [id, card] : cards_) {
    const bool original = card.original_local_title == local_title;
    if (!original && card.current_local_title != local_title) continue;
    if (!ShareAParent(card.parent_stable_ids, parent_stable_ids)) continue;
    *stable_id = card.item_stable_id;
    *title = original ? card.original_title : card.current_title;
    *card_parent_stable_ids = card.parent_stable_ids;
    return true;
  }
  return false;
}

void DanceCardManagerImpl::ScheduleGarbageCollection() {
  if (collection_scheduled_.Get()) return;
  collection_scheduled_.Set(kDanceCardCollectionMark);
  std::weak_ptr<bool> alive = alive_;
  executor_->PostDelayedTask(kDanceCardCollectionDelay, OMBREL_FROM_HERE, [this, alive] {
    if (alive.expired()) return;
    GarbageCollectDanceCards();
  });
}

void DanceCardManagerImpl::GarbageCollectDanceCards() {
  // Strictly older than the lifetime: a card exactly 15 s old still counts.
  absl::erase_if(cards_, [this](const auto& entry) { return !IsFresh(entry.second); });
  if (!cards_.empty()) ScheduleGarbageCollection();
}

}  // namespace

std::unique_ptr<DanceCardManager> CreateDanceCardManager(TaskExecutor* executor,
                                                         const Clock* clock) {
  return std::make_unique<DanceCardManagerImpl>(executor, clock != nullptr ? clock : RealClock());
}

}  // namespace sync
}  // namespace ombrel
