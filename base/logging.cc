#include "base/logging.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>
#include <sys/time.h>

#include "absl/base/internal/raw_logging.h"
#include "absl/base/internal/sysinfo.h"
#include "absl/base/log_severity.h"
#include "absl/flags/flag.h"
#include "base/commandlineflags.h"
#include "base/examine_stack.h"
#include "base/signal_handler.h"
#include "base/strerror.h"

ABSL_FLAG(bool, logtostderr, base::BoolFromEnv("ZARNOK_LOGTOSTDERR", true),
          "log messages go to stderr instead of logfiles");
ABSL_FLAG(bool, alsologtostderr, base::BoolFromEnv("ZARNOK_ALSOLOGTOSTDERR", false),
          "log messages go to stderr in addition to logfiles");
ABSL_FLAG(int32_t, stderrthreshold, std::getenv("CORVANE_TASK_HANDLE") != nullptr ? 3 : 2,
          "log messages at or above this level are copied to stderr in addition to logfiles");
ABSL_FLAG(int32_t, minloglevel, 0, "Messages logged at a lower level than this don't actually get "
                                   "logged anywhere");
ABSL_FLAG(std::string, log_link, "", "Put additional links to the log files in this directory");
ABSL_FLAG(int32_t, logbuflevel, 0, "Buffer log messages logged at this level or lower");
ABSL_FLAG(bool, threaded_logging, true, "Move logging to a separate thread");
ABSL_FLAG(std::string, log_backtrace_at, "", "Emit a backtrace when logging at file:linenum.");
ABSL_FLAG(bool, log_prefix, true, "Prepend the log prefix to the start of each log line");
ABSL_FLAG(bool, silent_init, false, "No log message on initialization");

namespace base::internal {
void LinkProcessStateFlags();
void LinkVLogFlags();
void LinkZoneInfoSource();
}  // namespace base::internal

namespace base_logging {

const char* LogSeverityName(int severity) {
  static const char* const kNames[] = {"INFO", "WARNING", "ERROR", "FATAL"};
  return severity >= 0 && severity <= 3 ? kNames[severity] : "UNKNOWN";
}

}  // namespace base_logging

namespace logging_internal {
namespace {

// Set while this thread sends a message, so that logging from inside a send (a stack-trace writer,
// say) does not recurse.
thread_local bool sending_message = false;

int ClampSeverity(int severity) {
  if (severity < base_logging::INFO) return base_logging::INFO;
  if (severity > base_logging::FATAL) return base_logging::ERROR;
  return severity;
}

std::string_view BaseName(std::string_view file) {
  const size_t slash = file.rfind('/');
  return slash == std::string_view::npos ? file : file.substr(slash + 1);
}

void WriteToStderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// "W1216 09:05:07.000042    1234 file.cc:312] "
std::string FormatPrefix(const LogMessage::LogMessageData& data) {
  const int64_t usec = absl::ToUnixMicros(data.timestamp);
  const time_t seconds = static_cast<time_t>(usec / 1000000);
  struct tm tm_time;
  localtime_r(&seconds, &tm_time);
  char prefix[128];
  std::snprintf(prefix, sizeof(prefix), "%c%02d%02d %02d:%02d:%02d.%06d %7d ",
                base_logging::LogSeverityName(data.severity)[0], tm_time.tm_mon + 1,
                tm_time.tm_mday, tm_time.tm_hour, tm_time.tm_min, tm_time.tm_sec,
                static_cast<int>(usec % 1000000), data.thread_id);
  std::string result(prefix);
  result.append(data.base_filename);
  result += ':';
  result += std::to_string(static_cast<unsigned>(data.line));
  result += "] ";
  return result;
}

}  // namespace

std::streamsize SpanStreambuf::xsputn(const char* s, std::streamsize n) {
  const std::streamsize room = epptr() - pptr();
  const std::streamsize count = n < room ? n : room;
  std::memcpy(pptr(), s, static_cast<size_t>(count));
  pbump(static_cast<int>(count));
  return count;
}

SpanStreambuf::int_type SpanStreambuf::overflow(int_type ch) {
  // The span is full: the character is dropped, as every byte beyond the buffer is.
  return traits_type::not_eof(ch);
}

LogMessage::LogMessage(const char* file, int line, int severity)
    : saved_errno_(errno),
      data_(new LogMessageData),
      streambuf_(data_->buffer, kBufferSize),
      stream_(&streambuf_) {
  stream_.setf(std::ios_base::boolalpha | std::ios_base::showbase);
  data_->full_filename = file;
  data_->base_filename = BaseName(file);
  data_->line = line;
  data_->severity = ClampSeverity(severity);
  data_->timestamp = absl::Now();
  data_->thread_id = static_cast<int>(absl::base_internal::GetTID());
  if (severity == base_logging::FATAL) base::SignalThatProcessIsDying();
}

LogMessage::~LogMessage() {
  Flush();
  delete data_;
  errno = saved_errno_;
}

LogMessage& LogMessage::WithCheckFailureMessage(std::string_view text) {
  stream_ << "Check failed: " << text << " ";
  return *this;
}

LogMessage& LogMessage::AtLocation(std::string_view file, int line) {
  data_->full_filename = file;
  data_->base_filename = BaseName(file);
  data_->line = line;
  return *this;
}

LogMessage& LogMessage::WithPerror() {
  data_->append_errno = true;
  return *this;
}

LogMessage& LogMessage::WithVerbosity(int verbose_level) {
  data_->verbosity = verbose_level < -1 ? 0 : verbose_level;
  return *this;
}

void LogMessage::Flush() {
  if (data_->has_been_flushed || data_->severity < absl::GetFlag(FLAGS_minloglevel)) return;
  if (data_->append_errno) {
    stream_ << ": " << base::StrError(saved_errno_) << " [" << saved_errno_ << "]";
  }
  data_->message = streambuf_.written();
  if (sending_message) {
    // A log statement inside a send: the text alone, with one raw write.
    [[maybe_unused]] ssize_t ignored = write(2, data_->message.data(), data_->message.size());
    return;
  }
  sending_message = true;
  SendToLog();
  sending_message = false;
  data_->has_been_flushed = true;
}

void LogMessage::SendToLog() {
  std::string line;
  if (absl::GetFlag(FLAGS_log_prefix) && data_->line != -1) line = FormatPrefix(*data_);
  line.append(data_->message);
  line += '\n';
  if (absl::GetFlag(FLAGS_logtostderr) || absl::GetFlag(FLAGS_alsologtostderr) ||
      data_->severity >= absl::GetFlag(FLAGS_stderrthreshold)) {
    WriteToStderr(line);
  }
  if (data_->severity == base_logging::FATAL) FailureAbort();
}

void LogMessage::FailureAbort() {
  static const char kHeader[] = "*** Check failure stack trace: ***\n";
  [[maybe_unused]] ssize_t ignored = write(2, kHeader, sizeof(kHeader) - 1);
  base::DumpStackTrace(1, base::DebugWriteToStderr, nullptr);
  std::abort();
}

LogMessageFatal::LogMessageFatal(const char* file, int line)
    : LogMessage(file, line, base_logging::FATAL) {}

LogMessageFatal::LogMessageFatal(const char* file, int line, std::string_view failure_msg)
    : LogMessage(file, line, base_logging::FATAL) {
  WithCheckFailureMessage(failure_msg);
}

LogMessageFatal::~LogMessageFatal() {
  Flush();
  std::abort();
}

CheckOpMessageBuilder::CheckOpMessageBuilder(const char* exprtext)
    : stream_(new std::ostringstream) {
  *stream_ << exprtext << " (";
}

CheckOpMessageBuilder::~CheckOpMessageBuilder() { delete stream_; }

std::ostream* CheckOpMessageBuilder::ForVar2() {
  *stream_ << " vs. ";
  return stream_;
}

std::string* CheckOpMessageBuilder::NewString() {
  *stream_ << ")";
  return new std::string(static_cast<std::ostringstream*>(stream_)->str());
}

void MakeCheckOpValueString(std::ostream* os, char v) {
  if (v >= 32 && v <= 126) {
    (*os) << "'" << v << "'";
  } else {
    (*os) << "char value " << static_cast<int16_t>(v);
  }
}

void MakeCheckOpValueString(std::ostream* os, signed char v) {
  if (v >= 32 && v <= 126) {
    (*os) << "'" << v << "'";
  } else {
    (*os) << "signed char value " << static_cast<int16_t>(v);
  }
}

void MakeCheckOpValueString(std::ostream* os, unsigned char v) {
  if (v >= 32 && v <= 126) {
    (*os) << "'" << v << "'";
  } else {
    (*os) << "unsigned char value " << static_cast<uint16_t>(v);
  }
}

void MakeCheckOpValueString(std::ostream* os, std::nullptr_t) { (*os) << "(null)"; }

void MakeCheckOpValueString(std::ostream* os, const char* v) {
  if (v == nullptr) {
    (*os) << "(null)";
  } else {
    (*os) << v;
  }
}

void MakeCheckOpValueString(std::ostream* os, const void* v) {
  if (v == nullptr) {
    (*os) << "(null)";
  } else {
    (*os) << v;
  }
}

bool LogEveryNState::ShouldLog(int n) {
  if (n == 0) return false;
  const uint32_t taken = counter_++;
  return taken % static_cast<uint32_t>(n) == 0;
}

bool LogFirstNState::ShouldLog(int n) {
  if (counter_ < static_cast<uint32_t>(n)) {
    ++counter_;
    return true;
  }
  return false;
}

bool LogEveryPow2State::ShouldLog() {
  const uint32_t occurrence = counter_++ + 1;
  return (occurrence & (occurrence - 1)) == 0;
}

namespace {

int FromAbslSeverity(absl::LogSeverity severity) { return static_cast<int>(severity); }

void InternalLog(absl::LogSeverity severity, const char* file, int line,
                 const std::string& message) {
  const int clamped = ClampSeverity(FromAbslSeverity(severity));
  if (clamped == base_logging::FATAL) {
    LogMessageFatal(file, line).stream() << message;
  }
  LogMessage(file, line, clamped).stream() << message;
}

// Raw logging formats into a caller-supplied buffer and may run in a signal handler: only
// snprintf, gettimeofday and the cached tid here.
bool RawLogPrefix(absl::LogSeverity severity, const char* file, int line, char** buf,
                  int* buf_size) {
  const int level = FromAbslSeverity(severity);
  if (level <= 0 && absl::GetFlag(FLAGS_silent_init)) return false;
  struct timeval now;
  gettimeofday(&now, nullptr);
  const char* base = file;
  for (const char* p = file; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  // No time zone is set up for raw lines: month, day, hour and minute stay zero and the seconds
  // field carries the whole seconds since the epoch.
  const int written = std::snprintf(
      *buf, static_cast<size_t>(*buf_size), "%c%02d%02d %02d:%02d:%02d.%06d %7u %s:%d] RAW: ",
      base_logging::LogSeverityName(ClampSeverity(level))[0], 0, 0, 0, 0,
      static_cast<int>(now.tv_sec), static_cast<int>(now.tv_usec),
      static_cast<unsigned>(absl::base_internal::GetCachedTID()), base, line);
  if (written < 0 || written >= *buf_size) return false;
  *buf += written;
  *buf_size -= written;
  return true;
}

void RawLogAbort(const char*, int, const char*, const char*, const char*) {
  base::DumpStackTrace(1, base::DebugWriteToStderr, nullptr);
  std::abort();
}

[[maybe_unused]] const bool hooks_installed = [] {
  // Every program that logs also registers the base library's flags of these modules.
  base::internal::LinkProcessStateFlags();
  base::internal::LinkVLogFlags();
  base::internal::LinkZoneInfoSource();
  absl::raw_logging_internal::RegisterInternalLogFunction(&InternalLog);
  absl::raw_logging_internal::RegisterLogFilterAndPrefixHook(&RawLogPrefix);
  absl::raw_logging_internal::RegisterAbortHook(&RawLogAbort);
  return true;
}();

}  // namespace
}  // namespace logging_internal
