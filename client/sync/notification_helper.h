// The collector of the change records of one local-store transaction. The task that opens a
// transaction creates a NotificationHelper over the engine's change-notification target and hands
// it to LocalStore::BeginTransaction; the store's writes add records to it, and a successful commit
// makes it deliver them (SendNotifications). A rolled-back transaction's records are never sent.
//
// Threading: used on the sync engine's executor only; no locks. The helper must outlive the
// transaction it was given to. The target is not owned and must outlive the helper.

#ifndef CLIENT_SYNC_NOTIFICATION_HELPER_H_
#define CLIENT_SYNC_NOTIFICATION_HELPER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "dataservice/proto/change.pb.h"
#include "dataservice/proto/workspace.pb.h"

namespace ombrel {
namespace sync {

// Receives the changes of committed transactions (implemented by the engine's client side).
class ChangeNotificationTarget {
 public:
  virtual ~ChangeNotificationTarget() = default;
  // The item changes of one commit, merged per stable id, in the order they were first made.
  virtual void OnItemChanges(std::unique_ptr<plenko::ds::ListChangesResponse> changes) = 0;
  // The workspace changes of one commit, in the order they were made.
  virtual void OnWorkspaceChanges(
      std::vector<std::unique_ptr<plenko::ds::WorkspaceChange>> changes) = 0;
};

class NotificationHelper {
 public:
  // `target` may be null: the records are then collected and dropped.
  explicit NotificationHelper(ChangeNotificationTarget* target) : target_(target) {}
  NotificationHelper(const NotificationHelper&) = delete;
  NotificationHelper& operator=(const NotificationHelper&) = delete;

  // Only changes of these stable ids are marked as results of a local operation; without a
  // filter every change is.
  void SetStableIdFilter(absl::flat_hash_set<int64_t> stable_ids) {
    stable_id_filter_ = std::move(stable_ids);
  }
  // A muted helper delivers nothing (SendNotifications only empties it).
  void set_muted(bool muted) { muted_ = muted; }
  bool muted() const { return muted_; }

  // Keeps the record for delivery, marking it `result_of_local_operation` under the filter rule.
  // A null record is ignored.
  void AddChange(std::unique_ptr<plenko::ds::ItemChange> change);
  void AddChanges(std::vector<std::unique_ptr<plenko::ds::ItemChange>> changes);
  void AddWorkspaceChanges(std::vector<std::unique_ptr<plenko::ds::WorkspaceChange>> changes);

  // Unless muted or empty, hands the item changes (merged per stable id) as one
  // ListChangesResponse to the target, then the workspace changes, if any. Empties both lists.
  void SendNotifications();

  bool empty() const { return changes_.empty() && workspace_changes_.empty(); }
  const std::vector<std::unique_ptr<plenko::ds::ItemChange>>& changes() const { return changes_; }
  const std::vector<std::unique_ptr<plenko::ds::WorkspaceChange>>& workspace_changes() const {
    return workspace_changes_;
  }

 private:
  bool IsLocal(bool has_stable_id, int64_t stable_id) const;

  ChangeNotificationTarget* const target_;
  std::optional<absl::flat_hash_set<int64_t>> stable_id_filter_;
  bool muted_ = false;
  std::vector<std::unique_ptr<plenko::ds::ItemChange>> changes_;
  std::vector<std::unique_ptr<plenko::ds::WorkspaceChange>> workspace_changes_;
};

// Folds records of one stable id into one: the place and `old_item` of the first record, the
// contents of the last (its item or its deletion), `result_of_local_operation` only when every
// folded record had it. Records without a stable id are kept as they are.
std::vector<std::unique_ptr<plenko::ds::ItemChange>> MergeChangesByStableId(
    std::vector<std::unique_ptr<plenko::ds::ItemChange>> changes);

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_NOTIFICATION_HELPER_H_
