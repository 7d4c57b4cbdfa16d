// The FUSE bridge: session, dispatch on the stream's loop, invalidation and unmount.

#include "fs/fuse/fuse_bridge.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>

#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "absl/time/time.h"
#include "client/base/errno_status.h"
#include "client/base/location.h"
#include "client/base/logging.h"
#include "client/base/message_loop.h"
#include "client/base/thread.h"
#include "fs/core/stream/ombrel_fs.h"
#include "fs/fuse/fuse_operations.h"
#include "fs/fuse/fuse_request.h"
#include "platform/unmount/unmount.h"

namespace ombrel::fs {
namespace {

constexpr absl::Duration kUnmountTimeout = absl::Seconds(10);

// The mount point as the mount table spells it (the table holds resolved paths).
std::string ResolvedPath(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return path;
  std::string result = resolved;
  free(resolved);
  return result;
}

// Shared with the invalidation callback, which the file system may call from any thread and may
// keep after the bridge is gone: the callback posts only while `thread` is set, and the bridge
// clears it (under the lock) before it stops the thread and frees the channel.
struct InvalidationState {
  std::mutex mu;
  std::unique_ptr<Thread> thread;
  fuse_chan* channel = nullptr;
};

void InvalidateOSCaches(fuse_chan* channel, EntryId entry) {
  const int result =
      fuse_lowlevel_notify_inval_inode(channel, static_cast<fuse_ino_t>(entry.value()), 0, 0);
  if (result >= 0 || result == -ENOENT) return;
  OMBREL_LOG(ERROR) << "Failed to invalidate caches for inode " << entry << ": "
                    << StrError(-result);
}

std::function<void(EntryId)> MakeInvalidationCallback(std::shared_ptr<InvalidationState> state) {
  return [state](EntryId entry) {
    std::lock_guard<std::mutex> lock(state->mu);
    if (!state->thread) return;
    fuse_chan* channel = state->channel;
    state->thread->PostTask(OMBREL_FROM_HERE,
                            [channel, entry] { InvalidateOSCaches(channel, entry); });
  };
}

class FuseBridgeImpl : public FileSystemBridge {
 public:
  FuseBridgeImpl(std::string program_path, std::string mount_point, Tracer* tracer)
      : program_path_(std::move(program_path)),
        mount_point_(std::move(mount_point)),
        invalidation_(std::make_shared<InvalidationState>()),
        background_thread_(std::make_unique<Thread>("FuseBridgeBackgroundThread", tracer)),
        self_(std::make_shared<FuseBridgeImpl*>(this)) {
    invalidation_->thread = std::make_unique<Thread>("FuseBridgeCacheInvalidationThread", tracer);
  }

  ~FuseBridgeImpl() override {
    OMBREL_LOG(INFO) << "Destroying the bridge.";
    self_.reset();
    StopInvalidationThread();
    background_thread_.reset();
    if (watch_id_ != -1) loop_->UnwatchHandle(watch_id_);
    if (session_ != nullptr) {
      fuse_session_remove_chan(channel_);
      fuse_session_destroy(session_);
      // Closing the device aborts the connection; a mount still there is detached, not left dead.
      // (The path was resolved while mounted: a dead mount can no longer be resolved.)
      fuse_chan_destroy(channel_);
      platform::LazyUnmountIfType(context_->mount_point, kFuseFsType);
      OMBREL_LOG(INFO) << "Deleted the fuse session.";
    }
  }

  void StartDispatching(const FuseMountConfig& config, MessageLoop* loop, OmbrelFS* fs,
                        StatusCallback status_callback,
                        ReturnCodeCallback return_code_callback) override {
    const ReturnCode code = Start(config, loop, fs);
    if (code != ReturnCode::NO_FAILURE) {
      status_callback(plenko::ds::GENERIC_ERROR);
      return_code_callback(code);
      return;
    }
    return_code_callback_ = std::move(return_code_callback);
    pending_owners_ = 1;
    status_callback(plenko::ds::SUCCESS);
  }

  void Unmount(MessageLoop* loop, std::function<void()> done) override {
    if (unmount_pending_) {
      OMBREL_LOG(INFO) << "Ignoring unmount request made while one is already pending.";
      done();
      return;
    }
    unmount_pending_ = true;
    if (session_ == nullptr || config_.skip_fuse_cleanup) {
      done();
      return;
    }
    auto completed = std::make_shared<bool>(false);
    auto once = [completed, done = std::move(done)] {
      if (*completed) return;
      *completed = true;
      done();
    };
    loop->PostDelayedTask(kUnmountTimeout, OMBREL_FROM_HERE, [completed, once]() mutable {
      if (*completed) return;
      OMBREL_LOG(ERROR) << "FUSE unmount timed out";
      once();
    });
    StopInvalidationThread();
    ++pending_owners_;
    std::weak_ptr<FuseBridgeImpl*> weak = self_;
    // Resolved at mount time: resolving it now would ask this very thread for the root's
    // attributes.
    const std::string mount_point = context_->mount_point;
    background_thread_->PostTask(OMBREL_FROM_HERE, [weak, loop, mount_point, once]() mutable {
      if (platform::UnmountVolume(mount_point, kUnmountTimeout) != plenko::ds::SUCCESS) {
        OMBREL_LOG(INFO) << "Attempting a lazy unmount as a fallback.";
        platform::LazyUnmountIfType(mount_point, kFuseFsType);
      }
      loop->PostTask(OMBREL_FROM_HERE, [weak, once]() mutable {
        once();
        if (auto self = weak.lock()) (*self)->ReleaseOwner();
      });
    });
  }

  std::string GetMountPoint() const override { return mount_point_; }

 private:
  ReturnCode Start(const FuseMountConfig& config, MessageLoop* loop, OmbrelFS* fs) {
    if (session_ != nullptr) return ReturnCode::FILE_SYSTEM_FAILURE;
    const std::string resolved = ResolvedPath(mount_point_);
    if (platform::LazyUnmountIfType(resolved, kFuseFsType) == plenko::ds::SUCCESS) {
      OMBREL_LOG(INFO) << "Cleared a stale mount at " << resolved;
    }
    if (!config.skip_mount_point_check) {
      const ReturnCode check = CheckForValidDirMountPoint(mount_point_, config.uid);
      if (check != ReturnCode::NO_FAILURE) return check;
    }
    config_ = config;
    unmount_pending_ = false;
    MountArguments arguments(BuildMountArguments(program_path_, config));
    fuse_chan* channel = Mount(mount_point_, &arguments);
    if (channel == nullptr) {
      const int error = errno;
      OMBREL_LOG(ERROR) << "Failed to mount with error " << error << " (" << StrError(error) << ")";
      return ReturnCode::FILE_SYSTEM_FAILURE;
    }
    auto context = std::make_unique<FuseSessionContext>();
    context->loop = loop;
    context->fs = fs;
    context->config = config;
    context->mount_point = resolved;
    fuse_lowlevel_ops operations;
    std::memset(&operations, 0, sizeof(operations));
    AddNamespaceOperations(&operations);
    AddFileOperations(&operations);
    AddDirectoryOperations(&operations);
    AddExtendedAttributeOperations(&operations);
    if (config.shortcut_support) AddLinkOperations(&operations);
    fuse_session* session =
        fuse_lowlevel_new(arguments.args(), &operations, sizeof(operations), context.get());
    if (session == nullptr) {
      fuse_unmount(mount_point_.c_str(), channel);
      return ReturnCode::FILE_SYSTEM_FAILURE;
    }
    fuse_session_add_chan(session, channel);
    const int fd = fuse_chan_fd(channel);
    // Non-blocking: an interrupted request can leave the device readable with nothing to read.
    if (fd < 0 || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
      fuse_session_destroy(session);
      platform::LazyUnmountIfType(resolved, kFuseFsType);
      return ReturnCode::FILE_SYSTEM_FAILURE;
    }
    const int64_t watch_id = loop->WatchHandle(fd, kRead, [this] { ProcessEvents(); });
    if (watch_id == -1) {
      fuse_session_destroy(session);
      platform::LazyUnmountIfType(resolved, kFuseFsType);
      return ReturnCode::FILE_SYSTEM_FAILURE;
    }
    loop_ = loop;
    watch_id_ = watch_id;
    channel_ = channel;
    session_ = session;
    context_ = std::move(context);
    InstallInvalidation(fs, config);
    return ReturnCode::NO_FAILURE;
  }

  void InstallInvalidation(OmbrelFS* fs, const FuseMountConfig& config) {
    if (!config.invalidate_kernel_caches) return;
    {
      std::lock_guard<std::mutex> lock(invalidation_->mu);
      invalidation_->channel = channel_;
    }
    fs->SetCloudChangeObserver(MakeInvalidationCallback(invalidation_));
  }

  // After this, invalidation requests are dropped; one already running finishes first.
  void StopInvalidationThread() {
    std::unique_ptr<Thread> thread;
    {
      std::lock_guard<std::mutex> lock(invalidation_->mu);
      thread = std::move(invalidation_->thread);
    }
    if (thread) thread->Stop();
  }

  // One request per readiness of the device.
  void ProcessEvents() {
    if (fuse_session_exited(session_)) {
      EndSession();
      return;
    }
    receive_buffer_.resize(fuse_chan_bufsize(channel_));
    for (;;) {
      fuse_buf buffer;
      std::memset(&buffer, 0, sizeof(buffer));
      buffer.size = receive_buffer_.size();
      buffer.mem = receive_buffer_.data();
      fuse_chan* channel = channel_;
      const int result = fuse_session_receive_buf(session_, &buffer, &channel);
      if (result > 0) {
        fuse_session_process_buf(session_, &buffer, channel);
        return;
      }
      if (result == -EINTR) continue;
      // EAGAIN: nothing to read after all. ENOENT: the request was interrupted before we read it.
      if (result == -EAGAIN || result == -ENOENT) return;
      // 0 is the end of the device (the buffer holds nothing new: it is never processed again).
      if (result < 0) {
        OMBREL_LOG(ERROR) << "fuse_session_receive_buf: " << StrError(-result);
      }
      EndSession();
      return;
    }
  }

  void EndSession() {
    if (!unmount_pending_) {
      OMBREL_LOG(INFO) << "Fuse was unmounted externally";
    }
    OMBREL_LOG(INFO) << "fuse session exit.";
    loop_->UnwatchHandle(watch_id_);
    watch_id_ = -1;
    ReleaseOwner();
  }

  // The device watch and an unmount in flight each own the session's end; the last one reports it.
  void ReleaseOwner() {
    if (--pending_owners_ > 0 || !return_code_callback_) return;
    ReturnCodeCallback callback = std::move(return_code_callback_);
    return_code_callback_ = nullptr;
    callback(ReturnCode::NO_FAILURE);
  }

  const std::string program_path_;
  const std::string mount_point_;
  FuseMountConfig config_;
  MessageLoop* loop_ = nullptr;
  std::unique_ptr<FuseSessionContext> context_;
  fuse_chan* channel_ = nullptr;
  fuse_session* session_ = nullptr;
  std::vector<char> receive_buffer_;
  int64_t watch_id_ = -1;
  bool unmount_pending_ = false;
  ReturnCodeCallback return_code_callback_;
  int pending_owners_ = 0;
  std::shared_ptr<InvalidationState> invalidation_;
  std::unique_ptr<Thread> background_thread_;
  // Tasks that come back to the loop hold a weak reference and do nothing once the bridge is gone.
  std::shared_ptr<FuseBridgeImpl*> self_;
};

}  // namespace

std::unique_ptr<FileSystemBridge> CreateFuseBridge(const std::string& program_path,
                                                   const std::string& mount_point, Tracer* tracer) {
  return std::make_unique<FuseBridgeImpl>(program_path, mount_point, tracer);
}

}  // namespace ombrel::fs
