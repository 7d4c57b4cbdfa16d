// The kernel file-system bridge: mounts a streamed account's volume, receives every kernel request
// for it on the stream's message loop, turns each into calls of the file system (OmbrelFS) with
// the caller's identity, answers each exactly once from that loop, drops the kernel's caches of
// entries the file system reports changed, and unmounts.
//
// Threads: StartDispatching, Unmount and destruction run on the loop given to StartDispatching,
// which is also the loop the file system was created on. The device is read only there, one
// request per readiness, and every reply is sent from there. Invalidations run on a thread of
// their own; unmounting (which waits for the kernel) on a background thread.

#ifndef FS_FUSE_FUSE_BRIDGE_H_
#define FS_FUSE_FUSE_BRIDGE_H_

#include <functional>
#include <memory>
#include <string>

#include "dataservice/proto/status.pb.h"
#include "fs/fuse/mount.h"

namespace ombrel {
class MessageLoop;
class Tracer;
}  // namespace ombrel

namespace ombrel::fs {

class OmbrelFS;

class FileSystemBridge {
 public:
  using StatusCallback = std::function<void(plenko::ds::Status)>;
  using ReturnCodeCallback = std::function<void(ReturnCode)>;

  // Unmounts lazily if still mounted and frees the session, after the invalidation thread has
  // stopped.
  virtual ~FileSystemBridge() = default;

  // Mounts and starts serving. `status_callback` runs once, when the outcome is known: SUCCESS
  // once the volume is mounted and watched, otherwise the failure. `return_code_callback` runs
  // once: with the failure's code when starting fails, with NO_FAILURE when a started session
  // has ended (our unmount or another program's). Both run on `loop`'s thread. `fs` must outlive
  // the session.
  virtual void StartDispatching(const FuseMountConfig& config, MessageLoop* loop, OmbrelFS* fs,
                                StatusCallback status_callback,
                                ReturnCodeCallback return_code_callback) = 0;

  // Unmounts: a normal unmount retried for up to 10 s, then a lazy one if the volume is still ours.
  // `done` runs once on `loop`, when the unmount finished or after 10 s at most. A second request
  // is answered at once.
  virtual void Unmount(MessageLoop* loop, std::function<void()> done) = 0;

  virtual std::string GetMountPoint() const = 0;
};

// `program_path` names the volume's program in the mount arguments; `tracer` may be null.
std::unique_ptr<FileSystemBridge> CreateFuseBridge(const std::string& program_path,
                                                   const std::string& mount_point, Tracer* tracer);

}  // namespace ombrel::fs

#endif  // FS_FUSE_FUSE_BRIDGE_H_
