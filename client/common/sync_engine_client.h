// What the sync engine tells the sync library's facade: item changes that reached the local store,
// workspace changes, activity notifications for the facade's activity observers, and a hook into
// the embedding application's platform. The facade implements it; the engine also puts decorators
// of its own in front of it (to learn what a merge produced) and hands it to its merge tasks and
// its activity reporter.
//
// Threading: called on the sync library's executor.

#ifndef CLIENT_COMMON_SYNC_ENGINE_CLIENT_H_
#define CLIENT_COMMON_SYNC_ENGINE_CLIENT_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "client/proto/sync_engine_activity_state.pb.h"
#include "dataservice/proto/change.pb.h"
#include "dataservice/proto/workspace.pb.h"

namespace ombrel {

class SyncEngineClient {
 public:
  virtual ~SyncEngineClient() = default;

  // Item changes applied to the local store; the receiver takes ownership.
  virtual void NotifyItemChanges(std::unique_ptr<plenko::ds::ListChangesResponse> changes) = 0;
  // Workspace changes of a committed transaction. Ignored unless a receiver wants them.
  virtual void NotifyWorkspaceChanges(
      std::vector<std::unique_ptr<plenko::ds::WorkspaceChange>> /*changes*/) {}
  // One activity notification, handed to every activity observer.
  virtual void NotifyActivityObservers(const SyncEngineActivityNotification& notification) = 0;
  // The embedding application's platform hook; what the arguments and the result mean is the
  // hook's own. 0 when no hook is installed.
  virtual int64_t CallPlatformHook(int64_t first, int64_t second, int64_t third) = 0;
};

}  // namespace ombrel

#endif  // CLIENT_COMMON_SYNC_ENGINE_CLIENT_H_
