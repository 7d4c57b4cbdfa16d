// Paged item queries: one page of items per call, the whole position of the query travelling
// with the caller as a continuation token, so that the store keeps nothing between pages.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_join.h"
#include "client/base/logging.h"
#include "client/common/item_query_support.h"
#include "client/common/query_util.h"
#include "client/common/service_query_builder.h"
#include "client/plenko_api/plenko_util_approval.h"
#include "client/plenko_api/plenko_util_errors.h"
#include "client/plenko_api/plenko_util_file.h"
#include "client/plenko_api/plenko_util_query.h"
#include "client/plenko_api/plenko_v2_cloud_store/mutation_request_bodies.h"
#include "client/plenko_api/plenko_v2_cloud_store/plenko_v2_cloud_store_impl.h"
#include "client/plenko_api/v2/file.h"
#include "client/plenko_api/v2/files_requests.h"
#include "client/plenko_api/v2/plenko_service.h"
#include "client/proto/field_event.pb.h"
#include "client/proto/mutation.pb.h"
#include "client/proto_util/continuation_token.h"
#include "dataservice/proto/query.pb.h"
#include "dataservice/proto/suggest.pb.h"

namespace ombrel {
namespace {

using ListMethod = zarnok_plenko_api::FilesResource_ListMethod;

// Sets the corpora parameters: a named shared store (only the first id is used) wins over the
// corpora enumeration; the subscribed default sends none.
void ApplyCorpora(const plenko::ds::ItemQueryRequest& query, bool use_shared_plenkos_api,
                  ListMethod* request) {
  if (query.team_plenko_id_size() > 0) {
    if (use_shared_plenkos_api) {
      request->set_plenko_id(query.team_plenko_id(0));
      request->set_corpora("plenko");
    } else {
      request->set_team_plenko_id(query.team_plenko_id(0));
      request->set_corpora("teamPlenko");
    }
    return;
  }
  if (query.corpora() == plenko::ds::ItemQueryRequest::TEAM_PLENKO) {
    request->set_corpora(use_shared_plenkos_api ? "allPlenkos" : "allTeamPlenkos");
  } else if (query.corpora() == plenko::ds::ItemQueryRequest::ALL) {
    request->set_corpora(use_shared_plenkos_api ? "allPlenkos" : "default,allTeamPlenkos");
  }
}

// The non-empty space names of the query, joined with ",".
std::string JoinSpaces(const plenko::ds::ItemQueryRequest& query) {
  std::vector<std::string> names;
  for (const auto& space : query.spaces()) {
    std::string name = GenerateSpacesStringFromEnum(space.space());
    if (!name.empty()) names.push_back(std::move(name));
  }
  return absl::StrJoin(names, ",");
}

// Adds the resource-key header of the query's linked items (unless disabled).
void AddQueryResourceKeys(const plenko::ds::ItemQueryRequest& query,
                          const options::InitializeOptions& options,
                          zarnokapis_client::HttpRequest* http_request) {
  if (query.authorized_item_id_size() == 0) return;
  MutateItemRequest keys;
  *keys.mutable_authorized_item_id() = query.authorized_item_id();
  AddResourceKeyHeader(keys, options, http_request);
}

// The query's short debug text with the resource keys of its linked items masked: the keys grant
// access to the items and never reach a log.
std::string QueryForLog(const plenko::ds::ItemQueryRequest& query) {
  if (query.authorized_item_id_size() == 0) return query.ShortDebugString();
  plenko::ds::ItemQueryRequest masked = query;
  for (plenko_storage::AuthorizedItemId& linked : *masked.mutable_authorized_item_id()) {
    if (linked.has_resource_key()) linked.set_resource_key("<redacted>");
  }
  return masked.ShortDebugString();
}

std::unique_ptr<plenko::ds::ItemQueryResponse> MakeQueryPage(
    const CloudQueryState& state, std::unique_ptr<plenko::ds::ItemQueryResponse> response) {
  response->set_has_more_data(!state.is_done());
  if (!state.is_done() && response->status() == plenko::ds::SUCCESS) {
    response->set_continuation_token(EncodeContinuationToken(state));
  }
  response->set_results_source(plenko::ds::CLOUD_STORE);
  return response;
}

bool IsRetryable(plenko::ds::Status status, int32_t page_size, bool quota_is_fatal) {
  switch (status) {
    case plenko::ds::TEMPORARILY_UNAVAILABLE:
    case plenko::ds::DOWNLOAD_PAUSED:
    case plenko::ds::THROTTLED:
      return true;
    case plenko::ds::QUOTA_EXCEEDED:
      return !quota_is_fatal;
    case plenko::ds::RESPONSE_TOO_LARGE_ERROR:
      return page_size > 1;
    default:
      return false;
  }
}

}  // namespace

bool PlenkoV2CloudStoreImpl::IsSharedStoreRoot(const zarnok_plenko_api::File& file,
                                               bool use_shared_plenkos_api) {
  if (use_shared_plenkos_api) {
    return file.has_plenko_id() && file.get_plenko_id() == file.get_id();
  }
  return file.has_team_plenko_id() && file.get_team_plenko_id() == file.get_id();
}

int32_t PlenkoV2CloudStoreImpl::ClampQueryPageSize(int64_t requested) const {
  const int64_t limit = std::clamp<int64_t>(options_.max_query_page_size(), 1,
                                            std::numeric_limits<int32_t>::max());
  return static_cast<int32_t>(std::clamp<int64_t>(requested, 1, limit));
}

void PlenkoV2CloudStoreImpl::PagedQuery(const plenko::ds::ItemQueryWithOptions& query,
                                        ItemQueryCallback callback) {
  if (!query.continuation_token().empty()) {
    CloudQueryState state;
    if (DecodeContinuationToken(query.continuation_token(), &state) != plenko::ds::SUCCESS) {
      OMBREL_LOG(ERROR)
          << "Received invalid query continuation token (not base64 or not valid CloudQueryState)";
      callback(MakeItemQueryResponse(plenko::ds::INVALID_ARGUMENT, false,
                                     kInvalidContinuationTokenMessage));
      return;
    }
    // The token is caller input: its page size never asks the service for more than we allow.
    state.set_page_size(ClampQueryPageSize(state.page_size()));
    PrepareListMethod(state, std::move(callback));
    return;
  }
  const plenko::ds::ItemQueryRequest& request = query.request();
  if (!request.has_id()) {
    CloudQueryState state;
    *state.mutable_query() = request;
    // The state travels in the page's token, whose decoder refuses a record that leaves a
    // required field unset (a sort order without its direction): those fields take the defaults
    // every reader sees anyway, so the query means the same and its token parses back.
    SetUnsetRequiredFieldsToDefaults(state.mutable_query());
    state.set_max_page_size(static_cast<int32_t>(options_.max_query_page_size()));
    state.set_page_size(ClampQueryPageSize(query.options().page_size()));
    PrepareListMethod(state, std::move(callback));
    return;
  }
  if (!IsQueryByIdOnly(request)) {
    callback(MakeItemQueryResponse(plenko::ds::PLENKO_CLOUD_STORE_ERROR, false,
                                   "Unsupported query: id on top of other constraints."));
    return;
  }
  QueryByIds(MakeFindByIdsRequest(request),
             [callback = std::move(callback)](
                 std::unique_ptr<plenko::ds::ItemQueryResponse> response) {
               response->set_has_more_data(false);
               callback(std::move(response));
             });
}

void PlenkoV2CloudStoreImpl::PrepareListMethod(const CloudQueryState& state,
                                               ItemQueryCallback callback) {
  const plenko::ds::ItemQueryRequest& query = state.query();
  const bool shared = options_.use_shared_plenkos_api();
  std::shared_ptr<ListMethod> request =
      Share(service_->get_files().NewListRequest(credential_.get()));
  request->set_max_results(state.page_size());
  if (!default_fields_.empty()) {
    request->set_fields(GenerateListFields(default_fields_, query, shared));
  }
  if (query.has_request_descriptor()) ApplyRequestDescriptor(query.request_descriptor(), request.get());
  if (options_.has_feature_label()) request->set_feature_label(options_.feature_label());
  OMBREL_LOG(INFO) << "Running query: " << QueryForLog(query);
  const std::string q = ServiceQueryBuilder(query).Build();
  if (!q.empty()) request->set_q(q);
  if (!query.supplemental_raw_user_query().empty()) {
    request->set_raw_user_query(query.supplemental_raw_user_query());
  }
  if (shared) {
    request->set_include_items_from_all_plenkos(true);
    request->set_supports_all_plenkos(true);
  } else {
    request->set_include_team_plenko_items(true);
    request->set_supports_team_plenkos(true);
  }
  if (options_.has_include_permissions_for_view()) {
    request->set_include_permissions_for_view(options_.include_permissions_for_view());
  }
  if (options_.plenko_api_options().has_use_legacy_domain_permission_behavior()) {
    request->set_use_legacy_domain_permission_behavior(
        options_.plenko_api_options().use_legacy_domain_permission_behavior());
  }
  request->set_all_properties(options_.set_all_properties());
  ApplyCorpora(query, shared, request.get());
  const std::string spaces = JoinSpaces(query);
  if (!spaces.empty()) request->set_spaces(spaces);
  if (query.has_sort()) {
    const std::string order_by = GenerateOrderBy(query.sort());
    if (!order_by.empty()) request->set_order_by(order_by);
  }
  if (query.has_domain_search() && query.domain_search()) request->set_corpus("DOMAIN");
  if (state.has_next_page_token()) request->set_page_token(state.next_page_token());
  AddQueryResourceKeys(query, options_, request->http_request());
  ExecuteQueryPage(state, std::move(request), std::move(callback));
}

void PlenkoV2CloudStoreImpl::ExecuteQueryPage(CloudQueryState state,
                                              std::shared_ptr<ListMethod> request,
                                              ItemQueryCallback callback) {
  std::string failure;
  if (state.is_done()) {
    failure = "Query is finished";
  } else if (absl::Status reset = request->http_request()->ResetForRedirect(); !reset.ok()) {
    failure = std::string(reset.message());
  }
  if (!failure.empty()) {
    state.set_is_done(true);
    callback(MakeQueryPage(
        state, MakeItemQueryResponse(plenko::ds::CLOUD_QUERY_PAGE_ERROR, false, failure)));
    return;
  }
  Trace trace;
  if (tracer_ != nullptr && (tracer_->tracing_enabled() || tracer_->field_events_enabled())) {
    trace = tracer_->StartFieldEventTrace(
        TIRSA_FILES_LIST,
        {{"query", request->get_q() + " order by " + request->get_order_by()}},
        OMBREL_LOCATION("MakePagedQueryFieldEvent"));
  }
  ExecuteMethodWithToken(
      read_bucket(), request,
      [self = shared_from_this(), state = std::move(state), trace, request,
       callback = std::move(callback)](zarnokapis_client::HttpRequest* http_request) mutable {
        self->HandleCloudPage(std::move(state), std::move(trace), request, callback,
                              http_request);
      });
}

bool PlenkoV2CloudStoreImpl::PopulateItemQueryResponseFromFileList(
    const zarnok_plenko_api::FileList& list, CloudQueryState* state,
    plenko::ds::ItemQueryResponse* response) const {
  const bool shared = options_.use_shared_plenkos_api();
  response->set_status(plenko::ds::SUCCESS);
  for (const zarnok_plenko_api::File& file : list.get_items()) {
    if (IsSharedStoreRoot(file, shared)) continue;
    if (!file.get_title().empty()) {
      ConvertFileToItem(file, shared, response->add_item());
      continue;
    }
    plenko::ds::Item scratch;
    ConvertFileToItem(file, shared, &scratch);
    OMBREL_LOG(ERROR) << "Missing title for item " << scratch.ShortDebugString();
  }
  if (list.has_incomplete_search()) response->set_incomplete_search(list.get_incomplete_search());
  if (list.has_spell_response()) {
    ConvertSpellResponse(list.get_spell_response(),
                         response->mutable_query_suggestions()->mutable_spell_response());
  }
  for (const std::string& suggestion : list.get_suggested_nlp_queries()) {
    response->mutable_query_suggestions()->mutable_nlp_response()->add_suggested_query(suggestion);
  }
  OMBREL_LOG(INFO) << "Got " << response->item_size() << " items";
  const std::string next = list.get_next_page_token();
  if (next.empty()) {
    state->set_is_done(true);
    state->clear_next_page_token();
    return true;
  }
  // A service that hands back the token it was just asked with would chain pages forever.
  if (state->has_next_page_token() && next == state->next_page_token()) return false;
  state->set_next_page_token(next);
  return true;
}

void PlenkoV2CloudStoreImpl::HandleCloudPage(CloudQueryState state, Trace trace,
                                             std::shared_ptr<ListMethod> request,
                                             const ItemQueryCallback& callback,
                                             zarnokapis_client::HttpRequest* http_request) {
  zarnokapis_client::HttpResponse* http_response = http_request->response();
  LogHttpResponse(OMBREL_LOCATION("HandleCloudPage"), *http_response, http_request->url());
  plenko::ds::ExtendedStatus status = GetErrorComponents(*http_response, read_bucket());
  if (status.status() != plenko::ds::SUCCESS) trace.SetSuccess(false);
  trace = Trace();
  auto response = std::make_unique<plenko::ds::ItemQueryResponse>();
  if (status.status() == plenko::ds::SUCCESS) {
    std::unique_ptr<zarnok_plenko_api::FileList> list = zarnok_plenko_api::FileList::NewCapsule();
    if (!zarnokapis_client::ClientServiceRequest::ParseResponseBody(http_response, list.get())
             .ok()) {
      status.set_status(plenko::ds::CLOUD_QUERY_PAGE_ERROR);
      status.set_message("Could not parse response");
    } else if (!PopulateItemQueryResponseFromFileList(*list, &state, response.get())) {
      response = std::make_unique<plenko::ds::ItemQueryResponse>();
      status.set_status(plenko::ds::CLOUD_QUERY_PAGE_ERROR);
      status.set_message("Service repeated a page token");
    }
  }
  if (status.status() != plenko::ds::SUCCESS) {
    const int32_t page_size = state.page_size();
    const bool retryable =
        IsRetryable(status.status(), page_size, options_.treat_quota_exceeded_as_fatal());
    if (!retryable) state.set_is_done(true);
    const bool too_large = status.status() == plenko::ds::RESPONSE_TOO_LARGE_ERROR;
    if (too_large && page_size > 1) {
      state.set_page_size(std::max(1, page_size / 2));
      request->set_max_results(state.page_size());
    }
    response->set_status(status.status());
    response->set_error_message(status.message());
    OMBREL_LOG(ERROR) << (retryable ? "Retryable" : "Non-retryable") << " error running query ["
                      << QueryForLog(state.query()) << "]: \"" << status.message() << "\"";
    if (too_large && !state.is_done()) {
      ExecuteQueryPage(std::move(state), std::move(request), callback);
      return;
    }
  }
  SortPageForQuery(state.query(), response.get());
  callback(MakeQueryPage(state, std::move(response)));
}

}  // namespace ombrel
