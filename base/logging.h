// Base logging and checks of the base library.
//
// `LOG(severity) << ...` builds a `logging_internal::LogMessage` for the call site, streams text into
// its fixed 15000-byte buffer (never allocating) and, when the statement ends, writes one line to
// standard error. Nothing else receives base log lines; in the application standard error is captured
// into the log files. A FATAL message and every failed `CHECK` print the line, a stack trace and abort.
// Messages below the flag `minloglevel` are not written anywhere.
//
// The module also routes Abseil's internal log messages through `LogMessage` and installs the
// prefix and abort hooks of Abseil's raw logging (`ABSL_RAW_LOG`), the async-signal-safe path.
//
// Thread-safety: every statement formats its own message; lines from different threads reach stderr
// with one write each. The occurrence counters of LOG_EVERY_N and friends are not synchronised.
#ifndef BASE_LOGGING_H_
#define BASE_LOGGING_H_

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

#include "absl/base/attributes.h"
#include "absl/base/optimization.h"
#include "absl/flags/declare.h"
#include "absl/time/time.h"
#include "base/vlog_is_on.h"

ABSL_DECLARE_FLAG(bool, logtostderr);
ABSL_DECLARE_FLAG(bool, alsologtostderr);
ABSL_DECLARE_FLAG(int32_t, stderrthreshold);
ABSL_DECLARE_FLAG(int32_t, minloglevel);
ABSL_DECLARE_FLAG(bool, log_prefix);
ABSL_DECLARE_FLAG(bool, silent_init);

namespace base_logging {

// Severities; the numbers are part of every interface.
inline constexpr int INFO = 0;
inline constexpr int WARNING = 1;
inline constexpr int ERROR = 2;
inline constexpr int FATAL = 3;

// "INFO", "WARNING", "ERROR", "FATAL", or "UNKNOWN" for any other number.
const char* LogSeverityName(int severity);

}  // namespace base_logging

namespace logging_internal {

// A stream buffer over a fixed span: writes copy what still fits and drop the rest.
class SpanStreambuf : public std::streambuf {
 public:
  SpanStreambuf(char* data, size_t size) { setp(data, data + size); }
  std::string_view written() const { return std::string_view(pbase(), pptr() - pbase()); }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int_type overflow(int_type ch) override;
};

class LogMessage {
 public:
  static constexpr size_t kBufferSize = 15000;

  LogMessage(const char* file, int line, int severity);
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;
  // Flushes, then restores the errno that the caller had when the message was built.
  ~LogMessage();

  std::ostream& stream() { return stream_; }
  template <typename T>
  LogMessage& operator<<(const T& value) {
    stream_ << value;
    return *this;
  }

  // Streams "Check failed: " + text + " ".
  LogMessage& WithCheckFailureMessage(std::string_view text);
  // Replaces the file names and the line (for code logging on behalf of another location).
  LogMessage& AtLocation(std::string_view file, int line);
  // Appends ": " + the text of the saved errno + " [" + errno + "]" when flushed.
  LogMessage& WithPerror();
  // Records a verbosity (not printed); a level below -1 is recorded as 0.
  LogMessage& WithVerbosity(int verbose_level);

  // Writes the message once; later calls do nothing.
  void Flush();

  struct LogMessageData {
    std::string_view full_filename;
    std::string_view base_filename;
    int line = 0;
    int severity = 0;
    int verbosity = -1;
    absl::Time timestamp;
    int thread_id = 0;
    std::string_view message;
    bool has_been_flushed = false;
    bool append_errno = false;
    char buffer[kBufferSize];
  };

 protected:
  // Builds the line and writes it; ends the process for FATAL.
  void SendToLog();
  [[noreturn]] static void FailureAbort();

  const int saved_errno_;
  LogMessageData* const data_;
  SpanStreambuf streambuf_;
  std::ostream stream_;
  friend class LogMessageFatal;
};

// A FATAL message whose destructor never returns (even when `minloglevel` filtered the line).
class LogMessageFatal : public LogMessage {
 public:
  LogMessageFatal(const char* file, int line);
  LogMessageFatal(const char* file, int line, std::string_view failure_msg);
  [[noreturn]] ~LogMessageFatal();
};

// Builds "expression (value1 vs. value2)".
class CheckOpMessageBuilder {
 public:
  explicit CheckOpMessageBuilder(const char* exprtext);
  ~CheckOpMessageBuilder();
  std::ostream* ForVar1() { return stream_; }
  std::ostream* ForVar2();
  // The finished text as a new heap string, owned by the caller.
  std::string* NewString();

 private:
  std::ostream* stream_;
};

template <typename T>
void MakeCheckOpValueString(std::ostream* os, const T& v) {
  (*os) << v;
}
void MakeCheckOpValueString(std::ostream* os, char v);
void MakeCheckOpValueString(std::ostream* os, signed char v);
void MakeCheckOpValueString(std::ostream* os, unsigned char v);
void MakeCheckOpValueString(std::ostream* os, std::nullptr_t);
void MakeCheckOpValueString(std::ostream* os, const char* v);
void MakeCheckOpValueString(std::ostream* os, const void* v);
inline void MakeCheckOpValueString(std::ostream* os, char* v) {
  MakeCheckOpValueString(os, static_cast<const char*>(v));
}

template <typename T1, typename T2>
std::string* MakeCheckOpString(const T1& v1, const T2& v2, const char* exprtext) {
  CheckOpMessageBuilder builder(exprtext);
  MakeCheckOpValueString(builder.ForVar1(), v1);
  MakeCheckOpValueString(builder.ForVar2(), v2);
  return builder.NewString();
}

#define BASE_LOGGING_DEFINE_CHECK_OP_IMPL_(name, op)                                \
  template <typename T1, typename T2>                                               \
  inline std::string* name##Impl(const T1& v1, const T2& v2, const char* exprtext) { \
    if (ABSL_PREDICT_TRUE(v1 op v2)) return nullptr;                                \
    return MakeCheckOpString(v1, v2, exprtext);                                     \
  }
BASE_LOGGING_DEFINE_CHECK_OP_IMPL_(Check_EQ, ==)
BASE_LOGGING_DEFINE_CHECK_OP_IMPL_(Check_NE, !=)
BASE_LOGGING_DEFINE_CHECK_OP_IMPL_(Check_LE, <=)
BASE_LOGGING_DEFINE_CHECK_OP_IMPL_(Check_LT, <)
BASE_LOGGING_DEFINE_CHECK_OP_IMPL_(Check_GE, >=)
BASE_LOGGING_DEFINE_CHECK_OP_IMPL_(Check_GT, >)
#undef BASE_LOGGING_DEFINE_CHECK_OP_IMPL_

// Occurrence counters over one unsynchronised 32-bit counter each.
class LogEveryNState {
 public:
  // False for n == 0; otherwise true at occurrences 1, n+1, 2n+1, ...
  bool ShouldLog(int n);

 private:
  uint32_t counter_ = 0;
};
class LogFirstNState {
 public:
  bool ShouldLog(int n);

 private:
  uint32_t counter_ = 0;
};
class LogEveryPow2State {
 public:
  // True at occurrences 1, 2, 4, 8, ...
  bool ShouldLog();

 private:
  uint32_t counter_ = 0;
};

// Swallows a stream in a conditional expression (for the ternary form of the macros).
struct Voidify {
  void operator&(std::ostream&) {}
};

}  // namespace logging_internal

#define BASE_LOG_INFO_ ::logging_internal::LogMessage(__FILE__, __LINE__, ::base_logging::INFO)
#define BASE_LOG_WARNING_ \
  ::logging_internal::LogMessage(__FILE__, __LINE__, ::base_logging::WARNING)
#define BASE_LOG_ERROR_ ::logging_internal::LogMessage(__FILE__, __LINE__, ::base_logging::ERROR)
#define BASE_LOG_FATAL_ ::logging_internal::LogMessageFatal(__FILE__, __LINE__)

#define LOG(severity) BASE_LOG_##severity##_.stream()
#define PLOG(severity) BASE_LOG_##severity##_.WithPerror().stream()
#define LOG_IF(severity, condition) \
  !(condition) ? (void)0 : ::logging_internal::Voidify() & LOG(severity)

#define LOG_EVERY_N(severity, n)                                          \
  if (static ::logging_internal::LogEveryNState base_log_every_n_state_; \
      !base_log_every_n_state_.ShouldLog(n)) {                           \
  } else                                                                  \
    LOG(severity)
#define LOG_FIRST_N(severity, n)                                          \
  if (static ::logging_internal::LogFirstNState base_log_first_n_state_; \
      !base_log_first_n_state_.ShouldLog(n)) {                           \
  } else                                                                  \
    LOG(severity)
#define LOG_EVERY_POW_2(severity)                                             \
  if (static ::logging_internal::LogEveryPow2State base_log_every_pow2_state_; \
      !base_log_every_pow2_state_.ShouldLog()) {                              \
  } else                                                                      \
    LOG(severity)

#define CHECK(condition)                  \
  while (ABSL_PREDICT_FALSE(!(condition))) \
  ::logging_internal::LogMessageFatal(__FILE__, __LINE__, #condition).stream()
#define PCHECK(condition)                  \
  while (ABSL_PREDICT_FALSE(!(condition))) \
  ::logging_internal::LogMessageFatal(__FILE__, __LINE__, #condition).WithPerror().stream()

#define BASE_CHECK_OP_(name, op, val1, val2)                                            \
  while (std::string* base_check_result_ =                                              \
             ::logging_internal::name##Impl((val1), (val2), #val1 " " #op " " #val2))   \
  ::logging_internal::LogMessageFatal(__FILE__, __LINE__, *base_check_result_).stream()
#define CHECK_EQ(a, b) BASE_CHECK_OP_(Check_EQ, ==, a, b)
#define CHECK_NE(a, b) BASE_CHECK_OP_(Check_NE, !=, a, b)
#define CHECK_LE(a, b) BASE_CHECK_OP_(Check_LE, <=, a, b)
#define CHECK_LT(a, b) BASE_CHECK_OP_(Check_LT, <, a, b)
#define CHECK_GE(a, b) BASE_CHECK_OP_(Check_GE, >=, a, b)
#define CHECK_GT(a, b) BASE_CHECK_OP_(Check_GT, >, a, b)

#ifndef NDEBUG
#define DCHECK(condition) CHECK(condition)
#else
#define DCHECK(condition) \
  while (false) CHECK(condition)
#endif

// Verbose logging: an INFO message when VLOG_IS_ON(level) for the calling file.
#define VLOG(verbose_level)                                                            \
  if (!VLOG_IS_ON(verbose_level)) {                                                    \
  } else                                                                               \
    BASE_LOG_INFO_.WithVerbosity(verbose_level).stream()

#endif  // BASE_LOGGING_H_
