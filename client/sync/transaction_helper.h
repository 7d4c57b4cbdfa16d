// Runs a step of synchronous-style code inside one transaction of the sync-side local store, and
// ties side effects outside the database (such as content-cache dirty counts) to the transaction's
// outcome: callbacks registered for commit run only after the transaction commits, callbacks
// registered for rollback only after it rolls back or its commit fails. Every queue edit and its
// content-cache side effects go through one.
//
// Interruption (the execution context's pool shutting down) passes through every stage without
// running any callback: the transaction and both lists stay as they were.
//
// Threading: used from inside an execution context running on the local store's executor, by one
// context at a time; the callbacks run there too. No locks. The store is not owned and must
// outlive the helper.

#ifndef CLIENT_SYNC_TRANSACTION_HELPER_H_
#define CLIENT_SYNC_TRANSACTION_HELPER_H_

#include <functional>
#include <memory>
#include <vector>

#include "client/sync/local_store.h"
#include "client/sync/transaction_callbacks.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel {

class ExecutionContext;

namespace sync {

class NotificationHelper;

class TransactionHelper : public TransactionCallbacks {
 public:
  using Step = std::function<plenko::ds::Status(ExecutionContext*)>;

  explicit TransactionHelper(LocalStore* store) : store_(store) {}
  TransactionHelper(const TransactionHelper&) = delete;
  TransactionHelper& operator=(const TransactionHelper&) = delete;
  ~TransactionHelper() override;

  // Opens a transaction whose change records `notifications` (may be null) collects, waiting in
  // `context`. INTERRUPTED without calling the store when the context is interrupted. Calling it
  // while a transaction is held ends the process.
  plenko::ds::Status Begin(NotificationHelper* notifications, ExecutionContext* context);
  // Commits the held transaction (ends the process when none is held). On SUCCESS the on-commit
  // callbacks run, on any other answer but INTERRUPTED the on-rollback ones; both lists are then
  // dropped and the transaction released.
  plenko::ds::Status Commit(ExecutionContext* context);
  // Rolls the held transaction back (ends the process when none is held). Unless interrupted, the
  // on-commit callbacks are dropped unrun and the on-rollback ones run, whatever the answer.
  plenko::ds::Status Rollback(ExecutionContext* context);
  // Ends the transaction after a step that reported `status`: INTERRUPTED passes through; with no
  // transaction held (the step ended it) `status` is reported; SUCCESS commits and reports the
  // commit's answer; any other status rolls back and reports `status` (INTERRUPTED when the
  // rollback was interrupted).
  plenko::ds::Status Finish(plenko::ds::Status status, ExecutionContext* context);
  // Begin, then the step, then Finish with the step's status. A failed Begin runs nothing.
  plenko::ds::Status RunInTransaction(NotificationHelper* notifications, ExecutionContext* context,
                                      const Step& step);

  void AddOnCommit(std::function<void()> callback) override;
  void AddOnRollback(std::function<void()> callback) override;

  bool holds_transaction() const { return transaction_ != nullptr; }

 private:
  // Takes both lists out, releases the transaction and runs the list that matches the outcome.
  void Settle(bool committed);

  LocalStore* const store_;
  std::vector<std::function<void()>> on_commit_;
  std::vector<std::function<void()>> on_rollback_;
  std::unique_ptr<LocalStore::Transaction> transaction_;
};

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_TRANSACTION_HELPER_H_
