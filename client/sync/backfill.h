// Backfills: the bulk caching of a store's item metadata through paged cloud item queries, which
// the metadata fetch task runs in place of working through the change log. The My Plenko backfill
// covers the user's own store, as much of it as the user's statistics allow; the shared-store
// backfill covers each selected shared store, as much of it as its file and folder counts allow.
//
// A backfill runs its queue of queries one page at a time through the sync-side cloud store,
// follows continuation tokens, retries pages that failed for passing reasons on its back-off
// timer, collects every item received, and ends by calling its completion callback exactly once
// with a BackfillResult.
//
// Ownership: a backfill is created into a std::shared_ptr and keeps itself alive only through the
// callback of its one outstanding request (statistics, a page, or a retry on its timer); the start
// functions keep no reference. The cloud store and the executor are not owned and must outlive the
// backfill's requests.
//
// Threading: a backfill takes no lock. Each step issues at most one request and the next step runs
// from that request's answer, so steps never overlap; the sync-side cloud store answers on the
// engine's executor, where the retry timer posts too.

#ifndef CLIENT_SYNC_BACKFILL_H_
#define CLIENT_SYNC_BACKFILL_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/base/clock.h"
#include "client/base/timer.h"
#include "client/proto/cache_type.pb.h"
#include "client/proto/options.pb.h"
#include "client/sync/sync_engine_task.h"
#include "dataservice/proto/change.pb.h"
#include "dataservice/proto/dataservice_request_descriptor.pb.h"
#include "dataservice/proto/dumpombrel_stats.pb.h"
#include "dataservice/proto/query.pb.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel {

class TaskExecutor;

namespace sync {

class CloudStore;

// A shared store and the counts of its root item (0 when the root lacks them). Ordered by id.
struct TeamPlenkoStats {
  std::string id;
  int64_t recursive_file_count = 0;
  int64_t recursive_folder_count = 0;

  bool operator<(const TeamPlenkoStats& other) const { return id < other.id; }
};

// What a backfill hands to its completion callback. Move-only.
struct BackfillResult {
  enum Type : int32_t { kMyPlenko = 0, kTeamPlenkos = 1, kCombined = 2 };

  BackfillResult() = default;
  BackfillResult(BackfillResult&&) = default;
  BackfillResult& operator=(BackfillResult&&) = default;

  Type type = kMyPlenko;
  plenko::ds::Status my_plenko_status = plenko::ds::GENERIC_ERROR;
  plenko::ds::Status team_plenkos_status = plenko::ds::GENERIC_ERROR;
  // Set only when the My Plenko backfill ended with SUCCESS or PARTIAL_RESULTS.
  NullableCachedCorpusType my_plenko_cache_type;
  // The shared stores the backfill covered, each with its cache type.
  std::map<std::string, CachedCorpusType> team_plenko_cache_types;
  // One change per item received, in the order received; also after a failure.
  std::deque<std::unique_ptr<plenko::ds::ItemChange>> item_changes;
  std::set<std::string> item_ids;
  // The flagged queries that ran to their end, in the order they ended.
  std::deque<CompletedQuery> completed_queries;
};

using BackfillCallback = std::function<void(BackfillResult)>;

class BackfillBase : public std::enable_shared_from_this<BackfillBase> {
 public:
  // One entry of the query queue; a `record`ed query is listed in the result once it has ended.
  struct PendingQuery {
    plenko::ds::ItemQueryRequest query;
    bool record = false;
  };

  // Copies the descriptor, the options and the callback. The retry timer is built from the
  // options' `exponential_backoff_options` and posts on `executor`; `clock` must be the one the
  // executor measures delays with.
  BackfillBase(CloudStore* cloud_store, TaskExecutor* executor,
               const plenko::ds::DataserviceRequestDescriptor& request_descriptor,
               const options::InitializeOptions& options, BackfillCallback callback,
               const Clock* clock = RealClock());
  virtual ~BackfillBase();
  BackfillBase(const BackfillBase&) = delete;
  BackfillBase& operator=(const BackfillBase&) = delete;

  const std::deque<PendingQuery>& queue() const { return queue_; }

 protected:
  // Sends the front query, stamped with the request descriptor; an empty queue finishes with
  // SUCCESS.
  void RunNextQuery();
  // The front query failed with `status` and has left the queue.
  virtual void OnQueryFailed(PendingQuery query, plenko::ds::Status status) = 0;
  // Builds the result and hands it over through Report.
  virtual void Finish(plenko::ds::Status status) = 0;
  // Moves what was collected into `result` and calls the completion callback, once.
  void Report(BackfillResult result);

  CloudStore* cloud_store() const { return cloud_store_; }
  const options::InitializeOptions& options() const { return options_; }

  std::deque<PendingQuery> queue_;

 private:
  void SendPage(plenko::ds::ItemQueryWithOptions request, int64_t remaining);
  void OnQueryPage(int64_t remaining, std::unique_ptr<plenko::ds::ItemQueryResponse> response);
  void EndFrontQuery(bool complete);
  // A passing failure with a way to ask for the same page again.
  bool ShouldRetryPage(const plenko::ds::ItemQueryResponse& response) const;

  CloudStore* const cloud_store_;
  const plenko::ds::DataserviceRequestDescriptor request_descriptor_;
  const options::InitializeOptions options_;
  const BackfillCallback callback_;
  ExponentialBackoffTimer retry_timer_;
  bool reported_ = false;
  std::deque<std::unique_ptr<plenko::ds::ItemChange>> item_changes_;
  std::set<std::string> item_ids_;
  std::deque<CompletedQuery> completed_queries_;
};

class MyPlenkoBackfill : public BackfillBase {
 public:
  using BackfillBase::BackfillBase;

  // Queues the configured queries (flagged), then asks for the user's statistics, or, with no
  // configured query or under a corpus filter, backfills at once as FENCE_ONLY. Called once.
  void Start(const options::BackfillOptions& backfill_options, bool has_corpus_filter);
  // Chooses the cache type from the statistics (FENCE_ONLY when they could not be had), then
  // backfills.
  void OnStatsRetrieved(const options::BackfillOptions& backfill_options,
                        plenko::ds::Status status, const plenko::ds::DumpombrelStats& stats);
  // Adds the queries of the cache type and the closing root query, and runs the queue.
  void DoBackfill();

  CachedCorpusType cache_type() const { return cache_type_; }

 protected:
  void OnQueryFailed(PendingQuery query, plenko::ds::Status status) override;
  void Finish(plenko::ds::Status status) override;

 private:
  CachedCorpusType cache_type_ = FENCE_ONLY;
};

class TeamPlenkosBackfill : public BackfillBase {
 public:
  // Gives every store of `stats` a cache type chosen from its counts and the backfill options.
  TeamPlenkosBackfill(const std::set<TeamPlenkoStats>& stats, CloudStore* cloud_store,
                      TaskExecutor* executor,
                      const plenko::ds::DataserviceRequestDescriptor& request_descriptor,
                      const options::InitializeOptions& options, BackfillCallback callback,
                      const Clock* clock = RealClock());

  // Every store keeps its entry, at FENCE_ONLY.
  void SetAllFenceOnly();
  // Queues one query per store whose type calls for one, in id order, and runs the queue.
  void DoBackfill();

  const std::map<std::string, CachedCorpusType>& cache_types() const { return cache_types_; }

 protected:
  void OnQueryFailed(PendingQuery query, plenko::ds::Status status) override;
  void Finish(plenko::ds::Status status) override;

 private:
  std::map<std::string, CachedCorpusType> cache_types_;
};

// Creates a My Plenko backfill and starts it with the options' backfill options and whether they
// carry a corpus filter. Everything is reported through `callback`, exactly once.
void StartMyPlenkoBackfill(const options::InitializeOptions& options, CloudStore* cloud_store,
                           TaskExecutor* executor,
                           const plenko::ds::DataserviceRequestDescriptor& request_descriptor,
                           const BackfillCallback& callback, const Clock* clock = RealClock());
// Creates a shared-store backfill for `stats` (every store at FENCE_ONLY under a corpus filter)
// and runs it. `callback` may be called before this returns (nothing to query).
void StartTeamPlenkosBackfill(const std::set<TeamPlenkoStats>& stats,
                              const options::InitializeOptions& options, CloudStore* cloud_store,
                              TaskExecutor* executor,
                              const plenko::ds::DataserviceRequestDescriptor& request_descriptor,
                              const BackfillCallback& callback, const Clock* clock = RealClock());

// Joins the results of one fetch's backfills: one result, or a My Plenko and a shared-store result
// in either order (the elements are moved from). Each side learns the other's status. When exactly
// one side succeeded (SUCCESS or PARTIAL_RESULTS) that side's result is returned alone; otherwise
// the shared-store items, ids, queries and cache types join the My Plenko result, typed kCombined.
BackfillResult CombineBackfillResults(std::vector<BackfillResult>& results);

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_BACKFILL_H_
