// The corpus work of one change poll: list the shared stores, choose the corpora to poll, probe
// their cloud change ids, decide resets and back-fills and run the back-fills, fetch pinned items
// whose metadata is missing and the shared-store roots, download the change logs, and assemble the
// fetch's result. Used by the fetch task only.
//
// Threading: one CorpusSync lives on the stack of the fetch task's execution context and runs
// there; it yields only at the stores', the back-fills' and the activity delegate's waits.

#ifndef CLIENT_SYNC_FETCH_TASK_CORPUS_H_
#define CLIENT_SYNC_FETCH_TASK_CORPUS_H_

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "client/base/callbacks.h"
#include "client/base/clock.h"
#include "client/common/local_data_source.h"
#include "client/proto/options.pb.h"
#include "client/sync/backfill.h"
#include "client/sync/fetch_task.h"
#include "client/sync/sync_engine_task.h"
#include "dataservice/proto/change.pb.h"
#include "dataservice/proto/dataservice_request_descriptor.pb.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel {

class ExecutionContext;
class MetricsDelegate;
class TaskExecutor;
class Tracer;

namespace sync {

class ActivityDelegate;
class CloudStore;
class LocalStore;

// What a corpus sync borrows from its fetch task; every pointer outlives the sync.
struct CorpusSyncEnvironment {
  const options::InitializeOptions* options = nullptr;
  const std::vector<plenko::ds::PollForChangesOptions>* poll_options = nullptr;
  const plenko::ds::DataserviceRequestDescriptor* request_descriptor = nullptr;
  LocalStore* local_store = nullptr;
  CloudStore* cloud_store = nullptr;
  ActivityDelegate* activity_delegate = nullptr;
  MetricsDelegate* metrics = nullptr;
  Tracer* tracer = nullptr;
  // Where the back-fills post their retries, and the clock that executor measures delays with.
  TaskExecutor* executor = nullptr;
  const Clock* clock = nullptr;
  const ItemMatcherFactory* matcher_factory = nullptr;
};

// What a corpus sync leaves in its fetch task.
struct CorpusSyncOutput {
  SyncEngineTask::Result* result = nullptr;
  // Back-fills ran in this sync.
  bool* backfill_done = nullptr;
  // One poll per change log that reported more changes.
  std::vector<plenko::ds::PollForChangesOptions>* followups = nullptr;
};

class CorpusSync {
 public:
  CorpusSync(const CorpusSyncEnvironment& env, int64_t local_change_id, CorpusSyncOutput output);
  CorpusSync(const CorpusSync&) = delete;
  CorpusSync& operator=(const CorpusSync&) = delete;

  // Runs every step in `context`; returns the status of the step that ended the sync. INTERRUPTED
  // comes back without further work.
  plenko::ds::Status Run(ExecutionContext* context);

 private:
  // --- Shared stores, poll selection and the change-id probe. ---
  plenko::ds::Status ListLocalTeamPlenkos(ExecutionContext* context);
  plenko::ds::Status AddRecentlyUsedTeamPlenkos(ExecutionContext* context);
  // Polls the store and takes its local change id from the item.
  void AddPolledTeamPlenko(const plenko::ds::Item& item);
  // Keeps the store's counts for a back-fill unless they are known already.
  void AddTeamPlenkoStats(const plenko::ds::Item& item);
  // False when there is nothing to poll.
  bool SelectChangelogsToPoll();
  void SelectNotifiedCorpora();
  void DropTeamPlenko(const std::string& id);
  plenko::ds::Status FetchCloudChangeIds(ExecutionContext* context);
  void WillProcessCloudChanges(const std::vector<plenko::ds::ListChangesResponse>& responses,
                               ExecutionContext* context);
  // The shared store a probe answer belongs to; empty for My Plenko.
  std::string TeamPlenkoOfResponse(size_t index);
  plenko::ds::Status TakeCloudChangeIds(const std::vector<plenko::ds::ListChangesResponse>& responses);

  // --- Resets and back-fills. ---
  void DecideMyPlenkoReset();
  void SelectTeamPlenkosToResetAndBackfill();
  void AddBackfillStats(const std::string& id);
  plenko::ds::Status PerformBackfill(ExecutionContext* context);
  // Starts the back-fills that are due; false when none is.
  bool StartBackfills(internal::PromiseAllInvoker<BackfillResult>* promise);
  void TakeBackfillResult(BackfillResult joined);
  plenko::ds::Status GetPinnedItems(ExecutionContext* context);
  plenko::ds::Status MaybeFetchSharedPlenkoRoots(ExecutionContext* context);

  // --- Change logs and the result. ---
  plenko::ds::Status MaybeFetchChangelog(ExecutionContext* context);
  // Adds the shared stores' change-log requests; false on a broken invariant.
  bool AddTeamPlenkoChangelogRequests(std::vector<plenko::ds::ListChangesRequest>* requests);
  plenko::ds::ListChangesRequest MakeChangelogRequest(int64_t local_change_id,
                                                      const std::string& team_plenko_id) const;
  // The response's status when it failed, else SUCCESS.
  plenko::ds::Status ProcessChangelog(const plenko::ds::ListChangesRequest& request,
                                      const plenko::ds::ListChangesResponse& response,
                                      const ItemMatcher* matcher);
  // Whether a change of a change log goes into the result.
  bool KeepChange(const plenko::ds::ItemChange& change, const ItemMatcher* matcher) const;
  void AssembleResult();

  bool IsPassingFailure(plenko::ds::Status status) const;
  int32_t PollReason() const;

  const CorpusSyncEnvironment env_;
  const options::InitializeOptions& options_;
  const bool allow_backfill_;
  CorpusSyncOutput output_;

  LargestChangeIDs my_plenko_change_ids_;
  absl::flat_hash_map<std::string, LargestChangeIDs> largest_change_ids_;
  absl::flat_hash_set<std::string> team_plenko_ids_;
  absl::flat_hash_map<std::string, TeamPlenkoStats> team_plenko_stats_;
  std::vector<LocalDataSource::LastUsedTeamPlenko> recently_used_team_plenkos_;
  bool should_poll_my_plenko_ = false;
  bool skip_polling_team_plenkos_ = false;
  absl::flat_hash_set<std::string> notified_team_plenko_ids_;
  absl::flat_hash_map<size_t, std::string> response_idx_to_team_plenko_id_;
  absl::flat_hash_set<std::string> lost_team_plenko_ids_;

  bool reset_my_plenko_ = false;
  absl::flat_hash_set<std::string> team_plenkos_to_reset_;
  std::set<TeamPlenkoStats> backfill_stats_;
  BackfillResult backfill_result_;
  bool my_plenko_backfilled_ = false;
};

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_FETCH_TASK_CORPUS_H_
