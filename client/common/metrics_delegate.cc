#include "client/common/metrics_delegate.h"

#include <cstdlib>

#include "client/base/logging.h"

namespace ombrel {

void ReportFailedCheck(MetricsDelegate* delegate, uint32_t code, const char* expression,
                       const Location& location) {
  if (delegate != nullptr) delegate->ReportFailedCheck(code);
  OMBREL_LOG_WITH_LOCATION(ERROR, location) << "Assertion failed: " << expression;
  if (delegate != nullptr && delegate->abort_on_failed_check) std::abort();
}

}  // namespace ombrel
