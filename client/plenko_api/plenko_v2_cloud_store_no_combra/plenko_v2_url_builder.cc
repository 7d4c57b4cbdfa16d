// The direct-JSON store's URL builder and resource-key header value.
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/plenko_v2_url_builder.h"

#include <algorithm>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "client/base/logging.h"
#include "client/common/service_query_builder.h"
#include "client/plenko_api/plenko_util_no_combra/field_selectors.h"
#include "client/plenko_api/plenko_util_query.h"

namespace ombrel::no_combra {
namespace {

const char* BoolText(bool value) { return value ? "true" : "false"; }

// Letters, digits, "-", "_" and ".": what ids and resource keys are made of.
bool IsPlainToken(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return absl::ascii_isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
  });
}

}  // namespace

PlenkoV2UrlBuilder& PlenkoV2UrlBuilder::AddRequestDescriptor(
    const plenko::ds::DataserviceRequestDescriptor& descriptor) {
  if (descriptor.has_reason()) AddParam("reason", std::to_string(static_cast<int>(descriptor.reason())));
  if (descriptor.has_sync_type()) {
    AddParam("syncType", std::to_string(static_cast<int>(descriptor.sync_type())));
  }
  if (descriptor.has_open_plenko()) AddParam("openPlenko", BoolText(descriptor.open_plenko()));
  if (descriptor.has_error_recovery()) AddParam("errorRecovery", BoolText(descriptor.error_recovery()));
  if (descriptor.has_retry_count()) AddParam("retryCount", std::to_string(descriptor.retry_count()));
  if (descriptor.has_last_attempt_time_ms()) {
    AddParam("msSinceLastAttempt",
             std::to_string(MillisecondsToTimeoutInt(descriptor.last_attempt_time_ms(), clock_)));
  }
  return *this;
}

PlenkoV2UrlBuilder& PlenkoV2UrlBuilder::AddFeatureLabel(const options::InitializeOptions& options) {
  if (options.has_feature_label()) AddParam("featureLabel", options.feature_label());
  return *this;
}

PlenkoV2UrlBuilder& PlenkoV2UrlBuilder::AddItemQueryRequest(
    const plenko::ds::ItemQueryRequest& query, const options::InitializeOptions& options) {
  const std::string q = ServiceQueryBuilder(query).Build();
  if (!q.empty()) {
    OMBREL_LOG(INFO) << "Executing cloud query [" << q << "]";
  } else if (query.team_plenko_id_size() > 0) {
    OMBREL_LOG(INFO) << "Executing cloud query for shared plenko";
  } else {
    OMBREL_LOG(INFO) << "Executing cloud query for entire subscribed corpus";
  }
  if (query.has_request_descriptor()) AddRequestDescriptor(query.request_descriptor());
  AddFeatureLabel(options);
  if (!q.empty()) AddParam("q", q);
  if (!query.supplemental_raw_user_query().empty()) {
    AddParam("rawUserQuery", query.supplemental_raw_user_query());
  }
  const bool shared_api = options.use_shared_plenkos_api();
  AddParam(shared_api ? "includeItemsFromAllPlenkos" : "includeTeamPlenkoItems", "true");
  AddParam(shared_api ? "supportsAllPlenkos" : "supportsTeamPlenkos", "true");
  if (options.has_include_permissions_for_view()) {
    AddParam("includePermissionsForView", options.include_permissions_for_view());
  }
  AddParam("allProperties", BoolText(options.set_all_properties()));
  AddCorpus(query, shared_api);
  AddSpaces(query);
  if (query.has_sort()) {
    const std::string order = SortSpecToOrderBy(query.sort());
    if (!order.empty()) AddParam("orderBy", order);
  }
  if (query.has_domain_search() && query.domain_search()) AddParam("corpus", "DOMAIN");
  return *this;
}

void PlenkoV2UrlBuilder::AddCorpus(const plenko::ds::ItemQueryRequest& query, bool shared_api) {
  if (query.team_plenko_id_size() > 0) {
    // One shared store per request: further ids are not sent.
    AddParam(shared_api ? "plenkoId" : "teamPlenkoId", query.team_plenko_id(0));
    AddParam("corpora", shared_api ? "plenko" : "teamPlenko");
    return;
  }
  if (query.corpora() == plenko::ds::ItemQueryRequest::TEAM_PLENKO) {
    AddParam("corpora", shared_api ? "allPlenkos" : "allTeamPlenkos");
  } else if (query.corpora() == plenko::ds::ItemQueryRequest::ALL) {
    AddParam("corpora", shared_api ? "allPlenkos" : "default,allTeamPlenkos");
  }
}

void PlenkoV2UrlBuilder::AddSpaces(const plenko::ds::ItemQueryRequest& query) {
  if (query.spaces_size() == 0) return;
  AddParamName("spaces");
  bool first = true;
  for (const plenko::ds::SpaceSpec& space : query.spaces()) {
    const std::string name = GenerateSpacesStringFromEnum(space.space());
    if (name.empty()) continue;
    if (!first) AppendEscaped(",");
    AppendEscaped(name);
    first = false;
  }
}

bool IsSendableId(absl::string_view id) { return !id.empty() && id != "." && id != ".."; }

std::string ResourceKeyEntry(const std::string& id, const std::string& key) {
  if (id.empty()) {
    OMBREL_LOG(ERROR) << "Authorized item ID specifies an empty ID";
    return "";
  }
  if (key.empty()) {
    OMBREL_LOG(ERROR) << "Authorized item ID specifies an empty resource key";
    return "";
  }
  if (!IsPlainToken(id) || !IsPlainToken(key)) {
    OMBREL_LOG(ERROR) << "Authorized item ID with characters a resource key list cannot carry";
    return "";
  }
  return absl::StrCat(id, "/", key, ";");
}

}  // namespace ombrel::no_combra
