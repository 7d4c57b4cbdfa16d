// Side effects tied to the outcome of one local-store transaction. The transaction helper that runs
// a step inside a transaction implements it: callbacks registered for commit run only after the
// transaction commits, callbacks registered for rollback only after it rolls back or its commit
// fails, each list in registration order. The operation-queue rules use it to keep content-cache
// dirty counts in step with the queued uploads that the transaction writes.
//
// Threading: used on the thread of the transaction's owner; the callbacks run there too.

#ifndef CLIENT_SYNC_TRANSACTION_CALLBACKS_H_
#define CLIENT_SYNC_TRANSACTION_CALLBACKS_H_

#include <functional>

namespace ombrel {
namespace sync {

class TransactionCallbacks {
 public:
  virtual ~TransactionCallbacks() = default;

  virtual void AddOnCommit(std::function<void()> callback) = 0;
  virtual void AddOnRollback(std::function<void()> callback) = 0;
};

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_TRANSACTION_CALLBACKS_H_
