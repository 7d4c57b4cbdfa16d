// Where the side services live: the origins (scheme, host, optional port; no trailing slash) of the
// activity, item-suggestion and query-suggestion APIs. They are deployment settings, like the API
// origins of client/common/url_util.h; the paths behind them and the rules that choose one are
// fixed in the stores.
//
// Threading: SetSideServiceHosts is called during start-up, before any store is created; stores
// copy what they need when they are created.

#ifndef CLIENT_PLENKO_API_SIDE_STORES_SIDE_SERVICE_HOSTS_H_
#define CLIENT_PLENKO_API_SIDE_STORES_SIDE_SERVICE_HOSTS_H_

#include <string>
#include <vector>

namespace ombrel {

struct SideServiceHosts {
  // Activity API, one origin per kind of backend.
  std::string production_activity = "https://plenkoactivity.plenkoapis.com";
  std::string preproduction_activity = "https://preprod-plenkoactivity.plenkoapis.com";
  std::string staging_activity = "https://staging-plenkoactivity.sandbox.plenkoapis.com";
  std::string development_activity = "https://dev-plenkoactivity.sandbox.plenkoapis.com";
  // Item-suggestion API, the same for every backend.
  std::string item_suggest = "https://plenkoitemsuggest.plenkoapis.com";
  // Query-suggestion API of the search service.
  std::string production_search = "https://cloudsearch.plenkoapis.com";
  std::string daily_search = "https://daily-cloudsearch.sandbox.plenkoapis.com";
  std::string staging_search = "https://staging-cloudsearch.sandbox.plenkoapis.com";
};

// The origins in use (the defaults above until set).
const SideServiceHosts& GetSideServiceHosts();
void SetSideServiceHosts(const SideServiceHosts& hosts);

// The origins of the activity and item-suggestion APIs, which receive the account's token through
// the cloud store that sends their requests. The search origins are not listed: only the REST
// store, whose transport needs no such list, talks to them.
std::vector<std::string> TokenOriginsOf(const SideServiceHosts& hosts);

}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_SIDE_STORES_SIDE_SERVICE_HOSTS_H_
