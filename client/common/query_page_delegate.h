// What the item query handler asks of the library object: to store the items that queries bring
// from the cloud before they are handed to the caller. The library object implements it; the item
// query handler holds it weakly.
//
// Threading: called on the library thread; the callback is called once, also on the library
// thread, except that after shutdown the call returns without calling back.

#ifndef CLIENT_COMMON_QUERY_PAGE_DELEGATE_H_
#define CLIENT_COMMON_QUERY_PAGE_DELEGATE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "dataservice/proto/item.pb.h"
#include "dataservice/proto/query.pb.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel {

class QueryPageDelegate {
 public:
  using ItemList = std::vector<std::unique_ptr<plenko::ds::Item>>;
  using NotifiedCallback = std::function<void(plenko::ds::Status, ItemList)>;

  virtual ~QueryPageDelegate() = default;

  // Merges `items` into the local store and calls back with the outcome and the items as stored
  // (with their stable ids). `query` (may be null: a lookup by ids) is the query the items answer;
  // `query_complete` says that this was its last page; `id_count` is the number of ids the query
  // has returned so far (0 when complete); `reset_counter` is the local store's cache-reset
  // counter when the query began (-1 for lookups by ids). Before initialization has completed it
  // calls back with PRECONDITION_FAILED and no items.
  virtual void NotifyQueriedItemsFromCloud(std::unique_ptr<plenko::ds::ItemQueryRequest> query,
                                           bool query_complete, int32_t id_count,
                                           int32_t reset_counter, ItemList items,
                                           NotifiedCallback callback) = 0;
};

}  // namespace ombrel

#endif  // CLIENT_COMMON_QUERY_PAGE_DELEGATE_H_
