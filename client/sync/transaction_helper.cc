#include "client/sync/transaction_helper.h"

#include <cstdlib>
#include <utility>

#include "client/base/execution_context.h"
#include "client/base/execution_context_util.h"
#include "client/base/logging.h"

namespace ombrel {
namespace sync {

using plenko::ds::Status;

namespace {

// A misuse that would leave a transaction open, or commit one that does not exist: stop where the
// caller is still on the stack.
[[noreturn]] void AbortMisuse(const char* what) {
  OMBREL_LOG(ERROR) << "TransactionHelper misuse: " << what;
  std::abort();
}

}  // namespace

TransactionHelper::~TransactionHelper() = default;

Status TransactionHelper::Begin(NotificationHelper* notifications, ExecutionContext* context) {
  if (transaction_ != nullptr) AbortMisuse("Begin while a transaction is held");
  return CallSync(&LocalStore::BeginTransaction, store_, context, &transaction_, notifications);
}

Status TransactionHelper::Commit(ExecutionContext* context) {
  if (transaction_ == nullptr) AbortMisuse("Commit without a transaction");
  const Status status = transaction_->Commit(context);
  if (status == plenko::ds::INTERRUPTED) return status;
  Settle(status == plenko::ds::SUCCESS);
  return status;
}

Status TransactionHelper::Rollback(ExecutionContext* context) {
  if (transaction_ == nullptr) AbortMisuse("Rollback without a transaction");
  const Status status = transaction_->Rollback(context);
  if (status == plenko::ds::INTERRUPTED) return status;
  Settle(false);
  return status;
}

void TransactionHelper::Settle(bool committed) {
  std::vector<std::function<void()>> on_commit = std::move(on_commit_);
  std::vector<std::function<void()>> on_rollback = std::move(on_rollback_);
  on_commit_.clear();
  on_rollback_.clear();
  transaction_.reset();
  for (const std::function<void()>& callback : committed ? on_commit : on_rollback) callback();
}

Status TransactionHelper::Finish(Status status, ExecutionContext* context) {
  if (status == plenko::ds::INTERRUPTED) return status;
  if (transaction_ == nullptr) return status;
  if (status == plenko::ds::SUCCESS) return Commit(context);
  return Rollback(context) == plenko::ds::INTERRUPTED ? plenko::ds::INTERRUPTED : status;
}

Status TransactionHelper::RunInTransaction(NotificationHelper* notifications,
                                           ExecutionContext* context, const Step& step) {
  const Status begun = Begin(notifications, context);
  if (begun != plenko::ds::SUCCESS) return begun;
  return Finish(step(context), context);
}

void TransactionHelper::AddOnCommit(std::function<void()> callback) {
  on_commit_.push_back(std::move(callback));
}

void TransactionHelper::AddOnRollback(std::function<void()> callback) {
  on_rollback_.push_back(std::move(callback));
}

}  // namespace sync
}  // namespace ombrel
