// The listings of places that are not ordinary folders of the user's tree: the shared stores the
// user can see, and the special folders marked by a folder feature (computer roots, external
// media, arbitrary sync folders). Each listing follows the service's pages and answers once with
// every item of every page.
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "absl/container/flat_hash_set.h"
#include "apiclient/transport/client_service.h"
#include "client/base/location.h"
#include "client/base/logging.h"
#include "client/common/service_query_builder.h"
#include "client/common/sqlite_api.h"
#include "client/plenko_api/plenko_util_errors.h"
#include "client/plenko_api/plenko_util_fields.h"
#include "client/plenko_api/plenko_util_file.h"
#include "client/plenko_api/plenko_v2_cloud_store/mutation_request_bodies.h"
#include "client/plenko_api/plenko_v2_cloud_store/plenko_v2_cloud_store_impl.h"
#include "client/plenko_api/plenko_v2_cloud_store/shared_store_conversion.h"
#include "client/plenko_api/v2/file.h"
#include "client/plenko_api/v2/plenko_service.h"
#include "client/plenko_api/v2/shared_store.h"
#include "client/proto/field_event.pb.h"
#include "dataservice/proto/query.pb.h"

namespace ombrel {

// One listing in progress: what each page needs, and the answer gathered so far. Pages of one
// listing never overlap, so it is used by one completion at a time.
struct PlenkoV2CloudStoreImpl::ItemListing {
  // Names what is listed in log lines ("shared plenkos", "folders with feature ...").
  std::string description;
  // The message of an answer whose body is not a list of the expected kind.
  std::string parse_failure_message;
  // The completion's name in logs and traces.
  const char* completion_name = "";
  int trace_kind = 0;
  // A new request of `store` for the page of `page_token` (empty for the first page).
  std::function<std::shared_ptr<zarnokapis_client::ClientServiceRequest>(
      PlenkoV2CloudStoreImpl* store, const std::string& page_token)>
      make_request;
  // Appends the items of a page to `response` and reports its next page token; false when the
  // body is not a list of the expected kind.
  std::function<bool(zarnokapis_client::HttpResponse* page, plenko::ds::ItemQueryResponse* response,
                     std::string* next_page_token)>
      read_page;
  ItemQueryCallback callback;
  std::unique_ptr<plenko::ds::ItemQueryResponse> response =
      std::make_unique<plenko::ds::ItemQueryResponse>();
  // Tokens already followed: a service that hands one out twice would otherwise keep the listing
  // going for ever, since later pages take no token from the bucket.
  absl::flat_hash_set<std::string> followed_tokens;
};

namespace {

// Appends the items of a shared-store list page (`List` of either generation).
template <typename List>
bool ReadSharedStorePage(MetricsDelegate* metrics_delegate, zarnokapis_client::HttpResponse* page,
                         plenko::ds::ItemQueryResponse* response, std::string* next_page_token) {
  std::unique_ptr<List> list = List::NewCapsule();
  if (!zarnokapis_client::ClientServiceRequest::ParseResponseBody(page, list.get()).ok()) {
    return false;
  }
  for (const auto& plenko : list->get_items()) {
    ConvertPlenkoToItem(plenko, metrics_delegate, response->add_item());
  }
  *next_page_token = list->get_next_page_token();
  return true;
}

bool ReadFilePage(bool use_shared_plenkos_api, zarnokapis_client::HttpResponse* page,
                  plenko::ds::ItemQueryResponse* response, std::string* next_page_token) {
  std::unique_ptr<zarnok_plenko_api::FileList> list = zarnok_plenko_api::FileList::NewCapsule();
  if (!zarnokapis_client::ClientServiceRequest::ParseResponseBody(page, list.get()).ok()) {
    return false;
  }
  for (const zarnok_plenko_api::File& file : list->get_items()) {
    ConvertFileToItem(file, use_shared_plenkos_api, response->add_item());
  }
  *next_page_token = list->get_next_page_token();
  return true;
}

// "nextPageToken,items(<selector>)": the page token and the wanted fields of each item.
std::string ListingFields(const std::set<plenko::ds::Field>& fields, bool use_shared_plenkos_api) {
  return "nextPageToken,items(" + FieldsToSelector(fields, use_shared_plenkos_api) + ")";
}

}  // namespace

void PlenkoV2CloudStoreImpl::SetItemQueryResponseStatus(
    const zarnokapis_client::HttpRequest& http_request, plenko::ds::ItemQueryResponse* response,
    TokenBucket* bucket) {
  const plenko::ds::ExtendedStatus status = GetErrorComponents(*http_request.response(), bucket);
  response->set_status(status.status());
  if (!status.message().empty()) response->set_error_message(status.message());
}

void PlenkoV2CloudStoreImpl::SendItemListingPage(std::shared_ptr<ItemListing> listing,
                                                 const std::string& page_token) {
  std::shared_ptr<zarnokapis_client::ClientServiceRequest> request =
      listing->make_request(this, page_token);
  Trace trace = StartTraceByKind(tracer_, listing->trace_kind, {},
                                 OMBREL_LOCATION(listing->completion_name));
  const bool first_page = page_token.empty();
  Completion completion = [self = shared_from_this(), listing = std::move(listing), request,
                           trace](zarnokapis_client::HttpRequest* http_request) {
    self->OnItemListingPage(listing, trace, http_request);
  };
  // Only the first page waits for a read token: the later ones complete the same operation.
  if (first_page) {
    ExecuteMethodWithToken(read_bucket(), request, std::move(completion));
  } else {
    ExecuteMethod(request, std::move(completion));
  }
}

void PlenkoV2CloudStoreImpl::OnItemListingPage(const std::shared_ptr<ItemListing>& listing,
                                               Trace trace,
                                               zarnokapis_client::HttpRequest* http_request) {
  plenko::ds::ItemQueryResponse* response = listing->response.get();
  const auto deliver = [&listing] { listing->callback(std::move(listing->response)); };
  LogHttpResponse(OMBREL_LOCATION(listing->completion_name), *http_request->response(),
                  http_request->url());
  SetItemQueryResponseStatus(*http_request, response, read_bucket());
  if (response->status() != plenko::ds::SUCCESS) {
    trace.SetSuccess(false);
    deliver();
    return;
  }
  std::string next_page_token;
  if (!listing->read_page(http_request->response(), response, &next_page_token)) {
    response->set_status(plenko::ds::PLENKO_CLOUD_STORE_ERROR);
    response->set_error_message(listing->parse_failure_message);
    trace.SetSuccess(false);
    deliver();
    return;
  }
  trace.SetSuccess(true);
  trace.Reset();
  if (response->item_size() == 0) {
    OMBREL_LOG(INFO) << "User has no " << listing->description << ".";
  }
  if (next_page_token.empty()) {
    OMBREL_LOG(FINE) << "Got " << listing->description << ": " << response->ShortDebugString();
    deliver();
    return;
  }
  if (!listing->followed_tokens.insert(next_page_token).second) {
    response->set_status(plenko::ds::PLENKO_CLOUD_STORE_ERROR);
    response->set_error_message("The service repeated a page token of " + listing->description +
                                ".");
    deliver();
    return;
  }
  OMBREL_LOG(INFO) << "Getting another page of " << listing->description
                   << ". Count = " << response->item_size();
  SendItemListingPage(listing, next_page_token);
}

template <typename Request>
std::shared_ptr<zarnokapis_client::ClientServiceRequest>
PlenkoV2CloudStoreImpl::MakeSharedStoreListRequest(const plenko::ds::TeamPlenkoQueryRequest& query,
                                                   zarnokapis_client::CombraPtr<Request> request,
                                                   const std::string& page_token) const {
  request->set_max_results(100);
  std::set<plenko::ds::Field> fields;
  for (int field : options_.default_team_plenko_field()) {
    fields.insert(static_cast<plenko::ds::Field>(field));
  }
  request->set_fields(ListingFields(fields, options_.use_shared_plenkos_api()));
  if (query.has_hidden()) request->set_q(query.hidden() ? "hidden=True" : "hidden=False");
  if (query.has_request_descriptor()) ApplyRequestDescriptor(query.request_descriptor(), request.get());
  if (options_.has_feature_label()) request->set_feature_label(options_.feature_label());
  if (!page_token.empty()) request->set_page_token(page_token);
  return Share(std::move(request));
}

void PlenkoV2CloudStoreImpl::ListPlenkos(const plenko::ds::TeamPlenkoQueryRequest& request,
                                         ItemQueryCallback callback) {
  OMBREL_LOG(INFO) << "Getting shared plenkos.";
  auto listing = std::make_shared<ItemListing>();
  listing->description = "shared plenkos";
  listing->parse_failure_message = "Couldn't parse shared plenkos response.";
  listing->completion_name = "OnListPlenkosComplete";
  listing->trace_kind = TIRSA_TEAM_PLENKOS_LIST;
  listing->callback = std::move(callback);
  MetricsDelegate* metrics_delegate = metrics_delegate_;
  if (options_.use_shared_plenkos_api()) {
    listing->make_request = [request](PlenkoV2CloudStoreImpl* self, const std::string& page_token) {
      return self->MakeSharedStoreListRequest(
          request, self->service_->get_plenkos().NewListRequest(self->credential_.get()),
          page_token);
    };
    listing->read_page = [metrics_delegate](auto* page, auto* response, auto* token) {
      return ReadSharedStorePage<zarnok_plenko_api::PlenkoList>(metrics_delegate, page, response,
                                                                token);
    };
  } else {
    listing->make_request = [request](PlenkoV2CloudStoreImpl* self, const std::string& page_token) {
      return self->MakeSharedStoreListRequest(
          request, self->service_->get_teamplenkos().NewListRequest(self->credential_.get()),
          page_token);
    };
    listing->read_page = [metrics_delegate](auto* page, auto* response, auto* token) {
      return ReadSharedStorePage<zarnok_plenko_api::TeamPlenkoList>(metrics_delegate, page,
                                                                    response, token);
    };
  }
  SendItemListingPage(std::move(listing), std::string());
}

template <typename Request>
void PlenkoV2CloudStoreImpl::ListSpecialFolders(const Request& request, const std::string& feature,
                                                const std::string& parent,
                                                ItemQueryCallback callback) {
  auto listing = std::make_shared<ItemListing>();
  listing->description = "folders with feature \"" + feature + "\"";
  std::string query = QuoteQueryValue(feature) + " in folderFeatures";
  if (!parent.empty()) {
    listing->description += " and parent \"" + parent + "\"";
    query += " and " + QuoteQueryValue(parent) + " in parents";
  }
  listing->parse_failure_message = "Couldn't parse response for " + listing->description + ".";
  listing->completion_name = "OnListSpecialFoldersComplete";
  listing->trace_kind = TIRSA_FILES_LIST;
  listing->callback = std::move(callback);
  std::set<plenko::ds::Field> fields = default_fields_;
  for (int field : request.field()) fields.insert(static_cast<plenko::ds::Field>(field));
  const bool use_shared_plenkos_api = options_.use_shared_plenkos_api();
  listing->make_request = [query, selector = ListingFields(fields, use_shared_plenkos_api),
                           descriptor = request.has_request_descriptor()
                                            ? std::optional(request.request_descriptor())
                                            : std::nullopt](PlenkoV2CloudStoreImpl* self,
                                                             const std::string& page_token) {
    auto list = self->service_->get_files().NewListRequest(self->credential_.get());
    list->set_max_results(100);
    list->set_q(query);
    list->set_fields(selector);
    if (self->api_options_.has_use_legacy_domain_permission_behavior()) {
      list->set_use_legacy_domain_permission_behavior(
          self->api_options_.use_legacy_domain_permission_behavior());
    }
    if (descriptor) ApplyRequestDescriptor(*descriptor, list.get());
    if (!page_token.empty()) list->set_page_token(page_token);
    return std::shared_ptr<zarnokapis_client::ClientServiceRequest>(Share(std::move(list)));
  };
  listing->read_page = [use_shared_plenkos_api](auto* page, auto* response, auto* token) {
    return ReadFilePage(use_shared_plenkos_api, page, response, token);
  };
  OMBREL_LOG(INFO) << "Getting all " << listing->description << ".";
  SendItemListingPage(std::move(listing), std::string());
}

void PlenkoV2CloudStoreImpl::ListMachineRoots(const plenko::ds::MachineRootQueryRequest& request,
                                              ItemQueryCallback callback) {
  ListSpecialFolders(request, "machineRoot", std::string(), std::move(callback));
}

void PlenkoV2CloudStoreImpl::ListExternalMediaRoots(
    const plenko::ds::MachineRootQueryRequest& request, ItemQueryCallback callback) {
  ListSpecialFolders(request, "externalMedia", std::string(), std::move(callback));
}

void PlenkoV2CloudStoreImpl::ListArbitrarySyncFolders(
    const plenko::ds::ArbitrarySyncFolderQueryRequest& request, ItemQueryCallback callback) {
  ListSpecialFolders(request, "arbitrarySyncFolder", request.machine_root_id(),
                     std::move(callback));
}

}  // namespace ombrel
