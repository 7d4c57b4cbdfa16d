#include "client/common/structured_logger.h"

#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "client/base/buffer.h"
#include "client/base/file_stream.h"
#include "client/base/file_system.h"
#include "client/base/logging.h"
#include "client/base/errno_status.h"
#include "google/protobuf/text_format.h"

namespace ombrel {
namespace {

using Entry = StructuredLogEntry;

constexpr int64_t kSessionEntryLevel = 2;
constexpr int64_t kProcessEntryLevel = 3;
constexpr size_t kMaxProcessEntries = 1000;

std::string TextFormat(const Entry& entry) {
  std::string text;
  google::protobuf::TextFormat::Printer().PrintToString(entry, &text);
  return text;
}

// One record: the payload's length as 4 little-endian bytes, then the payload.
bool EncodeRecord(const Entry& entry, Buffer* record) {
  std::string payload;
  if (!entry.SerializePartialToString(&payload)) return false;
  const uint32_t length = static_cast<uint32_t>(payload.size());
  const unsigned char header[4] = {
      static_cast<unsigned char>(length), static_cast<unsigned char>(length >> 8),
      static_cast<unsigned char>(length >> 16), static_cast<unsigned char>(length >> 24)};
  record->Append(header, sizeof(header));
  record->Append(payload.data(), payload.size());
  return true;
}

}  // namespace

StructuredLogger::StructuredLogger(Tracer* tracer, int64_t level, const std::string& path,
                                   const StructuredLoggerOptions& options,
                                   const StructuredLogEntry& session_entry)
    : level_(level),
      path_(path),
      options_(options),
      session_entry_(session_entry),
      thread_(std::make_unique<Thread>("StructureLoggerThread", tracer)) {
  if (!session_entry_.has_type()) session_entry_.set_type(Entry::SESSION_INFO);
  LogLevel(kSessionEntryLevel, session_entry_);
}

StructuredLogger::~StructuredLogger() {
  thread_->Stop();
  std::vector<Entry> remaining;
  {
    absl::MutexLock lock(&mutex_);
    remaining.swap(pending_);
  }
  if (!remaining.empty()) WriteLogsToDisk(path_, remaining);
}

void StructuredLogger::LogLevel(int64_t level, const StructuredLogEntry& entry) {
  if (level_ < level) return;
  Enqueue(Entry(entry));
}

void StructuredLogger::LogLevel(int64_t level, StructuredLogEntry&& entry) {
  if (level_ < level) return;
  Enqueue(std::move(entry));
}

void StructuredLogger::Enqueue(StructuredLogEntry&& entry) {
  absl::MutexLock lock(&mutex_);
  pending_.push_back(std::move(entry));
  // Stamped under the lock, after the append, so time stamps follow the order of the records.
  pending_.back().set_timestamp_usec(absl::ToUnixMicros(absl::Now()));
  if (flush_scheduled_) return;
  flush_scheduled_ = true;
  thread_->PostDelayedTask(options_.flush_delay, OMBREL_FROM_HERE, [this] { FlushLogs(); });
}

void StructuredLogger::FlushLogs() {
  std::vector<Entry> batch;
  {
    absl::MutexLock lock(&mutex_);
    batch.swap(pending_);
  }
  for (const auto& entry : batch) {
    if (entry.type() == Entry::DISCOVER_PROCESS) process_entries_.push_back(entry);
  }
  WriteLogsToDisk(path_, batch);

  if (MaybeRotateLogFiles()) {
    // A new file must be readable on its own: it starts with the session and the known processes.
    LogLevel(kSessionEntryLevel, session_entry_);
    for (const auto& entry : process_entries_) LogLevel(kProcessEntryLevel, entry);
  }
  while (process_entries_.size() > kMaxProcessEntries) process_entries_.pop_front();

  absl::MutexLock lock(&mutex_);
  if (pending_.empty()) {
    flush_scheduled_ = false;
    return;
  }
  thread_->PostDelayedTask(options_.flush_delay, OMBREL_FROM_HERE, [this] { FlushLogs(); });
}

bool StructuredLogger::MaybeRotateLogFiles() {
  filesystem::FileMetadata metadata;
  const plenko::ds::Status stat_status = filesystem::GetFileMetadata(path_, &metadata, false);
  if (stat_status != plenko::ds::SUCCESS) {
    OMBREL_LOG(ERROR) << "Could not stat structured log file " << path_ << ": "
                      << StatusString(stat_status);
    return false;
  }
  if (metadata.size < static_cast<int64_t>(options_.max_file_size_kbytes) * 1024) return false;

  if (options_.max_file_count < 2) {
    // No rotated file may be kept: start the single file over instead of letting it grow without
    // bound.
    FileStream file(path_);
    const plenko::ds::Status status = file.Open(FileStream::kReadWrite);
    if (status == plenko::ds::SUCCESS && file.Truncate(0) == plenko::ds::SUCCESS) return true;
    OMBREL_LOG(ERROR) << "Unable to truncate structured log file " << path_;
    return false;
  }

  bool moved = false;
  for (int32_t n = options_.max_file_count - 2; n >= 0; --n) {
    const std::string source = n == 0 ? path_ : absl::StrCat(path_, n);
    const std::string target = absl::StrCat(path_, n + 1);
    const plenko::ds::Status status = filesystem::Rename(source, target);
    if (status == plenko::ds::SUCCESS) {
      if (n == 0) moved = true;
    } else if (status != plenko::ds::UNAVAILABLE_RESOURCE) {
      OMBREL_LOG(ERROR) << "Unable to rename " << source << " to " << target;
    }
  }
  return moved;
}

void StructuredLogger::WriteLogsToDisk(const std::string& path,
                                       const std::vector<StructuredLogEntry>& entries) {
  // The log names files and processes of the user: it is private to the user from its creation.
  const plenko::ds::Status create_status = filesystem::CreateFileExclusively(path);
  FileStream file(path);
  const plenko::ds::Status open_status = create_status == plenko::ds::SUCCESS ||
                                                 create_status == plenko::ds::FILE_EXISTS
                                             ? file.Open(FileStream::kReadWrite)
                                             : create_status;
  if (open_status != plenko::ds::SUCCESS) {
    OMBREL_LOG(ERROR) << "Unable to open structured log file " << path << " with status "
                      << StatusString(open_status);
    return;
  }
  for (const auto& entry : entries) {
    Buffer record;
    if (!EncodeRecord(entry, &record)) {
      OMBREL_LOG(ERROR) << "Failed to serialize log entry " << TextFormat(entry);
      continue;
    }
    const plenko::ds::Status status = file.Append(record);
    if (status != plenko::ds::SUCCESS) {
      OMBREL_LOG(ERROR) << "Failed to write log entry to disk with status " << StatusString(status);
    }
  }
}

}  // namespace ombrel
