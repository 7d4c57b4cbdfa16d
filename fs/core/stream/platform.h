// The sync library's platform delegate of a streamed account: it runs the library's tasks on the
// file system's message loop, compares local names case-sensitively or by case folding as set,
// and lets the file system install the hooks through which the library asks it for a read-ahead
// size, whether a name is synced, and to trash the local copy of a cancelled upload.
//
// Threading: the hooks are set on the message loop before the library starts and read on the
// library's executor, which is that same loop. Name comparison is pure and may run anywhere.

#ifndef FS_CORE_STREAM_PLATFORM_H_
#define FS_CORE_STREAM_PLATFORM_H_

#include <cstdint>
#include <functional>
#include <string>

#include "client/common/platform.h"

namespace ombrel {
class ContentContext;
class TaskExecutor;
}  // namespace ombrel

namespace ombrel::fs {

class Platform : public PlatformDelegate {
 public:
  using ReadAheadHook = std::function<int64_t(ContentContext*, int64_t, int64_t)>;
  using SyncFilterHook = std::function<bool(const std::string& name, const std::string& mime)>;
  using CancelledUploadHook = std::function<void(int64_t stable_id)>;

  // `executor` (not owned, never null) is where the library's tasks run; it must outlive the
  // platform.
  explicit Platform(TaskExecutor* executor);

  void SetReadAheadHook(ReadAheadHook hook) { read_ahead_hook_ = std::move(hook); }
  void SetSyncFilterHook(SyncFilterHook hook) { sync_filter_hook_ = std::move(hook); }
  void SetCancelledUploadHook(CancelledUploadHook hook) {
    cancelled_upload_hook_ = std::move(hook);
  }

  // The read-ahead size for reads of `content`; 0 while no hook is set.
  int64_t GetReadAheadSize(ContentContext* content, int64_t offset, int64_t size) const;
  // Whether an item of this name and MIME type is synced; true while no hook is set.
  bool ShouldSyncName(const std::string& name, const std::string& mime_type) const;

  // Byte equality when local titles are case-sensitive, else equality after simple case folding
  // of every UTF-16 code unit.
  bool AreFileNamesEqual(const std::string& a, const std::string& b) const;
  void SetLocalTitleCaseSensitive(bool case_sensitive) { case_sensitive_ = case_sensitive; }

  // PlatformDelegate.
  void PostTask(absl::Duration delay, const Location& location,
                std::function<void()> task) override;
  int64_t HashLocalTitle(const std::string& local_title) override;
  bool MatchLocalTitle(const std::string& a, const std::string& b) override {
    return AreFileNamesEqual(a, b);
  }
  bool IsLocalTitleCaseSensitive() override { return case_sensitive_; }
  std::string GetLocalTitleMatchKey(const std::string& title) override;
  // Names the file system does not sync stay on this machine.
  bool ShouldUploadItemWithTitle(const std::string& title, const std::string& mime_type) override {
    return ShouldSyncName(title, mime_type);
  }
  void RestoreLocalTrashStep(int64_t stable_id) override;

 private:
  TaskExecutor* const executor_;
  bool case_sensitive_ = true;
  ReadAheadHook read_ahead_hook_;
  SyncFilterHook sync_filter_hook_;
  CancelledUploadHook cancelled_upload_hook_;
};

}  // namespace ombrel::fs

#endif  // FS_CORE_STREAM_PLATFORM_H_
