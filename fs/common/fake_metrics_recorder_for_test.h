// A metrics recorder for tests: it keeps every event in memory and flushes at once.
#ifndef FS_COMMON_FAKE_METRICS_RECORDER_FOR_TEST_H_
#define FS_COMMON_FAKE_METRICS_RECORDER_FOR_TEST_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "fs/common/metrics_recorder.h"

namespace ombrel::fs {

class FakeMetricsRecorder : public MetricsRecorder {
 public:
  // A recorded event without a value carries -1.
  void RecordEvent(UsageEventCode code) override { events.emplace_back(code, -1); }
  void LogEvent(UsageEventCode code, int value) override { events.emplace_back(code, value); }
  int64_t NextTimedEventKey() override { return next_key--; }
  void StartTimedEvent(UsageEventCode, int64_t key) override { running.push_back(key); }
  void FinishTimedEvent(int64_t key) override { finished.push_back(key); }
  void TriggerEventProcessing(std::function<void(plenko::ds::Status)> done) override {
    ++flushes;
    done(plenko::ds::SUCCESS);
  }

  int64_t NewSpanId() override { return next_span_id--; }
  void BeginSpan(UsageEventCode event, int64_t span_id) override { open_spans[span_id] = event; }
  void EndSpan(int64_t span_id) override { CloseSpan(span_id, &ended_spans); }
  void DiscardSpan(int64_t span_id) override { CloseSpan(span_id, &discarded_spans); }
  void OnLookUpOrLookUpAll(const ClientId& /*client*/) override { ++lookups; }

  int Count(UsageEventCode code) const {
    int count = 0;
    for (const auto& [event, value] : events) count += event == code;
    return count;
  }
  std::optional<int> ValueOf(UsageEventCode code) const {
    for (const auto& [event, value] : events) {
      if (event == code) return value;
    }
    return std::nullopt;
  }

  // Events of the spans ended or discarded, in order; a span closed twice or never begun is
  // recorded as event 0, which no test expects.
  std::vector<UsageEventCode> ended_spans;
  std::vector<UsageEventCode> discarded_spans;
  std::map<int64_t, UsageEventCode> open_spans;
  int64_t next_span_id = -1;
  int lookups = 0;

  std::vector<std::pair<UsageEventCode, int>> events;
  std::vector<int64_t> running;
  std::vector<int64_t> finished;
  int64_t next_key = 1000;
  int flushes = 0;

 private:
  void CloseSpan(int64_t span_id, std::vector<UsageEventCode>* into) {
    auto it = open_spans.find(span_id);
    into->push_back(it == open_spans.end() ? UsageEventCode{} : it->second);
    if (it != open_spans.end()) open_spans.erase(it);
  }
};

}  // namespace ombrel::fs

#endif  // FS_COMMON_FAKE_METRICS_RECORDER_FOR_TEST_H_
