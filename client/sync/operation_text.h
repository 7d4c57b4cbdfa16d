// The text form of an operation for log lines. Operations carry secrets: the resource keys that
// authorise access to shared items (in the operation's authorised ids and inside its items) and
// the URL of a resumable upload session, which works without further credentials. All are replaced
// by a marker before an operation is printed.

#ifndef CLIENT_SYNC_OPERATION_TEXT_H_
#define CLIENT_SYNC_OPERATION_TEXT_H_

#include <string>

#include "client/proto/operation.pb.h"

namespace ombrel {
namespace sync {

// The multi-line text format of `operation` with its secrets redacted.
std::string OperationToLogText(const Operation& operation);

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_OPERATION_TEXT_H_
