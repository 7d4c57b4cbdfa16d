// The search store over the search service's query-suggestion API: endpoint choice, the request
// body, and the field tables that read the answer.

#include "client/query_api/search_store_v1.h"

#include <json/value.h>

#include <cstring>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/string_view.h"
#include "client/base/clock.h"
#include "client/base/logging.h"
#include "client/plenko_api/plenko_util_query.h"
#include "client/plenko_api/plenko_util_no_combra/json_body.h"
#include "client/plenko_api/plenko_util_no_combra/plenko_util_no_combra.h"

namespace ombrel {
namespace {

using no_combra::Converter;
using no_combra::ElementsWalker;
using no_combra::IgnoreValue;
using no_combra::RepeatedSetter;
using no_combra::SubMessageSetter;
using no_combra::TableWalker;
using plenko::ds::DataSourceRestriction;
using plenko::ds::EmailAddress;
using plenko::ds::GetQuerySuggestionsRequest;
using plenko::ds::GetQuerySuggestionsResponse;
using plenko::ds::GroupSuggestion;
using plenko::ds::PeopleSuggestion;
using plenko::ds::QuerySuggestion;
using plenko::ds::Source;
using plenko::ds::Suggestion;
using plenko::ds::SuggestionFilter;
using CompositeFilter = plenko::ds::SuggestionFilter::CompositeFilter;
using ValueFilter = plenko::ds::SuggestionFilter::ValueFilter;
using FilterValue = plenko::ds::SuggestionFilter::ValueFilter::Value;

// True for "localhost", any 127.0.0.0/8 address and "[::1]", with or without a port.
bool IsLoopbackAuthority(absl::string_view authority) {
  const size_t at = authority.rfind('@');
  if (at != absl::string_view::npos) return false;  // user information has no place here
  if (authority == "[::1]" || absl::StartsWith(authority, "[::1]:")) return true;
  const absl::string_view host = authority.substr(0, authority.find(':'));
  if (absl::EqualsIgnoreCase(host, "localhost")) return true;
  if (!absl::StartsWith(host, "127.")) return false;
  int dots = 0;
  for (absl::string_view rest = host; !rest.empty();) {
    const size_t dot = rest.find('.');
    int octet = 0;
    if (!absl::SimpleAtoi(rest.substr(0, dot), &octet) || octet < 0 || octet > 255) return false;
    if (dot == absl::string_view::npos) break;
    ++dots;
    rest = rest.substr(dot + 1);
  }
  return dots == 3;
}

// Requests to the custom URL carry the account's token, so it must be https, or plain http only to
// this machine (local test services).
bool IsTrustedCustomUrl(absl::string_view url) {
  const std::string lower = absl::AsciiStrToLower(url.substr(0, 8));
  if (absl::StartsWith(lower, "https://")) return url.size() > 8;
  if (!absl::StartsWith(lower, "http://")) return false;
  const absl::string_view rest = url.substr(7);
  return IsLoopbackAuthority(rest.substr(0, rest.find_first_of("/?#")));
}

constexpr char kSuggestPath[] = "/v1/query/suggest";

// Exact-text lookup of an enumeration value; the tables are built on first use.
template <typename E>
bool LookUpWord(json::Parser* parser, const absl::flat_hash_map<std::string, E>& words, E* out) {
  auto found = words.find(parser->GetStringOr(""));
  if (found == words.end()) return false;
  *out = found->second;
  return true;
}

Json::Value SourceJson(const DataSourceRestriction& restriction) {
  if (!restriction.has_source()) return Json::Value();
  const Source& source = restriction.source();
  switch (source.source_case()) {
    case Source::kName:
      return json::MakeObject({{"name", Json::Value(source.name())}});
    case Source::kPredefinedSource:
      return json::MakeObject({{"predefinedSource", Json::Value(Source::PredefinedSource_Name(
                                                        source.predefined_source()))}});
    case Source::SOURCE_NOT_SET:
      break;
  }
  return Json::Value();
}

Json::Value RestrictionJson(const DataSourceRestriction& restriction) {
  Json::Value filter_options;
  for (const plenko::ds::FilterOptions& option : restriction.filter_option()) {
    filter_options.append(json::MakeObject({{"objectType", Json::Value(option.object_type())}}));
  }
  return json::MakeObject({{"filterOptions", filter_options}, {"source", SourceJson(restriction)}});
}

// Null for an empty text, so that MakeObject leaves the member out.
Json::Value TextOrAbsent(const std::string& text) {
  return text.empty() ? Json::Value() : Json::Value(text);
}

// Logs the first reason `request` cannot be sent; true when it can.
bool ValidateSuggestRequest(const GetQuerySuggestionsRequest& request) {
// The search request is a retired field: it is read only to refuse it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  const bool has_search_request = request.has_search_request();
#pragma GCC diagnostic pop
  if (has_search_request) {
    OMBREL_LOG(ERROR) << "SearchRequest not supported.";
    return false;
  }
  if (request.search_application_id().empty()) {
    OMBREL_LOG(ERROR) << "Suggestion requests require a search application ID.";
    return false;
  }
  return true;
}

const json::FieldTable<EmailAddress>& EmailFields() {
  using E = EmailAddress;
  static const auto* const fields = new json::FieldTable<E>{
      {"customType", &json::StrSetter<E, &E::set_custom_type>},
      {"emailAddress", &json::StrSetter<E, &E::set_email_address>},
      {"primary", &json::Setter<E, bool, &E::set_primary>},
      {"type", &json::StrSetter<E, &E::set_type>},
  };
  return *fields;
}

// One-member tables of the objects inside the service's name and photo lists.
template <typename T, void (T::*Add)(const std::string&)>
const json::FieldTable<T>& DisplayNameFields() {
  static const auto* const fields = new json::FieldTable<T>{
      {"displayName", &json::StrSetter<T, Add>},
  };
  return *fields;
}

const json::FieldTable<PeopleSuggestion>& PhotoFields() {
  static const auto* const fields = new json::FieldTable<PeopleSuggestion>{
      {"url", &json::StrSetter<PeopleSuggestion, &PeopleSuggestion::add_photo_url>},
  };
  return *fields;
}

const json::FieldTable<PeopleSuggestion>& PersonFields() {
  using P = PeopleSuggestion;
  static const auto* const fields = new json::FieldTable<P>{
      {"emailAddresses", &RepeatedSetter<P, EmailAddress, &P::add_email_address,
                                         &TableWalker<EmailAddress, &EmailFields>>},
      {"name", &json::StrSetter<P, &P::set_name>},
      {"obfuscatedId", &json::StrSetter<P, &P::set_obfuscated_id>},
      {"personNames", &ElementsWalker<P, &DisplayNameFields<P, &P::add_display_name>>},
      {"photos", &ElementsWalker<P, &PhotoFields>},
  };
  return *fields;
}

const json::FieldTable<GroupSuggestion>& EmailGroupFields() {
  using G = GroupSuggestion;
  static const auto* const fields = new json::FieldTable<G>{
      {"emailAddresses", &RepeatedSetter<G, EmailAddress, &G::add_email_address,
                                         &TableWalker<EmailAddress, &EmailFields>>},
      {"groupNames", &ElementsWalker<G, &DisplayNameFields<G, &G::add_display_name>>},
      {"name", &json::StrSetter<G, &G::set_name>},
  };
  return *fields;
}

const json::FieldTable<FilterValue>& ValueFields() {
  static const auto* const fields = new json::FieldTable<FilterValue>{
      {"booleanValue", &json::Setter<FilterValue, bool, &FilterValue::set_boolean_value>},
      {"doubleValue", &json::Setter<FilterValue, double, &FilterValue::set_double_value>},
      {"stringValue", &json::StrSetter<FilterValue, &FilterValue::set_string_value>},
  };
  return *fields;
}

const json::FieldTable<ValueFilter>& ValueFilterFields() {
  static const auto* const fields = new json::FieldTable<ValueFilter>{
      {"operatorName", &json::StrSetter<ValueFilter, &ValueFilter::set_operator_name>},
      {"value", &SubMessageSetter<ValueFilter, FilterValue, &ValueFilter::mutable_value,
                                  &TableWalker<FilterValue, &ValueFields>>},
  };
  return *fields;
}

const json::FieldTable<SuggestionFilter>& FilterFields();

const json::FieldTable<CompositeFilter>& CompositeFilterFields() {
  using C = CompositeFilter;
  static const auto* const fields = new json::FieldTable<C>{
      {"logicOperator",
       &Converter<C, C::LogicOperator, &ParseLogicOperator, &C::set_logic_operator>},
      {"subFilters", &RepeatedSetter<C, SuggestionFilter, &C::add_sub_filters,
                                     &TableWalker<SuggestionFilter, &FilterFields>>},
  };
  return *fields;
}

const json::FieldTable<SuggestionFilter>& FilterFields() {
  using F = SuggestionFilter;
  static const auto* const fields = new json::FieldTable<F>{
      {"compositeFilter", &SubMessageSetter<F, CompositeFilter, &F::mutable_composite_filter,
                                            &TableWalker<CompositeFilter, &CompositeFilterFields>>},
      {"valueFilter", &SubMessageSetter<F, ValueFilter, &F::mutable_value_filter,
                                        &TableWalker<ValueFilter, &ValueFilterFields>>},
  };
  return *fields;
}

// The one-member wrapper tables of the people, group and filter suggestions.
const json::FieldTable<PeopleSuggestion>& PeopleWrapperFields() {
  static const auto* const fields = new json::FieldTable<PeopleSuggestion>{
      {"person", &TableWalker<PeopleSuggestion, &PersonFields>},
  };
  return *fields;
}

const json::FieldTable<GroupSuggestion>& GroupWrapperFields() {
  static const auto* const fields = new json::FieldTable<GroupSuggestion>{
      {"emailGroup", &TableWalker<GroupSuggestion, &EmailGroupFields>},
  };
  return *fields;
}

const json::FieldTable<SuggestionFilter>& FilterWrapperFields() {
  static const auto* const fields = new json::FieldTable<SuggestionFilter>{
      {"filter", &TableWalker<SuggestionFilter, &FilterFields>},
  };
  return *fields;
}

const json::FieldTable<Source>& SourceFields() {
  static const auto* const fields = new json::FieldTable<Source>{
      {"name", &json::StrSetter<Source, &Source::set_name>},
      {"predefinedSource", &Converter<Source, Source::PredefinedSource, &ParsePredefinedSource,
                                      &Source::set_predefined_source>},
  };
  return *fields;
}

const json::FieldTable<Suggestion>& SuggestionFields() {
  using S = Suggestion;
  static const auto* const fields = new json::FieldTable<S>{
      {"suggestedQuery", &json::StrSetter<S, &S::set_suggested_query>},
      {"source", &SubMessageSetter<S, Source, &S::mutable_source, &TableWalker<Source, &SourceFields>>},
      {"type", &Converter<S, S::SuggestionType, &ParseSuggestionType, &S::set_type>},
      {"querySuggestion", &SubMessageSetter<S, QuerySuggestion, &S::mutable_query_suggestion,
                                            &IgnoreValue<QuerySuggestion>>},
      {"peopleSuggestion", &SubMessageSetter<S, PeopleSuggestion, &S::mutable_people_suggestion,
                                             &TableWalker<PeopleSuggestion, &PeopleWrapperFields>>},
      {"groupSuggestion", &SubMessageSetter<S, GroupSuggestion, &S::mutable_group_suggestion,
                                            &TableWalker<GroupSuggestion, &GroupWrapperFields>>},
      {"filterSuggestion", &SubMessageSetter<S, SuggestionFilter, &S::mutable_filter_suggestion,
                                             &TableWalker<SuggestionFilter, &FilterWrapperFields>>},
  };
  return *fields;
}

const json::FieldTable<GetQuerySuggestionsResponse>& ResponseFields() {
  using R = GetQuerySuggestionsResponse;
  static const auto* const fields = new json::FieldTable<R>{
      {"originalQuery", &json::StrSetter<R, &R::set_original_query>},
      {"suggestResults", &RepeatedSetter<R, Suggestion, &R::add_suggestion,
                                         &TableWalker<Suggestion, &SuggestionFields>>},
  };
  return *fields;
}

// Reads the answer into `response`: SUCCESS, or INVALID_ARGUMENT for an empty body or one that is
// not JSON.
plenko::ds::Status ParseQuerySuggestionsResponse(const std::string& body,
                                                 GetQuerySuggestionsResponse* response) {
  if (body.empty()) {
    OMBREL_LOG(ERROR) << "Empty response from Query API.";
    return plenko::ds::INVALID_ARGUMENT;
  }
  OMBREL_LOG(FINE) << "Parsing Query API response: " << body;
  json::Parser parser;
  parser.Parse(body.data(), strnlen(body.data(), body.size()));
  json::ParseFields(&parser, ResponseFields(), response);
  if (parser.failed()) {
    OMBREL_LOG(ERROR) << "Error parsing response.";
    return plenko::ds::INVALID_ARGUMENT;
  }
  return plenko::ds::SUCCESS;
}

GetQuerySuggestionsResponse StatusOnly(plenko::ds::Status status) {
  GetQuerySuggestionsResponse response;
  response.set_status(status);
  return response;
}

}  // namespace

SearchStoreImpl::SearchStoreImpl(SimpleTransport* transport, MetricsDelegate* metrics_delegate,
                                 std::string url)
    : transport_(transport), metrics_delegate_(metrics_delegate), url_(std::move(url)) {}

std::unique_ptr<SearchStore> SearchStore::Create(SimpleTransport* transport,
                                                 MetricsDelegate* metrics_delegate,
                                                 options::Endpoint endpoint,
                                                 const std::string& custom_url) {
  return std::make_unique<SearchStoreImpl>(transport, metrics_delegate,
                                           QuerySuggestionsUrl(endpoint, custom_url));
}

void SearchStoreImpl::SendQuerySuggestionsRequest(const GetQuerySuggestionsRequest& request,
                                                  SuggestionsCallback callback) {
  if (!ValidateSuggestRequest(request)) {
    callback(StatusOnly(plenko::ds::INVALID_ARGUMENT));
    return;
  }
  if (url_.empty()) {
    OMBREL_LOG(ERROR) << "No query-suggestion endpoint.";
    callback(StatusOnly(plenko::ds::INVALID_ARGUMENT));
    return;
  }
  std::string body = QuerySuggestionsBody(request);
  // The query is what the user typed: never above FINE.
  OMBREL_LOG(FINE) << "Will send request. Request body: " << body;
  const SteadyTimePoint start = SteadyNow();
  transport_->SendHttpRequest(
      url_, kPost, "application/json", body,
      [metrics_delegate = metrics_delegate_, start, callback = std::move(callback)](
          plenko::ds::Status status, const std::string& answer) {
        if (metrics_delegate != nullptr) {
          metrics_delegate->RecordQuerySuggestionsLatency(ElapsedSince(start));
        }
        if (status != plenko::ds::SUCCESS) {
          OMBREL_LOG(ERROR) << "There was a problem sending query suggestions request.";
          callback(StatusOnly(status));
          return;
        }
        GetQuerySuggestionsResponse response;
        const plenko::ds::Status outcome = ParseQuerySuggestionsResponse(answer, &response);
        if (outcome != plenko::ds::SUCCESS) {
          OMBREL_LOG(ERROR) << "Error parsing response.";
          response.Clear();
        }
        response.set_status(outcome);
        callback(response);
      });
}

std::string QuerySuggestionsUrl(options::Endpoint endpoint, const std::string& custom_url,
                                const SideServiceHosts& hosts) {
  switch (endpoint) {
    case options::DEFAULT:
    case options::DAILY:
      return hosts.daily_search + kSuggestPath;
    case options::PROD:
      return hosts.production_search + kSuggestPath;
    case options::STAGING:
      return hosts.staging_search + kSuggestPath;
    case options::CUSTOM:
      if (IsTrustedCustomUrl(custom_url)) return custom_url;
      OMBREL_LOG(ERROR) << "Custom query-suggestion URL refused: it must use https, or http on "
                           "this machine.";
      return "";
  }
  return "";
}

std::unique_ptr<SearchStore> CreateSearchStoreForOptions(SimpleTransport* transport,
                                                         MetricsDelegate* metrics_delegate,
                                                         const PlenkoApiOptions& api_options,
                                                         const options::InitializeOptions& options) {
  return SearchStore::Create(transport, metrics_delegate,
                             SearchEndpointFor(api_options.backend_instance(),
                                               options.search_endpoint()),
                             options.custom_quorin_api_url());
}

std::string QuerySuggestionsBody(const GetQuerySuggestionsRequest& request) {
  Json::Value restrictions;
  for (const DataSourceRestriction& restriction : request.data_source_restriction()) {
    restrictions.append(RestrictionJson(restriction));
  }
  const Json::Value first_party =
      request.request_id().empty()
          ? Json::Value()
          : json::MakeObject({{"requestId", Json::Value(request.request_id())}});
  return json::WriteCompact(json::MakeObject({
      {"dataSourceRestrictions", restrictions},
      {"query", Json::Value(request.query())},
      {"requestOptions", json::MakeObject({
                             {"firstPartyOptions", first_party},
                             {"searchApplicationId", TextOrAbsent(request.search_application_id())},
                             {"timeZone", TextOrAbsent(request.time_zone())},
                         })},
  }));
}

bool ParseSuggestionType(json::Parser* parser, Suggestion::SuggestionType* out) {
  static const auto* const words = new absl::flat_hash_map<std::string, Suggestion::SuggestionType>{
      {"UNKNOWN", Suggestion::UNKNOWN},       {"QUERY_HISTORY", Suggestion::QUERY_HISTORY},
      {"SOURCE_CONTENT", Suggestion::SOURCE_CONTENT}, {"PEOPLE", Suggestion::PEOPLE},
      {"FILTER", Suggestion::FILTER},         {"GROUP", Suggestion::GROUP},
  };
  return LookUpWord(parser, *words, out);
}

bool ParsePredefinedSource(json::Parser* parser, Source::PredefinedSource* out) {
  // Every value but GROUPS, which answers never select.
  static const auto* const words = [] {
    auto* map = new absl::flat_hash_map<std::string, Source::PredefinedSource>();
    for (Source::PredefinedSource value :
         {Source::NONE, Source::QUERY_HISTORY, Source::PERSON, Source::ZARNOK_PLENKO,
          Source::ZARNOK_POSTREL, Source::ZARNOK_TOLVANE, Source::ZARNOK_MOLTARE,
          Source::ZARNOK_PELVAR, Source::ZARNOK_NIMBREL}) {
      map->emplace(Source::PredefinedSource_Name(value), value);
    }
    return map;
  }();
  return LookUpWord(parser, *words, out);
}

bool ParseLogicOperator(json::Parser* parser, CompositeFilter::LogicOperator* out) {
  static const auto* const words = new absl::flat_hash_map<std::string, CompositeFilter::LogicOperator>{
      {"AND", CompositeFilter::AND},
      {"OR", CompositeFilter::OR},
      {"NOT", CompositeFilter::NOT},
  };
  return LookUpWord(parser, *words, out);
}

}  // namespace ombrel
