// The unit of work of the sync engine. Start-up, change fetches, merges, pushes, commits, opens,
// reads, writes, content and thumbnail fetches and subscriptions are each a SyncEngineTask that
// the engine creates and hands to its TaskManager, which orders, merges and runs them and reports
// each task's one Result to the engine's completion for that task type.
//
// A task's type is a TypeId: a name with a hash computed once, so that the task manager's tables
// and the blocking table compare types by hash first and by bytes only when the hashes match.
//
// Threading: a task is created, run, asked the questions below and destroyed on the sync engine's
// executor. A task whose work finishes on another thread must call its completion through a reply
// posted to that executor.

#ifndef CLIENT_SYNC_SYNC_ENGINE_TASK_H_
#define CLIENT_SYNC_SYNC_ENGINE_TASK_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "client/base/buffer.h"
#include "client/base/tracing.h"
#include "client/proto/cache_type.pb.h"
#include "dataservice/proto/change.pb.h"
#include "dataservice/proto/item.pb.h"
#include "dataservice/proto/mutate.pb.h"
#include "dataservice/proto/query.pb.h"
#include "dataservice/proto/status.pb.h"
#include "dataservice/proto/workspace.pb.h"

namespace ombrel {
namespace sync {

class ContentContextImpl;

// One back-fill query that ran to its end; the local store records it as an answered query.
struct CompletedQuery {
  plenko::ds::ItemQueryRequest query;
  // The service reported no more data on the query's last page.
  bool complete = false;
  // The query's `limit` (the field's default when the query left it unset).
  int32_t limit = 50;
};

// The cloud results that a merge applies: what a task's result hands to the merge step, and what a
// merge input starts from. Movable, not copyable.
struct MergeInputs {
  MergeInputs() = default;
  MergeInputs(MergeInputs&&) = default;
  MergeInputs& operator=(MergeInputs&&) = default;

  // Moves every input out; this one is empty afterwards.
  MergeInputs TakeMergeInputs() {
    MergeInputs taken = std::move(*this);
    *this = MergeInputs();
    return taken;
  }

  // Cloud item changes, applied in order.
  std::deque<std::unique_ptr<plenko::ds::ItemChange>> item_changes;
  // A push: ids of the metadata operations the service completed, and the content uploads it
  // completed with the item it answered; the merge erases them from the queue.
  std::vector<int64_t> processed_operation_ids;
  std::vector<std::pair<int64_t, plenko::ds::Item>> processed_uploads;
  std::vector<std::unique_ptr<plenko::ds::WorkspaceChange>> workspace_changes;
  std::vector<plenko::ds::Item> items;
  // Back-fill queries that ran to their end.
  std::deque<CompletedQuery> completed_queries;
  // The largest change id of the user's own store; -1 when none.
  int64_t largest_my_plenko_change_id = -1;
  std::map<std::string, int64_t> largest_team_plenko_change_ids;
  bool reset_my_plenko = false;
  // Listed-set flags: a listed set replaces the cached one.
  bool team_plenko_roots_fetched = false;
  bool machine_roots_fetched = false;
  bool external_media_roots_fetched = false;
  bool arbitrary_sync_folders_fetched = false;
  absl::flat_hash_set<std::string> team_plenkos_to_reset;
  NullableCachedCorpusType my_plenko_cache_type;
  std::map<std::string, CachedCorpusType> team_plenko_cache_types;
};

// Cloud changes that a merge did not apply because of a local-title clash, each with the local item
// it would have replaced.
using LocalTitleConflicts =
    std::vector<std::pair<std::unique_ptr<plenko::ds::ItemChange>, std::unique_ptr<plenko::ds::Item>>>;

class SyncEngineTask {
 public:
  // A task type: its name and the name's hash. Copied by value into tasks and tables.
  class TypeId {
   public:
    explicit TypeId(std::string name);

    const std::string& name() const { return name_; }
    size_t hash() const { return hash_; }

    // Hash first, then length and bytes.
    bool operator==(const TypeId& other) const {
      return hash_ == other.hash_ && name_ == other.name_;
    }
    bool operator!=(const TypeId& other) const { return !(*this == other); }

    template <typename H>
    friend H AbslHashValue(H state, const TypeId& id) {
      return H::combine(std::move(state), id.hash_);
    }

   private:
    std::string name_;
    size_t hash_;
  };

  // What a task reports; moved into the completion and handed on unchanged by the task manager.
  // Built from a status, every other field is empty, false or zero except the change id (-1). The
  // merge inputs (the base) move into a MergeContext when the result's cloud results are merged.
  struct Result : MergeInputs {
    Result() = default;
    explicit Result(plenko::ds::Status status) : status(status) {}
    Result(Result&&) = default;
    Result& operator=(Result&&) = default;

    plenko::ds::Status status = plenko::ds::SUCCESS;
    // The reply of a commit or server-first task.
    std::unique_ptr<plenko::ds::MutateItemResponse> mutate_response;
    // A fetch: the number of changes it gathered, and one poll per change log that reported more.
    int32_t num_changes = 0;
    std::vector<plenko::ds::PollForChangesOptions> followup_poll_options;
    // A push: item ids whose local state the service reported out of step with its own.
    std::vector<std::string> out_of_sync_item_ids;
    // Nonzero: the retry policy does not retry this result. A push sets 1 to run again at once and
    // 2 to run again soon.
    int32_t rerun_task_mode = 0;
    // The content context of an open task.
    std::shared_ptr<ContentContextImpl> content_context;
    // The bytes of a read-content or thumbnail task.
    Buffer data;
    // The task wants a push soon after it (a close with content to upload, a subscription task
    // that queued operations).
    bool push_requested = false;
    // A merge's local-title conflicts.
    LocalTitleConflicts local_title_conflicts;
  };

  using Completion = std::function<void(Result)>;

  virtual ~SyncEngineTask() = default;

  // Called just before Run with a function that starts the tasks waiting for this one whose
  // blockers allow it; the task may call it while it still runs. Ignored by default.
  virtual void SetUnblockCallback(std::function<void()> /*unblock*/) {}
  // Starts the task; the task calls `completion` once with its result.
  virtual void Run(Completion completion) = 0;
  virtual const TypeId& GetTypeId() const = 0;
  // Asked of a queued task with a newly added one: true when this task has taken over the new
  // task's work, so that the new task need not run.
  virtual bool Merge(SyncEngineTask* /*other*/) { return false; }
  // The same question put to a running task.
  virtual bool MergeWhenRunning(SyncEngineTask* /*other*/) { return false; }
  // Asked of a waiting task with one of its unfinished blockers: true waives that blocker.
  virtual bool CanRunConcurrentlyWith(SyncEngineTask* /*blocker*/) { return false; }
  // The task's content context, or null.
  virtual ContentContextImpl* GetContentContext() { return nullptr; }
  // The two push flags that a push task sets while it prepares its pushes.
  virtual bool HasCopyOperation() const { return false; }
  virtual bool CreatesSharedPlenkoRoot() const { return false; }
  // Extra arguments of the task's lifetime span, and arguments added to its run span at the end.
  virtual void GetStartTraceArgs(TraceArgs* /*args*/) {}
  virtual void GetEndTraceArgs(TraceArgs* /*args*/) {}
};

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_SYNC_ENGINE_TASK_H_
