// A metrics recorder for tests: it keeps every event in memory and flushes at once.
#ifndef FS_COMMON_FAKE_METRICS_RECORDER_FOR_TEST_H_
#define FS_COMMON_FAKE_METRICS_RECORDER_FOR_TEST_H_

#include <cstdint>
#include <functional>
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
  void DiscardTimedEvent(int64_t key) override { discarded.push_back(key); }
  void TriggerEventProcessing(std::function<void(plenko::ds::Status)> done) override {
    ++flushes;
    done(plenko::ds::SUCCESS);
  }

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

  std::vector<std::pair<UsageEventCode, int>> events;
  std::vector<int64_t> running;
  std::vector<int64_t> finished;
  std::vector<int64_t> discarded;
  int64_t next_key = 1000;
  int flushes = 0;
};

}  // namespace ombrel::fs

#endif  // FS_COMMON_FAKE_METRICS_RECORDER_FOR_TEST_H_
