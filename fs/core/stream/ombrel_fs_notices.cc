// Notices for the user raised by the operations, through the stream's delegate.

#include <memory>
#include <string>

#include "fs/core/stream/notification.h"
#include "fs/core/stream/ombrel_fs_delegate.h"
#include "fs/core/stream/ombrel_fs_impl.h"
#include "fs/core/stream/shared_config.h"

namespace ombrel::fs {

void OmbrelFSImpl::PostNotification(int32_t type, const NotificationDetails& details,
                                    const std::string& text) {
  if (!delegate_) return;
  std::unique_ptr<Notification> notification =
      std::make_unique<LegacyNotification>(type, details.first, details.second, text);
  delegate_->Notify(notification);
}

void OmbrelFSImpl::MaybeNotifyPermissionDenied(const ClientId& client, plenko::ds::Status status,
                                               const std::string& text) {
  if (status != plenko::ds::PERMISSION_DENIED) return;
  // Only the file manager shows the refusal to a user who would otherwise see a bare error.
  if (!shared_config_ || !shared_config_->IsFinderClient(client)) return;
  PostNotification(notifications::PERMISSION_DENIED, NotificationDetails{1, 0}, text);
}

}  // namespace ombrel::fs
