// The sync library's logger and its log statement.
//
// A log statement is filtered by a threshold that belongs to its source file before any of its text
// is built:
//
//   OMBREL_LOG(INFO) << "Opened " << path;
//   OMBREL_LOG(ERROR) << "Failed: " << status;
//
// At a statement's first execution its file's threshold cell is looked up once and kept in a
// site-local static; afterwards a filtered-out statement costs one load and one comparison, and none
// of the streamed expressions is evaluated. A statement that passes builds an ombrel::LogMessage,
// whose destructor hands the text to the process-wide ombrel::Logger. The Logger formats the line
// ("[thread id:thread name][tag] file:line:function text"), hides credential values in the text
// and passes the line to the installed instrumentation provider, or to standard error when there is
// none.
//
// Thresholds: a process-wide global threshold (initially INFO) and per-file thresholds added with
// Logger::SetModuleLogLevel during start-up. A module threshold reaches only call sites that execute
// for the first time after it was added; a call site whose file matched no module entry follows
// every later SetGlobalLogLevel.
//
// Threading: any thread may log at any time. Formatting and redaction run on the logging thread.
// SetInstrumentationProvider is called during start-up before other threads log, and Cleanup only
// after every other logging thread has stopped.

#ifndef CLIENT_BASE_LOGGING_H_
#define CLIENT_BASE_LOGGING_H_

#include <atomic>
#include <cstddef>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "client/base/current_thread.h"
#include "client/base/location.h"

namespace ombrel {

class InstrumentationProvider;

// Severity of a statement; also the value of a threshold. A statement is emitted when its severity
// is greater than or equal to the threshold that applies to it.
enum class LogLevel : int {
  FINE = 0,
  INFO = 1,
  ERROR = 2,
};

// A threshold above every severity: a file with this threshold logs nothing, not even errors.
inline constexpr int kLogThresholdSilent = 3;

// Converts a level of the options schema (LOG_FINE 1, LOG_INFO 2, LOG_ERROR 3) to a LogLevel (the
// option value minus 1). Any other value is a broken invariant and aborts the process.
LogLevel LogLevelFromOptionValue(int option_value);

// Address of the threshold cell that applies to the file with base name `file` (null: the global
// cell). The cells live for the whole process: the global one follows SetGlobalLogLevel, the others
// hold the constants 0 to 3. After Logger::Cleanup, the cell holding 0.
const int* GetLogLevelForFile(const char* file);

// Sets and reads the global threshold (atomic, sequentially consistent).
void SetGlobalLogLevel(int level);
int GetGlobalLogLevel();

class Logger {
 public:
  // The process-wide Logger, created on the first call ever. After Cleanup, writes
  // "WARNING: Ombrel Logger is used after Cleanup!" to standard error and returns null.
  static Logger* Get();

  // Routes later lines to `provider` (its output mode decides how). Lines go back to standard
  // error once the provider is destroyed. After Cleanup, writes the warning and creates a fresh
  // Logger first.
  static void SetInstrumentationProvider(std::weak_ptr<InstrumentationProvider> provider);

  // Destroys the Logger. Later statements write the warning and lose their lines. One-way.
  static void Cleanup();

  // Adds a per-file threshold. `mask` matches a file's base name up to its first '.', with '?' and
  // '*' as wildcards (case-sensitive; not a regular expression); the last matching entry wins. The
  // mask "*" sets the global threshold instead. Ignored after Cleanup.
  static void SetModuleLogLevel(const std::string& mask, int level);

  // Formats one line and hands it on. `tag` (may be null) is the "log:subsystem" context local;
  // `text` need not be NUL-terminated. Dropped after Cleanup.
  static void Log(LogLevel severity, const Location* location, const std::string* tag,
                  const char* text, size_t length);

  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

 private:
  friend const int* GetLogLevelForFile(const char* file);

  struct ModuleLevel {
    std::string mask;
    int level;
  };

  Logger() = default;

  static Logger* Create();
  const int* LevelCellForFile(const char* file);
  void AddModuleLevel(const std::string& mask, int level);
  void LogLine(LogLevel severity, const Location* location, const std::string* tag,
               const char* text, size_t length);

  std::weak_ptr<InstrumentationProvider> provider_;
  absl::Mutex mutex_;
  std::vector<ModuleLevel> module_levels_ ABSL_GUARDED_BY(mutex_);
};

// One executed log statement. The statement streams its text into `stream()`; the destructor logs
// it. Not copied or moved; lives for one statement.
class LogMessage {
 public:
  // `location` is not owned and must outlive the message; `tag` may be null.
  LogMessage(const Location* location, LogLevel severity, const std::string* tag);
  ~LogMessage();

  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;

  std::ostream& stream() { return stream_; }

 private:
  const Location* location_;
  LogLevel severity_;
  const std::string* tag_;
  std::ostringstream stream_;
};

namespace internal {

// The context local that names the logging subsystem of the running execution context.
inline constexpr std::string_view kLogSubsystemKey = "log:subsystem";

// Reads a threshold cell. The global cell changes at run time, so the read is atomic (a plain load
// on every supported machine).
inline int LoadThreshold(const int* cell) { return __atomic_load_n(cell, __ATOMIC_RELAXED); }

inline const std::string* CurrentLogSubsystem() {
  return GetCurrentContextLocal(kLogSubsystemKey);
}

// Address of a temporary, for a Location built inside the statement that uses it (the temporary
// lives until the end of that statement).
inline const Location* AddressOf(const Location& location) { return &location; }

// Whether `mask` ('?' and '*' wildcards) matches `name` under the logger's file-mask rules.
bool MaskMatches(std::string_view mask, std::string_view name);

// Overwrites credential values in the NUL-terminated `text` in place with "<Redacted>" (cut or
// padded with blanks to the value's length), so the text keeps its length. Credential parameter
// names are matched case-insensitively in query/form style (name=value), JSON style
// ("name": "value") and HTTP Authorization headers of any scheme.
void RedactCredentials(char* text);

// Builds the full line (prefix, then `length` bytes of text, then NUL) in one buffer of exact size,
// with credentials in the text part redacted.
std::unique_ptr<char[]> FormatLogLine(const Location* location, const std::string* tag,
                                      const char* text, size_t length);

}  // namespace internal
}  // namespace ombrel

// Whether a statement of `level` (an ombrel::LogLevel value) at this call site would be emitted.
// The threshold cell is resolved once per call site.
#define OMBREL_LOG_LEVEL_IS_ON(level)                                                  \
  (::ombrel::internal::LoadThreshold([]() -> const int* {                              \
     static const int* const ombrel_log_site_cell =                                    \
         ::ombrel::GetLogLevelForFile(OMBREL_FILE_BASENAME);                           \
     return ombrel_log_site_cell;                                                      \
   }()) <= static_cast<int>(level))

// A log statement of `level`, an ombrel::LogLevel expression.
// The switch keeps an unbraced `if (c) OMBREL_LOG(...) << ...;` free of dangling-else warnings.
#define OMBREL_LOG_AT_LEVEL(level)                                                     \
  switch (0)                                                                           \
  case 0:                                                                              \
  default:                                                                             \
    if (!OMBREL_LOG_LEVEL_IS_ON(level)) {                                              \
    } else                                                                             \
    ::ombrel::LogMessage(::ombrel::internal::AddressOf(OMBREL_FROM_HERE), (level),     \
                         ::ombrel::internal::CurrentLogSubsystem())                    \
        .stream()

// A log statement that names a given Location (with static strings) instead of the line it is
// written on. Its threshold is that of the Location's file, looked up at every execution (a lock),
// so it suits only rare statements. `location` is evaluated twice.
#define OMBREL_LOG_WITH_LOCATION(severity, location)                                   \
  switch (0)                                                                           \
  case 0:                                                                              \
  default:                                                                             \
    if (::ombrel::internal::LoadThreshold(::ombrel::GetLogLevelForFile(                  \
          (location).file_name)) > static_cast<int>(::ombrel::LogLevel::severity)) {   \
  } else                                                                               \
    ::ombrel::LogMessage(::ombrel::internal::AddressOf(location),                      \
                         ::ombrel::LogLevel::severity,                                 \
                         ::ombrel::internal::CurrentLogSubsystem())                    \
        .stream()

// A log statement of severity FINE, INFO or ERROR.
#define OMBREL_LOG(severity) OMBREL_LOG_AT_LEVEL(::ombrel::LogLevel::severity)
#define OMBREL_LOG_IS_ON(severity) OMBREL_LOG_LEVEL_IS_ON(::ombrel::LogLevel::severity)

#endif  // CLIENT_BASE_LOGGING_H_
