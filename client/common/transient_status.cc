#include "client/common/transient_status.h"

namespace ombrel {

bool IsRetryableStatus(plenko::ds::Status status, bool quota_exceeded_is_fatal) {
  switch (status) {
    case plenko::ds::UNAVAILABLE_WHILE_OFFLINE:
    case plenko::ds::TEMPORARILY_UNAVAILABLE:
    case plenko::ds::DOWNLOAD_PAUSED:
    case plenko::ds::THROTTLED:
      return true;
    case plenko::ds::QUOTA_EXCEEDED:
      return !quota_exceeded_is_fatal;
    default:
      return false;
  }
}

}  // namespace ombrel
