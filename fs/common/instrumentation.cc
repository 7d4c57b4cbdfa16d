#include "fs/common/instrumentation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_replace.h"
#include "absl/synchronization/mutex.h"
#include "absl/synchronization/notification.h"
#include "absl/time/clock.h"
#include "client/base/blocking_queue.h"
#include "client/base/errno_status.h"
#include "client/base/file_system.h"
#include "client/base/thread.h"
#include "client/proto/trace_event.pb.h"
#include "fs/common/build_info.h"
#include "fs/common/log_files.h"
#include "fs/common/trace_event_json.h"
#include "platform/paths/paths.h"

namespace ombrel::fs {
namespace {

constexpr char kStderrMarker[] = "Shutting down Zarnok Plenko stderr\n";
constexpr size_t kStderrLineBytes = 1024;
constexpr int64_t kMaxLogFileBytes = 26214400;
constexpr char kTraceFileName[] = "plenko_fs_trace";
constexpr char kBannerRule[] = "-------------------------------------\n";

// A shared pointer that does not own: weak references made from it expire when it is released.
template <typename T>
std::shared_ptr<T> AsShared(T* object) {
  return std::shared_ptr<T>(object, [](T*) {});
}

char SeverityLetter(LogLevel severity) {
  switch (static_cast<int>(severity)) {
    case 0:
      return 'F';
    case 1:
      return 'I';
    case 2:
      return 'E';
    default:
      return '?';
  }
}

// Logs `text` with an explicit location, filtered by that location's file threshold.
void LogAt(LogLevel severity, const Location& location, const std::string& text) {
  const int* threshold = GetLogLevelForFile(location.file_name);
  if (internal::LoadThreshold(threshold) > static_cast<int>(severity)) return;
  Logger::Log(severity, &location, internal::CurrentLogSubsystem(), text.data(), text.size());
}

std::string StrErrno(int error) { return StrError(error); }

// The folder for trace files requested at run time: the Logs folder once there is one, else the
// user's private runtime folder. Never the shared temporary folder, where anyone could plant a
// link under the file's well-known name or read the trace.
std::string RuntimeTraceDirectory(const std::string& log_directory) {
  if (!log_directory.empty()) return log_directory;
  return platform::GetStandardDirectory(platform::StandardDirectory::kRuntime).value_or("");
}

// Writes `text` to `path`, replacing an earlier file of ours. Refuses links and files that are not
// plain files of this user with a single name.
bool WritePrivateFile(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    OMBREL_LOG(ERROR) << "Could not open " << path << ": " << StrErrno(errno);
    return false;
  }
  struct stat info;
  bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
            info.st_nlink == 1 && ftruncate(fd, 0) == 0;
  if (!ok) {
    OMBREL_LOG(ERROR) << "Refusing to write " << path << ": not a private file of this user";
  }
  size_t written = 0;
  while (ok && written < text.size()) {
    const ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      OMBREL_LOG(ERROR) << "Could not write " << path << ": " << StrErrno(errno);
      ok = false;
      break;
    }
    written += static_cast<size_t>(n);
  }
  if (close(fd) != 0) ok = false;
  return ok;
}

class AccountTraceRecorder : public TraceRecorder {
 public:
  AccountTraceRecorder(TraceRecorder* provider, FieldEventReceiver* receiver)
      : provider_(provider), receiver_(receiver) {}

  void AddTraceEvent(const TraceEvent& event) override { provider_->AddTraceEvent(event); }
  void BeginFieldEvent(FieldEvent event, uint64_t trace_id) override {
    receiver_->BeginFieldEvent(event, trace_id);
  }
  void EndFieldEvent(FieldEvent event, bool success, uint64_t trace_id) override {
    receiver_->EndFieldEvent(event, success, trace_id);
  }

 private:
  TraceRecorder* provider_;
  FieldEventReceiver* receiver_;
};

class InstrumentationProviderImpl : public InstrumentationProvider {
 public:
  InstrumentationProviderImpl(const Location& location, const std::string& process_name,
                              int64_t max_rolled_files);
  ~InstrumentationProviderImpl() override;

  // TraceRecorder:
  void AddTraceEvent(const TraceEvent& event) override;
  void BeginFieldEvent(FieldEvent event, uint64_t trace_id) override;
  void EndFieldEvent(FieldEvent event, bool success, uint64_t trace_id) override;

  // ombrel::InstrumentationProvider:
  void WriteLogLine(LogLevel severity, std::unique_ptr<char[]> line) override;
  void WriteStructuredLogLine(LogLevel, const Location&, const char*, size_t) override {}

  // InstrumentationProvider:
  void Shutdown() override;
  Tracer* GetTracer() override { return tracer_.get(); }
  std::unique_ptr<AccountTracer> CreateAccountTraceRecorder(FieldEventReceiver* receiver) override;
  void RedirectStderrToLog(LogLevel severity) override;
  plenko::ds::Status LogToFile(const std::string& config_directory) override;
  void EnableTracing() override;
  void DisableTracing() override;
  void BeginStartupTrace() override { EnableTracing(); }
  void WriteStartupTrace() override;
  void SetMinidumpCallback(std::function<void()> callback) override {
    minidump_callback_ = std::move(callback);
  }
  void TakeMinidump() override;
  void UnregisterAccountTracer(AccountTracer* account_tracer) override;

 private:
  // Runs `task` on the log-writer thread between the lines queued before and after this call.
  void PostControlTask(const Location& location, std::function<void()> task);
  void ProcessLogLineQueueOnLogWriterThreadSoon(std::shared_ptr<TaskExecutor> executor);
  // The line processor: writes lines until a marker; re-posts itself at a yield marker.
  void ProcessLogLineQueue(const std::shared_ptr<TaskExecutor>& executor);
  void WriteLine(LogLevel severity, const char* text);

  plenko::ds::Status LogToFileOnLogWriterThread(const std::string& config_directory);
  void RedirectStderrOnLogWriterThread(LogLevel severity);
  void ShutdownOnLogWriterThread();

  // Switches every tracer off and writes the recorded events to `file_name` in `directory`.
  void StopTracingAndWrite(const std::string& directory, const std::string& file_name);
  void FlushTraceEvents(const std::string& path);

  std::string process_name_;
  std::string log_file_name_;
  FILE* log_file_ = nullptr;
  FILE* console_ = stderr;
  std::unique_ptr<Thread> stderr_thread_;
  // Set by the shutdown task before it writes the stderr marker: only then does the marker end the
  // capture, so stray marker text from anyone else is logged like any other line.
  std::shared_ptr<std::atomic<bool>> stderr_stopping_ = std::make_shared<std::atomic<bool>>(false);
  int64_t log_file_bytes_ = 0;
  int64_t max_rolled_files_ = 0;
  std::string log_directory_;
  BlockingQueue<LogLevel, std::unique_ptr<char[]>, bool> line_queue_;
  // Set by the line processor when it ends at the stop marker.
  absl::Notification line_processor_ended_;
  std::unique_ptr<Tracer> tracer_;
  std::unique_ptr<Thread> log_writer_thread_;

  absl::Mutex mutex_;
  absl::flat_hash_set<Tracer*> account_tracers_ ABSL_GUARDED_BY(mutex_);
  absl::flat_hash_map<uint64_t, TraceEvent> open_events_ ABSL_GUARDED_BY(mutex_);
  std::vector<TraceEvent> completed_events_ ABSL_GUARDED_BY(mutex_);
  std::unique_ptr<Thread> trace_writer_thread_ ABSL_GUARDED_BY(mutex_);

  std::string banner_format_;
  std::shared_ptr<InstrumentationProviderImpl> self_;
  std::function<void()> minidump_callback_;
};

InstrumentationProviderImpl::InstrumentationProviderImpl(const Location& location,
                                                         const std::string& process_name,
                                                         int64_t max_rolled_files)
    : log_writer_thread_(std::make_unique<Thread>("log_writer_thread", nullptr)), self_(AsShared(this)) {
  banner_format_ = absl::StrCat(kBannerRule, "%s log started\nversion: ", kPlenkoFSVersion,
                                IsCanaryChannel() ? " (Canary)" : "");
  if (IsDeveloperBuild()) {
    banner_format_ += " (Developer Build)";
  } else if (IsQaBuild()) {
    banner_format_ += " (QA Build)";
  }
  banner_format_ += absl::StrCat("\n", kBannerRule);

  ProcessLogLineQueueOnLogWriterThreadSoon(log_writer_thread_->GetTaskExecutor());
  Logger::SetInstrumentationProvider(std::weak_ptr<ombrel::InstrumentationProvider>(self_));
  process_name_ = process_name;
  log_file_name_ = process_name + ".txt";
  tracer_ = Tracer::Create(std::weak_ptr<TraceRecorder>(self_));
  max_rolled_files_ = max_rolled_files;
  LogAt(LogLevel::ERROR, location, absl::StrCat(process_name_, " log started, version ", kPlenkoFSVersion));
}

InstrumentationProviderImpl::~InstrumentationProviderImpl() {
  Shutdown();
  if (console_ != stderr) fclose(console_);
}

// ---------------------------------------------------------------------------------------------
// Log lines.

void InstrumentationProviderImpl::WriteLogLine(LogLevel severity, std::unique_ptr<char[]> line) {
  line_queue_.Push(severity, std::move(line), false);
}

void InstrumentationProviderImpl::PostControlTask(const Location& location, std::function<void()> task) {
  log_writer_thread_->PostTask(location, std::move(task));
  line_queue_.Push(LogLevel::INFO, nullptr, true);
}

void InstrumentationProviderImpl::ProcessLogLineQueueOnLogWriterThreadSoon(
    std::shared_ptr<TaskExecutor> executor) {
  TaskExecutor* target = executor.get();
  target->PostTask(OMBREL_FROM_HERE,
                   [this, executor = std::move(executor)] { ProcessLogLineQueue(executor); });
}

void InstrumentationProviderImpl::ProcessLogLineQueue(const std::shared_ptr<TaskExecutor>& executor) {
  while (true) {
    auto [severity, text, resume] = line_queue_.PopInternal(absl::InfiniteDuration());
    if (text == nullptr) {
      if (resume) {
        ProcessLogLineQueueOnLogWriterThreadSoon(executor);
      } else {
        line_processor_ended_.Notify();
      }
      return;
    }
    WriteLine(severity, text.get());
    text.reset();
    if (log_file_ != nullptr && log_file_bytes_ > kMaxLogFileBytes) {
      fclose(log_file_);
      log_file_ = nullptr;
      log_file_bytes_ = 0;
      RotateLogFile(process_name_, ".txt", log_file_name_, log_directory_, max_rolled_files_);
      OpenLogFileInDirectory(log_directory_, log_file_name_, &log_file_);
    }
  }
}

void InstrumentationProviderImpl::WriteLine(LogLevel severity, const char* text) {
  const std::string timestamp = FormatLogTimestamp(absl::Now());
  const char letter = SeverityLetter(severity);
  if (console_ != nullptr) {
    fprintf(console_, "%s%c %s\n", timestamp.c_str(), letter, text);
    fflush(console_);
  }
  if (log_file_ != nullptr) {
    const int written = fprintf(log_file_, "%s%c %s\n", timestamp.c_str(), letter, text);
    if (written > 0) log_file_bytes_ += written;
    fflush(log_file_);
  }
}

// ---------------------------------------------------------------------------------------------
// Log files.

plenko::ds::Status InstrumentationProviderImpl::LogToFile(const std::string& config_directory) {
  BlockingQueue<plenko::ds::Status> result;
  PostControlTask(OMBREL_FROM_HERE, [this, &result, config_directory] {
    result.Push(LogToFileOnLogWriterThread(config_directory));
  });
  return result.PopInternal(absl::InfiniteDuration());
}

plenko::ds::Status InstrumentationProviderImpl::LogToFileOnLogWriterThread(const std::string& config_directory) {
  log_directory_ = GetLogsDirectory(config_directory);
  if (log_directory_.empty()) {
    OMBREL_LOG(ERROR) << "Not logging to file, no config / log directory.";
    return plenko::ds::SUCCESS;
  }
  const plenko::ds::Status create_status = CreateLogDirectory(log_directory_);
  if (create_status == plenko::ds::FILE_EXISTS) {
    RotateLogFile(process_name_, ".txt", log_file_name_, log_directory_, max_rolled_files_);
  } else if (create_status != plenko::ds::SUCCESS) {
    return create_status;
  }
  const plenko::ds::Status open_status = OpenLogFileInDirectory(log_directory_, log_file_name_, &log_file_);
  if (open_status == plenko::ds::SUCCESS) {
    const std::string banner = absl::StrReplaceAll(banner_format_, {{"%s", process_name_}});
    fputs(banner.c_str(), log_file_);
    fflush(log_file_);
    log_file_bytes_ = 0;
  }
  return open_status;
}

// ---------------------------------------------------------------------------------------------
// Standard-error capture.

void LogCapturedPiece(LogLevel severity, std::string_view piece) {
  static const Location kCapturedLine{"", "stderr", 0};
  if (internal::LoadThreshold(GetLogLevelForFile("stderr")) > static_cast<int>(severity)) return;
  Logger::Log(severity, &kCapturedLine, nullptr, piece.data(), piece.size());
}

// Reads captured standard error line by line (pieces of at most 1023 bytes) and logs each piece
// without its line feed, until the marker arrives while `stopping` is set, or the pipe ends.
void ReadCapturedStderr(FILE* in, LogLevel severity, std::shared_ptr<std::atomic<bool>> stopping) {
  const std::string_view marker(kStderrMarker);
  char buffer[kStderrLineBytes];
  // The tail of the current unfinished line: the marker may follow text that someone wrote without
  // a line feed, or straddle two pieces.
  std::string carry;
  while (fgets(buffer, sizeof(buffer), in) != nullptr) {
    std::string_view piece(buffer, strlen(buffer));
    const std::string joined = carry + std::string(piece);
    if (stopping->load() && std::string_view(joined).ends_with(marker)) {
      // What precedes the marker in this piece; earlier pieces were logged already.
      const size_t before = joined.size() - marker.size();
      if (before > carry.size()) LogCapturedPiece(severity, piece.substr(0, before - carry.size()));
      break;
    }
    carry = piece.ends_with('\n') ? std::string()
                                  : joined.substr(joined.size() - std::min(joined.size(), marker.size()));
    if (piece.ends_with('\n')) piece.remove_suffix(1);
    LogCapturedPiece(severity, piece);
  }
  fclose(in);
}

void InstrumentationProviderImpl::RedirectStderrToLog(LogLevel severity) {
  PostControlTask(OMBREL_FROM_HERE, [this, severity] { RedirectStderrOnLogWriterThread(severity); });
}

void InstrumentationProviderImpl::RedirectStderrOnLogWriterThread(LogLevel severity) {
  if (console_ != stderr) {
    OMBREL_LOG(ERROR) << "Standard error is captured already";
    abort();
  }
  const int duplicate = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
  if (duplicate < 0) {
    OMBREL_LOG(ERROR) << "Could not duplicate stderr: " << StrErrno(errno);
    return;
  }
  console_ = fdopen(duplicate, "w");
  if (console_ == nullptr) {
    OMBREL_LOG(ERROR) << "Could not open legacy stderr: " << StrErrno(errno);
    close(duplicate);
    console_ = stderr;
    return;
  }
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    OMBREL_LOG(ERROR) << "Could not create pipes: " << StrErrno(errno);
    return;
  }
  FILE* reader = fdopen(pipe_fds[0], "r");
  if (reader == nullptr) {
    OMBREL_LOG(ERROR) << "Could not open read pipe: " << StrErrno(errno);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    return;
  }
  // dup2 clears close-on-exec: child processes inherit standard error as a writer of the pipe.
  if (dup2(pipe_fds[1], STDERR_FILENO) < 0) {
    OMBREL_LOG(ERROR) << "Could not direct stderr to pipe: " << StrErrno(errno);
    fclose(reader);
    close(pipe_fds[1]);
    return;
  }
  close(pipe_fds[1]);
  stderr_thread_ = std::make_unique<Thread>("stderr_thread", nullptr);
  stderr_thread_->PostTask(OMBREL_FROM_HERE, [reader, severity, stopping = stderr_stopping_] {
    ReadCapturedStderr(reader, severity, stopping);
  });
}

// ---------------------------------------------------------------------------------------------
// Shutdown.

void InstrumentationProviderImpl::Shutdown() {
  DisableTracing();
  std::unique_ptr<Thread> trace_writer;
  {
    absl::MutexLock lock(&mutex_);
    trace_writer = std::move(trace_writer_thread_);
  }
  trace_writer.reset();

  if (log_writer_thread_ != nullptr) {
    PostControlTask(OMBREL_FROM_HERE, [this] { ShutdownOnLogWriterThread(); });
  }
  line_queue_.Push(LogLevel::INFO, nullptr, false);
  if (log_writer_thread_ != nullptr) {
    line_processor_ended_.WaitForNotification();
    log_writer_thread_.reset();
  }
  if (GetLiveThreadCount() != 0) {
    fprintf(stderr, "Instrumentation shut down while %d threads are still running\n",
            GetLiveThreadCount());
    abort();
  }
  Logger::Cleanup();
}

void InstrumentationProviderImpl::ShutdownOnLogWriterThread() {
  if (console_ != stderr) {
    stderr_stopping_->store(true);
    fputs(kStderrMarker, stderr);
    fflush(stderr);
    if (dup2(fileno(console_), STDERR_FILENO) < 0) {
      OMBREL_LOG(ERROR) << "Unable to restore stderr: " << StrErrno(errno);
    }
  }
  stderr_thread_.reset();
  if (log_file_ != nullptr) {
    fclose(log_file_);
    log_file_ = nullptr;
  }
}

void InstrumentationProviderImpl::BeginFieldEvent(FieldEvent, uint64_t) {
  OMBREL_LOG(ERROR) << "OMBREL_TRACE cannot use the global tracer for FieldEvents!";
  abort();
}

void InstrumentationProviderImpl::EndFieldEvent(FieldEvent, bool, uint64_t) {
  OMBREL_LOG(ERROR) << "OMBREL_TRACE cannot use the global tracer for FieldEvents!";
  abort();
}

void InstrumentationProviderImpl::TakeMinidump() {
  if (!minidump_callback_) {
    OMBREL_LOG(ERROR) << "Minidump was requested, but no minidump callback was installed.";
    return;
  }
  OMBREL_LOG(INFO) << "Taking a requested minidump.";
  minidump_callback_();
}

// ---------------------------------------------------------------------------------------------
// Tracing.

void InstrumentationProviderImpl::AddTraceEvent(const TraceEvent& event) {
  absl::MutexLock lock(&mutex_);
  switch (event.type()) {
    case TraceEvent::END: {
      auto it = open_events_.find(event.id());
      if (it == open_events_.end()) return;
      if (tracer_ != nullptr && tracer_->tracing_enabled()) {
        completed_events_.push_back(it->second);
        completed_events_.push_back(event);
      }
      open_events_.erase(it);
      return;
    }
    case TraceEvent::BEGIN:
    case TraceEvent::THREAD_NAME:
      open_events_.try_emplace(event.id(), event);
      return;
  }
}

std::unique_ptr<AccountTracer> InstrumentationProviderImpl::CreateAccountTraceRecorder(
    FieldEventReceiver* receiver) {
  auto account_tracer =
      std::make_unique<AccountTracer>(std::make_shared<AccountTraceRecorder>(this, receiver), this);
  absl::MutexLock lock(&mutex_);
  account_tracers_.insert(account_tracer->tracer());
  return account_tracer;
}

void InstrumentationProviderImpl::UnregisterAccountTracer(AccountTracer* account_tracer) {
  absl::MutexLock lock(&mutex_);
  account_tracers_.erase(account_tracer->tracer());
}

void InstrumentationProviderImpl::EnableTracing() {
  tracer_->EnableTracing();
  absl::MutexLock lock(&mutex_);
  for (Tracer* tracer : account_tracers_) tracer->EnableTracing();
}

void InstrumentationProviderImpl::DisableTracing() {
  StopTracingAndWrite(RuntimeTraceDirectory(log_directory_), kTraceFileName);
}

void InstrumentationProviderImpl::WriteStartupTrace() {
  const std::string name = absl::StrCat(
      "startup_trace_", absl::FormatTime("%Y-%m-%dT%H_%M_%S", absl::Now(), absl::UTCTimeZone()), ".json");
  StopTracingAndWrite(log_directory_, name);
}

void InstrumentationProviderImpl::StopTracingAndWrite(const std::string& directory,
                                                      const std::string& file_name) {
  if (tracer_ == nullptr || !tracer_->tracing_enabled()) return;
  tracer_->DisableTracing();
  {
    absl::MutexLock lock(&mutex_);
    for (Tracer* tracer : account_tracers_) tracer->DisableTracing();
  }
  if (directory.empty()) {
    OMBREL_LOG(ERROR) << "No private folder for the trace file " << file_name << "; trace dropped";
    absl::MutexLock lock(&mutex_);
    completed_events_.clear();
    return;
  }
  FlushTraceEvents(filesystem::JoinPath(directory, file_name));
}

void InstrumentationProviderImpl::FlushTraceEvents(const std::string& path) {
  auto events = std::make_shared<std::vector<TraceEvent>>();
  std::shared_ptr<TaskExecutor> executor;
  {
    absl::MutexLock lock(&mutex_);
    events->swap(completed_events_);
    for (const auto& [id, event] : open_events_) events->push_back(event);
    if (trace_writer_thread_ == nullptr) {
      trace_writer_thread_ = std::make_unique<Thread>("trace_writer_thread", nullptr);
    }
    executor = trace_writer_thread_->GetTaskExecutor();
  }
  executor->PostTask(OMBREL_FROM_HERE, [path, events] {
    OMBREL_LOG(INFO) << "Writing Ferulo Trace to " << path;
    if (WritePrivateFile(path, TraceEventsToJson(*events))) {
      OMBREL_LOG(INFO) << "Trace successfully written";
    }
  });
}

}  // namespace

AccountTracer::AccountTracer(std::shared_ptr<TraceRecorder> recorder, InstrumentationProvider* provider)
    : recorder_(std::move(recorder)), tracer_(Tracer::Create(recorder_)), provider_(provider) {}

AccountTracer::~AccountTracer() {
  provider_->UnregisterAccountTracer(this);
  tracer_.reset();
  recorder_.reset();
}

std::unique_ptr<InstrumentationProvider> CreateInstrumentationProvider(const Location& location,
                                                                       const std::string& process_name,
                                                                       int64_t max_rolled_files) {
  return std::make_unique<InstrumentationProviderImpl>(location, process_name, max_rolled_files);
}

}  // namespace ombrel::fs
