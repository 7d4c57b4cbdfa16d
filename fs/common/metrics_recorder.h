// The metrics recorder as its users see it: events counted with a code, or logged with a value.
// The recorder itself (persistence, transport) lives behind this interface.
//
// Threading: implementations accept calls from any thread.
#ifndef FS_COMMON_METRICS_RECORDER_H_
#define FS_COMMON_METRICS_RECORDER_H_

namespace ombrel::fs {

// Usage-event codes logged by the application's own components.
enum UsageEventCode : int {
  KEYCHAIN_CREDENTIAL_LOOKUP = 79233,
};

class MetricsRecorder {
 public:
  virtual ~MetricsRecorder() = default;
  // Records one time-stamped occurrence of `code`.
  virtual void RecordEvent(int code) = 0;
  // Appends a time-stamped event with `value` to the pending events.
  virtual void LogEvent(int code, int value) = 0;
};

}  // namespace ombrel::fs

#endif  // FS_COMMON_METRICS_RECORDER_H_
