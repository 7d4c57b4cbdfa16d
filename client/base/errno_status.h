// Translation between errno values and the system's status codes, and the text of an errno for log
// lines. Most cases have no close counterpart and map to one default: EIO towards the kernel,
// GENERIC_ERROR towards the rest of the system. The two tables are not inverses of each other.
//
// All functions are pure and may be called from any thread.

#ifndef CLIENT_BASE_ERRNO_STATUS_H_
#define CLIENT_BASE_ERRNO_STATUS_H_

#include <string>

#include "dataservice/proto/status_fwd.h"

namespace ombrel {

// The errno that a failed file-system operation reports to the kernel: 0 for SUCCESS, EIO for
// every status without a closer counterpart.
int StatusToErrno(plenko::ds::Status status);

// The status of a failed system call's errno: SUCCESS for 0, GENERIC_ERROR for every errno without
// a closer counterpart.
plenko::ds::Status ErrnoToStatus(int error);

// The system's text for `error`; empty when the system has none to give.
std::string StrError(int error);

// "Status::" followed by the value's name, the way log lines print a status (the name is empty for
// a number that is no value of the enumeration).
std::string StatusString(plenko::ds::Status status);

}  // namespace ombrel

#endif  // CLIENT_BASE_ERRNO_STATUS_H_
