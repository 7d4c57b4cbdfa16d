// The sink of the process-wide Logger and the recorder of the process-wide Tracer.
//
// The application's provider (which writes log files on its own thread) implements this interface
// and installs itself with Logger::SetInstrumentationProvider. The Logger reads `output_mode()` for
// every line to choose how to hand it over.
//
// Threading: WriteLogLine and WriteStructuredLogLine are called on any logging thread and must only
// queue or copy; they must not log through the Logger themselves.

#ifndef CLIENT_BASE_INSTRUMENTATION_PROVIDER_H_
#define CLIENT_BASE_INSTRUMENTATION_PROVIDER_H_

#include <cstddef>
#include <memory>

#include "client/base/location.h"
#include "client/base/logging.h"
#include "client/base/tracing.h"

namespace ombrel {

class InstrumentationProvider : public TraceRecorder {
 public:
  // How the Logger hands lines to the provider.
  enum OutputMode : int {
    // WriteLogLine receives the fully formatted, redacted line.
    kFormattedLines = 0,
    // WriteStructuredLogLine receives the redacted text without the prefix, with its Location.
    kStructuredLines = 1,
  };

  ~InstrumentationProvider() override = default;

  // Takes ownership of the NUL-terminated `line`.
  virtual void WriteLogLine(LogLevel severity, std::unique_ptr<char[]> line) = 0;

  // `text` holds `length` bytes and is valid only during the call.
  virtual void WriteStructuredLogLine(LogLevel severity, const Location& location,
                                      const char* text, size_t length) = 0;

  // Any other value makes the Logger drop every line.
  int output_mode() const { return output_mode_; }

 protected:
  explicit InstrumentationProvider(int output_mode = kFormattedLines)
      : output_mode_(output_mode) {}

 private:
  int output_mode_;
};

}  // namespace ombrel

#endif  // CLIENT_BASE_INSTRUMENTATION_PROVIDER_H_
