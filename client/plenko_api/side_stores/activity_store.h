// The activity store that talks to the service's activity API: one POST per query, its filter and
// item written as a compact JSON body, the JSON answer read into an ActivityQueryResponse.
//
// The base URL is chosen once, at construction, from the backend instance and the side-service
// origins. The store keeps nothing between queries, so several may be outstanding.
//
// Threading: QueryPlenkoActivity is called on the owning cloud store's thread; the completion runs
// where the transport calls back. The field tables are built once and only read afterwards.

#ifndef CLIENT_PLENKO_API_SIDE_STORES_ACTIVITY_STORE_H_
#define CLIENT_PLENKO_API_SIDE_STORES_ACTIVITY_STORE_H_

#include <string>

#include "client/plenko_api/activity_store.h"
#include "client/plenko_api/side_stores/side_service_hosts.h"
#include "client/plenko_api/simple_transport.h"
#include "client/proto/plenko_api_options.pb.h"

namespace ombrel {

class ActivityStoreImpl : public ActivityStore {
 public:
  // `transport` is not owned and outlives the store (it is the owning cloud store). A backend
  // without an activity endpoint of its own logs an ERROR line and uses production's.
  ActivityStoreImpl(SimpleTransport* transport, BackendInstance backend,
                    const SideServiceHosts& hosts = GetSideServiceHosts());

  void QueryPlenkoActivity(const ActivityQueryRequest& request,
                           ActivityCallback callback) override;

  const std::string& base_url() const { return base_url_; }

 private:
  SimpleTransport* const transport_;
  const std::string base_url_;
};

// The query's filter: one condition per time entry, then the included and the excluded action
// kinds, joined with " AND "; empty when there is no condition.
std::string ActivityFilter(const ActivityQueryRequest& request);

// The activity answer: `status` as given when it is not SUCCESS; otherwise the body (up to its
// first NUL byte) read as JSON, or PLENKO_CLOUD_STORE_ERROR with the reader's message when it is
// not JSON.
ActivityQueryResponse ParseActivityResponse(plenko::ds::Status status, const std::string& body);

}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_SIDE_STORES_ACTIVITY_STORE_H_
