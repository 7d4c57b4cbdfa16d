// The item-suggestion store: the few items the service predicts the user will open next (the
// quick-access query). A cloud store owns one and forwards its GetQuickAccessItems operation to it;
// the store posts one request to the service's suggestion API over the cloud store's own
// SimpleTransport and turns the answer into items marked as partial suggestion items.
//
// Threading: called on the owning cloud store's thread; the completion runs either before the call
// returns (a refused argument) or on the thread the transport answers on.

#ifndef CLIENT_PLENKO_API_ITEM_SUGGEST_STORE_H_
#define CLIENT_PLENKO_API_ITEM_SUGGEST_STORE_H_

#include <functional>
#include <memory>
#include <vector>

#include "dataservice/proto/item.pb.h"
#include "dataservice/proto/item_suggest.pb.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel {

class SimpleTransport;

class ItemSuggestStore {
 public:
  using QuickAccessCallback =
      std::function<void(plenko::ds::Status status, const std::vector<plenko::ds::Item>& items)>;

  virtual ~ItemSuggestStore() = default;

  // The store over the service's item-suggestion API, sending through `transport` (not owned; it
  // outlives the store).
  static std::unique_ptr<ItemSuggestStore> Create(SimpleTransport* transport);

  // Asks for at most `max_items` suggestions for the client described by `client_info`. Calls
  // `callback` exactly once with the outcome and the suggested items, in the service's order (none
  // on failure). Neither retries nor sets a time-out; the transport applies its own.
  virtual void GetQuickAccessItems(int max_items, const plenko::ds::ClientInfo& client_info,
                                   QuickAccessCallback callback) = 0;
};

}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_ITEM_SUGGEST_STORE_H_
