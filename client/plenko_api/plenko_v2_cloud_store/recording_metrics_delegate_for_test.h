// Test double: a metrics delegate that records the site codes of the failed checks it hears.
#ifndef CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_RECORDING_METRICS_DELEGATE_FOR_TEST_H_
#define CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_RECORDING_METRICS_DELEGATE_FOR_TEST_H_

#include <cstdint>
#include <vector>

#include "client/common/metrics_delegate.h"

namespace ombrel {

class RecordingMetricsDelegate : public MetricsDelegate {
 public:
  void ReportFailedCheck(uint32_t code) override { failed_checks.push_back(code); }
  std::vector<uint32_t> failed_checks;
};

}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_RECORDING_METRICS_DELEGATE_FOR_TEST_H_
