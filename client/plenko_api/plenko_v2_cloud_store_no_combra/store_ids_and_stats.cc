// The direct-JSON store's statistics, pre-generated cloud ids, activity forwarding and root id.
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "client/base/logging.h"
#include "client/plenko_api/plenko_util_no_combra/account.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/answer_checks.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/plenko_v2_cloud_store_no_combra_impl.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/side_operation_support.h"
#include "client/proto/activity_minimal.pb.h"
#include "dataservice/proto/account.pb.h"
#include "dataservice/proto/dumpombrel_stats.pb.h"
#include "dataservice/proto/query.pb.h"

namespace ombrel {
namespace {

using plenko::ds::DumpombrelStats;

// The leading decimal integer of `text` (blanks and a sign allowed before it), when there is one
// and it fits 32 bits.
std::optional<int32_t> LeadingInt32(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(begin, &end, 10);
  if (end == begin || errno == ERANGE || value < std::numeric_limits<int32_t>::min() ||
      value > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<int32_t>(value);
}

void SetStatistic(const std::string& key, const std::string& value, DumpombrelStats* stats) {
  void (DumpombrelStats::*set)(int32_t) = nullptr;
  if (key == "corpusSize") {
    set = &DumpombrelStats::set_subscribed_item_count;
  } else if (key == "linkedItems") {
    set = &DumpombrelStats::set_linked_item_count;
  } else if (key == "linkedFolders") {
    set = &DumpombrelStats::set_linked_folder_count;
  } else {
    return;
  }
  if (std::optional<int32_t> number = LeadingInt32(value)) (stats->*set)(*number);
}

// Reads the "items" list of a settings answer into `stats`.
void ReadStatistics(json::Parser* parser, DumpombrelStats* stats) {
  parser->ForEachMember([&](absl::string_view member) {
    if (member != "items") return;
    parser->ForEachElement([&] {
      std::string key;
      std::string value;
      parser->ForEachMember([&](absl::string_view name) {
        if (name == "key") key = parser->GetStringOr("");
        if (name == "value") value = parser->GetStringOr("");
      });
      SetStatistic(key, value, stats);
    });
  });
}

void ReadIds(json::Parser* parser, plenko::ds::GenerateIdsResponse* response) {
  parser->ForEachMember([&](absl::string_view member) {
    if (member != "ids") return;
    parser->ForEachElement([&] {
      std::string id;
      if (parser->GetString(&id)) response->add_id(std::move(id));
    });
  });
}

}  // namespace

void PlenkoV2CloudStoreNoCombraImpl::GetDumpStats(
    std::function<void(plenko::ds::Status, DumpombrelStats)> callback) {
  no_combra::PlenkoV2UrlBuilder url = MakeUrlBuilder(base_url_);
  url.AppendPathSegment("settings").AddParam("namespace", "PLENKO_BE_EX");
  url.AddFeatureLabel(options_);
  auto request = std::make_unique<no_combra::HttpRequest>(url.url(), kGet);
  request->set_trace(
      no_combra::FieldEventSpan(tracer_, TIRSA_SETTINGS_LIST, OMBREL_LOCATION("GetDumpStats")));
  ProcessRequest(std::move(request), [callback = std::move(callback)](
                                         const plenko::ds::ExtendedStatus& status,
                                         json::Parser* parser) {
    DumpombrelStats stats;
    no_combra::AnswerStatus checked;
    if (no_combra::ApplyObjectAnswer(status, *parser, &checked)) ReadStatistics(parser, &stats);
    callback(checked.status(), std::move(stats));
  });
}

void PlenkoV2CloudStoreNoCombraImpl::FetchCloudIds(
    const plenko::ds::GenerateIdsRequest& request,
    std::function<void(std::unique_ptr<plenko::ds::GenerateIdsResponse>)> callback) {
  no_combra::PlenkoV2UrlBuilder url = MakeUrlBuilder(base_url_);
  const int64_t count =
      request.has_limit() ? request.limit() : api_options_.num_prefetched_cloud_ids();
  url.AppendPath("files/generateIds")
      .AddParam("maxResults", std::to_string(count))
      .AddParam("space", "plenko")
      .AddParam("type",
                request.type() == plenko::ds::GenerateIdsRequest::FILES ? "files" : "shortcuts");
  url.AddFeatureLabel(options_);
  auto http_request = std::make_unique<no_combra::HttpRequest>(url.url(), kGet);
  http_request->set_trace(no_combra::FieldEventSpan(tracer_, TIRSA_FILES_GENERATEIDS,
                                                    OMBREL_LOCATION("FetchCloudIds")));
  ProcessRequest(std::move(http_request), [callback = std::move(callback)](
                                              const plenko::ds::ExtendedStatus& status,
                                              json::Parser* parser) {
    auto response = std::make_unique<plenko::ds::GenerateIdsResponse>();
    response->set_status(status.status());
    if (parser->failed()) {
      response->set_status(plenko::ds::PLENKO_CLOUD_STORE_ERROR);
    } else {
      ReadIds(parser, response.get());
    }
    callback(std::move(response));
  });
}

void PlenkoV2CloudStoreNoCombraImpl::QueryPlenkoActivity(
    const ActivityQueryRequest& request,
    std::function<void(const ActivityQueryResponse&)> callback) {
  if (activity_store_ == nullptr) {
    ActivityQueryResponse response;
    response.set_status(plenko::ds::UNAVAILABLE_RESOURCE);
    response.set_error_message("Activity store not initialized.");
    callback(response);
    return;
  }
  activity_store_->QueryPlenkoActivity(request, std::move(callback));
}

void PlenkoV2CloudStoreNoCombraImpl::GetRootId(
    std::function<void(plenko::ds::Status, std::string)> callback) {
  OMBREL_LOG(INFO) << "Querying cloud for root item ID";
  Trace span = no_combra::FieldEventSpan(tracer_, TIRSA_GET_ROOT_ID, OMBREL_LOCATION("GetRootId"));
  plenko::ds::UserAccountRequest request;
  request.set_fields("rootFolderId");
  GetAccount(request, [span, callback = std::move(callback)](
                          const plenko::ds::UserAccountResponse& response) mutable {
    std::string root_id;
    const plenko::ds::Status status = no_combra::RootIdFromAccountResponse(response, &root_id);
    span.SetSuccess(status == plenko::ds::SUCCESS);
    span.Reset();
    callback(status, std::move(root_id));
  });
}

}  // namespace ombrel
