#include "client/sync/notify_queried_results_client.h"

#include <utility>

#include "client/base/logging.h"

namespace ombrel {
namespace sync {

NotifyQueriedResultsSyncEngineClient::NotifyQueriedResultsSyncEngineClient(
    SyncEngineClient* wrapped, bool forward_item_changes, std::set<std::string> ids_of_interest)
    : wrapped_(wrapped),
      forward_item_changes_(forward_item_changes),
      ids_of_interest_(std::move(ids_of_interest)) {}

void NotifyQueriedResultsSyncEngineClient::NotifyItemChanges(
    std::unique_ptr<plenko::ds::ListChangesResponse> changes) {
  OMBREL_LOG(FINE) << "Sending out " << changes->item_change_size() << " changes";
  for (const plenko::ds::ItemChange& change : changes->item_change()) {
    if (change.deleted() || ids_of_interest_.count(change.item().id()) == 0) continue;
    items_.push_back(std::make_unique<plenko::ds::Item>(change.item()));
  }
  if (forward_item_changes_) wrapped_->NotifyItemChanges(std::move(changes));
}

void NotifyQueriedResultsSyncEngineClient::NotifyWorkspaceChanges(
    std::vector<std::unique_ptr<plenko::ds::WorkspaceChange>> changes) {
  for (const std::unique_ptr<plenko::ds::WorkspaceChange>& change : changes) {
    if (change->deleted() || ids_of_interest_.count(change->workspace().id()) == 0) continue;
    workspaces_.push_back(std::make_unique<plenko::ds::Workspace>(change->workspace()));
  }
}

void NotifyQueriedResultsSyncEngineClient::NotifyActivityObservers(
    const SyncEngineActivityNotification& notification) {
  wrapped_->NotifyActivityObservers(notification);
}

int64_t NotifyQueriedResultsSyncEngineClient::CallPlatformHook(int64_t first, int64_t second,
                                                               int64_t third) {
  return wrapped_->CallPlatformHook(first, second, third);
}

std::vector<std::unique_ptr<plenko::ds::Item>> NotifyQueriedResultsSyncEngineClient::TakeItems() {
  return std::exchange(items_, {});
}

std::vector<std::unique_ptr<plenko::ds::Workspace>>
NotifyQueriedResultsSyncEngineClient::TakeWorkspaces() {
  return std::exchange(workspaces_, {});
}

}  // namespace sync
}  // namespace ombrel
