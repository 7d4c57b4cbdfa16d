#include "client/base/execution_context_util.h"

#include "client/base/logging.h"

namespace ombrel {
namespace internal {

bool SyncWait::Accepts() {
  if (answered_) {
    OMBREL_LOG(ERROR) << "Trying to resume an invalid run function that has already completed. "
                         "Perhaps a callback containing the resume call is being invoked multiple "
                         "times.";
    OMBREL_LOG(ERROR) << "Execution context creation/reuse location: "
                      << context_location_.ToString();
    std::abort();
  }
  if (returned_) {
    // The wait ended by interruption; the context may be gone and the frame that waited is.
    OMBREL_LOG(FINE) << "Discarding an answer that arrived after its wait was interrupted";
    return false;
  }
  answered_ = true;
  return true;
}

}  // namespace internal
}  // namespace ombrel
