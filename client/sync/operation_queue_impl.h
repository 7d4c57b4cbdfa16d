// The inside of OperationQueue, shared by its source files: the logged list of operations, the
// side maps that find operations by id, item, copy source and kind, the parent map used for
// ancestry, and the routines that enter, remove, detach and link operations. Private to the queue.
//
// Threading: as the queue, one owner on the sync engine's thread.

#ifndef CLIENT_SYNC_OPERATION_QUEUE_IMPL_H_
#define CLIENT_SYNC_OPERATION_QUEUE_IMPL_H_

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "client/sync/operation_queue.h"

namespace ombrel {
namespace sync {

using OperationList = std::list<Operation>;
using MutableOperationIterator = OperationList::iterator;
using OperationsMap = absl::flat_hash_map<int64_t, std::vector<MutableOperationIterator>>;
using OperationMap = absl::flat_hash_map<int64_t, MutableOperationIterator>;

// The operations in append order, their count, and the log of every change not yet saved. Each
// change writes exactly one mutation.
//
// A journal can be opened around a compound change: every operation changed while it is open
// keeps its earlier state, so that a change that fails half-way can be undone exactly, mutation
// log included.
class LoggedOperationList {
 public:
  LoggedOperationList(MetricsDelegate* metrics_delegate, OperationList operations);

  // Appends a copy and logs its persist.
  MutableOperationIterator Append(const Operation& operation);
  // Replaces the operation at `it` by `new_operation` (which may be `*it` itself, changed in place
  // after `Touch`) and logs its persist. Ends the process when the result is inconsistent.
  void Update(MutableOperationIterator it, const Operation& new_operation);
  // Logs the delete, unlinks and destroys the operation, and returns the position after it.
  MutableOperationIterator Erase(MutableOperationIterator it);

  // Records the state of `*it` in the open journal before it is changed in place.
  void Touch(MutableOperationIterator it);
  void OpenJournal();
  // Puts every journaled operation back and drops the mutations logged since the journal opened.
  void RollBackJournal();
  void CloseJournal();

  MutableOperationIterator begin() { return operations_.begin(); }
  MutableOperationIterator end() { return operations_.end(); }
  MutableOperationIterator Mutable(OperationQueueIterator it) {
    return operations_.erase(it, it);
  }
  const OperationList& operations() const { return operations_; }
  int64_t size() const { return operation_list_size_; }
  MutationLog<Operation>& mutation_log() { return *mutation_log_; }
  MetricsDelegate* metrics_delegate() const { return metrics_delegate_; }

 private:
  MetricsDelegate* metrics_delegate_;
  OperationList operations_;
  std::shared_ptr<MutationLog<Operation>> mutation_log_;
  int64_t operation_list_size_ = 0;

  bool journal_open_ = false;
  size_t journal_log_size_ = 0;
  std::vector<std::pair<MutableOperationIterator, Operation>> journal_;
  absl::flat_hash_set<const Operation*> journaled_;
};

// Parents of items for ancestry checks: the stored folder parents, then the parents that queued
// operations name. Each operation's share of `operation_parents` is remembered by operation id,
// so that removing an operation takes away exactly the parents it added.
struct MutableParentMap {
  std::shared_ptr<const FolderParentMap> stored_parents;
  absl::flat_hash_map<int64_t, std::vector<int64_t>> operation_parents;
  // Operation id -> (item stable id, the parents that operation added).
  absl::flat_hash_map<int64_t, std::pair<int64_t, std::vector<int64_t>>> added_by_operation;

  // The item's stored parents followed by those its queued operations name.
  std::vector<int64_t> ParentsOf(int64_t stable_id) const;
};

class OperationQueue::Impl {
 public:
  Impl(const options::InitializeOptions& options, OperationQueueHost* local_store,
       ActivityDelegate* activity_delegate, MetricsDelegate* metrics_delegate,
       OperationList operations, std::shared_ptr<const FolderParentMap> folder_parent_map);

  // Reading.
  const OperationList& operations() const { return logged_operation_list_.operations(); }
  int64_t size() const { return logged_operation_list_.size(); }
  int64_t stable_id_count() const { return static_cast<int64_t>(stable_id_operations_map_.size()); }
  OperationQueueIterator Find(int64_t id) const;
  std::vector<OperationQueueIterator> GetOperationsForStableId(int64_t stable_id) const;
  bool HasOperationsForStableId(int64_t stable_id) const {
    return stable_id_operations_map_.contains(stable_id);
  }
  std::vector<OperationQueueIterator> ValuesOf(const OperationMap& map) const;
  bool IsContentUpdateAfterQueuedCreate(const Operation& operation) const;

  // Changing.
  plenko::ds::Status ApplyDelta(OperationQueueIterator position, Operation* delta);
  OperationQueueIterator Erase(OperationQueueIterator position);

  MetricsDelegate* metrics_delegate() const { return metrics_delegate_; }
  const options::InitializeOptions& options() const { return options_; }
  const OperationMap& shared_root_operation_map() const { return shared_root_operation_map_; }
  const OperationMap& trash_operation_map() const { return trash_operation_map_; }
  const OperationMap& uploading_operation_map() const { return uploading_operation_map_; }
  MutationLog<Operation>& mutation_log() { return logged_operation_list_.mutation_log(); }
  const std::vector<int64_t>& repaired_operation_ids() const { return repaired_operation_ids_; }

 private:
  // Loading: repairs or drops damaged stored operations; answers the ids of those repaired.
  absl::flat_hash_set<int64_t> RepairLoadedOperations(OperationList* operations);
  void BuildOperationMaps();

  // Side maps.
  void AddOperationToMaps(MutableOperationIterator it, bool with_title);
  void RemoveOperationFromMaps(MutableOperationIterator it, const std::string& title,
                               bool remove_parents);
  bool RemoveFromOperationsMap(MutableOperationIterator it, OperationsMap* map, int64_t key);
  void UpdateParentMap(const Operation& operation);
  void RemoveParentsAddedBy(int64_t operation_id);

  // Links.
  void DetachOperation(MutableOperationIterator it);
  plenko::ds::Status AddOperationDependencies(Operation* operation);
  plenko::ds::Status GetItemAncestors(int64_t stable_id, std::vector<int64_t>* ancestors) const;
  std::vector<MutableOperationIterator> GetRequiredRemovals(const Operation& operation) const;
  plenko::ds::Status PathExistsBetweenOperations(const Operation& predecessor,
                                                 const Operation& successor, bool* exists) const;
  plenko::ds::Status AddDependency(MutableOperationIterator predecessor, Operation* successor,
                                   bool force);

  // Deltas.
  bool ValidateOperationDelta(const Operation& delta) const;
  plenko::ds::Status AppendDelta(Operation* delta);
  plenko::ds::Status MergeDelta(MutableOperationIterator it, Operation* delta);
  plenko::ds::Status RelinkMergedOperation(MutableOperationIterator it, Operation merged,
                                           const std::string& old_title);

  OperationQueueHost* local_store_;
  ActivityDelegate* activity_delegate_;
  MetricsDelegate* metrics_delegate_;
  options::InitializeOptions options_;
  LoggedOperationList logged_operation_list_;
  MutableParentMap parent_map_;
  OperationsMap stable_id_operations_map_;
  OperationsMap source_stable_id_operations_map_;
  OperationMap id_operation_map_;
  OperationMap shared_root_operation_map_;
  OperationMap trash_operation_map_;
  absl::flat_hash_map<std::string, std::vector<MutableOperationIterator>> title_operations_map_;
  OperationMap uploading_operation_map_;
  std::vector<int64_t> repaired_operation_ids_;
};

// The item an operation is about for its dependencies: the copied item for a copy, else its own.
int64_t OperationSubject(const Operation& operation);
// Whether the operation moves its item to the trash.
bool IsTrashOperation(const Operation& operation);

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_OPERATION_QUEUE_IMPL_H_
