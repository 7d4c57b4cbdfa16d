#include "client/sync/backfill.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "client/base/logging.h"
#include "client/common/item_util.h"
#include "client/common/local_data_source.h"
#include "client/sync/cloud_store.h"

namespace ombrel {
namespace sync {

using plenko::ds::ItemQueryRequest;
using plenko::ds::Status;

namespace {

// A shared store is backfilled only up to these counts, whatever `max_initial_cached_items` says.
constexpr int64_t kMaxTeamPlenkoFolders = 1000;
constexpr int64_t kMaxTeamPlenkoFiles = 1000;

bool IsGoodStatus(Status status) {
  return status == plenko::ds::SUCCESS || status == plenko::ds::PARTIAL_RESULTS;
}

std::string QueryText(const ItemQueryRequest& query) { return query.ShortDebugString(); }

void AddSpaces(bool with_lumbra, ItemQueryRequest* query) {
  query->add_spaces()->set_space(plenko::ds::SpaceSpec::PLENKO);
  if (with_lumbra) query->add_spaces()->set_space(plenko::ds::SpaceSpec::ZARNOK_LUMBRA);
}

ItemQueryRequest RootItemQuery() {
  ItemQueryRequest query;
  query.set_id(kRootSpecialName);
  return query;
}

ItemQueryRequest LinkedFoldersQuery() {
  ItemQueryRequest query;
  AddSpaces(false, &query);
  query.add_ancestor()->set_value(kRootSpecialName);
  query.add_mime_type()->set_value(kFolderMimeType);
  return query;
}

ItemQueryRequest LinkedItemsQuery(bool with_lumbra) {
  ItemQueryRequest query;
  AddSpaces(with_lumbra, &query);
  query.add_ancestor()->set_value(kRootSpecialName);
  return query;
}

ItemQueryRequest FullCorpusQuery(bool with_lumbra) {
  ItemQueryRequest query;
  AddSpaces(with_lumbra, &query);
  return query;
}

ItemQueryRequest TeamPlenkoQuery(const std::string& id, bool folders_only) {
  ItemQueryRequest query;
  query.add_team_plenko_id(id);
  if (folders_only) query.add_mime_type()->set_value(kFolderMimeType);
  return query;
}

// The root item itself, or its children: the linked-items query covers both.
bool AsksForRootOrItsChildren(const ItemQueryRequest& query) {
  if (query.has_id() && query.id() == kRootSpecialName) return true;
  return std::any_of(query.parent().begin(), query.parent().end(),
                     [](const plenko::ds::ParentSpec& parent) {
                       return parent.value() == kRootSpecialName;
                     });
}

// A count the statistics lack counts as too many.
int64_t CountOrTooMany(bool present, int32_t value, int32_t max_items) {
  return present ? value : int64_t{max_items} + 1;
}

CachedCorpusType ChooseMyPlenkoCacheType(const options::BackfillOptions& backfill_options,
                                         const plenko::ds::DumpombrelStats& stats) {
  const int32_t max_items = backfill_options.max_initial_cached_items();
  const int64_t subscribed = CountOrTooMany(stats.has_subscribed_item_count(),
                                            stats.subscribed_item_count(), max_items);
  const int64_t linked_items =
      CountOrTooMany(stats.has_linked_item_count(), stats.linked_item_count(), max_items);
  const int64_t linked_folders =
      CountOrTooMany(stats.has_linked_folder_count(), stats.linked_folder_count(), max_items);
  if (subscribed < max_items) return FULL;
  if (!backfill_options.allow_linked_backfill()) return FENCE_ONLY;
  if (linked_items < max_items) return LINKED_ITEMS;
  if (linked_folders < max_items) return LINKED_FOLDERS;
  return FENCE_ONLY;
}

CachedCorpusType ChooseTeamPlenkoCacheType(const options::BackfillOptions& backfill_options,
                                           const TeamPlenkoStats& stats) {
  const int64_t folders = stats.recursive_folder_count;
  const int64_t files = stats.recursive_file_count;
  if (backfill_options.skip_shared_plenkos_with_missing_stats()) {
    if (folders == 0 || folders > kMaxTeamPlenkoFolders || files == 0) return FENCE_ONLY;
    return files <= kMaxTeamPlenkoFiles ? LINKED_ITEMS : LINKED_FOLDERS;
  }
  if (folders > kMaxTeamPlenkoFolders) return FENCE_ONLY;
  return files > kMaxTeamPlenkoFiles ? LINKED_FOLDERS : LINKED_ITEMS;
}

}  // namespace

// --- BackfillBase --------------------------------------------------------------------------------

BackfillBase::BackfillBase(CloudStore* cloud_store, TaskExecutor* executor,
                           const plenko::ds::DataserviceRequestDescriptor& request_descriptor,
                           const options::InitializeOptions& options, BackfillCallback callback,
                           const Clock* clock)
    : cloud_store_(cloud_store),
      request_descriptor_(request_descriptor),
      options_(options),
      callback_(std::move(callback)),
      retry_timer_(absl::Milliseconds(options.exponential_backoff_options().start_ms()),
                   absl::Milliseconds(options.exponential_backoff_options().limit_ms()),
                   options.exponential_backoff_options().multiplier(), executor, clock) {}

BackfillBase::~BackfillBase() = default;

void BackfillBase::RunNextQuery() {
  if (queue_.empty()) {
    Finish(plenko::ds::SUCCESS);
    return;
  }
  ItemQueryRequest& front = queue_.front().query;
  *front.mutable_request_descriptor() = request_descriptor_;
  // A query without a limit leaves the page size to the cloud store.
  const int64_t page_size = front.has_limit() ? front.limit() : std::numeric_limits<int32_t>::max();
  plenko::ds::ItemQueryWithOptions request;
  *request.mutable_request() = front;
  request.mutable_options()->set_page_size(static_cast<int32_t>(page_size));
  SendPage(std::move(request), page_size);
}

void BackfillBase::SendPage(plenko::ds::ItemQueryWithOptions request, int64_t remaining) {
  std::shared_ptr<BackfillBase> self = shared_from_this();
  cloud_store_->PagedQuery(
      request, [self, remaining](std::unique_ptr<plenko::ds::ItemQueryResponse> response) {
        self->OnQueryPage(remaining, std::move(response));
      });
}

bool BackfillBase::ShouldRetryPage(const plenko::ds::ItemQueryResponse& response) const {
  switch (response.status()) {
    case plenko::ds::UNAVAILABLE_WHILE_OFFLINE:
    case plenko::ds::TEMPORARILY_UNAVAILABLE:
    case plenko::ds::DOWNLOAD_PAUSED:
    case plenko::ds::THROTTLED:
      break;
    case plenko::ds::QUOTA_EXCEEDED:
      if (options_.treat_quota_exceeded_as_fatal()) return false;
      break;
    default:
      return false;
  }
  return response.has_more_data() && !response.continuation_token().empty();
}

void BackfillBase::OnQueryPage(int64_t remaining,
                               std::unique_ptr<plenko::ds::ItemQueryResponse> response) {
  plenko::ds::ItemQueryWithOptions next;
  next.set_continuation_token(response->continuation_token());
  if (IsGoodStatus(response->status())) {
    retry_timer_.Reset();
    remaining -= response->item_size();
    for (plenko::ds::Item& item : *response->mutable_item()) {
      item_ids_.insert(item.id());
      item_changes_.push_back(MakeItemChangeWithItem(&item));
    }
    if (!response->has_more_data() || response->continuation_token().empty() || remaining <= 0) {
      EndFrontQuery(!response->has_more_data());
      return;
    }
    SendPage(std::move(next), remaining);
    return;
  }
  if (ShouldRetryPage(*response)) {
    OMBREL_LOG(INFO) << "Retrying a page with status "
                     << "Status::" << plenko::ds::Status_Name(response->status()) << ":\n"
                     << QueryText(queue_.front().query);
    retry_timer_.IncreaseDelay();
    std::shared_ptr<BackfillBase> self = shared_from_this();
    retry_timer_.Schedule(Location{"OnQueryPage", "backfill", 0},
                          [self, next = std::move(next), remaining] {
                            self->SendPage(next, remaining);
                          });
    return;
  }
  PendingQuery failed = std::move(queue_.front());
  queue_.pop_front();
  OMBREL_LOG(ERROR) << "Error "
                    << "Status::" << plenko::ds::Status_Name(response->status()) << "("
                    << response->error_message() << ") encountered prefetching query "
                    << QueryText(failed.query) << ".";
  OnQueryFailed(std::move(failed), response->status());
}

void BackfillBase::EndFrontQuery(bool complete) {
  PendingQuery ended = std::move(queue_.front());
  queue_.pop_front();
  if (ended.record) {
    CompletedQuery completed;
    completed.limit = ended.query.limit();
    completed.query = std::move(ended.query);
    completed.complete = complete;
    completed_queries_.push_back(std::move(completed));
  }
  RunNextQuery();
}

void BackfillBase::Report(BackfillResult result) {
  if (reported_) return;
  reported_ = true;
  result.item_changes = std::move(item_changes_);
  result.item_ids = std::move(item_ids_);
  result.completed_queries = std::move(completed_queries_);
  callback_(std::move(result));
}

// --- My Plenko -----------------------------------------------------------------------------------

void MyPlenkoBackfill::Start(const options::BackfillOptions& backfill_options,
                             bool has_corpus_filter) {
  for (const ItemQueryRequest& query : backfill_options.backfill_queries()) {
    queue_.push_back(PendingQuery{query, true});
  }
  if (backfill_options.backfill_queries_size() == 0 || has_corpus_filter) {
    cache_type_ = FENCE_ONLY;
    DoBackfill();
    return;
  }
  std::shared_ptr<MyPlenkoBackfill> self =
      std::static_pointer_cast<MyPlenkoBackfill>(shared_from_this());
  // No query goes out before the statistics have decided the cache type.
  cloud_store()->GetDumpStats(
      [self, backfill_options](Status status, plenko::ds::DumpombrelStats stats) {
        self->OnStatsRetrieved(backfill_options, status, stats);
      });
}

void MyPlenkoBackfill::OnStatsRetrieved(const options::BackfillOptions& backfill_options,
                                        Status status, const plenko::ds::DumpombrelStats& stats) {
  if (status == plenko::ds::SUCCESS) {
    cache_type_ = ChooseMyPlenkoCacheType(backfill_options, stats);
    OMBREL_LOG(INFO) << "Using cache type: " << CachedCorpusType_Name(cache_type_);
  } else {
    cache_type_ = FENCE_ONLY;
    OMBREL_LOG(ERROR) << "Couldn't retrieve user stats ("
                      << "Status::" << plenko::ds::Status_Name(status)
                      << "). Falling back on caching only 'backfill_queries.'";
  }
  DoBackfill();
}

void MyPlenkoBackfill::DoBackfill() {
  const bool with_lumbra = options().enable_zarnok_lumbra();
  switch (cache_type_) {
    case LINKED_FOLDERS:
      queue_.push_back(PendingQuery{LinkedFoldersQuery(), false});
      break;
    case LINKED_ITEMS:
      queue_.erase(std::remove_if(queue_.begin(), queue_.end(),
                                  [](const PendingQuery& pending) {
                                    return AsksForRootOrItsChildren(pending.query);
                                  }),
                   queue_.end());
      queue_.push_front(PendingQuery{LinkedItemsQuery(with_lumbra), false});
      break;
    case FULL:
      queue_.clear();
      queue_.push_back(PendingQuery{FullCorpusQuery(with_lumbra), false});
      break;
    default:
      break;
  }
  queue_.push_back(PendingQuery{RootItemQuery(), true});
  RunNextQuery();
}

void MyPlenkoBackfill::OnQueryFailed(PendingQuery /*query*/, Status status) {
  // Under FENCE_ONLY each configured query stands alone; otherwise the cache type's promise of
  // completeness is broken and the backfill ends.
  if (cache_type_ == FENCE_ONLY) {
    RunNextQuery();
    return;
  }
  Finish(status);
}

void MyPlenkoBackfill::Finish(Status status) {
  BackfillResult result;
  result.type = BackfillResult::kMyPlenko;
  result.my_plenko_status = status;
  if (IsGoodStatus(status)) result.my_plenko_cache_type.set_value(cache_type_);
  Report(std::move(result));
}

// --- Shared stores -------------------------------------------------------------------------------

TeamPlenkosBackfill::TeamPlenkosBackfill(
    const std::set<TeamPlenkoStats>& stats, CloudStore* cloud_store, TaskExecutor* executor,
    const plenko::ds::DataserviceRequestDescriptor& request_descriptor,
    const options::InitializeOptions& options, BackfillCallback callback, const Clock* clock)
    : BackfillBase(cloud_store, executor, request_descriptor, options, std::move(callback),
                   clock) {
  for (const TeamPlenkoStats& store : stats) {
    cache_types_.emplace(store.id, ChooseTeamPlenkoCacheType(options.backfill_options(), store));
  }
}

void TeamPlenkosBackfill::SetAllFenceOnly() {
  for (auto& [id, type] : cache_types_) type = FENCE_ONLY;
}

void TeamPlenkosBackfill::DoBackfill() {
  for (const auto& [id, type] : cache_types_) {
    OMBREL_LOG(INFO) << "Backfilling team plenko " << id
                     << " using cache type: " << CachedCorpusType_Name(type);
    if (type == LINKED_FOLDERS || type == LINKED_ITEMS) {
      queue_.push_back(PendingQuery{TeamPlenkoQuery(id, type == LINKED_FOLDERS), false});
    }
  }
  RunNextQuery();
}

void TeamPlenkosBackfill::OnQueryFailed(PendingQuery query, Status /*status*/) {
  // The store whose query failed is left out of the result; the others go on.
  if (query.query.team_plenko_id_size() > 0) cache_types_.erase(query.query.team_plenko_id(0));
  RunNextQuery();
}

void TeamPlenkosBackfill::Finish(Status status) {
  BackfillResult result;
  result.type = BackfillResult::kTeamPlenkos;
  result.team_plenkos_status = status;
  result.team_plenko_cache_types = cache_types_;
  Report(std::move(result));
}

// --- Creation ------------------------------------------------------------------------------------

void StartMyPlenkoBackfill(const options::InitializeOptions& options, CloudStore* cloud_store,
                           TaskExecutor* executor,
                           const plenko::ds::DataserviceRequestDescriptor& request_descriptor,
                           const BackfillCallback& callback, const Clock* clock) {
  auto backfill = std::make_shared<MyPlenkoBackfill>(cloud_store, executor, request_descriptor,
                                                     options, callback, clock);
  backfill->Start(options.backfill_options(), options.has_corpus_filter());
}

void StartTeamPlenkosBackfill(const std::set<TeamPlenkoStats>& stats,
                              const options::InitializeOptions& options, CloudStore* cloud_store,
                              TaskExecutor* executor,
                              const plenko::ds::DataserviceRequestDescriptor& request_descriptor,
                              const BackfillCallback& callback, const Clock* clock) {
  auto backfill = std::make_shared<TeamPlenkosBackfill>(stats, cloud_store, executor,
                                                        request_descriptor, options, callback,
                                                        clock);
  if (options.has_corpus_filter()) backfill->SetAllFenceOnly();
  backfill->DoBackfill();
}

namespace {

bool IsGoodBackfillStatus(Status status) {
  return status == plenko::ds::SUCCESS || status == plenko::ds::PARTIAL_RESULTS;
}

}  // namespace

BackfillResult CombineBackfillResults(std::vector<BackfillResult>& results) {
  if (results.size() == 1) return std::move(results[0]);
  const bool my_plenko_first = results[0].type == BackfillResult::kMyPlenko;
  BackfillResult& my_plenko = results[my_plenko_first ? 0 : 1];
  BackfillResult& team_plenkos = results[my_plenko_first ? 1 : 0];
  team_plenkos.my_plenko_status = my_plenko.my_plenko_status;
  my_plenko.team_plenkos_status = team_plenkos.team_plenkos_status;
  const bool my_plenko_good = IsGoodBackfillStatus(my_plenko.my_plenko_status);
  const bool team_plenkos_good = IsGoodBackfillStatus(team_plenkos.team_plenkos_status);
  if (my_plenko_good && !team_plenkos_good) {
    OMBREL_LOG(ERROR) << "Error backfilling team plenkos: "
                      << "Status::" << plenko::ds::Status_Name(team_plenkos.team_plenkos_status);
    return std::move(my_plenko);
  }
  if (!my_plenko_good && team_plenkos_good) {
    OMBREL_LOG(ERROR) << "Error backfilling My Plenko: "
                      << "Status::" << plenko::ds::Status_Name(my_plenko.my_plenko_status);
    return std::move(team_plenkos);
  }
  my_plenko.type = BackfillResult::kCombined;
  for (auto& change : team_plenkos.item_changes) my_plenko.item_changes.push_back(std::move(change));
  for (auto& query : team_plenkos.completed_queries) {
    my_plenko.completed_queries.push_back(std::move(query));
  }
  my_plenko.item_ids.insert(team_plenkos.item_ids.begin(), team_plenkos.item_ids.end());
  my_plenko.team_plenko_cache_types = std::move(team_plenkos.team_plenko_cache_types);
  return std::move(my_plenko);
}

}  // namespace sync
}  // namespace ombrel
