// An instrumentation provider for tests: keeps every log line, trace event and field-event call it
// receives, in order. Thread-safe; read the vectors once the producing threads are done.

#ifndef CLIENT_BASE_FAKE_INSTRUMENTATION_PROVIDER_H_
#define CLIENT_BASE_FAKE_INSTRUMENTATION_PROVIDER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/base/instrumentation_provider.h"
#include "client/proto/field_event.pb.h"
#include "client/proto/trace_event.pb.h"

namespace ombrel {

class FakeInstrumentationProvider : public InstrumentationProvider {
 public:
  struct Line {
    LogLevel severity;
    std::string text;
    Location location;  // Structured lines only.
  };
  struct FieldCall {
    bool begin;
    int event;
    bool success;
    uint64_t id;
  };

  explicit FakeInstrumentationProvider(int mode = kFormattedLines)
      : InstrumentationProvider(mode) {}

  void AddTraceEvent(const TraceEvent& event) override {
    std::lock_guard<std::mutex> lock(mutex_);
    events.push_back(event);
  }
  void BeginFieldEvent(FieldEvent event, uint64_t id) override {
    std::lock_guard<std::mutex> lock(mutex_);
    field_calls.push_back({true, event, false, id});
  }
  void EndFieldEvent(FieldEvent event, bool success, uint64_t id) override {
    std::lock_guard<std::mutex> lock(mutex_);
    field_calls.push_back({false, event, success, id});
  }
  void WriteLogLine(LogLevel severity, std::unique_ptr<char[]> line) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines.push_back({severity, line.get(), Location{}});
  }
  void WriteStructuredLogLine(LogLevel severity, const Location& location, const char* text,
                              size_t length) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines.push_back({severity, std::string(text, length), location});
  }

  // The texts of the lines received so far.
  std::vector<std::string> texts() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> result;
    for (const Line& line : lines) result.push_back(line.text);
    return result;
  }

  std::vector<Line> lines;
  std::vector<TraceEvent> events;
  std::vector<FieldCall> field_calls;

 private:
  std::mutex mutex_;
};

}  // namespace ombrel

#endif  // CLIENT_BASE_FAKE_INSTRUMENTATION_PROVIDER_H_
