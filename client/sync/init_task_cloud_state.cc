// The start-up task's cloud-state step: schema version, root id, change ids and shared-store roots.

#include "client/sync/init_task_cloud_state.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "client/base/execution_context_util.h"
#include "client/base/logging.h"
#include "client/common/item_util.h"
#include "client/common/metrics_delegate.h"
#include "client/sync/activity_delegate.h"
#include "client/sync/cloud_store.h"
#include "client/sync/local_store.h"
#include "client/sync/operation_queue.h"
#include "client/sync/startup_check_codes.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::ItemQueryResponse;
using plenko::ds::ListChangesRequest;
using plenko::ds::ListChangesResponse;
using plenko::ds::Status;
using TeamPlenkoChangeIds = absl::flat_hash_map<std::string, int64_t>;

// Makes a cloud call again while it answers TEMPORARILY_UNAVAILABLE, at most the options' retry
// count more times (a negative count allows none); the last answer is the call's.
template <typename Call>
Status CallWithStartupRetries(const options::InitializeOptions& options, const Call& call) {
  int32_t retries_left = std::max(options.initialization_cloud_queries_max_retry_count(), 0);
  Status status = call();
  while (status == plenko::ds::TEMPORARILY_UNAVAILABLE && retries_left-- > 0) status = call();
  return status;
}

// A request for the first change of a corpus, enough to learn its largest change id.
ListChangesRequest StartRequest(const std::string& team_plenko_id) {
  ListChangesRequest request;
  request.set_start_change_id(1);
  request.set_max_results(1);
  if (!team_plenko_id.empty()) request.set_team_plenko_id(team_plenko_id);
  return request;
}

// One response per request. A count mismatch fails a check and the step: nothing is read beyond
// the shorter list, and a store must not be marked complete without every change id.
Status ListStartChanges(const StartupCloudStateEnv& env,
                        const std::vector<ListChangesRequest>& requests, uint32_t count_check,
                        std::vector<ListChangesResponse>* responses, ExecutionContext* context) {
  const Status status = CallWithStartupRetries(*env.options, [&] {
    responses->clear();
    return env.cloud_store->ListChangesSync(requests, responses, context);
  });
  if (status != plenko::ds::SUCCESS) return status;
  if (!OMBREL_CHECK_WITH_CODE(env.metrics_delegate, responses->size() == requests.size(),
                              count_check)) {
    return plenko::ds::GENERIC_ERROR;
  }
  return plenko::ds::SUCCESS;
}

// The stored schema version: 0 when the property is absent.
Status ReadSchemaVersion(const StartupCloudStateEnv& env, int64_t* version, bool* stored,
                         ExecutionContext* context) {
  plenko::ds::LocalOnlyProperty property;
  const Status status = CallSync(&LocalStore::GetCorpusLocalProperty, env.local_store, context,
                                 &property, std::string(kSyncEngineSchemaVersionKey));
  *stored = status == plenko::ds::SUCCESS;
  *version = *stored ? property.int64_value() : 0;
  return status == plenko::ds::UNAVAILABLE_RESOURCE ? plenko::ds::SUCCESS : status;
}

Status WriteSchemaVersion(const StartupCloudStateEnv& env, ExecutionContext* context) {
  plenko::ds::LocalOnlyProperty property;
  property.set_key(kSyncEngineSchemaVersionKey);
  property.set_int64_value(kSyncEngineSchemaVersion);
  return CallSync0(&LocalStore::PersistCorpusLocalProperty, env.local_store, context, property);
}

bool HasPositiveChangeId(const plenko::ds::Item& team_plenko_root) {
  const plenko::ds::LocalOnlyProperty* change_id = FindLocalOnlyProperty(
      GetLocalPropertyKeyName(LocalPropertyKey::TP_CHANGE_ID), team_plenko_root);
  return change_id != nullptr && change_id->has_int64_value() && change_id->int64_value() > 0;
}

// Whether a version-1 store already holds the root id, a positive change id of My Plenko and a
// complete list of shared-store roots, each with a positive change id.
Status HoldsFullCloudState(const StartupCloudStateEnv& env, bool* full, ExecutionContext* context) {
  *full = false;
  LocalStore* store = env.local_store;
  std::string root_id;
  Status status = CallSync(&LocalStore::GetRootId, store, context, &root_id);
  if (status == plenko::ds::UNAVAILABLE_RESOURCE) return plenko::ds::SUCCESS;
  if (status != plenko::ds::SUCCESS) return status;
  int64_t largest_change_id = 0;
  status = CallSync(&LocalStore::GetLargestChangeId, store, context, &largest_change_id);
  if (status != plenko::ds::SUCCESS || largest_change_id <= 0) return status;
  RootsCacheState cache_state = kRootsNotCached;
  status = CallSync(&LocalStore::GetTeamPlenkosCacheState, store, context, &cache_state);
  if (status != plenko::ds::SUCCESS || cache_state == kRootsNotCached) return status;
  LocalStore::ItemList roots;
  status = CallSync(&LocalStore::GetAllTeamPlenkos, store, context, &roots);
  if (status != plenko::ds::SUCCESS) return status;
  *full = std::all_of(roots.begin(), roots.end(),
                      [](const auto& root) { return HasPositiveChangeId(*root); });
  return plenko::ds::SUCCESS;
}

// Root id and largest change id of My Plenko. `*complete` stays false when the change log answered
// a failure of its own.
Status FetchMyPlenkoState(const StartupCloudStateEnv& env, bool* complete,
                          ExecutionContext* context) {
  *complete = false;
  std::string root_id;
  Status status = CallWithStartupRetries(*env.options, [&] {
    return CallSync(&CloudDataSource::GetRootId, static_cast<CloudDataSource*>(env.cloud_store),
                    context, &root_id);
  });
  if (status != plenko::ds::SUCCESS) return status;
  OMBREL_CHECK_WITH_CODE(env.metrics_delegate, !root_id.empty(), kCheckStartupRootIdNotEmpty);
  status = CallSync0(&LocalStore::SetRootId, env.local_store, context, root_id);
  if (status != plenko::ds::SUCCESS) return status;
  std::vector<ListChangesResponse> responses;
  status = ListStartChanges(env, {StartRequest("")}, kCheckStartupMyPlenkoResponseCount, &responses,
                            context);
  if (status != plenko::ds::SUCCESS) return status;
  for (const ListChangesResponse& response : responses) {
    if (response.status() != plenko::ds::SUCCESS) return plenko::ds::SUCCESS;
    const int64_t cloud_change_id = response.largest_change_id();
    OMBREL_CHECK_WITH_CODE(env.metrics_delegate, cloud_change_id > 0,
                           kCheckStartupMyPlenkoChangeIdPositive);
    status = CallSync0(&LocalStore::SetLargestChangeId, env.local_store, context, cloud_change_id);
    OMBREL_LOG(INFO) << "Largest Cloud change-id for My Plenko fetched at startup: "
                     << cloud_change_id;
    if (status != plenko::ds::SUCCESS) return status;
    if (env.activity_delegate != nullptr) {
      env.activity_delegate->SetLargestLocalChangeId(cloud_change_id);
    }
  }
  *complete = true;
  return plenko::ds::SUCCESS;
}

// Stores the shared-store roots under their stable ids with their change ids and "tp-active" set,
// marking the list of roots complete.
Status PersistTeamPlenkoRoots(const StartupCloudStateEnv& env,
                              const google::protobuf::RepeatedPtrField<plenko::ds::Item>& roots,
                              const TeamPlenkoChangeIds& change_ids, ExecutionContext* context) {
  std::vector<std::string> ids;
  for (const plenko::ds::Item& root : roots) ids.push_back(root.id());
  std::vector<int64_t> stable_ids;
  Status status =
      CallSync(&LocalStore::MergeStableIds, env.local_store, context, &stable_ids, std::move(ids));
  if (status != plenko::ds::SUCCESS) return status;
  if (!OMBREL_CHECK_WITH_CODE(env.metrics_delegate,
                              stable_ids.size() == static_cast<size_t>(roots.size()),
                              kCheckStartupStableIdCount)) {
    return plenko::ds::GENERIC_ERROR;
  }
  LocalStore::ItemList items;
  for (int i = 0; i < roots.size(); ++i) {
    auto item = std::make_unique<plenko::ds::Item>(roots.Get(i));
    item->set_stable_id(stable_ids[i]);
    OMBREL_CHECK_WITH_CODE(env.metrics_delegate, item->stable_id() > 0,
                           kCheckStartupRootStableIdPositive);
    item->set_team_plenko_stable_id(item->stable_id());
    auto change_id = change_ids.find(item->id());
    OMBREL_CHECK_WITH_CODE(env.metrics_delegate, change_id != change_ids.end(),
                           kCheckStartupRootChangeIdKnown);
    SetInt64LocalOnlyProperty(GetLocalPropertyKeyName(LocalPropertyKey::TP_CHANGE_ID),
                              change_id != change_ids.end() ? change_id->second : int64_t{0},
                              item.get());
    SetBoolLocalOnlyProperty(GetLocalPropertyKeyName(LocalPropertyKey::TP_ACTIVE), true,
                             item.get());
    items.push_back(std::move(item));
  }
  LocalStore::PersistOptions options;
  options.generate_local_title = true;
  options.file_name_uniqueness = true;
  options.mark_team_plenkos_cached = true;
  std::vector<Status> statuses;
  status = env.local_store->PersistItemsSync(std::move(items), options,
                                             OMBREL_LOCATION("PersistItems"), context, &statuses);
  if (status != plenko::ds::SUCCESS) return status;
  for (Status item_status : statuses) {
    if (item_status != plenko::ds::SUCCESS) return item_status;
  }
  return plenko::ds::SUCCESS;
}

// Lists the shared stores and their largest change ids and stores their roots. A change log that
// answered a failure of its own leaves every root unstored and is no failure of the step.
Status MaybeFetchSharedPlenkoRoots(const StartupCloudStateEnv& env, ExecutionContext* context) {
  std::unique_ptr<ItemQueryResponse> listed;
  Status status = CallWithStartupRetries(*env.options, [&] {
    return CallSync(&CloudDataSource::ListPlenkos, static_cast<CloudDataSource*>(env.cloud_store),
                    context, &listed, plenko::ds::TeamPlenkoQueryRequest());
  });
  if (status != plenko::ds::SUCCESS) return status;
  std::vector<ListChangesRequest> requests;
  for (const plenko::ds::Item& root : listed->item()) requests.push_back(StartRequest(root.id()));
  std::vector<ListChangesResponse> responses;
  status =
      ListStartChanges(env, requests, kCheckStartupTeamPlenkoResponseCount, &responses, context);
  if (status != plenko::ds::SUCCESS) return status;
  TeamPlenkoChangeIds change_ids;
  for (size_t i = 0; i < responses.size(); ++i) {
    if (responses[i].status() != plenko::ds::SUCCESS) return plenko::ds::SUCCESS;
    const int64_t cloud_change_id = responses[i].largest_change_id();
    OMBREL_CHECK_WITH_CODE(env.metrics_delegate, cloud_change_id > 0,
                           kCheckStartupTeamPlenkoChangeIdPositive);
    const std::string& id = requests[i].team_plenko_id();
    OMBREL_LOG(INFO) << "Largest change id fetched for TeamPlenko " << id
                     << " at start-up : " << cloud_change_id;
    change_ids[id] = cloud_change_id;
  }
  return PersistTeamPlenkoRoots(env, listed->item(), change_ids, context);
}

// The stored version decides what is left to do: `*fetch` is set when the cloud state must be
// fetched; otherwise the returned status ends the step.
Status CheckSchemaVersion(const StartupCloudStateEnv& env, const OperationQueue& queue, bool* fetch,
                          ExecutionContext* context) {
  *fetch = false;
  int64_t version = 0;
  bool stored = false;
  Status status = ReadSchemaVersion(env, &version, &stored, context);
  if (status != plenko::ds::SUCCESS) return status;
  if (version > kSyncEngineSchemaVersion) {
    OMBREL_LOG(ERROR) << "Schema downgrades are not supported";
    OMBREL_CHECK_WITH_CODE(env.metrics_delegate, false, kCheckNoSchemaDowngrade);
    return plenko::ds::UNSUPPORTED_SCHEMA_DOWNGRADE;
  }
  if (stored && env.metrics_delegate != nullptr) {
    env.metrics_delegate->RecordSchemaVersion(version);
  }
  if (version == kSyncEngineSchemaVersion) return plenko::ds::SUCCESS;
  if (version != 1) {
    *fetch = true;
    return plenko::ds::SUCCESS;
  }
  bool full = false;
  status = HoldsFullCloudState(env, &full, context);
  if (status != plenko::ds::SUCCESS) return status;
  if (full) return WriteSchemaVersion(env, context);
  if (!queue.empty()) {
    // Wiping would lose the items that the queued operations name: back-fill instead.
    env.options->mutable_backfill_options()->set_allow_backfill(true);
    return plenko::ds::SUCCESS;
  }
  LocalDataSource::ResetOptions reset;
  reset.delete_all_items = true;
  status = CallSync0(&LocalStore::Reset, env.local_store, context, std::move(reset));
  *fetch = status == plenko::ds::SUCCESS;
  return status;
}

}  // namespace

Status MaybeFetchInitialCloudState(const StartupCloudStateEnv& env, const OperationQueue& queue,
                                   ExecutionContext* context) {
  if (env.options->backfill_options().allow_backfill()) return plenko::ds::SUCCESS;
  bool fetch = false;
  Status status = CheckSchemaVersion(env, queue, &fetch, context);
  if (status != plenko::ds::SUCCESS || !fetch) return status;
  bool complete = false;
  status = FetchMyPlenkoState(env, &complete, context);
  if (status != plenko::ds::SUCCESS || !complete) return status;
  if (env.options->fetch_shared_plenko_roots_on_init()) {
    status = MaybeFetchSharedPlenkoRoots(env, context);
    if (status != plenko::ds::SUCCESS) return status;
  }
  return WriteSchemaVersion(env, context);
}

}  // namespace sync
}  // namespace ombrel
