// The collector of the change records of one local-store transaction. The task that opens a
// transaction creates a NotificationHelper over the engine's change-notification target and hands
// it to LocalStore::BeginTransaction; the store's writes add records to it, and a successful commit
// makes it deliver them (SendNotifications). A rolled-back transaction's records are never sent.
//
// A transaction is either the user's own local mutation (kind 0: every record is the result of a
// local operation and the notification is client-initiated) or a cloud merge (any other kind: only
// records of items whose queued local work the merge completed are marked local). A merge also
// hands over the cloud listing's order, so that observers hear the changes in that order.
//
// Threading: used on the sync engine's executor only; no locks. The helper must outlive the
// transaction it was given to. The target is not owned and must outlive the helper.

#ifndef CLIENT_SYNC_NOTIFICATION_HELPER_H_
#define CLIENT_SYNC_NOTIFICATION_HELPER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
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
  // The kind of a transaction of the user's own local mutations.
  static constexpr int kLocalMutation = 0;

  // A local-mutation helper. `target` may be null: the records are then collected and dropped.
  explicit NotificationHelper(ChangeNotificationTarget* target)
      : NotificationHelper(kLocalMutation, target, false) {}
  // A helper of `kind`; a `suppress`ed one delivers nothing.
  NotificationHelper(int kind, ChangeNotificationTarget* target, bool suppress)
      : kind_(kind), target_(target), muted_(suppress) {}
  NotificationHelper(const NotificationHelper&) = delete;
  NotificationHelper& operator=(const NotificationHelper&) = delete;

  // In a merge, the stable ids of items whose queued local work the merge completed: their
  // records are marked as results of a local operation. Ignored by a local-mutation helper, which
  // marks every record.
  void set_local_operation_stable_ids(absl::flat_hash_set<int64_t> stable_ids) {
    local_operation_stable_ids_ = std::move(stable_ids);
  }
  void AddLocalOperationStableId(int64_t stable_id) {
    local_operation_stable_ids_.insert(stable_id);
  }
  // The position of each item id in the cloud listing; when not empty, records are delivered in
  // that order (records whose item id is not listed first, in the order they were added).
  void set_change_order(absl::flat_hash_map<std::string, int64_t> change_order) {
    change_order_ = std::move(change_order);
  }
  // A muted helper delivers nothing (SendNotifications only empties it).
  void set_muted(bool muted) { muted_ = muted; }
  bool muted() const { return muted_; }
  int kind() const { return kind_; }

  // Keeps the record for delivery, marking it `result_of_local_operation` under the kind's rule.
  // A null record is ignored.
  void AddChange(std::unique_ptr<plenko::ds::ItemChange> change);
  void AddChanges(std::vector<std::unique_ptr<plenko::ds::ItemChange>> changes);
  void AddWorkspaceChange(std::unique_ptr<plenko::ds::WorkspaceChange> change);
  void AddWorkspaceChanges(std::vector<std::unique_ptr<plenko::ds::WorkspaceChange>> changes);

  // Unless muted or empty, hands the item changes (ordered by the listing, merged per stable id)
  // as one ListChangesResponse to the target, then the workspace changes, if any. Empties both
  // lists.
  void SendNotifications();

  bool empty() const { return changes_.empty() && workspace_changes_.empty(); }
  const std::vector<std::unique_ptr<plenko::ds::ItemChange>>& changes() const { return changes_; }
  const std::vector<std::unique_ptr<plenko::ds::WorkspaceChange>>& workspace_changes() const {
    return workspace_changes_;
  }

 private:
  bool IsLocal(bool has_stable_id, int64_t stable_id) const;
  // Stable sort by the listing position of each record's item id (-1 when not listed).
  void SortByChangeOrder(std::vector<std::unique_ptr<plenko::ds::ItemChange>>* changes) const;

  const int kind_;
  ChangeNotificationTarget* const target_;
  bool muted_ = false;
  absl::flat_hash_set<int64_t> local_operation_stable_ids_;
  absl::flat_hash_map<std::string, int64_t> change_order_;
  std::vector<std::unique_ptr<plenko::ds::ItemChange>> changes_;
  std::vector<std::unique_ptr<plenko::ds::WorkspaceChange>> workspace_changes_;
};

// Folds records of one stable id into one: the place and `old_item` of the first record, the
// contents of the last (its item or its deletion), `result_of_local_operation` only when every
// folded record had it. A local id ("local-" and the stable id) that the first record carried as
// item id or shared-store id is kept, since observers know the item by it. Records without a
// stable id, swap records and records of local-property changes are kept as they are and fold
// with nothing.
std::vector<std::unique_ptr<plenko::ds::ItemChange>> MergeChangesByStableId(
    std::vector<std::unique_ptr<plenko::ds::ItemChange>> changes);

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_NOTIFICATION_HELPER_H_
