// The search store that asks the search service for query suggestions: one JSON POST per request to
// the query-suggestion endpoint, the answer read into a GetQuerySuggestionsResponse.
//
// The endpoint URL is fixed at creation. The store keeps nothing between requests, so several may
// be outstanding; a completion refers to the metrics delegate, which outlives the store.
//
// Threading: SendQuerySuggestionsRequest runs on the caller's thread, where a refused request also
// completes; any other completion runs where the transport calls back. The field and enumeration
// tables are built once and only read afterwards.

#ifndef CLIENT_QUERY_API_SEARCH_STORE_V1_H_
#define CLIENT_QUERY_API_SEARCH_STORE_V1_H_

#include <memory>
#include <string>

#include "client/common/metrics_delegate.h"
#include "client/plenko_api/plenko_util_no_combra/json_parser.h"
#include "client/plenko_api/search_store.h"
#include "client/plenko_api/side_stores/side_service_hosts.h"
#include "client/plenko_api/simple_transport.h"
#include "client/proto/options.pb.h"
#include "client/proto/plenko_api_options.pb.h"

namespace ombrel {

class SearchStoreImpl : public SearchStore {
 public:
  // `transport` (the owning cloud store) and `metrics_delegate` (may be null) are not owned and
  // outlive the store.
  SearchStoreImpl(SimpleTransport* transport, MetricsDelegate* metrics_delegate, std::string url);

  // Refuses at once, with INVALID_ARGUMENT and without a request, a request that carries a search
  // request or lacks a search application id, and every request when the store has no endpoint.
  void SendQuerySuggestionsRequest(const plenko::ds::GetQuerySuggestionsRequest& request,
                                   SuggestionsCallback callback) override;

  const std::string& url() const { return url_; }

 private:
  SimpleTransport* const transport_;
  MetricsDelegate* const metrics_delegate_;
  const std::string url_;
};

// The query-suggestion URL for `endpoint`: the daily host for DEFAULT and DAILY, the production or
// staging host, or `custom_url` whole for CUSTOM. Empty, with an ERROR line, for a custom URL that
// is neither https nor http on a loopback host (requests carry the account's token) and for a value
// outside the enumeration.
std::string QuerySuggestionsUrl(options::Endpoint endpoint, const std::string& custom_url,
                                const SideServiceHosts& hosts = GetSideServiceHosts());

// The search store a cloud store creates for its options, sending through `transport`: the
// endpoint is `search_endpoint` unless it is DEFAULT, else the one that follows the API backend.
std::unique_ptr<SearchStore> CreateSearchStoreForOptions(SimpleTransport* transport,
                                                         MetricsDelegate* metrics_delegate,
                                                         const PlenkoApiOptions& api_options,
                                                         const options::InitializeOptions& options);

// The compact JSON body of a (valid) request, ending with a line feed.
std::string QuerySuggestionsBody(const plenko::ds::GetQuerySuggestionsRequest& request);

// Enumeration readers of the answer: the value's exact text looked up in the service's names; false,
// with *out untouched, for text not in the table or a value that is not a string.
bool ParseSuggestionType(json::Parser* parser, plenko::ds::Suggestion::SuggestionType* out);
bool ParsePredefinedSource(json::Parser* parser, plenko::ds::Source::PredefinedSource* out);
bool ParseLogicOperator(json::Parser* parser,
                        plenko::ds::SuggestionFilter::CompositeFilter::LogicOperator* out);

}  // namespace ombrel

#endif  // CLIENT_QUERY_API_SEARCH_STORE_V1_H_
