// Readers of the API client library: the shared offset, status and done bookkeeping, and the
// in-memory and invalid readers.
#include "apiclient/data/data_reader.h"

#include <algorithm>
#include <memory>
#include <new>
#include <utility>

#include "absl/strings/str_cat.h"

namespace zarnokapis_client {
namespace {

constexpr int64_t kScratchBytes = 8192;

}  // namespace

DataReader::DataReader(std::function<void()> deleter) : deleter_(std::move(deleter)) {}

DataReader::~DataReader() {
  if (deleter_) deleter_();
}

void DataReader::set_status(absl::Status status) {
  status_ = std::move(status);
  if (!status_.ok()) done_ = true;
}

void DataReader::set_total_length(int64_t length) {
  total_length_ = length;
  if (length == 0) done_ = true;
}

int64_t DataReader::ReadToBuffer(int64_t max_bytes, char* storage) {
  if (max_bytes < 0) {
    set_status(absl::InvalidArgumentError("negative read"));
    return 0;
  }
  int64_t count = 0;
  while (count < max_bytes && !done_) {
    int64_t n = DoReadToBuffer(max_bytes - count, storage + count);
    if (n < 0) {
      set_status(absl::InternalError("Internal Error"));
      return 0;
    }
    offset_ += n;
    count += n;
  }
  return count;
}

int64_t DataReader::ReadToString(int64_t max_bytes, std::string* append_to) {
  if (max_bytes < 0) {
    set_status(absl::InvalidArgumentError("Invalid Argument"));
    return 0;
  }
  if (total_length_ > offset_ && offset_ >= 0) {
    append_to->reserve(append_to->size() + std::min(total_length_ - offset_, max_bytes));
  }
  std::unique_ptr<char[]> scratch(new (std::nothrow) char[kScratchBytes]);
  if (!scratch) {
    set_status(absl::ResourceExhaustedError("out of memory"));
    return 0;
  }
  int64_t count = 0;
  while (count < max_bytes && !done_) {
    int64_t n = DoReadToBuffer(std::min(max_bytes - count, kScratchBytes), scratch.get());
    if (n < 0) {
      set_status(absl::InternalError("Internal Error"));
      return 0;
    }
    offset_ += n;
    append_to->append(scratch.get(), n);
    count += n;
  }
  return count;
}

int64_t DataReader::SetOffset(int64_t position) {
  if (position < 0) {
    set_status(absl::InvalidArgumentError(absl::StrCat("Negative offset: ", position)));
    offset_ = -1;
    return -1;
  }
  if (offset_ > position || offset_ < 0) done_ = false;
  status_ = absl::OkStatus();
  offset_ = DoSetOffset(position);
  if (offset_ < 0 && status_.ok()) {
    set_status(absl::UnknownError(absl::StrCat("Could not seek to ", position)));
  }
  return offset_;
}

bool DataReader::ReadThroughPattern(std::string_view pattern, std::string* consumed) {
  consumed->clear();
  const int64_t start = offset_;
  bool found = DoReadThroughPattern(pattern, consumed);
  offset_ = start + static_cast<int64_t>(consumed->size());
  return found;
}

int64_t DataReader::DoSetOffset(int64_t) {
  set_status(absl::UnimplementedError("Reader cannot seek to offset"));
  return -1;
}

// The offset advances byte by byte here (and is set again from the total by the caller), so that
// a source that checks its own position, such as a composite, sees where it really is.
bool DataReader::DoReadThroughPattern(std::string_view pattern, std::string* consumed) {
  if (pattern.empty()) return true;
  const size_t first = consumed->size();
  while (!done_) {
    char byte;
    int64_t n = DoReadToBuffer(1, &byte);
    if (n < 0) return false;
    if (n == 0) continue;
    ++offset_;
    consumed->push_back(byte);
    size_t length = consumed->size() - first;
    if (length >= pattern.size() &&
        std::string_view(*consumed).substr(consumed->size() - pattern.size()) == pattern) {
      return true;
    }
  }
  return false;
}

InMemoryDataReader::InMemoryDataReader(const char* data, int64_t size,
                                       std::function<void()> deleter)
    : DataReader(std::move(deleter)), data_(data), size_(size) {
  set_total_length(size);
}

int64_t InMemoryDataReader::DoReadToBuffer(int64_t max_bytes, char* storage) {
  int64_t remaining = size_ - offset();
  if (remaining <= 0) {
    set_done(true);
    return 0;
  }
  int64_t n = std::min(max_bytes, remaining);
  std::copy_n(data_ + offset(), n, storage);
  if (max_bytes >= remaining) set_done(true);
  return n;
}

int64_t InMemoryDataReader::DoSetOffset(int64_t position) { return std::min(position, size_); }

bool InMemoryDataReader::DoReadThroughPattern(std::string_view pattern, std::string* consumed) {
  if (pattern.empty()) return true;
  if (offset() < 0) return false;
  std::string_view rest(data_ + offset(), size_ - offset());
  size_t match = rest.find(pattern);
  if (match == std::string_view::npos) {
    consumed->append(rest);
    set_done(true);
    return false;
  }
  consumed->append(rest.substr(0, match + pattern.size()));
  return true;
}

InvalidDataReader::InvalidDataReader(absl::Status failure, std::function<void()> deleter)
    : DataReader(std::move(deleter)), failure_(std::move(failure)) {
  set_status(failure_);
}

int64_t InvalidDataReader::DoReadToBuffer(int64_t, char*) { return 0; }

int64_t InvalidDataReader::DoSetOffset(int64_t) {
  set_status(failure_);
  return -1;
}

DataReader* NewInMemoryDataReader(const char* data, int64_t size) {
  return new InMemoryDataReader(data, size, nullptr);
}

DataReader* NewInMemoryDataReader(const char* data, int64_t size, std::function<void()> deleter) {
  return new InMemoryDataReader(data, size, std::move(deleter));
}

DataReader* NewInMemoryDataReader(std::string* owned) {
  return new InMemoryDataReader(owned->data(), static_cast<int64_t>(owned->size()),
                                [owned] { DeletePointer(owned); });
}

DataReader* NewInvalidDataReader(absl::Status failure, std::function<void()> deleter) {
  return new InvalidDataReader(std::move(failure), std::move(deleter));
}

}  // namespace zarnokapis_client
