#include "fs/common/session_info.h"

#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "fs/common/build_info.h"

namespace ombrel::fs {

StructuredLogEntry CreateSessionInfoEntry() {
  StructuredLogEntry entry;
  entry.set_type(StructuredLogEntry::SESSION_INFO);
  entry.set_version(kPlenkoFSVersion);
  entry.set_timezone_info(absl::FormatTime("UTC%z (%Z)", absl::Now(), absl::LocalTimeZone()));
  return entry;
}

}  // namespace ombrel::fs
