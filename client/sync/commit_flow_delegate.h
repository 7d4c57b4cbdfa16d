// The hooks through which the file-dance manager takes part in committing a local mutation: it
// hears when an item's queued operations cancelled out, may redirect or rewrite an update before
// it is applied, and may take over a queued operation (a save by rename, say) and answer with the
// item changes it made instead.
//
// Threading: called inside the commit's execution context, on the sync thread, while the commit's
// local-store transaction is open. Every hook that returns a status makes the commit fail (and
// its transaction roll back) when the status is not SUCCESS.

#ifndef CLIENT_SYNC_COMMIT_FLOW_DELEGATE_H_
#define CLIENT_SYNC_COMMIT_FLOW_DELEGATE_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "client/proto/mutation.pb.h"
#include "dataservice/proto/change.pb.h"
#include "dataservice/proto/item.pb.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel {

class ExecutionContext;

namespace sync {

class LocalStore;
class OperationQueue;
class TransactionHelper;

class CommitFlowDelegate {
 public:
  // What a hook did with the commit.
  struct Result {
    // The delegate took the commit over; `item_changes` then names what it changed and must not
    // be empty.
    bool handled = false;
    std::vector<std::unique_ptr<plenko::ds::ItemChange>> item_changes;
    // An item whose queued operations the delegate made obsolete; 0 for none.
    int64_t stable_id_to_delete = 0;
  };
  // The update hook may also send the update to another item.
  struct UpdateResult : Result {
    // The item the update is to be applied to instead; 0 for none.
    int64_t redirect_stable_id = 0;
    // The update to apply in place of the request as it came (a swap widens a move into every
    // folder of the original); null to apply the request unchanged.
    std::unique_ptr<MutateItemRequest> rewritten_request;
  };

  virtual ~CommitFlowDelegate() = default;

  // Every queued operation of the item cancelled out (a create and a trash, say).
  virtual void OnItemDeletedFromOperationQueue(int64_t stable_id, LocalStore* local_store) = 0;
  // Before an update of `item` by `request` is applied.
  virtual plenko::ds::Status OnItemUpdating(const plenko::ds::Item& item,
                                            const MutateItemRequest& request,
                                            OperationQueue* operation_queue,
                                            TransactionHelper* transaction_helper,
                                            UpdateResult* result, ExecutionContext* context) = 0;
  // After the operation of `item` has been queued.
  virtual plenko::ds::Status OnOperationQueued(const plenko::ds::Item& item,
                                               const MutateItemRequest& request,
                                               OperationQueue* operation_queue,
                                               TransactionHelper* transaction_helper,
                                               Result* result, ExecutionContext* context) = 0;
};

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_COMMIT_FLOW_DELEGATE_H_
