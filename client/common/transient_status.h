// Failures that pass by themselves: the device is offline, the service is temporarily unavailable
// or throttles, downloads are paused, or (unless the library is told to treat it as fatal) the
// quota is exceeded. The sync engine retries them; an aggregated item query skips one such page.
//
// Thread-safe: a pure function.

#ifndef CLIENT_COMMON_TRANSIENT_STATUS_H_
#define CLIENT_COMMON_TRANSIENT_STATUS_H_

#include "dataservice/proto/status.pb.h"

namespace ombrel {

bool IsRetryableStatus(plenko::ds::Status status, bool quota_exceeded_is_fatal);

}  // namespace ombrel

#endif  // CLIENT_COMMON_TRANSIENT_STATUS_H_
