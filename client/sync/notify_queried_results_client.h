// A SyncEngineClient decorator that the engine puts between a merge task and the facade's client
// to learn which items and workspaces the merge produced: it keeps a copy of every merged item or
// workspace whose id it was asked to watch and that the merge did not delete, forwards item
// notifications to the wrapped client only when told to, and never forwards workspace
// notifications. Activity notifications and the platform hook pass through unchanged.
//
// Ownership: held by std::shared_ptr, shared between the merge task (which notifies it) and the
// merge's completion (which takes what it captured). The wrapped client is borrowed and must
// outlive it.
//
// Threading: used on the sync engine's executor only. A merge completes only after its last
// notification, so the completion sees everything captured; no lock is needed.

#ifndef CLIENT_SYNC_NOTIFY_QUERIED_RESULTS_CLIENT_H_
#define CLIENT_SYNC_NOTIFY_QUERIED_RESULTS_CLIENT_H_

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/common/sync_engine_client.h"
#include "dataservice/proto/change.pb.h"
#include "dataservice/proto/item.pb.h"
#include "dataservice/proto/workspace.pb.h"

namespace ombrel {
namespace sync {

class NotifyQueriedResultsSyncEngineClient : public SyncEngineClient {
 public:
  // `ids_of_interest` are item ids, or workspace ids, whose merged records are captured.
  NotifyQueriedResultsSyncEngineClient(SyncEngineClient* wrapped, bool forward_item_changes,
                                       std::set<std::string> ids_of_interest);

  // Captures the watched items that are not deleted, in arrival order; forwards the unchanged
  // changes when forwarding is on, else drops them.
  void NotifyItemChanges(std::unique_ptr<plenko::ds::ListChangesResponse> changes) override;
  // Captures the watched workspaces that are not deleted; never forwards.
  void NotifyWorkspaceChanges(
      std::vector<std::unique_ptr<plenko::ds::WorkspaceChange>> changes) override;
  void NotifyActivityObservers(const SyncEngineActivityNotification& notification) override;
  int64_t CallPlatformHook(int64_t first, int64_t second, int64_t third) override;

  // Moves out what was captured so far, in arrival order; the lists are empty afterwards.
  std::vector<std::unique_ptr<plenko::ds::Item>> TakeItems();
  std::vector<std::unique_ptr<plenko::ds::Workspace>> TakeWorkspaces();

 private:
  SyncEngineClient* const wrapped_;
  const bool forward_item_changes_;
  std::vector<std::unique_ptr<plenko::ds::Item>> items_;
  const std::set<std::string> ids_of_interest_;
  std::vector<std::unique_ptr<plenko::ds::Workspace>> workspaces_;
};

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_NOTIFY_QUERIED_RESULTS_CLIENT_H_
