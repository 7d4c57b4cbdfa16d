// The change feed: one GET of the "changes" collection per polled list, all first pages in one
// batch, each list followed page after page until it has what was asked or the service has no
// further page, answered once with one response per list in request order.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "absl/strings/str_cat.h"
#include "client/base/logging.h"
#include "client/common/item_query_support.h"
#include "client/common/structured_logger.h"
#include "client/plenko_api/plenko_util_no_combra/capabilities.h"
#include "client/plenko_api/plenko_util_no_combra/field_selectors.h"
#include "client/plenko_api/plenko_util_no_combra/file_resource.h"
#include "client/plenko_api/plenko_util_no_combra/http_request.h"
#include "client/plenko_api/plenko_util_no_combra/item_entry_points.h"
#include "client/plenko_api/plenko_util_no_combra/json_parser.h"
#include "client/plenko_api/plenko_util_no_combra/plenko_util_no_combra.h"
#include "client/plenko_api/plenko_util_no_combra/shared_store.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/plenko_v2_cloud_store_no_combra_impl.h"

namespace ombrel {
namespace no_combra {

// Gathers the pages of every list of one ListChanges call and answers it when the last page
// handler lets go. Owned by std::shared_ptr only; slot i belongs to request i.
class ChangesCollator {
 public:
  using Completion = std::function<void(std::vector<plenko::ds::ListChangesResponse>)>;

  ChangesCollator(Completion completion, std::vector<plenko::ds::ListChangesRequest> list_requests,
                  Trace trace, StructuredLogger* structured_logger)
      : requests(std::move(list_requests)),
        responses(requests.size()),
        page_tokens(requests.size()),
        completion_(std::move(completion)),
        trace_(std::move(trace)),
        structured_logger_(structured_logger) {
    for (plenko::ds::ListChangesResponse& response : responses) {
      response.set_status(plenko::ds::UNKNOWN_STATUS);
    }
    log_entry.set_type(StructuredLogEntry::FETCH_CHANGELOG);
  }
  // Logs the call's pages, then answers with every list.
  ~ChangesCollator() {
    if (structured_logger_ != nullptr) structured_logger_->LogLevel(3, std::move(log_entry));
    completion_(std::move(responses));
  }
  ChangesCollator(const ChangesCollator&) = delete;
  ChangesCollator& operator=(const ChangesCollator&) = delete;

  const std::vector<plenko::ds::ListChangesRequest> requests;
  std::vector<plenko::ds::ListChangesResponse> responses;
  std::vector<std::string> page_tokens;
  StructuredLogEntry log_entry;

 private:
  Completion completion_;
  // The span of the whole call ends with the collator.
  Trace trace_;
  StructuredLogger* const structured_logger_;
};

}  // namespace no_combra

namespace {

using no_combra::ChangesCollator;

// What the walk over one page fills.
struct ChangePage {
  plenko::ds::ListChangesResponse* response = nullptr;
  std::string next_page_token;
  // The polled list's shared store; empty for the user's own store.
  std::string list_team_id;
  bool use_shared_plenkos_api = false;
};

void ReadChangedFile(json::Parser* parser, plenko::ds::ItemChange* change) {
  no_combra::ParseFile(parser, change->mutable_item());
}

void ReadChangedSharedStore(json::Parser* parser, plenko::ds::ItemChange* change) {
  no_combra::ParseSharedStore(parser, change->mutable_item());
}

const json::FieldTable<plenko::ds::ItemChange>& ItemChangeTable() {
  using plenko::ds::ItemChange;
  static const auto* const table = new json::FieldTable<ItemChange>{
      {"deleted", &json::Setter<ItemChange, bool, &ItemChange::set_deleted>},
      {"id", &no_combra::Protobuf64Setter<ItemChange, &ItemChange::set_change_id>},
      {"fileId", &json::StrSetter<ItemChange, &ItemChange::set_item_id>},
      {"teamPlenkoId", &json::StrSetter<ItemChange, &ItemChange::set_team_plenko_id>},
      {"plenkoId", &json::StrSetter<ItemChange, &ItemChange::set_team_plenko_id>},
      {"file", &ReadChangedFile},
      {"plenko", &ReadChangedSharedStore},
      {"teamPlenko", &ReadChangedSharedStore},
      {"modificationDate", &no_combra::SecSetter<ItemChange, &ItemChange::set_modification_date_millis>},
  };
  return *table;
}

bool IsGoodChange(const plenko::ds::ItemChange& change) {
  return change.has_item() ||
         (change.has_deleted() && (change.has_item_id() || change.has_team_plenko_id()));
}

void ReadChange(json::Parser* parser, ChangePage* page) {
  plenko::ds::ItemChange* change = page->response->add_item_change();
  json::ParseFields(parser, ItemChangeTable(), change);
  if (change->has_deleted() && !page->list_team_id.empty()) {
    change->set_team_plenko_id(page->list_team_id);
  }
  if (change->has_item()) {
    plenko::ds::Item* item = change->mutable_item();
    if (item->id() == item->team_plenko_id()) {
      no_combra::AdjustShareCapabilities(item, page->use_shared_plenkos_api);
    } else if (page->use_shared_plenkos_api) {
      no_combra::AdjustMoveCapabilities(item);
    }
  }
  if (!IsGoodChange(*change)) {
    OMBREL_LOG(ERROR) << "Bad cloud change:\n" << change->DebugString();
  }
}

void ReadLargestChangeId(json::Parser* parser, ChangePage* page) {
  int64_t largest = 0;
  if (parser->GetInt64(&largest, 10)) page->response->set_largest_change_id(largest);
}

void ReadNextPageToken(json::Parser* parser, ChangePage* page) {
  parser->GetString(&page->next_page_token);
}

void ReadChanges(json::Parser* parser, ChangePage* page) {
  parser->ForEachElement([&] { ReadChange(parser, page); });
}

const json::FieldTable<ChangePage>& ChangeListTable() {
  static const auto* const table = new json::FieldTable<ChangePage>{
      {"largestChangeId", &ReadLargestChangeId},
      {"nextPageToken", &ReadNextPageToken},
      {"items", &ReadChanges},
  };
  return *table;
}

// Records what list `response` holds so far in the page's log record.
void RecordPage(const plenko::ds::ListChangesResponse& response, plenko::ds::Status status,
                StructuredLogEntry_ChangeLogRequest* page) {
  page->set_response_status(status);
  page->set_received_changes(response.item_change_size());
  page->set_largest_change_id(response.largest_change_id());
  if (response.item_change_size() == 0) return;
  int64_t low = std::numeric_limits<int64_t>::max();
  int64_t high = 0;
  for (const plenko::ds::ItemChange& change : response.item_change()) {
    low = std::min(low, change.change_id());
    high = std::max(high, change.change_id());
  }
  page->set_min_received_change_id(low);
  page->set_max_received_change_id(high);
}

}  // namespace

void PlenkoV2CloudStoreNoCombraImpl::ListChanges(
    const std::vector<plenko::ds::ListChangesRequest>& requests,
    std::function<void(std::vector<plenko::ds::ListChangesResponse>)> callback) {
  Trace trace;
  if (!requests.empty()) {
    trace = StartFieldEvent(requests[0].max_results() > 1 ? TIRSA_CHANGES_LIST
                                                          : TIRSA_CHANGES_GET_LARGEST_ID,
                            {{"batch_size", std::to_string(requests.size())}});
  }
  auto collator = std::make_shared<ChangesCollator>(std::move(callback), requests,
                                                    std::move(trace), structured_logger_);
  if (requests.empty()) return;
  BeginBatch(0);
  for (size_t i = 0; i < requests.size(); ++i) ListNextPageOfChanges(collator, static_cast<int>(i));
  FlushBatch();
}

std::string PlenkoV2CloudStoreNoCombraImpl::ChangesFieldMask(int32_t max_results) const {
  if (max_results <= 1) return "kind,largestChangeId,selfLink";
  const bool shared = options_.use_shared_plenkos_api();
  return absl::StrCat(
      "kind,largestChangeId,nextPageToken,selfLink,items(kind,id,fileId,",
      shared ? "plenkoId" : "teamPlenkoId", ",deleted,modificationDate,file(",
      no_combra::FieldsToString(default_fields_, false, shared), "),",
      shared ? "plenko" : "teamPlenko", "(",
      no_combra::FieldsToString(GetDefaultFields(options_), false, shared), "))");
}

void PlenkoV2CloudStoreNoCombraImpl::ListNextPageOfChanges(
    const std::shared_ptr<ChangesCollator>& collator, int index) {
  const plenko::ds::ListChangesRequest& request = collator->requests[index];
  StructuredLogEntry_ChangeLogRequest* page = collator->log_entry.add_changelog_request();
  page->set_start_change_id(request.start_change_id());
  const bool own_store = request.team_plenko_id().empty();
  StartFieldEvent(own_store ? LIST_CHANGES_REQUEST : LIST_CHANGES_REQUEST_TEAM_PLENKO);

  const bool shared = options_.use_shared_plenkos_api();
  no_combra::PlenkoV2UrlBuilder url = MakeUrlBuilder(base_url_);
  url.AppendPath("changes");
  url.AddParam(shared ? "supportsAllPlenkos" : "supportsTeamPlenkos", "true");
  url.AddParam(shared ? "includeItemsFromAllPlenkos" : "includeTeamPlenkoItems", "true");
  if (options_.allow_subscription_task()) url.AddParam("includeCorpusRemovals", "true");
  if (api_options_.has_use_legacy_domain_permission_behavior()) {
    url.AddParam("useLegacyDomainPermissionBehavior",
                 api_options_.use_legacy_domain_permission_behavior() ? "true" : "false");
  }
  url.AddParam("includeDeleted", request.include_deleted() ? "true" : "false");
  url.AddParam("includeSubscribed", request.include_subscribed() ? "true" : "false");
  url.AddParam("spaces", lumbra_space_ ? "PLENKO,LUMBRA" : "PLENKO");
  url.AddParam("startChangeId", std::to_string(request.start_change_id()));
  if (own_store) {
    url.AddParam("filters", "PLENKO_DATASERVICE");
  } else {
    url.AddParam(shared ? "plenkoId" : "teamPlenkoId", request.team_plenko_id());
    page->set_team_plenko_id(request.team_plenko_id());
  }
  url.AddParam("fields", ChangesFieldMask(request.max_results()));
  if (request.max_results() >= 2) {
    const int32_t page_size = std::min(request.max_results(), change_page_limit_);
    url.AddParam("maxResults", std::to_string(page_size));
    page->set_max_changes(page_size);
  }
  if (!collator->page_tokens[index].empty()) url.AddParam("pageToken", collator->page_tokens[index]);
  if (request.has_request_descriptor()) url.AddRequestDescriptor(request.request_descriptor());
  url.AddFeatureLabel(options_);

  auto http_request = std::make_unique<no_combra::HttpRequest>(url.url(), kGet);
  http_request->set_trace(StartFieldEvent(TIRSA_FILES_INSERT));
  ProcessRequest(std::move(http_request),
                 [self = shared_from_this(), collator, index, page](
                     const plenko::ds::ExtendedStatus& status, json::Parser* parser) {
                   self->OnChangesPage(collator, index, page, status, parser);
                 });
}

void PlenkoV2CloudStoreNoCombraImpl::OnChangesPage(
    const std::shared_ptr<ChangesCollator>& collator, int index,
    StructuredLogEntry_ChangeLogRequest* page, const plenko::ds::ExtendedStatus& status,
    json::Parser* parser) {
  const plenko::ds::ListChangesRequest& request = collator->requests[index];
  plenko::ds::ListChangesResponse& list = collator->responses[index];
  list.set_status(status.status());
  ChangePage read;
  read.response = &list;
  read.list_team_id = request.team_plenko_id();
  read.use_shared_plenkos_api = options_.use_shared_plenkos_api();
  json::ParseFields(parser, ChangeListTable(), &read);
  RecordPage(list, status.status(), page);
  if (status.status() != plenko::ds::SUCCESS) return;
  const std::string& token = read.next_page_token;
  if (!token.empty() && list.item_change_size() < request.max_results()) {
    const int64_t last_id =
        list.item_change_size() == 0 ? 0 : list.item_change(list.item_change_size() - 1).change_id();
    OMBREL_LOG(INFO) << "Getting another page of changes for "
                     << (request.has_team_plenko_id() ? request.team_plenko_id() : "My Plenko")
                     << ". Count=" << list.item_change_size() << ", LastId=" << last_id;
    collator->page_tokens[index] = token;
    ListNextPageOfChanges(collator, index);
  } else if (parser->failed() || !parser->IsObject()) {
    // A success whose body says nothing must not read as an empty, finished list.
    list.set_status(plenko::ds::PLENKO_CLOUD_STORE_ERROR);
  }
  list.set_has_more_changes(!token.empty());
}

}  // namespace ombrel
