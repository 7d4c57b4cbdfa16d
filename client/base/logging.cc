#include "client/base/logging.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include "client/base/instrumentation_provider.h"

namespace ombrel {
namespace {

// The five threshold cells. Cells 0 to 3 hold their index and never change; the last one is the
// global threshold. Call sites keep the address of one cell, so the cells live for the process.
constinit int g_threshold_cells[5] = {0, 1, 2, 3, static_cast<int>(LogLevel::INFO)};
constexpr int kGlobalCell = 4;

int* GlobalCell() { return &g_threshold_cells[kGlobalCell]; }

std::atomic<Logger*> g_logger{nullptr};
std::once_flag g_logger_once;

void WarnUsedAfterCleanup() {
  fputs("WARNING: Ombrel Logger is used after Cleanup!\n", stderr);
  fflush(stderr);
}

// --- Credential redaction -------------------------------------------------------------------

constexpr char kRedacted[] = "<Redacted>";
constexpr size_t kRedactedLength = sizeof(kRedacted) - 1;

// Parameters whose values are credentials, in lower case. They are matched case-insensitively as
// "name=value" (query strings, form bodies) and as JSON members ("name": "value").
constexpr std::string_view kCredentialNames[] = {
    "access_token", "refresh_token", "id_token", "client_secret", "client_id",
};
constexpr std::string_view kAuthorizationHeader = "authorization";

bool IsSpace(char c) {
  // ECMAScript \s restricted to ASCII, as the logger has always treated it.
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `text` starts with the lower-case `word`, ignoring case. Stops at the text's NUL.
bool StartsWithNoCase(const char* text, std::string_view word) {
  for (size_t i = 0; i < word.size(); ++i) {
    if (text[i] == '\0' || Lower(text[i]) != word[i]) return false;
  }
  return true;
}

const char* SkipSpaces(const char* p) {
  while (IsSpace(*p)) ++p;
  return p;
}

// A value in query or header form ends at '&', white space or the end of the text.
const char* EndOfPlainValue(const char* p) {
  while (*p != '\0' && *p != '&' && !IsSpace(*p)) ++p;
  return p;
}

struct Span {
  char* start = nullptr;
  size_t length = 0;
};

// "name=value": the value may be preceded by white space; it may be empty.
bool MatchQueryValue(char* after_name, Span* value) {
  if (*after_name != '=') return false;
  char* start = const_cast<char*>(SkipSpaces(after_name + 1));
  value->start = start;
  value->length = static_cast<size_t>(EndOfPlainValue(start) - start);
  return true;
}

// "name": "value" in JSON, also when that JSON is itself escaped inside a JSON string
// (\"name\": \"value\"). The value ends at its closing quote; escapes inside it are skipped.
bool MatchJsonValue(char* after_name, Span* value) {
  char* p = after_name;
  const bool escaped = (*p == '\\');
  if (escaped) ++p;
  if (*p != '"') return false;
  p = const_cast<char*>(SkipSpaces(p + 1));
  if (*p != ':') return false;
  p = const_cast<char*>(SkipSpaces(p + 1));
  if (escaped) {
    if (*p != '\\') return false;
    ++p;
  }
  if (*p != '"') return false;
  char* start = ++p;
  while (*p != '\0') {
    if (*p == '\\') {
      if (escaped) break;  // The escaped closing quote starts with its backslash.
      if (p[1] == '\0') break;
      p += 2;
      continue;
    }
    if (*p == '"') break;
    ++p;
  }
  value->start = start;
  value->length = static_cast<size_t>(p - start);
  return true;
}

bool IsSchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// The credential of an Authorization header, whatever its scheme: "Authorization: <scheme> <cred>".
// The scheme stays visible; a lone word after the colon is the credential itself. Credentials
// made of comma-separated parameters (key="value with blanks", ...) are hidden whole.
bool MatchAuthorizationValue(char* after_name, Span* value) {
  if (*after_name != ':') return false;
  char* word = const_cast<char*>(SkipSpaces(after_name + 1));
  char* word_end = const_cast<char*>(EndOfPlainValue(word));
  bool scheme = word_end > word;
  for (char* p = word; p < word_end && scheme; ++p) scheme = IsSchemeChar(*p);
  char* start = word;
  if (scheme) {
    char* next = const_cast<char*>(SkipSpaces(word_end));
    if (*next != '\0' && *next != '&') start = next;
  }
  char* p = start;
  bool in_quotes = false;
  while (*p != '\0') {
    if (*p == '"') {
      in_quotes = !in_quotes;
    } else if (!in_quotes && (*p == '&' || IsSpace(*p))) {
      // A parameter list continues after "," and white space on the same line.
      char* next = p;
      while (*next == ' ' || *next == '\t') ++next;
      if (p == start || p[-1] != ',' || next == p || *next == '\0' || *next == '&' ||
          IsSpace(*next)) {
        break;
      }
      p = next;
      continue;
    }
    ++p;
  }
  value->start = start;
  value->length = static_cast<size_t>(p - start);
  return true;
}

// Finds a credential whose name starts at `p`.
bool MatchCredentialAt(char* p, Span* value) {
  const char c = Lower(*p);
  if (c == 'a' && StartsWithNoCase(p, kAuthorizationHeader)) {
    char* after = p + kAuthorizationHeader.size();
    if (MatchAuthorizationValue(after, value) || MatchJsonValue(after, value)) return true;
  }
  if (c != 'a' && c != 'r' && c != 'i' && c != 'c') return false;
  for (std::string_view name : kCredentialNames) {
    if (!StartsWithNoCase(p, name)) continue;
    char* after = p + name.size();
    if (MatchQueryValue(after, value) || MatchJsonValue(after, value)) return true;
  }
  return false;
}

void OverwriteWithRedacted(Span value) {
  for (size_t i = 0; i < value.length; ++i) {
    value.start[i] = i < kRedactedLength ? kRedacted[i] : ' ';
  }
}

// --- Line formatting -------------------------------------------------------------------------

const char* OrEmpty(const char* s) { return s == nullptr ? "" : s; }

}  // namespace

LogLevel LogLevelFromOptionValue(int option_value) {
  switch (option_value) {
    case 1:
      return LogLevel::FINE;
    case 2:
      return LogLevel::INFO;
    case 3:
      return LogLevel::ERROR;
  }
  fprintf(stderr, "Invalid log level option value %d\n", option_value);
  abort();
}

const int* GetLogLevelForFile(const char* file) {
  Logger* logger = Logger::Get();
  if (logger == nullptr) return &g_threshold_cells[0];
  return logger->LevelCellForFile(file);
}

void SetGlobalLogLevel(int level) { __atomic_exchange_n(GlobalCell(), level, __ATOMIC_SEQ_CST); }

int GetGlobalLogLevel() { return __atomic_load_n(GlobalCell(), __ATOMIC_SEQ_CST); }

Logger* Logger::Create() { return new Logger(); }

Logger* Logger::Get() {
  std::call_once(g_logger_once, [] { g_logger.store(Create()); });
  Logger* logger = g_logger.load();
  if (logger == nullptr) WarnUsedAfterCleanup();
  return logger;
}

void Logger::SetInstrumentationProvider(std::weak_ptr<InstrumentationProvider> provider) {
  std::call_once(g_logger_once, [] { g_logger.store(Create()); });
  Logger* logger = g_logger.load();
  if (logger == nullptr) {
    WarnUsedAfterCleanup();
    logger = Create();
    g_logger.store(logger);
  }
  logger->provider_ = std::move(provider);
}

void Logger::Cleanup() { delete g_logger.exchange(nullptr); }

void Logger::SetModuleLogLevel(const std::string& mask, int level) {
  Logger* logger = Get();
  if (logger == nullptr) return;
  if (mask == "*") {
    SetGlobalLogLevel(level);
    return;
  }
  logger->AddModuleLevel(mask, level);
}

void Logger::Log(LogLevel severity, const Location* location, const std::string* tag,
                 const char* text, size_t length) {
  Logger* logger = Get();
  if (logger == nullptr) return;
  logger->LogLine(severity, location, tag, text, length);
}

const int* Logger::LevelCellForFile(const char* file) {
  if (file == nullptr) return GlobalCell();
  std::string_view name(file);
  name = name.substr(0, name.find('.'));
  bool matched = false;
  int level = 0;
  {
    absl::MutexLock lock(&mutex_);
    for (const ModuleLevel& entry : module_levels_) {
      if (internal::MaskMatches(entry.mask, name)) {
        matched = true;
        level = entry.level;
      }
    }
  }
  if (!matched) return GlobalCell();
  if (level < 0 || level > kLogThresholdSilent) {
    fprintf(stderr, "Invalid module log level %d for %s\n", level, file);
    abort();
  }
  return &g_threshold_cells[level];
}

void Logger::AddModuleLevel(const std::string& mask, int level) {
  absl::MutexLock lock(&mutex_);
  module_levels_.push_back(ModuleLevel{mask, level});
}

void Logger::LogLine(LogLevel severity, const Location* location, const std::string* tag,
                     const char* text, size_t length) {
  static const Location kNowhere;
  if (location == nullptr) location = &kNowhere;
  std::shared_ptr<InstrumentationProvider> provider = provider_.lock();
  if (provider == nullptr) {
    std::unique_ptr<char[]> line = internal::FormatLogLine(location, tag, text, length);
    fprintf(stderr, "%s\n", line.get());
    fflush(stderr);
    return;
  }
  switch (provider->output_mode()) {
    case InstrumentationProvider::kFormattedLines:
      provider->WriteLogLine(severity, internal::FormatLogLine(location, tag, text, length));
      return;
    case InstrumentationProvider::kStructuredLines: {
      std::unique_ptr<char[]> copy(new char[length + 1]);
      memcpy(copy.get(), text, length);
      copy[length] = '\0';
      internal::RedactCredentials(copy.get());
      provider->WriteStructuredLogLine(severity, *location, copy.get(), length);
      return;
    }
    default:
      return;
  }
}

LogMessage::LogMessage(const Location* location, LogLevel severity, const std::string* tag)
    : location_(location), severity_(severity), tag_(tag) {
  stream_ << std::boolalpha;
}

LogMessage::~LogMessage() {
  const std::string text = std::move(stream_).str();
  Logger::Log(severity_, location_, tag_, text.data(), text.size());
}

namespace internal {

bool MaskMatches(std::string_view mask, std::string_view name) {
  for (size_t i = 0;; ++i) {
    if (i == mask.size()) return name.size() == mask.size();
    if (i == name.size()) return mask.size() - i == 1 && mask[i] == '*';
    const char c = mask[i];
    if (c == '?' || c == name[i]) continue;
    if (c != '*') return false;
    if (i + 1 == mask.size()) return true;
    const std::string_view rest = mask.substr(i + 1);
    for (size_t j = i; j < name.size(); ++j) {
      if (MaskMatches(rest, name.substr(j))) return true;
    }
    return false;
  }
}

void RedactCredentials(char* text) {
  char* p = text;
  while (*p != '\0') {
    Span value;
    if (!MatchCredentialAt(p, &value)) {
      ++p;
      continue;
    }
    OverwriteWithRedacted(value);
    // The value starts after the name, so the scan always moves forward.
    p = value.start + value.length;
  }
}

std::unique_ptr<char[]> FormatLogLine(const Location* location, const std::string* tag,
                                      const char* text, size_t length) {
  const uint64_t thread_id = static_cast<uint64_t>(GetCurrentThreadId());
  const std::string thread_name = GetCurrentThreadName();
  std::string tag_part;
  if (tag != nullptr && !tag->empty()) tag_part = "[" + *tag + "]";
  const char* file = OrEmpty(location->file_name);
  const char* function = OrEmpty(location->function_name);

  auto print_prefix = [&](char* out, size_t size) {
    if (location->line != 0) {
      return snprintf(out, size, "[%" PRIu64 ":%s]%s %s:%i:%s ", thread_id, thread_name.c_str(),
                      tag_part.c_str(), file, static_cast<int>(location->line), function);
    }
    return snprintf(out, size, "[%" PRIu64 ":%s]%s %s:%s ", thread_id, thread_name.c_str(),
                    tag_part.c_str(), file, function);
  };
  const size_t prefix_length = static_cast<size_t>(print_prefix(nullptr, 0));
  std::unique_ptr<char[]> line(new char[prefix_length + length + 1]);
  print_prefix(line.get(), prefix_length + 1);
  memcpy(line.get() + prefix_length, text, length);
  line[prefix_length + length] = '\0';
  RedactCredentials(line.get() + prefix_length);
  return line;
}

}  // namespace internal
}  // namespace ombrel
