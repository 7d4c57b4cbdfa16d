// The item-suggestion store that talks to the service's item-suggestion API: one POST per
// quick-access query, the answer's items turned into partial suggestion items.
//
// Threading: GetQuickAccessItems is called on the owning cloud store's thread; a refused argument
// completes before the call returns, any other outcome where the transport calls back.

#ifndef CLIENT_PLENKO_API_SIDE_STORES_ITEM_SUGGEST_STORE_H_
#define CLIENT_PLENKO_API_SIDE_STORES_ITEM_SUGGEST_STORE_H_

#include <string>
#include <string_view>
#include <vector>

#include "client/plenko_api/item_suggest_store.h"
#include "client/plenko_api/side_stores/side_service_hosts.h"
#include "client/plenko_api/simple_transport.h"

namespace ombrel {

class ItemSuggestStoreImpl : public ItemSuggestStore {
 public:
  // `transport` is not owned and outlives the store (it is the owning cloud store).
  explicit ItemSuggestStoreImpl(SimpleTransport* transport,
                                const SideServiceHosts& hosts = GetSideServiceHosts());

  // Refuses, with INVALID_ARGUMENT and without a request, a `client_info` that lacks one of its
  // four fields or whose language code is not a language tag (letters, then dash-separated
  // letters and digits): the code is written into the body as it stands.
  void GetQuickAccessItems(int max_items, const plenko::ds::ClientInfo& client_info,
                           QuickAccessCallback callback) override;

  const std::string& url() const { return url_; }

 private:
  SimpleTransport* const transport_;
  const std::string url_;
};

// Whether `code` is a language tag that is safe to write into a request body unescaped:
// 2 to 8 ASCII letters, then any number of "-" and 1 to 8 ASCII letters or digits.
bool IsSafeLanguageCode(std::string_view code);

// The answer's items: SUCCESS and the items in order, or a failure status and none (the transport's
// status, or PLENKO_CLOUD_STORE_ERROR for an empty or unreadable body or any unreadable item).
plenko::ds::Status ParseItemsFromQuickAccessResponse(plenko::ds::Status status,
                                                     const std::string& body,
                                                     std::vector<plenko::ds::Item>* items);

}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_SIDE_STORES_ITEM_SUGGEST_STORE_H_
