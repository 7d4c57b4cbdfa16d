// The session entry that opens every account's structured event log (and every file the log
// rotates to): which build wrote the records and in which time zone.

#ifndef FS_COMMON_SESSION_INFO_H_
#define FS_COMMON_SESSION_INFO_H_

#include "client/proto/structured_log.pb.h"

namespace ombrel::fs {

// An entry of type SESSION_INFO with the running version and the current local time formatted
// "UTC%z (%Z)", for example "UTC+0100 (CET)".
StructuredLogEntry CreateSessionInfoEntry();

}  // namespace ombrel::fs

#endif  // FS_COMMON_SESSION_INFO_H_
