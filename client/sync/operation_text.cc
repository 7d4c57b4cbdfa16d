#include "client/sync/operation_text.h"

#include "dataservice/util/redacted_text.h"

namespace ombrel {
namespace sync {

std::string OperationToLogText(const Operation& operation) {
  // The schema marks every resource key for redaction; the session URL is the queue's own secret.
  if (!operation.content_upload().has_resumable_upload_url()) {
    return plenko::ds::RedactedDebugString(operation);
  }
  Operation copy = operation;
  copy.mutable_content_upload()->set_resumable_upload_url("<redacted>");
  return plenko::ds::RedactedDebugString(copy);
}

}  // namespace sync
}  // namespace ombrel
