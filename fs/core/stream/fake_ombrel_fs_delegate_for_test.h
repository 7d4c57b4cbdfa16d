// A recording stand-in for the stream in the file system's tests: it keeps what it is told, takes
// the notices it is given unless told to leave them, and answers the mount path it holds.

#ifndef FS_CORE_STREAM_FAKE_OMBREL_FS_DELEGATE_FOR_TEST_H_
#define FS_CORE_STREAM_FAKE_OMBREL_FS_DELEGATE_FOR_TEST_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fs/core/stream/ombrel_fs_delegate.h"

namespace ombrel::fs {

class FakeOmbrelFSDelegate : public OmbrelFSDelegate {
 public:
  void Notify(std::unique_ptr<Notification>& notification) override {
    if (take_notifications) notifications.push_back(std::move(notification));
  }
  void NotifyFatalError(plenko::ds::Status status) override { fatal_errors.push_back(status); }
  std::string GetMountPath() override { return mount_path; }
  void OnChangeNotification(const plenko::ds::ListChangesResponse& response) override {
    changes.push_back(response);
  }
  void NotifyCancelUploadAndTrashEnd(StableId id, plenko::ds::Status status) override {
    cancel_upload_ends.emplace_back(id, status);
  }
  void OnFileOpened(const std::string& extension) override {
    opened_extensions.push_back(extension);
  }
  void OnSyncEngineActivity(const SyncEngineActivityNotification& notification) override {
    activity.push_back(notification);
  }

  bool take_notifications = true;
  std::string mount_path;
  std::vector<std::unique_ptr<Notification>> notifications;
  std::vector<plenko::ds::Status> fatal_errors;
  std::vector<plenko::ds::ListChangesResponse> changes;
  std::vector<std::pair<StableId, plenko::ds::Status>> cancel_upload_ends;
  std::vector<std::string> opened_extensions;
  std::vector<SyncEngineActivityNotification> activity;
};

}  // namespace ombrel::fs

#endif  // FS_CORE_STREAM_FAKE_OMBREL_FS_DELEGATE_FOR_TEST_H_
