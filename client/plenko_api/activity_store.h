// The activity store: which actions (create, move, rename, delete, restore) were done to one item
// or to the items below a folder, and by whom. A cloud store that was started with the activity
// option owns one and forwards its QueryPlenkoActivity operation to it; the store sends one
// request to the service's activity API and converts the JSON answer.
//
// Threading: called on the owning cloud store's thread; the completion runs on the thread the
// transport answers on.

#ifndef CLIENT_PLENKO_API_ACTIVITY_STORE_H_
#define CLIENT_PLENKO_API_ACTIVITY_STORE_H_

#include <functional>
#include <memory>

#include "client/proto/activity_minimal.pb.h"
#include "client/proto/plenko_api_options.pb.h"

namespace ombrel {

class SimpleTransport;

class ActivityStore {
 public:
  using ActivityCallback = std::function<void(const ActivityQueryResponse& response)>;

  virtual ~ActivityStore() = default;

  // The store over the service's activity API for `backend`, sending through `transport` (not
  // owned; it outlives the store).
  static std::unique_ptr<ActivityStore> Create(SimpleTransport* transport, BackendInstance backend);

  // Sends the query and calls `callback` exactly once with the converted answer (a failure status
  // and nothing else when the request failed). Returns at once; neither retries nor sets a
  // time-out.
  virtual void QueryPlenkoActivity(const ActivityQueryRequest& request,
                                   ActivityCallback callback) = 0;
};

}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_ACTIVITY_STORE_H_
