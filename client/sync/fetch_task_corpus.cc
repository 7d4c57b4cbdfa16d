#include "client/sync/fetch_task_corpus.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "absl/strings/match.h"
#include "client/base/callbacks.h"
#include "client/base/execution_context.h"
#include "client/base/execution_context_util.h"
#include "client/base/logging.h"
#include "client/base/tracing.h"
#include "client/common/item_util.h"
#include "client/common/metrics_delegate.h"
#include "client/proto/field_event.pb.h"
#include "client/sync/activity_delegate.h"
#include "client/sync/cloud_store.h"
#include "client/sync/local_store.h"
#include "client/sync/sync_engine_impl.h"
#include "dataservice/util/redacted_text.h"

namespace ombrel {
namespace sync {

using plenko::ds::ItemQueryResponse;
using plenko::ds::ListChangesRequest;
using plenko::ds::ListChangesResponse;
using plenko::ds::Status;

namespace {

// Check codes of the corpus steps.
constexpr uint32_t kCheckPollOptionsNotEmpty = 182634158;
constexpr uint32_t kCheckNotifiedOrSkipping = 3584780633;
constexpr uint32_t kCheckProbeResponseCount = 1153913610;
constexpr uint32_t kCheckProbeResponsesNotEmpty = 913377139;
constexpr uint32_t kCheckProbeResponseHasStore = 4120218628;
constexpr uint32_t kCheckChangelogStoreKnown = 3595407507;
constexpr uint32_t kCheckChangelogResponseCount = 573462620;
constexpr uint32_t kCheckChangeValid = 2549806918;

constexpr int32_t kUnlimitedChanges = 2147483647;

std::string StatusText(Status status) { return "Status::" + plenko::ds::Status_Name(status); }

bool IsGood(Status status) {
  return status == plenko::ds::SUCCESS || status == plenko::ds::PARTIAL_RESULTS;
}

bool IsLocalId(const std::string& id) { return absl::StartsWith(id, kLocalIdPrefix); }

// The store's "tp-change-id", or -1 without an int64 value.
int64_t TeamPlenkoChangeId(const plenko::ds::Item& item) {
  const plenko::ds::LocalOnlyProperty* property = FindLocalOnlyProperty("tp-change-id", item);
  return property != nullptr && property->has_int64_value() ? property->int64_value()
                                                            : kChangeIdUnspecified;
}

bool IsActiveTeamPlenko(const plenko::ds::Item& item) {
  const plenko::ds::LocalOnlyProperty* property = FindLocalOnlyProperty("tp-active", item);
  return property != nullptr && property->has_bool_value() && property->bool_value();
}

void AppendItemChanges(ItemQueryResponse* response, SyncEngineTask::Result* result) {
  for (plenko::ds::Item& item : *response->mutable_item()) {
    result->item_changes.push_back(MakeItemChangeWithItem(&item));
  }
}

}  // namespace

CorpusSync::CorpusSync(const CorpusSyncEnvironment& env, int64_t local_change_id,
                       CorpusSyncOutput output)
    : env_(env),
      options_(*env.options),
      allow_backfill_(env.options->backfill_options().allow_backfill()),
      output_(output) {
  my_plenko_change_ids_.local_change_id = local_change_id;
}

Status CorpusSync::Run(ExecutionContext* context) {
  Status status = ListLocalTeamPlenkos(context);
  if (status != plenko::ds::SUCCESS) return status;
  if (allow_backfill_) {
    status = AddRecentlyUsedTeamPlenkos(context);
    if (status != plenko::ds::SUCCESS) return status;
  }
  if (!SelectChangelogsToPoll()) {
    *output_.backfill_done = false;
    OMBREL_LOG(FINE) << "Not polling My Plenko and no shared plenkos to poll, returning.";
    return plenko::ds::SUCCESS;
  }
  status = FetchCloudChangeIds(context);
  if (status != plenko::ds::SUCCESS) return status;
  DecideMyPlenkoReset();
  if (allow_backfill_) {
    SelectTeamPlenkosToResetAndBackfill();
    status = PerformBackfill(context);
    if (status != plenko::ds::SUCCESS) return status;
    if (GetPinnedItems(context) == plenko::ds::INTERRUPTED) return plenko::ds::INTERRUPTED;
    status = MaybeFetchSharedPlenkoRoots(context);
    if (status != plenko::ds::SUCCESS) return status;
  }
  if (reset_my_plenko_) {
    team_plenkos_to_reset_.clear();
    if (!allow_backfill_) {
      my_plenko_change_ids_.local_change_id = my_plenko_change_ids_.cloud_change_id;
    }
    status = plenko::ds::SUCCESS;
  } else {
    status = MaybeFetchChangelog(context);
    if (status == plenko::ds::INTERRUPTED) return status;
  }
  AssembleResult();
  return status;
}

// ---------------------------------------------------------------------------------------------
// Shared stores, poll selection and the change-id probe.

Status CorpusSync::ListLocalTeamPlenkos(ExecutionContext* context) {
  plenko::ds::TeamPlenkoQueryRequest request;
  request.set_hidden(false);
  std::unique_ptr<ItemQueryResponse> response;
  const Status status =
      CallSync(&LocalStore::ListTeamPlenkos, env_.local_store, context, &response, request);
  if (!IsGood(status)) {
    OMBREL_LOG(ERROR) << "Local ListTeamPlenkosSync failed, error: " << StatusText(status);
    return status;
  }
  OMBREL_LOG(FINE) << "Examining " << response->item_size() << " shared plenkos";
  for (const plenko::ds::Item& item : response->item()) {
    if (IsLocalId(item.id())) continue;
    if (allow_backfill_ && !IsActiveTeamPlenko(item)) continue;
    AddPolledTeamPlenko(item);
    AddTeamPlenkoStats(item);
  }
  return plenko::ds::SUCCESS;
}

Status CorpusSync::AddRecentlyUsedTeamPlenkos(ExecutionContext* context) {
  OMBREL_LOG(FINE) << "Backfilling shared plenkos.";
  Status status = CallSync(&LocalStore::ListTeamPlenkoIdsByMostRecentlyUsed, env_.local_store,
                           context, &recently_used_team_plenkos_,
                           size_t{options_.num_team_plenkos_to_backfill()});
  if (!IsGood(status)) {
    OMBREL_LOG(ERROR) << "Could not list shared plenko IDs, error " << StatusText(status);
    return status;
  }
  for (const LocalDataSource::LastUsedTeamPlenko& entry : recently_used_team_plenkos_) {
    std::unique_ptr<plenko::ds::Item> item;
    status = CallSync(&LocalStore::GetItemByStableId, env_.local_store, context, &item,
                      entry.stable_id);
    if (!IsGood(status) || item == nullptr) {
      if (IsGood(status)) status = plenko::ds::GENERIC_ERROR;
      OMBREL_LOG(ERROR) << "Could not get shared plenko with stable ID " << entry.stable_id
                        << " : " << StatusText(status);
      return status;
    }
    if (IsLocalId(item->id())) continue;
    if (!entry.active) AddPolledTeamPlenko(*item);
    AddTeamPlenkoStats(*item);
  }
  return plenko::ds::SUCCESS;
}

void CorpusSync::AddPolledTeamPlenko(const plenko::ds::Item& item) {
  team_plenko_ids_.insert(item.id());
  largest_change_ids_[item.id()].local_change_id = TeamPlenkoChangeId(item);
}

void CorpusSync::AddTeamPlenkoStats(const plenko::ds::Item& item) {
  team_plenko_stats_.try_emplace(
      item.id(), TeamPlenkoStats{item.id(), item.recursive_file_count(),
                                 item.recursive_folder_count()});
}

bool CorpusSync::SelectChangelogsToPoll() {
  OMBREL_LOG(FINE) << "Selecting changelogs to poll.";
  const std::vector<plenko::ds::PollForChangesOptions>& polls = *env_.poll_options;
  OMBREL_CHECK_WITH_CODE(env_.metrics, !polls.empty(), kCheckPollOptionsNotEmpty);
  for (const plenko::ds::PollForChangesOptions& options : polls) {
    OMBREL_CHECK_WITH_CODE(
        env_.metrics,
        !options.has_notified_team_plenko_id() || !options.has_skip_polling_team_plenkos(),
        kCheckNotifiedOrSkipping);
    const bool targeted = options.has_notified_team_plenko_id() ||
                          options.has_notified_change_id() || options.skip_polling_team_plenkos();
    if (!targeted) {
      OMBREL_LOG(FINE) << "Polling My Plenko.";
      should_poll_my_plenko_ = true;
      return true;
    }
    if (options.skip_polling_team_plenkos()) {
      OMBREL_LOG(FINE) << "Skipping polling shared plenkos.";
      skip_polling_team_plenkos_ = true;
    }
  }
  SelectNotifiedCorpora();
  return should_poll_my_plenko_ || !team_plenko_ids_.empty();
}

void CorpusSync::SelectNotifiedCorpora() {
  for (const plenko::ds::PollForChangesOptions& options : *env_.poll_options) {
    int64_t local_id = my_plenko_change_ids_.local_change_id;
    if (options.has_notified_team_plenko_id()) {
      const auto it = largest_change_ids_.find(options.notified_team_plenko_id());
      local_id = it == largest_change_ids_.end() ? kChangeIdUnspecified
                                                 : it->second.local_change_id;
    }
    OMBREL_LOG(FINE) << "Local: " << local_id << " Notified: "
                     << plenko::ds::RedactedShortDebugString(options);
    const bool behind = local_id < 1 || !options.has_notified_change_id() ||
                        local_id < options.notified_change_id();
    if (!behind) continue;
    if (options.has_notified_team_plenko_id()) {
      notified_team_plenko_ids_.insert(options.notified_team_plenko_id());
    } else {
      OMBREL_LOG(FINE) << "My Plenko not up to date, polling for changes.";
      should_poll_my_plenko_ = true;
    }
  }
  std::vector<std::string> skipped;
  for (const std::string& id : team_plenko_ids_) {
    if (notified_team_plenko_ids_.contains(id)) continue;
    const auto it = largest_change_ids_.find(id);
    if (skip_polling_team_plenkos_ ||
        (it != largest_change_ids_.end() && it->second.local_change_id > 0)) {
      skipped.push_back(id);
    }
  }
  for (const std::string& id : skipped) {
    OMBREL_LOG(FINE) << "Skipping polling shared plenko ID " << id;
    team_plenko_ids_.erase(id);
    largest_change_ids_.erase(id);
  }
}

void CorpusSync::DropTeamPlenko(const std::string& id) {
  team_plenko_ids_.erase(id);
  largest_change_ids_.erase(id);
}

Status CorpusSync::FetchCloudChangeIds(ExecutionContext* context) {
  OMBREL_LOG(FINE) << "Fetching cloud change IDs (should_poll_my_plenko="
                   << (should_poll_my_plenko_ ? 1 : 0)
                   << ", shared plenko IDs size=" << team_plenko_ids_.size() << ")";
  std::vector<ListChangesRequest> requests;
  ListChangesRequest probe;
  probe.set_start_change_id(1);
  probe.set_max_results(1);
  *probe.mutable_request_descriptor() = *env_.request_descriptor;
  if (should_poll_my_plenko_) requests.push_back(probe);
  for (const std::string& id : team_plenko_ids_) {
    response_idx_to_team_plenko_id_[requests.size()] = id;
    requests.push_back(probe);
    requests.back().set_team_plenko_id(id);
  }
  std::vector<ListChangesResponse> responses;
  Status status = plenko::ds::INTERRUPTED;
  {
    Trace span = StartTrace(env_.tracer, "Get cloud store change IDs", {}, OMBREL_FROM_HERE);
    status = env_.cloud_store->ListChangesSync(requests, &responses, context);
  }
  if (!IsGood(status)) {
    OMBREL_LOG(ERROR) << "Could not list cloud changes, error " << StatusText(status);
    return status;
  }
  OMBREL_CHECK_WITH_CODE(
      env_.metrics,
      responses.size() == team_plenko_ids_.size() + (should_poll_my_plenko_ ? 1 : 0),
      kCheckProbeResponseCount);
  WillProcessCloudChanges(responses, context);
  if (context->IsInterrupted()) return plenko::ds::INTERRUPTED;
  return TakeCloudChangeIds(responses);
}

std::string CorpusSync::TeamPlenkoOfResponse(size_t index) {
  const auto it = response_idx_to_team_plenko_id_.find(index);
  if (!OMBREL_CHECK_WITH_CODE(env_.metrics, it != response_idx_to_team_plenko_id_.end(),
                              kCheckProbeResponseHasStore)) {
    return "";
  }
  return it->second;
}

void CorpusSync::WillProcessCloudChanges(const std::vector<ListChangesResponse>& responses,
                                         ExecutionContext* context) {
  if (!OMBREL_CHECK_WITH_CODE(env_.metrics, !responses.empty(), kCheckProbeResponsesNotEmpty)) {
    return;
  }
  absl::flat_hash_map<std::string, int64_t> cloud_ids;
  for (size_t k = 0; k < responses.size(); ++k) {
    const bool my_plenko = k == 0 && should_poll_my_plenko_;
    const std::string id = my_plenko ? kMyPlenkoId : TeamPlenkoOfResponse(k);
    cloud_ids[id] = responses[k].status() == plenko::ds::SUCCESS
                        ? responses[k].largest_change_id()
                        : kChangeIdUnspecified;
  }
  env_.activity_delegate->UpdateCloudChangeIds(cloud_ids, context);
}

Status CorpusSync::TakeCloudChangeIds(const std::vector<ListChangesResponse>& responses) {
  OMBREL_LOG(FINE) << "Processing " << responses.size() << " responses";
  for (size_t k = 0; k < responses.size(); ++k) {
    const bool my_plenko = k == 0 && should_poll_my_plenko_;
    // A response beyond the requests has no store; it is entered under the empty id and ignored
    // by every later step, which only look at the stores being synced.
    const std::string id = my_plenko ? "" : TeamPlenkoOfResponse(k);
    const ListChangesResponse& response = responses[k];
    if (response.status() == plenko::ds::SUCCESS) {
      LargestChangeIDs& ids = my_plenko ? my_plenko_change_ids_ : largest_change_ids_[id];
      const int64_t cloud = response.largest_change_id();
      if (cloud < ids.local_change_id) {
        OMBREL_LOG(ERROR) << "Largest cloud change id is less than the local change id - LocalID: "
                          << ids.local_change_id << ", CloudID: " << cloud;
        if (env_.metrics != nullptr) env_.metrics->RecordLargestChangeIdRegression();
      }
      ids.cloud_change_id = std::max(ids.local_change_id, cloud);
      continue;
    }
    const Status status = response.status();
    OMBREL_LOG(ERROR) << "Can't get largest change id: " << StatusText(status);
    if (my_plenko) return status;
    if (IsPassingFailure(status)) {
      OMBREL_LOG(INFO) << "Response " << k << " status " << StatusText(status)
                       << " failed but retrying (" << StatusText(status) << ")";
      return status;
    }
    DropTeamPlenko(id);
    std::erase_if(recently_used_team_plenkos_,
                  [&id](const LocalDataSource::LastUsedTeamPlenko& entry) {
                    return entry.id == id;
                  });
    OMBREL_LOG(ERROR) << "Failed to get changelog for shared plenko, status: "
                      << StatusText(status);
    if (status == plenko::ds::PERMISSION_DENIED || status == plenko::ds::UNAVAILABLE_RESOURCE) {
      lost_team_plenko_ids_.insert(id);
    }
  }
  OMBREL_LOG(FINE) << "Finished fetching cloud IDs.";
  return plenko::ds::SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Resets and back-fills.

void CorpusSync::DecideMyPlenkoReset() {
  const int64_t local = my_plenko_change_ids_.local_change_id;
  const int64_t cloud = my_plenko_change_ids_.cloud_change_id;
  if (local == kChangeIdForceReset) {
    reset_my_plenko_ = true;
  } else if (local < 1) {
    reset_my_plenko_ = false;
  } else {
    reset_my_plenko_ = cloud - local > options_.changelog_too_deep_threshold();
  }
}

void CorpusSync::AddBackfillStats(const std::string& id) {
  const auto it = team_plenko_stats_.find(id);
  if (it == team_plenko_stats_.end()) {
    OMBREL_LOG(ERROR) << "Shared plenko ID not found in map of shared plenko stats: " << id;
    return;
  }
  backfill_stats_.insert(it->second);
}

void CorpusSync::SelectTeamPlenkosToResetAndBackfill() {
  for (const auto& [id, ids] : largest_change_ids_) {
    if (ids.local_change_id == kChangeIdForceReset ||
        (ids.local_change_id > 0 &&
         ids.cloud_change_id - ids.local_change_id >
             options_.changelog_too_deep_for_team_plenko())) {
      team_plenkos_to_reset_.insert(id);
    } else if (ids.local_change_id == kChangeIdNeverSynced) {
      AddBackfillStats(id);
    }
  }
  for (const LocalDataSource::LastUsedTeamPlenko& entry : recently_used_team_plenkos_) {
    if (IsLocalId(entry.id)) continue;
    if (!reset_my_plenko_ && entry.active && !team_plenkos_to_reset_.contains(entry.id)) {
      const auto it = largest_change_ids_.find(entry.id);
      if (it == largest_change_ids_.end() ||
          it->second.local_change_id != kChangeIdNeverSynced) {
        continue;
      }
    }
    AddBackfillStats(entry.id);
  }
}

bool CorpusSync::StartBackfills(internal::PromiseAllInvoker<BackfillResult>* promise) {
  const int64_t local = my_plenko_change_ids_.local_change_id;
  const int64_t cloud = my_plenko_change_ids_.cloud_change_id;
  const LogLevel level = local != cloud ? LogLevel::INFO : LogLevel::FINE;
  bool started = false;
  if (local > 0 && cloud - local <= options_.changelog_too_deep_threshold()) {
    OMBREL_LOG_AT_LEVEL(level) << "Scheduling incremental update of My Plenko (local_change_id=" << local
                      << ", cloud_change_id=" << cloud << ")";
  } else {
    OMBREL_LOG_AT_LEVEL(level) << "Performing full backfill of My Plenko (local_change_id=" << local
                      << ", cloud_change_id=" << cloud << ")";
    my_plenko_backfilled_ = true;
    started = true;
    StartMyPlenkoBackfill(options_, env_.cloud_store, env_.executor, *env_.request_descriptor,
                          promise->GetNext(), env_.clock);
  }
  if (!backfill_stats_.empty()) {
    started = true;
    StartTeamPlenkosBackfill(backfill_stats_, options_, env_.cloud_store, env_.executor,
                             *env_.request_descriptor, promise->GetNext(), env_.clock);
  }
  return started;
}

Status CorpusSync::PerformBackfill(ExecutionContext* context) {
  Trace trace = env_.tracer == nullptr
                    ? Trace()
                    : env_.tracer->StartFieldEventTrace(BACKFILL_DOWNLOAD_TIME, {},
                                                        OMBREL_FROM_HERE);
  trace.SetSuccess(true);
  auto promise = std::make_shared<internal::PromiseAllInvoker<BackfillResult>>();
  auto wait = std::make_shared<internal::SyncWait>(context);
  std::vector<BackfillResult> results;
  const bool started = StartBackfills(promise.get());
  OMBREL_LOG(FINE) << "Completed performing backfill, expected promise count "
                   << (my_plenko_backfilled_ ? 1 : 0) + (backfill_stats_.empty() ? 0 : 1);
  if (!started) {
    OMBREL_LOG(FINE) << "No promises, done.";
    *output_.backfill_done = false;
    return plenko::ds::SUCCESS;
  }
  env_.activity_delegate->SetDoingBackfill(true, context);
  if (context->IsInterrupted()) return plenko::ds::INTERRUPTED;
  promise->Then([wait, &results](internal::PromiseAllInvoker<BackfillResult>::Results all) {
    if (!wait->Accepts()) return;
    OMBREL_LOG(FINE) << "Backfills done, continuing.";
    for (auto& entry : all) results.push_back(std::move(std::get<0>(entry)));
    wait->Deliver(plenko::ds::SUCCESS);
  });
  OMBREL_LOG(FINE) << "Waiting for backfills to complete.";
  const Status status = wait->Wait(OMBREL_FROM_HERE);
  if (status != plenko::ds::SUCCESS) {
    OMBREL_LOG(ERROR) << "Backfills failed, error: " << StatusText(status);
    return status;
  }
  OMBREL_LOG(FINE) << "Backfills completed.";
  env_.activity_delegate->SetDoingBackfill(false, context);
  if (context->IsInterrupted()) return plenko::ds::INTERRUPTED;
  *output_.backfill_done = true;
  OMBREL_LOG(FINE) << "Combining backfill results.";
  BackfillResult joined = CombineBackfillResults(results);
  if (my_plenko_backfilled_ && joined.my_plenko_status == plenko::ds::SUCCESS) {
    trace.SetSuccess(false);
  }
  TakeBackfillResult(std::move(joined));
  return plenko::ds::SUCCESS;
}

void CorpusSync::TakeBackfillResult(BackfillResult joined) {
  if (my_plenko_backfilled_) {
    const Status status = joined.my_plenko_status;
    if (IsPassingFailure(status)) {
      reset_my_plenko_ = false;
    } else {
      my_plenko_change_ids_.local_change_id = my_plenko_change_ids_.cloud_change_id;
      if (!IsGood(status)) reset_my_plenko_ = true;
    }
  }
  OMBREL_LOG(FINE) << "Checking shared plenko stats.";
  for (const TeamPlenkoStats& stats : backfill_stats_) {
    if (!joined.team_plenko_cache_types.contains(stats.id)) {
      DropTeamPlenko(stats.id);
      continue;
    }
    const auto it = largest_change_ids_.find(stats.id);
    if (it == largest_change_ids_.end()) {
      OMBREL_LOG(ERROR) << "Can't find shared plenko ID in largest change ID map for "
                           "successfully backfilled team plenko.";
      continue;
    }
    OMBREL_LOG(INFO) << "Backfill complete for shared plenko; ID=" << stats.id
                     << "; local change ID=" << it->second.local_change_id
                     << "; new cloud change ID=" << it->second.cloud_change_id;
    it->second.local_change_id = it->second.cloud_change_id;
  }
  OMBREL_LOG(INFO) << "Backfill complete for My Plenko; type="
                   << (joined.my_plenko_cache_type.has_value()
                           ? CachedCorpusType_Name(joined.my_plenko_cache_type.value())
                           : "N/A")
                   << "; shared plenko count: " << joined.team_plenko_cache_types.size();
  backfill_result_ = std::move(joined);
}

Status CorpusSync::GetPinnedItems(ExecutionContext* context) {
  std::set<std::string> missing;
  Status status =
      CallSync(&LocalStore::GetMissingPinnedItemIds, env_.local_store, context, &missing);
  if (status != plenko::ds::SUCCESS) return status;
  plenko::ds::FindByIdsRequest request;
  *request.mutable_request_descriptor() = *env_.request_descriptor;
  for (const std::string& id : missing) {
    if (!backfill_result_.item_ids.contains(id)) request.add_id(id);
  }
  if (request.id_size() == 0) return plenko::ds::SUCCESS;
  OMBREL_LOG(INFO) << "Got " << missing.size() << " total (" << request.id_size()
                   << " after backfill) orphan local properties.";
  std::unique_ptr<ItemQueryResponse> response;
  status = CallSync(&CloudDataSource::QueryByIds,
                    static_cast<CloudDataSource*>(env_.cloud_store), context, &response, request);
  if (status == plenko::ds::SUCCESS) AppendItemChanges(response.get(), output_.result);
  return status;
}

Status CorpusSync::MaybeFetchSharedPlenkoRoots(ExecutionContext* context) {
  RootsCacheState state = kRootsNotCached;
  Status status = CallSync(&LocalStore::GetTeamPlenkosCacheState, env_.local_store, context,
                           &state);
  if (status != plenko::ds::SUCCESS) return status;
  if (!reset_my_plenko_ && state == 1) return plenko::ds::SUCCESS;
  std::unique_ptr<ItemQueryResponse> response;
  status = CallSync(&CloudDataSource::ListPlenkos,
                    static_cast<CloudDataSource*>(env_.cloud_store), context, &response,
                    plenko::ds::TeamPlenkoQueryRequest());
  if (status != plenko::ds::SUCCESS) {
    OMBREL_LOG(ERROR) << "Failed to fetch shared plenko roots with status: "
                      << StatusText(status);
    return status;
  }
  AppendItemChanges(response.get(), output_.result);
  output_.result->team_plenko_roots_fetched = true;
  return plenko::ds::SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Change logs and the result.

ListChangesRequest CorpusSync::MakeChangelogRequest(int64_t local_change_id,
                                                    const std::string& team_plenko_id) const {
  ListChangesRequest request;
  request.set_max_results(options_.has_max_changelog_changes_per_fetch()
                              ? static_cast<int32_t>(options_.max_changelog_changes_per_fetch())
                              : kUnlimitedChanges);
  for (const int field : options_.default_field()) {
    request.add_field(static_cast<plenko::ds::Field>(field));
  }
  *request.mutable_request_descriptor() = *env_.request_descriptor;
  request.set_start_change_id(local_change_id + 1);
  if (!team_plenko_id.empty()) request.set_team_plenko_id(team_plenko_id);
  return request;
}

bool CorpusSync::AddTeamPlenkoChangelogRequests(std::vector<ListChangesRequest>* requests) {
  const int64_t too_deep = options_.changelog_too_deep_for_team_plenko();
  for (const std::string& id : team_plenko_ids_) {
    const auto it = largest_change_ids_.find(id);
    if (!OMBREL_CHECK_WITH_CODE(env_.metrics, it != largest_change_ids_.end(),
                                kCheckChangelogStoreKnown)) {
      return false;
    }
    LargestChangeIDs& ids = it->second;
    const int64_t gap = ids.cloud_change_id - ids.local_change_id;
    if (ids.local_change_id > 0 && gap <= too_deep &&
        (backfill_result_.team_plenko_cache_types.contains(id) ||
         ids.local_change_id < ids.cloud_change_id)) {
      requests->push_back(MakeChangelogRequest(ids.local_change_id, id));
    } else if (!allow_backfill_ &&
               (ids.local_change_id == kChangeIdForceReset ||
                ids.local_change_id == kChangeIdNeverSynced || gap > too_deep)) {
      team_plenkos_to_reset_.insert(id);
      ids.local_change_id = ids.cloud_change_id;
    }
  }
  return true;
}

Status CorpusSync::MaybeFetchChangelog(ExecutionContext* context) {
  std::vector<ListChangesRequest> requests;
  const LargestChangeIDs& mine = my_plenko_change_ids_;
  if (mine.local_change_id > 0 &&
      mine.cloud_change_id - mine.local_change_id <= options_.changelog_too_deep_threshold() &&
      (backfill_result_.my_plenko_status == plenko::ds::SUCCESS ||
       mine.local_change_id < mine.cloud_change_id)) {
    requests.push_back(MakeChangelogRequest(mine.local_change_id, ""));
  }
  if (!AddTeamPlenkoChangelogRequests(&requests)) return plenko::ds::FETCH_TASK_ASSERTION_ERROR;
  if (requests.empty()) {
    if (env_.metrics != nullptr) env_.metrics->RecordChangesFetchedCount(PollReason(), 0);
    return plenko::ds::SUCCESS;
  }
  Trace span = StartTrace(env_.tracer, "Download & Process Changelog",
                          {{"my_plenko_change_id", std::to_string(mine.local_change_id + 1)}},
                          OMBREL_FROM_HERE);
  std::vector<ListChangesResponse> responses;
  const Status status = env_.cloud_store->ListChangesSync(requests, &responses, context);
  if (!IsGood(status)) return status;
  if (!OMBREL_CHECK_WITH_CODE(env_.metrics, responses.size() == requests.size(),
                              kCheckChangelogResponseCount)) {
    responses.resize(std::min(responses.size(), requests.size()));
  }
  std::unique_ptr<ItemMatcher> matcher;
  if (options_.has_corpus_filter()) {
    if (*env_.matcher_factory != nullptr) {
      matcher = (*env_.matcher_factory)(options_.corpus_filter());
    } else {
      OMBREL_LOG(ERROR) << "No matcher for the corpus filter; change logs are not filtered.";
    }
  }
  Status passing = plenko::ds::SUCCESS;
  Status lasting = plenko::ds::SUCCESS;
  for (size_t i = 0; i < responses.size(); ++i) {
    const Status answer = ProcessChangelog(requests[i], responses[i], matcher.get());
    if (answer == plenko::ds::SUCCESS) continue;
    (IsPassingFailure(answer) ? passing : lasting) = answer;
  }
  return passing != plenko::ds::SUCCESS ? passing : lasting;
}

bool CorpusSync::KeepChange(const plenko::ds::ItemChange& change,
                            const ItemMatcher* matcher) const {
  if (!change.has_item()) return true;
  if (!ValidateItem(change.item(), env_.metrics)) {
    OMBREL_LOG(ERROR) << "Item from change log fails validation: "
                      << plenko::ds::RedactedShortDebugString(change);
    OMBREL_CHECK_WITH_CODE(env_.metrics, false, kCheckChangeValid);
    return false;
  }
  if (matcher == nullptr || matcher->Matches(change.item())) return true;
  // A change about a shared store itself always passes the filter.
  return !change.team_plenko_id().empty() && change.item_id().empty();
}

Status CorpusSync::ProcessChangelog(const ListChangesRequest& request,
                                    const ListChangesResponse& response,
                                    const ItemMatcher* matcher) {
  const std::string& team_plenko_id = request.team_plenko_id();
  const std::string corpus = team_plenko_id.empty() ? "My Plenko" : team_plenko_id;
  if (response.status() != plenko::ds::SUCCESS) {
    OMBREL_LOG(INFO) << "Error getting change log for [" << corpus
                     << "]: " << StatusText(response.status());
    return response.status();
  }
  int64_t earliest_millis = 0;
  for (const plenko::ds::ItemChange& change : response.item_change()) {
    const int64_t millis = change.item().modified_date_millis();
    if (millis > 0 && (earliest_millis == 0 || millis < earliest_millis)) earliest_millis = millis;
  }
  OMBREL_LOG(FINE) << "Change log fetched " << plenko::ds::RedactedShortDebugString(response)
                   << " ";
  int64_t largest = 0;
  for (const plenko::ds::ItemChange& change : response.item_change()) {
    largest = std::max(largest, change.change_id());
    if (KeepChange(change, matcher)) {
      output_.result->item_changes.push_back(std::make_unique<plenko::ds::ItemChange>(change));
    }
  }
  if (response.has_more_changes()) {
    plenko::ds::PollForChangesOptions followup;
    if (!team_plenko_id.empty()) followup.set_notified_team_plenko_id(team_plenko_id);
    output_.followups->push_back(followup);
  }
  if (largest == 0) largest = response.largest_change_id();
  LargestChangeIDs& ids =
      team_plenko_id.empty() ? my_plenko_change_ids_ : largest_change_ids_[team_plenko_id];
  if (largest < ids.local_change_id) {
    OMBREL_LOG(ERROR) << "Change log for " << corpus
                      << " has wrong change ID - Latest processed local change ID: "
                      << ids.local_change_id << " - change log ID: " << largest;
  }
  ids.local_change_id = std::max(ids.local_change_id, largest);
  if (env_.metrics != nullptr) {
    env_.metrics->RecordChangesFetchedCount(PollReason(), response.item_change_size());
    if (earliest_millis > 0) env_.metrics->RecordChangesFetchedLatency(PollReason(), earliest_millis);
  }
  return plenko::ds::SUCCESS;
}

void CorpusSync::AssembleResult() {
  SyncEngineTask::Result& result = *output_.result;
  if (backfill_result_.my_plenko_cache_type.has_value() ||
      !backfill_result_.team_plenko_cache_types.empty()) {
    result.my_plenko_cache_type = backfill_result_.my_plenko_cache_type;
    result.team_plenko_cache_types = std::move(backfill_result_.team_plenko_cache_types);
    for (auto& change : result.item_changes) {
      backfill_result_.item_changes.push_back(std::move(change));
    }
    result.item_changes = std::move(backfill_result_.item_changes);
    result.completed_queries = std::move(backfill_result_.completed_queries);
  }
  result.reset_my_plenko = reset_my_plenko_;
  result.team_plenkos_to_reset = std::move(team_plenkos_to_reset_);
  result.largest_my_plenko_change_id = my_plenko_change_ids_.local_change_id;
  for (const auto& [id, ids] : largest_change_ids_) {
    result.largest_team_plenko_change_ids[id] = ids.local_change_id;
  }
  if (!result.team_plenko_roots_fetched) {
    for (const std::string& id : lost_team_plenko_ids_) {
      auto change = std::make_unique<plenko::ds::ItemChange>();
      change->set_deleted(true);
      change->set_team_plenko_id(id);
      result.item_changes.push_back(std::move(change));
    }
  }
  result.num_changes = static_cast<int32_t>(result.item_changes.size());
}

bool CorpusSync::IsPassingFailure(Status status) const {
  return IsRetryableStatus(status, options_.treat_quota_exceeded_as_fatal());
}

int32_t CorpusSync::PollReason() const {
  int32_t reason = 0;
  for (const plenko::ds::PollForChangesOptions& options : *env_.poll_options) {
    if (options.has_poll_reason()) reason = std::max<int32_t>(reason, options.poll_reason());
  }
  return reason;
}

}  // namespace sync
}  // namespace ombrel
