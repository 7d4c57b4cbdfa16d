// Test helper: an instrumentation provider that keeps every formatted log line in memory, so tests
// can check what was logged. Install it for the duration of a test; lines go back to standard
// error once it is destroyed.

#ifndef CLIENT_BASE_LOG_CAPTURE_FOR_TEST_H_
#define CLIENT_BASE_LOG_CAPTURE_FOR_TEST_H_

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "client/base/instrumentation_provider.h"
#include "client/base/logging.h"

namespace ombrel {

class LogCapture : public InstrumentationProvider {
 public:
  static std::shared_ptr<LogCapture> Install() {
    auto capture = std::make_shared<LogCapture>();
    Logger::SetInstrumentationProvider(capture);
    return capture;
  }

  void WriteLogLine(LogLevel /*severity*/, std::unique_ptr<char[]> line) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.emplace_back(line.get());
  }
  void WriteStructuredLogLine(LogLevel, const Location&, const char*, size_t) override {}
  void AddTraceEvent(const TraceEvent&) override {}
  void BeginFieldEvent(FieldEvent, uint64_t) override {}
  void EndFieldEvent(FieldEvent, bool, uint64_t) override {}

  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

  // Number of lines that contain `text`.
  int Count(std::string_view text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int count = 0;
    for (const std::string& line : lines_) count += line.find(text) != std::string::npos;
    return count;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace ombrel

#endif  // CLIENT_BASE_LOG_CAPTURE_FOR_TEST_H_
