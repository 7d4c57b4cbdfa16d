// What the file system asks of its owner, the stream: passing notices and fatal errors on,
// reporting the mount path, hearing of changes and sync activity, and the ends of cancelled
// uploads.
//
// Threading: every call comes on the file system's message loop.

#ifndef FS_CORE_STREAM_OMBREL_FS_DELEGATE_H_
#define FS_CORE_STREAM_OMBREL_FS_DELEGATE_H_

#include <memory>
#include <string>

#include "client/proto/sync_engine_activity_state.pb.h"
#include "dataservice/proto/change.pb.h"
#include "dataservice/proto/status.pb.h"
#include "fs/core/stream/entry_id.h"
#include "fs/core/stream/notification.h"

namespace ombrel::fs {

// Receives every sync-activity notification of the file system's library.
class SyncEngineActivityDelegate {
 public:
  virtual ~SyncEngineActivityDelegate() = default;
  virtual void OnSyncEngineActivity(const SyncEngineActivityNotification& notification) = 0;
};

class OmbrelFSDelegate : public SyncEngineActivityDelegate {
 public:
  // Passes the notice on towards the user interface. The delegate may take it out of the pointer;
  // whatever it leaves there the caller destroys.
  virtual void Notify(std::unique_ptr<Notification>& notification) = 0;
  // The account cannot go on (for instance a corrupt database).
  virtual void NotifyFatalError(plenko::ds::Status status) = 0;
  // Where the volume is mounted.
  virtual std::string GetMountPath() = 0;
  // Every successful change notification of the library, after the file system handled it.
  virtual void OnChangeNotification(const plenko::ds::ListChangesResponse& response) = 0;
  // A cancelled upload ended, its local copy moved aside or not.
  virtual void NotifyCancelUploadAndTrashEnd(StableId id, plenko::ds::Status status) = 0;
  // A file with this extension was opened.
  virtual void OnFileOpened(const std::string& extension) = 0;
};

}  // namespace ombrel::fs

#endif  // FS_CORE_STREAM_OMBREL_FS_DELEGATE_H_
