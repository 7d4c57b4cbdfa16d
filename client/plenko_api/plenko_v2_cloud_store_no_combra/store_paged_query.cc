// The direct-JSON store's paged item query: one list request on the "files" collection per page,
// with the paging state carried in the continuation token instead of in the store.
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "absl/strings/str_cat.h"
#include "client/base/logging.h"
#include "client/common/item_query_support.h"
#include "client/common/query_util.h"
#include "client/plenko_api/plenko_util_no_combra/field_selectors.h"
#include "client/plenko_api/plenko_util_no_combra/file_resource.h"
#include "client/plenko_api/plenko_util_no_combra/item_entry_points.h"
#include "client/plenko_api/plenko_util_no_combra/plenko_util_no_combra.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/answer_checks.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/plenko_v2_cloud_store_no_combra_impl.h"
#include "client/proto/paged_query_state.pb.h"
#include "client/proto_util/continuation_token.h"
#include "dataservice/proto/suggest.pb.h"

namespace ombrel {
namespace {

using no_combra::RepeatedSetter;
using no_combra::SubMessageSetter;
using no_combra::TableWalker;
using plenko::ds::ItemQueryResponse;
using plenko::ds::SpellFragment;
using plenko::ds::SpellResult;

// One answered page: the response being filled and the service's token for the next page.
struct QueryPage {
  ItemQueryResponse* response;
  std::optional<std::string> next_page_token;
};

void SetFragmentStatus(json::Parser* parser, SpellFragment* fragment) {
  const std::string word = parser->GetStringOr("");
  if (word == "CORRECT") {
    fragment->set_status(SpellFragment::CORRECT);
  } else if (word == "SUSPICIOUS") {
    fragment->set_status(SpellFragment::SUSPICIOUS);
  } else {
    fragment->set_status(SpellFragment::INCORRECT);
  }
}

const json::FieldTable<SpellFragment>& FragmentFields() {
  static const auto* const fields = new json::FieldTable<SpellFragment>{
      {"original", &json::StrSetter<SpellFragment, &SpellFragment::set_original>},
      {"correction", &json::StrSetter<SpellFragment, &SpellFragment::set_correction>},
      {"status", &SetFragmentStatus},
  };
  return *fields;
}

const json::FieldTable<SpellResult>& SpellResultFields() {
  static const auto* const fields = new json::FieldTable<SpellResult>{
      {"spellFragments", &RepeatedSetter<SpellResult, SpellFragment, &SpellResult::add_fragment,
                                         &TableWalker<SpellFragment, &FragmentFields>>},
  };
  return *fields;
}

const json::FieldTable<plenko::ds::SpellResponse>& SpellResponseFields() {
  using S = plenko::ds::SpellResponse;
  static const auto* const fields = new json::FieldTable<S>{
      {"spellCorrections", &RepeatedSetter<S, SpellResult, &S::add_result,
                                           &TableWalker<SpellResult, &SpellResultFields>>},
  };
  return *fields;
}

void ReadItem(json::Parser* parser, plenko::ds::Item* item) { no_combra::ParseFile(parser, item); }

const json::FieldTable<QueryPage>& PageFields() {
  static const auto* const fields = new json::FieldTable<QueryPage>{
      {"items",
       [](json::Parser* parser, QueryPage* page) {
         RepeatedSetter<ItemQueryResponse, plenko::ds::Item, &ItemQueryResponse::add_item,
                        &ReadItem>(parser, page->response);
       }},
      {"incompleteSearch",
       [](json::Parser* parser, QueryPage* page) {
         json::Setter<ItemQueryResponse, bool, &ItemQueryResponse::set_incomplete_search>(
             parser, page->response);
       }},
      {"spellResponse",
       [](json::Parser* parser, QueryPage* page) {
         json::ParseFields(
             parser, SpellResponseFields(),
             page->response->mutable_query_suggestions()->mutable_spell_response());
       }},
      {"suggestedNlpQueries",
       [](json::Parser* parser, QueryPage* page) {
         no_combra::StrArraySetter<plenko::ds::NLPResponse,
                                   &plenko::ds::NLPResponse::add_suggested_query>(
             parser, page->response->mutable_query_suggestions()->mutable_nlp_response());
       }},
      {"nextPageToken",
       [](json::Parser* parser, QueryPage* page) {
         std::string token;
         if (parser->GetString(&token)) page->next_page_token = std::move(token);
       }},
  };
  return *fields;
}

// Drops shared-store roots, which this listing never reports, and items without a title, which
// the engine cannot place.
void DropUnlistedItems(ItemQueryResponse* response) {
  auto* items = response->mutable_item();
  int kept = 0;
  for (int i = 0; i < items->size(); ++i) {
    const plenko::ds::Item& item = items->Get(i);
    if (item.id() == item.team_plenko_id()) continue;
    if (item.title().empty()) {
      OMBREL_LOG(ERROR) << "Missing title for item " << item.ShortDebugString();
      continue;
    }
    if (kept != i) items->SwapElements(kept, i);
    ++kept;
  }
  items->DeleteSubrange(kept, items->size() - kept);
}

// Whether a page that failed with `status` leaves the query open for the caller to ask again.
bool LeavesQueryOpen(plenko::ds::Status status, bool quota_is_fatal) {
  switch (status) {
    case plenko::ds::TEMPORARILY_UNAVAILABLE:
    case plenko::ds::DOWNLOAD_PAUSED:
    case plenko::ds::THROTTLED:
      return true;
    case plenko::ds::QUOTA_EXCEEDED:
      return !quota_is_fatal;
    default:
      return false;
  }
}

}  // namespace

void PlenkoV2CloudStoreNoCombraImpl::PagedQuery(const plenko::ds::ItemQueryWithOptions& request,
                                                ItemQueryCallback callback) {
  auto state = std::make_shared<CloudQueryState>();
  if (!request.continuation_token().empty()) {
    if (DecodeContinuationToken(request.continuation_token(), state.get()) !=
        plenko::ds::SUCCESS) {
      OMBREL_LOG(ERROR) << "Received invalid query continuation token (not base64 or not valid "
                           "CloudQueryState)";
      callback(MakeItemQueryResponse(plenko::ds::INVALID_ARGUMENT, false,
                                     kInvalidContinuationTokenMessage));
      return;
    }
    GetNextPagedQueryPage(std::move(state), callback);
    return;
  }
  const plenko::ds::ItemQueryRequest& query = request.request();
  if (!query.has_id()) {
    *state->mutable_query() = query;
    // Callers may leave defaulted required fields unset; the token must decode to a whole record.
    SetUnsetRequiredFieldsToDefaults(state->mutable_query());
    state->set_max_page_size(static_cast<int32_t>(options_.max_query_page_size()));
    state->set_page_size(request.options().page_size());
    GetNextPagedQueryPage(std::move(state), callback);
    return;
  }
  if (!IsQueryByIdOnly(query)) {
    callback(MakeItemQueryResponse(plenko::ds::PLENKO_CLOUD_STORE_ERROR, false,
                                   "Unsupported query: ID on top of other constraints."));
    return;
  }
  QueryByIds(MakeFindByIdsRequest(query),
             [callback = std::move(callback)](std::unique_ptr<ItemQueryResponse> response) {
               response->set_has_more_data(false);
               callback(std::move(response));
             });
}

std::string PlenkoV2CloudStoreNoCombraImpl::QueryPageUrl(const CloudQueryState& state) const {
  const plenko::ds::ItemQueryRequest& query = state.query();
  no_combra::PlenkoV2UrlBuilder url = MakeUrlBuilder(base_url_);
  url.AppendPathSegment("files").AddParam("maxResults", std::to_string(state.page_size()));
  if (!default_fields_.empty()) {
    std::set<plenko::ds::Field> fields = FieldsNeededByQuery(query, true);
    fields.insert(default_fields_.begin(), default_fields_.end());
    const bool shared_api = options_.use_shared_plenkos_api();
    url.AddParam("fields", absl::StrCat("nextPageToken,incompleteSearch,items(",
                                        no_combra::FieldsToString(fields, false, shared_api),
                                        "),", no_combra::FieldsToString(fields, true, shared_api)));
  }
  url.AddItemQueryRequest(query, options_);
  if (state.has_next_page_token()) url.AddParam("pageToken", state.next_page_token());
  return url.url();
}

void PlenkoV2CloudStoreNoCombraImpl::GetNextPagedQueryPage(std::shared_ptr<CloudQueryState> state,
                                                           const ItemQueryCallback& callback) {
  auto request = std::make_unique<no_combra::HttpRequest>(QueryPageUrl(*state), kGet);
  if (!options_.disable_sending_resource_keys() &&
      state->query().authorized_item_id_size() > 0) {
    std::string keys = no_combra::GenerateResourceKeyHeaderValue(state->query());
    if (!keys.empty()) request->AddHeader(no_combra::kResourceKeysHeader, std::move(keys));
  }
  ProcessRequest(std::move(request), [weak = weak_from_this(), state, callback](
                                         const plenko::ds::ExtendedStatus& status,
                                         json::Parser* parser) {
    std::shared_ptr<PlenkoV2CloudStoreNoCombraImpl> self = weak.lock();
    if (self == nullptr) {
      callback(MakeItemQueryResponse(plenko::ds::CANCELLED, false, ""));
      return;
    }
    self->OnQueryPage(state, callback, status, parser);
  });
}

void PlenkoV2CloudStoreNoCombraImpl::OnQueryPage(const std::shared_ptr<CloudQueryState>& state,
                                                 const ItemQueryCallback& callback,
                                                 const plenko::ds::ExtendedStatus& status,
                                                 json::Parser* parser) {
  auto response = std::make_unique<ItemQueryResponse>();
  no_combra::ApplyExtendedStatus(status, response.get());
  if (status.status() == plenko::ds::SUCCESS) {
    ReadQueryPage(state.get(), parser, response.get());
  } else if (status.status() == plenko::ds::RESPONSE_TOO_LARGE_ERROR && state->page_size() >= 2) {
    state->set_page_size(state->page_size() / 2);
    GetNextPagedQueryPage(state, callback);
    return;
  } else if (!LeavesQueryOpen(status.status(), options_.treat_quota_exceeded_as_fatal())) {
    OMBREL_LOG(ERROR) << "Non-retryable error running query [" << state->query().ShortDebugString()
                      << "]: \"" << response->error_message() << "\"";
    state->set_is_done(true);
  }
  SortPageForQuery(state->query(), response.get());
  response->set_results_source(plenko::ds::CLOUD_STORE);
  response->set_has_more_data(!state->is_done());
  callback(std::move(response));
}

void PlenkoV2CloudStoreNoCombraImpl::ReadQueryPage(CloudQueryState* state, json::Parser* parser,
                                                   ItemQueryResponse* response) {
  QueryPage page{response, std::nullopt};
  json::ParseFields(parser, PageFields(), &page);
  if (no_combra::ApplyParseFailure(*parser, response)) {
    // Nothing was read, so there is no next page to offer.
    state->set_is_done(true);
    return;
  }
  DropUnlistedItems(response);
  OMBREL_LOG(INFO) << "Got " << response->item_size() << " items";
  if (options_.use_shared_plenkos_api()) {
    for (plenko::ds::Item& item : *response->mutable_item()) no_combra::AdjustMoveCapabilities(&item);
  }
  if (!page.next_page_token.has_value()) {
    state->set_is_done(true);
    return;
  }
  state->set_next_page_token(*page.next_page_token);
  response->set_continuation_token(EncodeContinuationToken(*state));
}

}  // namespace ombrel
