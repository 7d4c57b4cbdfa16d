// Reading one structured-log file: loading it (regular files of plausible size only) and scanning
// its size-prefixed records, stepping over damaged stretches at a cost linear in the file's size.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "client/base/errno_status.h"
#include "client/base/logging.h"
#include "client/common/structured_log_processing.h"
#include "client/common/structured_logger.h"
#include "google/protobuf/io/coded_stream.h"
#include "google/protobuf/io/zero_copy_stream_impl_lite.h"
#include "google/protobuf/text_format.h"

namespace ombrel {
namespace {

using Entry = StructuredLogEntry;

static_assert(kMaxStructuredLogFileBytes ==
                  32 * int64_t{StructuredLoggerOptions{}.max_file_size_kbytes} * 1024,
              "the reader's limit follows the writer's default rotation size");

// The window of plausible time stamps: 1999-12-25T00:00:00Z to 2099-11-30T00:00:00Z inclusive.
constexpr int64_t kEarliestTimestampUsec = 946080000000000;
constexpr uint64_t kTimestampWindowUsec = 3153600000000001;

// Decodes that fail may together read this many bytes, plus so many per byte of the file up to the
// end of the candidate record. Real damage stays far below; see RecordScanner::MayDecode.
constexpr int64_t kFailedDecodeAllowanceBytes = int64_t{1} << 20;
constexpr int64_t kFailedDecodeBytesPerFileByte = 4;

// Decodes read their payload in blocks of this size, so that a decode that fails early is seen to
// have read little: a block more than it looked at.
constexpr int kDecodeBlockBytes = 4096;

// The longest record head the cheap check reads: a tag and a varint, twice.
constexpr size_t kMaxHeadBytes = 2 * (1 + 10);

bool InTimestampWindow(int64_t timestamp) {
  return static_cast<uint64_t>(timestamp) - static_cast<uint64_t>(kEarliestTimestampUsec) <
         kTimestampWindowUsec;
}

bool HasKnownType(const Entry& entry) {
  return entry.has_type() && StructuredLogEntry::EntryType_IsValid(entry.type());
}

// IsValidEntry without its log line.
bool IsUsableEntry(const Entry& entry) {
  return HasKnownType(entry) && entry.has_timestamp_usec() &&
         InTimestampWindow(entry.timestamp_usec());
}

// Whether `payload` opens the way every record of the writer does: the type (field 1) and then the
// time stamp (field 2), both acceptable. The writer emits fields in number order.
bool HasWriterHead(std::string_view payload) {
  google::protobuf::io::CodedInputStream input(
      reinterpret_cast<const uint8_t*>(payload.data()),
      static_cast<int>(std::min(payload.size(), kMaxHeadBytes)));
  uint64_t type = 0;
  uint64_t timestamp = 0;
  return input.ReadTag() == 0x08 && input.ReadVarint64(&type) && type <= INT32_MAX &&
         StructuredLogEntry::EntryType_IsValid(static_cast<int>(type)) && input.ReadTag() == 0x10 &&
         input.ReadVarint64(&timestamp) && InTimestampWindow(static_cast<int64_t>(timestamp));
}

int32_t ReadLittleEndian32(const char* bytes) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes[i]);
  return static_cast<int32_t>(value);
}

// Why a candidate record was not taken.
enum class Rejection {
  kNone,
  kSize,
  kBeyondEnd,
  kNoWriterHead,
  kDecodeBudgetSpent,
  kUndecodable,
  kInvalid,
};

// One pass over a file's bytes. A stretch of damage begins where a record fails right after a good
// one (or at the start of the file); inside a stretch the scan moves one byte at a time.
class RecordScanner {
 public:
  RecordScanner(std::string_view content, const StructuredLogRecordSink& sink,
                StructuredLogScanCost* cost)
      : content_(content), size_(static_cast<int64_t>(content.size())), sink_(sink), cost_(cost) {}

  plenko::ds::Status Run() {
    while (offset_ < size_) {
      if (size_ - offset_ < 4) {
        OMBREL_LOG(ERROR) << "Not enough room left for message header";
        return plenko::ds::GENERIC_ERROR;
      }
      const Rejection rejection = TryRecord();
      if (rejection == Rejection::kNone) continue;
      if (!in_stretch_) ReportStretch(rejection);
      ++offset_;
    }
    return plenko::ds::SUCCESS;
  }

 private:
  // Takes the record at offset_ when it is valid: passes it on and moves past it. Inside a stretch
  // the cheap checks come first, so that most offsets cost a few byte reads and no decode.
  Rejection TryRecord() {
    length_ = ReadLittleEndian32(content_.data() + offset_);
    if (length_ <= 0) return Rejection::kSize;
    if (offset_ + 4 + length_ > size_) return Rejection::kBeyondEnd;
    const std::string_view payload = content_.substr(offset_ + 4, length_);
    if (in_stretch_ && !HasWriterHead(payload)) return Rejection::kNoWriterHead;
    if (!MayDecode()) return Rejection::kDecodeBudgetSpent;
    int64_t bytes_read = 0;
    const bool decoded = Decode(payload, &bytes_read);
    if (cost_ != nullptr) {
      ++cost_->decodes;
      cost_->decoded_bytes += bytes_read;
    }
    const Rejection rejection = !decoded                 ? Rejection::kUndecodable
                                : !IsUsableEntry(entry_) ? Rejection::kInvalid
                                                         : Rejection::kNone;
    if (rejection != Rejection::kNone) {
      failed_decode_bytes_ += bytes_read;
      return rejection;
    }
    in_stretch_ = false;
    last_good_timestamp_ = entry_.timestamp_usec();
    sink_(entry_, payload);
    offset_ += 4 + length_;
    return Rejection::kNone;
  }

  // Decodes `payload` into entry_ and sets `bytes_read` to what the decoder read: all of a payload
  // of one block (decoded straight from the array, the fast way), else the blocks it had pulled
  // when it finished or failed.
  bool Decode(std::string_view payload, int64_t* bytes_read) {
    const int size = static_cast<int>(payload.size());
    if (size <= kDecodeBlockBytes) {
      *bytes_read = size;
      return entry_.ParsePartialFromArray(payload.data(), size);
    }
    google::protobuf::io::ArrayInputStream blocks(payload.data(), size, kDecodeBlockBytes);
    const bool decoded = entry_.ParsePartialFromZeroCopyStream(&blocks);
    *bytes_read = blocks.ByteCount();
    return decoded;
  }

  // A candidate is decoded while the bytes read by failed decodes stay within the allowance:
  // kFailedDecodeAllowanceBytes plus kFailedDecodeBytesPerFileByte times the bytes up to the
  // candidate's end. Since one decode reads at most the file, all failed decodes together read at
  // most the allowance and (kFailedDecodeBytesPerFileByte + 1) times the file. Damage that fails
  // early (as real damage does) costs a block or so; only crafted damage, with many overlapping
  // candidates that decode far, spends the allowance, and then candidates, even valid ones, are
  // passed over undecoded until the scan has moved far enough on.
  bool MayDecode() const {
    const int64_t end = offset_ + 4 + static_cast<int64_t>(length_);
    return failed_decode_bytes_ <=
           kFailedDecodeAllowanceBytes + kFailedDecodeBytesPerFileByte * end;
  }

  // Reports the stretch that begins at offset_ once: an ERROR line with the reason the record here
  // failed (its text is built only now), and a marker entry for the sink.
  void ReportStretch(Rejection rejection) {
    const std::string reason = Reason(rejection);
    OMBREL_LOG(ERROR) << "Found invalid entry at offset " << offset_ << ": " << reason;
    Entry marker;
    marker.set_type(Entry::INVALID_ENTRY);
    if (last_good_timestamp_ > 0) marker.set_timestamp_usec(last_good_timestamp_);
    sink_(marker, content_.substr(offset_, 0));
    in_stretch_ = true;
  }

  std::string Reason(Rejection rejection) const {
    switch (rejection) {
      case Rejection::kSize:
        return absl::StrFormat("Invalid message size: %d", length_);
      case Rejection::kBeyondEnd:
        return absl::StrFormat("Offset %d + total_size %d > content size %d", offset_,
                               static_cast<int64_t>(length_) + 4, size_);
      case Rejection::kDecodeBudgetSpent:
        return "Not parsed: decoding earlier damage has cost too much";
      case Rejection::kUndecodable:
        return "Parsing failed";
      case Rejection::kInvalid:
        IsValidEntry(entry_);  // logs "Invalid timestamp" when that is what is wrong
        return absl::StrFormat("Not a valid entry: %s", EntryText(entry_));
      case Rejection::kNoWriterHead:  // only checked inside a stretch, which is never reported
      case Rejection::kNone:
        break;
    }
    return std::string();
  }

  static std::string EntryText(const Entry& entry) {
    std::string text;
    google::protobuf::TextFormat::Printer().PrintToString(entry, &text);
    return text;
  }

  const std::string_view content_;
  const int64_t size_;
  const StructuredLogRecordSink& sink_;
  StructuredLogScanCost* const cost_;

  int64_t offset_ = 0;
  int32_t length_ = 0;  // of the candidate at offset_
  Entry entry_;         // the last decoded candidate; reused to keep its allocations
  bool in_stretch_ = false;
  int64_t last_good_timestamp_ = -1;
  int64_t failed_decode_bytes_ = 0;
};

// Why `info` cannot be read as a structured log, or nothing when it can.
std::string Refusal(const struct stat& info) {
  if (!S_ISREG(info.st_mode)) return "not a regular file";
  if (info.st_size > kMaxStructuredLogFileBytes) {
    return absl::StrCat(info.st_size, " bytes, more than the ", kMaxStructuredLogFileBytes,
                        " a structured log file may have");
  }
  return std::string();
}

plenko::ds::Status ReadAll(int fd, int64_t expected_size, std::string* content,
                           std::string* refusal) {
  // One byte more than expected, so that a file that grew since fstat is noticed.
  content->resize(static_cast<size_t>(expected_size) + 1);
  size_t used = 0;
  while (true) {
    if (used == content->size()) {
      if (static_cast<int64_t>(used) > kMaxStructuredLogFileBytes) {
        *refusal = absl::StrCat("it grew beyond the ", kMaxStructuredLogFileBytes,
                                " bytes a structured log file may have");
        return plenko::ds::INVALID_ARGUMENT;
      }
      content->resize(std::min<size_t>(2 * used, kMaxStructuredLogFileBytes + 1));
    }
    const ssize_t count = read(fd, content->data() + used, content->size() - used);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return ErrnoToStatus(errno);
    if (count == 0) break;
    used += static_cast<size_t>(count);
  }
  content->resize(used);
  return plenko::ds::SUCCESS;
}

// Reads the whole file when it is a regular file of plausible size. The file is opened without
// blocking, so that a pipe without a writer is refused instead of waited for.
plenko::ds::Status LoadFile(const std::string& path, std::string* content, std::string* refusal) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return ErrnoToStatus(errno);
  struct stat info;
  plenko::ds::Status status = fstat(fd, &info) == 0 ? plenko::ds::SUCCESS : ErrnoToStatus(errno);
  if (status == plenko::ds::SUCCESS) {
    *refusal = Refusal(info);
    status = refusal->empty() ? ReadAll(fd, info.st_size, content, refusal)
                              : plenko::ds::INVALID_ARGUMENT;
  }
  close(fd);
  return status;
}

}  // namespace

bool IsValidEntry(const StructuredLogEntry& entry) {
  if (!HasKnownType(entry) || !entry.has_timestamp_usec()) return false;
  if (InTimestampWindow(entry.timestamp_usec())) return true;
  OMBREL_LOG(ERROR) << "Invalid timestamp " << entry.timestamp_usec();
  return false;
}

plenko::ds::Status ScanStructuredLogRecords(std::string_view content,
                                            const StructuredLogRecordSink& sink,
                                            StructuredLogScanCost* cost) {
  return RecordScanner(content, sink, cost).Run();
}

plenko::ds::Status ReadStructuredLogFile(const std::string& path, std::string* content) {
  std::string refusal;
  const plenko::ds::Status read_status = LoadFile(path, content, &refusal);
  if (read_status != plenko::ds::SUCCESS) {
    OMBREL_LOG(ERROR) << "Unable to read file " << path << " with status "
                      << StatusString(read_status) << (refusal.empty() ? "" : ": ") << refusal;
    return read_status;
  }
  OMBREL_LOG(INFO) << "Processing " << path;
  return plenko::ds::SUCCESS;
}

plenko::ds::Status ProcessStructuredLogs(const std::string& path,
                                         const StructuredLogEntrySink& sink) {
  std::string content;
  const plenko::ds::Status read_status = ReadStructuredLogFile(path, &content);
  if (read_status != plenko::ds::SUCCESS) return read_status;
  return ScanStructuredLogRecords(
      content, [&sink](const Entry& entry, std::string_view) { sink(entry); }, nullptr);
}

}  // namespace ombrel
