// The persistent queue of local operations: the changes committed to the local store that the sync
// engine still has to send to the service. Each change is one `ombrel::Operation`; the queue keeps
// them in the order they were appended, finds them by id, by item, by copy source and by kind, and
// links every operation to the older queued operations it has to wait for (`predecessor`) and the
// newer ones that wait for it (`successor`). Links only ever point from a smaller id to a larger.
//
// The queue never writes to the store itself. A task loads it (`LoadSync`), changes it only through
// `ApplyDelta` and `Erase`, which record every write and delete in the queue's mutation log, and
// saves it (`SaveSync`), which writes the log on the item store's worker in one batch and parks the
// queue in the local store, so that the next task gets it back without reading the database. A
// queue dropped without saving leaves the stored queue as it was.
//
// Threading: a queue has one owner at a time (a task, or the local store that parks it) and is used
// only on the sync engine's thread, inside the tasks' execution contexts. It takes no locks. Only
// the writing of a saved mutation log runs elsewhere (the data source's worker), on a log that has
// been moved out of the queue first.

#ifndef CLIENT_SYNC_OPERATION_QUEUE_H_
#define CLIENT_SYNC_OPERATION_QUEUE_H_

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "client/proto/operation.pb.h"
#include "client/proto/options.pb.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel {

class ExecutionContext;
class LocalDataSource;
class MetricsDelegate;
class TaskExecutor;

namespace sync {

class ActivityDelegate;
class OperationQueue;

// An ordered record of writes and deletes of stored values, applied in order to the store. The
// same id may occur several times; the last mutation of an id wins. Movable, not copyable.
template <typename T>
class MutationLog {
 public:
  enum Kind : int32_t {
    kPersist = 0,  // write `value` under `id`, replacing a stored value with that id
    kDelete = 1,   // delete the stored value with `id`
  };

  struct Mutation {
    Kind kind = kPersist;
    int64_t id = 0;
    std::unique_ptr<T> value;  // set for kPersist only
  };

  MutationLog() = default;
  MutationLog(MutationLog&&) noexcept = default;
  MutationLog& operator=(MutationLog&&) noexcept = default;
  MutationLog(const MutationLog&) = delete;
  MutationLog& operator=(const MutationLog&) = delete;

  void AddPersist(int64_t id, std::unique_ptr<T> value) {
    mutations_.push_back(Mutation{kPersist, id, std::move(value)});
  }
  void AddDelete(int64_t id) { mutations_.push_back(Mutation{kDelete, id, nullptr}); }

  const std::vector<Mutation>& mutations() const { return mutations_; }
  std::vector<Mutation>& mutable_mutations() { return mutations_; }
  bool empty() const { return mutations_.empty(); }
  size_t size() const { return mutations_.size(); }

  // Moves every mutation into a new log; this one is empty afterwards.
  MutationLog Take() {
    MutationLog taken;
    taken.mutations_.swap(mutations_);
    return taken;
  }

 private:
  std::vector<Mutation> mutations_;
};

// The parents of every stored folder: stable id -> parent stable ids, as the local store reads
// them. Shared read-only between the local store and the queues built from it.
using FolderParentMap = absl::flat_hash_map<int64_t, std::vector<int64_t>>;

// A position in the queue. Dereferences to the queued operation (read-only: operations change only
// through `ApplyDelta` and `Erase`); stays valid while other operations are appended or erased and
// becomes invalid when its own operation is erased. `end()` names no operation.
using OperationQueueIterator = std::list<Operation>::const_iterator;

// The local store's share of the queue's persistence: the parked queue, the operation id counter
// and the batched writing of a saved queue's mutations. `ombrel::sync::LocalStore` derives from it
// and supplies the folder parent map; tests may derive from it over a plain data source.
//
// Threading: every method runs on `task_executor` (the sync engine's thread); answers arrive there.
class OperationQueueHost {
 public:
  using LoadOperationQueueCallback = std::function<void(
      plenko::ds::Status, std::list<Operation>, std::unique_ptr<OperationQueue>)>;
  using FolderParentMapCallback =
      std::function<void(plenko::ds::Status, std::shared_ptr<const FolderParentMap>)>;

  // Neither pointer is owned; both must outlive the host. `data_source` is the (asynchronous)
  // item store whose `LoadOperationQueue` answers on `task_executor` and whose `ScheduleWork`
  // runs work on its worker.
  OperationQueueHost(LocalDataSource* data_source, TaskExecutor* task_executor);
  virtual ~OperationQueueHost();
  OperationQueueHost(const OperationQueueHost&) = delete;
  OperationQueueHost& operator=(const OperationQueueHost&) = delete;

  // Either the parked queue (SUCCESS, an empty list, the queue; answered at once on the calling
  // thread without reading the store) or the stored operations in id order (the data source's
  // status, the operations it read, a null queue). Loading from the store raises the id counter
  // to the largest loaded id, also when the data source failed part-way.
  void LoadOperationQueue(LoadOperationQueueCallback callback);

  // Parks `queue` for the next load, destroying a queue parked before.
  void SetOperationQueue(OperationQueue queue);

  // Destroys the parked queue, if any: the next load reads the store. Called by the local store
  // when a transaction fails or is rolled back.
  void DropParkedOperationQueue();
  bool has_parked_operation_queue() const { return operation_queue_ != nullptr; }

  // Writes the mutations in order on the data source's worker, stopping at the first failure, and
  // answers SUCCESS (also for an empty log) or that failure, posted to `task_executor`. Writes made
  // before a failure stay.
  void ApplyOperationQueueMutations(MutationLog<Operation> log,
                                    std::function<void(plenko::ds::Status)> callback);

  // The folder parent map of the local store; answers on `task_executor` (or at once when cached).
  virtual void GetFolderParentMap(const FolderParentMapCallback& callback) = 0;

  // The operation id counter: the largest operation id known. It only grows.
  int64_t largest_operation_id() const { return largest_operation_id_; }
  // Raises the counter by one and returns the new value, the id of a new operation.
  int64_t AllocateOperationId() { return ++largest_operation_id_; }
  // Raises the counter to `id` when it is below it.
  void RaiseLargestOperationId(int64_t id) {
    if (id > largest_operation_id_) largest_operation_id_ = id;
  }

 private:
  LocalDataSource* const data_source_;
  TaskExecutor* const task_executor_;
  std::unique_ptr<OperationQueue> operation_queue_;
  int64_t largest_operation_id_ = 0;
};

// A movable, non-copyable handle that owns one queue. A moved-from handle may only be destroyed
// or assigned to. Destroying a queue drops its unsaved mutations.
class OperationQueue {
 public:
  using LoadCallback = std::function<void(plenko::ds::Status, OperationQueue)>;
  using SaveCallback = std::function<void(plenko::ds::Status)>;

  // An empty queue that holds only the options: the receiver of `LoadSync`, and the queue handed
  // over when loading fails. It has no host or delegates and must not be changed.
  explicit OperationQueue(const options::InitializeOptions& options);

  // A queue over operations loaded from the store, in id order. None of the pointers is owned;
  // all must outlive the queue (`metrics_delegate` may be null). Every operation is checked: a
  // damaged one is repaired when its change can be kept (its broken links dropped, its final
  // item's etag and version made those of its initial item) and dropped otherwise; each repair
  // and drop is logged at ERROR, reported as a failed check, listed in `repaired_operation_ids`
  // and recorded in the mutation log so that the next save writes the repair. Links to
  // operations that are not queued are dropped the same way.
  OperationQueue(const options::InitializeOptions& options, OperationQueueHost* local_store,
                 ActivityDelegate* activity_delegate, MetricsDelegate* metrics_delegate,
                 std::list<Operation> operations,
                 std::shared_ptr<const FolderParentMap> folder_parent_map);

  OperationQueue(OperationQueue&& other) noexcept;
  OperationQueue& operator=(OperationQueue&& other) noexcept;
  OperationQueue(const OperationQueue&) = delete;
  OperationQueue& operator=(const OperationQueue&) = delete;
  ~OperationQueue();

  // Reading; none of these changes the queue or its mutation log.
  OperationQueueIterator begin() const;
  OperationQueueIterator end() const;
  // The most recently appended operation; the queue must not be empty (failed check otherwise).
  const Operation& back() const;
  int64_t size() const;
  bool empty() const { return size() == 0; }
  // The number of items with queued operations.
  int64_t stable_id_count() const;
  // The operation with this id, or end().
  OperationQueueIterator Find(int64_t id) const;
  // The item's operations in ascending id order; empty when it has none.
  std::vector<OperationQueueIterator> GetOperationsForStableId(int64_t stable_id) const;
  bool HasOperationsForStableId(int64_t stable_id) const;
  // Operations that carry a shared root, that trash their item, and content uploads in progress;
  // in no particular order.
  std::vector<OperationQueueIterator> GetSharedRootOperations() const;
  std::vector<OperationQueueIterator> GetTrashOperations() const;
  std::vector<OperationQueueIterator> GetUploadingOperations() const;
  // A content update of an item whose create or copy is still queued.
  bool IsContentUpdateAfterQueuedCreate(const Operation& operation) const;

  // Changing. `ApplyDelta` with `end()` appends the delta as a new operation (it receives its id
  // and its predecessor links); with the position of a queued operation it merges the delta into
  // that operation (the delta's items are moved out). A delta carries only what its author states:
  // no links, local-only properties or item ids (INVALID_ARGUMENT, nothing changed). An append
  // whose id is already queued is refused with INVALID_ARGUMENT. Dependencies that cannot be
  // computed (CYCLE_DETECTED) leave the queue and the mutation log as they were.
  plenko::ds::Status ApplyDelta(OperationQueueIterator it, Operation* delta);
  // Removes the operation, unlinks it from its neighbours and returns the position after it.
  OperationQueueIterator Erase(OperationQueueIterator it);

  // The mutations not yet saved, oldest first.
  const MutationLog<Operation>& pending_mutations() const;
  // Ids of stored operations repaired or dropped while this queue was loaded.
  const std::vector<int64_t>& repaired_operation_ids() const;
  const options::InitializeOptions& options() const;

  // Loading and saving, on the host's thread. `Load` answers with the parked queue unchanged, or
  // with a queue built from the store; on failure with the status and a queue built from
  // `options` alone.
  static void Load(const options::InitializeOptions& options, OperationQueueHost* local_store,
                   ActivityDelegate* activity_delegate, MetricsDelegate* metrics_delegate,
                   LoadCallback callback);
  // `Load` with the options of `*queue`, waiting in `context`; the loaded queue replaces `*queue`.
  // INTERRUPTED at once, `*queue` untouched, in an interrupted context.
  static plenko::ds::Status LoadSync(OperationQueueHost* local_store,
                                     ActivityDelegate* activity_delegate,
                                     MetricsDelegate* metrics_delegate, OperationQueue* queue,
                                     ExecutionContext* context);
  // Writes the queue's mutations; on SUCCESS parks the queue in the host, otherwise destroys it
  // (the next load reads the store).
  static void Save(OperationQueue queue, OperationQueueHost* local_store, SaveCallback callback);
  // `Save`, waiting in `context`. `*queue` is moved out (empty afterwards) whatever the result,
  // except in an interrupted context, which returns INTERRUPTED and leaves it untouched.
  static plenko::ds::Status SaveSync(OperationQueue* queue, OperationQueueHost* local_store,
                                     ExecutionContext* context);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_OPERATION_QUEUE_H_
