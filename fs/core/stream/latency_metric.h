// The latency of one file-system operation, from its start until it succeeds, recorded as a span
// of the metrics recorder. Every continuation of the operation shares the metric; failed and
// abandoned operations leave no sample, because a span that was never finished is discarded when
// its last holder lets go.
//
// Threading: the file system's message loop.

#ifndef FS_CORE_STREAM_LATENCY_METRIC_H_
#define FS_CORE_STREAM_LATENCY_METRIC_H_

#include <cstdint>
#include <memory>

#include "fs/common/metrics_recorder.h"
#include "fs/core/stream/ombrel_fs.h"

namespace ombrel::fs {

class LatencyMetric {
 public:
  // Begins a span of `event`; `recorder` (not owned, never null) must outlive the metric.
  static std::shared_ptr<LatencyMetric> Start(MetricsRecorder* recorder, UsageEventCode event);

  // Discards the span unless Finish ran.
  ~LatencyMetric();
  LatencyMetric(const LatencyMetric&) = delete;
  LatencyMetric& operator=(const LatencyMetric&) = delete;

  // Ends the span and records its duration; later calls do nothing.
  void Finish();

  int64_t span_id() const { return span_id_; }

 private:
  LatencyMetric(MetricsRecorder* recorder, UsageEventCode event);

  MetricsRecorder* recorder_;
  int64_t span_id_;
  UsageEventCode event_;
  bool started_ = false;
  bool finished_ = false;
};

// The completion of a creation: finishes `metric` on SUCCESS, then always calls `callback` with
// the same answer.
OmbrelFS::EntryIdCallback MakeLatencyRecordingCallback(std::shared_ptr<LatencyMetric> metric,
                                                       OmbrelFS::EntryIdCallback callback);

}  // namespace ombrel::fs

#endif  // FS_CORE_STREAM_LATENCY_METRIC_H_
