// The direct-JSON store's listings of roots outside the user's own tree: the shared stores the user
// belongs to, and the special folders the service marks with a folder feature. Each reads its
// listing page after page into one collated response that reaches the caller once.
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "absl/strings/str_cat.h"
#include "client/base/logging.h"
#include "client/common/item_query_support.h"
#include "client/plenko_api/plenko_util_no_combra/capabilities.h"
#include "client/plenko_api/plenko_util_no_combra/field_selectors.h"
#include "client/plenko_api/plenko_util_no_combra/file_resource.h"
#include "client/plenko_api/plenko_util_no_combra/item_entry_points.h"
#include "client/plenko_api/plenko_util_no_combra/plenko_util_no_combra.h"
#include "client/plenko_api/plenko_util_no_combra/shared_store.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/plenko_v2_cloud_store_no_combra_impl.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/response_collator.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/side_operation_support.h"
#include "dataservice/proto/query.pb.h"

namespace ombrel {
namespace {

using plenko::ds::Item;
using plenko::ds::ItemQueryResponse;

// Site codes of the item checks.
constexpr uint32_t kSharedStoreIdCheck = 0x44e83a80;
constexpr uint32_t kSharedStoreTitleCheck = 0x86e52e86;
constexpr uint32_t kSpecialFolderIdCheck = 0x3ed29af7;
constexpr uint32_t kSpecialFolderTitleCheck = 0x74929710;

constexpr char kListingPageSize[] = "100";

// What tells the two listings apart when a page is read.
struct ListingKind {
  bool (*read_element)(json::Parser* parser, Item* item);
  uint32_t id_check;
  uint32_t title_check;
};

const ListingKind kSharedStores{&no_combra::ParseSharedStore, kSharedStoreIdCheck,
                                kSharedStoreTitleCheck};
const ListingKind kSpecialFolders{&no_combra::ParseFile, kSpecialFolderIdCheck,
                                  kSpecialFolderTitleCheck};

// Appends one item per element of the page's "items" and takes its "nextPageToken" as the
// response's continuation token. Returns the index of the first item of this page.
int ReadListingPage(const ListingKind& kind, json::Parser* parser, ItemQueryResponse* response) {
  response->clear_continuation_token();
  const int first = response->item_size();
  parser->ForEachMember([&](absl::string_view member) {
    if (member == "items") {
      parser->ForEachElement([&] { kind.read_element(parser, response->add_item()); });
    } else if (member == "nextPageToken") {
      json::StrSetter<ItemQueryResponse, &ItemQueryResponse::set_continuation_token>(parser,
                                                                                      response);
    }
  });
  return first;
}

void CheckListedItems(const ListingKind& kind, MetricsDelegate* delegate, int first,
                      ItemQueryResponse* response) {
  for (int i = first; i < response->item_size(); ++i) {
    const Item* item = &response->item(i);
    OMBREL_CHECK_WITH_CODE(delegate, item->has_id(), kind.id_check);
    OMBREL_CHECK_WITH_CODE(delegate, !item->title().empty(), kind.title_check);
  }
}

// A page token equal to the one just used would ask for the same page for ever.
bool RepeatsPageToken(const std::string& used, const ItemQueryResponse& response) {
  return !used.empty() && response.has_continuation_token() &&
         response.continuation_token() == used;
}

void FailRepeatedToken(ItemQueryResponse* response) {
  OMBREL_LOG(ERROR) << "The service repeated a page token; listing stopped";
  response->clear_continuation_token();
  response->set_status(plenko::ds::PLENKO_CLOUD_STORE_ERROR);
  response->set_error_message("The service repeated a page token.");
}

// Quotes `text` as a string literal of the service's query language.
std::string QuotedQueryText(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\\' || c == '\'') quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted.push_back('\'');
  return quoted;
}

std::string SpecialFolderDescription(const std::string& feature, const std::string& parent) {
  std::string description = absl::StrCat("folders with feature \"", feature, "\"");
  if (!parent.empty()) absl::StrAppend(&description, " and parent \"", parent, "\"");
  return description;
}

}  // namespace

void PlenkoV2CloudStoreNoCombraImpl::ListPlenkos(const plenko::ds::TeamPlenkoQueryRequest& request,
                                                 ItemQueryCallback callback) {
  OMBREL_LOG(INFO) << "Getting shared plenkos";
  ListPlenkosPage(request, std::make_shared<ItemCollator>(std::move(callback)));
}

void PlenkoV2CloudStoreNoCombraImpl::ListPlenkosPage(
    const plenko::ds::TeamPlenkoQueryRequest& request, std::shared_ptr<ItemCollator> collator) {
  const bool shared_api = options_.use_shared_plenkos_api();
  const ItemQueryResponse& so_far = *collator->response();
  no_combra::PlenkoV2UrlBuilder url = MakeUrlBuilder(base_url_);
  url.AppendPathSegment(shared_api ? "plenkos" : "teamplenkos")
      .AddParam("maxResults", kListingPageSize)
      .AddParam("fields",
                absl::StrCat("nextPageToken,items(",
                             no_combra::FieldsToString(GetDefaultFields(options_), false,
                                                       shared_api),
                             ")"));
  if (request.has_hidden()) url.AddParam("q", request.hidden() ? "hidden=True" : "hidden=False");
  const std::string used_token = so_far.continuation_token();
  if (so_far.has_continuation_token()) url.AddParam("pageToken", used_token);
  if (request.has_request_descriptor()) url.AddRequestDescriptor(request.request_descriptor());
  url.AddFeatureLabel(options_);
  auto http_request = std::make_unique<no_combra::HttpRequest>(url.url(), kGet);
  http_request->set_trace(no_combra::FieldEventSpan(tracer_, TIRSA_TEAM_PLENKOS_LIST,
                                                    OMBREL_LOCATION("ListPlenkosPage")));
  ProcessRequest(std::move(http_request), [weak = weak_from_this(), request, collator,
                                           used_token](const plenko::ds::ExtendedStatus& status,
                                                       json::Parser* parser) {
    std::shared_ptr<PlenkoV2CloudStoreNoCombraImpl> self = weak.lock();
    ItemQueryResponse* response = collator->response();
    no_combra::ApplyExtendedStatus(status, response);
    const int first = ReadListingPage(kSharedStores, parser, response);
    if (self == nullptr) return;
    CheckListedItems(kSharedStores, self->metrics_delegate_, first, response);
    const bool shared_api = self->options_.use_shared_plenkos_api();
    for (int i = first; i < response->item_size(); ++i) {
      no_combra::AdjustShareCapabilities(response->mutable_item(i), shared_api);
    }
    if (parser->failed()) {
      response->set_status(plenko::ds::PLENKO_CLOUD_STORE_ERROR);
      response->set_error_message("Couldn't parse shared plenkos response.");
    }
    if (response->item_size() == 0) {
      OMBREL_LOG(INFO) << "User has no shared plenkos";
    }
    if (RepeatsPageToken(used_token, *response)) FailRepeatedToken(response);
    if (response->has_continuation_token()) {
      OMBREL_LOG(INFO) << "Getting another page of shared plenkos. Count = "
                       << response->item_size();
      self->ListPlenkosPage(request, collator);
      return;
    }
    OMBREL_LOG(FINE) << "Got shared plenkos: " << response->ShortDebugString();
  });
}

void PlenkoV2CloudStoreNoCombraImpl::ListMachineRoots(
    const plenko::ds::MachineRootQueryRequest& request, ItemQueryCallback callback) {
  ListSpecialFolders(request, "machineRoot", "", std::make_shared<ItemCollator>(std::move(callback)));
}

void PlenkoV2CloudStoreNoCombraImpl::ListExternalMediaRoots(
    const plenko::ds::MachineRootQueryRequest& request, ItemQueryCallback callback) {
  ListSpecialFolders(request, "externalMedia", "",
                     std::make_shared<ItemCollator>(std::move(callback)));
}

void PlenkoV2CloudStoreNoCombraImpl::ListArbitrarySyncFolders(
    const plenko::ds::ArbitrarySyncFolderQueryRequest& request, ItemQueryCallback callback) {
  ListSpecialFolders(request, "arbitrarySyncFolder", request.machine_root_id(),
                     std::make_shared<ItemCollator>(std::move(callback)));
}

template <typename Request>
void PlenkoV2CloudStoreNoCombraImpl::ListSpecialFolders(const Request& request,
                                                        const std::string& feature,
                                                        const std::string& parent,
                                                        std::shared_ptr<ItemCollator> collator) {
  const std::string description = SpecialFolderDescription(feature, parent);
  std::set<plenko::ds::Field> fields = default_fields_;
  for (int field : request.field()) fields.insert(static_cast<plenko::ds::Field>(field));
  std::string query = QuotedQueryText(feature) + " in folderFeatures";
  if (!parent.empty()) absl::StrAppend(&query, " and ", QuotedQueryText(parent), " in parents");
  const ItemQueryResponse& so_far = *collator->response();
  no_combra::PlenkoV2UrlBuilder url = MakeUrlBuilder(base_url_);
  url.AppendPathSegment("files")
      .AddParam("maxResults", kListingPageSize)
      .AddParam("q", query)
      .AddParam("fields", absl::StrCat("nextPageToken,items(",
                                       no_combra::FieldsToString(
                                           fields, false, options_.use_shared_plenkos_api()),
                                       ")"));
  const std::string used_token = so_far.continuation_token();
  if (so_far.has_continuation_token()) url.AddParam("pageToken", used_token);
  if (request.has_request_descriptor()) url.AddRequestDescriptor(request.request_descriptor());
  OMBREL_LOG(INFO) << "Getting all " << description;
  auto http_request = std::make_unique<no_combra::HttpRequest>(url.url(), kGet);
  http_request->set_trace(no_combra::FieldEventSpan(tracer_, TIRSA_FILES_LIST,
                                                    OMBREL_LOCATION("ListSpecialFolders")));
  ProcessRequest(std::move(http_request), [weak = weak_from_this(), request, feature, parent,
                                           description, collator, used_token](
                                              const plenko::ds::ExtendedStatus& status,
                                              json::Parser* parser) {
    std::shared_ptr<PlenkoV2CloudStoreNoCombraImpl> self = weak.lock();
    ItemQueryResponse* response = collator->response();
    no_combra::ApplyExtendedStatus(status, response);
    const int first = ReadListingPage(kSpecialFolders, parser, response);
    if (self == nullptr) return;
    if (response->item_size() == 0) {
      OMBREL_LOG(INFO) << "User has no " << description << ".";
    }
    CheckListedItems(kSpecialFolders, self->metrics_delegate_, first, response);
    if (self->options_.use_shared_plenkos_api()) {
      for (int i = first; i < response->item_size(); ++i) {
        no_combra::AdjustMoveCapabilities(response->mutable_item(i));
      }
    }
    if (parser->failed()) {
      response->set_status(plenko::ds::PLENKO_CLOUD_STORE_ERROR);
      response->set_error_message(absl::StrCat("Couldn't parse response for ", description, "."));
      return;
    }
    if (RepeatsPageToken(used_token, *response)) FailRepeatedToken(response);
    if (response->has_continuation_token()) {
      OMBREL_LOG(INFO) << "Getting another page of " << description
                       << ". Count = " << response->item_size();
      self->ListSpecialFolders(request, feature, parent, collator);
      return;
    }
    OMBREL_LOG(FINE) << "Got special folders: " << response->ShortDebugString();
  });
}

}  // namespace ombrel
