// The sync library's platform object and the delegate through which the application answers
// platform questions. The library creates the Platform (shared ownership); its first member is the
// application's delegate.
//
// Threading: HashLocalTitle is called on the item store's thread; implementations are pure.
// Platform::Initialize and Shutdown are called by the platform's owner on one thread, before and
// after every component that uses the disk executor.

#ifndef CLIENT_COMMON_PLATFORM_H_
#define CLIENT_COMMON_PLATFORM_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "absl/time/time.h"
#include "client/base/location.h"
#include "dataservice/proto/status.pb.h"

namespace plenko {
namespace ds {
class Item;
}  // namespace ds
}  // namespace plenko

namespace ombrel {

namespace options {
class InitializeOptions;
}  // namespace options

class TaskExecutor;
class Thread;
class Tracer;

class PlatformDelegate {
 public:
  virtual ~PlatformDelegate() = default;

  // Runs `task` on the thread the library lives on (the account's thread), after `delay` when it
  // is positive, else as soon as possible. The library has no thread of its own: every task of its
  // executor arrives here.
  virtual void PostTask(absl::Duration delay, const Location& location,
                        std::function<void()> task) = 0;

  // Whether the network is reachable now, and the way to hear of later changes. A platform that
  // cannot observe the network reports it reachable and never calls a listener. A listener may be
  // called on any thread.
  virtual bool IsNetworkAvailable() { return true; }
  virtual void AddNetworkListener(std::function<void(bool online)> /*listener*/) {}

  // The application's hook, called through the library with three numbers whose meaning is the
  // hook's own; 0 when the application installed none.
  virtual int64_t CallHook(int64_t /*first*/, int64_t /*second*/, int64_t /*third*/) { return 0; }

  // Bracket the library's shutdown.
  virtual void OnShutdownBegin() {}
  virtual void OnShutdownEnd() {}

  // Called once the library's options are known, before the platform is used. The application's
  // platform starts following the network state here.
  virtual plenko::ds::Status Initialize(const options::InitializeOptions& /*options*/) {
    return plenko::ds::SUCCESS;
  }

  // The 64-bit hash of a local title that keys children by name under a parent. Must agree with
  // what the item store writes for the same title, and titles that MatchLocalTitle finds equal
  // must hash equal: both have to apply one and the same case folding.
  virtual int64_t HashLocalTitle(const std::string& local_title) = 0;

  // Whether two local titles name the same entry. The default is the case-sensitive rule (byte
  // equality); a platform whose titles are case-insensitive overrides this and HashLocalTitle
  // together.
  virtual bool MatchLocalTitle(const std::string& a, const std::string& b) { return a == b; }

  // Whether local titles compare case-sensitively; when false, the item store's SQL compares
  // titles with the CASEINSENSITIVE collation.
  virtual bool IsLocalTitleCaseSensitive() { return true; }

  // The key under which two local titles collide: equal keys exactly when MatchLocalTitle finds
  // the titles equal. The default (the title itself) goes with the default MatchLocalTitle; a
  // platform with case-insensitive titles returns the folded form that HashLocalTitle and
  // MatchLocalTitle apply.
  virtual std::string GetLocalTitleMatchKey(const std::string& title) { return title; }

  // The local title (file name) that `item` gets for `counter` into `out`. The default rule: the
  // item's title with "/" and NUL replaced by spaces, "." and ".." prefixed with "~", an empty
  // title made "~"; for a counter N > 0, " (N)" goes before the extension (the last dot-segment,
  // not leading, of at most 33 characters with a letter and no space) or at the end; a result
  // longer than 255 bytes is shortened in the middle of the part before the extension, the cut
  // marked "~". Different counters give different titles.
  virtual void MapLocalTitle(const plenko::ds::Item& item, int64_t counter, std::string* out);

  // Whether the file-name step of MapLocalTitle (counter 0) leaves `title` unchanged.
  virtual bool IsValidLocalTitle(const std::string& title);

  // Whether an item of this title and MIME type is to be uploaded; an item that is not stays on
  // this machine only (the commit flow marks it "do-not-upload"). Called on the sync library's
  // executor. The default uploads everything.
  virtual bool ShouldUploadItemWithTitle(const std::string& /*title*/,
                                         const std::string& /*mime_type*/) {
    return true;
  }

  // The title the cloud is to carry for `item`, whose title is the one the user chose locally.
  // The default is the item's title unchanged.
  virtual std::string GetCloudTitle(const plenko::ds::Item& item);

  // Background syncing (downloads that nobody waits for) can be paused; work that must wait for it
  // queues here. Called on the sync library's executor. Enabled until switched off.
  virtual bool IsBackgroundSyncingEnabled() { return background_syncing_enabled_; }
  // Runs `closure` now when background syncing is enabled, else when it is next enabled.
  virtual void RunWhenBackgroundSyncingEnabled(std::function<void()> closure);
  // Switching it on runs and clears the queued work, in queue order.
  void SetIsBackgroundSyncingEnabled(bool enabled);

  // Asks the platform to redo the local trash step of an item whose cancelled upload was to be
  // followed by moving it to the trash (the start after a crash finds it not trashed). Called on
  // the sync library's executor. Does nothing by default.
  virtual void RestoreLocalTrashStep(int64_t /*stable_id*/) {}

 private:
  bool background_syncing_enabled_ = true;
  std::vector<std::function<void()>> waiting_for_background_syncing_;
};

// The default MapLocalTitle rule applied to a title, for platforms that build on it.
std::string MapLocalTitleDefault(const std::string& title, int64_t counter);

struct Platform {
  Platform();
  ~Platform();
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;

  // Sets up where blocking disk work runs: with `local_store_options.async_disk_io` a thread of its
  // own, "Blocking Disk IO" (replacing, after stopping it, a thread of an earlier call), else
  // `executor`, which is left alone otherwise. Then initialises the delegate and returns its
  // status. Requires `delegate`.
  plenko::ds::Status Initialize(const options::InitializeOptions& options,
                                std::shared_ptr<TaskExecutor>&& executor);
  // Stops and deletes the disk thread, if any. The disk executor then drops further tasks.
  void Shutdown();

  std::shared_ptr<PlatformDelegate> delegate;
  // Handed to the threads the platform starts; may be null; not owned.
  Tracer* tracer = nullptr;
  // Where blocking disk work runs; set by Initialize.
  std::shared_ptr<TaskExecutor> disk_io_executor;
  // The disk thread when it was asked for; may be null.
  std::unique_ptr<Thread> disk_io_thread;
};

}  // namespace ombrel

#endif  // CLIENT_COMMON_PLATFORM_H_
