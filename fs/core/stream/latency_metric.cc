#include "fs/core/stream/latency_metric.h"

#include <utility>

namespace ombrel::fs {

std::shared_ptr<LatencyMetric> LatencyMetric::Start(MetricsRecorder* recorder,
                                                    UsageEventCode event) {
  std::shared_ptr<LatencyMetric> metric(new LatencyMetric(recorder, event));
  recorder->BeginSpan(event, metric->span_id_);
  metric->started_ = true;
  return metric;
}

LatencyMetric::LatencyMetric(MetricsRecorder* recorder, UsageEventCode event)
    : recorder_(recorder), span_id_(recorder->NewSpanId()), event_(event) {}

LatencyMetric::~LatencyMetric() {
  if (started_ && !finished_) recorder_->DiscardSpan(span_id_);
}

void LatencyMetric::Finish() {
  if (!started_ || finished_) return;
  finished_ = true;
  recorder_->EndSpan(span_id_);
}

OmbrelFS::EntryIdCallback MakeLatencyRecordingCallback(std::shared_ptr<LatencyMetric> metric,
                                                       OmbrelFS::EntryIdCallback callback) {
  return [metric = std::move(metric), callback = std::move(callback)](plenko::ds::Status status,
                                                                      EntryId id) {
    if (status == plenko::ds::SUCCESS) metric->Finish();
    callback(status, id);
  };
}

}  // namespace ombrel::fs
