// Change listing: the change feeds of the user's store and of any number of shared stores, asked
// for in multipart batches of at most 100 page requests and followed page after page until each
// feed has given what was wanted. Every request gets exactly one response, in request order.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "apiclient/util/url.h"
#include "client/base/callbacks.h"
#include "client/base/execution_context.h"
#include "client/base/execution_context_util.h"
#include "client/base/logging.h"
#include "client/common/metrics_delegate.h"
#include "client/common/sqlite_api.h"
#include "client/common/structured_logger.h"
#include "client/plenko_api/cloud_request_batch_executor.h"
#include "client/plenko_api/plenko_util_errors.h"
#include "client/plenko_api/plenko_util_fields.h"
#include "client/plenko_api/plenko_util_file.h"
#include "client/plenko_api/plenko_v2_cloud_store/mutation_request_bodies.h"
#include "client/plenko_api/plenko_v2_cloud_store/plenko_v2_cloud_store_impl.h"
#include "client/plenko_api/plenko_v2_cloud_store/shared_store_conversion.h"
#include "client/plenko_api/v2/file.h"
#include "client/plenko_api/v2/files_requests.h"
#include "client/plenko_api/v2/plenko_service.h"
#include "client/plenko_api/v2/shared_store.h"
#include "client/proto/field_event.pb.h"
#include "client/proto/structured_log.pb.h"
#include "dataservice/proto/change.pb.h"

namespace ombrel {
namespace {

constexpr size_t kMaxChangeRequestsPerBatch = 100;

// Codes of the checks of a change page, as the metrics delegate hears them.
constexpr uint32_t kCheckChangeUrlId = 0x43480001;
constexpr uint32_t kCheckChangeSelfLinkId = 0x43480002;
constexpr uint32_t kCheckChangeFileId = 0x43480003;
constexpr uint32_t kCheckChangeTeamPlenkoId = 0x43480004;
constexpr uint32_t kCheckChangePlenkoId = 0x43480005;
constexpr uint32_t kCheckChangeHasTarget = 0x43480006;

// Joins a chunk's page handlers for `CallSyncV`, which needs a member taking the resume callback.
struct ChunkJoin {
  void Then(std::function<void()> resume) { join.Then(std::move(resume)); }
  PromiseAll<> join;
};

// Reports the failed check `expression` unless `holds`.
void CheckChange(MetricsDelegate* delegate, bool holds, uint32_t code, const char* expression) {
  if (!holds) ReportFailedCheck(delegate, code, expression, OMBREL_LOCATION("operator()"));
}

}  // namespace

struct PlenkoV2CloudStoreImpl::ChangeListing {
  std::vector<plenko::ds::ListChangesRequest> requests;
  std::vector<plenko::ds::ListChangesResponse> responses;
  std::vector<std::string> page_tokens;
  // The scoped bucket of the chunk in flight.
  std::unique_ptr<ScopedMarkTokenBucket> bucket;
  // One change-list record per page request.
  StructuredLogEntry log_entry;
  // The batch of the chunk in flight. It holds the page requests, whose handlers may run after
  // the batch's own completion, so it is let go only once the whole chunk has been answered.
  std::shared_ptr<CloudRequestBatchExecutor> executor;
};

void PlenkoV2CloudStoreImpl::ListChanges(
    const std::vector<plenko::ds::ListChangesRequest>& requests,
    std::function<void(std::vector<plenko::ds::ListChangesResponse>)> callback) {
  execution_context_pool_->Run(
      OMBREL_LOCATION("ListChanges"),
      [self = shared_from_this(), requests, callback = std::move(callback)](
          ExecutionContext* context) mutable {
        self->ListChangesSync(context, std::move(requests), std::move(callback));
      });
}

void PlenkoV2CloudStoreImpl::ListChangesSync(
    ExecutionContext* context, std::vector<plenko::ds::ListChangesRequest> requests,
    std::function<void(std::vector<plenko::ds::ListChangesResponse>)> callback) {
  auto listing = std::make_shared<ChangeListing>();
  const size_t count = requests.size();
  listing->requests = std::move(requests);
  listing->responses.resize(count);
  for (plenko::ds::ListChangesResponse& response : listing->responses) {
    response.set_status(plenko::ds::UNKNOWN_STATUS);
  }
  listing->page_tokens.resize(count);
  listing->log_entry.set_type(StructuredLogEntry::FETCH_CHANGELOG);
  const bool listing_changes = count > 0 && listing->requests[0].max_results() > 1;
  std::vector<size_t> work(count);
  for (size_t i = 0; i < count; ++i) work[i] = i;
  plenko::ds::Status status = plenko::ds::SUCCESS;
  while (!work.empty() && status == plenko::ds::SUCCESS) {
    for (size_t start = 0; start < work.size(); start += kMaxChangeRequestsPerBatch) {
      const size_t end = std::min(work.size(), start + kMaxChangeRequestsPerBatch);
      ChunkJoin chunk;
      auto executor = std::make_shared<CloudRequestBatchExecutor>(
          api_options_, service_.get(), platform_, callback_factory_.get(), extender_.get());
      listing->executor = executor;
      listing->bucket = ScopedMarkTokenBucket::Create(read_bucket());
      for (size_t k = start; k < end; ++k) {
        AddListChangesRequestToBatch(listing, work[k], chunk.join.GetNext(),
                                     listing->log_entry.add_changelog_request(), executor.get());
      }
      Trace trace = StartTraceByKind(
          tracer_, listing_changes ? TIRSA_CHANGES_LIST : TIRSA_CHANGES_GET_LARGEST_ID,
          {{"batch_size", std::to_string(end - start)}}, OMBREL_LOCATION("ListChangesSync"));
      read_bucket()->GetToken([self = shared_from_this(), trace, executor = std::move(executor)] {
        self->ExecuteBatch(trace, executor);
      });
      status = CallSyncV(&ChunkJoin::Then, &chunk, context);
      if (status != plenko::ds::SUCCESS) trace.SetSuccess(false);
      listing->bucket.reset();
      if (status == plenko::ds::SUCCESS) listing->executor.reset();
      if (status != plenko::ds::SUCCESS) break;
    }
    if (status != plenko::ds::SUCCESS) break;
    std::vector<size_t> next;
    for (size_t index : work) {
      const plenko::ds::ListChangesResponse& response = listing->responses[index];
      const plenko::ds::ListChangesRequest& request = listing->requests[index];
      if (response.status() != plenko::ds::SUCCESS ||
          response.item_change_size() >= request.max_results() ||
          listing->page_tokens[index].empty()) {
        continue;
      }
      const int64_t last_id = response.item_change_size() == 0
                                  ? 0
                                  : response.item_change(response.item_change_size() - 1).change_id();
      OMBREL_LOG(INFO) << "Getting another page of changes for "
                       << (request.team_plenko_id().empty() ? "My Plenko"
                                                            : request.team_plenko_id())
                       << ". Count=" << response.item_change_size() << ", LastId=" << last_id;
      next.push_back(index);
    }
    work = std::move(next);
  }
  if (status == plenko::ds::INTERRUPTED) return;
  if (status == plenko::ds::SUCCESS && structured_logger_ != nullptr) {
    structured_logger_->LogLevel(3, std::move(listing->log_entry));
  }
  context->CallAfterLeaving([callback = std::move(callback), listing] {
    callback(std::move(listing->responses));
  });
}

std::string PlenkoV2CloudStoreImpl::ChangeFieldSelector() const {
  const bool shared = options_.use_shared_plenkos_api();
  std::set<plenko::ds::Field> plenko_fields;
  for (int field : options_.default_team_plenko_field()) {
    plenko_fields.insert(static_cast<plenko::ds::Field>(field));
  }
  return std::string("kind,largestChangeId,nextPageToken,selfLink,items(kind,id,fileId,") +
         (shared ? "plenkoId" : "teamPlenkoId") + ",deleted,modificationDate,file(" +
         FieldsToSelector(default_fields_, shared) + ")," + (shared ? "plenko" : "teamPlenko") +
         "(" + FieldsToSelector(plenko_fields, shared) + "))";
}

void PlenkoV2CloudStoreImpl::AddListChangesRequestToBatch(
    const std::shared_ptr<ChangeListing>& listing, size_t index,
    const std::function<void()>& done, StructuredLogEntry_ChangeLogRequest* log_record,
    CloudRequestBatchExecutor* executor) {
  const plenko::ds::ListChangesRequest& request = listing->requests[index];
  const bool shared = options_.use_shared_plenkos_api();
  const std::string& team_plenko_id = request.team_plenko_id();
  zarnokapis_client::CombraPtr<zarnok_plenko_api::ChangesResource_ListMethod> method =
      service_->get_changes().NewListRequest(credential_.get());
  if (shared) {
    method->set_supports_all_plenkos(true);
    method->set_include_items_from_all_plenkos(true);
  } else {
    method->set_supports_team_plenkos(true);
    method->set_include_team_plenko_items(true);
  }
  if (options_.allow_subscription_task()) method->set_include_corpus_removals(true);
  if (api_options_.has_use_legacy_domain_permission_behavior()) {
    method->set_use_legacy_domain_permission_behavior(
        api_options_.use_legacy_domain_permission_behavior());
  }
  method->set_include_deleted(request.include_deleted());
  method->set_include_subscribed(request.include_subscribed());
  method->set_spaces(lumbra_space_ ? "PLENKO,LUMBRA" : "PLENKO");
  method->set_start_change_id(request.start_change_id());
  if (team_plenko_id.empty()) {
    method->set_filters("PLENKO_DATASERVICE");
  } else if (shared) {
    method->set_plenko_id(team_plenko_id);
  } else {
    method->set_team_plenko_id(team_plenko_id);
  }
  if (request.max_results() > 1) {
    const int32_t page_size = std::min(request.max_results(), change_page_size_);
    method->set_fields(ChangeFieldSelector());
    method->set_max_results(page_size);
    log_record->set_max_changes(page_size);
  } else {
    method->set_fields("kind,largestChangeId,selfLink");
  }
  const std::string& page_token = listing->page_tokens[index];
  if (!page_token.empty()) method->set_page_token(page_token);
  if (request.has_request_descriptor()) {
    ApplyRequestDescriptor(request.request_descriptor(), method.get());
  }
  if (options_.has_feature_label()) method->set_feature_label(options_.feature_label());
  if (!team_plenko_id.empty()) log_record->set_team_plenko_id(team_plenko_id);
  log_record->set_start_change_id(request.start_change_id());
  StartTraceByKind(tracer_,
                   team_plenko_id.empty() ? LIST_CHANGES_REQUEST : LIST_CHANGES_REQUEST_TEAM_PLENKO,
                   {}, OMBREL_LOCATION("AddListChangesRequestToBatch"));
  executor->AddRequest(
      std::unique_ptr<zarnokapis_client::ClientServiceRequest>(method.release()),
      [weak = weak_from_this(), listing, index, done, log_record](
          zarnokapis_client::HttpRequest* http_request) {
        // A page answered after the store is gone has no one left to wait for it.
        const std::shared_ptr<PlenkoV2CloudStoreImpl> self = weak.lock();
        if (self == nullptr) return;
        self->OnChangePage(listing.get(), index, log_record, http_request);
        done();
      });
}

void PlenkoV2CloudStoreImpl::OnChangePage(ChangeListing* listing, size_t index,
                                          StructuredLogEntry_ChangeLogRequest* log_record,
                                          zarnokapis_client::HttpRequest* http_request) {
  const plenko::ds::ListChangesRequest& request = listing->requests[index];
  plenko::ds::ListChangesResponse* response = &listing->responses[index];
  std::string* page_token = &listing->page_tokens[index];
  zarnokapis_client::HttpResponse& http_response = *http_request->response();
  LogHttpResponse(OMBREL_LOCATION("operator()"), http_response, http_request->url());
  const plenko::ds::ExtendedStatus status =
      GetErrorComponents(http_response, listing->bucket.get());
  response->set_status(status.status());
  log_record->set_response_status(status.status());
  if (status.status() != plenko::ds::SUCCESS) return;
  const std::string asked_token = std::move(*page_token);
  page_token->clear();
  std::unique_ptr<zarnok_plenko_api::ChangeList> list =
      zarnok_plenko_api::ChangeList::NewCapsule();
  if (!zarnokapis_client::ClientServiceRequest::ParseResponseBody(
           &http_response, list.get())
           .ok() ||
      !list->has_largest_change_id()) {
    response->set_status(plenko::ds::PLENKO_CLOUD_STORE_ERROR);
    log_record->set_response_status(plenko::ds::PLENKO_CLOUD_STORE_ERROR);
    return;
  }
  const std::string& team_plenko_id = request.team_plenko_id();
  if (!team_plenko_id.empty()) {
    const std::string id_in_url =
        std::string(options_.use_shared_plenkos_api() ? "plenkoId=" : "teamPlenkoId=") +
        zarnokapis_client::EscapeForUrl(team_plenko_id);
    // An answer for another store than the one asked for must not go unnoticed.
    CheckChange(metrics_delegate_, http_request->url().find(id_in_url) != std::string::npos,
                kCheckChangeUrlId, "http_request->url().find(id_in_url) > 0");
    CheckChange(metrics_delegate_, list->get_self_link().find(id_in_url) != std::string::npos,
                kCheckChangeSelfLinkId, "change_list->get_self_link().find(id_in_url) > 0");
  }
  response->set_has_more_changes(list->has_next_page_token());
  response->set_largest_change_id(list->get_largest_change_id());
  const auto items = list->get_items();
  response->mutable_item_change()->Reserve(response->item_change_size() +
                                           static_cast<int>(items.size()));
  log_record->set_received_changes(static_cast<int32_t>(items.size()));
  log_record->set_largest_change_id(list->get_largest_change_id());
  int64_t min_id = std::numeric_limits<int64_t>::max();
  int64_t max_id = 0;
  for (const auto& change : items) {
    AddItemChange(change, team_plenko_id, response);
    const int64_t id = response->item_change(response->item_change_size() - 1).change_id();
    min_id = std::min(min_id, id);
    max_id = std::max(max_id, id);
  }
  if (items.size() > 0) {
    log_record->set_min_received_change_id(min_id);
    log_record->set_max_received_change_id(max_id);
  }
  if (!list->has_next_page_token()) return;
  std::string next = list->get_next_page_token();
  // A service that hands back the token it was just asked with would chain pages forever.
  if (!next.empty() && next == asked_token) {
    OMBREL_LOG(ERROR) << "Service repeated a change page token";
    response->set_status(plenko::ds::PLENKO_CLOUD_STORE_ERROR);
    log_record->set_response_status(plenko::ds::PLENKO_CLOUD_STORE_ERROR);
    return;
  }
  *page_token = std::move(next);
}

void PlenkoV2CloudStoreImpl::AddItemChange(const zarnok_plenko_api::Change& change,
                                           const std::string& team_plenko_id,
                                           plenko::ds::ListChangesResponse* response) {
  const bool shared = options_.use_shared_plenkos_api();
  plenko::ds::ItemChange* item_change = response->add_item_change();
  if (change.has_deleted()) {
    item_change->set_deleted(change.get_deleted());
    if (!team_plenko_id.empty()) item_change->set_team_plenko_id(team_plenko_id);
  }
  item_change->set_change_id(change.get_id());
  if (change.has_file_id()) {
    item_change->set_item_id(change.get_file_id());
    CheckChange(metrics_delegate_, !change.get_file_id().empty(), kCheckChangeFileId,
                "!change.get_file_id().empty()");
  }
  if (change.has_team_plenko_id()) {
    item_change->set_team_plenko_id(change.get_team_plenko_id());
    CheckChange(metrics_delegate_, !change.get_team_plenko_id().empty(), kCheckChangeTeamPlenkoId,
                "!change.get_team_plenko_id().empty()");
  }
  if (change.has_plenko_id()) {
    item_change->set_team_plenko_id(change.get_plenko_id());
    CheckChange(metrics_delegate_, !change.get_plenko_id().empty(), kCheckChangePlenkoId,
                "!change.get_plenko_id().empty()");
  }
  if (change.has_file()) ConvertFileToItem(change.get_file(), shared, item_change->mutable_item());
  if (shared && change.has_plenko()) {
    ConvertPlenkoToItem(change.get_plenko(), metrics_delegate_, item_change->mutable_item());
  } else if (!shared && change.has_team_plenko()) {
    ConvertPlenkoToItem(change.get_team_plenko(), metrics_delegate_, item_change->mutable_item());
  }
  if (change.has_modification_date()) {
    item_change->set_modification_date_millis(change.get_modification_date().seconds() * 1000);
  }
  const bool has_target = item_change->has_item_id() || item_change->has_team_plenko_id();
  if (!item_change->has_item() && (!item_change->has_deleted() || !has_target)) {
    OMBREL_LOG(ERROR) << "Bad cloud change:\n" << change.Storage().toStyledString();
    CheckChange(metrics_delegate_, false, kCheckChangeHasTarget, "false");
  }
}

}  // namespace ombrel
