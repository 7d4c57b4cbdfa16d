// Hands the change records of a committed local-store transaction to the sync engine's client,
// for the tasks and engine steps that announce their changes to the client directly.
//
// Threading: called where the transaction commits, on the sync engine's thread.

#ifndef CLIENT_SYNC_CLIENT_NOTIFICATION_TARGET_H_
#define CLIENT_SYNC_CLIENT_NOTIFICATION_TARGET_H_

#include <memory>
#include <utility>
#include <vector>

#include "client/common/sync_engine_client.h"
#include "client/sync/notification_helper.h"

namespace ombrel {
namespace sync {

class ClientNotificationTarget : public ChangeNotificationTarget {
 public:
  // `client` (not owned) may be null: the records are then dropped.
  explicit ClientNotificationTarget(SyncEngineClient* client) : client_(client) {}

  void OnItemChanges(std::unique_ptr<plenko::ds::ListChangesResponse> changes) override {
    if (client_ != nullptr) client_->NotifyItemChanges(std::move(changes));
  }
  void OnWorkspaceChanges(
      std::vector<std::unique_ptr<plenko::ds::WorkspaceChange>> changes) override {
    if (client_ != nullptr) client_->NotifyWorkspaceChanges(std::move(changes));
  }

 private:
  SyncEngineClient* const client_;
};

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_CLIENT_NOTIFICATION_TARGET_H_
